// Frame transfer over a connection block: how transmissions are cut into frames, how frames are
// put together again, and that a peer's frame header is checked before anything is read or
// allocated for its payload.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "engine/dispatch/frames.h"
#include "tests/engine/dispatch/fakewire.h"

namespace {

std::string bytesOf(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 1);
  return s;
}

TEST(Frames, SendCutsTransmissionsIntoFramesOfAtMost32767Bytes) {
  struct Case {
    size_t length;
    std::vector<uint32_t> frameLengths;
    int writes;  // a transmission of up to 256 KiB goes out in one write, headers and payloads
  } cases[] = {{0, {0}, 1},         {1, {1}, 1},
               {4096, {4096}, 1},   {4097, {4097}, 1},
               {32767, {32767}, 1}, {32768, {32767, 1}, 1},
               {70000, {32767, 32767, 4466}, 1},
               {262144, {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 8}, 1},
               // Longer: one write a frame, each frame's header with its payload.
               {262145, {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 9}, 9}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    FakeConnection conn;
    const std::string data = bytesOf(c.length);
    ASSERT_EQ(CsSendData(conn.block(), static_cast<int32_t>(c.length), data.data(), 0, 0x1234), 0);
    std::vector<Received> t = transmissionsOf(conn.wire.out);
    ASSERT_EQ(t.size(), 1u);
    ASSERT_EQ(t[0].frames.size(), c.frameLengths.size());
    for (size_t i = 0; i < c.frameLengths.size(); ++i) {
      const QSXFrameHeader &h = t[0].frames[i];
      EXPECT_EQ(h.length, c.frameLengths[i]);
      EXPECT_EQ(h.moreFrames, i + 1 < c.frameLengths.size() ? 1u : 0u);
      EXPECT_EQ(h.continuation, 0u);
      EXPECT_EQ(h.kind, 2u);
      EXPECT_EQ(h.code, 0x1234u);
    }
    EXPECT_EQ(t[0].payload, data);
    EXPECT_EQ(conn.wire.out.size(), c.length + 20 * c.frameLengths.size());
    EXPECT_EQ(conn.wire.writes, c.writes);
  }
}

