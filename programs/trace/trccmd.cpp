// The commands of the trace control tool: dispatch, on, off, chg, clr, dmp and inf.
//
// Purpose: `kovtrace <command> <options>` switches the shared trace buffer on and off, changes
// the settings of a running trace, clears it, dumps it to a binary trace file and prints its
// information block. fmt and flw are in trcformat.cpp.
//
// Design: each command parses its options, calls the trace back end (trcOn, trcOff,
// trcApplyChange, trcClear, trcDump, trcReadTrace) and maps the back end's last reason to its
// message. Failures end the program with exit code 1 through trcUsage, trcFatal or trcFatalSys.
//
// On: trcOn creates the mutex and the buffer and writes the header (the record area clamped to
// the mapping); the tool then starts the trace daemon, which keeps the shared objects alive
// once the tool has ended, and waits up to 120 seconds for the daemon to store its process id
// in the header. A daemon that cannot be started or does not answer turns the trace off again.
//
// Dmp: the trace is checked (on, in shared memory) before any file is touched; the dump is
// written to a temporary beside the destination, which replaces it only when complete. A
// destination that is not a regular file is refused (401) and left as it was.
//
// Crash behaviour: a tool that ends between trcOn and the daemon's answer leaves no trace
// behind: the named objects vanish with their last holder. When another process still holds the
// buffer, its mutex may be gone: off, clr and inf create it again (trcControlAttach), so such a
// buffer can still be inspected, cleared and turned off.
#include "programs/trace/trccmd.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/fs/file.h"
#include "common/fs/filename.h"
#include "common/os/process.h"
#include "common/os/system.h"
#include "programs/trace/trcformat.h"
#include "programs/trace/trcload.h"
#include "programs/trace/trcmask.h"
#include "programs/trace/trcmsg.h"
#include "programs/trace/trcnames.h"
#include "services/trace/tracecontrol.h"
#include "services/trace/tracelock.h"

namespace {

constexpr int kDaemonWaitSeconds = 120;
constexpr int kDaemonPollMs = 100;

bool is(const char *arg, const char *word) { return std::strcmp(arg, word) == 0; }

// The settings that on and chg read from their options.
struct TrcSettings {
  uint8_t mask[128];
  bool maskGiven = false;
  uint8_t crashMask[128];
  int32_t pid = -1, tid = -1, cpid = -1, rc = 0, maxSysErrors = 1;
  int32_t maxRecordSize = -1;  // -1: not given
  uint32_t flags = TRC_FLAG_NOCHECK;
  long bufferSize = -1;        // -1: not given
  std::string fileName;
  TrcSettings() {
    std::memset(mask, 0xFF, sizeof mask);
    std::memset(crashMask, 0, sizeof crashMask);
  }
};

// Options that on and chg share. Returns true when `arg` was one of them (consuming its value).
bool commonOption(int argc, char **argv, int &i, int usage, bool change, TrcSettings &s) {
  const char *arg = argv[i];
  auto value = [&]() -> const char * {
    if (i + 1 >= argc) trcUsage(usage, TRC_MSG_UNEXPECTED_END);
    return argv[++i];
  };
  if (is(arg, "-m")) {
    if (trcParseMask(value(), s.mask) != 0) trcUsage(usage, TRC_MSG_INCORRECT_MASK);
    s.maskGiven = true;
  } else if (is(arg, "-p")) {
    if (change) s.tid = -1;  // chg -p without .tid traces every thread of the process
    int fault = trcParsePidTid(value(), &s.pid, &s.tid);
    if (fault) trcUsage(usage, fault);
  } else if (is(arg, "-c")) {
    const char *text = value();
    const char *end = text;
    long v = trcReadNumber(text, &end);
    if (*end != 0) trcUsage(usage, TRC_MSG_INCORRECT_CPID);
    s.cpid = static_cast<int32_t>(v);
  } else if (is(arg, "-rc")) {
    const char *text = value();
    const char *end = text;
    long v = trcReadNumber(text, &end);
    // on takes only negative return codes; chg also takes 0, which turns the setting off.
    if (*end != 0 || (change ? v > 0 : v >= 0)) trcUsage(usage, TRC_MSG_INCORRECT_RC);
    s.rc = static_cast<int32_t>(v);
  } else if (is(arg, "-e")) {
    long v = trcParseInt(value());
    if (v < -1 || v == 0) trcUsage(usage, TRC_MSG_INCORRECT_MAXSYSERR);
    s.maxSysErrors = static_cast<int32_t>(v);
  } else if (is(arg, "-r")) {
    long v = trcParseInt(value());
    if (v < 0 || v > 32768) trcUsage(usage, TRC_MSG_INCORRECT_MAXRECSIZE);
    s.maxRecordSize = static_cast<int32_t>(v);
  } else if (is(arg, "-crash")) {
    s.flags |= TRC_FLAG_CRASH;
    if (trcParseCrashMask(value(), s.crashMask) != 0) trcUsage(usage, TRC_MSG_CRASH_MASK);
  } else {
    return false;
  }
  return true;
}

// Reports a failure of on by its reason.
[[noreturn]] void onFailed(int reason) {
  switch (reason) {
    case TRC_REASON_RESOURCES: trcFatal("%s", trcMessageText(TRC_MSG_NO_RESOURCES));
    case TRC_REASON_EXISTS: trcFatal("%s", trcMessageText(TRC_MSG_ALREADY_ON));
    case TRC_REASON_NOTPOSSIBLE: trcUsage(8, TRC_MSG_INCORRECT_BUFSIZE);
    case TRC_REASON_TIMEOUT: trcFatal("%s", trcMessageText(TRC_MSG_DAEMON_TIMEOUT));
    default: trcFatalSys("%s", trcMessageText(TRC_MSG_UNEXPECTED));
  }
}

}  // namespace

