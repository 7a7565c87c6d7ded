// The function controllers of an index: search, update, queue, clean-up, reorganisation,
// automatic and the four periodic functions.
#pragma once
#include <memory>

#include "engine/server/ctrbase.h"
#include "engine/server/indexinfo.h"

// Admits searches; counts each running search of this process on the in-use counters of the
// database sets it reads. Takes no run indicator and writes no record.
class QSXSearchCtr : public QSXIdxFunctionController {
public:
  QSXSearchCtr(QSXSMEnvironment *env, QSXAtElementHandler *handler);
  void start() override;
  // As start, but a refusal of check() is answered instead of raised: false with the server
  // return code in `refusal`, nothing counted. One element lock covers the test and the start.
  bool tryStart(long &refusal);
  void stop() override;
  using QSXIdxFunctionController::stop;
  // isReady, then 1036 for an index without primary database, 1029 while mutex 8 is held.
  void check() override;
  void cancel() override;
  void recover() override {}
  void isReady() const override;
  // The snapshot while started, else the shared values.
  void get_currentDB(QSXActiveDB &primary, QSXActiveDB &secondary) const;
  unsigned char get_feature() const;
  // A started search whose access failed: when a run has switched the index's active sets since
  // the start (another process's run removes the sets it replaced without waiting for this
  // process's searches), the search is counted on the active sets instead, and they are
  // answered (true). False when the sets are those of the start. Raises as check() does when
  // the index refuses searches now (1029 while a run holds the database reservation).
  bool followSwitch(QSXActiveDB &primary, QSXActiveDB &secondary);

private:
  // Counts the search on the active sets and keeps them as its snapshot. REQUIRES: the element
  // lock, check() passed under it.
  void begin();
  // Increases the in-use counters of the sets p and s (none changed when it fails).
  void countOn(QSXActiveDB p, QSXActiveDB s, const char *fn);
  void resetSem();
  QSXActiveDB primary_ = QSX_ACTIVE_DB_NONE;
  QSXActiveDB secondary_ = QSX_ACTIVE_DB_NONE;
  unsigned char feature_ = 0;
};

class QSXUpdateCtr : public QSXIdxFunctionController {
public:
  QSXUpdateCtr(QSXSMEnvironment *env, QSXAtElementHandler *handler);
  ~QSXUpdateCtr() override;
  void start() override;
  void stop() override;
  using QSXIdxFunctionController::stop;
  void check() override;
  void cancel() override;
  void recover() override;
  void isReady() const override;
  void iCheck();
  // Ends a pass and keeps the update going (mutex 0 stays held).
  void continues();
  void waitForUpdateDB();
  void set_counts(unsigned long primary, unsigned long update);
  void get_currentDB(QSXActiveDB &primary, QSXActiveDB &secondary) const;
  const QSXTime &get_lastStopTime() const { return shared_->_lastStopTime; }
  // Once per run: takes mutex 8, then waits for the counters of the current sets.
  void reserveDB();
  QSXIndexFileService *get_fileService();
  bool isStarted() const { return (flags_ & QSX_CTR_STARTED) != 0; }
  bool isContinuing() const { return (flags_ & QSX_CTR_CONTINUES) != 0; }

private:
  void nextDB();
  void removeOldDB(QSXActiveDB primary, QSXActiveDB secondary, unsigned char feature);
  void failCleanup();
  QSXAtUpdateCtr *sharedU() const { return static_cast<QSXAtUpdateCtr *>(shared_); }
  QSXAtUpdateCtr *workingU() const { return static_cast<QSXAtUpdateCtr *>(working_); }

  uint32_t primaryCount_ = 0;
  uint32_t updateCount_ = 0;
  std::unique_ptr<QSXAtUpdateCtr> backupU_;
  std::unique_ptr<QSXIndexFileService> fileService_;
};

class QSXQueueCtr : public QSXIdxFunctionController {
public:
  QSXQueueCtr(QSXSMEnvironment *env, QSXAtElementHandler *handler, QSXUpdateCtr *update);
  void start() override;
  void stop() override;
  using QSXIdxFunctionController::stop;
  void check() override { isReady(); }
  void cancel() override;
  void recover() override {}
  void isReady() const override;
  void set_queueCount(long count) { count_ = static_cast<int32_t>(count); }

private:
  QSXAtQueueCtr *workingQ() const { return static_cast<QSXAtQueueCtr *>(working_); }
  int32_t count_ = 0;
  int32_t inUpdate_ = 0;
  std::unique_ptr<QSXAtQueueCtr> backupQ_;
};

