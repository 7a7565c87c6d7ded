// The trace control tool and the trace daemon as an administrator uses them: the built programs
// run as child processes in a temporary directory, each test on trace objects of its own name
// (KOV_TRACE_NAME_SUFFIX), so tests never share the trace buffer with each other or a real one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/config/secret.h"
#include "tests/support/smallshm.h"
#include "tests/support/testutil.h"

#ifndef KOVTRACE_PATH
#error "KOVTRACE_PATH must name the built kovtrace"
#endif

extern char **environ;

namespace {

struct ToolRun {
  int code = -1;
  std::string out, err;
};

class KovtraceTest : public ::testing::Test {
protected:
  void SetUp() override {
    static int counter = 0;
    ASSERT_FALSE(dir_.path().empty());
    suffix_ = "_kt" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    setenv("KOV_TRACE_NAME_SUFFIX", suffix_.c_str(), 1);
    // The user's trace secret goes to a home directory of the test's own.
    if (const char *home = getenv("HOME")) savedHome_ = home;
    ASSERT_EQ(mkdir(path("home").c_str(), 0700), 0);
    setenv("HOME", path("home").c_str(), 1);
  }
  void TearDown() override {
    // Whatever a test left on is turned off, so no daemon outlives it.
    (void)run("off");
    unsetenv("KOV_TRACE_NAME_SUFFIX");
    if (savedHome_.empty())
      unsetenv("HOME");
    else
      setenv("HOME", savedHome_.c_str(), 1);
  }
  // Runs `program args` in the test directory with standard output and error in files.
  ToolRun runProgram(const std::string &program, const std::string &args) {
    std::string out = path("out.txt"), err = path("err.txt");
    std::string cmd = "cd '" + dir_.path() + "' && '" + program + "' " + args + " >'" + out +
                      "' 2>'" + err + "' </dev/null";
    int status = std::system(cmd.c_str());
    ToolRun r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFileBytes(out);
    r.err = readFileBytes(err);
    return r;
  }
  ToolRun run(const std::string &args) { return runProgram(KOVTRACE_PATH, args); }
  std::string path(const std::string &name) const { return dir_.file(name); }

