// The request dispatcher: the command table, the envelope reader, what a request without a
// command is answered, that a throwing command leaves nothing behind, and the server query
// command end to end over a socket pair on a running instance.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/os/socket.h"
#include "engine/dispatch/reqctl.h"
#include "engine/server/environment.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "tests/engine/dispatch/fakewire.h"
#include "tests/engine/server/startedinstance.h"

namespace {

// Row 3 shows the layout: "QSXQSERV" is 8 bytes in code page 037 (Q is D8, S is E2), and zero
// bytes fill the slot up to 12.
TEST(CommandTable, NamesAreTheirCodePage037Form) {
  EXPECT_EQ(hexOf(qsxCommandSlot(3), 12), "D8 E2 E7 D8 E2 C5 D9 E5 00 00 00 00");
  // The position in this list is the row number, so the order matters as much as the spelling: the
  // tests below install factories by number for rows 0, 6, 7 and 11.
  const char *names[] = {"QSXSRCHSRCH", "QSXQADMT", "QSXSRCHGDIT", "QSXQSERV", "QSXSRCHGIXE",
                         "QSXUPDAT", "QSXSRCHIDOC", "QSXCLRIQ", "QSXREORG", "QSXSRCHSIDX",
                         "QSXSRCHRIDX", "QSXSRCHISRC", "QSXSRCHSDIT", "QSXSRCGIDXR",
                         "QSXSRCSIDXR", "QSXSRCGIDXM", "QSXSRCDIDXM", "QSXSRCHGIXN", "QSXSIDXS",
                         "QSXGIDXS", "QSXGIXIF", "QSXDLIDX", "QSXCLIDX", "QSXCRIDX", "QSXREIDX",
                         "QSXDRIDX", "QSXSACLE", "QSXGIXMF", "QSXSDFMO", "QSXGDFMO", "QSXLDOMO",
                         "QSXGDOMO", "QSXCDOMO", "QSXDDOMO"};
  static_assert(sizeof names / sizeof *names == QSX_CMD_COUNT, "34 names");
  for (unsigned row = 0; row < QSX_CMD_COUNT; ++row) {
    std::string slot(qsxCommandSlot(row), QSX_CMD_SLOT);
    std::string name = qsxEbcdicText(names[row]);
    EXPECT_EQ(slot, name + std::string(QSX_CMD_SLOT - name.size(), '\0')) << names[row];
    // Lookup accepts prefixes, so a full name finding its own row also shows that no earlier row's
    // name begins with it.
    EXPECT_EQ(qsxCommandRow(name.data(), name.size()), static_cast<int>(row)) << names[row];
  }
  EXPECT_EQ(qsxCommandSlot(QSX_CMD_COUNT), nullptr);
}

// A name matches when its bytes equal the start of a slot, and the lowest such row wins.
// "QSXSRCHI" begins both row 6 (QSXSRCHIDOC) and row 11 (QSXSRCHISRC) and gives 6; the empty name
// begins every slot and gives 0. With one zero byte added, the 11 letters of row 0 still equal its
// 12-byte slot, whereas an X in that place does not.
TEST(CommandTable, PrefixesSelectTheFirstRowAndLongNamesNothing) {
  struct Case {
    std::string name;
    int row;
  } cases[] = {
      {qsxEbcdicText("QSXSRCH"), 0},
      {"", 0},
      {qsxEbcdicText("QSXSRCHSRCH") + std::string(1, '\0'), 0},
      {qsxEbcdicText("QSXSRCHI"), 6},
      {qsxEbcdicText("QSXSRCHISRC"), 11},
      {qsxEbcdicText("QSXSRCHSRCH") + std::string(2, '\0'), -1},  // longer than a slot
      {qsxEbcdicText("QSXSRCHSRCHX"), -1},
      {"QSXQSERV", -1},  // ASCII is not the name
      {qsxEbcdicText("QSXNOPE"), -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(qsxCommandRow(c.name.data(), c.name.size()), c.row) << hexOf(c.name);
}

// A command that records how it was made and which item follows the envelope.
struct Call {
  unsigned row;
  int flag;
  ComABlockS *connection;
  // Stays 0 when fewer than 5 bytes, the size of an item header, are left in the request.
  unsigned nextCodepoint;
};
// The records are kept outside the command because the dispatcher has already destroyed it when a
// test looks at them.
std::vector<Call> g_calls;
// Commands alive now. SetUp does not reset this count, so a command leaked by one test would also
// show up in later tests that expect 0.
int g_live = 0;
bool g_throw = false;

class RecordingCmd : public QSXCmd {
public:
  RecordingCmd(QSXSMEnvironment &env, unsigned row, ComABlockS *cb, int flag)
      : QSXCmd(env), call_{row, flag, cb, 0} {
    ++g_live;
  }
  ~RecordingCmd() override { --g_live; }
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &) override {
    QSXDsItemHdr h;
    if (in.getRemainingLength() >= 5) call_.nextCodepoint = (in.peek(h), h.codepoint);
    // Recorded before the throw, so that a failing command still counts as one that ran.
    g_calls.push_back(call_);
    if (g_throw) QSX_THROW("test", "RecordingCmd::Execute", 1000, "x");
    // An arbitrary value that the tests expect back from QSXRequestControl, which shows that the
    // command's own return code is passed on.
    return 42;
  }

private:
  Call call_;
};

// A factory is not told which row it was called for, so the number is compiled into it. It has to
// be installed under the same row for Call::row to name the one the dispatcher chose.
template <unsigned Row> QSXCmd *makeRecording(QSXSMEnvironment &env, ComABlockS *cb, int flag) {
  return new RecordingCmd(env, Row, cb, flag);
}

// Puts recording commands into rows 0, 6 and 11 for one test. The command table is shared by the
// whole process, so TearDown must put the earlier factories back or later tests would run the
// recorders.
class DispatcherTest : public ::testing::Test {
protected:
  void SetUp() override {
    env_ = &QSXSMEnvironment::instance(QSXLocation(dir_.path().c_str()));
    saved_[0] = qsxSetCommandFactory(0, makeRecording<0>);
    saved_[1] = qsxSetCommandFactory(11, makeRecording<11>);
    saved_[2] = qsxSetCommandFactory(6, makeRecording<6>);
    g_calls.clear();
    g_throw = false;
  }
  void TearDown() override {
    qsxSetCommandFactory(0, saved_[0]);
    qsxSetCommandFactory(11, saved_[1]);
    qsxSetCommandFactory(6, saved_[2]);
    QSXSMEnvironment::deleteInstance();
  }
  // Runs the request over a buffer without connection; `replyBytes` gets the reply's length.
  unsigned short run(const std::string &request, ComABlockS *cb = nullptr,
                     unsigned long *replyBytes = nullptr) {
    // The final 0 is the continuation word: the request is complete, and the reader must not try
    // to receive more. That is what allows a null connection here.
    QSXDsBuffer in(cb, request.data(), request.size(), 0);
    QSXDsBuffer out(cb);
    unsigned short rc = QSXRequestControl(in, out, *env_, cb);
    if (replyBytes) *replyBytes = out.curLength();
    return rc;
  }

  KovTempDir dir_{"kovdsp"};
  QSXSMEnvironment *env_ = nullptr;
  // Indexed in the order of the SetUp calls, not by row: 0 holds row 0, 1 holds row 11 and 2 holds
  // row 6.
  QSXCmdFactory saved_[3] = {};
};

TEST_F(DispatcherTest, EnvelopeNoiseIsConsumedAndTheLastNameCounts) {
  QSXRequestWriter w;
  w.start(2001).item(30, "x").item(2002, "").ushort(2003, 1).item(40, "abc");
  for (unsigned cp : {2004u, 2005u, 2006u, 2007u}) w.item(static_cast<uint16_t>(cp), "n");
  // This first name sits in a nested 2000 group and would select row 0. The second 2008 item
  // replaces it, so row 11 runs.
  w.start(2000).item(2008, qsxEbcdicText("QSXSRCHSRCH")).end(2000);
  w.item(2009, "z").item(2010, "q").item(4711, "other");
  w.item(2008, qsxEbcdicText("QSXSRCHISRC")).end(2001);
  w.start(61).end(61);
  FakeConnection conn;
  EXPECT_EQ(run(w.bytes(), conn.block()), 42);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].row, 11u);
  EXPECT_EQ(g_calls[0].nextCodepoint, 61u);  // everything up to the closing 2001 was consumed
}

