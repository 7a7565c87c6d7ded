// Helpers of the benchmark programs: the index directory behind slot 1, the peak memory of the
// process and elapsed time.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/kernel/fileprim.h"

// The index directory `dir` (ending with '/') and its work directory "work/" behind slot 1.
class BenchResolver : public QSXDirectoryResolver {
public:
  explicit BenchResolver(const std::string &dir) : data_(dir), work_(dir + "work/") {}
  bool directories(uint32_t slot, std::string *dataDir, std::string *workDir) override {
    if (slot != 1) return false;
    *dataDir = data_;
    *workDir = work_;
    return true;
  }

private:
  std::string data_, work_;
};

// The peak resident memory of the process in KiB (VmHWM of /proc/self/status), 0 when unknown.
inline uint64_t peakMemoryKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Seconds since `t`.
inline double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
