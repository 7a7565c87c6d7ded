// The administration commands through the dispatcher on a started instance: index information,
// the administration table query, function status, suspend and resume, document models,
// indexing messages, the document input table and the indexing rules; and what each answers to
// a request that ends early.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dispatch/reqctl.h"
#include "engine/server/administration.h"
#include "engine/server/indexfactory.h"
#include "services/error/fstream.h"
#include "engine/server/environment.h"
#include "engine/server/lockable.h"
#include "engine/server/proxy.h"
#include "formats/docerrtable.h"
#include "ngram/build/vltcreate.h"
#include "ngram/store/vltmaint.h"
#include "services/config/docinput.h"
#include "platform/transports/frame.h"
#include "services/records/documentid.h"
#include "services/error/funcfault.h"
#include "services/error/reason.h"
#include "tests/engine/dispatch/dispatchfuzz.h"
#include "tests/engine/dispatch/fakewire.h"
#include "tests/engine/dispatch/requestitems.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/support/fuzzreplay.h"
#include "tests/support/qsxtest.h"
#include "tests/support/syscallguard.h"

namespace {

QSXIndexID idOf(const std::string &s) { return QSXIndexID(s.c_str(), s.size()); }

using requestitems::dataOf;
using requestitems::itemsOf;
using requestitems::named;
using requestitems::request;
using requestitems::shapeOf;
using requestitems::textOf;

// Base fixture for the command tests. Indexes are made and altered directly through the catalog,
// while the behaviour under test goes through request bytes. A refused request shows in one of two
// ways: as a return code such as 220 or 65535 from run(), or as an exception whose id errorOf()
// yields.
class CommandTest : public StartedInstanceTest {
protected:
  std::string daemonSection() const override { return "[Daemon]\nMaxMtEntries=12\n"; }
  void SetUp() override {
    // The pauses are cut to 20 ms through a reference to the shared settings; a copy would change
    // nothing. They are set before the base SetUp so that the shorter values are already in place
    // when the instance comes up.
    QSXSemTimeouts &t = qsxSemTimeouts();
    t.stopPauseMs = 20;
    t.suspendPauseMs = 20;
    StartedInstanceTest::SetUp();
  }

  // What create() gives a catalog entry. The defaults describe an index of type 7 without flags
  // and with CCSID 850; the tests set flags to 1 for an index that is to hold document models.
  struct Spec {
    unsigned type = 7;
    unsigned short flags = 0;
    unsigned short ccsid = 850;
    std::string title, description, libId;
    std::string module = "SRVLIB";  // the server's document-library module
  };
  // Registers the index in the catalog without a request, so a test of one command doesn't depend
  // on the create command working. The title gets CCSID 500 and the description 437, two different
  // values, so that a reply carrying both shows which 115 item belongs to which text.
  void create(const std::string &id, const Spec &s) {
    QSXIndexInfo i(idOf(id));
    i.set_dataPath(QSXLocation((dir() + id + "/data/").c_str()));
    i.set_workPath(QSXLocation((dir() + id + "/work/").c_str()));
    i.set_indexType(static_cast<QSXIndexType>(s.type));
    i.set_indexFlags(s.flags);
    i.set_ccsid(s.ccsid);
    i.set_title(QSXIdxTitle(s.title.data(), s.title.size(), 500));
    i.set_description(QSXIdxDescription(s.description.data(), s.description.size(), 437));
    QSXLibraryInfo l;
    l.set_clientLS(QSXLibraryService("CLI", 3));
    l.set_serverLS(QSXLibraryService(s.module.data(), s.module.size()));
    l.set_id(QSXLibID(s.libId.data(), s.libId.size()));
    env_->get_catalog().createIndex(i, l, nullptr, 0, static_cast<QSXCCSID>(850), nullptr);
  }
  void create(const std::string &id, unsigned type = 7) {
    Spec s;
    s.type = type;
    create(id, s);
  }
  std::string data(const std::string &id) const { return dir() + id + "/data/"; }
  // An index over the file-serving library module with an empty document root.
  Spec fileLibrary() {
    Spec s;
    // With this module the library id is a directory path, ending in a slash. The directory is
    // made here because the id only names it, and it is left without documents.
    s.module = "kovdlfs";
    s.libId = dir() + "docs/";
    mkdir(s.libId.c_str(), 0700);
    return s;
  }

  // Runs a request; `reply` gets the reply bytes. Exceptions pass.
  unsigned short run(const std::string &req, std::string *reply = nullptr) {
    return requestitems::run(*env_, req, reply);
  }
  // The reply of a request that must answer 0.
  std::string reply(const std::string &req) {
    // The check is non-fatal: when the request answers something else, the test records a failure
    // and goes on with whatever reply bytes came, so later expectations on the same reply may fail
    // as a consequence.
    std::string r;
    EXPECT_EQ(run(req, &r), 0);
    return r;
  }
  unsigned long errorOf(const std::string &req) {
    // Meant for requests that are refused by an exception. A refusal that comes back as a return
    // code is dropped here and has to be tested with run() instead.
    return errorIdOf([&] { run(req); });
  }