TEST_F(DispatcherTest, SearchRowsGetFlagAndConnectionAsTheyAsk) {
  FakeConnection conn;
  struct Case {
    const char *name;
    unsigned row;
    int flag;
    bool connection;
  } cases[] = {{"QSXSRCHSRCH", 0, 0, false}, {"QSXSRCH", 0, 0, false}, {"", 0, 0, false},
               {"QSXSRCHISRC", 11, 1, true}, {"QSXSRCHIDOC", 6, 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_calls.clear();
    EXPECT_EQ(run(QSXRequestWriter(c.name).bytes(), conn.block()), 42);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].row, c.row);
    EXPECT_EQ(g_calls[0].flag, c.flag);
    EXPECT_EQ(g_calls[0].connection, c.connection ? conn.block() : nullptr);
  }
  EXPECT_EQ(g_live, 0);
}

// A complete envelope whose name leads to no command gives G_FUNCTION_NOT_SUPPORTED; one that
// cannot be read to its end gives G_DATASTREAM_SYNTAX_ERROR. Cutting 5 bytes removes exactly the
// closing header, and 12 bytes keep two headers and 2 letters of the name. An item's length counts
// its own 5-byte header, so 3 is impossible, and 0x30 claims 48 bytes where 8 exist.
TEST_F(DispatcherTest, RequestsWithoutACommandAreAnsweredWithoutReplyItems) {
  const std::string full = QSXRequestWriter("QSXSRCHSRCH").bytes();
  struct Case {
    const char *what;
    std::string request;
    unsigned short rc;
  } cases[] = {
      {"no name", QSXRequestWriter().start(2001).item(30, "x").end(2001).bytes(),
       G_FUNCTION_NOT_SUPPORTED},
      {"unknown name", QSXRequestWriter("QSXNOPE").bytes(), G_FUNCTION_NOT_SUPPORTED},
      {"ASCII name", QSXRequestWriter().start(2001).item(2008, "QSXQSERV").end(2001).bytes(),
       G_FUNCTION_NOT_SUPPORTED},
      {"name too long", QSXRequestWriter("QSXSRCHSRCHXY").bytes(), G_FUNCTION_NOT_SUPPORTED},
      {"row without a command", QSXRequestWriter("QSXCLRIQ").bytes(), G_FUNCTION_NOT_SUPPORTED},
      {"no closing header", full.substr(0, full.size() - 5), G_DATASTREAM_SYNTAX_ERROR},
      {"cut inside the name", full.substr(0, 12), G_DATASTREAM_SYNTAX_ERROR},
      {"cut header", full.substr(0, 3), G_DATASTREAM_SYNTAX_ERROR},
      {"item length 3", std::string("\x00\x03\x07\xD0\xE2", 5), G_DATASTREAM_SYNTAX_ERROR},
      {"item past the end", std::string("\x00\x30\x07\xD8\xC1QSX", 8), G_DATASTREAM_SYNTAX_ERROR},
  };
  // Row 7 is QSXCLRIQ. Emptying it makes a name that the table knows but that has no command
  // behind it.
  const QSXCmdFactory clearQueue = qsxSetCommandFactory(7, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at a nonzero value, so that the 0 expected below must have come from the reply's
    // length.
    unsigned long reply = 99;
    EXPECT_EQ(run(c.request, nullptr, &reply), c.rc);
    EXPECT_EQ(reply, 0u);
  }
  qsxSetCommandFactory(7, clearQueue);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(DispatcherTest, AThrowingCommandLeavesNothingBehind) {
  g_throw = true;
  unsigned long id = 0;
  try {
    run(QSXRequestWriter("QSXSRCHSRCH").bytes());
  } catch (const QSXException &e) {
    id = e.errorId();
  }
  // The id stays 0 if nothing was thrown, so 1000 shows that the exception passed through the
  // dispatcher unchanged.
  EXPECT_EQ(id, 1000u);
  EXPECT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_live, 0);
}

