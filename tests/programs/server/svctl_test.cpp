// The service control program kovsvctl and the daemon stop program kovappex, run as a person
// would: an instance in a temporary KOVCONFIGSRV, started, queried, served and stopped.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/os/process.h"
#include "common/os/socket.h"
#include "engine/dispatch/clienttable.h"
#include "engine/server/procsvc.h"
#include "engine/server/settings.h"
#include "engine/server/tables.h"
#include "platform/transports/comintf.h"
#include "platform/transports/frame.h"
#include "services/records/config.h"
#include "services/shm/namedobject.h"
#include "tests/engine/dispatch/fakewire.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/programs/server/proveclient.h"

namespace {

struct Outcome {
  int rc;
  std::string out;
};

// Runs a shell command line: its exit code (-1 when it did not exit) and its standard output.
Outcome runShell(const std::string &cmd) {
  Outcome r{-1, ""};
  if (FILE *f = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) r.out.append(buf, n);
    const int st = ::pclose(f);
    r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return r;
}

// Runs a command line of the build's programs with KOVCONFIGSRV set to `config` ("" unsets it).
Outcome run(const std::string &config, const std::string &args, const char *program = KOVSVCTL_PATH) {
  std::string cmd = std::string("PATH=") + KOV_BIN_DIR + ":$PATH ";
  cmd += config.empty() ? "env -u KOVCONFIGSRV " : "KOVCONFIGSRV=" + config + " ";
  cmd += std::string(program) + " " + args + " 2>&1 </dev/null";
  return runShell(cmd);
}

// Standard output alone of a command line run in `cwd` with KOVCONFIGSRV set to `config`
// (standard error goes to `err`).
Outcome runOut(const std::string &cwd, const std::string &config, const std::string &command,
               std::string &err) {
  const std::string errFile = cwd + "/../help.err";
  std::string cmd = "cd '" + cwd + "' && KOVCONFIGSRV=" + config + " " + command + " 2>'" +
                    errFile + "' </dev/null";
  const Outcome r = runShell(cmd);
  err.clear();
  if (FILE *f = std::fopen(errFile.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) err.append(buf, n);
    std::fclose(f);
  }
  ::unlink(errFile.c_str());
  return r;
}

// The names and sizes of every entry below `path`, sorted: what a program may not change.
std::vector<std::string> treeOf(const std::string &path) {
  std::vector<std::string> names;
  std::vector<std::string> todo{path};
  while (!todo.empty()) {
    const std::string d = todo.back();
    todo.pop_back();
    DIR *dir = ::opendir(d.c_str());
    if (!dir) continue;
    while (dirent *e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string full = d + "/" + name;
      struct stat st;
      if (::lstat(full.c_str(), &st) != 0) continue;
      names.push_back(full);
      if (S_ISDIR(st.st_mode)) todo.push_back(full);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The pid of the process of `program` (its name without the first letter) whose command line
// names `location`; 0 when there is none.
int pidOf(const std::string &location, const char *program) {
  int pid = 0;
  std::string cmd = std::string("pgrep -f '[k]") + program + " .*" + location + "' | head -1";
  if (FILE *f = ::popen(cmd.c_str(), "r")) {
    if (std::fscanf(f, "%d", &pid) != 1) pid = 0;
    ::pclose(f);
  }
  return pid;
}

// True once the process has ended (within a few seconds).
bool ended(int pid) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (OsClProcess(static_cast<uint32_t>(pid)).isAlive()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The processes of `program` (its name without the first letter) whose command line names
// `location`.
int countProcesses(const std::string &location, const char *program = "ovcsclt") {
  int n = 0;
  // The bracket keeps the shell that runs pgrep from matching itself.
  std::string cmd = std::string("pgrep -f '[k]") + program + " .*" + location + "' | wc -l";
  if (FILE *f = ::popen(cmd.c_str(), "r")) {
    if (std::fscanf(f, "%d", &n) != 1) n = -1;
    ::pclose(f);
  }
  return n;
}

// The TCP listener's address from the instance's settings (all of 127/8 is this machine).
const char kListen[] = "127.0.0.2";

class SvCtlTest : public InstanceTest {
protected:
  // "<dir>cfg/<name>/kovsrv.dat" for a service of `type` over this instance directory.
  void makeService(QSXCommType type, int tasks = 3, int maxTasks = 10) {
    useBuiltPrograms();
    config_ = dir() + "cfg";
    name_ = "svc";
    server_ = config_ + "/" + name_ + "/";
    ASSERT_EQ(::mkdir(config_.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(server_.c_str(), 0700), 0);
    QSXCfgEntry e;
    e.set_commType(type);
    e.set_availTasks(tasks);
    e.set_maxTasks(maxTasks);
    if (type == QSX_COMM_TCPIP) {
      // A port a client profile can name (1 to 9999), free on the listener's address.
      std::mt19937 random(static_cast<unsigned>(getpid()) ^
                          static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
      for (int attempt = 0; attempt < 200 && appId_.empty(); ++attempt) {
        const int port = 2000 + static_cast<int>(random() % 8000);
        const int probe = osSocketListenTcp(kListen, static_cast<uint16_t>(port), 1);
        if (probe < 0) continue;
        (void)osSocketClose(probe);
        appId_ = std::to_string(port);
      }
      ASSERT_FALSE(appId_.empty()) << "no free port from 2000 to 9999";
    } else {
      appId_ = "v" + std::to_string(getpid());
    }
    e.set_applicationID(appId_.c_str());
    // The instance lives in the server path, as an installation keeps it. Its settings shorten
    // the pauses, bound a stalled transfer at 1 s and move the TCP listener off 127.0.0.1.
    std::string comm = "[Communication]\nEventWait=1\nPassPause=0\nKillPause=0\nPollPause=1\n"
                       "StallTimeOut=1\n";
    if (type == QSX_COMM_TCPIP) comm += "ListenAddress=" + std::string(kListen) + "\n";
    ASSERT_TRUE(writeInstanceIni(server_, comm));
    e.set_instancePath(server_.c_str());
    e.set_instanceFN("kovsrv.ini");
    QSXCfgFile file{QSXLocation(server_.c_str()), "kovsrv.dat"};
    file.create();
    ASSERT_EQ(file.write(e), 1);
    file.close();
    type_ = type;
  }
  void TearDown() override {
    if (!server_.empty()) {
      (void)run(config_, "-stop " + name_);
      if (type_ == QSX_COMM_PIPES) ::rmdir(("/tmp/kovcx-" + appId_).c_str());
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!leftovers().empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    InstanceTest::TearDown();
  }
  QSXShGlobalEntryList *openTable() {
    QSXLocation loc(server_.c_str());
    auto *t = new QSXShGlobalEntryList(QSXShGlobalEntryList::tableKey(loc), loc, 20);
    t->init(QSX_PROXY_CLIENT);
    return t;
  }
  // A client endpoint connected to the service.
  std::unique_ptr<QSXComInterface> connectClient() {
    QSXCxParameters p{};
    // A reply never comes later than this (a test never waits for ever).
    const int32_t idle = 30;
    std::memcpy(p.bytes + QSXCxParameters::offIdleSeconds, &idle, 4);
    std::memcpy(p.bytes + QSXCxParameters::offApplication, appId_.c_str(), appId_.size());
    if (type_ == QSX_COMM_TCPIP) std::memcpy(p.bytes + QSXCxParameters::offAddress, kListen, 9);
    // A pipes client's profile names the instance's directory, as kovcrcl makes it.
    if (type_ == QSX_COMM_PIPES)
      std::memcpy(p.bytes + QSXCxParameters::offInstanceDir, server_.c_str(), server_.size());
    std::unique_ptr<QSXComInterface> c(new QSXComInterface(p));
    c->load(type_);
    c->init(1);
    c->open();
    if (type_ == QSX_COMM_TCPIP) {
      const std::string secret = instanceSecretOf(server_);
      EXPECT_EQ(proveOver(*c, &secret), 0);
    }
    return c;
  }
  // QSXQSERV over the service's transport: its reply carries 2002 = 2 and 2003 = 200.
  bool served() {
    std::unique_ptr<QSXComInterface> client = connectClient();
    QSXComInterface &c = *client;
    const std::string f = frameBytes(0, 0, 2, QSXRequestWriter("QSXQSERV").bytes(), 0, 0xFFFFFFFF);
    c.write(f.data(), f.size());
    unsigned char raw[20];
    c.read(reinterpret_cast<char *>(raw), 20);
    QSXFrameHeader h = QSXFrameHeader::decode(raw);
    std::string payload(h.length, '\0');
    if (h.length) c.read(&payload[0], h.length);
    const std::string end = frameBytes(0, 0, 5, "", 0, 0xFFFFFFFF);
    c.write(end.data(), end.size());
    c.close();
    return h.code == 0 && hexOf(payload) == "00 07 07 D2 C1 00 02 00 07 07 D3 C1 00 C8";
  }
  void startServeStop() {
    Outcome r = run(config_, "-start " + name_);
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("Search service started."), std::string::npos) << r.out;
    r = run(config_, "-status " + name_);
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.out.find("Search service has been started."), std::string::npos) << r.out;
    EXPECT_EQ(countProcesses(server_), 3);
    EXPECT_TRUE(served());
    expectSettingsReached();
    std::unique_ptr<QSXShGlobalEntryList> table(openTable());
    const int serverPid = table->get_idMainProcess();
    r = run(config_, "-stop " + name_);
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.out.find("Search service stopped."), std::string::npos) << r.out;
    EXPECT_EQ(table->get_serverStatus(), QSX_SRV_STOPPED);
    table->handleSemaphore(1, 4);
    table.reset();
    EXPECT_EQ(countProcesses(server_), 0);
    EXPECT_TRUE(ended(serverPid));
    r = run(config_, "-status " + name_);
    EXPECT_EQ(r.rc, 5);
    EXPECT_NE(r.out.find("Search service has been stopped."), std::string::npos) << r.out;
    r = run(config_, "-stop " + name_);
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.out.find("Search service already stopped."), std::string::npos) << r.out;
    if (type_ == QSX_COMM_PIPES) {
      struct stat st;
      EXPECT_NE(::stat(("/tmp/kovcx-" + appId_ + "/socket").c_str(), &st), 0);
    }
  }

  // The running service took the instance's settings: the engine's process table has room for
  // maxTasks communication processes, the TCP listener is on the settings' address only, and a
  // worker drops a client that stalls inside a frame after the settings' 1 s, not the 30 s
  // default.
  void expectSettingsReached() {
    {
      QSXSettings settings(QSXLocation(server_.c_str()), 1);
      settings.init();
      QSXShTablesContainer tables(settings);
      tables.init(QSX_PROXY_CLIENT);
      EXPECT_EQ(tables.pidTable.maxNumberOfElements(), 30u + 30u + 10u);
    }
    int fd = -1;
    if (type_ == QSX_COMM_TCPIP) {
      const uint16_t port = static_cast<uint16_t>(std::stoi(appId_));
      EXPECT_EQ(osSocketConnectTcp("127.0.0.1", port), -1);
      fd = osSocketConnectTcp(kListen, port);
    } else {
      fd = osSocketConnectUnix(("/tmp/kovcx-" + appId_ + "/socket").c_str());
    }
    ASSERT_GE(fd, 0);
    if (type_ == QSX_COMM_TCPIP) {
      // A TCP/IP client is challenged first; half a proof header is refused (216) once the
      // admission time is over, and the conversation ends.
      char hello[60];
      EXPECT_EQ(osSocketReadExact(fd, hello, sizeof hello, 10000, 10000), 0);
      EXPECT_EQ(osSocketWriteExact(fd, "0123456789", 10, 5000), 0);
      unsigned char verdict[20];
      ASSERT_EQ(osSocketReadExact(fd, verdict, sizeof verdict, 20000, 10000), 0);
      EXPECT_EQ(QSXFrameHeader::decode(verdict).code, 216u);
    } else {
      EXPECT_EQ(osSocketWriteExact(fd, "0123456789", 10, 5000), 0);  // half a frame header
    }
    char c;
    EXPECT_EQ(osSocketReadExact(fd, &c, 1, 20000, 10000), ECONNRESET);
    (void)osSocketClose(fd);
  }

  QSXCommType type_ = QSX_COMM_TCPIP;
  std::string config_, name_, server_, appId_;
};

TEST_F(SvCtlTest, StartsServesAndStopsOverTcp) {
  makeService(QSX_COMM_TCPIP);
  startServeStop();
}

TEST_F(SvCtlTest, StartsServesAndStopsOverTheUnixSocket) {
  makeService(QSX_COMM_PIPES);
  startServeStop();
}

TEST_F(SvCtlTest, LocalServiceStartsOnlyTheEngineDaemon) {
  makeService(QSX_COMM_LOCAL);
  Outcome r = run(config_, "-start " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("Search service started."), std::string::npos) << r.out;
  EXPECT_EQ(countProcesses(server_), 0);
  r = run(config_, "-status " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
  // kovappex stops the engine daemon of KOVCONFIGSRV's instance.
  r = run(server_, "", KOVAPPEX_PATH);
  EXPECT_EQ(r.rc, 0) << r.out;
  r = run(config_, "-status " + name_);
  EXPECT_EQ(r.rc, 5) << r.out;
}

TEST_F(SvCtlTest, KilledServerDoesNotBlockTheNextStart) {
  for (QSXCommType type : {QSX_COMM_TCPIP, QSX_COMM_PIPES}) {
    SCOPED_TRACE(type);
    makeService(type);
    Outcome r = run(config_, "-start " + name_);
    ASSERT_EQ(r.rc, 0) << r.out;
    {
      // A client is being served when the server is killed (its first request answered, the
      // worker holds the conversation); the Unix socket's file stays behind.
      std::unique_ptr<QSXComInterface> client = connectClient();
      const std::string f = frameBytes(0, 0, 2, QSXRequestWriter("QSXQSERV").bytes(), 0, 0xFFFFFFFF);
      client->write(f.data(), f.size());
      unsigned char raw[20];
      client->read(reinterpret_cast<char *>(raw), 20);
      std::string payload(QSXFrameHeader::decode(raw).length, '\0');
      if (!payload.empty()) client->read(&payload[0], payload.size());
      std::unique_ptr<QSXShGlobalEntryList> t(openTable());
      auto serving = [&] {
        for (int p = 0; p < t->get_maxTasks(); ++p) {
          QSXShGlobalEntryList::Cursor c(*t);
          c.set_position(static_cast<uint32_t>(p));
          if (t->elementAt(c).get_status() == QSX_COMM_SERVING) return true;
        }
        return false;
      };
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!serving() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_TRUE(serving());
      const int pid = t->get_idMainProcess();
      ASSERT_GT(pid, 0);
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
      EXPECT_TRUE(ended(pid));
      t->handleSemaphore(1, 4);
      client->close();
    }
    r = run(config_, "-stop " + name_);
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(countProcesses(server_), 0);
    r = run(config_, "-start " + name_);
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_TRUE(served());
    int restartedPid = 0;
    {
      std::unique_ptr<QSXShGlobalEntryList> t(openTable());
      restartedPid = t->get_idMainProcess();
      t->handleSemaphore(1, 4);
    }
    r = run(config_, "-stop " + name_);
    EXPECT_EQ(r.rc, 0) << r.out;
    // "-stop" returns once the table says stopped; the server removes its named objects on the
    // way out, so wait for it before the next round and the leftover check.
    if (restartedPid > 0) {
      EXPECT_TRUE(ended(restartedPid));
    }
    if (type == QSX_COMM_PIPES) ::rmdir(("/tmp/kovcx-" + appId_).c_str());
    // The next service of the loop gets a fresh configuration directory.
    std::system(("rm -rf '" + config_ + "'").c_str());
    server_.clear();
  }
}

// Another user who wrote down the names of the instance's shared objects while it ran (anyone
// may list them) and takes them once it has stopped keeps nothing from the next start: the
// instance names its objects anew, and serves.
TEST_F(SvCtlTest, NamesSeenWhileRunningDoNotKeepTheNextStartFromServing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  makeService(QSX_COMM_TCPIP);
  Outcome r = run(config_, "-start " + name_);
  ASSERT_EQ(r.rc, 0) << r.out;
  ASSERT_TRUE(served());
  std::vector<std::string> seen;
  {
    std::istringstream names(leftovers());
    for (std::string name; names >> name;) seen.push_back("/dev/shm/" + name);
  }
  ASSERT_FALSE(seen.empty());
  r = run(config_, "-stop " + name_);
  ASSERT_EQ(r.rc, 0) << r.out;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!leftovers().empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(leftovers(), "");
  ASSERT_TRUE(createFilesAsUser(65534, seen));
  r = run(config_, "-start " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(served());
  r = run(config_, "-stop " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
  for (const std::string &path : seen) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;  // the other user's files were left alone
    (void)::unlink(path.c_str());
  }
}

TEST_F(SvCtlTest, OwnersShutdownRequestEndsTheWholeInstance) {
  makeService(QSX_COMM_PIPES);
  Outcome r = run(config_, "-start " + name_);
  ASSERT_EQ(r.rc, 0) << r.out;
  ASSERT_EQ(countProcesses(server_, "ovsmdem"), 1);
  int serverPid = 0;
  {
    std::unique_ptr<QSXShGlobalEntryList> t(openTable());
    serverPid = t->get_idMainProcess();
    t->handleSemaphore(1, 4);
  }
  {
    std::unique_ptr<QSXComInterface> client = connectClient();
    const std::string f = frameBytes(0, 0, 2, qsxShutdownRequest(), 0, 0xFFFFFFFF);
    client->write(f.data(), f.size());
    unsigned char raw[20];
    client->read(reinterpret_cast<char *>(raw), 20);
    EXPECT_EQ(QSXFrameHeader::decode(raw).code, 0u);
    client->close();
  }
  // The communication server, its workers and the engine daemon end; no named object stays.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto gone = [&] {
    return !OsClProcess(static_cast<uint32_t>(serverPid)).isAlive() &&
           countProcesses(server_) == 0 && countProcesses(server_, "ovsmdem") == 0 &&
           leftovers().empty();
  };
  while (!gone() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(OsClProcess(static_cast<uint32_t>(serverPid)).isAlive());
  EXPECT_EQ(countProcesses(server_), 0);
  EXPECT_EQ(countProcesses(server_, "ovsmdem"), 0);
  EXPECT_EQ(leftovers(), "");
  r = run(config_, "-status " + name_);
  EXPECT_EQ(r.rc, 5);
  EXPECT_NE(r.out.find("Search service has been stopped."), std::string::npos) << r.out;
  // The next start succeeds.
  r = run(config_, "-start " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(served());
}

TEST_F(SvCtlTest, UsageAndMissingVariable) {
  makeService(QSX_COMM_TCPIP);
  Outcome r = run(config_, "");
  EXPECT_EQ(r.rc, 201) << r.out;
  EXPECT_NE(r.out.find("-stop <ServerInstanceName>"), std::string::npos) << r.out;
  r = run("", "-status " + name_);
  EXPECT_EQ(r.rc, 2) << r.out;
  EXPECT_NE(r.out.find("Environment variable not found"), std::string::npos) << r.out;
}

// A name or a record no other tool takes is refused at once with the rule, nothing started: an
// instance name of more than 8 characters (once cut to 8, it named a folder nobody made) or with
// another character than letters, digits and '-'; a record whose TCP/IP port no client profile
// can name, or whose pipes name no client can reach.
TEST_F(SvCtlTest, NamesAndPortsNoOtherToolTakesAreRefusedWithTheRule) {
  makeService(QSX_COMM_TCPIP);
  for (const char *name : {"nbdbg28352", "NC_demo", "a/b"}) {
    SCOPED_TRACE(name);
    const Outcome r = run(config_, std::string("-start '") + name + "'");
    EXPECT_EQ(r.rc, 2) << r.out;
    EXPECT_NE(r.out.find("an instance name has 1 to 8 letters, digits or '-'"), std::string::npos)
        << r.out;
  }
  const struct {
    QSXCommType type;
    const char *id, *rule;
  } records[] = {{QSX_COMM_TCPIP, "23411", "a port is a number from 1 to 9999"},
                 {QSX_COMM_TCPIP, "0", "a port is a number from 1 to 9999"},
                 {QSX_COMM_PIPES, "a b", "1 to 12 letters, digits, '.', '_' or '-'"}};
  for (const auto &c : records) {
    SCOPED_TRACE(c.id);
    QSXCfgEntry e;
    QSXCfgFile file{QSXLocation(server_.c_str()), "kovsrv.dat"};
    file.openRW();
    file.skipHeader();
    ASSERT_TRUE(file.read(e));
    e.set_commType(c.type);
    e.set_applicationID(c.id);
    ASSERT_EQ(file.write(e, 0), 1);
    file.close();
    const Outcome r = run(config_, "-start " + name_);
    EXPECT_EQ(r.rc, 1) << r.out;
    EXPECT_NE(r.out.find(std::string("application id \"") + c.id + "\" of " + server_ +
                         "kovsrv.dat"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(c.rule), std::string::npos) << r.out;
    EXPECT_EQ(pidOf(server_, "ovsmdem"), 0) << "started";
  }
}

// Every program of the system answers -h with its usage on standard output and exit code 0, and
// does nothing else: the running instance (whose settings KOVCONFIGSRV names, so that kovappex
// would stop its daemon) still serves, and no file appears in the working directory or the
// instance's directory.
TEST_F(SvCtlTest, EveryProgramAnswersHelpAndDoesNothingElse) {
  makeService(QSX_COMM_TCPIP);
  Outcome r = run(config_, "-start " + name_);
  ASSERT_EQ(r.rc, 0) << r.out;
  const int daemonPid = pidOf(server_, "ovsmdem"), serverPid = pidOf(server_, "ovcssrv");
  ASSERT_GT(daemonPid, 0);
  ASSERT_GT(serverPid, 0);
  const std::string cwd = dir() + "cwd";
  ASSERT_EQ(::mkdir(cwd.c_str(), 0700), 0);
  const std::string bin = std::string(KOV_BIN_DIR) + "/";
  // Program and a word its usage names.
  const struct {
    std::string path;
    const char *word;
  } programs[] = {
      {bin + "kovsvctl", "-status"},     {bin + "kovappex", "kovsvctl -stop"},
      {bin + "kovcssrv", "location"},    {bin + "kovcsclt", "slot"},
      {bin + "kovsmdem", "settings"},    {bin + "kovsmbck", "update"},
      {bin + "kovcrcl", "-c"},           {bin + "kovcfgcl", "-e"},
      {bin + "kovclcfg", "-work"},       {bin + "kovsrch", "-noseq"},
      {bin + "kovixsta", "-x"},          {bin + "kovfnsta", "-x"},
      {bin + "kovixctl", "-reset"},      {bin + "kovixdel", "-all"},
      {bin + "kovdmget", "-docmod"},     {bin + "kovtrace", "on"},
      {bin + "kovtrcd", "trace"},        {bin + "kovdemo", "instance"},
      {bin + "kovmkdict", "folder"},     {bin + "kovuxconv", "-sourcefile"},
      {bin + "kovfmtdump", "reader"},    {bin + "kovidxbench", "--queries"},
      {KOVVLTBENCH_PATH, "corpus_dir"},  {bin + "kovupdbench", "entries"},
      {bin + "kovloadbench", "searches"}, {bin + "kovroadbench", "seconds"},
  };
  const std::vector<std::string> instanceBefore = treeOf(server_);
  for (const auto &p : programs) {
    SCOPED_TRACE(p.path);
    std::string err;
    const Outcome h = runOut(cwd, server_, p.path + " -h", err);
    EXPECT_EQ(h.rc, 0) << h.out << err;
    EXPECT_NE(lower(h.out).find("usage"), std::string::npos) << h.out << err;
    EXPECT_NE(lower(h.out).find(lower(p.word)), std::string::npos) << h.out;
    EXPECT_EQ(err, "");
    EXPECT_EQ(treeOf(cwd), std::vector<std::string>()) << "written in the working directory";
  }
  EXPECT_EQ(treeOf(server_), instanceBefore) << "written in the instance directory";
  EXPECT_TRUE(OsClProcess(static_cast<uint32_t>(daemonPid)).isAlive());
  EXPECT_TRUE(OsClProcess(static_cast<uint32_t>(serverPid)).isAlive());
  r = run(config_, "-status " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(served());
  // A mistyped option is refused the same way: nothing stopped, no folder made.
  std::string err;
  EXPECT_EQ(runOut(cwd, server_, bin + "kovappex -stop", err).rc, 201);
  EXPECT_EQ(runOut(cwd, server_, bin + "kovmkdict -x", err).rc, 2);
  EXPECT_EQ(treeOf(cwd), std::vector<std::string>());
  r = run(config_, "-status " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
}

// The code of the reply to QSXQSERV over the service's transport (0 when served).
unsigned queryServerCode(QSXComInterface &c) {
  const std::string f = frameBytes(0, 0, 2, QSXRequestWriter("QSXQSERV").bytes(), 0, 0xFFFFFFFF);
  c.write(f.data(), f.size());
  unsigned char raw[20];
  c.read(reinterpret_cast<char *>(raw), 20);
  const QSXFrameHeader h = QSXFrameHeader::decode(raw);
  std::string payload(h.length, '\0');
  if (h.length) c.read(&payload[0], h.length);
  return h.code;
}

// A process of the instance killed: -status names it with exit code 5 while -start brings the
// instance back without a -stop first. A dead engine daemon: a client is told that the daemon
// does not run (213, which the client API reports as 33, SERVER_NOT_AVAILABLE) rather than losing
// its connection, and the start stops what was left and starts anew. A dead communication
// server: -status no longer says "started", and the start brings the server back while the
// engine daemon goes on.
TEST_F(SvCtlTest, DeadProcessIsNamedAndStartBringsTheInstanceBack) {
  makeService(QSX_COMM_TCPIP);
  Outcome r = run(config_, "-start " + name_);
  ASSERT_EQ(r.rc, 0) << r.out;

  // Kills the instance's `program` and waits until it has ended.
  auto killProgram = [&](const char *program) {
    const int pid = pidOf(server_, program);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(ended(pid));
  };
  // A start brings the instance back: it says so, -status is content and a client is served.
  auto expectStartBringsItBack = [&] {
    Outcome s = run(config_, "-start " + name_);
    EXPECT_EQ(s.rc, 0) << s.out;
    EXPECT_NE(s.out.find("Search service started."), std::string::npos) << s.out;
    s = run(config_, "-status " + name_);
    EXPECT_EQ(s.rc, 0) << s.out;
    EXPECT_TRUE(served());
  };

  // The engine daemon dies.
  ASSERT_NO_FATAL_FAILURE(killProgram("ovsmdem"));
  r = run(config_, "-status " + name_);
  EXPECT_EQ(r.rc, 5) << r.out;
  EXPECT_NE(r.out.find("engine daemon of the search service is not running"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("kovsvctl -start " + name_), std::string::npos) << r.out;
  {
    std::unique_ptr<QSXComInterface> client = connectClient();
    EXPECT_EQ(queryServerCode(*client), 213u);
    client->close();
  }
  expectStartBringsItBack();

  // The communication server dies; its workers serve on until they end.
  const int daemonPid = pidOf(server_, "ovsmdem");
  ASSERT_NO_FATAL_FAILURE(killProgram("ovcssrv"));
  r = run(config_, "-status " + name_);
  EXPECT_EQ(r.rc, 5) << r.out;
  EXPECT_NE(r.out.find("communication server of the search service is not running"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("has been started"), std::string::npos) << r.out;
  expectStartBringsItBack();
  EXPECT_EQ(pidOf(server_, "ovsmdem"), daemonPid) << "the engine daemon went on";
  const int serverPid = pidOf(server_, "ovcssrv");
  EXPECT_GT(serverPid, 0);
  r = run(config_, "-stop " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
  if (serverPid > 0) {
    EXPECT_TRUE(ended(serverPid));
  }
  EXPECT_EQ(countProcesses(server_), 0);
  EXPECT_EQ(countProcesses(server_, "ovsmdem"), 0);
}

// Every worker killed: the communication server starts new ones on its own, and -status, asked
// at once, waits for them and answers that the service runs (exit 0), not that it has no worker.
TEST_F(SvCtlTest, StatusRightAfterTheWorkersDiedWaitsForTheirRestart) {
  makeService(QSX_COMM_TCPIP, 2);
  Outcome r = run(config_, "-start " + name_);
  ASSERT_EQ(r.rc, 0) << r.out;
  ASSERT_TRUE(served());
  std::vector<int> workers;
  for (int pid; (pid = pidOf(server_, "ovcsclt")) > 0 && workers.size() < 10;) {
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(ended(pid));
    workers.push_back(pid);
  }
  ASSERT_FALSE(workers.empty());
  r = run(config_, "-status " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(r.out.find("has no worker"), std::string::npos) << r.out;
}

// The pids of the processes of `program` (its name without the first letter) whose command
// line names `location`.
std::vector<int> pidsOf(const std::string &location, const char *program) {
  std::vector<int> pids;
  std::string cmd = std::string("pgrep -f '[k]") + program + " .*" + location + "'";
  if (FILE *f = ::popen(cmd.c_str(), "r")) {
    for (int pid; std::fscanf(f, "%d", &pid) == 1;) pids.push_back(pid);
    ::pclose(f);
  }
  return pids;
}

// Fills the shared object that holds the instance's master table with 0xFF, as a member of the
// owner's group may.
void scribbleOverMasterTable(const std::string &instance) {
  QSXSettings settings(QSXLocation(instance.c_str()), 1);
  settings.init();
  const std::string file = qsxSystemObjectPath(settings.mtTableKey.mappingName());
  const int fd = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << file;
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  const std::string ff(static_cast<size_t>(st.st_size), '\xFF');
  EXPECT_EQ(::pwrite(fd, ff.data(), ff.size(), 0), static_cast<ssize_t>(ff.size()));
  ::close(fd);
}

// An instance whose master table was written over: -status names it damaged (exit code 6, not
// "started"); -stop ends every process of it (engine daemon, communication server, workers) by
// their recorded pids and removes its shared objects, and a -start then serves again. A -start
// on a damaged instance does the same stop first instead of keeping the broken daemon.
TEST_F(SvCtlTest, DamagedTablesAreNamedAndStopAndStartMendThem) {
  makeService(QSX_COMM_TCPIP);
  Outcome r = run(config_, "-start " + name_);
  ASSERT_EQ(r.rc, 0) << r.out;
  // Every process of the running instance.
  auto processes = [&] {
    std::vector<int> all = pidsOf(server_, "ovsmdem");
    for (const char *program : {"ovcssrv", "ovcsclt"})
      for (int pid : pidsOf(server_, program)) all.push_back(pid);
    return all;
  };
  auto expectAllEnded = [&](const std::vector<int> &pids) {
    for (int pid : pids) EXPECT_TRUE(ended(pid)) << "process " << pid << " still runs";
  };

  std::vector<int> before = processes();
  ASSERT_GE(before.size(), 3u);
  ASSERT_NO_FATAL_FAILURE(scribbleOverMasterTable(server_));
  r = run(config_, "-status " + name_);
  EXPECT_EQ(r.rc, 6) << r.out;
  EXPECT_NE(r.out.find("shared tables of the search service are damaged"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("kovsvctl -stop " + name_), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("has been started"), std::string::npos) << r.out;

  r = run(config_, "-stop " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("Search service stopped."), std::string::npos) << r.out;
  expectAllEnded(before);
  EXPECT_TRUE(processes().empty());
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!leftovers().empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(leftovers(), "") << "shared objects of the instance left";

  r = run(config_, "-start " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("Search service started."), std::string::npos) << r.out;
  EXPECT_TRUE(served());

  // Damaged again: the start ends the broken instance and starts it afresh.
  before = processes();
  ASSERT_GE(before.size(), 3u);
  ASSERT_NO_FATAL_FAILURE(scribbleOverMasterTable(server_));
  r = run(config_, "-start " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("were damaged"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Search service started."), std::string::npos) << r.out;
  expectAllEnded(before);
  r = run(config_, "-status " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(served());
}

// The names of the instance's slot mutexes in /dev/shm (anyone may list them while it runs).
std::vector<std::string> slotNames(const std::string &names) {
  std::vector<std::string> out;
  std::istringstream in(names);
  for (std::string name; in >> name;)
    if (name.find("SEM_CL_EMTRY") != std::string::npos) out.push_back("/dev/shm/" + name);
  return out;
}

// Removes the files of `paths` that user 65534 made (none of the instance's own): how many.
int removeTakenNames(const std::vector<std::string> &paths) {
  int taken = 0;
  for (const std::string &path : paths) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && st.st_uid == 65534) {
      ++taken;
      (void)::unlink(path.c_str());
    }
  }
  return taken;
}

// Another user who read the names of the worker slots' mutexes while the instance runs tries
// them in a tight loop, and every worker is killed: the slots keep their names through the run,
// nothing is taken, and the pool comes back and serves.
TEST_F(SvCtlTest, SlotNamesStayTheInstancesWhenItsWorkersDie) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  makeService(QSX_COMM_TCPIP, 2);
  Outcome r = run(config_, "-start " + name_);
  ASSERT_EQ(r.rc, 0) << r.out;
  ASSERT_TRUE(served());
  const std::vector<std::string> names = slotNames(leftovers());
  ASSERT_EQ(names.size(), 2u) << leftovers();
  // The other user: takes any of the names that is free, again and again for 10 seconds.
  const pid_t taker = ::fork();
  ASSERT_GE(taker, 0);
  if (taker == 0) {
    if (::setegid(65534) != 0 || ::seteuid(65534) != 0) ::_exit(2);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end)
      for (const std::string &path : names) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) ::close(fd);
      }
    ::_exit(0);
  }
  for (int round = 0; round < 2; ++round) {
    std::unique_ptr<QSXShGlobalEntryList> t(openTable());
    for (int p = 0; p < t->get_maxTasks(); ++p) {
      QSXShGlobalEntryList::Cursor c(*t);
      c.set_position(static_cast<uint32_t>(p));
      const int pid = t->elementAt(c).get_taskID();
      if (pid > 0) {
        EXPECT_EQ(::kill(pid, SIGKILL), 0);
        EXPECT_TRUE(ended(pid));
      }
    }
    t->handleSemaphore(1, 4);
    // The pool is back within the server's passes.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (countProcesses(server_) < 2 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(countProcesses(server_), 2) << "round " << round;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(taker, &status, 0), taker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(removeTakenNames(names), 0);
  if (countProcesses(server_) == 2) {
    EXPECT_TRUE(served());
  }
  r = run(config_, "-status " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
}

// A server that can get no worker (the names of its only slot were taken while it was down, and
// its engine ran on) says so: a client's request is answered at once with 213 (the client API's
// 33, SERVER_NOT_AVAILABLE), and -status says that no worker serves and exits 5.
TEST_F(SvCtlTest, ServiceWithoutWorkerSaysSoAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  makeService(QSX_COMM_TCPIP, 1, 1);
  Outcome r = run(config_, "-start " + name_);
  ASSERT_EQ(r.rc, 0) << r.out;
  ASSERT_TRUE(served());
  const std::vector<std::string> names = slotNames(leftovers());
  ASSERT_EQ(names.size(), 1u) << leftovers();
  // The server is killed; its worker ends with it.
  const int pid = pidOf(server_, "ovcssrv");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(ended(pid));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((fileExists(names[0]) || countProcesses(server_) > 0) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(createFilesAsUser(65534, names));
  r = run(config_, "-start " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
  r = run(config_, "-status " + name_);
  EXPECT_EQ(r.rc, 5) << r.out;
  EXPECT_NE(r.out.find("has no worker"), std::string::npos) << r.out;
  {
    std::unique_ptr<QSXComInterface> client = connectClient();
    // Answered, not left waiting until the client's bound (30 s) ends the read.
    EXPECT_EQ(queryServerCode(*client), 213u);
    client->close();
  }
  r = run(config_, "-stop " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(removeTakenNames(names), 1);
}

// Another user listens on another loopback address at the service's port and passes everything
// on between the owner's client (whose profile names that address) and the service: the owner's
// proof was made for the address the client reached, so the service refuses it (216), and the
// connection the other user holds is never admitted.
TEST_F(SvCtlTest, AProofRelayedFromAnotherAddressIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  makeService(QSX_COMM_TCPIP, 1);
  Outcome r = run(config_, "-start " + name_);
  ASSERT_EQ(r.rc, 0) << r.out;
  const uint16_t port = static_cast<uint16_t>(std::stoi(appId_));
  // The relay's address: IPv6 loopback where there is one, else another IPv4 loopback address.
  std::string relayAddress = "::1";
  int listener = osSocketListenTcp(relayAddress.c_str(), port, 4);
  if (listener < 0) {
    relayAddress = "127.0.0.3";
    listener = osSocketListenTcp(relayAddress.c_str(), port, 4);
  }
  ASSERT_GE(listener, 0);
  (void)osSocketClose(listener);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t relay = ::fork();
  ASSERT_GE(relay, 0);
  if (relay == 0) {
    if (::setegid(65534) != 0 || ::seteuid(65534) != 0) ::_exit(2);
    const int l = osSocketListenTcp(relayAddress.c_str(), port, 4);
    (void)::write(ready[1], l >= 0 ? "1" : "0", 1);
    if (l < 0) ::_exit(3);
    const int client = osSocketAccept(l);
    const int service = osSocketConnectTcp(kListen, port);
    if (client < 0 || service < 0) ::_exit(4);
    // Everything passes both ways until either side closes (20 s at most).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      OsSocketWatch w[2];
      w[0].fd = client;
      w[1].fd = service;
      w[0].read = w[1].read = true;
      if (osSocketPoll(w, 2, 1000) < 0) break;
      char buf[4096];
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        if (!w[i].readable) continue;
        const long n = osSocketReadNow(w[i].fd, buf, sizeof buf, false);
        if (n <= 0) {
          closed = true;
          break;
        }
        (void)osSocketWriteExact(w[1 - i].fd, buf, static_cast<size_t>(n), 2000);
      }
      if (closed) break;
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char up = '0';
  ASSERT_EQ(::read(ready[0], &up, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(up, '1');
  {
    QSXCxParameters p{};
    std::memcpy(p.bytes + QSXCxParameters::offApplication, appId_.c_str(), appId_.size());
    std::memcpy(p.bytes + QSXCxParameters::offAddress, relayAddress.c_str(), relayAddress.size());
    const int32_t idle = 30;
    std::memcpy(p.bytes + QSXCxParameters::offIdleSeconds, &idle, 4);
    QSXComInterface c(p);
    c.load(QSX_COMM_TCPIP);
    c.init(1);
    c.open();
    const std::string secret = instanceSecretOf(server_);
    EXPECT_EQ(proveOver(c, &secret), 216);
    c.close();
  }
  int status = 0;
  ASSERT_EQ(::waitpid(relay, &status, 0), relay);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The service goes on serving its owner at its own address.
  EXPECT_TRUE(served());
}

// Makes each of `dirs` as user 65534, open to everyone (mode 0777). True when all were made.
bool makeDirectoriesAsUser(const std::vector<std::string> &dirs) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::setegid(65534) != 0 || ::seteuid(65534) != 0) ::_exit(2);
    ::umask(0);
    for (const std::string &d : dirs)
      if (::mkdir(d.c_str(), 0777) != 0) ::_exit(3);
    ::_exit(0);
  }
  int status = -1;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another user took both places in /tmp of a pipes service's socket ("/tmp/kovcx-<id>" and
// "/tmp/kovcx-<id>.<uid>"), and the owner's home is missing, /tmp, or a folder the other user
// may write: the service still starts, listening below its instance's directory, and its client
// (whose profile names the instance) finds it there.
TEST_F(SvCtlTest, PipesServiceStartsWhateverItsHomeIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  makeService(QSX_COMM_PIPES, 1);
  const std::string usual = "/tmp/kovcx-" + appId_;
  const std::string ownUid = usual + "." + std::to_string(::geteuid());
  const std::string openHome = "/tmp/kovhome-" + appId_;  // the other user's
  ASSERT_TRUE(makeDirectoriesAsUser({usual, ownUid, openHome}));
  for (const std::string &home : {std::string("/nonexistent"), std::string("/tmp"), openHome}) {
    SCOPED_TRACE(home);
    const Outcome r = runShell(std::string("PATH=") + KOV_BIN_DIR + ":$PATH HOME=" + home +
                               " KOVCONFIGSRV=" + config_ + " " + KOVSVCTL_PATH + " -start " +
                               name_ + " 2>&1 </dev/null");
    EXPECT_EQ(r.rc, 0) << r.out;
    if (r.rc != 0) continue;
    EXPECT_TRUE(fileExists(server_ + "kovcx-" + appId_ + "/socket"));
    EXPECT_TRUE(served());
    EXPECT_EQ(run(config_, "-stop " + name_).rc, 0);
  }
  // The other user's folders were neither used nor changed.
  for (const std::string &d : {usual, ownUid, openHome}) {
    EXPECT_TRUE(dirEntries(d).empty()) << d;
    EXPECT_EQ(::rmdir(d.c_str()), 0) << d;
  }
}

// The service reads only its owner's configuration: with its folder open to others' writes,
// another user's kovsrv.ini (its own file, mode 0666) in place of the owner's, the owner's made
// writable by others, or a link in its place, -start refuses with an error that names the file
// or folder and the fault, and nothing of the instance runs; the owner's own files start it.
TEST_F(SvCtlTest, StartRefusesSettingsAnotherUserCouldHaveWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  makeService(QSX_COMM_TCPIP, 1);
  const std::string ini = server_ + "kovsrv.ini", dat = server_ + "kovsrv.dat";
  const std::string own = readFileBytes(ini);
  // The other user's settings: the owner's with another listen address and admission time.
  std::string foreign = own;
  const size_t at = foreign.find("ListenAddress=");
  ASSERT_NE(at, std::string::npos);
  foreign.insert(at, "ListenAddress=127.0.0.3\nAdmitTimeOut=3000\n");
  const std::string folder = server_.substr(0, server_.size() - 1);
  // The other user may pass through the folders above the instance's.
  ASSERT_EQ(::chmod(dir().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(config_.c_str(), 0711), 0);
  struct Case {
    const char *what;
    std::function<bool()> spoil;
    std::string named;  // the path the error names
    const char *fault;
  };
  const std::vector<Case> cases = {
      {"folder open to others' writes, settings replaced by another user",
       [&] {
         return ::chmod(server_.c_str(), 0777) == 0 && ::unlink(ini.c_str()) == 0 &&
                createFilesAsUser(65534, {ini}) && ::chmod(ini.c_str(), 0666) == 0 &&
                writeFileBytes(ini, foreign);
       },
       folder, "is writable by other users"},
      {"settings of another user",
       [&] { return writeFileBytes(ini, foreign) && ::chown(ini.c_str(), 65534, 65534) == 0; },
       ini, "is owned by user 65534"},
      {"the owner's settings writable by others",
       [&] { return ::chmod(ini.c_str(), 0666) == 0; }, ini, "is writable by other users"},
      {"a link in place of the settings",
       [&] {
         const std::string other = dir() + "other.ini";
         return writeFileBytes(other, own) && ::unlink(ini.c_str()) == 0 &&
                ::symlink(other.c_str(), ini.c_str()) == 0;
       },
       ini, "is a symbolic link"},
      {"the service record of another user",
       [&] { return ::chown(dat.c_str(), 65534, 65534) == 0; }, dat, "is owned by user 65534"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.spoil());
    Outcome r = run(config_, "-start " + name_);
    EXPECT_NE(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.fault), std::string::npos) << r.out;
    EXPECT_EQ(countProcesses(server_, "ovsmdem"), 0);
    EXPECT_EQ(countProcesses(server_, "ovcssrv"), 0);
    // The owner's configuration again.
    ASSERT_EQ(::chmod(server_.c_str(), 0700), 0);
    (void)::unlink(ini.c_str());
    ASSERT_TRUE(writeFileBytes(ini, own));
    ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
    ASSERT_EQ(::chown(dat.c_str(), 0, 0), 0);
  }
  Outcome r = run(config_, "-start " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(served());
}

// A start that cannot serve says why at once: the listen address taken by another program
// (EADDRINUSE with the address, before the communication server's polls would run out), a
// settings file that cannot be opened (the system's reason beside its name). Nothing of the
// instance is left running, and the start works once the cause is gone.
TEST_F(SvCtlTest, AStartThatCannotServeSaysWhyAtOnce) {
  makeService(QSX_COMM_TCPIP, 3);
  const int taken = osSocketListenTcp(kListen, static_cast<uint16_t>(std::stoi(appId_)), 1);
  ASSERT_GE(taken, 0);
  const auto start = std::chrono::steady_clock::now();
  Outcome r = run(config_, "-start " + name_);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  (void)osSocketClose(taken);
  EXPECT_NE(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("EADDRINUSE"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string(kListen) + " port " + appId_ + ": Address already in use"),
            std::string::npos)
      << r.out;
  // The server's polls alone would take 15 s here (3 tasks, 5 polls each, 1 s apart).
  EXPECT_LT(took, 12.0) << r.out;
  std::printf("start with the address taken: %.1f s\n%s", took, r.out.c_str());
  EXPECT_EQ(countProcesses(server_, "ovsmdem"), 0);
  EXPECT_EQ(countProcesses(server_, "ovcssrv"), 0);

  const std::string ini = server_ + "kovsrv.ini", aside = server_ + "aside.ini";
  ASSERT_EQ(::rename(ini.c_str(), aside.c_str()), 0);
  r = run(config_, "-start " + name_);
  EXPECT_NE(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find(ini), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ENOENT No such file or directory"), std::string::npos) << r.out;
  ASSERT_EQ(::rename(aside.c_str(), ini.c_str()), 0);

  r = run(config_, "-start " + name_);
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(served());
}

}  // namespace
