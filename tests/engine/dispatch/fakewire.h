// Test support of the frame and buffer tests: a fake transport that serves given bytes to
// CxRead and records what CxWrite gets, a client table with one worker entry and the connection
// block over both, and a helper that parses frames (tests/support/wireframes.h builds them).
#pragma once
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dispatch/frames.h"
#include "platform/transports/frame.h"
#include "tests/support/testutil.h"
#include "tests/support/wireframes.h"

// The fake transport's state (one at a time; the tests are single-threaded).
struct FakeWire {
  std::string in;       // what CxRead serves, in order
  size_t pos = 0;
  std::string out;      // what CxWrite received
  int writes = 0;       // CxWrite calls so far
  int failWrite = -1;   // the CxWrite call (counted from 0) that fails with rc 9
  int reads = 0;
  static FakeWire *&current() {
    static FakeWire *w = nullptr;
    return w;
  }
};

extern "C" inline int32_t fakeCxRead(int32_t *status, void *, char *buffer, uint32_t length) {
  FakeWire &w = *FakeWire::current();
  ++w.reads;
  if (w.in.size() - w.pos < length) {
    *status = ECONNRESET;
    return 1;
  }
  std::memcpy(buffer, w.in.data() + w.pos, length);
  w.pos += length;
  return 0;
}

extern "C" inline int32_t fakeCxWrite(int32_t *status, void *, const char *data, uint32_t length) {
  FakeWire &w = *FakeWire::current();
  if (w.writes++ == w.failWrite) {
    *status = EPIPE;
    return 9;
  }
  w.out.append(data, length);
  return 0;
}

// One transmission read back from bytes a sender wrote.
struct Received {
  std::vector<QSXFrameHeader> frames;
  std::string payload;
};
// Splits written bytes into transmissions (a transmission ends at a frame with more-frames 0).
inline std::vector<Received> transmissionsOf(const std::string &bytes) {
  std::vector<Received> out;
  size_t off = 0;
  Received cur;
  while (off + QSXFrameHeader::kSize <= bytes.size()) {
    QSXFrameHeader h =
        QSXFrameHeader::decode(reinterpret_cast<const unsigned char *>(bytes.data() + off));
    off += QSXFrameHeader::kSize;
    cur.frames.push_back(h);
    cur.payload += bytes.substr(off, h.length);
    off += h.length;
    if (h.moreFrames == 0) {
      out.push_back(cur);
      cur = Received();
    }
  }
  return out;
}

// A client table with one worker entry in a temporary instance directory, and a connection block
// over it and the fake transport (`wire`).
class FakeConnection {
  KovTempDir dir_{"kovfrm"};  // first: the table's key is made from it

public:
  FakeConnection() : list_(QSXShGlobalEntryList::tableKey(location()), location(), 1) {
    QSXCfgEntry record;
    record.set_commType(QSX_COMM_TCPIP);
    record.set_maxTasks(1);
    list_.init(QSX_PROXY_SERVER, &record);
    EXPECT_TRUE(list_.setToFirst(cursor_));
    entries_.cxRead = fakeCxRead;
    entries_.cxWrite = fakeCxWrite;
    std::memcpy(block_.name, "DUMMY", 6);
    block_.cursor = &cursor_;
    block_.frameContext = nullptr;
    block_.clientTable = &list_;
    block_.entryPoints = &entries_;
    block_.conversation = conversation_.get();
    FakeWire::current() = &wire;
  }
  ~FakeConnection() {
    entry().freeBuffer();
    list_.handleSemaphore(1, 4);
    FakeWire::current() = nullptr;
  }
  ComABlockS *block() { return &block_; }
  // The connection goes on with another conversation: the buffers of the one before go with it.
  void nextConversation() {
    conversation_.reset(new QSXConversationBuffers);
    block_.conversation = conversation_.get();
  }
  // What the connection was sent, followed by the transmissions held back to leave with the
  // reply's last one.
  std::string sentOrHeld() const {
    size_t n = 0;
    const char *held = csHeldBytes(&block_, &n);
    return wire.out + std::string(held, n);
  }
  QSXShClientEntry &entry() { return list_.elementAt(cursor_); }
  QSXShGlobalEntryList &list() { return list_; }

  FakeWire wire;

private:
  QSXLocation location() const { return QSXLocation(dir_.path().c_str()); }

  QSXShGlobalEntryList list_;
  QSXShGlobalEntryList::Cursor cursor_{list_};
  QSXCxEntryPoints entries_{};
  std::unique_ptr<QSXConversationBuffers> conversation_{new QSXConversationBuffers};
  ComABlockS block_{};
};
