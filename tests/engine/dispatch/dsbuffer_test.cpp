// The data-stream buffer: automatic partial sends of a reply at item-group boundaries, open
// structures carried into the next part, item lengths, and a request that arrives in parts.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dispatch/dsbuffer.h"
#include "services/buffer/bytestream.h"
#include "services/error/exception.h"
#include "tests/engine/dispatch/fakewire.h"

namespace {

unsigned long errorOf(const std::function<void()> &f) {
  try {
    f();
  } catch (const QSXException &e) {
    return e.errorId();
  }
  return 0;
}

// One item of `n` data bytes, bracketed as a command brackets an item group.
void bracketedItem(QSXDsBuffer &b, unsigned short cp, unsigned long n) {
  const std::string data(n, 'd');
  b.denySwapping();
  b.put(QSXDsCharItem(cp, QSX_DS_ATOMIC, data.data(), static_cast<unsigned short>(n), 0));
  b.allowSwapping();
}

// The codepoints of the items of a flat item stream.
std::vector<unsigned> codepointsOf(const std::string &s) {
  std::vector<unsigned> out;
  for (size_t off = 0; off + 5 <= s.size();) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data() + off);
    out.push_back(unsigned(p[2]) << 8 | p[3]);
    const unsigned len = unsigned(p[0]) << 8 | p[1];
    off += len < 5 ? 5 : len;
  }
  return out;
}

TEST(DsBufferReply, SendsAtEachHalfFullGroupBoundaryAndTheLastPartCarriesTheCode) {
  FakeConnection conn;
  QSXDsBuffer reply(conn.block());
  for (int i = 0; i < 10; ++i) {
    bracketedItem(reply, static_cast<unsigned short>(100 + i), 3995);
    // Four 4000-byte items are below half of 32767; the fifth allowSwapping sends, and so does
    // the tenth.
    EXPECT_EQ(transmissionsOf(conn.sentOrHeld()).size(), i < 4 ? 0u : i < 9 ? 1u : 2u) << i;
    EXPECT_EQ(reply.get_swapDenyCount(), 0);
  }
  const std::string more(100, 'm');
  reply.put(QSXDsCharItem(110, QSX_DS_ATOMIC, more.data(), 100, 0));
  reply.send(0, 77);
  std::vector<Received> t = transmissionsOf(conn.sentOrHeld());
  ASSERT_EQ(t.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(t[i].frames.back().continuation, 1u);
    EXPECT_EQ(t[i].frames.back().code, 0u);
    EXPECT_EQ(t[i].payload.size(), 20000u);
  }
  EXPECT_EQ(codepointsOf(t[0].payload), (std::vector<unsigned>{100, 101, 102, 103, 104}));
  EXPECT_EQ(codepointsOf(t[1].payload), (std::vector<unsigned>{105, 106, 107, 108, 109}));
  EXPECT_EQ(t[2].frames.back().continuation, 0u);
  EXPECT_EQ(t[2].frames.back().code, 77u);
  EXPECT_EQ(codepointsOf(t[2].payload), (std::vector<unsigned>{110}));
  EXPECT_EQ(reply.curLength(), 0u);
}

TEST(DsBufferReply, OpenStructuresStartTheNextPartAndClosedOnesDoNot) {
  FakeConnection conn;
  QSXDsBuffer reply(conn.block());
  reply.put(QSXDsItemHdr(50, QSX_DS_START));
  reply.put(QSXDsItemHdr(60, QSX_DS_START));
  for (int i = 0; i < 5; ++i) bracketedItem(reply, 70, 4000);  // sends after the fifth
  reply.put(QSXDsItemHdr(60, QSX_DS_END));
  bracketedItem(reply, 71, 10);
  reply.put(QSXDsItemHdr(50, QSX_DS_END));
  reply.send(0, 0);
  std::vector<Received> t = transmissionsOf(conn.sentOrHeld());
  ASSERT_EQ(t.size(), 2u);
  // The second part starts inside both structures again, then closes them in order.
  EXPECT_EQ(codepointsOf(t[1].payload), (std::vector<unsigned>{50, 60, 60, 71, 50}));
  EXPECT_EQ(static_cast<unsigned char>(t[1].payload[4]), QSX_DS_START);
  EXPECT_EQ(static_cast<unsigned char>(t[1].payload[9]), QSX_DS_START);
  EXPECT_EQ(reply.get_depth(), 0);
}

