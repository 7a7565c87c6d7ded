// QSXIdxFunctionController: the abstract function controller of one index, function and
// process, with the protocol every controller follows (check, start, stop, cancel, recover).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/server/atentry.h"
#include "engine/server/elemhandler.h"
#include "engine/server/semhandler.h"

class QSXSMEnvironment;
class QSXIndexFileService;

// Flag bits of the controllers.
enum : uint32_t {
  QSX_CTR_STARTED = 1,
  QSX_CTR_STOP_REASON = 2,
  QSX_CTR_CONTINUES = 4,
  QSX_CTR_DB_RESERVED = 8,
};

class QSXIdxFunctionController {
public:
  QSXIdxFunctionController(QSXSMEnvironment *env, QSXAtElementHandler *handler, QSXAtCtr *shared,
                           QSXAtCtr *working);
  QSXIdxFunctionController(const QSXIdxFunctionController &) = delete;
  QSXIdxFunctionController &operator=(const QSXIdxFunctionController &) = delete;
  virtual ~QSXIdxFunctionController();

  virtual void start() = 0;
  virtual void stop() = 0;
  // Under the element lock: the working disabled time set to now / unset, then save.
  virtual void disable();
  virtual void enable();
  // Stops with a reason: the reason is kept and the stop flag set, then stop().
  virtual void stop(const QSXReason &reason);
  // Throws the QSXException that refuses the function now; returns when it may run.
  virtual void check() = 0;
  virtual void cancel() = 0;
  // Repairs function states whose process ended (the element handler's repair).
  virtual void recover() = 0;
  virtual void isReady() const = 0;

  // working element := shared element.
  void refresh() { handler_->copyElement(); }
  // The index must be active (1040 / 1022 / 1044); then the element handler's save.
  void save();
  // save() for a run that stops in error: when the file cannot be written (a full disk is the
  // usual reason for both), the stop is committed to the shared record all the same, so that
  // the function is seen stopped in error instead of still running (its run then restarted and
  // failing again without end). The file catches up with the next save that succeeds.
  void saveStopInError();
  // Under the element lock: unset the working error time, save.
  void resetError();
  // The database state after an update pass: see the update controller.
  static void toggleDB(QSXActiveDB &primary, QSXActiveDB &secondary, unsigned char &feature);

  QSXAtCtr *get_sharedRecord() const { return shared_; }
  QSXAtCtr *get_workingRecord() const { return working_; }
  QSXAtElementHandler *get_handler() const { return handler_; }
  uint32_t get_flags() const { return flags_; }

  // The background program's hand-over: after handOverAtStart(), the next successful start of
  // this controller posts the index's hand-over event (administration event 0) once the run
  // indicator is taken and the record says running. The starter's wait thus ends only when a
  // death of the program is a run that the next recover repairs; until then the starter watches
  // the program itself. handOverPending() answers true while the post is still due (the
  // function ended or was refused before it started): the program then posts itself.
  void handOverAtStart() { handOver_ = true; }
  bool handOverPending() const { return handOver_; }

protected:
  // Throws `errorId` from the controller module `module` with method text `method`.
  [[noreturn]] static void raise(unsigned long errorId, const char *module, const char *method,
                                 unsigned long line);
  QSXAtElementSemHandler &sem() const { return *handler_->get_semHandler(); }
  // isReady's common tests: disabled 1030, running 1032 (when `testRunning`), in error 1031.
  void readyTests(const char *module, const char *method, bool testRunning) const;
  // Posts the hand-over when it is due; every start calls it once it has succeeded. A failed
  // post throws 1062 with the controller started: the caller stops it as for any failure.
  void handOverIfDue();
  // Under the element lock: refresh, `change` the working copy, save (a record edit outside a
  // run: disable, enable, flags, markers).
  void changeRecord(const std::function<void()> &change);
  // Releases a mutex the controller holds, without throwing (used on failure paths).
  void releaseQuietly(QSX_AT_SEM_MUTEX id);

