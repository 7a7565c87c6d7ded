// The client API end to end: sessions on a temporary instance over the local transport (the
// request runs in this process) and over TCP to a worker program; an unknown service and a
// stopped TCP service.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/os/process.h"
#include "common/os/socket.h"
#include "engine/dispatch/clienttable.h"
#include "engine/dispatch/comsem.h"
#include "engine/server/environment.h"
#include "platform/clientapi/kovapi.h"
#include "platform/transports/comintf.h"
#include "services/error/exception.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/platform/clientapi/apiservice.h"

namespace {

template <class F> bool waitFor(F done, int seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A free TCP port of this machine (nothing listens on it when this returns).
std::string freePort() {
  int probe = osSocketListenTcp("127.0.0.1", 0, 1);
  uint16_t port = 0;
  EXPECT_EQ(osSocketLocalPort(probe, &port), 0);
  (void)osSocketClose(probe);
  return std::to_string(port);
}

// What a session can do while the index commands are not served: the server answers them as
// not supported (80); the session ends cleanly.
void sessionAnswers(const std::string &service) {
  QSXHANDLE session = 0;
  ASSERT_EQ(apiStart(service, session), 0);
  int32_t diag, length = -1;
  const char *reply = nullptr;
  EXPECT_EQ(QSXLISTINDEXES(session, &length, &reply, &diag), 80);
  const std::string name = QSXRequestWriter().item(60, "NOIDX").bytes();
  QSXHANDLE index = 0;
  EXPECT_EQ(QSXOPENINDEX(session, static_cast<int32_t>(name.size()), name.data(), &index, &diag),
            80);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(QSXENDSESSION(session, &diag), 0);
}

class LocalSessionTest : public DaemonInstanceTest {
protected:
  void SetUp() override {
    InstanceTest::SetUp();
    startDaemon();
  }
  void TearDown() override {
    stopDaemon();
    InstanceTest::TearDown();
  }
};

TEST_F(LocalSessionTest, ARequestRunsInThisProcessAndTheSessionEnds) {
  ApiClientConfig config({{"LOCAL", QSX_COMM_LOCAL, "", dir()}});
  sessionAnswers("local");
  // The conversation's environment went with the end of the session.
  EXPECT_EQ(QSXSMEnvironment::current(), nullptr);
  QSXHANDLE session = 0;
  EXPECT_EQ(apiStart("other", session), 16);
}

// A running instance with a client table of one slot and one worker on a TCP listener.
class TcpSessionTest : public DaemonInstanceTest {
protected:
  void SetUp() override {
    InstanceTest::SetUp();
    startDaemon();
    port_ = freePort();
    QSXCfgEntry record;
    record.set_commType(QSX_COMM_TCPIP);
    record.set_maxTasks(1);
    record.set_applicationID(port_.c_str());
    std::memcpy(params_.bytes + QSXCxParameters::offApplication, port_.c_str(), port_.size());
    location_.reset(new QSXLocation(dir().c_str()));
    table_.reset(new QSXShGlobalEntryList(QSXShGlobalEntryList::tableKey(*location_), *location_, 1));
    table_->init(QSX_PROXY_SERVER, &record);
    cursor_.reset(new QSXShGlobalEntryList::Cursor(*table_));
    ASSERT_TRUE(table_->setToFirst(*cursor_));
    QSXSharedKey key(location_->get_value());
    QSXComEntrySem::generate_key(key, 0);
    entrySem_.reset(new QSXComEntrySem(key, entry()));
    entrySem_->create();
    listener_.reset(new QSXComInterface(params_));
    listener_->load(QSX_COMM_TCPIP);
    listener_->init(0);
    listener_->create();
    int fd = 0;
    std::memcpy(&fd, listener_->get_handlePointer(), 4);
    entry().set_status(QSX_COMM_STARTED);
    OsClNewAsyncProcess worker(KOVCSCLT_PATH);
    worker.addArgument(location_->get_value());
    worker.addArgument(1);
    worker.passDescriptor(fd);
    ASSERT_TRUE(worker.launch());
    pid_ = static_cast<uint32_t>(worker.getLaunchResult());
    ASSERT_TRUE(waitFor([&] { return entry().get_status() == QSX_COMM_WAITING; }));
  }
  // Stops the worker (kill byte and a connection that wakes it) and closes the listener.
  void stopService() {
    if (pid_ && OsClProcess(pid_).isAlive()) {
      table_->set_killByte(1);
      try {
        QSXComInterface c(params_);
        c.load(QSX_COMM_TCPIP);
        c.init(1);
        c.open();
        c.close();
      } catch (const QSXException &) {
      }
      if (!waitFor([&] { return !OsClProcess(pid_).isAlive(); }, 10)) (void)OsClProcess(pid_).kill();
    }
    pid_ = 0;
    if (listener_) listener_->close();
    listener_.reset();
  }
  void TearDown() override {
    stopService();
    if (entrySem_) entrySem_->smartClose();
    entrySem_.reset();
    if (table_) table_->handleSemaphore(1, 4);
    cursor_.reset();
    table_.reset();
    stopDaemon();
    InstanceTest::TearDown();
  }
  QSXShClientEntry &entry() { return table_->elementAt(*cursor_); }

  std::string port_;
  QSXCxParameters params_{};
  std::unique_ptr<QSXLocation> location_;
  std::unique_ptr<QSXShGlobalEntryList> table_;
  std::unique_ptr<QSXShGlobalEntryList::Cursor> cursor_;
  std::unique_ptr<QSXComEntrySem> entrySem_;
  std::unique_ptr<QSXComInterface> listener_;
  uint32_t pid_ = 0;
};

TEST_F(TcpSessionTest, SessionsToAWorkerAndAStoppedService) {
  ApiClientConfig config({{"TCPSVC", QSX_COMM_TCPIP, port_, ""}});
  sessionAnswers("tcpsvc");
  sessionAnswers("TcpSvc");  // the worker serves the next client
  stopService();
  QSXHANDLE session = 0;
  EXPECT_EQ(apiStart("tcpsvc", session), 33);
  EXPECT_EQ(session, 0u);
}

}  // namespace
