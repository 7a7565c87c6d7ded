// Process services: starting programs (OsClNewSyncProcess, OsClNewAsyncProcess), process and
// thread ids (OsClProcessProperty, OsClThreadProperty) and killing a process (OsClProcess).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/base/error.h"

class OsClExeFile;

// Error ids and classes of the process objects.
constexpr uint32_t OS_PROCESS_COULD_NOT_KILL = 1000021;
constexpr uint32_t OS_PROCESS_COULD_NOT_LAUNCH = 1000022;
constexpr uint16_t OS_ERRCLASS_INVALID_DATA = 202;
constexpr uint16_t OS_ERRCLASS_UNKNOWN_PROCESS = 205;
// The number at which a child finds the descriptor passed to it (passDescriptor).
constexpr int OS_PASSED_DESCRIPTOR = 3;

// A program to start with its arguments. The command line text (program name first, arguments
// separated by one blank, an argument holding a blank in double quotes with a final backslash
// doubled) is built for messages and traces; the program itself gets the arguments as an argument
// vector, unchanged. Not for use by several threads at once.
class OsClNewProcessABase {
public:
  // The program is the file's full name (found by OsClExeFile's search).
  explicit OsClNewProcessABase(const OsClExeFile &program);
  // The program by its path, used as given (no search).
  explicit OsClNewProcessABase(const char *programPath);
  OsClNewProcessABase(const OsClNewProcessABase &) = delete;
  OsClNewProcessABase &operator=(const OsClNewProcessABase &) = delete;
  virtual ~OsClNewProcessABase();

  // Starts the program; true on success (see the derived classes), false with the errno value as
  // launch result and 1000022/205 in the error record.
  [[nodiscard]] virtual bool launch() = 0;

  // Appends an argument; a null text is ignored and not counted.
  void addArgument(const char *text);
  void addArgument(int value);
  void addArgument(unsigned int value);
  void addArgument(long value);
  void addArgument(unsigned long value);

  // Passes the open descriptor `fd` to the child, where it is descriptor
  // OS_PASSED_DESCRIPTOR (3) whatever its number here (also when it is 3 here); the child
  // still inherits nothing else above 2. -1 (the default) passes nothing. The caller keeps fd.
  void passDescriptor(int fd) { passed_ = fd; }
  int getPassedDescriptor() const { return passed_; }

  // A new console for the child: on Linux the child then starts in a session of its own.
  void setNewConsole(bool on) { newConsole_ = on; }
  bool getNewConsole() const { return newConsole_; }

  // The command line built so far.
  const char *getCommandLine() const { return commandLine_.c_str(); }
  // Arguments written so far, the program name included.
  unsigned int getArgumentCount() const { return static_cast<unsigned int>(argv_.size()); }
  // After launch: the child's pid (asynchronous), its exit code (synchronous; 128 + signal for
  // a child ended by a signal) or, after a failed launch, the errno value (2 for a missing program).
  unsigned long getLaunchResult() const { return launchResult_; }
  const _VeDuError &getError() const { return error_; }
  const char *getProgramPath() const { return program_.c_str(); }

protected:
  // Sets the error record to 1000022/205 (stays when the start fails) and closes the command line.
  void prepareLaunch();
  // Starts the child with posix_spawn; inherits only descriptors 0-2 and the passed one. `newSession` puts the child
  // in a session of its own (detached from the caller's terminal). Answers the pid, or -1 with
  // the errno value as launch result.
  long spawnChild(bool newSession);

  _VeDuError error_;
  unsigned long launchResult_ = 0;

private:
  void writeArgument(const std::string &text);

  bool newConsole_ = false;
  int passed_ = -1;
  std::string program_;
  std::string commandLine_;
  std::vector<std::string> argv_;
};

// Starts the program and waits for its end (without time limit unless one is set); the launch
// result is its exit code.
class OsClNewSyncProcess : public OsClNewProcessABase {
public:
  explicit OsClNewSyncProcess(const OsClExeFile &program) : OsClNewProcessABase(program) {}
  explicit OsClNewSyncProcess(const char *programPath) : OsClNewProcessABase(programPath) {}
  [[nodiscard]] bool launch() override;
  // Bounds the wait to `ms` milliseconds (0: no limit). A child still running then is killed
  // (SIGKILL) and reaped: launch returns true, timedOut() is true and the launch result is
  // 128 + 9.
  void setTimeLimit(unsigned long ms) { timeLimitMs_ = ms; }
  bool timedOut() const { return timedOut_; }

private:
  unsigned long timeLimitMs_ = 0;
  bool timedOut_ = false;
};

