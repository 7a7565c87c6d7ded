// Native search end to end: a linguistic index of a started instance, updated through the
// linguistic services under "UPDATE:LING" from files of the file-serving library module, then
// searched by the query session through the native internal query and the storage kernel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/base/syscalls.h"
#include "common/fs/dirchanges.h"
#include "engine/index/argument.h"
#include "engine/index/indexinterface.h"
#include "engine/index/query.h"
#include "engine/index/srlwrapper.h"
#include "engine/ling/nativeindex.h"
#include "engine/search/engine.h"
#include "engine/server/catalog.h"
#include "services/config/docmodel.h"
#include "tests/engine/index/indexsteps.h"
#include "tests/engine/ling/analysisfixture.h"
#include "tests/engine/ling/replyitems.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/services/buffer/test_util.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testdsbuffer.h"

namespace {

// What a search reply says: the found count of the first index, the document ids, and how many
// probe records (operands, forms, status) it holds.
struct Answer {
  long found = -1;
  int rc = -1;
  std::set<std::string> documents;
  std::vector<std::string> probeTexts;
};

Answer answerOf(const std::string &bytes) {
  Answer a;
  for (const replytest::Item &i : replytest::itemsOf(bytes)) {
    if (i.cp == 2063 && a.rc < 0) a.rc = static_cast<int>(i.number());
    if (i.cp == 2051 && a.found < 0) a.found = static_cast<long>(i.number());
    if (i.cp == 106) a.documents.insert(i.data);
    if (i.cp == 2062) a.probeTexts.push_back(i.data);
  }
  return a;
}

// Whether `text` (ASCII) appears in UCS-2 big-endian form in `data`.
bool holdsWide(const std::string &data, const std::string &text) {
  std::string wide;
  for (char c : text) {
    wide += '\0';
    wide += c;
  }
  return data.find(wide) != std::string::npos;
}

// Opens of table files (".dat", ".idx") of a directory, counted through the system-call table.
std::string gCountedDirectory;
int gCountedOpens = 0;
int countingOpen(const char *path, int flags, unsigned mode) {
  const size_t n = path ? std::strlen(path) : 0;
  if (n > 4 && std::strncmp(path, gCountedDirectory.c_str(), gCountedDirectory.size()) == 0 &&
      (std::strcmp(path + n - 4, ".dat") == 0 || std::strcmp(path + n - 4, ".idx") == 0))
    ++gCountedOpens;
  return coRealSysCalls().open(path, flags, mode);
}

class NativeSearchTest : public StartedInstanceTest {
protected:
  std::string daemonSection() const override { return "[Daemon]\nMaxMtEntries=8\n"; }
  void SetUp() override {
    ASSERT_EQ(0, mkdir((dir() + "ling").c_str(), 0700));
    ASSERT_TRUE(writeFileBytes(dir() + "ling/us.dic", analysistest::kDictionary));
    ASSERT_TRUE(writeFileBytes(dir() + "kovmodel.ini", "[MODELS]\nmodelname = m, default\n[m]\nd = d, date\n"));
    StartedInstanceTest::SetUp();
    root = dir() + "docs/";
    ASSERT_EQ(0, mkdir(root.c_str(), 0700));
    ASSERT_NO_FATAL_FAILURE(createLibraryIndex(*env_, dir(), "IXL", QSX_LING, root, 1));
    // Three documents: the plural form, another word, a date.
    ASSERT_TRUE(writeFileBytes(root + "mice.txt", "Three mice ran.\n<d>2001-05-03\n"));
    ASSERT_TRUE(writeFileBytes(root + "cat.txt", "One cat sat.\n<d>1999-12-24\n"));
    ASSERT_TRUE(writeFileBytes(root + "dog.txt", "A dog barked.\n<d>2001-11-30\n"));
    ASSERT_NO_FATAL_FAILURE(indexDocuments(*env_, "IXL", {"mice.txt", "cat.txt", "dog.txt"}));
  }