  // Gives the catalog's proxy for an index, already accessed, or null when the catalog has no such
  // entry. The caller owns the proxy and its lifetime bounds that of the handler taken from it.
  std::unique_ptr<QSXIndexCatalogEntryProxy> entry(const std::string &id) {
    long rc = -1;
    std::unique_ptr<QSXIndexCatalogEntryProxy> p(
        env_->get_catalog().get_entry(idOf(id), rc, QSX_FOREGROUND));
    if (p) p->access();
    return p;
  }
  // Changes the committed administration info of an index.
  template <class F> void changeInfo(const std::string &id, F f) {
    // The index must exist, as the proxy is used without a test for null. The guard is declared
    // after the proxy and therefore gives the lock back before the proxy goes away.
    auto p = entry(id);
    QSXLockGuard g(*p->get_handler());
    // The order matters: the element is copied first, f then changes that working copy, and save()
    // commits it. A change made without the save would not reach the committed data that the
    // status commands report.
    p->get_handler()->copyElement();
    f(p->get_handler()->get_workInfo());
    p->get_handler()->save();
  }
};

// ---------------------------------------------------------------------------------------------
// Index information and the administration table query

TEST_F(CommandTest, IndexInfoAndAdministrationTableCodeTheTypeEachInTheirOwnForm) {
  // The instance models file is there before the index with flag 1 is created further down; the
  // other indexes here have no flag set.
  ASSERT_TRUE(writeFileBytes(dir() + "kovmodel.ini", "[MODELS]\n"));
  Spec full;
  full.type = 1;
  full.flags = 1;
  full.title = "Title";
  full.description = "Descr";
  full.libId = "LIB-1";
  create("NORM", 7);
  create("NGCS", 6);
  // Type 2 cannot be created; an index is turned into one in its administration data.
  create("TWO", 7);
  // The type is changed behind the back of the create check, which gives the one row where neither
  // command can code the type: both replies then lack item 62, and the index information lacks 72
  // and 69 as well.
  changeInfo("TWO", [](QSXAtIndexInfo &w) { w.set_indexType(static_cast<QSXIndexType>(2)); });
  create("FULL", full);
  Spec ng;
  ng.type = 5;
  ng.ccsid = 1208;
  create("NGRAM", ng);
  // One row for each index with the item order of both replies. A "-" stands for an item that the
  // reply doesn't hold. Type 7 shows the difference between the forms: QSXGIXIF splits it into 62
  // = 03 and 69 = 04, QSXQADMT sends the single value 06. Type 6 is 05 with 69 = 03 in the first
  // and 05 in the second.
  struct Case {
    const char *index;
    const char *gixif;
    const char *gixifType;  // hex of 62, 72, 69
    const char *qadmt;
    const char *qadmtType;
  } cases[] = {
      {"NORM", "62 69 63 64 67 68", "03 - 04", "60 62 64 63 65", "06"},
      {"NGCS", "62 72 69 63 64 67 68", "05 0352 03", "60 62 64 63 65", "05"},
      {"NGRAM", "62 72 63 64 67 68", "05 04b8 -", "60 62 64 63 65", "05"},
      {"TWO", "63 64 67 68", "- - -", "60 64 63 65", "-"},
      {"FULL", "62 70 63 64 67 68 65 115 61 115 66", "01 - -", "60 62 70 64 63 65", "01"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    const std::string info = reply(request("QSXGIXIF", named(c.index).end(2011)));
    EXPECT_EQ(shapeOf(info), c.gixif);
    // Item 72 is the code page as two bytes and comes for the n-gram types 5 and 6: 850 reads 0352
    // and 1208 reads 04b8. The other types show "-" in the middle place.
    EXPECT_EQ(dataOf(info, 62) + " " + dataOf(info, 72) + " " + dataOf(info, 69), c.gixifType);
    EXPECT_EQ(textOf(info, 63), "CLI");
    EXPECT_EQ(textOf(info, 64), "SRVLIB");
    EXPECT_EQ(textOf(info, 67), data(c.index));
    const std::string at = reply(request("QSXQADMT", named(c.index).end(2011)));
    EXPECT_EQ(shapeOf(at), c.qadmt);
    EXPECT_EQ(dataOf(at, 62), c.qadmtType);
    EXPECT_EQ(textOf(at, 60), c.index);
  }
  const std::string info = reply(request("QSXGIXIF", named("FULL").end(2011)));
  EXPECT_EQ(dataOf(info, 70), "01");
  EXPECT_EQ(textOf(info, 65), "LIB-1");
  // The two 115 items are told apart by position. Index 0 stands before item 61 and holds 01f4,
  // which is 500; index 1 stands before item 66 and holds 01b5, which is 437, the values given in
  // create().
  EXPECT_EQ(dataOf(info, 115, 0), "01f4");  // the title's CCSID, then the description's
  EXPECT_EQ(textOf(info, 61), "Title");
  EXPECT_EQ(dataOf(info, 115, 1), "01b5");
  EXPECT_EQ(textOf(info, 66), "Descr");
  // An empty library id: 65 of length 5 in the administration table query.
  const std::string at = reply(request("QSXQADMT", named("NORM").end(2011)));
  // An empty text differs from "-": the item is present and carries no data. QSXGIXIF leaves item
  // 65 out for the same index.
  EXPECT_EQ(textOf(at, 65), "");
  EXPECT_EQ(errorOf(request("QSXGIXIF", named("NOPE").end(2011))), 1017u);
  EXPECT_EQ(errorOf(request("QSXQADMT", named("NOPE").end(2011))), 1017u);
}

TEST_F(CommandTest, IndexStatusFollowsSuspensionAndReadsASuspendedIndexFromItsFile) {
  create("IDX");
  // Four different counts, so that two swapped items can't go unnoticed: the queue size 4 is item
  // 74, the primary count 5 is 75, the secondary count 2 is 76 and the error count 3 is 77.
  changeInfo("IDX", [](QSXAtIndexInfo &w) {
    w.set_primaryDocCount(5);
    w.set_secondaryDocCount(2);
    w.set_docErrorCount(3);
    w._queue._qsize = 4;
  });
  const std::string active = reply(request("QSXSRCHGIXE", named("IDX").end(2011)));
  EXPECT_EQ(shapeOf(active), "73 74 75 76 77");
  // Each item is a two-byte length that counts itself, a two-byte codepoint, a kind byte and the
  // data. The first, 0007 0049 c1 0002, is seven bytes long with codepoint 73 and the status 2 of
  // an active index; the counts take four data bytes and so have length 9.
  EXPECT_EQ(compactHex(active), "000700" "49c10002" "000900" "4ac100000004" "000900" "4bc100000005"
                                "000900" "4cc100000002" "000900" "4dc100000003");
  // The mode is one byte in an item behind the name: 1 leads to status 3 and 0 to status 0. An
  // index at status 3 can still be suspended further with mode 0, which is the order used below.
  const std::string suspendWrite = request("QSXSRCHSIDX", named("IDX").item(0, std::string(1, '\1')).end(2011));
  const std::string suspendAll = request("QSXSRCHSIDX", named("IDX").item(0, std::string(1, '\0')).end(2011));
  const std::string resume = request("QSXSRCHRIDX", named("IDX").end(2011));
  const std::string status = request("QSXSRCHGIXE", named("IDX").end(2011));
  EXPECT_EQ(reply(suspendWrite), "");
  EXPECT_EQ(dataOf(reply(status), 73), "0003");
  reply(suspendAll);
  const std::string suspended = reply(status);
  EXPECT_EQ(dataOf(suspended, 73), "0000");
  // The counts are still answered while the index is fully suspended, and they equal those set
  // before the suspension.
  EXPECT_EQ(dataOf(suspended, 74) + dataOf(suspended, 75) + dataOf(suspended, 77),
            "000000040000000500000003");
  // At status 0 both modes are refused with 1048, also the weaker one, so a suspended index can't
  // be moved to status 3 without a resume.
  EXPECT_EQ(errorOf(suspendWrite), 1048u);
  EXPECT_EQ(errorOf(suspendAll), 1048u);
  // Modes other than 0 and 1, and a mode item without data, change nothing.
  for (const std::string &mode : {std::string(1, '\2'), std::string()}) {
    EXPECT_EQ(reply(request("QSXSRCHSIDX", named("IDX").item(0, mode).end(2011))), "");
    EXPECT_EQ(dataOf(reply(status), 73), "0000");
  }
  reply(resume);
  EXPECT_EQ(dataOf(reply(status), 73), "0002");
  EXPECT_EQ(reply(resume), "");  // an active index stays as it is
  EXPECT_EQ(dataOf(reply(status), 73), "0002");
  EXPECT_EQ(errorOf(request("QSXSRCHRIDX", named("NOPE").end(2011))), 1017u);
}

TEST_F(CommandTest, ListIndexesSkipsRemovedRecordsAndLeavesOutEmptyLibraryIds) {
  // The list needs no parameters at all, and with no index the reply is empty rather than an empty
  // list frame. The later request sends a name and still gets the whole list.
  EXPECT_EQ(reply(request("QSXSRCHGIXN", QSXRequestWriter())), "");
  Spec withLib;
  withLib.libId = "LIBRARY";
  create("FIRST", withLib);
  create("GONE");
  create("THIRD");
  // The middle record is removed so that the listing has to step over a gap between two live ones.
  // Each remaining index has its own 50 pair, and THIRD, whose library id is empty, comes without
  // item 65.
  env_->get_catalog().deleteIndex(idOf("GONE"), nullptr);
  const std::string list = reply(request("QSXSRCHGIXN", named("ignored").end(2011)));
  EXPECT_EQ(shapeOf(list), "50S 60 65 50E 50S 60 50E");
  EXPECT_EQ(textOf(list, 60, 0) + "," + textOf(list, 65) + "," + textOf(list, 60, 1),
            "FIRST,LIBRARY,THIRD");
}

TEST_F(CommandTest, ModelFileIsSentLineByLine) {
  ASSERT_TRUE(writeFileBytes(dir() + "kovmodel.ini", "[MODELS]\n"));
  Spec s;
  s.flags = 1;
  create("MODELS", s);
  create("PLAIN");
  const std::string req = request("QSXGIXMF", named("MODELS").end(2011));
  // One line above and one exactly at the length of the largest item. Of the 600 characters the
  // first 511 are sent and the other 89 are dropped, not carried into an item of their own; the
  // line of 511 arrives whole.
  const std::string longLine(600, 'x'), exact(511, 'y');
  ASSERT_TRUE(writeFileBytes(data("MODELS") + "kovmodel.ini",
                             "[MODELS]\n\n" + longLine + "\n" + exact + "\nend\nunterminated"));
  const std::string lines = reply(req);
  // Five 2076 items for six pieces of text: the empty second line counts as a line, while
  // "unterminated" has no line feed and is left out.
  EXPECT_EQ(shapeOf(lines), "2075S 115 2076 2076 2076 2076 2076 2075E");
  EXPECT_EQ(dataOf(lines, 115), "0352");
  EXPECT_EQ(textOf(lines, 2076, 0), "[MODELS]");
  EXPECT_EQ(textOf(lines, 2076, 1), "");
  EXPECT_EQ(textOf(lines, 2076, 2), longLine.substr(0, 511));
  EXPECT_EQ(textOf(lines, 2076, 3), exact);
  EXPECT_EQ(textOf(lines, 2076, 4), "end");
  // A long last line without line feed is not sent either.
  ASSERT_TRUE(writeFileBytes(data("MODELS") + "kovmodel.ini", "a\n" + longLine));
  EXPECT_EQ(shapeOf(reply(req)), "2075S 115 2076 2075E");
  std::remove((data("MODELS") + "kovmodel.ini").c_str());
  // Without the file the reply is still a complete frame: 2075 start, the CCSID 850 and 2075 end.
  // An index created without models gets the same answer, as the next line shows.
  EXPECT_EQ(compactHex(reply(req)), "0005081be2" "00070073c10352" "0005081bc5");
  EXPECT_EQ(shapeOf(reply(request("QSXGIXMF", named("PLAIN").end(2011)))), "2075S 115 2075E");
}

// ---------------------------------------------------------------------------------------------
// Function status

TEST_F(CommandTest, FunctionStatusReportsAndChangesOneFunction) {
  create("IDX");
  // The function code goes as a two-byte number with codepoint 0. In this test 3 is the update, 4
  // the reorganization and 5 the clean-up, as the functions changed through the administration
  // data show.
  auto get = [&](unsigned short code) {
    return reply(request("QSXGIDXS", named("IDX").ushort(0, code).end(2011)));
  };
  auto set = [&](unsigned short code, unsigned short action) {
    return run(request("QSXSIDXS", named("IDX").ushort(0, code).ushort(0, action).end(2011)));
  };
  EXPECT_EQ(compactHex(get(3)), "000500" "51c1");  // never ran: 81 only
  // The update stopped in error after a run, and the administrator disabled it.
  changeInfo("IDX", [](QSXAtIndexInfo &w) {
    // The state is written into the update's control record directly, which gives a failed run
    // without running one: a start time, a stop time, an error time and a reason.
    QSXAtCtr *u = w.get_function(QSX_FCT_UPDATE);
    u->_lastStartTime.refresh();
    u->_lastStopTime.refresh();
    u->_errorTime.refresh();
    u->_reason.set_value("AD210", 5);
  });
  // Action 2 turns 81 into 82, and the error recorded before stays visible: 83 and the reason in
  // 551 come first, then the run times 84 and 85.
  EXPECT_EQ(set(3, 2), 0);
  std::string status = get(3);
  EXPECT_EQ(shapeOf(status), "82 83 551 84 85");
  // Item 551 carries the number that the reason table gives for the text AD210, not the text, so
  // the expected value is taken from the same table.
  EXPECT_EQ(std::stoul(dataOf(status, 551), nullptr, 16), reasexc::getExcID("AD210"));
  EXPECT_EQ(textOf(status, 84).size(), 8u);
  EXPECT_EQ(shapeOf(get(1)), "81");  // the other functions are untouched
  // Action 3 takes away the error, items 83 and 551, but the function stays disabled at 82. It
  // needs action 1 to return to 81, and the run times outlive both steps.
  EXPECT_EQ(set(3, 3), 0);
  EXPECT_EQ(shapeOf(get(3)), "82 84 85");
  EXPECT_EQ(set(3, 1), 0);
  EXPECT_EQ(shapeOf(get(3)), "81 84 85");
  EXPECT_EQ(set(3, 9), 0);  // an unknown action changes nothing
  EXPECT_EQ(shapeOf(get(3)), "81 84 85");
  // A reason that the table does not know answers 1079; a running function adds 86.
  changeInfo("IDX", [](QSXAtIndexInfo &w) {
    QSXAtCtr *r = w.get_function(QSX_FCT_REORG);
    r->_errorTime.refresh();
    r->_reason.set_value("ZZ999", 5);
    w.get_function(QSX_FCT_CLEANUP)->_startTime.refresh();
  });
  // Hex 437 is 1079, the answer for a reason text without an entry in the table.
  EXPECT_EQ(dataOf(get(4), 551), "00000437");
  // A clean-up start time whose run indicator is free is repaired when the controllers
  // recover, so the clean-up shows no run in progress.
  EXPECT_EQ(shapeOf(get(5)), "81");
  // The codes next to the range 1 to 5 on both sides. Reading and setting are both refused with
  // 220, and the reading leaves the reply empty.
  for (unsigned short code : {0, 6}) {
    SCOPED_TRACE(code);
    std::string r;
    EXPECT_EQ(run(request("QSXGIDXS", named("IDX").ushort(0, code).end(2011)), &r), 220);
    EXPECT_EQ(r, "");
    EXPECT_EQ(set(code, 2), 220);
  }
  EXPECT_EQ(shapeOf(get(1)), "81");
}

// The system refuses every open for writing below one folder (a read-only data folder, as the
// system's own refusal, which coLastWriteFailure keeps); every other call reaches the system.
struct RefusedFolder {
  static std::string &folder() {
    static std::string f;
    return f;
  }
  // Returns a reference to the pointer itself, so that install() can assign to it and the
  // replacement can call through it.
  static int (*&realOpen())(const char *, int, unsigned) {
    static int (*open)(const char *, int, unsigned) = nullptr;
    return open;
  }
  static void install(const std::string &f) {
    folder() = f;
    // The former call has to be kept before the table is overwritten. install() must not run twice
    // without the table being restored in between: the second call would keep the replacement as
    // the former call, and it would then call itself without end.
    realOpen() = coSysCalls().open;
    coSysCalls().open = [](const char *path, int flags, unsigned mode) -> int {
      // O_RDONLY has no bit of its own to test, so an open counts as writing when one of these
      // three flags is set. The path is compared as a prefix; the folder passed ends in a slash,
      // so a neighbour whose name merely starts the same way doesn't match.
      if ((flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0 &&
          std::strncmp(path, folder().c_str(), folder().size()) == 0) {
        // The caller learns the reason from errno, so it is set right before the failing return.
        // The kept cause is later expected to name EACCES.
        errno = EACCES;
        return -1;
      }
      return realOpen()(path, flags, mode);
    };
  }
};

// A scheduling request that the system's refusal of an index file fails keeps that refusal
// as the index's cause; the function status then carries it behind the specified items (its
// age, then its text naming the file and the reason), for every function of that index only,
// until it is forgotten.
TEST_F(CommandTest, FunctionStatusCarriesTheKeptCauseOfARefusedRequest) {
  create("IDX");
  create("OTHER");
  auto get = [&](const std::string &index, unsigned short code) {
    return reply(request("QSXGIDXS", named(index).ushort(0, code).end(2011)));
  };
  EXPECT_EQ(shapeOf(get("IDX", 2)), "81");
  {
    // install() has no undo of its own, so the guard is created before it, and the block ends
    // before any status is read.
    KovSysCallsGuard saved;
    RefusedFolder::install(data("IDX"));
    EXPECT_NE(errorOf(request("QSXSRCHIDOC", named("IDX").item(510, "a.txt").end(2007))), 0u);
  }
  // The refused request was a scheduling one, yet the functions 1, 2 and 3 all show the cause,
  // because it is kept for the index and not for a function.
  for (unsigned short code : {1, 2, 3}) {
    SCOPED_TRACE(code);
    const std::string status = get("IDX", code);
    EXPECT_EQ(shapeOf(status), "81 553 106");
    // The age depends on how fast the test runs, so only an upper limit of one minute is checked.
    EXPECT_LE(std::stoul(dataOf(status, 553), nullptr, 16), 60000u);  // milliseconds
    const std::string cause = textOf(status, 106);
    EXPECT_NE(cause.find(data("IDX")), std::string::npos) << cause;
    EXPECT_NE(cause.find("EACCES Permission denied"), std::string::npos) << cause;
  }
  EXPECT_EQ(shapeOf(get("OTHER", 2)), "81");
  const QSXIndexID id = idOf("IDX");
  // Forgetting works on the instance directory and the index id, without a request, and the next
  // status has 81 alone again.
  ASSERT_EQ(qsxForgetFunctionFault(dir(), id.get_value(), id.get_length()), 0);
  EXPECT_EQ(shapeOf(get("IDX", 2)), "81");
}

// ---------------------------------------------------------------------------------------------
// Document models

class ModelTest : public CommandTest {
protected:
  void SetUp() override {
    // The base SetUp comes first, as the file is written into the instance directory. The file has
    // the section header and no models, the state from which each model test starts.
    CommandTest::SetUp();
    ASSERT_TRUE(writeFileBytes(dir() + "kovmodel.ini", "[MODELS]\n"));
  }
  // "QSXCDOMO" of model `name` with sections given as name, tag and type (-1: no 197 item).
  std::string createModel(const std::string &index, const std::string &name, bool ci,
                          const std::vector<std::tuple<std::string, std::string, int>> &sections) {
    // Item order is part of the request: name, 115, 557, the optional 562, then the section list
    // in a 559 pair. An empty index name addresses the models of the instance.
    QSXRequestWriter body = named(index);
    body.ushort(115, 850).item(557, name);
    if (ci) body.item(562, "");
    body.start(559);
    for (const auto &s : sections) {
      body.item(196, std::get<0>(s)).item(561, std::get<1>(s));
      // Type 0 sends a 197 item holding a zero byte, while -1 sends none. Reading back makes no
      // difference between the two: a section stored with type 0 comes back without item 197.
      if (std::get<2>(s) >= 0) body.item(197, std::string(1, char(std::get<2>(s))));
    }
    body.end(559).end(2011);
    return request("QSXCDOMO", body);
  }
  std::string modelRequest(const char *command, const std::string &index, const std::string &name) {
    return request(command, named(index).ushort(115, 850).item(557, name).end(2011));
  }
};

TEST_F(ModelTest, InstanceModelsAreCreatedListedReadAndDeleted) {
  const std::string list = request("QSXLDOMO", named("").end(2011));
  // An empty list is a full frame of 115 with hex 333, that is 819, and a 558 pair with nothing in
  // it. The requests send CCSID 850, the replies of these commands name 819.
  EXPECT_EQ(compactHex(reply(list)), "00070073c10333" "0005022ee2" "0005022ec5");
  EXPECT_EQ(reply(createModel("", "book", true, {{"title", "title", 1}, {"body", "body", -1}})), "");
  const std::string model = reply(modelRequest("QSXGDOMO", "", "book"));
  EXPECT_EQ(shapeOf(model), "115 562 559S 196 561 197 196 561 559E");
  EXPECT_EQ(dataOf(model, 115), "0333");
  EXPECT_EQ(textOf(model, 196, 0) + "=" + textOf(model, 561, 0) + "," + dataOf(model, 197) + ";" +
                textOf(model, 196, 1) + "=" + textOf(model, 561, 1),
            "title=title,01;body=body");
  EXPECT_EQ(reply(createModel("", "memo", false, {{"to", "to", 0}})), "");
  EXPECT_EQ(shapeOf(reply(modelRequest("QSXGDOMO", "", "memo"))), "115 559S 196 561 559E");
  const std::string both = reply(list);
  EXPECT_EQ(shapeOf(both), "115 558S 557 557 558E");
  EXPECT_EQ(textOf(both, 557, 0) + "," + textOf(both, 557, 1), "book,memo");
  EXPECT_EQ(errorOf(createModel("", "memo", false, {{"to", "to", 0}})), 455u);
  // The delete command takes no index name: 115 follows the 2011 start directly. This is why
  // modelRequest(), which puts a name there, isn't used for it.
  EXPECT_EQ(reply(request("QSXDDOMO", QSXRequestWriter().start(2011).ushort(115, 850).item(557, "book").end(2011))), "");
  EXPECT_EQ(shapeOf(reply(list)), "115 558S 557 558E");
  EXPECT_EQ(errorOf(modelRequest("QSXGDOMO", "", "book")), 448u);
}

TEST_F(ModelTest, NamesAndTagsAreCheckedBeforeAnyFileIsOpened) {
  const std::string name32(32, 'm'), name33(33, 'm');
  const std::string before = readFileBytes(dir() + "kovmodel.ini");
  // An unknown index: a name of 33 bytes is refused before the index is looked up.
  EXPECT_EQ(errorOf(createModel("NOPE", name33, false, {{"a", "a", -1}})), 116u);
  EXPECT_EQ(errorOf(createModel("NOPE", name32, false, {{"a", "a", -1}})), 1017u);
  EXPECT_EQ(errorOf(modelRequest("QSXGDOMO", "NOPE", name33)), 116u);
  EXPECT_EQ(errorOf(modelRequest("QSXSDFMO", "NOPE", name33)), 116u);
  EXPECT_EQ(errorOf(request("QSXDDOMO", QSXRequestWriter().start(2011).ushort(115, 850).item(557, name33).end(2011))), 116u);
  EXPECT_EQ(reply(createModel("", name32, false, {{"a", "a", -1}})), "");
  struct Case {
    const char *what;
    std::string section, tag;
    std::string insert;
  } bad[] = {{"blank in tag", "sec", "a tag", "a tag"},
             {"blank in name", "se c", "tag", "se c"},
             {"NUL in tag", "sec", std::string("ta\0g", 4), ""}};
  for (const Case &c : bad) {
    SCOPED_TRACE(c.what);
    const QSXException e = exceptionOf([&] { run(createModel("", "other", false, {{c.section, c.tag, -1}})); });
    EXPECT_EQ(e.errorId(), 458u);
  }
  // None of the three refused requests left a model named "other" behind.
  EXPECT_EQ(errorOf(modelRequest("QSXGDOMO", "", "other")), 448u);
  // Codepoints out of place and a model name holding a NUL byte.
  EXPECT_EQ(errorOf(request("QSXGDOMO", named("").ushort(116, 850).item(557, "x").end(2011))), 116u);
  EXPECT_EQ(errorOf(request("QSXGDOMO", named("").ushort(115, 850).item(556, "x").end(2011))), 116u);
  EXPECT_EQ(errorOf(modelRequest("QSXGDOMO", "", std::string("mm\0x", 4))), 116u);
  EXPECT_EQ(errorOf(request("QSXCDOMO", named("").ushort(115, 850).item(557, "y").start(560).end(560).end(2011))), 116u);
  EXPECT_NE(readFileBytes(dir() + "kovmodel.ini"), before);  // only the 32-byte model came
}

TEST_F(ModelTest, IndexModelsNeedAnIndexCreatedWithThem) {
  // The model is made for the instance before the index is created. It is later accepted as the
  // default of WITH although it was not sent to that index, so an index created with models starts
  // with those of the instance.
  EXPECT_EQ(reply(createModel("", "book", false, {{"title", "title", -1}})), "");
  Spec s;
  s.flags = 1;
  create("WITH", s);
  create("WITHOUT");
  const std::string getDefault = request("QSXGDFMO", named("WITH").end(2011));
  EXPECT_EQ(reply(createModel("WITH", "memo", false, {{"to", "to", -1}})), "");
  EXPECT_EQ(reply(modelRequest("QSXSDFMO", "WITH", "memo")), "");
  std::string def = reply(getDefault);
  EXPECT_EQ(shapeOf(def), "115 557");
  EXPECT_EQ(dataOf(def, 115), "0333");
  EXPECT_EQ(textOf(def, 557), "memo");
  const std::string models = readFileBytes(data("WITH") + "kovmodel.ini");
  // The unknown name has to be found out before the file is written; the byte comparison that
  // follows would also show a file rewritten with other content.
  EXPECT_EQ(errorOf(modelRequest("QSXSDFMO", "WITH", "nosuch")), 448u);
  EXPECT_EQ(readFileBytes(data("WITH") + "kovmodel.ini"), models);  // unchanged on disk
  EXPECT_EQ(reply(modelRequest("QSXSDFMO", "WITH", "book")), "");
  EXPECT_EQ(textOf(reply(getDefault), 557), "book");
  // From here on the two sets are separate: memo was added to the index alone, so the index lists
  // two models and the instance still one.
  EXPECT_EQ(shapeOf(reply(request("QSXLDOMO", named("WITH").end(2011)))), "115 558S 557 557 558E");
  EXPECT_EQ(shapeOf(reply(request("QSXLDOMO", named("").end(2011)))), "115 558S 557 558E");
  // All five commands that address models of an index answer 449 for an index created without
  // them, including the plain list.
  for (const std::string &req :
       {request("QSXLDOMO", named("WITHOUT").end(2011)), request("QSXGDFMO", named("WITHOUT").end(2011)),
        modelRequest("QSXGDOMO", "WITHOUT", "book"), modelRequest("QSXSDFMO", "WITHOUT", "book"),
        createModel("WITHOUT", "memo", false, {{"to", "to", -1}})})
    EXPECT_EQ(errorOf(req), 449u) << hexOf(req);
  // A models file without models has no default: an empty reply.
  ASSERT_TRUE(writeFileBytes(data("WITH") + "kovmodel.ini", "[MODELS]\n"));
  EXPECT_EQ(reply(getDefault), "");
}

// ---------------------------------------------------------------------------------------------
// Indexing messages

TEST_F(CommandTest, IndexingMessagesAreListedAndDeleted) {
  create("IDX");
  const std::string get = request("QSXSRCGIDXM", named("IDX").end(2011));
  const std::string del = request("QSXSRCDIDXM", named("IDX").end(2011));
  EXPECT_EQ(reply(get), "");
  {
    // The table is filled directly, as no indexing runs in this test. Both entries are added first
    // and then written with append(), and the table object is gone before a request reads them.
    QSXDocumentErrorTable table;
    table.init(*env_, QSXLocation(data("IDX").c_str()));
    table.add(QSXDocumentID("doc/one.txt"), nullptr, "AD210");
    table.add(QSXDocumentID("doc/two.txt"), nullptr, "ZZ999");
    table.append();
  }
  // The count in the administration data is not kept by the table used above, so it is set by
  // hand. Only then does the zero in item 77 after the delete show that the command resets it.
  changeInfo("IDX", [](QSXAtIndexInfo &w) { w.set_docErrorCount(2); });
  const std::string messages = reply(get);
  // The two reasons give different entries. With the known AD210 the document id comes in 108;
  // with ZZ999 the reason becomes 1079 and the id comes in 106.
  EXPECT_EQ(shapeOf(messages), "550S 551 552 108 550E 550S 551 552 106 550E");
  EXPECT_EQ(textOf(messages, 108), "doc/one.txt");
  EXPECT_EQ(textOf(messages, 106), "doc/two.txt");
  EXPECT_EQ(dataOf(messages, 551, 1), "00000437");
  EXPECT_EQ(reply(del), "");
  EXPECT_EQ(reply(get), "");
  EXPECT_EQ(dataOf(reply(request("QSXSRCHGIXE", named("IDX").end(2011))), 77), "00000000");
  EXPECT_EQ(reply(del), "");  // nothing to delete
  EXPECT_EQ(errorOf(request("QSXSRCGIDXM", named("NOPE").end(2011))), 1017u);
}

// ---------------------------------------------------------------------------------------------
// Document input table and indexing rules

// A default entry in its stored form: length, type 1, format, CCSID, language, extension.
std::string defaultEntry(const std::string &ext, unsigned short format, unsigned short ccsid,
                         unsigned short language) {
  std::string e;
  // Nine bytes stand before the extension: two for the length, one for the type and two for each
  // of the three numbers, high byte first. For "txt" with 1, 850 and 6011 the length is 12 and the
  // entry reads 00 0c 01 00 01 03 52 17 7b and then the three letters.
  const size_t length = 9 + ext.size();
  e += char(length >> 8);
  e += char(length);
  e += char(1);
  for (unsigned short v : {format, ccsid, language}) {
    e += char(v >> 8);
    e += char(v);
  }
  return e + ext;
}
// The extension of the general default entry, the one that the indexing rules read and replace.
const std::string kGeneral("\xFF\xFF\xFF", 3);

TEST_F(CommandTest, DocumentInputTableIsReplacedOnlyByAWellFormedTable) {
  create("IDX");
  const std::string get = request("QSXSRCHGDIT", named("IDX").end(2011));
  auto set = [&](const std::string &entries) {
    return run(request("QSXSRCHSDIT", named("IDX").item(2065, entries, 0x41).end(2011)));
  };
  // The second entry has length 6, type 2 and the extension. Its literal is split in two because
  // the d of "doc" is a hex digit and would otherwise become part of the escape before it; the
  // explicit 6 keeps the leading zero byte.
  const std::string two = defaultEntry("txt", 1, 850, 6011) + std::string("\x00\x06\x02" "doc", 6);
  EXPECT_EQ(set(two), 0);
  const std::string stored = reply(get);
  ASSERT_EQ(itemsOf(stored).size(), 1u);
  EXPECT_EQ(itemsOf(stored)[0].cp, 2065u);
  EXPECT_EQ(itemsOf(stored)[0].kind, 0x41);
  EXPECT_EQ(itemsOf(stored)[0].data, two);
  // What the table gave back changes nothing; a shorter table comes back exactly.
  EXPECT_EQ(set(itemsOf(stored)[0].data), 0);
  EXPECT_EQ(reply(get), stored);
  const std::string one = defaultEntry("htm", 4162, 819, 6011);
  EXPECT_EQ(set(one), 0);
  EXPECT_EQ(itemsOf(reply(get))[0].data, one);
  // A malformed table is refused and the table stays; without a table item the request is
  // refused as a data-stream error.
  EXPECT_EQ(errorIdOf([&] { set(std::string("\x00\x02\x01", 3)); }), 116u);
  EXPECT_EQ(errorIdOf([&] { set(one + std::string("\x00\x20\x01", 3)); }), 116u);
  EXPECT_EQ(itemsOf(reply(get))[0].data, one);
  EXPECT_EQ(run(request("QSXSRCHSDIT", named("IDX"))), 220);
  EXPECT_EQ(itemsOf(reply(get))[0].data, one);
}

// Adds helpers for the indexing rules, which live in the general default entry of the document
// input table. The tests empty that table first so that they start from the built-in answer and
// not from entries made at the create.
class RulesTest : public CommandTest {
protected:
  static QSXRequestWriter rules(const std::string &index, unsigned short format,
                                unsigned short ccsid, unsigned short language) {
    // The 555 list is left open on purpose: the callers add a model to it, close it properly,
    // close it with a wrong codepoint or let the request end there.
    QSXRequestWriter w = named(index);
    w.start(555).ushort(556, format).ushort(115, ccsid).ushort(116, language);
    return w;
  }
  std::string setRules(const std::string &index, unsigned short format, unsigned short ccsid,
                       unsigned short language, const std::string &model = "") {
    QSXRequestWriter w = rules(index, format, ccsid, language);
    // The model name needs a 115 of its own in front, so a request with a model has two of them:
    // the first is the documents' CCSID, the second that of the name.
    if (!model.empty()) w.ushort(115, 850).item(557, model);
    return request("QSXSRCSIDXR", w.end(555).end(2011));
  }
  std::string getRules(const std::string &index) {
    return reply(request("QSXSRCGIDXR", named(index).end(2011)));
  }
  // Format, CCSID and language of a rules reply, and its model name.
  std::string rulesOf(const std::string &r) {
    // The first 115 is taken, which is the CCSID of the rules and not that of the model name. A
    // reply without item 557 gives "-" in the last place.
    return dataOf(r, 556) + " " + dataOf(r, 115) + " " + dataOf(r, 116) + " " + textOf(r, 557);
  }
  void emptyTable(const std::string &index) {
    ASSERT_EQ(run(request("QSXSRCHSDIT", named(index).item(2065, "", 0x41).end(2011))), 0);
  }
};

TEST_F(RulesTest, GeneralDefaultEntryIsReadCheckedAndStored) {
  create("IDX");
  emptyTable("IDX");
  std::string r = getRules("IDX");
  EXPECT_EQ(shapeOf(r), "555S 556 115 116 555E");
  // With an empty table the answer is format 14, CCSID 850, language 6011 and no model: hex 000e,
  // 0352 and 177b.
  EXPECT_EQ(rulesOf(r), "000e 0352 177b -");
  EXPECT_EQ(errorOf(setRules("IDX", 4162, 1208, 6011)), 1073u);
  EXPECT_EQ(errorOf(setRules("IDX", 4162, 13488, 6011)), 1073u);
  // Language 8554 is refused here for an index of type 7 with 491; the n-gram test below sends the
  // same number and gets it stored.
  EXPECT_EQ(errorOf(setRules("IDX", 1, 850, 8554)), 491u);
  // Format 16 and a model name both need an index with document models, so each alone is refused
  // with 449 on this one.
  EXPECT_EQ(errorOf(setRules("IDX", 16, 850, 6011)), 449u);
  EXPECT_EQ(errorOf(setRules("IDX", 1, 850, 6011, "book")), 449u);
  EXPECT_EQ(rulesOf(getRules("IDX")), "000e 0352 177b -");  // refused requests change nothing
  EXPECT_EQ(reply(setRules("IDX", 4162, 850, 6011)), "");
  EXPECT_EQ(rulesOf(getRules("IDX")), "1042 0352 177b -");
  // The stored table holds exactly the one general default entry.
  EXPECT_EQ(itemsOf(reply(request("QSXSRCHGDIT", named("IDX").end(2011))))[0].data,
            defaultEntry(kGeneral, 4162, 850, 6011));
  // Items out of place: 116; the closing header wrong: 116 and nothing stored.
  EXPECT_EQ(errorOf(request("QSXSRCSIDXR", named("IDX").start(554).end(2011))), 116u);
  EXPECT_EQ(errorOf(request("QSXSRCSIDXR", named("IDX").start(555).ushort(115, 1).ushort(556, 850)
                                               .ushort(116, 6011).end(555).end(2011))), 116u);
  EXPECT_EQ(errorOf(request("QSXSRCSIDXR", rules("IDX", 1, 850, 6011).end(554).end(2011))), 116u);
  EXPECT_EQ(errorOf(request("QSXSRCSIDXR", rules("IDX", 1, 850, 6011).ushort(115, 850).item(556, "x")
                                               .end(555).end(2011))), 116u);
  EXPECT_EQ(rulesOf(getRules("IDX")), "1042 0352 177b -");
}

TEST_F(RulesTest, NgramIndexesKeepAFixedCodePage) {
  Spec fixed, utf8;
  fixed.type = 5;
  fixed.ccsid = 850;
  utf8.type = 6;
  utf8.ccsid = 1208;
  create("FIXED", fixed);
  create("UTF8", utf8);
  emptyTable("FIXED");
  emptyTable("UTF8");
  // The code page of the index decides: the index with 850 refuses 932 with 441 and accepts its
  // own 850. The index with 1208 takes 932 and returns it as 03a4.
  EXPECT_EQ(errorOf(setRules("FIXED", 1, 932, 6011)), 441u);
  EXPECT_EQ(reply(setRules("FIXED", 1, 850, 8554)), "");  // n-gram indexes take 8554
  EXPECT_EQ(rulesOf(getRules("FIXED")), "0001 0352 216a -");
  EXPECT_EQ(reply(setRules("UTF8", 1, 932, 6011)), "");
  EXPECT_EQ(rulesOf(getRules("UTF8")), "0001 03a4 177b -");
}

TEST_F(RulesTest, IndexWithDocumentModelsTakesADefaultModel) {
  ASSERT_TRUE(writeFileBytes(dir() + "kovmodel.ini", "[MODELS]\n"));
  ASSERT_EQ(run(request("QSXCDOMO", named("").ushort(115, 850).item(557, "book").start(559)
                                        .item(196, "t").item(561, "t").end(559).end(2011))), 0);
  Spec s;
  s.flags = 1;
  create("IDX", s);
  // "memo" is added to the index after its creation, yet the rules answer "book", the model it got
  // from the instance. Adding a model doesn't change an existing default.
  ASSERT_EQ(run(request("QSXCDOMO", named("IDX").ushort(115, 850).item(557, "memo").start(559)
                                        .item(196, "t").item(561, "t").end(559).end(2011))), 0);
  emptyTable("IDX");
  EXPECT_EQ(rulesOf(getRules("IDX")), "000e 0352 177b book");
  // Formats 14 and 4100 are refused with 447 on an index with models, although 14 is the very
  // format that the empty table answers.
  EXPECT_EQ(errorOf(setRules("IDX", 14, 850, 6011)), 447u);
  EXPECT_EQ(errorOf(setRules("IDX", 4100, 850, 6011)), 447u);
  EXPECT_EQ(errorOf(setRules("IDX", 16, 850, 6011, "nosuch")), 448u);
  // Here a NUL byte within the name gives 448, as an unknown model does, while a name of 33 bytes
  // fails the length check with 116.
  EXPECT_EQ(errorOf(setRules("IDX", 16, 850, 6011, std::string("book\0x", 6))), 448u);
  EXPECT_EQ(errorOf(setRules("IDX", 16, 850, 6011, std::string(33, 'b'))), 116u);
  EXPECT_EQ(rulesOf(getRules("IDX")), "000e 0352 177b book");  // refused: nothing changed
  EXPECT_EQ(reply(setRules("IDX", 16, 850, 6011)), "");  // only the table changes
  EXPECT_EQ(rulesOf(getRules("IDX")), "0010 0352 177b book");
  // A model in the request changes both places at once: the format goes into the table and "memo"
  // becomes the default of the models file.
  EXPECT_EQ(reply(setRules("IDX", 17, 850, 6011, "memo")), "");
  const std::string r = getRules("IDX");
  EXPECT_EQ(shapeOf(r), "555S 556 115 116 115 557 555E");
  EXPECT_EQ(dataOf(r, 115, 1), "0333");
  EXPECT_EQ(rulesOf(r), "0011 0352 177b memo");
  // An index without structured document support never answers a model, whatever its models
  // file says.
  create("PLAIN");
  emptyTable("PLAIN");
  // The file is put there by hand with a model marked as default, so only the missing flag of the
  // index can keep the model out of the reply.
  ASSERT_TRUE(writeFileBytes(data("PLAIN") + "kovmodel.ini", "[MODELS]\nmodelname = book, default\n[book]\nt = t\n"));
  EXPECT_EQ(shapeOf(getRules("PLAIN")), "555S 556 115 116 555E");
}

// ---------------------------------------------------------------------------------------------
// Requests that end early

TEST_F(CommandTest, RequestsThatEndEarlyAreRefusedBeforeAnythingIsOpened) {
  create("IDX");
  // Each row stops at another point of its command: before the name, inside it or behind it. The
  // QSXQADMT row announces an item of 9 bytes, five of head and four of name, but delivers only
  // three name bytes.
  struct Case {
    const char *command;
    QSXRequestWriter params;
  } cases[] = {
      {"QSXGIXIF", QSXRequestWriter().start(2011)},
      {"QSXSRCHGIXE", QSXRequestWriter()},
      {"QSXGIXMF", QSXRequestWriter().start(2011)},
      {"QSXQADMT", QSXRequestWriter().start(2011).raw(std::string("\x00\x09\x00\x3c\xc1IDX", 8))},
      {"QSXGIDXS", named("IDX")},
      {"QSXGIDXS", named("IDX").ulong(0, 3)},  // a number item of 9 bytes
      {"QSXSIDXS", named("IDX").ushort(0, 3)},
      {"QSXSRCHSIDX", named("IDX")},
      {"QSXSRCHRIDX", QSXRequestWriter().start(2011)},
      {"QSXSRCGIDXM", QSXRequestWriter().start(2011)},
      {"QSXSRCDIDXM", QSXRequestWriter()},
      {"QSXSRCHGDIT", QSXRequestWriter().start(2011)},
      {"QSXSRCGIDXR", QSXRequestWriter()},
      {"QSXSRCSIDXR", named("IDX").start(555).ushort(556, 1).ushort(115, 850)},
      {"QSXSRCSIDXR", named("IDX").start(555).ushort(556, 1).ushort(115, 850).ushort(116, 6011)},
      {"QSXSRCSIDXR", named("IDX").start(555).ushort(556, 1).ushort(115, 850).ushort(116, 6011)
                          .ushort(115, 850)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + hexOf(c.params.bytes()));
    // The reply starts as "x" so that the empty string afterwards shows that it was really
    // replaced.
    std::string r = "x";
    EXPECT_EQ(run(request(c.command, c.params), &r), 220);
    EXPECT_EQ(r, "");
  }
  // The cut suspend request had a valid name, so the active status proves that it was not carried
  // out without its mode.
  EXPECT_EQ(dataOf(reply(request("QSXSRCHGIXE", named("IDX").end(2011))), 73), "0002");
  // The model commands answer 116, also inside the section list.
  const QSXRequestWriter createHead = named("").ushort(115, 850).item(557, "m").start(559).item(196, "a");
  for (const std::string &req :
       {request("QSXLDOMO", QSXRequestWriter().start(2011)), request("QSXGDOMO", named("").ushort(115, 850)),
        request("QSXDDOMO", QSXRequestWriter().start(2011).raw(std::string("\x00\x07\x00\x73", 4))),
        request("QSXSDFMO", QSXRequestWriter()), request("QSXGDFMO", QSXRequestWriter().start(2011)),
        request("QSXCDOMO", createHead), request("QSXCDOMO", QSXRequestWriter(createHead).item(561, "a")),
        request("QSXCDOMO", named("").ushort(115, 850).item(557, "m"))})
    EXPECT_EQ(errorOf(req), 116u) << hexOf(req);
}

// The request corpus of the dispatcher, whole and cut at every length, on a started instance
// whose index "IX" and instance models exist, so that the commands get past their lookups.
TEST_F(ModelTest, RequestCorpusOnAStartedInstance) {
  ASSERT_EQ(run(request("QSXCDOMO", named("").ushort(115, 850).item(557, "book").start(559)
                                        .item(196, "t").item(561, "t").end(559).end(2011))), 0);
  Spec s;
  s.flags = 1;
  create("IX", s);
  FakeConnection conn;
  // The fuzz entry gets no arguments but the request bytes, so connection and environment are
  // handed over beforehand. The connection is a local object, which is why the setup is cleared
  // again below before the test ends.
  qsxDispatchFuzzSetup(&conn, env_);
  // The lower limit makes the test fail when the corpus folder is empty or not found; a replay of
  // nothing would otherwise pass.
  EXPECT_GE(kovReplayCorpus(std::string(FUZZ_DIR) + "/requests/", qsxRequestFuzzEntry,
                            KovReplayCuts::Every),
            30u);
  qsxDispatchFuzzSetup(nullptr, nullptr);
  EXPECT_EQ(dataOf(reply(request("QSXSRCHGIXE", named("IX").end(2011))), 73), "0002");
}


// ---------------------------------------------------------------------------------------------
// Create, register, deregister and delete index

// The items of a loop command: 2007 'S', the given items, 2007 'E'.
std::string loopRequest(const std::string &command, const QSXRequestWriter &items) {
  return request(command, QSXRequestWriter().start(2007).raw(items.bytes()).end(2007));
}
std::string byte(int v) { return std::string(1, static_cast<char>(v)); }

// Fixture for the commands that create, register, deregister and delete indexes by request. Unlike
// in the base class, an index here exists only after a test has run the request that create()
// builds.
class IndexCmdTest : public CommandTest {
protected:
  // Items 60, 67 and 68 of an index below the instance directory.
  QSXRequestWriter described(const std::string &id) {
    QSXRequestWriter w;
    w.item(60, id).item(67, data(id)).item(68, dir() + id + "/work/");
    return w;
  }
  // Hides both create() functions of the base class and does something different: it returns the
  // bytes of a create request with the three describing items and the extra ones behind them, and
  // nothing is created until they are run.
  std::string create(const std::string &id, const QSXRequestWriter &more) {
    return loopRequest("QSXCRIDX", QSXRequestWriter(described(id)).raw(more.bytes()));
  }
  // Type and CCSID of a registered index as "type/ccsid".
  std::string typeOf(const std::string &id) {
    // Reads the type and the CCSID from the administration data of the index and not from a reply,
    // so it shows the stored type 7 where the request had 3 with variant 4.
    QSXAdministration admin(*env_, idOf(id));
    admin.init();
    admin.refresh();
    return std::to_string(admin.get_indexInfo().get_indexType()) + "/" +
           std::to_string(admin.get_indexInfo().get_ccsid());
  }
  bool exists(const std::string &path) { return QSXFstream(path).exists(); }
};

// A file service of the n-gram family that records what it was asked, so that n-gram indexes
// are created whatever the factory would answer for them without an n-gram engine.
struct RecordingFileService : QSXIndexFileService {
  explicit RecordingFileService(const QSXIndexInfo &i) : QSXIndexFileService(i) {}
  void createFiles() override { ++created; }
  void deleteFiles() override { ++deleted; }
  void removePrimaryDB(int) override {}
  void removeUpdateDB(int) override {}
  void removeIndexFiles() override {}
  // The counters are static because each request gets a new object from the factory, and the test
  // has no access to it.
  static int created, deleted;
};
int RecordingFileService::created = 0;
int RecordingFileService::deleted = 0;

class NgramFamilyGuard {
public:
  NgramFamilyGuard() : saved_(QSXIndexFactory::familyMakers(QSX_FAMILY_NGRAM)) {
    // Works on a copy of the family's makers and replaces the file service alone, so the other
    // makers stay as they were. The untouched set is registered again by the destructor, even when
    // a test leaves early.
    QSXIndexFamilyMakers makers = saved_;
    makers.fileService = [](QSXSMEnvironment &, const QSXIndexInfo &info) {
      return std::unique_ptr<QSXIndexFileService>(new RecordingFileService(info));
    };
    QSXIndexFactory::registerFamily(QSX_FAMILY_NGRAM, makers);
    RecordingFileService::created = RecordingFileService::deleted = 0;
  }
  ~NgramFamilyGuard() { QSXIndexFactory::registerFamily(QSX_FAMILY_NGRAM, saved_); }

private:
  QSXIndexFamilyMakers saved_;
};

TEST_F(IndexCmdTest, CreateTakesTypesVariantsAndCodePagesAsSent) {
  NgramFamilyGuard ngram;
  // Without item 62 the type is 1, and without 72 the CCSID is 100, or 1208 for n-gram types. Item
  // 69 turns 3 with 4 into type 7 and 5 with 3 into type 6; other pairs and a repeated 69 answer
  // 65535. The data in the last row spell out an item 71, which as a real item is refused.
  struct Case {
    const char *id;
    QSXRequestWriter more;
    const char *result;  // "type/ccsid", or the return code "rc N" / exception "E N"
  } cases[] = {
      {"LING", QSXRequestWriter().item(62, byte(1)), "1/100"},
      {"DEFAULT", QSXRequestWriter(), "1/100"},
      {"NGRAM", QSXRequestWriter().item(62, byte(5)), "5/1208"},
      {"NG37", QSXRequestWriter().item(62, byte(5)).ushort(72, 37), "E 1073"},
      {"NORM", QSXRequestWriter().item(62, byte(3)).item(69, byte(4)), "7/100"},
      {"NGCS", QSXRequestWriter().item(62, byte(5)).item(69, byte(3)).ushort(72, 850), "6/850"},
      {"PREC", QSXRequestWriter().ushort(72, 37).item(62, byte(3)).item(50, "x", 0xE2), "3/37"},
      {"V1", QSXRequestWriter().item(69, byte(3)), "rc 65535"},
      {"V2", QSXRequestWriter().item(62, byte(3)).item(69, byte(3)), "rc 65535"},
      {"V3", QSXRequestWriter().item(62, byte(5)).item(69, byte(3)).item(69, byte(3)), "rc 65535"},
      {"T2", QSXRequestWriter().item(62, byte(2)), "rc 65535"},
      {"T0", QSXRequestWriter().item(62, ""), "rc 65535"},
      {"F2", QSXRequestWriter().item(70, byte(2)), "rc 65535"},
      {"CP71", QSXRequestWriter().item(71, "x"), "rc 65535"},
      {"CP2008", QSXRequestWriter().item(2008, "x"), "rc 65535"},
      {"LONG72", QSXRequestWriter().ulong(72, 850), "rc 65535"},
      {"M557", QSXRequestWriter().item(557, "book"), "rc 65535"},
      {"M558E", QSXRequestWriter().end(558), "rc 65535"},
      {"M558SS", QSXRequestWriter().start(558).item(557, "a").start(558), "rc 65535"},
      {"M557S", QSXRequestWriter().start(558).item(557, "a", 0xE2), "rc 65535"},
      // Data sent with a list header are skipped with it, never read as items.
      {"M558DATA", QSXRequestWriter().item(558, std::string("\x00\x05\x00\x47\xC1", 5), 0xE2).end(558), "1/100"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    const std::string req = create(c.id, c.more);
    std::string result, reply = "x";
    // Refusals come in both forms within one table, so both are brought into one string: a code as
    // "rc N", an exception as "E N".
    try {
      const unsigned short rc = run(req, &reply);
      result = rc == 0 ? typeOf(c.id) : "rc " + std::to_string(rc);
      if (rc == 0) {
        EXPECT_EQ(reply, "");
      }
    } catch (const QSXException &e) {
      result = "E " + std::to_string(e.errorId());
    }
    EXPECT_EQ(result, c.result);
    if (result[0] == 'r' || result[0] == 'E') {
      EXPECT_FALSE(exists(data(c.id) + "kovadmtb.dat"));  // a refused request makes nothing
    }
  }
  // NGRAM and NGCS. NG37 has an n-gram type too, but its code page is refused before any files are
  // made, so it doesn't count.
  EXPECT_EQ(RecordingFileService::created, 2);  // the two n-gram indexes
}

TEST_F(IndexCmdTest, CreatePathsAreCheckedBeforeAnythingIsMade) {
  const QSXRequestWriter ling = QSXRequestWriter().item(62, byte(1));
  KovTempDir outside("kovroot");
  // The error id is the same for most rows, so the first insert is compared as well: it names the
  // very path or text at which the check stopped.
  struct Case {
    const char *what;
    QSXRequestWriter items;
    unsigned long error;
    std::string insert;
  } cases[] = {
      {"relative", QSXRequestWriter().item(60, "R").item(67, "rel/data").item(68, dir() + "r/"), 1021, "rel/data"},
      {"no work path", QSXRequestWriter().item(60, "R").item(67, dir() + "r/"), 1021,
       "check() on Index object failed: possibly incorrect index location"},
      {"dot-dot", QSXRequestWriter().item(60, "R").item(67, dir() + "r/../../x/").item(68, dir() + "w/"), 1021,
       dir() + "r/../../x/"},
      {"outside the roots", QSXRequestWriter().item(60, "R").item(67, outside.path() + "d/").item(68, dir() + "w/"),
       1021, outside.path() + "d/"},
      {"the instance directory itself", QSXRequestWriter().item(60, "R").item(67, dir()).item(68, dir() + "w/"),
       1021, dir()},
      {"a name of 9 characters", QSXRequestWriter().item(60, "NINECHARS").item(67, dir() + "r/"), 1104,
       "NINECHARS"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const QSXException e = exceptionOf([&] { run(loopRequest("QSXCRIDX", c.items)); });
    EXPECT_EQ(e.errorId(), c.error);
    if (!c.insert.empty()) {
      EXPECT_STREQ(e.insert(1) ? e.insert(1) : "", c.insert.c_str());
    }
  }
  // Values longer than their fields are malformed items, never the holders' assertion.
  for (const auto &item : {QSXRequestWriter().item(63, "NINECHARS"), QSXRequestWriter().item(64, "NINECHARS"),
                           QSXRequestWriter().item(61, std::string(251, 't')),
                           QSXRequestWriter().item(65, std::string(251, 'l')),
                           QSXRequestWriter().item(66, std::string(256, 'd'))})
    EXPECT_EQ(run(create("R", item)), G_DATASTREAM_SYNTAX_ERROR);
  EXPECT_FALSE(exists(dir() + "r/kovadmtb.dat"));
  EXPECT_FALSE(exists(data("R") + "kovadmtb.dat"));
  EXPECT_FALSE(exists(outside.path() + "d/kovadmtb.dat"));
  // The index roots of the settings admit a directory outside the instance.
  ASSERT_TRUE(writeFileBytes(dir() + "kovsrv.ini", "[Instance]\nKOVWORKSRV=" + dir() + "work/\nKOVNLPSSRV=" +
                                                       dir() + "ling/\nIndexRoots=/nonexistent , " +
                                                       outside.path() + "\n[Daemon]\nMaxMtEntries=12\n"));
  // The same data path that was refused with 1021 above is accepted now.
  EXPECT_EQ(run(loopRequest("QSXCRIDX", QSXRequestWriter().item(60, "OUT").item(67, outside.path() + "d/")
                                            .item(68, outside.path() + "w/"))), 0);
  EXPECT_TRUE(exists(outside.path() + "d/kovadmtb.dat"));
  EXPECT_EQ(run(request("QSXDLIDX", named("OUT"))), 0);
  EXPECT_FALSE(exists(outside.path() + "d/kovadmtb.dat"));
}

TEST_F(IndexCmdTest, CreateKeepsAModelListOfAnyLengthUpToItsCap) {
  ASSERT_TRUE(writeFileBytes(dir() + "kovmodel.ini", "[MODELS]\n"));
  for (int i = 0; i < 25; ++i)
    ASSERT_EQ(run(request("QSXCDOMO", named("").ushort(115, 850).item(557, "m" + std::to_string(i))
                                          .start(559).item(196, "t").item(561, "t").end(559).end(2011))), 0);
  auto withModels = [&](const std::string &id, int count) {
    QSXRequestWriter w;
    w.item(70, byte(1)).ushort(115, 850).start(558);
    for (int i = 0; i < count; ++i) w.item(557, "m" + std::to_string(i));
    w.end(558);
    return create(id, w);
  };
  EXPECT_EQ(run(withModels("M25", 25)), 0);
  EXPECT_EQ(typeOf("M25"), "1/100");
  const std::string models = reply(request("QSXLDOMO", named("M25").end(2011)));
  // Position 24 holds m24, so the list has all 25 models in the order sent; sorted by name, m9
  // would stand there.
  EXPECT_EQ(textOf(models, 557, 24), "m24");
  // The list of 1025 names is refused as a whole with 65535, and no administration file is left
  // behind.
  EXPECT_EQ(run(withModels("M1025", 1025)), 65535);
  EXPECT_FALSE(exists(data("M1025") + "kovadmtb.dat"));
  // An empty list may be followed by a second one.
  EXPECT_EQ(run(create("M0", QSXRequestWriter().start(558).end(558).start(558).item(557, "m3").end(558))), 0);
}

TEST_F(IndexCmdTest, LoopCommandsStopAtTheEndOfTheRequest) {
  const std::string full = create("CUT", QSXRequestWriter().item(62, byte(1)).ushort(72, 850));
  // Every cut inside the items after the envelope: 220 and nothing made.
  const size_t head = request("QSXCRIDX", QSXRequestWriter()).size();
  // The last five bytes are the closing 2007 item: length, codepoint and kind. The limit keeps the
  // cuts in front of it, and the step of three makes them fall at different places within the
  // heads and the data.
  for (size_t n = head; n + 5 < full.size(); n += 3) {
    SCOPED_TRACE(n);
    EXPECT_EQ(run(full.substr(0, n)), 220);
  }
  EXPECT_FALSE(exists(data("CUT") + "kovadmtb.dat"));
  EXPECT_EQ(run(request("QSXREIDX", QSXRequestWriter().start(2007).item(67, data("CUT")))), 220);
  EXPECT_EQ(run(request("QSXDRIDX", QSXRequestWriter().start(2007).item(50, ""))), 220);
  EXPECT_EQ(run(request("QSXDLIDX", QSXRequestWriter().start(2007))), 220);
}

TEST_F(IndexCmdTest, DeregisterRegisterAndDelete) {
  ASSERT_EQ(run(create("REG", QSXRequestWriter().item(62, byte(3)))), 0);
  const QSXRequestWriter paths = QSXRequestWriter().item(67, data("REG")).item(68, dir() + "REG/work/");
  const std::string reg = loopRequest("QSXREIDX", paths);
  // Items 50 around the name are passed over. Deregistering removes the catalog entry, so the next
  // command answers 1017, but the administration file must survive for the registration that
  // follows.
  EXPECT_EQ(run(loopRequest("QSXDRIDX", QSXRequestWriter().item(50, "a").item(60, "REG").item(50, "b"))), 0);
  EXPECT_EQ(errorOf(request("QSXGIXIF", named("REG").end(2011))), 1017u);
  EXPECT_TRUE(exists(data("REG") + "kovadmtb.dat"));  // the files stay
  std::string r;
  EXPECT_EQ(run(reg, &r), 0);
  // The request has only the two paths, so the name in the reply comes from the index files:
  // length 8, codepoint 60 and the three letters.
  EXPECT_EQ(compactHex(r), "0008003cc1" + compactHex(std::string("REG")));
  EXPECT_EQ(typeOf("REG"), "3/100");
  EXPECT_EQ(dataOf(reply(request("QSXSRCHGIXE", named("REG").end(2011))), 73), "0002");
  // Registering the same files again is refused with 1010, and a name sent along with the paths is
  // a malformed item for this command.
  EXPECT_EQ(errorOf(reg), 1010u);
  EXPECT_EQ(run(loopRequest("QSXREIDX", QSXRequestWriter(paths).item(60, "REG"))), 65535);
  const QSXException missing = exceptionOf([&] {
    run(loopRequest("QSXREIDX", QSXRequestWriter().item(67, dir() + "none/data/").item(68, dir() + "none/work/")));
  });
  EXPECT_EQ(missing.errorId(), 1000u);
  EXPECT_STREQ(missing.insert(1), "Missing index files");
  EXPECT_EQ(errorOf(loopRequest("QSXREIDX", QSXRequestWriter().item(67, data("REG")))), 1021u);
  // An unknown name gives 1041 here, not the 1017 of the commands that open an index, and the name
  // $$MSTR$$ can't be deregistered at all.
  EXPECT_EQ(errorOf(loopRequest("QSXDRIDX", QSXRequestWriter().item(60, "NOPE"))), 1041u);
  EXPECT_EQ(run(loopRequest("QSXDRIDX", QSXRequestWriter().item(61, "REG"))), 65535);
  EXPECT_EQ(errorOf(loopRequest("QSXDRIDX", QSXRequestWriter().item(60, "$$MSTR$$"))), 1013u);
  // A delete reads its single item whatever its codepoint.
  EXPECT_EQ(run(request("QSXDLIDX", QSXRequestWriter().start(2007).item(61, "REG"))), 0);
  EXPECT_FALSE(exists(data("REG") + "kovadmtb.dat"));
  // The delete clears the work directory as well, which a check of the data directory alone would
  // not show.
  EXPECT_FALSE(exists(dir() + "REG/work/kovkeep.it"));
  EXPECT_EQ(errorOf(request("QSXGIXIF", named("REG").end(2011))), 1017u);
}

// An n-gram index made and deleted through requests: its file service gives its rules the
// index's code page at the create and deletes the n-gram engine's files at the delete.
TEST_F(IndexCmdTest, NgramIndexFilesGoThroughTheNgramFileService) {
  ASSERT_EQ(run(create("NGI", QSXRequestWriter().item(62, byte(5)).ushort(72, 850))), 0);
  // The entry starts with zeros in all three numbers, so the 850 and 6011 found afterwards can
  // only come from the stored rules.
  QSXDefaultDitEntry general(QSXDefaultDitEntry::generalExtension, 0, 0, 0);
  ASSERT_EQ(QSXDocumentInputTable(QSXLocation(data("NGI").c_str())).getIndexingRules(general), 1);
  EXPECT_EQ(general.get_ccsid(), 850);
  EXPECT_EQ(general.get_language(), 6011);
  // One document in the n-gram files, as an update run leaves them.
  VLT_STATUS st{};
  void *area = nullptr;
  int32_t currmax = 0;
  VLTcreateIndexInit(&area, "NGI", data("NGI").c_str(), (dir() + "NGI/work/").c_str(), 'N', 'B', nullptr, nullptr,
                     &currmax, &st);
  ASSERT_EQ(st.retcode, 0);
  int32_t startpos = 0;
  VLTcreateIndexOneDoc(area, "words", 5, 1, &startpos, nullptr, &st);
  VLT_createIndexLast(area, &st);
  VLT_createIndexTerm(area, 'G', &st);
  ASSERT_EQ(st.retcode, 0);
  // Asks the n-gram engine itself instead of looking for file names. The status is fresh on each
  // call, so an answer from before the delete can't leak into the one after it.
  auto ngramExists = [&] {
    VLT_CPARM cparm{};
    int32_t docs[2] = {0, 0};
    VLT_STATUS s{};
    VLTgetIndexInfo("NGI", data("NGI").c_str(), &cparm, docs, nullptr, &s);
    return s.retcode == 0;
  };
  ASSERT_TRUE(ngramExists());
  EXPECT_EQ(run(request("QSXDLIDX", QSXRequestWriter().start(2007).item(61, "NGI"))), 0);
  EXPECT_FALSE(ngramExists());
  EXPECT_FALSE(exists(data("NGI") + "kovadmtb.dat"));
}

// ---------------------------------------------------------------------------------------------
// Document scheduling and index work

// The requests of a request queue file in order, as "kind:id" (kind F or D).
std::string queued(const std::string &file) {
  const std::string b = readFileBytes(file);
  std::string out;
  size_t at = 4;  // the header count
  while (at + 22 <= b.size()) {
    const char type = b[at];
    // The length is stored low byte first and counts its own two bytes. For "a.txt" it holds 7, n
    // is 5, the status lies at offset 27 and the next entry at 31. The casts keep bytes above 7F
    // from turning negative before the shift.
    const size_t n = (size_t(uint8_t(b[at + 21])) << 8 | uint8_t(b[at + 20])) - 2;
    if (type == 'E') {
      // These entries have no trailing four bytes, so their step is shorter; they don't show in
      // the result.
      at += 22 + n;
      continue;
    }
    const std::string id = b.substr(at + 22, n);
    // As a plain char the value could be negative and would then never equal C6 or C4.
    const uint8_t status = uint8_t(b[at + 22 + n]);
    if (!out.empty()) out += ' ';
    out += (status == 0xC6 ? "F:" : status == 0xC4 ? "D:" : "?:") + id;
    at += 26 + n;
  }
  return out;
}

TEST_F(CommandTest, ScheduledDocumentsAreQueuedInOrder) {
  create("IDX");
  const std::string queue = data("IDX") + "koviq.dat";
  const std::string three = request("QSXSRCHIDOC", named("IDX").item(510, "a.txt").item(520, "b.txt")
                                                       .item(510, "c.txt").end(2007));
  EXPECT_EQ(reply(three), "");
  // Item 510 becomes an F request and 520 a D request, in the order in which they were sent.
  EXPECT_EQ(queued(queue), "F:a.txt D:b.txt F:c.txt");
  EXPECT_EQ(dataOf(reply(request("QSXSRCHGIXE", named("IDX").end(2011))), 74), "00000003");
  const std::string before = readFileBytes(queue);
  // The bad item stands between two good ones. That the file stays the same shows that "d" was not
  // queued before the error was found, and a list without its end leaves no trace either.
  EXPECT_EQ(errorOf(request("QSXSRCHIDOC", named("IDX").item(510, "d").item(530, "e").item(510, "f").end(2007))), 424u);
  EXPECT_EQ(run(request("QSXSRCHIDOC", named("IDX").item(510, "d").item(520, "e"))), 220);
  EXPECT_EQ(readFileBytes(queue), before);
  // An empty list does not open the index, not even one that does not exist.
  EXPECT_EQ(reply(request("QSXSRCHIDOC", named("NOPE").end(2007))), "");
  EXPECT_EQ(errorOf(request("QSXSRCHIDOC", named("NOPE").item(510, "a").end(2007))), 1017u);
}

TEST_F(CommandTest, ClearingTheQueueDropsEveryRequest) {
  const Spec s = fileLibrary();
  create("IDX", s);
  const std::string queue = data("IDX") + "koviq.dat";
  const std::string clear = request("QSXCLRIQ", named("IDX").end(2011));
  EXPECT_EQ(reply(clear), "");  // an empty queue
  ASSERT_EQ(reply(request("QSXSRCHIDOC", named("IDX").item(510, "a.txt").item(520, "b.txt").end(2007))), "");
  ASSERT_EQ(queued(queue), "F:a.txt D:b.txt");
  EXPECT_EQ(reply(clear), "");
  // queued() skips E entries, so its empty result alone would not prove an empty queue; the queue
  // size in item 74 is checked with it.
  EXPECT_EQ(queued(queue), "");
  EXPECT_EQ(dataOf(reply(request("QSXSRCHGIXE", named("IDX").end(2011))), 74), "00000000");
  EXPECT_EQ(errorOf(request("QSXCLRIQ", named("NOPE").end(2011))), 1017u);
  EXPECT_EQ(run(request("QSXCLRIQ", QSXRequestWriter().start(2011))), 220);
}

TEST_F(CommandTest, IndexWorkStartsInTheBackground) {
  ASSERT_TRUE(writeFileBytes(dir() + "kovmodel.ini", "[MODELS]\n"));
  Spec s;
  s.flags = 1;
  create("MODELS", s);
  create("IDX");
  create("PLAIN");
  // The index was created to hold models and has none, so the update is refused with 1033 before
  // it starts. PLAIN has no models either, but also no flag, and its update starts.
  EXPECT_EQ(errorOf(request("QSXUPDAT", named("MODELS").end(2011))), 1033u);
  EXPECT_EQ(run(request("QSXREORG", named("IDX").end(2011))), 0);
  EXPECT_EQ(run(request("QSXUPDAT", named("PLAIN").end(2011))), 0);  // models not looked at
  EXPECT_EQ(errorOf(request("QSXSACLE", named("NOPE").end(2011))), 1017u);
  EXPECT_EQ(run(request("QSXUPDAT", QSXRequestWriter().start(2011))), 220);
}

// ---------------------------------------------------------------------------------------------
// Search

// A search request: item header, item 2, the index name, item 4 when given, a query, 2011 'E'
// (without a query the request ends behind the items before it).
std::string search(const std::string &name, bool item4, bool query = true) {
  QSXRequestWriter w;
  w.start(2011).item(2, "ignored").item(60, name);
  if (item4) w.item(4, "ignored");
  if (!query) return request("QSXSRCHSRCH", w);  // the request ends there
  w.ushort(115, 850).ushort(116, 2511).start(200).item(211, "a").end(200);
  return request("QSXSRCHSRCH", w.end(2011));
}

TEST_F(CommandTest, SearchOverAllIndexesOrOne) {
  create("IDX");
  // The full name, its first four characters and the empty name all select every index, and each
  // of these requests succeeds without item 4.
  for (const char *all : {"$$MSTR$$", "$$MS", ""}) {
    SCOPED_TRACE(all);
    std::string r;
    EXPECT_EQ(run(search(all, false), &r), 0);
    EXPECT_EQ(shapeOf(r).substr(0, 3), "50S");
  }
  // A longer name is an ordinary one: item 4 is read (a request without it ends early), and a
  // name longer than an index id answers the incorrect-index-name message.
  EXPECT_EQ(run(search("$$MSTR$$x", false, false)), 220);
  EXPECT_EQ(errorOf(search("$$MSTR$$x", true)), 1104u);
  // A session that cannot start still writes the index part and the result part.
  std::string r;
  // The failure comes back as a return code, together with a complete reply. Item 2063 repeats
  // that code beside the name of the index, so the reader of the reply can tell which index
  // failed.
  const unsigned short rc = run(search("NOPE", true), &r);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(shapeOf(r), "50S 2053S 60 2063 2053E 50E 2061S 2052 2061E");
  EXPECT_EQ(std::stoul(dataOf(r, 2063), nullptr, 16), rc);
  EXPECT_EQ(textOf(r, 60), "NOPE");
  EXPECT_EQ(run(request("QSXSRCHISRC", QSXRequestWriter().start(2011).item(2, ""))), 220);
}

// ---------------------------------------------------------------------------------------------
// Clearing an index

TEST_F(CommandTest, ClearEmptiesTheIndexAndLeavesItRegisteredAndActive) {
  const Spec s = fileLibrary();
  create("CLR", s);
  // A count is set first, since a new index has nothing to clear and the zero checked below would
  // prove nothing.
  changeInfo("CLR", [](QSXAtIndexInfo &w) { w.set_primaryDocCount(5); });
  // The single item is read whatever its codepoint.
  EXPECT_EQ(reply(request("QSXCLIDX", QSXRequestWriter().start(2007).item(61, "CLR"))), "");
  QSXAtIndexInfo info;
  // The entry is fetched after the clear, so the values are those that the command committed. An
  // index left suspended would show both in isSuspended() and as a status other than 2.
  auto p = entry("CLR");
  p->get_atIndexInfo(info);
  EXPECT_EQ(info.get_primaryDB(), QSX_ACTIVE_DB_NONE);
  EXPECT_EQ(info.get_primaryDocCount(), 0u);
  EXPECT_FALSE(p->isSuspended());
  EXPECT_EQ(dataOf(reply(request("QSXSRCHGIXE", named("CLR").end(2011))), 73), "0002");
  EXPECT_EQ(errorOf(request("QSXCLIDX", QSXRequestWriter().start(2007).item(60, "NOPE"))), 1017u);
  EXPECT_EQ(errorOf(request("QSXCLIDX", QSXRequestWriter().start(2007).item(60, "NINECHARS"))), 1104u);
  EXPECT_EQ(run(request("QSXCLIDX", QSXRequestWriter().start(2007))), 220);
}

}  // namespace
