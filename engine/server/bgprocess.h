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
  // When the check finds the function running (1032) because of a program that this process
  // started in place of a run whose program died (set_inPlaceOfDeadRun), and that program still
  // runs, the request is served by it: prepare takes nothing and start starts nothing.
  void prepare();
  // Starts the program with the instance path, the function and the index ID, and waits (the
  // hand-over time-out) until it has taken the index over and started the function. A program
  // that ends before it posts is replaced once (and the start returns without a program of its
  // own when the function runs meanwhile); a second one gives 1062 at once.
  void start();
  // Posts the event and gives back the hand-over mutex and the reservation, when still held.
  void release();
  // This start replaces a run whose program died (the status call's restart): once it has been
  // handed over, the program is remembered for the index and function, for prepare above.
  void set_inPlaceOfDeadRun() { inPlaceOfDeadRun_ = true; }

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
  bool inPlaceOfDeadRun_ = false;
  bool served_ = false;  // prepare found the function run by such a program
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
