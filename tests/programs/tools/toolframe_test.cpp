// The tool frame in-process: return-code names and exit codes, the client object's requests
// (checked through the fake client API), the item writer's limit, the reply walk, the language
// option and the message sources.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "programs/toolmsg/toolmsg.h"
#include "programs/tools/toolframe.h"
#include "programs/tools/toolsession.h"
#include "services/error/exception.h"
#include "tests/programs/tools/fakeapi.h"
#include "tests/programs/tools/tooltest.h"
#include "tests/support/testutil.h"

namespace {

// Reads an unknown language name on a console whose messages go to the standard streams.
void unknownLanguage() {
  const char *argv[] = {"kovtest", "-lang", "xx"};
  QSXToolConsole ui(3, argv);
  ui.init(static_cast<const char *>(nullptr));
  unsigned short language = 0;
  getLanguageArg(ui, language);
}

class ToolFrameTest : public ::testing::Test {
protected:
  void SetUp() override { fakeApi().reset(); }
};

TEST_F(ToolFrameTest, ReturnCodeNames) {
  struct Case {
    int32_t rc;
    const char *name;  // null: passes
  } cases[] = {
      {0, nullptr}, {1, nullptr}, {2, "END_OF_INFORMATION"}, {32, "UNEXPECTED_ERROR"},
      {83, "INDEX_NOT_OPEN"}, {89, "RC_DOCUMENT_MODEL_ALREADY_EXISTS"},
      {113, "RC_INVALID_SECTION_TYPE"}, {4, "UNKNOWN_RETURNCODE"}, {114, "UNKNOWN_RETURNCODE"},
      // Codes the server's own mapping gives that the table does not name.
      {66, "UNKNOWN_RETURNCODE"}, {67, "UNKNOWN_RETURNCODE"}, {88, "UNKNOWN_RETURNCODE"},
      {112, "UNKNOWN_RETURNCODE"}, {-1, "UNKNOWN_RETURNCODE"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rc);
    if (!c.name) {
      EXPECT_NO_THROW(apiReturnCodeName(c.rc));
      continue;
    }
    try {
      apiReturnCodeName(c.rc);
      ADD_FAILURE() << "no exception";
    } catch (const QSXAdminException &e) {
      EXPECT_EQ(e.rc, c.rc);
      EXPECT_STREQ(e.name, c.name);
    }
  }
}

TEST_F(ToolFrameTest, BodyEndsWithTheExitCodeOfItsFailure) {
  Console c({"kovtest"});
  EXPECT_EQ(runToolBody(c.ui, [] { apiReturnCodeName(114); }, true), 114);
  EXPECT_NE(c.out.str().find("UNKNOWN_RETURNCODE"), std::string::npos) << c.out.str();
  EXPECT_NE(c.out.str().find("Error code"), std::string::npos);
  EXPECT_NE(c.out.str().find("114"), std::string::npos);
  EXPECT_EQ(c.out.str().find("Command terminated successfully"), std::string::npos);

  // A QSXException ends with its client return code (a file write error: IO_PROBLEM).
  const QSXException e(1003, "somefile");
  EXPECT_EQ(runToolBody(c.ui, [&] { throw e; }, true), e.getClientRC());
  EXPECT_NE(e.getClientRC(), 0);

  c.out.str("");
  EXPECT_EQ(runToolBody(c.ui, [] { apiReturnCodeName(1); }, true), 0);
  EXPECT_NE(c.out.str().find("Command terminated successfully"), std::string::npos);
  c.out.str("");
  EXPECT_EQ(runToolBody(c.ui, [] {}, false), 0);
  EXPECT_EQ(c.out.str().find("Command terminated successfully"), std::string::npos);
}

// A client the service did not admit (17) is told what a proof needs, the endpoint rule among
// it: a tunnel or relay on another port or address is refused, so a tunnel must keep the port.
TEST_F(ToolFrameTest, ARefusedOpeningNamesTheEndpointRule) {
  Console c({"kovtest"});
  EXPECT_EQ(runToolBody(c.ui, [] { apiReturnCodeName(17); }, true), 17);
  const std::string out = c.out.str();
  EXPECT_NE(out.find("INCORRECT_AUTHENTICATION"), std::string::npos) << out;
  EXPECT_NE(out.find("only for the address and port the service listens on"), std::string::npos)
      << out;
  EXPECT_NE(out.find("A tunnel must keep the port"), std::string::npos) << out;
}

TEST_F(ToolFrameTest, SessionSendsTheServiceNameCutAndUpperCased) {
  {
    QSXToolSession s("abcdefghij");
    EXPECT_STREQ(s.getServiceName(), "ABCDEFGH");
    s.beginSession();
    s.openIndex("idx_lower_long");
    EXPECT_STREQ(s.getIndexName(), "IDX_LOWE");
  }
  // The destructor closed the index and ended the session.
  ASSERT_EQ(fakeApi().names(), "QSXSTARTSESSION QSXOPENINDEX QSXCLOSEINDEX QSXENDSESSION");
  EXPECT_EQ(fakeApi().calls[0].request, atom(11, "ABCDEFGH"));
  EXPECT_EQ(fakeApi().calls[1].request, atom(60, "IDX_LOWE"));
  EXPECT_EQ(fakeApi().calls[1].session, 11u);
  EXPECT_EQ(fakeApi().calls[2].index, 22u);
}

TEST_F(ToolFrameTest, SessionPassesOneAndRaisesOtherCodes) {
  fakeApi().rc = 1;
  QSXToolSession s("svc");
  EXPECT_NO_THROW(s.beginSession());
  fakeApi().rc = 4;
  try {
    s.openIndex("ix");
    ADD_FAILURE() << "no exception";
  } catch (const QSXAdminException &e) {
    EXPECT_EQ(e.rc, 4);
    EXPECT_STREQ(e.name, "UNKNOWN_RETURNCODE");
  }
  // endSession raises its code; the handle is gone either way, so the destructor does not
  // end the session a second time.
  EXPECT_THROW(s.endSession(), QSXAdminException);
  EXPECT_EQ(s.getSessionHandle(), 0u);
}

TEST_F(ToolFrameTest, WrappersOnAnIndexNeedAnOpenIndex) {
  QSXToolSession s("svc");
  s.beginSession();
  try {
    s.updateIndex();
    ADD_FAILURE() << "no exception";
  } catch (const QSXAdminException &e) {
    EXPECT_EQ(e.rc, 83);
    EXPECT_STREQ(e.name, "INDEX_NOT_OPEN");
  }
  EXPECT_EQ(fakeApi().names(), "QSXSTARTSESSION");
}

TEST_F(ToolFrameTest, RequestThatDoesNotFitIsNotSent) {
  QSXToolSession s("svc");
  s.beginSession();
  s.openIndex("ix");
  const size_t calls = fakeApi().calls.size();
  try {
    s.countHits(0, false, 850, 6011, std::string(65600, 'a'));
    ADD_FAILURE() << "no exception";
  } catch (const QSXAdminException &e) {
    EXPECT_EQ(e.rc, 32);
    EXPECT_STREQ(e.name, "UNEXPECTED_ERROR");
  }
  EXPECT_EQ(fakeApi().calls.size(), calls);

  // Through the body: exit code 32.
  Console c({"kovtest"});
  EXPECT_EQ(runToolBody(c.ui, [&] { s.scheduleDocument(std::string(65531, 'd')); }, false), 32);
  EXPECT_NE(c.out.str().find("UNEXPECTED_ERROR"), std::string::npos);
  // The largest item that fits the buffer is sent.
  EXPECT_NO_THROW(s.scheduleDocument(std::string(65530, 'd')));
  EXPECT_EQ(fakeApi().calls.back().request.size(), 65535u);
}

TEST_F(ToolFrameTest, ManyDocumentsGoInFewRequests) {
  QSXToolSession s("svc");
  s.beginSession();
  s.openIndex("ix");
  // 2,000 ids of 40 bytes (45 with the item header) fill 1,456 items into the first request.
  std::vector<std::string> ids;
  for (int i = 0; i < 2000; ++i) {
    std::string id = "doc" + std::to_string(i);
    ids.push_back(id + std::string(40 - id.size(), '.'));
  }
  struct Case {
    const char *name;
    std::vector<std::string> ids;
    bool removal;
    std::vector<size_t> itemsPerRequest;
  } cases[] = {
      {"none", {}, false, {}},
      {"three", {"a", "b", "c"}, false, {3}},
      {"removals", {"a", "b"}, true, {2}},
      {"split at the buffer", ids, false, {1456, 544}},
      {"exactly full", {std::string(65530, 'd')}, false, {1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = fakeApi().calls.size();
    EXPECT_EQ(s.scheduleDocuments(c.ids, c.removal), c.itemsPerRequest.size());
    ASSERT_EQ(fakeApi().calls.size() - before, c.itemsPerRequest.size());
    std::string all;
    for (size_t r = 0; r < c.itemsPerRequest.size(); ++r) {
      const FakeApiCall &call = fakeApi().calls[before + r];
      EXPECT_EQ(call.name, "QSXSCHEDULEDOCUMENT");
      EXPECT_LE(call.request.size(), 65535u);
      std::string expected;
      for (size_t i = 0; i < c.itemsPerRequest[r]; ++i) expected += c.removal ? " 520" : " 510";
      EXPECT_EQ(" " + shape(call.request), expected);
      all += call.request;
    }
    // Every id once, in order.
    std::string sent;
    for (const std::string &id : c.ids) sent += atom(c.removal ? 520 : 510, id);
    EXPECT_EQ(all, sent);
  }
  // An id that fits no request: nothing is sent, also not the ids before it.
  const size_t before = fakeApi().calls.size();
  try {
    s.scheduleDocuments({"a", std::string(65531, 'd')});
    ADD_FAILURE() << "no exception";
  } catch (const QSXAdminException &e) {
    EXPECT_EQ(e.rc, 32);
  }
  EXPECT_EQ(fakeApi().calls.size(), before);
  // A failed request stops the list: the later ids are not sent.
  fakeApi().script["QSXSCHEDULEDOCUMENT"].push_back({83, ""});
  EXPECT_THROW(s.scheduleDocuments(ids), QSXAdminException);
  EXPECT_EQ(fakeApi().calls.size(), before + 1);
  s.closeIndex();
  EXPECT_THROW(s.scheduleDocuments({"a"}), QSXAdminException);
}

TEST_F(ToolFrameTest, PutItemWritesBigEndianHeaders) {
  char buffer[16];
  char *pos = buffer;
  size_t remaining = sizeof buffer;
  putItem(0x1234, QSX_ITEM_ATOMIC, 3, "abc", remaining, pos);
  EXPECT_EQ(hexOf(buffer, pos - buffer), "00 08 12 34 C1 61 62 63");
  EXPECT_EQ(remaining, 8u);
  // Exactly full is fine; one byte more throws and writes nothing.
  putItem16(7, 0x0102, remaining, pos);
  EXPECT_EQ(remaining, 1u);
  char *before = pos;
  EXPECT_THROW(putItem(9, QSX_ITEM_START, 0, nullptr, remaining, pos), QSXAdminException);
  EXPECT_EQ(pos, before);
  EXPECT_EQ(remaining, 1u);
}

TEST_F(ToolFrameTest, WrapperRequestItems) {
  QSXToolSession s("svc");
  s.beginSession();
  QSXToolCreateIndexArgs a;
  a.indexName = "IX";
  a.indexType = 5;
  a.indexCcsid = 1208;
  a.typeVariant = 3;
  a.structured = 1;
  a.modelCcsid = 850;
  a.modelName = "m";
  a.clientLibrary = "c";
  a.serverLibrary = "s";
  a.dataPath = "/d/";
  a.workPath = "/w/";
  s.createIndex(a);
  s.registerIndex("/d/", "/w/");
  s.deregisterIndex("IX");
  s.openIndex("IX");
  s.scheduleDocument("doc1");
  s.scheduleDocumentRemoval("doc2");
  s.setIndexingRules({1, 850, 6011, ""});
  s.setDefaultDocumentModel(850, "m");
  s.createDocumentModel(850, "m", true, {{"title", "t", 0}, {"date", "d", 2}});
  s.deleteDocumentModel(850, "m");
  s.countHits(10, true, 850, 6011, "term");
  struct Case {
    size_t call;
    const char *name;
    const char *shape;
  } cases[] = {
      {1, "QSXCREATEINDEX", "50S 60 62 72 69 70 115 558S 557 558E 63 64 67 68 50E"},
      {2, "QSXREGISTERINDEX", "50S 67 68 50E"},
      {3, "QSXDEREGISTERINDEX", "50S 60 50E"},
      {5, "QSXSCHEDULEDOCUMENT", "510"},
      {6, "QSXSCHEDULEDOCUMENT", "520"},
      {7, "QSXSETINDEXINGRULES", "555S 556 115 116 555E"},
      {8, "QSXSETDEFAULTMDOCUMENTODEL", "115 557"},
      {9, "QSXCREATEDOCUMENTMODEL", "115 557 562 559S 196 561 196 561 197 559E"},
      {10, "QSXDELETEDOCUMENTMODEL", "115 557"},
      {11, "QSXSEARCH", "102 103 115 116 380S 212 380E"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.call, fakeApi().calls.size());
    EXPECT_EQ(fakeApi().calls[c.call].name, c.name);
    EXPECT_EQ(shape(fakeApi().calls[c.call].request), c.shape);
  }
  EXPECT_EQ(fakeApi().calls[5].index, 22u);
  EXPECT_EQ(fakeApi().calls[5].request, atom(510, "doc1"));
  // Optional items stay out; the model list goes with its name.
  a.typeVariant = a.structured = 0;
  a.modelName.clear();
  a.clientLibrary.clear();
  s.createIndex(a);
  EXPECT_EQ(shape(fakeApi().calls.back().request), "50S 60 62 72 64 67 68 50E");
  // The library id goes behind the server library; an instance model needs no open index.
  a.libraryId = "/docs/";
  s.createIndex(a);
  EXPECT_EQ(shape(fakeApi().calls.back().request), "50S 60 62 72 64 65 67 68 50E");
  s.closeIndex();
  s.createDocumentModel(850, "m", false, {{"title", "t", 0}}, true);
  EXPECT_EQ(fakeApi().calls.back().name, "QSXCREATEDOCUMENTMODEL");
  EXPECT_EQ(fakeApi().calls.back().index, 0u);
  s.openIndex("IX");
  // A search with a result deletes it again; without limit and ranking 102 and 103 stay out.
  fakeApi().result = 44;
  fakeApi().hits = 17;
  EXPECT_EQ(s.countHits(0, false, 850, 6011, "term"), 17);
  ASSERT_GE(fakeApi().calls.size(), 2u);
  EXPECT_EQ(shape(fakeApi().calls[fakeApi().calls.size() - 2].request), "115 116 380S 212 380E");
  EXPECT_EQ(fakeApi().calls.back().name, "QSXDELETERESULT");
  EXPECT_EQ(fakeApi().calls.back().index, 44u);
}

TEST_F(ToolFrameTest, RepliesAreWalkedWithinTheirLength) {
  QSXToolSession s("svc");
  s.beginSession();
  s.openIndex("ix");
  // Rules with a model name longer than its 32-byte field (cut), an unknown item (skipped)
  // and a second 115 for the name's code page (not the rules' CCSID).
  fakeApi().reply = item(555, 0xE2, "") + atom(556, num16(7)) + atom(115, num16(850)) +
                    atom(116, num16(6011)) + atom(999, "x") + atom(115, num16(819)) +
                    atom(557, std::string(40, 'n')) + item(555, 0xC5, "");
  QSXToolIndexingRules r = s.getIndexingRules();
  EXPECT_EQ(r.format, 7);
  EXPECT_EQ(r.ccsid, 850);
  EXPECT_EQ(r.language, 6011);
  EXPECT_EQ(r.defaultModel, std::string(32, 'n'));

  // Damaged replies: a length below the header, a length past the end, a cut header. The walk
  // stops there and reads nothing beyond the reply.
  const std::string good = atom(557, "model");
  struct Case {
    const char *name;
    std::string reply;
  } cases[] = {
      {"zero length", good + std::string("\0\0\0\0\0", 5)},
      {"length 3", good + std::string("\0\3\2\55\xC1", 5)},
      {"past the end", good + atom(557, "abc").substr(0, 6)},
      {"cut header", good + std::string("\0\7", 2)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t> seen;
    // The reply lives in a buffer of exactly its size, so a read past it is caught.
    std::vector<char> bytes(c.reply.begin(), c.reply.end());
    EXPECT_FALSE(walkReplyItems(bytes.data(), static_cast<int32_t>(bytes.size()),
                                [&](const QSXToolItem &i) {
                                  seen.push_back(i.codepoint);
                                  return true;
                                }));
    EXPECT_EQ(seen, std::vector<uint16_t>{557});
  }
  EXPECT_TRUE(walkReplyItems(nullptr, 0, [](const QSXToolItem &) { return true; }));

  // The function status times: started after ended means running.
  const std::string t1("\x07\xD0\x09\x14\x10\x3B\x21\x07", 8), t2("\x07\xD0\x09\x14\x11\x00\x00\x00", 8);
  int order = 9;
  fakeApi().reply = atom(81, "") + atom(84, t2) + atom(85, t1);
  s.getIndexFunctionStatus(3, &order);
  EXPECT_EQ(order, 1);
  fakeApi().reply = atom(84, t1) + atom(85, t2);
  s.getIndexFunctionStatus(3, &order);
  EXPECT_EQ(order, -1);
  fakeApi().reply = atom(84, t1);
  s.getIndexFunctionStatus(3, &order);
  EXPECT_EQ(order, 0);
}

// The kept cause behind a function status: its age (exactly 4 bytes) and its text (1 to 1024
// bytes, control characters shown as blanks, format characters as escapes); an item of another
// length is not taken, and a length that runs past the reply or below its header ends the walk
// there.
TEST_F(ToolFrameTest, FunctionStatusTakesTheKeptCauseWithinItsBounds) {
  QSXToolSession s("svc");
  s.beginSession();
  s.openIndex("ix");
  const std::string cause = "1007 /d/kovadmtb.bak EACCES Permission denied";
  const std::string enabled = atom(81, "");
  struct Case {
    const char *name;
    std::string reply;
    std::string cause;
    bool aged;
    uint32_t age;
  } cases[] = {
      {"age and text", enabled + atom(553, num32(5)) + atom(106, cause), cause, true, 5},
      {"control characters", enabled + atom(106, "a\nb\x1b[2J\x7f"), "a b [2J ", false, 0},
      {"format characters", enabled + atom(106, "txt\xE2\x80\xAE" "exe.sh\xE2\x80\x8B"),
       "txt\\u202Eexe.sh\\u200B", false, 0},
      {"1024 bytes", enabled + atom(106, std::string(1024, 'x')), std::string(1024, 'x'), false, 0},
      {"1025 bytes", enabled + atom(106, std::string(1025, 'x')), "", false, 0},
      {"no text", enabled + atom(553, num32(5)) + atom(106, ""), "", true, 5},
      {"age of 3 bytes", enabled + atom(553, std::string("\0\0\5", 3)) + atom(106, cause),
       cause, false, 0},
      {"age of 5 bytes", enabled + atom(553, num32(5) + "x") + atom(106, cause), cause, false, 0},
      {"text past the end", enabled + atom(553, num32(5)) + atom(106, cause).substr(0, 20), "",
       true, 5},
      {"length below the header", enabled + std::string("\0\3\0\x6A\xC1", 5) + atom(106, cause),
       "", false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fakeApi().reply = c.reply;
    const QSXToolFunctionStatus status = s.getFunctionStatus(3);
    EXPECT_TRUE(status.enabled);
    EXPECT_EQ(status.cause, c.cause);
    EXPECT_EQ(status.causeAged, c.aged);
    EXPECT_EQ(status.causeAge, c.age);
  }
}

TEST_F(ToolFrameTest, LanguageOption) {
  struct Case {
    std::vector<const char *> args;
    int result;
    unsigned short language;
  } cases[] = {
      {{"kovtest", "-lang", "en_us"}, 1, 6011},
      {{"kovtest", "-lang", "NO_NYN"}, 1, 14134},
      {{"kovtest", "-lang", "ptb"}, 1, 16072},
      {{"kovtest", "-lang", "2511"}, 1, 2511},
      {{"kovtest", "-lang", "70000x"}, 1, static_cast<unsigned short>(70000)},
      {{"kovtest"}, 0, 1234},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.size() > 2 ? c.args[2] : "absent");
    Console con(c.args);
    unsigned short language = 1234;
    EXPECT_EQ(getLanguageArg(con.ui, language), c.result);
    EXPECT_EQ(language, c.language);
  }
  EXPECT_STREQ(getLanguageName(6011), "EN_US");
  EXPECT_EQ(getLanguageName(1), nullptr);
  EXPECT_EXIT(unknownLanguage(),
      ::testing::ExitedWithCode(1), "Unknown language name");
}

TEST_F(ToolFrameTest, RequiredSwitchMissingEndsWith202) {
  EXPECT_EXIT(
      {
        Console con({"kovtest", "-x", "ix"});
        con.ui.setUsage("(-s <service>)\n(-x <index>)", nullptr);
        con.ui.requireString(QSX_TOOL_MSG_SERVICE_SWITCH);
      },
      ::testing::ExitedWithCode(202), "Missing command line switch: -s");
}

TEST_F(ToolFrameTest, MessagesComeFromTheModuleOrTheBuiltInTable) {
  // Without the module every text comes from the built-in table.
  Console none({"kovtest"}, "kovnosuchmodule.dll");
  EXPECT_FALSE(none.ui.hasModule());
  EXPECT_EQ(none.ui.getMessage(2414), "Command terminated successfully");
  EXPECT_EQ(none.ui.getMessage(2640), "A fatal error occurred");
  EXPECT_EQ(none.ui.getMessage(2158), "lang");
  EXPECT_EQ(none.ui.getMessage(1003).rfind("G_FILE_WRITE_ERROR ", 0), 0u);

  // With the module its engine texts are the table's, byte for byte; the tools' own texts,
  // which the module lacks, still come from the table.
  Console with({"kovtest"});
  ASSERT_TRUE(with.ui.hasModule());
  for (unsigned long n : {1ul, 1003ul, 1079ul, 2140ul})
    EXPECT_EQ(with.ui.getMessage(n), none.ui.getMessage(n)) << n;
  EXPECT_EQ(with.ui.getMessage(2414), "Command terminated successfully");
  EXPECT_STREQ(toolMessageTable[0], "[QLB_MSGTAB_SINGATURE] 2866");
  EXPECT_STREQ(toolMessageTable[2865], "[QLB-LIBRARY]");
}

}  // namespace