TEST(DsBufferReply, ClosingAnItemWritesItsLength) {
  FakeConnection conn;
  QSXDsBuffer reply(conn.block());
  EXPECT_EQ(reply.openItem(QSXDsItemHdr(0, 2065, QSX_DS_ATOMIC)), 0);
  EXPECT_EQ(reply.get_swapDenyCount(), 1);
  const std::string data(300, 'x');
  reply.Put(data.data(), 300);
  reply.closeItem();
  EXPECT_EQ(reply.get_swapDenyCount(), 0);
  reply.resetPosition();
  QSXDsItemHdr h;
  reply.peek(h);
  EXPECT_EQ(h.length, 305);
  EXPECT_EQ(h.codepoint, 2065);
}

TEST(DsBufferReply, PutPastTheEndWhileDeniedSendsNothingAndMovesTheEnd) {
  FakeConnection conn;
  QSXDsBuffer reply(100, conn.block());
  reply.denySwapping();
  const std::string data(150, 'y');
  reply.Put(data.data(), 150);
  EXPECT_EQ(conn.sentOrHeld(), "");
  EXPECT_EQ(reply.get_end().getByteNumber(), 200u);
  reply.allowSwapping();  // half full at 0: the whole content goes out
  std::vector<Received> t = transmissionsOf(conn.sentOrHeld());
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].payload, data);
  // With the counter at 0 a put that would pass the end sends first.
  reply.Put(data.data(), 90);
  reply.Put(data.data(), 20);
  EXPECT_EQ(transmissionsOf(conn.sentOrHeld()).size(), 2u);
  EXPECT_EQ(reply.curLength(), 20u);
}

TEST(DsBufferReply, UnmatchedAllowSwappingWrapsTheCounterAndStopsAutomaticSends) {
  FakeConnection conn;
  QSXDsBuffer reply(100, conn.block());
  reply.allowSwapping();
  EXPECT_EQ(reply.get_swapDenyCount(), 65535);
  const std::string data(80, 'z');
  reply.Put(data.data(), 80);
  reply.denySwapping();  // 65535 + 1 = 0 ... wraps back without a send
  EXPECT_EQ(reply.get_swapDenyCount(), 0);
  EXPECT_EQ(conn.sentOrHeld(), "");
  reply.denySwapping();  // now at 0 and half full: sends
  EXPECT_EQ(transmissionsOf(conn.sentOrHeld()).size(), 1u);
}