// The first parts of a reply (continuation 1) are held back and leave with its last part in one
// write, byte for byte as one write each would have sent them; parts that would not fit in 256
// KiB together leave first. Held parts leave before the connection receives, and are dropped
// when the conversation ends without its last part or another connection sends.
TEST(Frames, FirstPartsOfAReplyLeaveWithItsLastPart) {
  struct Case {
    const char *name;
    std::vector<size_t> parts;  // every part but the last has continuation 1
    int writes;
  } cases[] = {{"one part", {100}, 1},
               {"three small parts", {16000, 16000, 500}, 1},
               {"parts up to 256 KiB together", {100000, 100000, 60000}, 1},
               {"parts beyond it", {100000, 100000, 100000, 10}, 2},
               {"a long part among them", {100, 300000, 100}, 1 + 10 + 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string apart;  // the same parts, each sent as the last part of a reply of its own
    {
      FakeConnection each;
      for (size_t i = 0; i < c.parts.size(); ++i) {
        const std::string data = bytesOf(c.parts[i]);
        ASSERT_EQ(CsSendData(each.block(), static_cast<int32_t>(data.size()), data.data(), 0, 7), 0);
      }
      apart = each.wire.out;
    }
    FakeConnection conn;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      const std::string data = bytesOf(c.parts[i]);
      const int32_t more = i + 1 < c.parts.size() ? 1 : 0;
      ASSERT_EQ(CsSendData(conn.block(), static_cast<int32_t>(data.size()), data.data(), more, 7), 0);
    }
    EXPECT_EQ(conn.wire.writes, c.writes);
    std::vector<Received> t = transmissionsOf(conn.wire.out);
    ASSERT_EQ(t.size(), c.parts.size());
    for (size_t i = 0; i < t.size(); ++i) {
      EXPECT_EQ(t[i].payload, bytesOf(c.parts[i]));
      EXPECT_EQ(t[i].frames.back().continuation, i + 1 < t.size() ? 1u : 0u);
    }
    // Only the continuation words differ from the parts sent one by one.
    ASSERT_EQ(conn.wire.out.size(), apart.size());
  }

  // A receive sends the held parts first.
  {
    FakeConnection conn;
    conn.wire.in = "";  // nothing to read: the receive fails after the write
    ASSERT_EQ(CsSendData(conn.block(), 3, "abc", 1, 0), 0);
    EXPECT_EQ(conn.wire.writes, 0);
    int32_t size = 0, cont = 0, kind = 0, code = 0;
    char *buffer = nullptr;
    (void)CsRecvData(conn.block(), &size, &buffer, &cont, &kind, &code);
    std::free(buffer);
    EXPECT_EQ(conn.wire.writes, 1);
    ASSERT_EQ(transmissionsOf(conn.wire.out).size(), 1u);
    EXPECT_EQ(transmissionsOf(conn.wire.out)[0].payload, "abc");
  }
  // A conversation that ends without the last part takes it along: nothing of it reaches the
  // next conversation on the same thread and connection.
  {
    FakeConnection conn;
    ASSERT_EQ(CsSendData(conn.block(), 3, "old", 1, 0), 0);
    conn.nextConversation();
    ASSERT_EQ(CsSendData(conn.block(), 3, "new", 0, 0), 0);
    ASSERT_EQ(transmissionsOf(conn.wire.out).size(), 1u);
    EXPECT_EQ(transmissionsOf(conn.wire.out)[0].payload, "new");
  }
  // Parts held by one conversation never leave with another's on the same thread.
  {
    FakeConnection one;
    ASSERT_EQ(CsSendData(one.block(), 3, "one", 1, 0), 0);
    FakeConnection two;
    ASSERT_EQ(CsSendData(two.block(), 3, "two", 0, 0), 0);
    ASSERT_EQ(transmissionsOf(two.wire.out).size(), 1u);
    EXPECT_EQ(transmissionsOf(two.wire.out)[0].payload, "two");
    FakeWire::current() = &one.wire;
    ASSERT_EQ(CsSendData(one.block(), 3, "end", 0, 0), 0);
    ASSERT_EQ(transmissionsOf(one.wire.out).size(), 2u);
    EXPECT_EQ(transmissionsOf(one.wire.out)[0].payload, "one");
  }
  // A block without the conversation's buffers sends nothing.
  {
    FakeConnection conn;
    conn.block()->conversation = nullptr;
    EXPECT_EQ(CsSendData(conn.block(), 3, "abc", 0, 0), 270);
    EXPECT_EQ(conn.wire.writes, 0);
  }
  // A failed write of the held parts with the last one is the send's failure.
  {
    FakeConnection conn;
    conn.wire.failWrite = 0;
    ASSERT_EQ(CsSendData(conn.block(), 3, "abc", 1, 0), 0);
    EXPECT_EQ(CsSendData(conn.block(), 3, "def", 0, 0), 9);
    EXPECT_EQ(conn.wire.out, "");
  }
}

TEST(Frames, NullBlockIsRefusedWithoutTouchingAnything) {
  int32_t size = 0, cont = 9, kind = 9, code = 9;
  char *buffer = nullptr;
  EXPECT_EQ(CsRecvData(nullptr, &size, &buffer, &cont, &kind, &code), 280);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(cont, 9);
  EXPECT_EQ(CsSendData(nullptr, 3, "abc", 0, 0), 270);
}

TEST(Frames, SendFailingOnTheSecondFrameStopsAndMarksTheEntryBroken) {
  FakeConnection conn;
  conn.entry().set_status(QSX_COMM_SERVING);
  conn.wire.failWrite = 1;  // frame 1, then frame 2 fails (a transmission too long for one write)
  const std::string data = bytesOf(300000);
  EXPECT_EQ(CsSendData(conn.block(), 300000, data.data(), 0, 0), 9);
  EXPECT_EQ(conn.wire.writes, 2);
  EXPECT_EQ(conn.wire.out.size(), 20u + 32767u);
  EXPECT_EQ(conn.entry().get_status(), QSX_COMM_BROKEN);
}