  // A query over the index with the probes asked for.
  std::unique_ptr<QSXQuery> query() {
    std::unique_ptr<QSXQuery> q(new QSXQuery(*env_));
    QSXDocScope entry(QSXIndexID("IXL", 3));
    q->add(&entry);
    QSXProcessingConditions c;
    c.probes = 1;
    q->add(c);
    return q;
  }

  // Adds to the query a criterion on the date attribute, one comparison per pair given.
  void addDateCriterion(QSXQuery &q, std::initializer_list<std::pair<QSXComparison, const char *>> values) {
    QSXDocumentModel model(OsClFilename((dir() + "kovmodel.ini").c_str()));
    QSXAttributeArgument argument;
    QSXSecNamesLink names = analysistest::sectionsOf({"d"});
    QSXDocumentModel *models[] = {&model, nullptr};
    names->groupAt(0).checkTypes(models);
    argument.setSections(names);
    for (const auto &v : values) argument.addValue(v.first, 850, QSXVarChar(v.second));
    QSXAttributeCriterion criterion;
    criterion.add(argument);
    q.add(criterion);
  }

  std::string root;
};

} // namespace

// "mouse" finds the document that says "mice" (its lemma) and a masked "mou*" finds it by the
// index's word, each with its query probes: the operand, the status and operation records and the
// word forms (the query's analysed forms; for a masked word the forms the index holds). The
// single-index session and the search over the scope answer alike.
TEST_F(NativeSearchTest, WordsAndMasksFindTheirDocumentsWithProbesAndForms) {
  struct Case {
    const char *term;
    const char *operand;
    const char *form;
  } cases[] = {{"mouse", "mouse", "mouse"}, {"mou*", "mou", "mouse"}};
  for (const Case &c : cases) {
    for (int single = 0; single < 2; ++single) {
      SCOPED_TRACE(std::string(c.term) + (single ? " single" : " scope"));
      std::unique_ptr<QSXQuery> q = query();
      q->add(*analysistest::criterionOf<QSXQueryCriterion>(analysistest::plainTerm(c.term)));
      TestDsBuffer reply;
      if (single) {
        QSXSRLWrapper result;
        ASSERT_TRUE(ok([&] { q->startSearchSession(result); }));
        ASSERT_EQ(0, result.get_returnCode());
        ASSERT_TRUE(ok([&] { (void)q->doTheSearch(result); }));
        ASSERT_TRUE(ok([&] { result.write(reply); }));
        ASSERT_TRUE(ok([&] { q->endSearchSession(); }));
      } else {
        ASSERT_TRUE(ok([&] { q->search(reply, 1); }));
      }
      const Answer a = answerOf(writtenBytes(reply));
      EXPECT_EQ(0, a.rc);
      EXPECT_EQ(1, a.found);
      EXPECT_EQ(std::set<std::string>{"mice.txt"}, a.documents);
      std::string kinds;
      bool operand = false, form = false;
      for (const std::string &p : a.probeTexts) {
        kinds += p.empty() ? '?' : p[0];
        operand = operand || (p[0] == 'O' && holdsWide(p, c.operand));
        form = form || (p[0] == 'F' && holdsWide(p, c.form));
      }
      EXPECT_TRUE(operand) << kinds;
      EXPECT_TRUE(form) << kinds;
      EXPECT_NE(std::string::npos, kinds.find("SQ")) << kinds;
    }
  }
}

// A date range over the date attribute finds the documents whose date lies in it.
TEST_F(NativeSearchTest, ADateRangeFindsByTheDateAttribute) {
  std::unique_ptr<QSXQuery> q = query();
  addDateCriterion(*q, {{QSX_COMPARE_GREATER_EQUAL, "2001-01-01"}, {QSX_COMPARE_LESS_EQUAL, "2001-12-31"}});
  TestDsBuffer reply;
  ASSERT_TRUE(ok([&] { q->search(reply, 1); }));
  const Answer a = answerOf(writtenBytes(reply));
  EXPECT_EQ(0, a.rc);
  EXPECT_EQ(2, a.found);
  EXPECT_EQ((std::set<std::string>{"mice.txt", "dog.txt"}), a.documents);
}