TEST_F(DispatcherTest, TheEnvelopeMayArriveInParts) {
  FakeConnection conn;
  const std::string request = QSXRequestWriter("QSXSRCHISRC").start(62).end(62).bytes();
  // The cuts fall at awkward places: the first 4 bytes stop one short of the opening header's end,
  // and the next 10 finish it, add the name item's header and end after 4 letters of the name.
  // Header and name must both be joined across receives.
  conn.wire.in = transmission(request.substr(4, 10), 1) + transmission(request.substr(14), 0);
  QSXDsBuffer in(conn.block(), request.data(), 4, 1);
  QSXDsBuffer out(conn.block());
  EXPECT_EQ(QSXRequestControl(in, out, *env_, conn.block()), 42);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].row, 11u);
  EXPECT_EQ(g_calls[0].nextCodepoint, 62u);
}

// "QSXQSERV" on a running instance, over a socket pair: the 33-byte request answers version 2
// and release 200 with code 0, with or without parameter items.
extern "C" int32_t pairRead(int32_t *status, void *handle, char *buffer, uint32_t length) {
  int fd;
  // The handle arrives as a pointer to the stored descriptor, so its 4 bytes are copied out rather
  // than the pointer being converted.
  std::memcpy(&fd, handle, 4);
  *status = osSocketReadExact(fd, buffer, length, 10000, 10000);
  return *status ? 1 : 0;
}
extern "C" int32_t pairWrite(int32_t *status, void *handle, const char *data, uint32_t length) {
  int fd;
  std::memcpy(&fd, handle, 4);
  *status = osSocketWriteExact(fd, data, length, 10000);
  return *status ? 1 : 0;
}

