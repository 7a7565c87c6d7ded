// The index tools as an administrator runs them: the built programs as child processes against a
// temporary instance with one n-gram index, reached through a local service (the request runs
// in the tool's process) and through a TCP service (a worker program).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/server/catalog.h"
#include "engine/server/environment.h"
#include "tests/engine/index/indexsteps.h"
#include "tests/platform/clientapi/apiservice.h"
#include "tests/programs/server/workerservice.h"

#ifndef KOVIXSTA_PATH
#error "the paths of the built tools must be given"
#endif

namespace {

bool has(const std::string &text, const std::string &what) {
  return text.find(what) != std::string::npos;
}

int count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct ToolRun {
  int code = -1;
  std::string out, err;
};

class IndexServiceTest : public WorkerServiceTest,
                         public ::testing::WithParamInterface<QSXCommType> {
protected:
  void SetUp() override {
    InstanceTest::SetUp();
    if (GetParam() == QSX_COMM_TCPIP)
      startService(QSX_COMM_TCPIP);
    else
      startDaemon();
    env_ = &QSXSMEnvironment::instance(QSXLocation(dir().c_str()));
    env_->init();
    config_.reset(new ApiClientConfig({GetParam() == QSX_COMM_TCPIP
                                           ? ApiServiceRecord{"SVC", QSX_COMM_TCPIP, appId_, "",
                                                              instanceSecretOf(dir())}
                                           : ApiServiceRecord{"SVC", QSX_COMM_LOCAL, "", dir()}}));
  }
  void TearDown() override {
    config_.reset();
    WorkerServiceTest::TearDown();
  }

  // An n-gram index with case-sensitive words (type 6, code page 850).
  void createIndex(const std::string &id) {
    QSXIndexInfo i(QSXIndexID(id.c_str(), id.size()));
    i.set_dataPath(QSXLocation((dir() + id + "/data/").c_str()));
    i.set_workPath(QSXLocation((dir() + id + "/work/").c_str()));
    i.set_indexType(static_cast<QSXIndexType>(6));
    i.set_ccsid(850);
    QSXLibraryInfo l;
    l.set_clientLS(QSXLibraryService("CLI", 3));
    l.set_serverLS(QSXLibraryService("SRVLIB", 6));
    env_->get_catalog().createIndex(i, l, nullptr, 0, static_cast<QSXCCSID>(850), nullptr);
  }

  // A native index of precise words (type 3) whose documents, files of the file-serving
  // library module, are indexed here: `common` documents "common word<n>" and one other.
  void createNativeIndex(const std::string &id, int common) {
    const std::string root = dir() + id + "docs/";
    ASSERT_EQ(0, mkdir(root.c_str(), 0700));
    ASSERT_NO_FATAL_FAILURE(createLibraryIndex(*env_, dir(), id, QSX_PREC, root));
    std::vector<std::string> ids;
    for (int i = 0; i <= common; ++i) {
      ids.push_back("d" + std::to_string(i) + ".txt");
      ASSERT_TRUE(writeFileBytes(root + ids.back(), i < common ? "common word" + std::to_string(i) + "\n" : "other\n"));
    }
    ASSERT_NO_FATAL_FAILURE(indexDocuments(*env_, id, ids));
  }

  // Runs a tool in the instance directory, standard input from `input`.
  ToolRun run(const char *program, const std::string &args, const std::string &input = "") {
    const std::string in = dir() + "in.txt", out = dir() + "out.txt", err = dir() + "err.txt";
    EXPECT_TRUE(writeFileBytes(in, input));
    const std::string cmd = "cd '" + dir() + "' && '" + program + "' " + args + " <'" + in +
                            "' >'" + out + "' 2>'" + err + "'";
    const int status = std::system(cmd.c_str());
    ToolRun r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFileBytes(out);
    r.err = readFileBytes(err);
    return r;
  }

  QSXSMEnvironment *env_ = nullptr;
  std::unique_ptr<ApiClientConfig> config_;
};

TEST_P(IndexServiceTest, StatusControlAndFunctionStatusOfAnIndex) {
  createIndex("NGIX");
  ToolRun r = run(KOVIXSTA_PATH, "-s svc -x ngix");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  for (const char *line : {"ngix\n", "NGRAM\n", "850\n", "case sensitive\n", "CLI\n", "SRVLIB\n",
                           "NGIX/data/", "Index status flag", "READ/WRITE\n",
                           "Command terminated successfully"})
    EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;

  r = run(KOVFNSTA_PATH, "-s svc -x ngix");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Function status")) << r.out;

  // Reset and suspend: the client library refuses to open the suspended index (its open asks
  // the index status, which the server answers with 61); resume brings READ/WRITE back.
  r = run(KOVIXCTL_PATH, "-s svc -x ngix -reset -suspend");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Reset index")) << r.out;
  EXPECT_TRUE(has(r.out, "Suspend index"));
  r = run(KOVIXSTA_PATH, "-s svc -x ngix");
  EXPECT_EQ(r.code, 61) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "INDEX_SUSPENDED")) << r.out;
  r = run(KOVIXCTL_PATH, "-s svc -x NGIX -resume");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  r = run(KOVIXSTA_PATH, "-s svc -x ngix");
  EXPECT_TRUE(has(r.out, "READ/WRITE\n")) << r.out;

  // An index the service does not know is reported as not registered (UNKNOWN_INDEX_NAME, 24),
  // by every tool that opens one.
  for (const char *tool : {KOVIXSTA_PATH, KOVSRCH_PATH, KOVFNSTA_PATH}) {
    const bool search = std::string(tool) == KOVSRCH_PATH;
    r = run(tool, std::string("-s svc -x nosuch") + (search ? " -term x" : ""));
    EXPECT_EQ(r.code, 24) << tool << r.out << r.err;
    EXPECT_TRUE(has(r.out + r.err, "Index nosuch is not registered with the service SVC"))
        << r.out << r.err;
    EXPECT_TRUE(has(r.out, "UNKNOWN_INDEX_NAME")) << r.out;
  }

  // All indexes, answered no: nothing is deleted.
  r = run(KOVIXDEL_PATH, "-s svc -x '*'", "n\n");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(run(KOVIXSTA_PATH, "-s svc -x ngix").code, 0);

  // One index named in lower case: deleted with its files, the service no longer knows it.
  r = run(KOVIXDEL_PATH, "-s svc -x ngix");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(access((dir() + "NGIX/data/kovadmtb.dat").c_str(), F_OK), 0);
  EXPECT_NE(run(KOVIXSTA_PATH, "-s svc -x ngix").code, 0);
}