// The search session is kept for the next search of the process. A kept session answers as a
// fresh one, byte for byte, whatever the session searched before (the word forms that GETW gives
// for a masked word among the probes, no limit of an earlier search carried over), and
// whatever changes the index between two searches is seen by the second: documents added and
// deleted, a reorganisation, the index cleared.
TEST_F(NativeSearchTest, AKeptSessionAnswersAsAFreshOneAndSeesEveryChangeOfTheIndex) {
  auto reply = [&](const char *term, uint32_t maxDocuments = 0) {
    std::unique_ptr<QSXQuery> q(new QSXQuery(*env_));
    QSXDocScope entry(QSXIndexID("IXL", 3));
    q->add(&entry);
    QSXProcessingConditions c;
    c.probes = 1;
    c.maxDocuments = maxDocuments;
    q->add(c);
    q->add(*analysistest::criterionOf<QSXQueryCriterion>(analysistest::plainTerm(term)));
    TestDsBuffer out;
    EXPECT_TRUE(ok([&] { q->search(out, 0); }));
    return writtenBytes(out);
  };
  auto search = [&](const char *term, uint32_t maxDocuments = 0) { return answerOf(reply(term, maxDocuments)); };
  const char *const terms[] = {"mouse", "mou*", "cat", "bark"};
  std::map<std::string, std::string> fresh;
  for (const char *term : terms) {
    QSXEngine::endKeptSessions();
    fresh[term] = reply(term);
    EXPECT_EQ(0, answerOf(fresh[term]).rc) << term;
    ASSERT_EQ(1, QSXEngine::keptSessionCount());
  }
  EXPECT_FALSE(answerOf(fresh["mou*"]).probeTexts.empty());
  for (const char *before : terms)
    for (const char *term : terms) {
      SCOPED_TRACE(std::string(term) + " after " + before);
      QSXEngine::endKeptSessions();
      (void)reply(before, 1);
      EXPECT_EQ(fresh[term], reply(term));
      EXPECT_EQ(1, QSXEngine::keptSessionCount());
    }

  std::unique_ptr<QSXIndex> index;
  ASSERT_TRUE(ok([&] { index.reset(new QSXIndex(*env_, QSXIndexID("IXL", 3), QSX_FOREGROUND)); }));
  auto change = [&](const std::vector<std::pair<std::string, int32_t>> &requests) {
    QSXDIDList list;
    for (const auto &r : requests) list.add(QSXDIDListEntry(QSXDocumentID(r.first.c_str()), r.second));
    ASSERT_TRUE(ok([&] { index->schedule(list); }));
    ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  };
  ASSERT_TRUE(writeFileBytes(root + "mouse.txt", "A mouse slept.\n<d>2002-01-01\n"));
  ASSERT_TRUE(writeFileBytes(root + "mouse2.txt", "The mouse woke.\n<d>2002-01-02\n"));
  struct Step {
    const char *what;
    std::function<void()> run;
    std::set<std::string> mouse;
  } steps[] = {
      {"a document added", [&] { change({{"mouse.txt", QSX_SCHEDULE_ADD}}); }, {"mice.txt", "mouse.txt"}},
      {"a document deleted", [&] { change({{"mice.txt", QSX_SCHEDULE_DELETE}}); }, {"mouse.txt"}},
      {"another added", [&] { change({{"mouse2.txt", QSX_SCHEDULE_ADD}}); }, {"mouse.txt", "mouse2.txt"}},
      {"reorganised", [&] { ASSERT_TRUE(ok([&] { index->forcedReorg(); })); }, {"mouse.txt", "mouse2.txt"}},
      {"added after the reorganisation", [&] { change({{"mice.txt", QSX_SCHEDULE_ADD}}); },
       {"mice.txt", "mouse.txt", "mouse2.txt"}},
      {"cleared", [&] { ASSERT_TRUE(ok([&] { index->clear(); })); }, {}},
  };
  ASSERT_EQ(std::set<std::string>{"mice.txt"}, search("mouse").documents);
  EXPECT_EQ(1, QSXEngine::keptSessionCount());
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    s.run();
    EXPECT_EQ(s.mouse, search("mouse").documents);
    // A limit of one search does not stay with the kept session.
    if (s.mouse.size() > 1) {
      EXPECT_EQ(1u, search("mouse", 1).documents.size());
      EXPECT_EQ(s.mouse, search("mouse").documents);
    }
    QSXEngine::endKeptSessions();
    EXPECT_EQ(s.mouse, search("mouse").documents) << "fresh session";
  }
  QSXEngine::endKeptSessions();
  EXPECT_EQ(0, QSXEngine::keptSessionCount());
}

