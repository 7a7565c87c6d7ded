// Test harness of the tests that need a running instance: the daemon started from the build's
// programs and this process's server environment attached to it.
#pragma once
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "engine/server/daemon.h"
#include "engine/server/environment.h"
#include "engine/server/procsvc.h"
#include "engine/server/semhandler.h"
#include "services/config/zylconfig.h"
#include "tests/engine/server/serverfixture.h"

// Puts the build's program directory first on PATH and registers it for the process services,
// so that the daemon and the background programs of this build are the ones started.
inline void useBuiltPrograms() {
  std::string path = std::string(KOV_BIN_DIR) + ":" + (getenv("PATH") ? getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);
  QSXProcessServices::addProgramDirectory(KOV_BIN_DIR);
}

// An instance whose daemon runs once startDaemon() was called; stopDaemon() deletes this
// process's environment, stops the daemon and waits until its objects are gone.
class DaemonInstanceTest : public InstanceTest {
protected:
  void startDaemon() {
    useBuiltPrograms();
    ASSERT_TRUE(QSXZylConfigFile::createZylMasterConfigFileIfRequired(QSXLocation(dir().c_str())));
    settings_ = settings();
    QSXDaemon d(*settings_);
    int already = 0;
    d.start(already);
  }
  void stopDaemon() {
    QSXSMEnvironment::deleteInstance();
    if (settings_) {
      QSXDaemon d(*settings_);
      (void)d.stop();
    }
    settings_.reset();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!leftovers().empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::unique_ptr<QSXSettings> settings_;
};

// An instance whose daemon runs, with this process's server environment attached (`env_`). A
// test that wants other semaphore time-outs sets them before calling SetUp() of this class;
// TearDown() puts the defaults back, stops the daemon and waits until its objects are gone.
class StartedInstanceTest : public DaemonInstanceTest {
protected:
  void SetUp() override {
    InstanceTest::SetUp();
    startDaemon();
    env_ = &QSXSMEnvironment::instance(QSXLocation(dir().c_str()));
    env_->init();
  }
  void TearDown() override {
    stopDaemon();
    qsxSemTimeouts() = QSXSemTimeouts();
    InstanceTest::TearDown();
  }

  QSXSMEnvironment *env_ = nullptr;
};
