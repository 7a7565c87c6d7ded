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
  // hand-over time-out) until it has taken the index over and started the function. A program
  // that ends before it posts is replaced once (and the start returns without a program of its
  // own when the function runs meanwhile); a second one gives 1062 at once.
  void start();
  // Posts the event and gives back the hand-over mutex and the reservation, when still held.
  void release();

  // The restart of an update whose program died, noticed by an index creation (proxy.cpp),
  // without a wait: starts "kovsmbck" with the function "RESTART" and the index ID, which asks
  // for the update as an update request does and waits for the hand-over in its own process.
  // A failed start is logged by its throw sequence and otherwise ignored.
  static void restartDeadUpdate(QSXSMEnvironment &env, const char *indexID);

protected:
  QSXIndexCatalogEntryProxy *proxyOf() const { return proxy_; }

private:
  // After a program ended before it posted: the controller's check, the event reset, the check
  // again (as prepare; the reservation stays). False when the function runs meanwhile (1032);
  // other refusals throw.
  bool takeHandOverAgain();

  QSXIndexCatalogEntryProxy *proxy_;
  QSXSMEnvironment *env_;
  // 1: event reset (hand-over mutex held), 2: slot reserved, 4: hand-over failed after the start
  uint16_t flags_ = 0;
};

// Marks the calling thread as serving an update request while the object lives: a dead update
// run that an index creation of the thread notices is then restarted by that request's own
// start, not by a restarting program.
class QSXUpdateRequestScope {
public:
  QSXUpdateRequestScope();
  ~QSXUpdateRequestScope();
  QSXUpdateRequestScope(const QSXUpdateRequestScope &) = delete;
  QSXUpdateRequestScope &operator=(const QSXUpdateRequestScope &) = delete;
  static bool active();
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