// A kept session waits without a request block of its own: between searches the engines of the
// process hold none, and the kept session still signs off when it ends.
TEST_F(NativeSearchTest, AKeptSessionHoldsNoRequestBlockWhileItWaits) {
  QSXEngine::endKeptSessions();
  EXPECT_EQ(0, QSXEngine::requestBlocksHeld());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::unique_ptr<QSXQuery> q = query();
    q->add(*analysistest::criterionOf<QSXQueryCriterion>(analysistest::plainTerm("mouse")));
    TestDsBuffer reply;
    ASSERT_TRUE(ok([&] { q->search(reply, 0); }));
    q.reset();
    EXPECT_EQ(std::set<std::string>{"mice.txt"}, answerOf(writtenBytes(reply)).documents);
    EXPECT_EQ(1, QSXEngine::keptSessionCount());
    EXPECT_EQ(0, QSXEngine::requestBlocksHeld());
  }
  QSXEngine::endKeptSessions();
  EXPECT_EQ(0, QSXEngine::keptSessionCount());
  EXPECT_EQ(0, QSXEngine::requestBlocksHeld());
}

// A kept session answers from the index its slot names now. The index is deregistered (its files
// stay) or deleted, and another of the same name, type and copy state comes into the same slot
// from another directory (made there, or registered from files made before): the next search
// answers from that directory, as a fresh session does.
TEST_F(NativeSearchTest, AKeptSessionAnswersFromTheIndexItsSlotNamesNow) {
  auto search = [&](const char *term) {
    std::unique_ptr<QSXQuery> q = query();
    q->add(*analysistest::criterionOf<QSXQueryCriterion>(analysistest::plainTerm(term)));
    TestDsBuffer out;
    EXPECT_TRUE(ok([&] { q->search(out, 0); }));
    return answerOf(writtenBytes(out)).documents;
  };
  const std::string other = dir() + "docs2/";
  ASSERT_EQ(0, mkdir(other.c_str(), 0700));
  ASSERT_TRUE(writeFileBytes(other + "mouse.txt", "A mouse slept.\n<d>2002-01-01\n"));
  const QSXIndexID id("IXL", 3);
  // Another IXL in `base`, with the documents of `docs`, indexed once as the first one was.
  auto makeAt = [&](const std::string &base, const std::string &docs, const std::vector<std::string> &ids) {
    ASSERT_EQ(0, mkdir(base.c_str(), 0700));
    ASSERT_NO_FATAL_FAILURE(createLibraryIndex(*env_, base, "IXL", QSX_LING, docs, 1));
    ASSERT_NO_FATAL_FAILURE(indexDocuments(*env_, "IXL", ids));
  };
  // IXL of `base` made before, registered again.
  auto registerFrom = [&](const std::string &base, const std::string &docs) {
    QSXIndexInfo info(id);
    info.set_dataPath(QSXLocation((base + "IXL/data/").c_str()));
    info.set_workPath(QSXLocation((base + "IXL/work/").c_str()));
    info.set_indexType(QSX_LING);
    info.set_indexFlags(1);
    QSXLibraryInfo lib;
    lib.set_serverLS(QSXLibraryService("kovdlfs", 7));
    lib.set_id(QSXLibID(docs.data(), docs.size()));
    ASSERT_TRUE(ok([&] { QSXIndexInterface::registerPhysical(*env_, info, lib); }));
  };
  struct Case {
    const char *what;
    std::function<void()> run;
    std::set<std::string> mouse;
  } cases[] = {
      {"deregistered, another made elsewhere",
       [&] {
         ASSERT_TRUE(ok([&] { QSXIndexInterface::deregisterPhysical(*env_, id); }));
         makeAt(dir() + "elsewhere1/", other, {"mouse.txt"});
       },
       {"mouse.txt"}},
      {"deregistered, the first registered again",
       [&] {
         ASSERT_TRUE(ok([&] { QSXIndexInterface::deregisterPhysical(*env_, id); }));
         registerFrom(dir(), root);
       },
       {"mice.txt"}},
      {"deleted, another made elsewhere",
       [&] {
         ASSERT_TRUE(ok([&] { QSXIndexInterface::deletePhysical(*env_, id); }));
         makeAt(dir() + "elsewhere2/", other, {"mouse.txt"});
       },
       {"mouse.txt"}},
  };
  QSXEngine::endKeptSessions();
  ASSERT_EQ(std::set<std::string>{"mice.txt"}, search("mouse"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(1, QSXEngine::keptSessionCount());
    c.run();
    EXPECT_EQ(c.mouse, search("mouse"));
    QSXEngine::endKeptSessions();
    EXPECT_EQ(c.mouse, search("mouse")) << "fresh session";
  }
  QSXEngine::endKeptSessions();
}

// A kept session is resumed while the index's table files stay as they are, and ended by every
// change made to one of them between two searches by any writer of the machine: a write in place
// (the same bytes), a copy put in place by rename, a table file made or removed. Other files of
// the data directory leave it kept while the directory is watched. Alike where the directory
// cannot be watched and the files are looked at. A resumed search opens no table file; one that
// signs on afresh opens them.
TEST_F(NativeSearchTest, AKeptSessionEndsWithEveryChangeOfATableFileAndOnlyThen) {
  const std::string data = dir() + "IXL/data/";
  const std::string table = data + "kovdicp1.dat";
  ASSERT_EQ(0, access(table.c_str(), R_OK));
  gCountedDirectory = data;
  // The data-directory opens of one search of "mouse", which finds what it found before.
  auto opensOfASearch = [&] {
    std::unique_ptr<QSXQuery> q = query();
    q->add(*analysistest::criterionOf<QSXQueryCriterion>(analysistest::plainTerm("mouse")));
    TestDsBuffer out;
    gCountedOpens = 0;
    coSysCalls().open = countingOpen;
    const bool searched = ok([&] { q->search(out, 0); });
    coSysCalls().open = coRealSysCalls().open;
    EXPECT_TRUE(searched);
    EXPECT_EQ(std::set<std::string>{"mice.txt"}, answerOf(writtenBytes(out)).documents);
    EXPECT_EQ(1, QSXEngine::keptSessionCount());
    return gCountedOpens;
  };
  const std::string otherTable = data + "zqkdicp2.dat"; // a name of a family this index lacks
  struct Case {
    const char *what;
    std::function<void()> change;
    bool endsWatched, endsLookedAt;
  } cases[] = {
      {"nothing", [] {}, false, false},
      {"written in place",
       [&] {
         const int fd = open(table.c_str(), O_RDWR | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         char first = 0;
         ASSERT_EQ(1, pread(fd, &first, 1, 0));
         ASSERT_EQ(1, pwrite(fd, &first, 1, 0)); // the same byte: only the write tells
         close(fd);
       },
       true, true},
      {"replaced by a copy through rename",
       [&] {
         ASSERT_TRUE(writeFileBytes(data + "copy.tmp", readFileBytes(table)));
         ASSERT_EQ(0, rename((data + "copy.tmp").c_str(), table.c_str()));
       },
       true, true},
      {"a table file made", [&] { ASSERT_TRUE(writeFileBytes(otherTable, "x")); }, true, true},
      {"a table file removed", [&] { ASSERT_EQ(0, unlink(otherTable.c_str())); }, true, true},
      {"another file made and removed",
       [&] {
         ASSERT_TRUE(writeFileBytes(data + "notes.txt", "x"));
         ASSERT_EQ(0, unlink((data + "notes.txt").c_str()));
       },
       false, true},
  };
  for (const bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "watched" : "looked at");
    coDirWatchSetLimit(watched ? 64 : 0);
    QSXEngine::endKeptSessions();
    EXPECT_LT(0, opensOfASearch()) << "a new session";
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      c.change();
      EXPECT_EQ(watched ? c.endsWatched : c.endsLookedAt, opensOfASearch() > 0);
      EXPECT_EQ(0, opensOfASearch()) << "kept again";
    }
  }
  coDirWatchSetLimit(64);
  QSXEngine::endKeptSessions();
}

