// QSXAtElementHandler: one process's attachment to one index's element of the shared
// administration table, with its named semaphores; and QSXShMtUnusedEntryApplicator, which
// chooses a master-table entry to reuse.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/server/atentry.h"
#include "engine/server/lockable.h"
#include "engine/server/mtentry.h"
#include "engine/server/semhandler.h"
#include "engine/server/tables.h"

class QSXMtBase;

class QSXAtElementHandler : public QSXLockable {
public:
  // `slot`: the index's 0-based master-table position (its 1-based administration position).
  QSXAtElementHandler(QSXShAtTable *table, QSXMtBase *master, QSXShMtEntry *masterEntry,
                      uint32_t slot);
  QSXAtElementHandler(const QSXAtElementHandler &) = delete;
  QSXAtElementHandler &operator=(const QSXAtElementHandler &) = delete;
  // Does not close the named objects (the catalog entry proxy does).
  ~QSXAtElementHandler() override;

  // The element lock (mutex 7), nesting counted.
  void lock() override;
  void unlock() override;
  int get_lockCount() const override { return lockCount_; }

  bool hasSemHandler() const { return semHandler_ != nullptr; }
  QSXAtElementSemHandler *get_semHandler() const { return semHandler_.get(); }

  // Statuses 2, 3, 7, 8 pass; 4 throws 1040, 6 throws 1022, others 1044.
  void accessAllowed();
  // Only status 2 passes; 3, 4, 7, 8 throw 1040, 6 throws 1022, others 1044.
  void active();
  // Attaches the element on first use: under the master-table lock, asks the daemon for missing
  // administration elements, reloads the element from "kovadmtb.dat" when it belongs to another
  // index or must be reloaded, opens the index's named objects. Later calls only test the status.
  void access();

  // The table element (1120 before access).
  QSXShAtEntry &get_element();
  QSXAtIndexInfo &get_atIndexInfo() { return get_element().get_atIndexInfo(); }
  QSXAtIndexInfo &get_workInfo() { return get_element().get_workInfo(); }
  void copyElement() { get_element().copyElement(); }
  const QSXIndexID &get_indexID() { return get_element().get_indexID(); }
  const QSXLocation &get_dataPath() const { return masterEntry_->get_dataPath(); }
  const QSXLocation &get_workPath() const { return masterEntry_->get_workPath(); }
  QSXShMtEntry *get_masterEntry() const { return masterEntry_; }
  uint32_t get_slot() const { return slot_; }
  QSXMtBase *get_master() const { return master_; }

  // "kovadmtb.dat" of the index's data path into / from an entry: 1026 (missing or other
  // version), 1002 / 1003 (read or write failed; file name as insert).
  void read(QSXShAtEntry &entry);
  void write(const QSXShAtEntry &entry);
  // Writes the element's working info to the file, then commits it (committed := working). A
  // failed write throws before the commit. REQUIRES: the caller holds the element lock.
  void save();
  // Saves; when the file cannot be written (a read-only or full data folder), commits the
  // working info all the same, so that the change stands in shared memory until the next save
  // that succeeds writes the whole element (the refusal is logged where it was thrown).
  // REQUIRES: the caller holds the element lock.
  void saveOrCommit();
  // Repairs function states whose process ended (start time set, run indicator free): the
  // background functions (posting the hand-over event), the automatic and the periodic ones.
  // A repair the system refuses to write to the file (a read-only or full data folder) stands in
  // shared memory all the same, so that the requests that open the index still answer.
  // True when this call found the update's program gone while the update ran (its start or
  // continuation time set): the caller that noticed it may start a new program.
  bool recoverFunctionStatus();

private:
  QSXShAtTable *table_;
  QSXMtBase *master_;
  uint32_t slot_;
  std::unique_ptr<QSXAtElementSemHandler> semHandler_;
  int lockCount_ = 0;
  QSXShMtEntry *masterEntry_;
  std::unique_ptr<QSXShAtTable::Cursor> cursor_;
  QSXAtOSSemElement element_;
};

// Chooses, among the master entries whose access counter is 0, the one with the oldest last
// access (the first one on equal times).
class QSXShMtUnusedEntryApplicator {
public:
  QSXShMtUnusedEntryApplicator(QSXShMtTable &table, QSXShMtTable::Cursor &cursor)
      : table_(&table), cursor_(&cursor) {}
  // 1 with the cursor on the chosen entry, 0 when every entry has users.
  int apply();

private:
  QSXShMtTable *table_;
  QSXShMtTable::Cursor *cursor_;
};

// Sends one request to the daemon under the caller's master-table lock: resets base event 0,
// writes the value (when given) and the action, posts base event 1 and waits on base event 0.
// When the daemon answers with action 3, throws the QSXException whose number its value holds.
void qsxDaemonCall(QSXMtBase &master, QSX_DAEMON_ACTION action, const char *value);
