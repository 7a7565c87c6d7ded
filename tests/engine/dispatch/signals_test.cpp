// Signal wrappers in forked children: the recorded signal, the ordinary exit with the user
// function and the environment's exit handling, recovery points, faults, no deadlock at exit and
// the restored defaults.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/dispatch/signals.h"

namespace {

int g_out = -1;  // the child's end of the report pipe

void say(const char *s) { (void)!write(g_out, s, std::strlen(s)); }
void userFunction(int signal) { say(signal == SIGTERM ? "f:TERM " : signal == SIGSEGV ? "f:SEGV " : "f:? "); }

// Whether any caught signal is blocked for the calling thread.
bool caughtSignalBlocked() {
  sigset_t now;
  sigprocmask(SIG_BLOCK, nullptr, &now);
  for (int s : coCaughtSignals)
    if (sigismember(&now, s)) return true;
  return false;
}

struct Outcome {
  int status = -1;   // raw wait status
  std::string said;  // what the child wrote
};

// Runs `body` in a forked child and collects its report and exit status.
Outcome inChild(const std::function<void()> &body) {
  int p[2];
  Outcome o;
  if (pipe(p) != 0) return o;
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    g_out = p[1];
    body();
    _exit(99);
  }
  close(p[1]);
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) o.said.append(buf, size_t(n));
  close(p[0]);
  waitpid(pid, &o.status, 0);
  return o;
}

// Records the environment's exit handling instead of touching a process table.
class RecordingWrapper : public QSXSMIntHandlerWrapper {
protected:
  void exitHandling(QSXSMEnvironment &) override { say("exit-handling "); }
};

// A static object whose destructor takes a mutex, as the n-gram background writer's does: exit
// processing started inside a signal that interrupted the mutex's holder would wait for ever.
std::mutex g_exitMutex;
struct LocksAtExit {
  ~LocksAtExit() {
    std::lock_guard<std::mutex> g(g_exitMutex);
    say("destructor ");
  }
};