// A masked word that matches 988 index words of 63 letters: the word forms the engine gives for it
// (about 136 KB with their items) pass what one reply's 16-bit length can state. The search
// answers with the forms of the first portion, and the engine's blocks go back as new ones.
TEST_F(NativeSearchTest, AMaskOverFormsPastTheOutputLengthAnswersAndLeavesNewBlocks) {
  std::string text;
  for (int i = 0; i < 988; ++i) {
    std::string word = "zq";
    for (int k = 0, n = i; k < 3; ++k, n /= 26) word += static_cast<char>('a' + n % 26);
    text += word + std::string(58, 'x') + (i % 8 == 7 ? ".\n" : " ");
  }
  ASSERT_TRUE(writeFileBytes(root + "long.txt", text + "\n<d>2003-01-01\n"));
  ASSERT_NO_FATAL_FAILURE(indexDocuments(*env_, "IXL", {"long.txt"}));
  QSXEngine::endKeptSessions();
  QSXEngine::checkGivenBackBlocks(true);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "kept session" : "fresh session");
    std::unique_ptr<QSXQuery> q = query();
    q->add(*analysistest::criterionOf<QSXQueryCriterion>(analysistest::plainTerm("zq*")));
    TestDsBuffer reply;
    ASSERT_TRUE(ok([&] { q->search(reply, 0); }));
    const Answer a = answerOf(writtenBytes(reply));
    EXPECT_EQ(0, a.rc);
    EXPECT_EQ(std::set<std::string>{"long.txt"}, a.documents);
    int forms = 0;
    for (const std::string &p : a.probeTexts) forms += !p.empty() && p[0] == 'F';
    EXPECT_LT(100, forms);
  }
  EXPECT_EQ(0, QSXEngine::givenBackBlocksDiffering());
  QSXEngine::checkGivenBackBlocks(false);
  QSXEngine::endKeptSessions();
}

