// Process services: the debug hook of program starts, and kills that only reach our own
// programs running as our user, never the caller.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "engine/server/lockable.h"
#include "engine/server/procsvc.h"
#include "engine/server/tables.h"
#include "tests/engine/server/serverfixture.h"
#include "tests/support/qsxtest.h"

namespace {

using ProcessServicesTest = InstanceTest;

// A script that writes its arguments, one a line, to <dir>/<name>.out.
std::string recorder(const std::string &dir, const std::string &name) {
  std::string path = dir + name;
  writeFileBytes(path, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" + path + ".out\"\n");
  chmod(path.c_str(), 0755);
  return path;
}

struct EnvGuard {
  ~EnvGuard() {
    unsetenv("KOVDBGPGM");
    unsetenv("KOVDBGMOD");
  }
};

bool alive(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) == pid) return false;
  return kill(pid, 0) == 0;
}

} // namespace

TEST_F(ProcessServicesTest, DebugHookReplacesTheProgramOnlyWhenBothVariablesSayAndName) {
  EnvGuard guard;
  std::string dbg = recorder(dir(), "dbg.sh");
  std::string prog = recorder(dir(), "prog.sh");
  struct Case {
    const char *name;
    const char *pgm;
    const char *mod;
    std::string expectFile, expectText;
  } cases[] = {
      {"star runs the debugger", dbg.c_str(), "*", dbg + ".out", "*\n/inst/\nUPDATE\nIDX1\n"},
      {"module naming the program", dbg.c_str(), "xprog.shx", dbg + ".out", "xprog.shx\n/inst/\nUPDATE\nIDX1\n"},
      {"module naming another program", dbg.c_str(), "kovother", prog + ".out", "/inst/\nUPDATE\nIDX1\n"},
      {"no debugger program", nullptr, "*", prog + ".out", "/inst/\nUPDATE\nIDX1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink((dbg + ".out").c_str());
    unlink((prog + ".out").c_str());
    if (c.pgm) setenv("KOVDBGPGM", c.pgm, 1); else unsetenv("KOVDBGPGM");
    setenv("KOVDBGMOD", c.mod, 1);
    EXPECT_EQ(QSXProcessServices::startSyncProcess(prog.c_str(), "/inst/", "UPDATE", "IDX1", nullptr, nullptr), 0);
    EXPECT_EQ(readFileBytes(c.expectFile), c.expectText);
  }
  unsetenv("KOVDBGPGM");
  EXPECT_EQ(errorIdOf([&] {
              QSXProcessServices::startAsyncProcess((dir() + "absent.exe").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
            }), 1129u);
}

TEST_F(ProcessServicesTest, KillsOnlyOwnProgramsAndNeverTheCaller) {
  // A process that is not one of our programs (its program file lies elsewhere) survives.
  pid_t sleeper = fork();
  if (sleeper == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
    _exit(127);
  }
  ASSERT_GT(sleeper, 0);
  // Until the child has replaced its program it still runs ours.
  std::string exe = "/proc/" + std::to_string(sleeper) + "/exe";
  for (int i = 0; i < 500; ++i) {
    char buf[512];
    ssize_t n = readlink(exe.c_str(), buf, sizeof buf);
    if (n > 0 && std::string(buf, static_cast<size_t>(n)).find("sleep") != std::string::npos) break;
    usleep(10000);
  }
  EXPECT_FALSE(QSXProcessServices::isOwnProcess(sleeper));
  EXPECT_TRUE(QSXProcessServices::killProcess(sleeper));
  EXPECT_TRUE(alive(sleeper));
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);

  auto s = settings();
  QSXShTablesContainer t(*s);
  t.init(QSX_PROXY_SERVER);
  ServerPeer fg(SERVER_PEER_PATH, {dir()}), other(SERVER_PEER_PATH, {dir()}), bg(SERVER_PEER_PATH, {dir()});
  ASSERT_EQ(fg.cmd("attach 1"), "ok");
  ASSERT_EQ(other.cmd("attach 1"), "ok");
  ASSERT_EQ(bg.cmd("attach 1"), "ok");
  EXPECT_EQ(fg.cmd("pidadd 0 IDXA").substr(0, 2), "ok");
  EXPECT_EQ(other.cmd("pidadd 0 IDXB").substr(0, 2), "ok");
  {
    QSXLockGuard g(t.mtBase);
    QSXShPidEntry me;
    me.set_pid(static_cast<int32_t>(getpid()));
    me.set_indexID(QSXIndexID("IDXA", 4));
    ASSERT_TRUE(t.pidTable.add(me));  // the caller's own foreground entry
    me.set_processType(QSX_PID_BACKGROUND_RESERVED);
    ASSERT_TRUE(t.pidTable.add(me));
    me.set_processType(QSX_PID_BACKGROUND);
    ASSERT_TRUE(t.pidTable.add(me));  // the caller as a background entry
  }
  EXPECT_EQ(bg.cmd("pidadd 2 IDXA").substr(0, 2), "ok");

  QSXProcessServices::killForegrounds(QSXIndexID("IDXA", 4), t);
  EXPECT_EQ(fg.reply(5000), "<eof>");  // killed
  EXPECT_EQ(other.cmd("pid").empty(), false);
  EXPECT_NE(other.cmd("pid"), "<eof>");  // another index: left alone
  QSXProcessServices::killAllBackgrounds(t);  // the caller's type 1 entry: not killed
  EXPECT_NE(bg.cmd("pid"), "<eof>");          // a reservation is never killed
  fg.kill9();
}