TEST_P(IndexServiceTest, DocumentModelsAndAServiceWithoutIndexes) {
  // All indexes of a service that has none: the list with 0 names.
  ToolRun r = run(KOVIXDEL_PATH, "-s svc -x '*'", "y\n");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Index list")) << r.out;

  // A global model the service does not know.
  r = run(KOVDMGET_PATH, "-s svc -docmod nosuch");
  EXPECT_NE(r.code, 0) << r.out;
  EXPECT_FALSE(has(r.out, "Defined sections"));
}

// kovsrch over a native index of the service: the default maximum lists 50 of 70 documents
// found with the truncation warning; a word of no document gives 0 and no line; -rank lines read
// "(rank) id".
TEST_P(IndexServiceTest, SearchOfANativeIndex) {
  createNativeIndex("NATX", 70);
  ToolRun r = run(KOVSRCH_PATH, "-s svc -x natx -term common");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out + r.err, "Truncating list of found documents")) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Documents found")) << r.out;
  EXPECT_TRUE(has(r.out, ": 70\n")) << r.out;
  EXPECT_EQ(count(r.out, "Document found"), 50) << r.out;
  EXPECT_FALSE(has(r.out, "d70.txt"));

  r = run(KOVSRCH_PATH, "-s svc -x natx -term nothing");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Documents found")) << r.out;
  EXPECT_TRUE(has(r.out, ": 0\n")) << r.out;
  EXPECT_EQ(count(r.out, "Document found"), 0) << r.out;
  EXPECT_FALSE(has(r.out + r.err, "Truncating"));

  r = run(KOVSRCH_PATH, "-s svc -x natx -term other -rank");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, ": 1\n")) << r.out;
  EXPECT_EQ(count(r.out, "Document found"), 1) << r.out;
  const size_t line = r.out.find("Document found");
  ASSERT_NE(line, std::string::npos);
  const std::string text = r.out.substr(line, r.out.find('\n', line) - line);
  EXPECT_TRUE(text.find(": (") != std::string::npos && has(text, ") d70.txt")) << text;
}