// Units written by putUnits go out in the same transmissions, byte for byte, as the same units
// written one by one, each between its own denySwapping/allowSwapping: runs of small units that
// cross the half-full mark, a unit larger than a segment, a buffer half full before the first
// unit, an outer bracket held around them, open structures carried into the next part.
TEST(DsBufferReply, UnitsGoOutInTheTransmissionsOfTheirOwnBrackets) {
  struct Case {
    const char *name;
    std::vector<size_t> sizes;  // unit sizes, repeated `repeat` times
    int repeat;
    unsigned long before;  // bytes put before the units
    bool outer;            // an outer bracket held around the units
  };
  const Case cases[] = {
      {"small units, many sends", {57, 63, 71}, 400, 0, false},
      {"a unit larger than a segment", {3000, 40000, 5, 20000}, 3, 0, false},
      {"half full before the first unit", {100}, 200, 17000, false},
      {"an outer bracket", {57, 63, 71}, 400, 100, true},
      {"one unit", {9}, 1, 16380, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string units;
    std::vector<size_t> ends;
    for (int r = 0; r < c.repeat; ++r)
      for (size_t n : c.sizes) {
        units.append(n, static_cast<char>('a' + ends.size() % 26));
        ends.push_back(units.size());
      }
    std::string wire[2];
    unsigned long left[2] = {};
    for (int way = 0; way < 2; ++way) {
      FakeConnection conn;
      QSXDsBuffer reply(conn.block());
      reply.put(QSXDsItemHdr(50, QSX_DS_START));
      reply.put(QSXDsItemHdr(2055, QSX_DS_START));
      const std::string filler(c.before, 'f');
      if (c.before) reply.Put(filler.data(), c.before);
      if (c.outer) reply.denySwapping();
      if (way == 0) {
        size_t from = 0;
        for (size_t e : ends) {
          reply.denySwapping();
          reply.Put(units.data() + from, e - from);
          reply.allowSwapping();
          from = e;
        }
      } else {
        reply.putUnits(units.data(), ends.data(), ends.size());
      }
      if (c.outer) reply.allowSwapping();
      EXPECT_EQ(reply.get_swapDenyCount(), 0);
      reply.put(QSXDsItemHdr(2055, QSX_DS_END));
      reply.put(QSXDsItemHdr(50, QSX_DS_END));
      left[way] = reply.curLength();
      reply.send(0, 0);
      wire[way] = conn.wire.out;
    }
    // Inside an outer bracket nothing is sent before the closing send; otherwise the units
    // themselves cause sends.
    if (c.outer || c.repeat == 1) EXPECT_EQ(transmissionsOf(wire[0]).size(), c.outer ? 1u : 2u);
    else EXPECT_GT(transmissionsOf(wire[0]).size(), 2u);
    EXPECT_TRUE(wire[0] == wire[1]);
    EXPECT_EQ(left[0], left[1]);
  }
}

TEST(DsBufferReply, AFailedSendRaises207AndDropsTheContent) {
  QSXDsBuffer noConnection(static_cast<ComABlockS *>(nullptr));
  noConnection.put(QSXDsItemHdr(50, QSX_DS_START));
  EXPECT_EQ(errorOf([&] { noConnection.send(0, 0); }), 207u);
  EXPECT_EQ(noConnection.curLength(), 0u);
  EXPECT_EQ(noConnection.get_depth(), 0);
  FakeConnection conn;
  conn.wire.failWrite = 0;
  QSXDsBuffer reply(conn.block());
  EXPECT_EQ(errorOf([&] { reply.send(0, 0); }), 207u);
  EXPECT_EQ(conn.entry().get_status(), QSX_COMM_BROKEN);
}

TEST(DsBufferRequest, ABufferIsNeverBuiltOverNothing) {
  EXPECT_EQ(errorOf([] { QSXDsBuffer b(nullptr, "", 0, 0); }), 116u);
  EXPECT_EQ(errorOf([] { QSXDsBuffer b(0, nullptr); }), 116u);
  QSXDsBuffer b(nullptr, "abc", 3, 0);
  EXPECT_EQ(b.getLength(), 3u);  // the end lies right behind the bytes received
  char c[4] = {};
  EXPECT_EQ(errorOf([&] { b.Get(c, 4); }), 116u);
  EXPECT_EQ(b.getRemainingLength(), 3u);
}

// A request in two transmissions: a Get within 100 bytes of the end of the first receives the
// second and reads across the seam; item reads find bytes behind the seam as well.
TEST(DsBufferRequest, ReadsAcrossTheSeamOfTwoTransmissions) {
  FakeConnection conn;
  std::string first(200, 'a'), second(150, 'b');
  conn.wire.in = transmission(second, 0);
  QSXDsBuffer in(conn.block(), first.data(), first.size(), 1);
  char head[50];
  in.Get(head, 50);
  EXPECT_EQ(conn.wire.reads, 0);  // 150 bytes remain: no receive yet
  char across[120];
  in.Get(across, 120);  // 30 bytes remain after it: receives ahead
  EXPECT_GT(conn.wire.reads, 0);
  EXPECT_EQ(in.get_morePending(), 0);
  char rest[180];
  in.Get(rest, 180);
  EXPECT_EQ(std::string(rest, 30), std::string(30, 'a'));
  EXPECT_EQ(std::string(rest + 30, 150), second);
  EXPECT_EQ(in.get_received(), 350u);

  // An item whose header lies in the first part and whose data lie in the second.
  FakeConnection conn2;
  const std::string item = QSXRequestWriter().item(2008, std::string(40, 'n')).bytes();
  conn2.wire.in = transmission(item.substr(3), 0);
  QSXDsBuffer in2(conn2.block(), item.data(), 3, 1);
  QSXDsCharItem got(in2);
  EXPECT_EQ(got.codepoint, 2008);
  EXPECT_EQ(std::string(got.data, got.dataLength()), std::string(40, 'n'));
}

// One request and reply after another in a conversation: its next buffers take the first
// segments of the ended ones, and nothing of the bytes they still hold is read or sent again.
// Another conversation on the same thread never gets them.
TEST(DsBufferRequest, TheNextBuffersTakeTheEndedBuffersSegmentsAndNeverShowTheirBytes) {
  const unsigned char *firstReply = nullptr;
  FakeConnection conn;
  {
    QSXDsBuffer in(conn.block(), std::string(3000, 'r').data(), 3000, 0);
    QSXDsBuffer reply(conn.block());
    bracketedItem(reply, 100, 9000);
    unsigned char *p = nullptr;
    reply.resetPosition();
    reply.getSegment(p);
    firstReply = p;
  }
  ASSERT_EQ(conn.block()->conversation->keptCount, 2u);
  {
    FakeConnection other;
    QSXDsBuffer otherIn(other.block(), "xyz", 3, 0);
    QSXDsBuffer otherReply(other.block());
    unsigned char *p = nullptr;
    otherReply.getSegment(p);
    EXPECT_NE(p, firstReply);
  }
  EXPECT_EQ(conn.block()->conversation->keptCount, 2u);  // still the first conversation's
  FakeWire::current() = &conn.wire;
  QSXDsBuffer in(conn.block(), "abc", 3, 0);
  EXPECT_EQ(in.getLength(), 3u);
  char c[4] = {};
  EXPECT_EQ(errorOf([&] { in.Get(c, 4); }), 116u);  // the end lies right behind "abc"
  in.Get(c, 3);
  EXPECT_EQ(std::string(c, 3), "abc");
  QSXDsBuffer reply(conn.block());
  bracketedItem(reply, 101, 10);
  reply.send(0, 0);
  const std::vector<Received> t = transmissionsOf(conn.sentOrHeld());
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(codepointsOf(t[0].payload), std::vector<unsigned>({101}));
  EXPECT_EQ(t[0].payload.size(), 15u);  // the item alone, none of the 9000 bytes before
  unsigned char *p = nullptr;
  reply.resetPosition();
  reply.getSegment(p);
  EXPECT_EQ(p, firstReply);  // the ended reply's segment

  // A buffer whose storage another buffer still holds keeps its segment with it.
  std::unique_ptr<QSXBuffer> view;
  {
    QSXDsBuffer shared(conn.block());
    bracketedItem(shared, 102, 20);
    view.reset(new QSXBuffer(shared));
  }
  view->resetPosition();
  QSXDsCharItem still(*view);
  EXPECT_EQ(still.codepoint, 102);
}

TEST(DsBufferRequest, APartPastTheRequestLimitEndsTheRequest) {
  const uint32_t saved = csGetRequestLimit();
  csSetRequestLimit(64 * 1024);
  FakeConnection conn;
  const std::string first(60000, 'a');
  conn.wire.in = transmission(std::string(10000, 'b'), 0);
  QSXDsBuffer in(conn.block(), first.data(), first.size(), 1);
  std::string all(70000, '\0');
  EXPECT_EQ(errorOf([&] { in.Get(&all[0], all.size()); }), 116u);
  EXPECT_EQ(in.get_receiveResult(), CS_RECV_TOO_LARGE);
  EXPECT_EQ(in.get_morePending(), 0);
  EXPECT_EQ(conn.wire.pos, 20u);  // the refused frame's payload was never read
  csSetRequestLimit(saved);
}

TEST(DsBufferRequest, AConversationEndInsideARequestEndsIt) {
  FakeConnection conn;
  conn.wire.in = frameBytes(0, 0, 6, "");
  QSXDsBuffer in(conn.block(), "abc", 3, 1);
  char c[10];
  EXPECT_EQ(errorOf([&] { in.Get(c, 10); }), 116u);
  EXPECT_EQ(in.get_receiveResult(), CS_RECV_BAD_FRAME);
}

// Segments the reader has left are released, and rewinding stops at the first one kept.
TEST(DsBufferRequest, ReleasesReadSegmentsAndNeverRewindsIntoThem) {
  FakeConnection conn;
  const std::string part(32767, 'p');
  conn.wire.in = transmission(part, 1) + transmission("tail", 0);
  QSXDsBuffer in(conn.block(), part.data(), part.size(), 1);
  std::string sink(32767, '\0');
  in.Get(&sink[0], 32767);
  in.Get(&sink[0], 32767);
  char t[4];
  in.Get(t, 4);  // position now in segment 2: segments 0 and 1 are released
  EXPECT_EQ(std::string(t, 4), "tail");
  QSXBytestream *s = static_cast<QSXBytestream *>(in.get_storage());
  EXPECT_EQ(s->getByteArray().getSegmentAt(0), nullptr);
  EXPECT_EQ(s->getByteArray().getSegmentAt(1), nullptr);
  in.resetPosition();
  EXPECT_EQ(in.get_position().segment, 2u);
  EXPECT_EQ(in.get_position().offset, 0u);
  in.set_position(QSXBufferLength(0, 32767));  // a caller that forces it back cannot read there
  EXPECT_EQ(errorOf([&] { in.Get(t, 4); }), 116u);
}

TEST(DsBufferRequest, SkipPendingDropsTheRestOfARequest) {
  FakeConnection conn;
  conn.wire.in = transmission("xx", 1) + transmission("yy", 0) + transmission("next", 0);
  QSXDsBuffer in(conn.block(), "a", 1, 1);
  EXPECT_EQ(in.skipPending(), 0);
  EXPECT_EQ(in.get_morePending(), 0);
  EXPECT_EQ(in.get_received(), 5u);
  // The next request's frames are left for the next receive.
  EXPECT_EQ(conn.wire.in.substr(conn.wire.pos), transmission("next", 0));
}

}  // namespace