class QSXCleanCtr : public QSXIdxFunctionController {
public:
  QSXCleanCtr(QSXSMEnvironment *env, QSXAtElementHandler *handler);
  void start() override;
  void stop() override;
  using QSXIdxFunctionController::stop;
  void check() override;
  void cancel() override;
  void recover() override;
  void isReady() const override;
  void get_currentDB(QSXActiveDB &primary, QSXActiveDB &secondary) const;
};

class QSXReorgCtr : public QSXIdxFunctionController {
public:
  QSXReorgCtr(QSXSMEnvironment *env, QSXAtElementHandler *handler, QSXUpdateCtr *update);
  ~QSXReorgCtr() override;
  void start() override;
  void stop() override;
  using QSXIdxFunctionController::stop;
  void check() override;
  void cancel() override;
  void recover() override;
  void isReady() const override;
  void iCheck();
  void waitForReorgDB();
  void set_docCounts(unsigned long primary, unsigned long update);
  void reserveDB();
  QSXIndexFileService *get_fileService();
  void get_currentDB(QSXActiveDB &primary, QSXActiveDB &secondary) const;

private:
  void nextDB();
  void removeOldDB(QSXActiveDB primary, QSXActiveDB secondary, unsigned char feature);
  void releaseOwn();
  QSXUpdateCtr *update_;
  uint32_t primaryCount_ = 0;
  uint32_t updateCount_ = 0;
  bool tookFunction_ = false;
  std::unique_ptr<QSXIndexFileService> fileService_;
};

class QSXAutoCtr : public QSXIdxFunctionController {
public:
  QSXAutoCtr(QSXSMEnvironment *env, QSXAtElementHandler *handler);
  void start() override;
  void stop() override;
  using QSXIdxFunctionController::stop;
  void check() override;
  void cancel() override;
  void recover() override;
  void isReady() const override;
  void setAutoFlag();
  void clearAutoFlag();
  int get_autoFlag() const;

private:
  QSXAtAutoCtr *workingA() const { return static_cast<QSXAtAutoCtr *>(working_); }
  std::unique_ptr<QSXAtAutoCtr> backupA_;
};

// The family of the four periodic controllers (one run indicator: mutex 3).
class QSXPeriodicFktCtr : public QSXIdxFunctionController {
public:
  // `n`: periodic record 1..4; `marker`: the running marker activate sets.
  QSXPeriodicFktCtr(QSXSMEnvironment *env, QSXAtElementHandler *handler, int n, uint8_t marker,
                    const char *name);
  void start() override;
  void stop() override;
  using QSXIdxFunctionController::stop;
  void check() override;
  void cancel() override;
  void recover() override;
  void isReady() const override;
  virtual void activate();
  virtual void get_progress(QSXTime &a, QSXTime &c, QSXTime &b, long &svalue,
                            unsigned long &uvalue);
  void set_timeC(const QSXTime &t) { timeC_ = t; }
  void set_timeB(const QSXTime &t) { timeB_ = t; }

protected:
  QSXAtPCtr *workingP() const { return static_cast<QSXAtPCtr *>(working_); }
  QSXAtPCtr *sharedP() const { return static_cast<QSXAtPCtr *>(shared_); }
  QSXTime timeC_;
  QSXTime timeB_;
  uint8_t marker_;
  const char *name_;
  std::unique_ptr<QSXAtPCtr> backupP_;
};

class QSXPCleanCtr : public QSXPeriodicFktCtr {
public:
  QSXPCleanCtr(QSXSMEnvironment *env, QSXAtElementHandler *h)
      : QSXPeriodicFktCtr(env, h, 1, 3, "QSXPCleanCtr") {}
};
class QSXPReorgCtr : public QSXPeriodicFktCtr {
public:
  QSXPReorgCtr(QSXSMEnvironment *env, QSXAtElementHandler *h)
      : QSXPeriodicFktCtr(env, h, 2, 2, "QSXPReorgCtr") {}
};
class QSXPUpdateGIDCtr : public QSXPeriodicFktCtr {
public:
  QSXPUpdateGIDCtr(QSXSMEnvironment *env, QSXAtElementHandler *h)
      : QSXPeriodicFktCtr(env, h, 3, 1, "QSXPUpdateGIDCtr") {}
  // Under the element lock: times B and C unset, times A and D now.
  void beginCycle();
};
class QSXPUpdateCtr : public QSXPeriodicFktCtr {
public:
  QSXPUpdateCtr(QSXSMEnvironment *env, QSXAtElementHandler *h)
      : QSXPeriodicFktCtr(env, h, 4, 1, "QSXPUpdateCtr") {}
};