// The checker of kovsrch agrees with the service's grammar: the terms it calls malformed are
// refused with 18 and explained, the well-formed ones are answered.
TEST_P(IndexServiceTest, AMalformedTermIsRefusedAndExplained) {
  createNativeIndex("SYNX", 3);
  for (const char *term : {"a NOT b", "(common OR other", "[S common | other", "[S common S]",
                           "common | other", "common AND", "[S common | other P]"}) {
    SCOPED_TRACE(term);
    const ToolRun r = run(KOVSRCH_PATH, std::string("-s svc -x synx -term '") + term + "'");
    EXPECT_EQ(r.code, 18) << r.out << r.err;
    EXPECT_TRUE(has(r.out + r.err, "The term is malformed at ")) << r.out << r.err;
  }
  for (const char *term : {"common", "common AND NOT other", "(common OR other) AND common",
                           "[S common | other S]", "NOT other", "common |"}) {
    SCOPED_TRACE(term);
    const ToolRun r = run(KOVSRCH_PATH, std::string("-s svc -x synx -term '") + term + "'");
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_FALSE(has(r.out + r.err, "malformed")) << r.out << r.err;
  }
}

// -noseq: on a native index the words of a term are found in one sentence in any order (a
// phrase keeps its order; a one-word term after NOT stays a plain word); an n-gram index refuses
// it with CONFLICT_WITH_INDEX_TYPE (43) and the tool says why.
TEST_P(IndexServiceTest, NoseqOnNativeAndNgramIndexes) {
  const std::string root = dir() + "SEQXdocs/";
  ASSERT_EQ(0, mkdir(root.c_str(), 0700));
  ASSERT_NO_FATAL_FAILURE(createLibraryIndex(*env_, dir(), "SEQX", QSX_PREC, root));
  const struct {
    const char *id, *text;
  } docs[] = {
      {"phrase.txt", "The device tree describes hardware.\n"},
      {"reversed.txt", "A tree device is odd.\n"},
      {"apart.txt", "Some tree and one device live apart.\n"},
      {"sentences.txt", "One device is here. One tree is there.\n"},
      {"none.txt", "Nothing of the kind.\n"},
  };
  std::vector<std::string> ids;
  for (const auto &d : docs) {
    ids.push_back(d.id);
    ASSERT_TRUE(writeFileBytes(root + d.id, d.text));
  }
  ASSERT_NO_FATAL_FAILURE(indexDocuments(*env_, "SEQX", ids));
  const struct {
    const char *term;
    bool noseq;
    std::vector<std::string> found;
  } cases[] = {
      {"device tree", false, {"phrase.txt"}},
      {"tree device", false, {"reversed.txt"}},
      {"device tree", true, {"apart.txt", "phrase.txt", "reversed.txt"}},
      {"tree device", true, {"apart.txt", "phrase.txt", "reversed.txt"}},
      {"tree device AND NOT describes", true, {"apart.txt", "reversed.txt"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.term) + (c.noseq ? " -noseq" : ""));
    const ToolRun r = run(KOVSRCH_PATH, std::string("-s svc -x seqx -term '") + c.term + "'" +
                                            (c.noseq ? " -noseq" : ""));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, ": " + std::to_string(c.found.size()) + "\n")) << r.out;
    EXPECT_EQ(count(r.out, "Document found"), static_cast<int>(c.found.size())) << r.out;
    for (const std::string &id : c.found) EXPECT_TRUE(has(r.out, id + "\n")) << id << r.out;
  }

  createIndex("NGIX");
  const ToolRun r = run(KOVSRCH_PATH, "-s svc -x ngix -term 'tree device' -noseq");
  EXPECT_EQ(r.code, 43) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "CONFLICT_WITH_INDEX_TYPE")) << r.out;
  EXPECT_TRUE(has(r.out + r.err, "-noseq is refused on an n-gram index")) << r.out << r.err;
}