int trcStartDaemon() {
  OsClExeFile program(OsClFilename("kovtrcd.exe"));
  OsClNewAsyncProcess daemon(program);
  daemon.setNewConsole(true);  // detached: its own session, no terminal
  if (!daemon.launch()) {
    int error = static_cast<int>(daemon.getLaunchResult());
    return error ? error : 2;
  }
  return 0;
}

int trcCmdOn(int argc, char **argv) {
  if (argc == 2 && is(argv[1], "-u")) trcUsage(8, -1);
  TrcSettings s;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (commonOption(argc, argv, i, 8, false, s)) continue;
    if (is(arg, "-d")) {
      s.flags &= ~TRC_FLAG_NOCHECK;
    } else if (is(arg, "-s")) {
      s.flags |= TRC_FLAG_SHARED;
    } else if (is(arg, "-n")) {
      s.flags |= TRC_FLAG_NATIVE;
    } else if (is(arg, "-mmio")) {
      s.flags |= TRC_FLAG_MMIO;
    } else if (is(arg, "-t")) {
      s.flags |= TRC_FLAG_T;
    } else if (is(arg, "-f")) {
      if (i + 1 >= argc) trcUsage(8, TRC_MSG_UNEXPECTED_END);
      s.flags |= TRC_FLAG_FILE;
      s.fileName = argv[++i];
      if (s.fileName.size() >= 256) trcUsage(8, TRC_MSG_FILENAME_TOO_LONG);
    } else if (is(arg, "-l") || is(arg, "-i")) {
      s.flags |= is(arg, "-l") ? TRC_FLAG_KEEPLAST : TRC_FLAG_KEEPFIRST;
      if (i + 1 < argc && argv[i + 1][0] != '-') {
        s.bufferSize = trcParseSize(argv[++i]);
        if (s.bufferSize == -1) trcUsage(8, TRC_MSG_INCORRECT_BUFSIZE);
      }
    } else {
      trcUsage(8, TRC_MSG_INCORRECT_OPTION);
    }
  }
  if (!s.maskGiven) (void)trcParseMask("2,3.*.*.*", s.mask);
  const uint32_t destinations = TRC_FLAG_SHARED | TRC_FLAG_FILE | TRC_FLAG_NATIVE | TRC_FLAG_MMIO;
  if (!(s.flags & destinations)) s.flags |= TRC_FLAG_SHARED;
  if (!(s.flags & (TRC_FLAG_KEEPLAST | TRC_FLAG_KEEPFIRST))) s.flags |= TRC_FLAG_KEEPLAST;
  if ((s.flags & TRC_FLAG_KEEPFIRST) && (s.flags & (TRC_FLAG_NATIVE | TRC_FLAG_MMIO))) {
    trcUsage(8, TRC_MSG_I_WITH_N);
  }
  if ((s.flags & TRC_FLAG_MMIO) &&
      ((s.flags & (TRC_FLAG_SHARED | TRC_FLAG_FILE | TRC_FLAG_NATIVE)) || s.bufferSize > 0)) {
    trcUsage(8, TRC_MSG_MMIO_CONFLICT);
  }
  if (s.bufferSize == -1) {
    s.bufferSize = (s.flags & TRC_FLAG_SHARED) ? 524288 : (s.flags & TRC_FLAG_FILE) ? 1048576 : 0;
  } else if (s.flags & (TRC_FLAG_NATIVE | TRC_FLAG_MMIO)) {
    trcUsage(8, TRC_MSG_BUFSIZE_WITH_N);
  }
  if (s.maxRecordSize == -1) s.maxRecordSize = 32768;
  // The absolute file name must fit the header's 256-byte field.
  std::string fullName;
  if (!s.fileName.empty() && !(s.flags & (TRC_FLAG_NATIVE | TRC_FLAG_MMIO))) {
    const char *full = trcFullPath(s.fileName.c_str());
    if (!full || std::strlen(full) >= 256) trcUsage(8, TRC_MSG_FILENAME_TOO_LONG);
    fullName = full;
  }
  uint32_t size = s.bufferSize > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(s.bufferSize);
  if (trcOn(s.mask, s.pid, s.tid, s.cpid, s.rc, s.maxSysErrors, s.maxRecordSize, s.flags,
            s.crashMask, fullName.c_str(), size) != 0) {
    onFailed(trcLastReason());
  }
  int error = trcStartDaemon();
  if (error != 0) {
    trcOnFailed();
    (void)trcMapOsError(error);
    onFailed(trcLastReason());
  }
  // The daemon stores its process id when it holds the shared objects.
  for (int waited = 0; waited < kDaemonWaitSeconds * 1000; waited += kDaemonPollMs) {
    osSleepMilliSeconds(kDaemonPollMs);
    TrcHeader header;
    if (trcReadHeader(&header) == 0 && header.daemonPid != -1) {
      if (header.flags & TRC_FLAG_FILE) {
        if (TrcMutexGuard lock; lock.locked()) (void)trcWriteHeader(-1);
      }
      std::fprintf(stderr, "%s", trcMessageText(336));
      return 0;
    }
  }
  trcOnFailed();
  onFailed(TRC_REASON_TIMEOUT);
}