TEST(SignalWrapper, ReactionsToSignals) {
  struct Case {
    const char *name;
    std::function<void()> body;
    int exitCode;       // -1: killed by `killedBy`
    int killedBy;
    const char *said;
  } cases[] = {
      {"termination is recorded; the ordinary path runs the user function and exits",
       [] {
         QSXIntHandlerWrapper w;
         w.init();
         w.set_userFunction(userFunction);
         w.endIfSignalled();  // nothing recorded yet
         raise(SIGTERM);
         say(QSXIntHandlerWrapper::pendingSignal() == SIGTERM ? "recorded " : "lost ");
         w.endIfSignalled();
         say("not reached ");
       },
       128 + SIGTERM, 0, "recorded f:TERM "},
      {"a termination signal in a thread without a handler is recorded, not lost",
       [] {
         QSXIntHandlerWrapper w;
         w.init();
         w.set_userFunction(userFunction);
         std::thread([] { pthread_kill(pthread_self(), SIGTERM); }).join();
         say(QSXIntHandlerWrapper::pendingSignal() == SIGTERM ? "recorded " : "lost ");
         w.endIfSignalled();
       },
       128 + SIGTERM, 0, "recorded f:TERM "},
      {"disarm drops the handlers and keeps an action the program set meanwhile",
       [] {
         QSXIntHandlerWrapper w;
         w.init();
         signal(SIGINT, [](int) { say("own "); });
         w.disarm();
         if (QSXSignalRegistry::exists()) say("registry left ");
         raise(SIGINT);
         raise(SIGTERM);  // the default again
         say("not reached ");
       },
       -1, SIGTERM, "own "},
      {"recovery point resumes with -1, nothing else runs in the signal",
       [] {
         QSXIntHandlerWrapper w;
         w.init();
         w.set_userFunction(userFunction);
         switch (CO_SET_RECOVERY_POINT(w.jumpBuffer)) {
           case 0:
             raise(SIGSEGV);
             say("not reached ");
             break;
           case -1:
             say(QSXIntHandlerWrapper::pendingSignal() == 0 ? "resumed " : "recorded ");
             w.endIfSignalled();  // a recovered fault does not end the process
             _exit(7);
         }
       },
       7, 0, "resumed "},
      {"a fault without a recovery point ends the process by its signal",
       [] {
         QSXIntHandlerWrapper w;
         w.init();
         w.set_userFunction(userFunction);
         raise(SIGSEGV);
         say("not reached ");
       },
       -1, SIGSEGV, ""},
      {"registered environment runs first",
       [] {
         QSXSMEnvironment *env = reinterpret_cast<QSXSMEnvironment *>(&g_out);  // never used
         RecordingWrapper w;
         w.init();
         w.set_userFunction(userFunction);
         w.reg(*env);
         raise(SIGTERM);
         w.endIfSignalled();
       },
       128 + SIGTERM, 0, "exit-handling f:TERM "},
      {"after dereg the environment does not run",
       [] {
         QSXSMEnvironment *env = reinterpret_cast<QSXSMEnvironment *>(&g_out);
         RecordingWrapper w;
         w.init();
         w.set_userFunction(userFunction);
         w.reg(*env);
         w.dereg();
         raise(SIGTERM);
         w.endIfSignalled();
       },
       128 + SIGTERM, 0, "f:TERM "},
      {"destroyed wrapper restores the defaults and the registry",
       [] {
         {
           QSXIntHandlerWrapper w;
           w.init();
           w.set_userFunction(userFunction);
           if (QSXSignalRegistry::handlerCount() != 7) say("count ");
         }
         if (QSXSignalRegistry::exists()) say("registry left ");
         for (int i = 0; i < coCaughtSignalCount; ++i) {
           struct sigaction sa;
           sigaction(coCaughtSignals[i], nullptr, &sa);
           if (sa.sa_handler != SIG_DFL) say("not default ");
         }
         raise(SIGTERM);
       },
       -1, SIGTERM, ""},
      {"a signal that interrupts the holder of a mutex the exit needs does not deadlock",
       [] {
         alarm(10);  // a deadlock ends as SIGALRM instead of hanging the test
         static LocksAtExit atExit;
         QSXIntHandlerWrapper w;
         w.init();
         {
           std::lock_guard<std::mutex> g(g_exitMutex);
           raise(SIGTERM);
           say("held ");
         }
         w.endIfSignalled();
       },
       128 + SIGTERM, 0, "held destructor "},
      {"a jump out of the handler unblocks the caught signals",
       [] {
         QSXIntHandlerWrapper w;
         w.init();
         if (CO_SET_RECOVERY_POINT(w.jumpBuffer) == 0) {
           raise(SIGSEGV);
           say("not reached ");
         }
         say(caughtSignalBlocked() ? "blocked " : "resumed ");
         _exit(7);
       },
       7, 0, "resumed "},
      {"handlers are one-shot and broken pipes are ignored",
       [] {
         QSXIntHandlerWrapper w;
         w.init();
         struct sigaction sa;
         sigaction(SIGPIPE, nullptr, &sa);
         if (sa.sa_handler != SIG_IGN) say("pipe not ignored ");
         sigaction(SIGTERM, nullptr, &sa);
         if (!(sa.sa_flags & SA_RESETHAND)) say("not one-shot ");
         raise(SIGQUIT);  // the break request: user function absent, no point set
         w.endIfSignalled();
       },
       128 + SIGQUIT, 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = inChild(c.body);
    if (c.exitCode >= 0) {
      ASSERT_TRUE(WIFEXITED(o.status)) << o.status;
      EXPECT_EQ(WEXITSTATUS(o.status), c.exitCode);
    } else {
      ASSERT_TRUE(WIFSIGNALED(o.status)) << o.status;
      EXPECT_EQ(WTERMSIG(o.status), c.killedBy);
    }
    EXPECT_EQ(o.said, c.said);
  }
}

TEST(SignalWrapper, HandlerNamesFillEightBytes) {
  QSXIntHandlerWrapper w;
  w.init();
  const QSXWrapperSignalHandler *brk = w.handlerAt(6);
  ASSERT_NE(brk, nullptr);
  EXPECT_EQ(brk->get_signal(), SIGQUIT);
  EXPECT_EQ(std::memcmp(brk->get_name(), "SIGBREAK", 8), 0);
  const QSXWrapperSignalHandler *fpe = w.handlerAt(0);
  EXPECT_EQ(std::memcmp(fpe->get_name(), "SIGFPE\0\0", 8), 0);
}

}  // namespace
