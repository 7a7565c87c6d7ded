// Helpers of the trace tests: scoped environment variables, unique temporary paths, file I/O.
#pragma once
#include <cctype>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/trace/traceentry.h"
#include "tests/support/testutil.h"

// Sets NAME=value for its lifetime and restores the variable's earlier state afterwards.
class ScopedEnv {
public:
  ScopedEnv(std::string name, const char *value) : m_name(std::move(name)) {
    const char *old = std::getenv(m_name.c_str());
    m_had = old != nullptr;
    if (old) m_old = old;
    if (value) setenv(m_name.c_str(), value, 1);
    else unsetenv(m_name.c_str());
  }
  ~ScopedEnv() {
    if (m_had) setenv(m_name.c_str(), m_old.c_str(), 1);
    else unsetenv(m_name.c_str());
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  std::string m_name;
  bool m_had = false;
  std::string m_old;
};

// A prefix no other test (or test run) uses: base + process id + a counter.
inline std::string uniquePrefix(const char *base) {
  static int counter = 0;
  return std::string(base) + std::to_string(getpid()) + "x" + std::to_string(++counter);
}

// The variable name of a switch: the prefix in upper case followed by the suffix.
inline std::string traceVar(const std::string &prefix, const char *suffix) {
  std::string name = prefix;
  for (char &c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return name + suffix;
}

// A temporary directory removed with everything in it at the end of its scope.
class TempDir : public KovTempDir {
public:
  TempDir() : KovTempDir("kovtrace") {}
};

inline std::string readFile(const std::string &path) { return readFileBytes(path); }
inline void writeFile(const std::string &path, const std::string &bytes) { writeFileBytes(path, bytes); }

// The bytes a record takes in a trace file: fixed part, texts, data.
inline std::string recordBytes(const CoClTraceEntry &e) {
  std::string s(reinterpret_cast<const char *>(e.getRecord()), e.getRecordSize());
  if (e.getData()) s.append(reinterpret_cast<const char *>(e.getData()), e.getDataLength());
  return s;
}