TEST(Frames, ReceiveJoinsFramesAndHandsBackTheLastFramesWords) {
  FakeConnection conn;
  conn.wire.in = frameBytes(1, 1, 2, "abc", 11) + frameBytes(1, 1, 2, "", 12) +
                 frameBytes(0, 0, 5, "defg", 13);
  int32_t size = 0, cont = -1, kind = -1, code = -1;
  char *buffer = nullptr;  // a null buffer of capacity 0 is grown on the first payload
  ASSERT_EQ(CsRecvData(conn.block(), &size, &buffer, &cont, &kind, &code), 0);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::string(buffer, size), "abcdefg");
  EXPECT_EQ(cont, 0);
  EXPECT_EQ(kind, 5);
  EXPECT_EQ(code, 13);
  // The entry names the buffer; giving it back through the entry forgets it there.
  EXPECT_EQ(conn.entry().get_buffer(), buffer);
  csReleaseBuffer(conn.block(), buffer);
  EXPECT_EQ(conn.entry().get_buffer(), nullptr);
}

TEST(Frames, ReceiveIntoABufferThatFitsDoesNotMoveIt) {
  FakeConnection conn;
  const std::string data = bytesOf(40000);
  conn.wire.in = transmission(data, 0);
  char *buffer = static_cast<char *>(std::malloc(40000));
  char *const before = buffer;
  int32_t size = 40000, cont = 0, kind = 0, code = 0;
  ASSERT_EQ(CsRecvData(conn.block(), &size, &buffer, &cont, &kind, &code), 0);
  EXPECT_EQ(buffer, before);
  EXPECT_EQ(std::string(buffer, size), data);
  csReleaseBuffer(conn.block(), buffer);
}

// Every header a peer may send is checked before its payload is read or anything is allocated.
TEST(Frames, BadHeadersEndTheReceiveUnallocated) {
  struct Case {
    const char *what;
    std::string bytes;
    uint32_t limit;
    int rc;
  } cases[] = {
      {"payload 40000", frameBytes(0, 0, 2, "", 0, 40000) + std::string(40000, 'x'),
       QSX_REQUEST_LIMIT_DEFAULT, CS_RECV_BAD_FRAME},
      {"more-frames 2", frameBytes(0, 2, 2, "ab"), QSX_REQUEST_LIMIT_DEFAULT, CS_RECV_BAD_FRAME},
      {"continuation 7", frameBytes(7, 0, 2, "ab"), QSX_REQUEST_LIMIT_DEFAULT, CS_RECV_BAD_FRAME},
      {"kind 3", frameBytes(0, 0, 3, "ab"), QSX_REQUEST_LIMIT_DEFAULT, CS_RECV_BAD_FRAME},
      {"kind 0", frameBytes(0, 0, 0, ""), QSX_REQUEST_LIMIT_DEFAULT, CS_RECV_BAD_FRAME},
      {"past the limit", frameBytes(0, 1, 2, "abcd") + frameBytes(0, 0, 2, "efgh"), 6,
       CS_RECV_TOO_LARGE},
      {"cut header", frameBytes(0, 0, 2, "ab").substr(0, 12), QSX_REQUEST_LIMIT_DEFAULT, 1},
      {"cut payload", frameBytes(0, 0, 2, "abcdef").substr(0, 23), QSX_REQUEST_LIMIT_DEFAULT, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeConnection conn;
    conn.wire.in = c.bytes;
    int32_t size = 0, cont = 0, kind = 0, code = 0;
    char *buffer = nullptr;
    EXPECT_EQ(csRecvDataLimited(conn.block(), &size, &buffer, &cont, &kind, &code, c.limit),
              c.rc);
    if (c.rc == CS_RECV_TOO_LARGE) {
      // The first frame fitted and was read; the second was refused before its payload.
      EXPECT_EQ(conn.wire.pos, 20u + 4u + 20u);
      ASSERT_NE(buffer, nullptr);
    } else if (c.rc == CS_RECV_BAD_FRAME) {
      EXPECT_EQ(buffer, nullptr);
      EXPECT_EQ(conn.wire.pos, 20u);
    }
    EXPECT_EQ(conn.entry().get_buffer(), nullptr);
    std::free(buffer);
  }
}

TEST(Frames, RequestLimitStaysWithinItsBounds) {
  const uint32_t saved = csGetRequestLimit();
  EXPECT_EQ(saved, QSX_REQUEST_LIMIT_DEFAULT);
  csSetRequestLimit(1);
  EXPECT_EQ(csGetRequestLimit(), 64u * 1024);
  csSetRequestLimit(0xFFFFFFFFu);
  EXPECT_EQ(csGetRequestLimit(), 1024u * 1024 * 1024);
  csSetRequestLimit(saved);
}

}  // namespace
