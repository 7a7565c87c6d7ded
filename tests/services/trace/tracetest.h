// Helpers of the trace tests: a per-run name for the trace's shared objects, masks, turning the
// trace on, reading its records and starting the helper child.
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/coding.h"
#include "services/trace/trace.h"
#include "services/trace/tracebuffer.h"
#include "services/trace/tracecontrol.h"

extern char **environ;

namespace tracetest {

using Mask = std::array<uint8_t, 128>;

// Every level all ones.
inline Mask allMask() {
  Mask m;
  m.fill(0xFF);
  return m;
}

// The control tool's default mask: products 2 and 3, every event type, component and function.
inline Mask defaultMask() {
  Mask m = allMask();
  std::memset(m.data(), 0, 32);
  trcSetBit(m.data(), 2);
  trcSetBit(m.data(), 3);
  return m;
}

// A mask whose event-type level holds only `types`.
inline Mask typesMask(std::initializer_list<unsigned> types) {
  Mask m = allMask();
  std::memset(m.data() + 32, 0, 32);
  for (unsigned t : types) trcSetBit(m.data() + 32, t);
  return m;
}

struct OnArgs {
  Mask mask = defaultMask();
  int32_t pid = -1, tid = -1, cpid = -1, rc = 0, maxSysErrors = 1, maxRecordSize = 32768;
  uint32_t flags = TRC_FLAG_SHARED | TRC_FLAG_KEEPLAST | TRC_FLAG_NOCHECK;
  uint32_t bufferSize = 524288;
};

inline int turnOn(const OnArgs &a = OnArgs()) {
  return trcOn(a.mask.data(), a.pid, a.tid, a.cpid, a.rc, a.maxSysErrors, a.maxRecordSize,
               a.flags, nullptr, nullptr, a.bufferSize);
}

// Turns the trace on with the default mask, its records going to the trace file `file` of 1 MB.
inline int turnOnToFile(const std::string &file) {
  Mask mask = defaultMask();
  return trcOn(mask.data(), -1, -1, -1, 0, 1, 32768, TRC_FLAG_FILE | TRC_FLAG_KEEPLAST | TRC_FLAG_NOCHECK,
               nullptr, file.c_str(), 1048576);
}

// The records now in the buffer (fillers left out), with the header.
inline std::vector<TrcRecordView> readRecords(std::vector<uint8_t> *area, TrcHeader *h = nullptr) {
  TrcHeader local;
  EXPECT_EQ(0, trcReadRecordArea(h ? h : &local, area));
  return trcRecords(*area);
}

inline unsigned typeOf(const TrcRecordView &r) { return (r.codeWord >> 16) & 0xFF; }
inline unsigned subtypeOf(const TrcRecordView &r) { return r.dataLength > 16 ? r.data[16] : 0; }
// The caller's data behind the process and subtype blocks.
inline std::string userData(const TrcRecordView &r) {
  if (r.dataLength < 20) return std::string();
  return std::string(reinterpret_cast<const char *>(r.data) + 20, r.dataLength - 20);
}

// Starts the helper child with the arguments and waits for it; returns its exit status
// (-1 when it could not be started, 128 + signal when a signal ended it).
inline int runChild(std::vector<std::string> args) {
  std::vector<char *> argv;
  std::string path = TRACE_CHILD_PATH;
  argv.push_back(&path[0]);
  for (auto &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A fixture that leaves the trace off and the process detached after each test.
class TraceTest : public ::testing::Test {
protected:
  void TearDown() override {
    QSXTrace::_init = 0;
    (void)trcOff();
    trcDetach();
  }
};

}  // namespace tracetest
