// Runs the test tool kovfmtdump as a child process and collects what it prints.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <string>

// Runs kovfmtdump with `args` (a shell command line: the caller quotes what needs it); returns
// its standard output and sets `exitCode` (-1 when the tool did not end normally). Standard
// error goes to the file `errFile`, or is dropped when that is empty.
inline std::string runFmtDump(const std::string &args, int &exitCode, const std::string &errFile = "") {
  std::string cmd = std::string(KOVFMTDUMP) + " " + args + " 2>" + (errFile.empty() ? "/dev/null" : errFile);
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  exitCode = -1;
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}