// The request blocks and data areas of search engines go back to the thread's pool as new ones,
// whatever the searches before wrote into them: more found documents, the word forms of a masked
// word, a failed search, an update run of the index. A search that takes them answers as one
// on new blocks.
TEST_F(NativeSearchTest, EngineBlocksGoBackAsNewOnesWhateverTheSearchesWrote) {
  auto reply = [&](const std::function<void(QSXQuery &)> &criterion) {
    std::unique_ptr<QSXQuery> q = query();
    criterion(*q);
    TestDsBuffer out;
    (void)ok([&] { q->search(out, 0); });
    return writtenBytes(out);
  };
  auto term = [](const char *t) {
    return [t](QSXQuery &q) { q.add(*analysistest::criterionOf<QSXQueryCriterion>(analysistest::plainTerm(t))); };
  };
  QSXEngine::endKeptSessions();
  const std::string mouse = reply(term("mouse"));
  ASSERT_EQ(std::set<std::string>{"mice.txt"}, answerOf(mouse).documents);
  QSXEngine::checkGivenBackBlocks(true);
  const std::function<void()> before[] = {
      [&] {
        EXPECT_EQ(2u, answerOf(reply([&](QSXQuery &q) {
                        addDateCriterion(q, {{QSX_COMPARE_GREATER_EQUAL, "2001-01-01"}});
                      })).documents.size());
      },
      [&] { EXPECT_FALSE(answerOf(reply(term("mou*"))).probeTexts.empty()); },
      [&] { EXPECT_NE(0, answerOf(reply([](QSXQuery &) {})).rc); }, // no criterion: refused
      [&] {
        ASSERT_TRUE(writeFileBytes(root + "mouse.txt", "A mouse slept.\n<d>2002-01-01\n"));
        std::unique_ptr<QSXIndex> index;
        ASSERT_TRUE(ok([&] { index.reset(new QSXIndex(*env_, QSXIndexID("IXL", 3), QSX_FOREGROUND)); }));
        for (int32_t request : {QSX_SCHEDULE_ADD, QSX_SCHEDULE_DELETE}) {
          QSXDIDList list;
          list.add(QSXDIDListEntry(QSXDocumentID("mouse.txt"), request));
          ASSERT_TRUE(ok([&] { index->schedule(list); }));
          ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
        }
      },
  };
  for (const auto &b : before) {
    b();
    EXPECT_EQ(mouse, reply(term("mouse")));
  }
  EXPECT_EQ(0, QSXEngine::givenBackBlocksDiffering());
  QSXEngine::checkGivenBackBlocks(false);
  QSXEngine::endKeptSessions();
}

