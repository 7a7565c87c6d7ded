// QSXBackgroundProcess and its three kinds: start the background program "kovsmbck" for one
// index function and hand the index over to it.
#pragma once
#include <cstdint>

class QSXSMEnvironment;
class QSXIndexCatalogEntryProxy;
class QSXIdxFunctionController;

class QSXBackgroundProcess {
public:
  QSXBackgroundProcess(QSXSMEnvironment &env, QSXIndexCatalogEntryProxy &proxy)
      : proxy_(&proxy), env_(&env) {}
  QSXBackgroundProcess(const QSXBackgroundProcess &o) : proxy_(o.proxy_), env_(o.env_) {}
  QSXBackgroundProcess &operator=(const QSXBackgroundProcess &) = delete;
  // Gives back what prepare took and start did not hand over.
  virtual ~QSXBackgroundProcess();

  virtual const char *get_exeName() const { return "kovsmbck.exe"; }
  virtual const char *get_functionName() const = 0;
  virtual QSXIdxFunctionController *get_controller() = 0;

  // The controller's check, the hand-over event reset, the check again, a background slot.
  void prepare();
  // Starts the program with the instance path, the function and the index ID, and waits (the
  // hand-over time-out) until it has taken the index over; a program that ends before it posts
  // gives 1062 at once.
  void start();
  // Posts the event and gives back the hand-over mutex and the reservation, when still held.
  void release();

protected:
  QSXIndexCatalogEntryProxy *proxyOf() const { return proxy_; }

private:
  QSXIndexCatalogEntryProxy *proxy_;
  QSXSMEnvironment *env_;
  // 1: event reset (hand-over mutex held), 2: slot reserved, 4: hand-over failed after the start
  uint16_t flags_ = 0;
};

class QSXBackgroundUpdate : public QSXBackgroundProcess {
public:
  using QSXBackgroundProcess::QSXBackgroundProcess;
  ~QSXBackgroundUpdate() override { release(); }
  const char *get_functionName() const override { return "UPDATE"; }
  QSXIdxFunctionController *get_controller() override;
};

class QSXBackgroundReorg : public QSXBackgroundProcess {
public:
  using QSXBackgroundProcess::QSXBackgroundProcess;
  ~QSXBackgroundReorg() override { release(); }
  const char *get_functionName() const override { return "REORG"; }
  QSXIdxFunctionController *get_controller() override;
};

class QSXBackgroundCleanUp : public QSXBackgroundProcess {
public:
  using QSXBackgroundProcess::QSXBackgroundProcess;
  ~QSXBackgroundCleanUp() override { release(); }
  const char *get_functionName() const override { return "CLEANUP"; }
  QSXIdxFunctionController *get_controller() override;
};
