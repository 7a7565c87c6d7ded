// Test harness of a running service with one worker: an instance whose daemon runs, a client
// table of one slot with its entry mutex, a listener of the service's transport served by an
// admission thread of this process (as the communication server runs it), and the worker program
// kovcsclt started on the admission's hand-off channel (passed at descriptor 3).
#pragma once
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/os/process.h"
#include "common/os/socket.h"
#include "engine/dispatch/clienttable.h"
#include "engine/dispatch/comsem.h"
#include "platform/transports/comintf.h"
#include "programs/server/admission.h"
#include "programs/server/commsettings.h"
#include "services/error/exception.h"
#include "tests/programs/server/proveclient.h"
#include "tests/engine/server/startedinstance.h"

template <class F> bool waitFor(F done, int seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class WorkerServiceTest : public DaemonInstanceTest {
protected:
  // Starts the daemon, the slot and one worker on a listener of `type` (a free TCP port, or a
  // socket name of this process).
  void startService(QSXCommType type) {
    startDaemon();
    type_ = type;
    QSXCfgEntry record;
    record.set_commType(type);
    record.set_maxTasks(1);
    record.set_instancePath(dir().c_str());  // the worker reads its settings from "kovsrv.ini"
    record.set_instanceFN("kovsrv.ini");
    if (type == QSX_COMM_TCPIP) {
      ASSERT_EQ(qsxEnsureKeyFile(dir() + QSX_INSTANCE_KEY_FILE, QSX_INSTANCE_KEY_MODE), 0);
      int probe = osSocketListenTcp("127.0.0.1", 0, 1);
      uint16_t port = 0;
      ASSERT_EQ(osSocketLocalPort(probe, &port), 0);
      (void)osSocketClose(probe);
      appId_ = std::to_string(port);
    } else {
      static int counter = 0;
      appId_ = "w" + std::to_string(getpid()) + "x" + std::to_string(++counter);
    }
    record.set_applicationID(appId_.c_str());
    std::memcpy(params_.bytes + QSXCxParameters::offApplication, appId_.c_str(), appId_.size());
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
    listener_->load(type);
    listener_->init(0);
    listener_->create();
    int fd = 0;
    std::memcpy(&fd, listener_->get_handlePointer(), 4);
    ASSERT_EQ(osSocketHandOffPair(channel_), 0);
    QSXCommSettings settings;
    settings.readOfRecord(table_->get_record());
    QSXAdmissionOptions options;
    options.admitMs = settings.admitTimeOut * 1000;
    options.log = &refusals_;
    options.secret = qsxInstanceSecretReader(dir() + QSX_INSTANCE_KEY_FILE);
    admission_.reset(new QSXAdmission(fd, channel_[0], options));
    admissionThread_ = std::thread([this] { (void)admission_->run(); });
    entry().set_status(QSX_COMM_STARTED);
    OsClNewAsyncProcess worker(KOVCSCLT_PATH);
    worker.addArgument(location_->get_value());
    worker.addArgument(1);
    worker.passDescriptor(channel_[1]);
    ASSERT_TRUE(worker.launch());
    pid_ = static_cast<uint32_t>(worker.getLaunchResult());
    ASSERT_TRUE(waitFor([&] { return entry().get_status() == QSX_COMM_WAITING; }));
    EXPECT_EQ(entry().get_taskID(), static_cast<int>(pid_));
  }
  // Stops the admission and the worker (kill byte and an empty message that wakes it; killed
  // after 10 s), and closes the listener and the channel.
  void stopService() {
    if (admission_) {
      admission_->stop();
      admissionThread_.join();
      admission_.reset();
    }
    if (pid_ && OsClProcess(pid_).isAlive()) {
      table_->set_killByte(1);
      (void)osSocketPassNothing(channel_[0]);
      if (!waitFor([&] { return !OsClProcess(pid_).isAlive(); }, 10)) (void)OsClProcess(pid_).kill();
    }
    pid_ = 0;
    for (int &fd : channel_)
      if (fd >= 0) (void)osSocketClose(fd), fd = -1;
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
    if (type_ == QSX_COMM_PIPES) ::rmdir(("/tmp/kovcx-" + appId_).c_str());
    stopDaemon();
    InstanceTest::TearDown();
  }
  QSXShClientEntry &entry() { return table_->elementAt(*cursor_); }
  // Connects and leaves at once (wakes a worker waiting for a client).
  void poke() {
    try {
      QSXComInterface c(params_);
      c.load(type_);
      c.init(1);
      c.open();
      c.close();
    } catch (const QSXException &) {
    }
  }

  QSXCommType type_ = QSX_COMM_TCPIP;
  std::string appId_;
  QSXCxParameters params_{};
  std::unique_ptr<QSXLocation> location_;
  std::unique_ptr<QSXShGlobalEntryList> table_;
  std::unique_ptr<QSXShGlobalEntryList::Cursor> cursor_;
  std::unique_ptr<QSXComEntrySem> entrySem_;
  std::unique_ptr<QSXComInterface> listener_;
  uint32_t pid_ = 0;
  int channel_[2] = {-1, -1};
  QSXRefusalLog refusals_;
  std::unique_ptr<QSXAdmission> admission_;
  std::thread admissionThread_;
};