namespace {

// Run by the engine entry of the test below before the next access request (ACCS) of this
// process, once; then the request goes on to the kernel.
std::function<void()> gBeforeAccess;
int entryPausingBeforeAccess(Zebsyscb *cb, const char *user, Wubsreqb *block, ReqParms *data) {
  if (gBeforeAccess && block->isCode("ACCS")) {
    std::function<void()> hook;
    hook.swap(gBeforeAccess);
    hook();
  }
  return qsx_engine_call(cb, user, block, data);
}

} // namespace

// A search that took the index's active copies just before an update run of another process
// switched them (and removed the copy it replaced) answers from the copies of after the switch:
// the run happens between the search's start, which counts it on the copies, and its access.
// Each round switches the update copy (1 to 2, 2 to 1), so the copy the search took is gone.
TEST_F(NativeSearchTest, ASearchBesideARunSwitchingTheCopiesAnswersFromTheNewOnes) {
  std::unique_ptr<QSXIndex> index;
  ASSERT_TRUE(ok([&] { index.reset(new QSXIndex(*env_, QSXIndexID("IXL", 3), QSX_FOREGROUND)); }));
  auto schedule = [&](const std::string &id) {
    ASSERT_TRUE(writeFileBytes(root + id, "A mouse slept.\n<d>2002-01-01\n"));
    QSXDIDList list;
    list.add(QSXDIDListEntry(QSXDocumentID(id.c_str()), QSX_SCHEDULE_ADD));
    ASSERT_TRUE(ok([&] { index->schedule(list); }));
  };
  // The index gets its update copy 1 here.
  ASSERT_NO_FATAL_FAILURE(schedule("mouse0.txt"));
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
  std::set<std::string> mouse{"mice.txt", "mouse0.txt"};
  auto &pids = env_->get_catalog().get_tables().pidTable;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string added = "mouse" + std::to_string(round) + ".txt";
    ASSERT_NO_FATAL_FAILURE(schedule(added));
    QSXEngine::endKeptSessions();
    bool ran = false;
    gBeforeAccess = [&] {
      // The background program's run: it switches the copies and removes the old update copy.
      ASSERT_TRUE(ok([&] { index->update(); }));
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (pids.get_numberOfBackProcesses() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ran = pids.get_numberOfBackProcesses() == 0;
    };
    qsx_engine_entry() = entryPausingBeforeAccess;
    std::unique_ptr<QSXQuery> q = query();
    q->add(*analysistest::criterionOf<QSXQueryCriterion>(analysistest::plainTerm("mouse")));
    TestDsBuffer reply;
    EXPECT_TRUE(ok([&] { q->search(reply, 0); }));
    qsx_engine_entry_reset();
    gBeforeAccess = nullptr;
    ASSERT_TRUE(ran);
    mouse.insert(added);
    const Answer a = answerOf(writtenBytes(reply));
    EXPECT_EQ(0, a.rc);
    EXPECT_EQ(mouse, a.documents);
  }
  QSXEngine::endKeptSessions();
}