  KovTempDir dir_{"kovtrace_test_"};
  std::string suffix_, savedHome_;
};

bool has(const std::string &text, const std::string &what) {
  return text.find(what) != std::string::npos;
}

TEST_F(KovtraceTest, CommandLineAndUsage) {
  ToolRun r = run("");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Usage: kovtrace (chg|clr|dmp|flw|fmt|inf|off|on) options\n", 0), 0u);
  r = run("-U");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Usage: kovtrace (chg", 0), 0u);
  r = run("bogus");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Incorrect option.\n\nUsage: kovtrace (chg", 0), 0u);
  r = run("OFF");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Trace is already off; no action was taken.\n");
  r = run("off now");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Usage: kovtrace off\n");
  r = run("clr");
  EXPECT_EQ(r.err, "Can not clear trace when it is off.\n");
  r = run("chg -e 3");
  EXPECT_EQ(r.err, "Can not change params when trace is off.\n");
  r = run("inf");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Trace is off.\n");
  r = run("dmp " + path("off.trc"));
  EXPECT_EQ(r.err, "Can not dump trace when it is off.\n");
  EXPECT_NE(access(path("off.trc").c_str(), F_OK), 0);  // no file left behind
  r = run("inf a b c");
  EXPECT_EQ(r.err.rfind("Too many arguments.\n\nUsage: kovtrace inf|info|information", 0), 0u);

  struct Bad {
    const char *args;
    const char *message;
  } bad[] = {
      {"on -l 65535", "Incorrect bufferSize."},
      {"on -n -l 100000", "The <bufferSize> option cannot be used with the -n and -mmio options."},
      {"on -i -n", "The -i option cannot be used with the -n and -mmio options."},
      {"on -mmio -l 65536", "The -mmio option is not compatible"},
      {"on -rc 0", "Incorrect returnCode."},
      {"on -e 0", "Incorrect maxSysErrors."},
      {"on -r 32769", "Incorrect maxRecordSize."},
      {"on -m 1..2", "Incorrect mask."},
      {"on -p 1x", "Incorrect pid."},
      {"on -p 1.2x", "Incorrect tid."},
      {"on -crash a.1", "The crash mask must be 5 numbers"},
      {"on -m", "Unexpected end of argument list."},
      {"on -z", "Incorrect option."},
      {"fmt -x 1a", "Incorrect onlyRecord."},
      {"flw -x 1a-2", "Incorrect firstRecord."},
      {"fmt -x 1-b", "Incorrect lastRecord."},
      {"fmt a b c", "Too many arguments."},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.args);
    r = run(b.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind(b.message, 0), 0u) << r.err;
    EXPECT_TRUE(has(r.err, "\n\nUsage: kovtrace ")) << r.err;
  }
  // No trace was started by any of them.
  EXPECT_EQ(run("inf").err, "Trace is off.\n");
}

TEST_F(KovtraceTest, OnRecordsDumpFormatChangeOff) {
  ToolRun r = run("on");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Trace is turned on\n");
  r = run("on");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Trace is already on; no action was taken.\n");

  r = run("inf");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Mask                    : 2-3.*.*.*\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Trace destination       : SHARED MEMORY\n"));
  EXPECT_TRUE(has(r.out, "Records to keep         : LAST\n"));
  EXPECT_TRUE(has(r.out, "Trace buffer size       : 524288 bytes\n"));
  EXPECT_TRUE(has(r.out, "Max record size         : 32768 bytes\n"));
  EXPECT_TRUE(has(r.out, "Trace data pointer check: NO\n"));

  ToolRun w = runProgram(TRCWRITER_PATH, "");
  ASSERT_EQ(w.code, 0) << w.err;

  r = run("dmp " + path("Mixed.TRC"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(readFileBytes(path("Mixed.TRC")).size(), 2812u + 524288u);

  r = run("inf " + path("Mixed.TRC") + " " + path("info.txt"));
  ASSERT_EQ(r.code, 0) << r.err;
  std::string info = readFileBytes(path("info.txt"));
  EXPECT_TRUE(has(info, "Version prod   1        :      1.0  (KOV)\n")) << info;

  r = run("fmt " + path("Mixed.TRC"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "\tKOV fnc_data      dsclient           QSXCmdSearch                  (3.35.10.23)\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "\tFunctionEntry: QSXCmdSearch::Execute \n")) << r.out;
  EXPECT_TRUE(has(r.out, "\tData:\t index id: IDX00001 \n")) << r.out;
  EXPECT_TRUE(has(r.out, "\tFunctionExit: QSXException::QSXException \n")) << r.out;
  EXPECT_TRUE(has(r.err, "Trace wrapped           : NO\n")) << r.err;
  EXPECT_TRUE(has(r.err, "Records in trace        : 6\n")) << r.err;
  EXPECT_TRUE(has(r.err, "Records formatted       : 6\n")) << r.err;

  r = run("flw " + path("Mixed.TRC") + " " + path("flow.txt"));
  ASSERT_EQ(r.code, 0) << r.err;
  std::string flow = readFileBytes(path("flow.txt"));
  EXPECT_TRUE(has(flow, "\n\npid = ")) << flow;
  EXPECT_TRUE(has(flow, "3\t | |QSXException                  fnc_data     ...\n")) << flow;
  EXPECT_TRUE(has(r.err, "Records formatted       : 6      (pid: ")) << r.err;

  // The live buffer formats the same records.
  r = run("fmt -m 3.35 -x 2-");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Records formatted       : 3\n")) << r.err;

  r = run("chg -m 1,5-7.*");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = run("inf");
  EXPECT_TRUE(has(r.out, "Mask                    : 1,5-7.*.*.*\n")) << r.out;
  r = run("chg -p 12.5 -rc -3 -e -1 -r 100");
  ASSERT_EQ(r.code, 0) << r.err;
  r = run("chg -p 12");
  r = run("inf -");
  EXPECT_TRUE(has(r.out, "pid.tid to trace        : 12\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Treat this rc as sys err: -3 (0xfffffffd)\n"));
  EXPECT_TRUE(has(r.out, "Max system errors       : infinite\n"));
  EXPECT_TRUE(has(r.out, "Max record size         : 100 bytes\n"));
  r = run("chg -rc 0");
  EXPECT_TRUE(has(run("inf").out, "Treat this rc as sys err: none\n"));

  r = run("clr");
  ASSERT_EQ(r.code, 0) << r.err;
  r = run("fmt");
  EXPECT_TRUE(has(r.err, "Records formatted       : 0\n")) << r.err;

  r = run("off");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Trace is turned off\n");
  r = run("off");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Trace is already off; no action was taken.\n");

  // A dump file can be read with the trace off. One cut inside its header is refused cleanly;
  // one cut inside its record area is read as far as it goes: the records before the cut are
  // formatted and the cut is reported.
  r = run("inf " + path("Mixed.TRC"));
  EXPECT_EQ(r.code, 0) << r.err;
  std::string dump = readFileBytes(path("Mixed.TRC"));
  r = run("fmt " + path("Mixed.TRC"));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string allRecords = "Records in trace        : 6\n";
  ASSERT_TRUE(has(r.err, allRecords)) << r.err;
  const std::string notice = "Dump file contains corrupt trace records (ignored).";
  EXPECT_FALSE(has(r.err, notice));
  struct Cut {
    size_t size;
    const char *records;  // null: refused
  } cuts[] = {{0, nullptr},
              {7, nullptr},
              {100, nullptr},
              {2811, nullptr},
              {2812, "Records in trace        : 0\n"},
              {2812 + 8 + 20, "Records in trace        : 0\n"},
              {2812 + 1000, allRecords.c_str()},
              {dump.size() - 1, allRecords.c_str()}};
  for (const Cut &c : cuts) {
    SCOPED_TRACE(c.size);
    writeFileBytes(path("cut.trc"), dump.substr(0, c.size));
    for (const char *cmd : {"inf ", "fmt ", "flw "}) {
      SCOPED_TRACE(cmd);
      r = run(cmd + path("cut.trc"));
      if (!c.records) {
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, path("cut.trc") + " is an invalid binary trace file.\n");
        continue;
      }
      EXPECT_EQ(r.code, 0) << r.err;
      if (std::string(cmd) == "inf ") continue;
      EXPECT_TRUE(has(r.err, c.records)) << r.err;
      EXPECT_TRUE(has(r.err, notice)) << r.err;
    }
  }
  std::string wrong = dump;
  wrong[8] = 1;
  std::memcpy(&wrong[12], "9.99", 4);
  writeFileBytes(path("wrong.trc"), wrong);
  r = run("inf " + path("wrong.trc"));
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "9.99")) << r.err;
  r = run("inf " + path("missing.trc"));
  EXPECT_EQ(r.err, "Could not open " + path("missing.trc") + " in read mode.\n");
  EXPECT_NE(access(path("missing.trc").c_str(), F_OK), 0);  // reading never creates it
}

TEST_F(KovtraceTest, OptionsReachTheHeader) {
  ToolRun r = run("on -l 70000 -d -p 12.5 -c 7 -rc -2 -e -1 -r 0 -m *.*.*.*");
  ASSERT_EQ(r.code, 0) << r.err;
  r = run("inf");
  EXPECT_TRUE(has(r.out, "Trace buffer size       : 65536 bytes\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Trace data pointer check: YES\n"));
  EXPECT_TRUE(has(r.out, "pid.tid to trace        : 12.5\n"));
  EXPECT_TRUE(has(r.out, "cpid    to trace        : 7\n"));
  EXPECT_TRUE(has(r.out, "Treat this rc as sys err: -2 (0xfffffffe)\n"));
  EXPECT_TRUE(has(r.out, "Max system errors       : infinite\n"));
  EXPECT_TRUE(has(r.out, "Max record size         : 0 bytes\n"));
  EXPECT_TRUE(has(r.out, "Mask                    : *.*.*.*\n"));
  ASSERT_EQ(run("off").code, 0);

  // The record area never lies past the mapping, however large the request.
  r = run("on -i 100000000");
  ASSERT_EQ(r.code, 0) << r.err;
  r = run("inf");
  EXPECT_TRUE(has(r.out, "Records to keep         : INITIAL\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Trace buffer size       : 12517376 bytes\n")) << r.out;
  r = run("dmp " + path("big.trc"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(readFileBytes(path("big.trc")).size(), 2812u + 12517376u);
  ASSERT_EQ(run("off").code, 0);

  // File destination: the records go to the trace file; dmp refuses, fmt reads the file.
  r = run("on -f trace.out");
  ASSERT_EQ(r.code, 0) << r.err;
  r = run("inf");
  EXPECT_TRUE(has(r.out, "Trace destination       : FILE\n")) << r.out;
  EXPECT_TRUE(has(r.out, "File name               : " + path("trace.out") + "\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Trace buffer size       : 1048576 bytes\n")) << r.out;
  ASSERT_EQ(runProgram(TRCWRITER_PATH, "").code, 0);
  r = run("dmp " + path("x.trc"));
  EXPECT_EQ(r.err, "Can not dump trace unless it is in shared memory.\n");
  EXPECT_NE(access(path("x.trc").c_str(), F_OK), 0);
  r = run("fmt");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "\tFunctionEntry: QSXCmdSearch::Execute \n")) << r.out << r.err;
  r = run("fmt trace.out");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "\tData:\t index id: IDX00001 \n")) << r.out;
  ASSERT_EQ(run("off").code, 0);

  r = run("on -n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(run("clr").err, "Can not clear native trace facility.\n");
  EXPECT_EQ(run("fmt").err, "Can not format native trace.\n");
  EXPECT_TRUE(has(run("inf").out, "Trace destination       : NATIVE TRACE\n"));
  ASSERT_EQ(run("off").code, 0);
}

// A helper started with pipes on its standard input and output; killed or ended by the test.
class Helper {
public:
  explicit Helper(const char *mode) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string path = TRCWRITER_PATH, arg = mode;
    char *argv[] = {&path[0], &arg[0], nullptr};
    if (posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~Helper() {
    end();
    if (fromChild_ >= 0) close(fromChild_);
  }
  // The first line the helper printed (blocking; the helper prints one or ends).
  std::string line() {
    std::string s;
    char c;
    while (read(fromChild_, &c, 1) == 1 && c != '\n') s += c;
    return s;
  }
  // Kills the helper (ours and not reaped yet) and reaps it.
  void kill9() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Ends the helper by closing its input, and reaps it.
  void end() {
    if (toChild_ >= 0) close(toChild_);
    toChild_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  int toChild_ = -1, fromChild_ = -1;
};

TEST_F(KovtraceTest, DumpNeverDestroysAFileItDidNotCreate) {
  const std::string notes = "my own notes\n";
  ASSERT_TRUE(writeFileBytes(path("notes.txt"), notes));
  // Trace off: refused before the file is touched.
  ToolRun r = run("dmp notes.txt");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Can not dump trace when it is off.\n");
  EXPECT_EQ(readFileBytes(path("notes.txt")), notes);
  // Trace to a file: refused, the notes stay.
  ASSERT_EQ(run("on -f trace.out").code, 0);
  r = run("dmp notes.txt");
  EXPECT_EQ(r.err, "Can not dump trace unless it is in shared memory.\n");
  EXPECT_EQ(readFileBytes(path("notes.txt")), notes);
  ASSERT_EQ(run("off").code, 0);
  // Shared memory: a device, a directory or a missing directory is not a dump destination.
  ASSERT_EQ(run("on").code, 0);
  ASSERT_EQ(mkdir(path("adir").c_str(), 0700), 0);
  for (std::string dest : {std::string("/dev/null"), path("adir"), path("nodir/x.trc")}) {
    SCOPED_TRACE(dest);
    r = run("dmp " + dest);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Could not create " + dest + ".\n");
  }
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // A successful dump replaces the file as a whole and leaves no temporary behind.
  r = run("dmp notes.txt");
  ASSERT_EQ(r.code, 0) << r.err;
  std::string dump = readFileBytes(path("notes.txt"));
  ASSERT_GE(dump.size(), 2812u + 524288u);
  EXPECT_EQ(dump.substr(0, 8), std::string("@TRACE@", 8));
  for (const std::string &name : dirEntries(dir_.path()))
    EXPECT_EQ(name.find(".kovtmp."), std::string::npos) << name;
  ASSERT_EQ(run("off").code, 0);
}

// The names of the trace's objects carry a part made from the user's own secret: another user who
// took the plain names (or names made with another secret) before the trace was turned on keeps
// nothing from working, and the objects live under names only the user's processes compute.
TEST_F(KovtraceTest, NamesTakenBeforeTheTraceIsOnDoNotKeepItOff) {
  std::vector<std::string> plain;
  for (const char *base : {"RDXSHMTRACEM", "kovSEMTRACEL", "RDXSEMTRACE"})
    plain.push_back("/dev/shm/" + std::string(base) + suffix_);
  // As another user when the test may act as one; else files open to everyone, which the
  // system refuses just the same.
  if (geteuid() == 0) {
    ASSERT_TRUE(createFilesAsUser(65534, plain));
  } else {
    for (const std::string &name : plain) ASSERT_TRUE(writeFileBytes(name, ""));
    for (const std::string &name : plain) ASSERT_EQ(chmod(name.c_str(), 0666), 0);
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "a fresh secret" : "the secret kept");
    ToolRun r = run("on");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(runProgram(TRCWRITER_PATH, "").code, 0);
    r = run("inf");
    EXPECT_EQ(r.code, 0) << r.err;
    // The buffer has a name of its own: the plain one and a dot with 24 hexadecimal digits.
    int tagged = 0;
    for (const std::string &name : dirEntries("/dev/shm"))
      if (name.rfind("RDXSHMTRACEM" + suffix_ + ".", 0) == 0 &&
          name.size() == std::string("RDXSHMTRACEM").size() + suffix_.size() + 25)
        ++tagged;
    EXPECT_EQ(tagged, 1);
    r = run("off");
    EXPECT_EQ(r.code, 0) << r.err;
  }
  struct stat st;
  ASSERT_EQ(lstat(path("home/.kovtrace.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(dirEntries(path("home")).size(), 1u);  // no temporary left beside it
  // With the secret of another home, the user's objects are out of reach.
  ASSERT_EQ(run("on").code, 0);
  ASSERT_EQ(mkdir(path("other").c_str(), 0700), 0);
  ASSERT_EQ(qsxEnsureKeyFile(path("other/.kovtrace.key"), 0600), 0);
  setenv("HOME", path("other").c_str(), 1);
  EXPECT_EQ(run("inf").err, "Trace is off.\n");
  setenv("HOME", path("home").c_str(), 1);
  EXPECT_EQ(run("off").code, 0);
  for (const std::string &name : plain) {
    EXPECT_TRUE(fileExists(name)) << name;  // the squatter's files were left alone
    (void)unlink(name.c_str());
  }
}

TEST_F(KovtraceTest, InfOffAndClrReachABufferWhoseMutexWasLost) {
  // An on that is killed before a daemon took over, while another process still holds the
  // buffer: the buffer lives on, its mutex is gone.
  Helper on("on-wait");
  ASSERT_EQ(on.line(), "on");
  Helper holder("hold-buffer");
  ASSERT_EQ(holder.line(), "held");
  on.kill9();
  ToolRun r = run("inf");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Trace destination       : SHARED MEMORY\n")) << r.out;
  r = run("clr");
  EXPECT_EQ(r.code, 0) << r.err;
  r = run("off");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Trace is turned off\n");
  EXPECT_EQ(run("inf").err, "Trace is off.\n");
  holder.end();
}

TEST_F(KovtraceTest, TraceReasonsArePrintedWithTheirOwnMeaning) {
  // The trace file cannot be created: reason 23, which is no C library error number.
  ToolRun r = run("on -f /nonexistent-kov-dir/t.trc");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Unexpected System Error.\nTrace reason = 23.\n"
            "The trace is off, or a shared object or file is missing.\n")
      << r.err;
}

TEST_F(KovtraceTest, FullShmGivesNotEnoughResources) {
  // kovtrace on (and off, should it have started anything) inside a private mount namespace
  // whose /dev/shm is a 1 MB tmpfs.
  std::string script = "'" + std::string(KOVTRACE_PATH) + "' on 2>'" + path("on.err") +
                       "'; echo $? >'" + path("on.rc") + "'; '" + KOVTRACE_PATH +
                       "' off >/dev/null 2>&1";
  int status = inSmallShm([&script]() -> int {
    execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
    return 127;
  });
  if (status == -1) GTEST_SKIP() << "no private mount namespace on this machine";
  EXPECT_EQ(readFileBytes(path("on.rc")), "1\n");
  EXPECT_EQ(readFileBytes(path("on.err")), "Not enough resources to run trace.\n");
}

TEST_F(KovtraceTest, MissingDaemonLeavesTheTraceOff) {
  // A copy of the tool alone in a directory, with no PATH to search: kovtrcd is not found.
  std::string lone = path("kovtrace");
  std::string cmd = std::string("cp '") + KOVTRACE_PATH + "' '" + lone + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  ToolRun r = runProgram("/usr/bin/env", "PATH= '" + lone + "' on");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("Unexpected System Error.\n", 0), 0u) << r.err;
  EXPECT_EQ(run("inf").err, "Trace is off.\n");
}

}  // namespace
