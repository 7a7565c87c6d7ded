// Signal wrappers in forked children: the user function, exit, recovery points, the
// environment's exit handling and the restored defaults.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/dispatch/signals.h"

namespace {

int g_out = -1;  // the child's end of the report pipe

void say(const char *s) { (void)!write(g_out, s, std::strlen(s)); }
void userFunction(int signal) { say(signal == SIGTERM ? "f:TERM " : signal == SIGSEGV ? "f:SEGV " : "f:? "); }

// Raises a second caught signal from inside the first handler: it must wait until the running
// handler is left, never re-enter it.
volatile int g_depth = 0;
volatile int g_raised = 0;
void nestingFunction(int) {
  say("in ");
  if (++g_depth == 1 && !g_raised) {
    g_raised = 1;
    raise(SIGINT);
  }
  --g_depth;
  say("out ");
}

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

TEST(SignalWrapper, ReactionsToSignals) {
  struct Case {
    const char *name;
    std::function<void()> body;
    int exitCode;       // -1: killed by `killedBy`
    int killedBy;
    const char *said;
  } cases[] = {
      {"user function then exit 0",
       [] {
         QSXIntHandlerWrapper w;
         w.init();
         w.set_userFunction(userFunction);
         raise(SIGTERM);
         say("not reached ");
       },
       0, 0, "f:TERM "},
      {"recovery point resumes with -1",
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
             say("resumed ");
             _exit(7);
         }
       },
       7, 0, "f:SEGV resumed "},
      {"registered environment runs first",
       [] {
         QSXSMEnvironment *env = reinterpret_cast<QSXSMEnvironment *>(&g_out);  // never used
         RecordingWrapper w;
         w.init();
         w.set_userFunction(userFunction);
         w.reg(*env);
         raise(SIGTERM);
       },
       0, 0, "exit-handling f:TERM "},
      {"after dereg the environment does not run",
       [] {
         QSXSMEnvironment *env = reinterpret_cast<QSXSMEnvironment *>(&g_out);
         RecordingWrapper w;
         w.init();
         w.set_userFunction(userFunction);
         w.reg(*env);
         w.dereg();
         raise(SIGTERM);
       },
       0, 0, "f:TERM "},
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
      {"a running handler is not interrupted by another caught signal",
       [] {
         QSXIntHandlerWrapper w;
         w.init();
         w.set_userFunction(nestingFunction);
         raise(SIGTERM);
       },
       0, 0, "in out "},
      {"a jump out of the handler unblocks the caught signals",
       [] {
         QSXIntHandlerWrapper w;
         w.init();
         w.set_userFunction(nestingFunction);
         if (CO_SET_RECOVERY_POINT(w.jumpBuffer) == 0) {
           raise(SIGSEGV);
           say("not reached ");
         }
         // The SIGINT raised inside the handler was held; it arrives as the jump restores the
         // point's mask, and its handler runs (and jumps here) in turn.
         say(caughtSignalBlocked() ? "blocked " : "resumed ");
         _exit(7);
       },
       7, 0, "in out in out resumed "},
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
       },
       0, 0, ""},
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