// Long free-text queries over both transports, on a precise index whose documents hold one word
// each ("w0" ... "w1099"). A text of more than 4 KB is answered with its hits. The kernel keeps a
// bounded number of occurrence lists (1024) for the words a query finds: the words w0 to w1023
// stay within it, one word more passes it and answers QUERY_TOO_COMPLEX (22), where it answered
// an unexpected error (32) before.
TEST_P(IndexServiceTest, LongFreeTextQueries) {
  const std::string root = dir() + "LONGdocs/";
  ASSERT_EQ(0, mkdir(root.c_str(), 0700));
  ASSERT_NO_FATAL_FAILURE(createLibraryIndex(*env_, dir(), "LONG", QSX_PREC, root));
  std::vector<std::string> ids;
  for (int i = 0; i < 1100; ++i) {
    ids.push_back("d" + std::to_string(i) + ".txt");
    ASSERT_TRUE(writeFileBytes(root + ids.back(), "w" + std::to_string(i) + "\n"));
  }
  ASSERT_NO_FATAL_FAILURE(indexDocuments(*env_, "LONG", ids));
  // The words w0 ... w<n-1>, each once.
  auto words = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "w" + std::to_string(i) + " ";
    return text;
  };
  std::string repeated;  // three found words and one of no document, over 4 KB
  while (repeated.size() <= 4096) repeated += "w70 w700 w1000 nosuchword ";
  const struct {
    const char *name;
    std::string text;
    int code;
    const char *found;  // the "Documents found" count, "" when the search is refused
  } cases[] = {
      {"three words in more than 4 KB", repeated, 0, ": 3\n"},
      {"w0 to w1022", words(1023), 0, ""},
      {"w0 to w1023, at the list limit", words(1024), 0, ""},
      {"w0 to w1024, past the list limit", words(1025), 22, ""},
      {"w0 to w1099", words(1100), 22, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(c.text.size(), 4096u);
    const ToolRun r = run(KOVSRCH_PATH, "-s svc -x long -fterm '" + c.text + "'");
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    if (c.code == 0) {
      EXPECT_TRUE(has(r.out, "Documents found")) << r.out;
      EXPECT_TRUE(has(r.out, c.found)) << r.out;
      EXPECT_FALSE(has(r.out, ": 0\n")) << r.out;
    } else {
      EXPECT_TRUE(has(r.out, "QUERY_TOO_COMPLEX")) << r.out;
    }
  }
  EXPECT_TRUE(has(run(KOVSRCH_PATH, "-s svc -x long -fterm '" + repeated + "'").out, "d1000.txt"));
}

INSTANTIATE_TEST_SUITE_P(Transports, IndexServiceTest,
                         ::testing::Values(QSX_COMM_LOCAL, QSX_COMM_TCPIP),
                         [](const ::testing::TestParamInfo<QSXCommType> &p) {
                           return p.param == QSX_COMM_TCPIP ? std::string("Tcp")
                                                            : std::string("Local");
                         });

}  // namespace