  // The run frames of the controllers with a run indicator `id`, in the lock order of the head
  // comment of ctrbase.cpp. A failure after the indicator was taken releases it and passes the
  // exception on with `module` and `method`. The steps are the controller's own record work,
  // run at the marked place of the frame; without one, the frame works on the plain backup
  // record `backup_`.
  //
  // commonStart: under the element lock: check(), then takeRunIndicator.
  // takeRunIndicator: REQUIRES the caller holds the element lock and its check() found `id`
  // free. refresh, take `id`, `keep` (copy the working record into the backup), working start
  // time := now, reason := working reason, save, started flag.
  void commonStart(QSX_AT_SEM_MUTEX id, const char *module, const char *method,
                   const std::function<void()> &keep = nullptr);
  void takeRunIndicator(QSX_AT_SEM_MUTEX id, const char *module, const char *method,
                        const std::function<void()> &keep = nullptr);
  // The end frame of commonStop and commonCancel: under the element lock refresh, `record` the
  // end in the working copy, flags cleared, save; then `id` is released (at once and quietly
  // when a step fails).
  void endRun(QSX_AT_SEM_MUTEX id, const char *module, const char *method,
              const std::function<void()> &record);
  // Under the element lock: refresh; an error end (stop with reason) or a normal end (last
  // start and stop times); then `end(normal)`, working start time unset, flags cleared, save;
  // last, `id` is released.
  void commonStop(QSX_AT_SEM_MUTEX id, const char *module, const char *method,
                  const std::function<void(bool normal)> &end = nullptr);
  // Nothing unless started. Under the element lock: refresh, `restore` (the backup, with the
  // working disabled time, back into the working record), flags cleared, save; then `id` is
  // released.
  void commonCancel(QSX_AT_SEM_MUTEX id, const char *module, const char *method,
                    const std::function<void()> &restore = nullptr);

  // The database reservation (mutex 8) of update and reorganisation, once per run: nothing when
  // this controller holds it already; else mutex 8 is taken under the element lock, the
  // databases-reserved flag set, and outside the lock the counters of the current primary and
  // update sets are waited for (1061 on time-out).
  void reserveDatabases();
  // Gives the reservation back when this controller holds it and clears the flag; `quietly`
  // swallows a failed release (it is logged by the throw sequence), else it is thrown.
  void releaseDatabases(bool quietly);
  // The end of a run that switches the databases (update, reorganisation). Under the element
  // lock: refresh; with a reason: error time and reason, save, reservation released (as
  // releaseDatabases(`quietly`)), nothing switched; normally: last start and stop times, `next`
  // (the new database state into the working index info), save, reservation released, then
  // with the element lock given back `removeOld` (new primary, update database, feature) waits
  // for the searches of this process and removes the sets no longer in use, and under the lock
  // again refresh. Then flags cleared, working start time unset, `end`, save. Exceptions pass
  // out as they are: the caller releases its run indicator.
  using RemoveOldSets = std::function<void(QSXActiveDB, QSXActiveDB, unsigned char)>;
  void endSwitchingRun(bool quietly, const std::function<void()> &next,
                       const RemoveOldSets &removeOld, const std::function<void()> &end = nullptr);
  // Search admission: under the element lock, 1029 (raised at `line` of `module`'s `method`)
  // while any process holds the reservation.
  void refuseWhileReserved(const char *module, const char *method, unsigned long line);
  // Builds the index's file service from the element (1067 when none can be made).
  std::unique_ptr<QSXIndexFileService> makeFileService(const char *module, const char *method);

  std::unique_ptr<QSXAtCtr> backup_;
  QSXAtCtr *shared_;
  QSXAtCtr *working_;
  QSXAtIndexInfo *sharedInfo_;
  QSXAtIndexInfo *workingInfo_;
  QSXAtElementHandler *handler_;
  QSXSMEnvironment *env_;
  uint32_t flags_ = 0;
  QSXReason reason_;
  bool handOver_ = false;
};

using QSXFunctionCtr = QSXIdxFunctionController;

// The controller of clearing an index: excludes the other index functions through mutex 0 while
// the index object empties the index, then resets the administration data.
class QSXClearCtr : public QSXIdxFunctionController {
public:
  QSXClearCtr(QSXSMEnvironment *env, QSXAtElementHandler *handler);
  ~QSXClearCtr() override;

  void start() override;
  void stop() override;
  using QSXIdxFunctionController::stop;
  void check() override;
  void cancel() override;
  void recover() override {}
  void isReady() const override;
  // Resets the administration of the emptied index and keeps the function mutex (continuing).
  void continues();
  void get_currentDB(char &primary, char &secondary) const;
  unsigned char get_feature() const { return sharedInfo_->get_feature(); }
  QSXIndexFileService *get_fileService() const { return fileService_.get(); }

private:
  void resetWorkingInfo();
  std::unique_ptr<QSXIndexFileService> fileService_;
};