class QueryServerTest : public StartedInstanceTest {};

TEST_F(QueryServerTest, AnswersVersionAndReleaseOverASocketPair) {
  QSXCfgEntry record;
  record.set_commType(QSX_COMM_TCPIP);
  record.set_maxTasks(1);
  QSXLocation location(dir().c_str());
  QSXShGlobalEntryList list(QSXShGlobalEntryList::tableKey(location), location, 1);
  list.init(QSX_PROXY_SERVER, &record);
  QSXShGlobalEntryList::Cursor cursor(list);
  ASSERT_TRUE(list.setToFirst(cursor));
  int fds[2];
  ASSERT_EQ(osSocketPair(fds), 0);
  // The server side uses fds[0] through the entry's handle; the test plays the client on fds[1].
  list.elementAt(cursor).set_handle(fds[0]);
  QSXCxEntryPoints entries{};
  entries.cxRead = pairRead;
  entries.cxWrite = pairWrite;
  QSXConversationBuffers conversation;
  ComABlockS cb{"DUMMY", &cursor, nullptr, &list, &entries, &conversation};

  const std::string bare = QSXRequestWriter("QSXQSERV").start(2011).end(2011).bytes();
  // 33 is 5 for the opening 2001, 13 for the name item, 5 for the closing 2001, and 5 each for the
  // opening and closing 2011.
  ASSERT_EQ(bare.size(), 33u);
  EXPECT_EQ(compactHex(bare.substr(5, 13)), "000d07d8c1d8e2e7d8e2c5d9e5");
  const std::string withItems =
      QSXRequestWriter("QSXQSERV").start(2011).item(60, "IX").ushort(70, 5).end(2011).bytes();
  for (const std::string &request : {bare, withItems}) {
    const std::string frames = transmission(request, 0);
    ASSERT_EQ(osSocketWriteExact(fds[1], frames.data(), frames.size(), 10000), 0);
    // Goes in as the buffer's capacity and comes back as the number of bytes received.
    int32_t size = 32767, cont = 0, kind = 0, code = 0;
    char *buffer = static_cast<char *>(std::malloc(32767));
    ASSERT_EQ(CsRecvData(&cb, &size, &buffer, &cont, &kind, &code), 0);
    {
      // The inner block ends the stream buffers before the memory that the request was received
      // into is given back.
      QSXDsBuffer in(&cb, buffer, static_cast<unsigned long>(size), cont);
      QSXDsBuffer out(&cb);
      const unsigned short rc = QSXRequestControl(in, out, *env_, &cb);
      EXPECT_EQ(rc, 0);
      // The dispatcher leaves the reply in the buffer; this call sends it as the last part, with
      // the return code in the frame header.
      out.send(0, rc);
    }
    csReleaseBuffer(&cb, buffer);
    std::string reply(20 + 14, '\0');
    ASSERT_EQ(osSocketReadExact(fds[1], &reply[0], reply.size(), 10000, 10000), 0);
    QSXFrameHeader h = QSXFrameHeader::decode(reinterpret_cast<unsigned char *>(&reply[0]));
    EXPECT_EQ(h.length, 14u);
    EXPECT_EQ(h.code, 0u);
    EXPECT_EQ(h.continuation, 0u);
    // Two 7-byte items: 07D2 is 2002 with the value 2, and 07D3 is 2003 with 00C8, which is 200.
    EXPECT_EQ(hexOf(reply.substr(20)), "00 07 07 D2 C1 00 02 00 07 07 D3 C1 00 C8");
  }
  (void)osSocketClose(fds[0]);
  (void)osSocketClose(fds[1]);
  list.handleSemaphore(1, 4);
}

}  // namespace