// Starts the program and returns at once; the launch result is the child's pid. The child is
// reaped by the library when it ends, so it never lingers as a zombie.
class OsClNewAsyncProcess : public OsClNewProcessABase {
public:
  explicit OsClNewAsyncProcess(const OsClExeFile &program) : OsClNewProcessABase(program) {}
  explicit OsClNewAsyncProcess(const char *programPath) : OsClNewProcessABase(programPath) {}
  [[nodiscard]] bool launch() override;
};

// A process id (the current process's by default).
class OsClProcessProperty {
public:
  OsClProcessProperty();
  explicit OsClProcessProperty(uint32_t pid) : pid_(pid) {}
  uint32_t getId() const { return pid_; }

protected:
  uint32_t pid_;
};

// Watches one process, named by its id and start time, for its end, at the cost of one system
// call a look: the first look pins the process (a pidfd) and checks that it lives and started
// then; each later look at the same process only polls the pin, which becomes readable when the
// process ends (a zombie has ended). A look at another id or start time pins anew. Where pidfds
// are not to be had, every look is isAlive and getStartTime. One thread at a time.
class OsClProcessWatch {
public:
  OsClProcessWatch() = default;
  ~OsClProcessWatch();
  OsClProcessWatch(const OsClProcessWatch &) = delete;
  OsClProcessWatch &operator=(const OsClProcessWatch &) = delete;

  // True while the process `pid` that started at `startTime` (clock ticks since boot; 0: at any
  // time) exists and is not a zombie. A start time that cannot be read does not count against it.
  bool isLive(uint32_t pid, uint64_t startTime);

private:
  void unpin();
  int pin_ = -1;  // the pidfd of the watched process, or -1
  uint32_t pid_ = 0;
  uint64_t startTime_ = 0;
};

// The calling process's id without a system call: kept from the first call on in a page the
// kernel wipes in every child process, so the child of any fork (fork, _Fork, a raw clone
// without CLONE_VM) asks the system again at its first call.
uint32_t osCurrentProcessId();
// The calling thread's id, without a system call after its first in a thread (and again in the
// child of a fork).
uint32_t osCurrentThreadId();

// A process by id, with the outcome of the last kill.
class OsClProcess : public OsClProcessProperty {
public:
  OsClProcess() = default;
  explicit OsClProcess(uint32_t pid) : OsClProcessProperty(pid) {}

  // SIGKILL. True when the process was killed or no longer exists (error record cleared); false
  // with 1000021/202 when it exists but cannot be killed (another user's process). Pid 0 and ids
  // beyond the pid range count as gone and are never signalled.
  [[nodiscard]] bool kill();
  // The one way to kill a process by an id read from a shared table or a file, where the id may
  // since have been reused by another program: SIGKILL only when the process runs one of the
  // system's own programs (isOwnProgram) as our user. The process is pinned (a pidfd) before it
  // is checked, so a reuse between the check and the signal cannot redirect the kill. True when
  // it was killed or counts as gone (no such process, a zombie, or not ours: then it is left
  // alone); false with 1000021/202 when it is ours but the kill failed.
  [[nodiscard]] bool killStoredPid();
  // True when the process runs one of the system's own programs as our user: its program file
  // (/proc/PID/exe) lies in the directory of the running program, also when it shows as
  // "(deleted)" because an upgrade replaced the file, and its real and effective user ids are
  // ours. A directory added with addOwnProgramDirectory counts as the running program's does.
  bool isOwnProgram() const;
  // Adds a directory whose programs count as the system's own for isOwnProgram and
  // killStoredPid (the running program's directory always does), for installations that keep
  // programs in more than one place. Process-wide; any thread may call it at any time. An empty
  // name adds nothing; a missing final '/' is supplied.
  static void addOwnProgramDirectory(const std::string &directory);
  // True while the process exists and is not a zombie (kill(pid, 0), then /proc/PID/stat).
  bool isAlive() const;
  // The process's start time in clock ticks since boot (field 22 of /proc/PID/stat): with the
  // pid it names one process for good, since a reused pid starts later. False when the process
  // does not exist or its stat cannot be read.
  bool getStartTime(uint64_t &ticks) const;
  // True when the process runs with the caller's real and effective user id.
  bool runsAsSameUser() const;
  // The program file the process runs (/proc/PID/exe, as the system shows it: a file replaced
  // since the start ends in " (deleted)"); false when it cannot be read.
  bool getProgramPath(std::string &path) const;
  const _VeDuError &getError() const { return error_; }

private:
  _VeDuError error_;
};

// A thread id (the calling thread's Linux tid by default).
class OsClThreadProperty {
public:
  OsClThreadProperty();
  explicit OsClThreadProperty(uint32_t tid) : tid_(tid) {}
  uint32_t getId() const { return tid_; }

private:
  uint32_t tid_;
};