int trcCmdOff(int argc, char **) {
  if (argc > 1) trcUsage(7, -1);
  if (trcOff() != 0) {
    if (trcLastReason() == TRC_REASON_NOTFOUND) trcFatal("%s", trcMessageText(TRC_MSG_ALREADY_OFF));
    trcFatalSys("%s", trcMessageText(TRC_MSG_UNEXPECTED));
  }
  std::fprintf(stderr, "%s", trcMessageText(337));
  return 0;
}

int trcCmdChange(int argc, char **argv) {
  if (argc == 1 || (argc == 2 && is(argv[1], "-u"))) trcUsage(1, -1);
  auto failed = []() {
    if (trcLastReason() == TRC_REASON_NOTFOUND) trcFatal("%s", trcMessageText(TRC_MSG_CHANGE_OFF));
    trcFatalSys("%s", trcMessageText(TRC_MSG_UNEXPECTED));
  };
  TrcHeader header;
  if (!trcChange(0, 0, nullptr) || trcReadHeader(&header) != 0) failed();
  TrcSettings s;
  std::memcpy(s.mask, header.masks, sizeof s.mask);
  s.pid = header.pidFilter;
  s.tid = header.tidFilter;
  s.cpid = header.cpidFilter;
  s.rc = header.sysErrorRc;
  s.maxSysErrors = header.maxSysErrors;
  s.maxRecordSize = header.maxRecordSize;
  s.flags = 0;
  for (int i = 1; i < argc; ++i) {
    if (!commonOption(argc, argv, i, 1, true, s)) trcUsage(1, TRC_MSG_INCORRECT_OPTION);
  }
  if (trcApplyChange(s.mask, s.pid, s.tid, s.cpid, s.rc, s.maxSysErrors, s.maxRecordSize, s.flags,
                     s.crashMask) != 0) {
    failed();
  }
  return 0;
}

int trcCmdClear(int argc, char **) {
  if (argc > 1) trcUsage(2, -1);
  if (trcClear(0) != 0) {
    int reason = trcLastReason();
    if (reason == TRC_REASON_NOTFOUND) trcFatal("%s", trcMessageText(TRC_MSG_CLEAR_OFF));
    if (reason == TRC_REASON_NOTPOSSIBLE) trcFatal("%s", trcMessageText(TRC_MSG_CLEAR_NATIVE));
    trcFatalSys("%s", trcMessageText(TRC_MSG_UNEXPECTED));
  }
  return 0;
}

int trcCmdDump(int argc, char **argv) {
  if (argc != 2 || is(argv[1], "-u")) trcUsage(3, -1);
  const char *name = argv[1];
  // The dump is checked first and written to a temporary beside the destination, which replaces
  // it only when complete: a failed dmp never destroys or creates the destination.
  int rc = trcDumpToFile(name);
  if (rc == -2) trcFatal(trcMessageText(TRC_MSG_CREATE), name);
  if (rc != 0) {
    switch (trcLastReason()) {
      case TRC_REASON_NOTPOSSIBLE: trcFatal("%s", trcMessageText(TRC_MSG_DUMP_NOT_SHARED));
      case TRC_REASON_NOTFOUND: trcFatal("%s", trcMessageText(TRC_MSG_DUMP_OFF));
      case TRC_REASON_NOTHING: trcFatal("%s", trcMessageText(TRC_MSG_DISK_FULL));
      default: trcFatalSys("%s", trcMessageText(TRC_MSG_UNEXPECTED));
    }
  }
  return 0;
}

int trcCmdInfo(int argc, char **argv) {
  const char *source = "-";
  const char *dest = nullptr;
  if (argc == 2 && is(argv[1], "-u")) trcUsage(6, -1);
  if (argc > 3) trcUsage(6, TRC_MSG_TOO_MANY_ARGS);
  if (argc >= 2) source = argv[1];
  if (argc == 3) dest = argv[2];
  TrcLoaded loaded = trcReadTrace(source, false);
  if (trcLoadTranslation() != 0) trcFatal("%s", trcMessageText(TRC_MSG_TRANSLATION));
  FILE *stream = trcOpenOutput(dest);
  TrcFileSink out(stream);
  bool ok = trcInfo(loaded.header(), out);
  ok = std::fflush(stream) == 0 && ok;
  if (dest) ok = std::fclose(stream) == 0 && ok;
  if (!ok) trcFatal(trcMessageText(TRC_MSG_WRITE), dest ? dest : "standard output");
  return 0;
}

int trcCommand(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (i == 1 || argv[i][0] == '-') {
      for (char *p = argv[i]; *p; ++p) {
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
      }
    }
  }
  if (argc > 0) trcSetProgramName(argv[0]);
  if (argc < 2) trcUsage(0, -1);
  const char *word = argv[1];
  int n = argc - 1;
  char **args = argv + 1;
  if (is(word, "chg") || is(word, "change")) return trcCmdChange(n, args);
  if (is(word, "clr") || is(word, "clear")) return trcCmdClear(n, args);
  if (is(word, "dmp") || is(word, "dump")) return trcCmdDump(n, args);
  if (is(word, "flw") || is(word, "flow")) return trcFormat(n, args, true);
  if (is(word, "fmt") || is(word, "format")) return trcFormat(n, args, false);
  if (is(word, "inf") || is(word, "info") || is(word, "information")) return trcCmdInfo(n, args);
  if (is(word, "off")) return trcCmdOff(n, args);
  if (is(word, "on")) return trcCmdOn(n, args);
  if (is(word, "-u")) trcUsage(0, -1);
  // Help asked for is an answer: the usage on standard output, exit code 0, nothing else done.
  if (is(word, "-h") || is(word, "-?") || is(word, "--help")) {
    std::fprintf(stdout, "%s\n", trcMessageText(0));
    std::fflush(stdout);
    return 0;
  }
  trcUsage(0, TRC_MSG_INCORRECT_OPTION);
}
