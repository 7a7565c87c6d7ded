// qsxeixcd: the index catalog.
//
// Every process of an instance owns one catalog (inside its server environment). The catalog
// performs every change of the shared master, master-file index and process tables and of
// "kovmastr.dat", always under the master-table lock (QSXLockGuard over the master base).
#include "engine/server/catalog.h"

#include <cstring>
#include <string>

#include "common/os/process.h"
#include "common/os/system.h"
#include "engine/kernel/fileprim.h"
#include "engine/search/engine.h"
#include "engine/server/adminfile.h"
#include "engine/server/environment.h"
#include "engine/server/indexlist.h"
#include "engine/server/lockable.h"
#include "engine/server/procsvc.h"
#include "engine/server/proxy.h"
#include "engine/server/semhandler.h"
#include "engine/server/settings.h"
#include "engine/server/vltcpgsupport.h"
#include "engine/server/vltstatus.h"
#include "ngram/store/vltmaint.h"
#include "services/config/docinput.h"
#include "services/config/docmodel.h"
#include "services/config/zylconfig.h"
#include "services/error/exception.h"
#include "services/error/fstream.h"
#include "services/records/directory.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxeixcd";
// Set by the catalog's constructor and cleared by its destructor. It lets entryAt and the
// directory resolver reach the table without a catalog at hand. The table itself is a member of
// the catalog's container, so the pointer is borrowed and must not outlive it.
QSXShMtTable *g_masterTable = nullptr;

// Removed together with the index, whereas the names in kWorkFiles can also be removed alone
// (removeIndexWorkFiles). The loop in removeFiles stops at the null pointer, so a new name has to
// go before it.
const char *const kIndexFiles[] = {"kovadmtb.dat", "kovadmtb.bak", "kovadmtb.old",
                                   "kovadmtb.inf", "kovpindx.dat", "kovdocin.dat",
                                   "koviq.dat",    "kovdocst.dat", "kovdocst.bak",
                                   "kovmodel.ini", nullptr};
const char *const kWorkFiles[] = {"kovdocer.dat", "koviqold.dat", "koviqtmp.dat",
                                  "kovde$tm.p$$", "kovde$sa.v$$", "kovdi$tm.p$$",
                                  "kovdi$sa.v$$", nullptr};
// Marks a work directory as taken by an index. While it exists, createKeepFile refuses the
// directory with 1011; deregisterIndex removes it so that the directory can be used again.
const char kKeepFile[] = "kovkeep.it";

// The length is compared first, so memcmp reads eight bytes only from an ID that has them.
bool isMaster(const QSXIndexID &id) {
  return id.get_length() == 8 && std::memcmp(id.get_value(), "$$MSTR$$", 8) == 0;
}

// Adds no separator, so the location must end in one: "/w/" gives "/w/kovkeep.it", while "/w"
// would give "/wkovkeep.it".
std::string fileIn(const QSXLocation &dir, const char *name) {
  return std::string(dir.get_value()) + name;
}

// Removes each listed file from the location; missing files and failures are ignored.
void removeFiles(const QSXLocation &loc, const char *const *names) {
  // With an empty location the bare names would refer to the current directory, and files there
  // would be deleted.
  if (loc.get_length() == 0) return;
  for (; *names; ++names) {
    QSXFstream f(fileIn(loc, *names));
    if (f.exists()) (void)f.remove();
  }
}

// The statuses under which access lets a process use an index. Suspended ones are among them
// because unregister reaches its entry through access too. An entry that is still QSXPREPARED is
// kept out, which hides an index until its registration is complete.
bool accessible(QSXMtIndexStatus s) {
  return s == QSXACTIVE || s == QSXQUERIES_YES || s == QSXSUSPENDED || s == QSXFAMILYZQN ||
         s == QSXFAMILYZQK;
}

// Reads the master-file record at `offset`; 1002 with the file name on failure.
QSXShMtEntry readRecord(QSXMtFile &file, uint32_t offset, const char *method) {
  // The file is closed before the result is judged, so the throw leaves no open file behind.
  // Callers hold the master-table lock, which keeps the offset from the file index valid during
  // the read.
  QSXShMtEntry e;
  file.openRO();
  int ok = file.readEntry(e, static_cast<long>(offset));
  file.close();
  if (!ok) QSX_THROW(kModule, method, 1002, file.get_fstream().get_name().c_str());
  return e;
}

// Writes the entry over its record at `offset`; 1003 on failure.
void writeRecord(QSXMtFile &file, const QSXShMtEntry &e, uint32_t offset, const char *method) {
  // Overwrites the record in place, so the offsets that the file index holds for other indexes
  // stay right. Callers hold the master-table lock.
  file.openRW();
  int ok = file.writeEntry(e, static_cast<long>(offset));
  file.close();
  if (!ok) QSX_THROW(kModule, method, 1003, file.get_fstream().get_name().c_str());
}

// A pause of zero or less returns at once, which lets the time-out settings switch the wait off.
void pauseMs(int ms) {
  if (ms > 0) osSleepMilliSeconds(static_cast<unsigned long>(ms));
}

// Creates the keep file exclusively; 1011 when it exists or cannot be made.
void createKeepFile(const QSXLocation &work, const char *method) {
  QSXFstream keep;
  std::string name = fileIn(work, kKeepFile);
  if (keep.exists() || QSXFstream(name).exists()) QSX_THROW(kModule, method, 1011, work.get_value());
  // The exclusive create decides who gets the directory: if another process makes the file after
  // the test above, this open fails and gives the same 1011.
  if (!keep.open(name, QSX_FSTREAM_BINARY | QSX_FSTREAM_EXCLUSIVE | QSX_FSTREAM_CREATE |
                           QSX_FSTREAM_READWRITE,
                 QSX_SHARE_NONE))
    QSX_THROW(kModule, method, 1011, work.get_value());
  (void)keep.close();
}

} // namespace

// Checks the text only and does not touch the file system. "/", "/a/b" and "/a/b/" pass; "a/b",
// "/a//b", "/a/./b" and "/a/../b" fail. checkPathConflicts compares paths for equality, so it
// depends on a directory not being spelled in several ways.
bool qsxIsNormalisedPath(const char *path) {
  if (!path || path[0] != '/') return false;
  std::string p = path;
  size_t i = 1;
  while (i < p.size()) {
    size_t slash = p.find('/', i);
    std::string comp = p.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
    if (slash == std::string::npos && comp.empty()) break;
    if (comp.empty() || comp == "." || comp == "..") return false;
    if (slash == std::string::npos) break;
    i = slash + 1;
  }
  return true;
}

void removeIndexWorkFiles(const QSXLocation &location) { removeFiles(location, kWorkFiles); }

void restoreIndexWorkDirectory(const QSXLocation &work) {
  // The keep file stands for the whole directory: when it is there nothing is done, and when it is
  // missing the directory and the file are both made again.
  if (work.get_length() == 0 || QSXFstream(fileIn(work, kKeepFile)).exists()) return;
  QSXDirectoryService::create(work);
  createKeepFile(work, "restoreIndexWorkDirectory(const QSXLocation&)");
}

// Missing files are passed over, so this also cleans up after a createIndex that stopped halfway.
// The directories themselves stay.
void removeIndexFiles(const QSXLocation &dataPath, const QSXLocation &workPath) {
  removeFiles(dataPath, kWorkFiles);
  removeFiles(dataPath, kIndexFiles);
  if (workPath.get_length() > 0) {
    QSXFstream keep(fileIn(workPath, kKeepFile));
    if (keep.exists()) (void)keep.remove();
  }
  if (dataPath.get_length() > 0) (void)QSXZylConfigFile::deleteZylConfigFile(dataPath);
}

void QSXMtAccess::set_masterTable(QSXShMtTable *table) { g_masterTable = table; }

// Slots count from 1 and cursor positions from 0, so slot 3 is position 2, and slot 0 means no
// slot (1120). The result refers to the shared entry itself, not to a copy, so what it shows
// changes when the slot is given to another index.
QSXShMtEntry &QSXMtAccess::entryAt(unsigned short slot) {
  if (!g_masterTable || slot == 0)
    QSX_THROW(kModule, "QSXMtAccess::entryAt(unsigned short)", 1120, "no master table");
  QSXShMtTable::Cursor c(*g_masterTable);
  c.set_position(static_cast<uint32_t>(slot) - 1);
  return g_masterTable->elementAt(c);
}

namespace {

// The kernel's way from a slot to the index's directories: the paths of the master entry in that
// slot of the attached master table.
class QSXMtDirectoryResolver : public QSXDirectoryResolver {
public:
  bool directories(uint32_t slot, std::string *dataDir, std::string *workDir) override {
    // The range is tested before the cast to 16 bits; without the test, slot 65537 would be cut
    // down to slot 1 and give the directories of another index.
    if (!g_masterTable || slot == 0 || slot > g_masterTable->maxNumberOfElements()) return false;
    try {
      const QSXShMtEntry &e = QSXMtAccess::entryAt(static_cast<unsigned short>(slot));
      // An entry without a data path has no directories to give, so the slot is answered like an
      // unknown one.
      if (e.get_dataPath().get_length() == 0) return false;
      *dataDir = e.get_dataPath().get_value();
      *workDir = e.get_workPath().get_value();
      return true;
    } catch (const QSXException &) {
      // Turns the exception into the same false as the other failures, so the kernel has a single
      // way to learn that a slot has no directories.
      return false;
    }
  }
};

QSXMtDirectoryResolver g_mtResolver;

} // namespace

QSXIndexCatalog::QSXIndexCatalog(QSXSMEnvironment *env, const QSXSettings &settings)
    : settings_(&settings), env_(env), tables_(settings) {
  // Publishes the address before init has run, so the table behind it is not ready for entryAt
  // until init has returned.
  QSXMtAccess::set_masterTable(&tables_.mtTable);
  // A resolver installed before (a test's or a tool's own) stays in force.
  if (!qsx_directory_resolver()) qsx_set_directory_resolver(&g_mtResolver);
}

QSXIndexCatalog::~QSXIndexCatalog() {
  // Kernel sessions kept for later searches name indexes of this catalog by slot: they end
  // with it (their work files removed while the directories still exist).
  QSXEngine::endKeptSessions();
  // Withdraws only the resolver that belongs to this file; one that was installed by others stays.
  // It goes before the table pointer, which it reads.
  if (qsx_directory_resolver() == &g_mtResolver) qsx_set_directory_resolver(nullptr);
  QSXMtAccess::set_masterTable(nullptr);
}

void QSXIndexCatalog::init() {
  masterFile_.set_location(settings_->dataPath);
  // The semaphore has to be opened before the guard can lock it. Initialising the tables under
  // that lock makes processes that start at the same time do it one after the other.
  tables_.mtBase.accessMasterSem();
  QSXLockGuard guard(tables_.mtBase, 1);
  tables_.init(QSX_PROXY_CLIENT);
}

// Gives back what the calling thread still holds: its process entries and the uses counted for
// them. Entries of other threads of the same process stay, because both the process ID and the
// thread ID must match. Before init there is nothing to give back.
void QSXIndexCatalog::removeProcessEntries() {
  if (!tables_.isInitialised()) return;
  QSXLockGuard guard(tables_.mtBase, 1);
  QSXShPidEntryList &pt = tables_.pidTable;
  const int32_t pid = static_cast<int32_t>(OsClProcessProperty().getId());
  const uint32_t tid = get_currentThreadID();
  QSXShPidEntryList::Cursor c(pt);
  bool more = pt.setToFirst(c);
  while (more) {
    const QSXShPidEntry e = pt.elementAt(c);
    if (e.get_pid() == pid && e.get_tid() == tid) {
      QSXShMtTable::Cursor mc(tables_.mtTable);
      mc.set_position(e.get_position() - 1);
      if (e.get_position() > 0 && !tables_.mtTable.slotFree(e.get_position() - 1)) {
        QSXShMtEntry &m = tables_.mtTable.elementAt(mc);
        // The slot may hold another index by now, since an entry can be displaced. The use is
        // taken back only if the ID still matches; otherwise the count of an unrelated index would
        // drop.
        if (m.get_indexID() == e.get_indexID()) m.removeUser();
      }
      pt.removeAt(c);
      // The walk starts again at the first entry after a removal. It ends because each new start
      // has one matching entry less.
      more = pt.setToFirst(c);
    } else {
      more = pt.setToNext(c);
    }
  }
}

bool QSXIndexCatalog::instanceRuns() {
  QSXMtBase &base = tables_.mtBase;
  if (!tables_.isInitialised() || !base.isInitialised()) return false;
  // Read without the lock: the record stays mapped while this process holds the tables, and a
  // stopped daemon does not come back under the same pid and start time.
  const int pid = base.get_daemonPid();
  // Process ID 0 counts as running without a look at any process, and a negative one as stopped.
  // For a positive one the start time has to match too, so a process that was given the daemon's
  // old ID is not taken for the daemon.
  return pid == 0 || (pid > 0 && daemonWatch_.isLive(static_cast<uint32_t>(pid),
                                                      base.get_daemonStartTime()));
}

void QSXIndexCatalog::get_masterLevels(short &first, short &second) {
  tables_.mtBase.get_version(first, second);
}

// Returns a proxy with rc 0, or null with rc 1 (no room in the master table) or 2 (index unknown
// or not accessible). A stopping index (1022) and a full process table (1112) are thrown instead.
// By the time the proxy is made, access has already recorded the process entry and the user. The
// catalog keeps no pointer to the proxy, so the caller has to see to its end.
QSXIndexCatalogEntryProxy *QSXIndexCatalog::get_entry(const QSXIndexID &id, long &rc,
                                                      QSX_PROCESS_TYPE type) {
  QSXFunctionTrace trace(11, 60, "get_entry");
  const char *fn = "QSXIndexCatalog::get_entry(const QSXIndexID&,long&,QSX_PROCESS_TYPE)";
  if (isMaster(id)) QSX_THROW(kModule, fn, 1013);
  const QSX_PID_PROCESS_TYPE pidType = type == QSX_BACKGROUND ? QSX_PID_BACKGROUND : QSX_PID_FOREGROUND;
  QSXShMtTable::Cursor c(tables_.mtTable);
  rc = access(id, c, pidType);
  if (rc != 0) return nullptr;
  QSXShMtEntry *entry = &tables_.mtTable.elementAt(c);
  trace << "NumberOfCurrentUsers: " << static_cast<unsigned long>(entry->get_accessCounter());
  QSXAtElementHandler *handler =
      new QSXAtElementHandler(&tables_.atTable, &tables_.mtBase, entry, c.get_position());
  QSXIndexCatalogEntryProxy *proxy =
      new QSXIndexCatalogEntryProxy(env_, this, handler, entry, pidType);
  // The proxy takes the slot counted from 1, as entryAt expects it, so position 0 becomes slot 1.
  proxy->set_slot(c.get_position() + 1);
  return proxy;
}

int QSXIndexCatalog::access(const QSXIndexID &id, QSXShMtTable::Cursor &cursor,
                            QSX_PID_PROCESS_TYPE type) {
  const char *fn = "QSXIndexCatalog::access(const QSXIndexID&,Cursor&,QSX_PID_PROCESS_TYPE)";
  // Held from the lookup to addUser: an entry without users may be displaced by placeEntry in
  // another process, so the entry must not be left uncounted in between.
  QSXLockGuard guard(tables_.mtBase, 1);
  QSXShMtTable &mt = tables_.mtTable;
  if (mt.findKey(id, cursor)) {
    QSXShMtEntry &e = mt.elementAt(cursor);
    QSXMtIndexStatus st = e.get_indexStatus();
    if (st == QSXSTOPPING) QSX_THROW(kModule, fn, 1022);
    if (!accessible(st)) return 2;
    // Comes before addUser because it can throw 1112; the user count is then still untouched and
    // needs no repair.
    addPIDEntry(id, cursor, type);
    e.addUser();
    return 0;
  }
  // The index may be registered without being in the shared table, for example after its entry was
  // displaced. The file index then gives the place of its record in the master file. An entry
  // without its indicator is free or not finished, and counts as unknown.
  QSXShMtFileIndex::Cursor fc(tables_.fileIndex);
  if (!tables_.fileIndex.findKey(id, fc) || !tables_.fileIndex.elementAt(fc).get_indicator())
    return 2;
  QSXShMtEntry record = readRecord(masterFile_, tables_.fileIndex.elementAt(fc).get_offset(), fn);
  // Result 1 means that the table is full and no entry in it could be displaced, which unregister
  // reports as 1042.
  if (!placeEntry(record, cursor)) return 1;
  addPIDEntry(id, cursor, type);
  mt.elementAt(cursor).addUser();
  return 0;
}

// The caller must hold the master-table lock, as both the limits and the table are shared. The
// user count is not changed here; a caller that takes a use calls addUser itself.
void QSXIndexCatalog::addPIDEntry(const QSXIndexID &id, const QSXShMtTable::Cursor &cursor,
                                  QSX_PID_PROCESS_TYPE type) {
  QSXShPidEntry e;
  e.set_position(cursor.get_position() + 1);
  OsClProcess self;
  e.set_pid(static_cast<int32_t>(self.getId()));
  uint64_t started = 0;
  // The start time is kept next to the process ID so that removeDeadProcessEntries can tell the
  // process from a later one with the same ID.
  if (self.getStartTime(started)) e.set_startTime(started);
  e.set_processType(type);
  e.set_indexID(id);
  e.set_tid(get_currentThreadID());
  // A limit or the table that is reached may be taken up by processes that were killed.
  QSXShPidEntryList &pt = tables_.pidTable;
  // Foreground entries and reservations each have their own limit, and the size of the table
  // bounds them all. The background limit is tested when the slot is reserved, not when the
  // program itself registers.
  const bool limitReached =
      (type == QSX_PID_FOREGROUND && pt.get_numberOfForeProcesses() >= pt.get_maxForeProcesses()) ||
      (type == QSX_PID_BACKGROUND_RESERVED &&
       pt.get_numberOfBackProcesses() >= pt.get_maxBackProcesses()) ||
      pt.numberOfElements() >= pt.maxNumberOfElements();
  if (limitReached && type != QSX_PID_BACKGROUND) (void)removeDeadProcessEntries();
  // The cleanup above only makes room. Whether the entry fits is decided here, so a limit reached
  // by live processes ends in 1112.
  if (!pt.add(e))
    QSX_THROW(kModule, "QSXIndexCatalog::addPIDEntry(const QSXIndexID&,const Cursor&,QSX_PID_PROCESS_TYPE)", 1112);
}

// Removes at most one entry, since a thread may hold several for one index, and does nothing when
// none matches. It must run in the thread that added the entry. The type is compared so that
// giving back a reservation cannot remove a foreground entry. The user count is left to the
// caller.
void QSXIndexCatalog::removePIDEntry(const QSXIndexID &id, QSX_PID_PROCESS_TYPE type) {
  QSXShPidEntryList &pt = tables_.pidTable;
  const int32_t pid = static_cast<int32_t>(OsClProcessProperty().getId());
  const uint32_t tid = get_currentThreadID();
  QSXShPidEntryList::Cursor c(pt);
  for (bool more = pt.setToFirst(c); more; more = pt.setToNext(c)) {
    const QSXShPidEntry &e = pt.elementAt(c);
    if (e.get_pid() == pid && e.get_tid() == tid && e.get_processType() == type &&
        e.get_indexID() == id) {
      pt.removeAt(c);
      return;
    }
  }
}

void QSXIndexCatalog::prepareBackgroundProxy(const QSXIndexID &id) {
  const char *fn = "QSXIndexCatalog::prepareBackgroundProxy(const QSXIndexID&)";
  QSXLockGuard guard(tables_.mtBase, 1);
  QSXShMtTable::Cursor c(tables_.mtTable);
  // Only the shared table is searched. The index must have been accessed before, because nothing
  // is loaded from the master file here.
  if (!tables_.mtTable.findKey(id, c)) QSX_THROW(kModule, fn, 1038);
  QSXMtIndexStatus st = tables_.mtTable.elementAt(c).get_indexStatus();
  if (st == QSXQUERIES_YES || st == QSXSUSPENDED || st == QSXFAMILYZQN || st == QSXFAMILYZQK)
    QSX_THROW(kModule, fn, 1039);
  // A reservation takes a place in the process table but adds no user to the master entry;
  // removeDeadProcessEntries relies on that.
  addPIDEntry(id, c, QSX_PID_BACKGROUND_RESERVED);
}

void QSXIndexCatalog::releaseBackgroundProxy(const QSXIndexID &id) {
  QSXLockGuard guard(tables_.mtBase, 1);
  // Finds the reservation only in the thread that made it, because removePIDEntry compares process
  // and thread.
  removePIDEntry(id, QSX_PID_BACKGROUND_RESERVED);
}

// Stops background work on an index while searches go on. The steps are: set the new status, give
// running programs time to end, kill those that are left, and record the status in the master
// file.
void QSXIndexCatalog::suspendReadOnly(QSXShMtEntry &entry) {
  const char *fn = "QSXIndexCatalog::suspendReadOnly(QSXShMtEntry&)";
  QSXMtIndexStatus st = entry.get_indexStatus();
  if (st == QSXQUERIES_YES || st == QSXFAMILYZQN || st == QSXFAMILYZQK) QSX_THROW(kModule, fn, 1047);
  QSXLockGuard guard(tables_.mtBase, 1);
  if (entry.get_indexStatus() == QSXSUSPENDED) QSX_THROW(kModule, fn, 1048);
  QSXShMtFileIndex::Cursor fc(tables_.fileIndex);
  if (!tables_.fileIndex.findKey(entry.get_indexID(), fc)) QSX_THROW(kModule, fn, 1018);
  // The lock is free during the pause, because processes need it to give back their entries and
  // uses. The status set next already makes prepareBackgroundProxy refuse new reservations with
  // 1039.
  guard.unlock();
  entry.set_indexStatus(QSXQUERIES_YES);
  pauseMs(qsxSemTimeouts().suspendPauseMs);
  guard.lock();
  QSXProcessServices::killBackgrounds(entry.get_indexID(), tables_);
  // The file gets the status as well, so an index whose entry is displaced and later loaded again
  // by access comes back suspended.
  writeRecord(masterFile_, entry, tables_.fileIndex.elementAt(fc).get_offset(), fn);
}

// Works like suspendReadOnly but ends the foreground processes too, and accepts an index that is
// already read-only.
void QSXIndexCatalog::suspendAll(QSXShMtEntry &entry) {
  const char *fn = "QSXIndexCatalog::suspendAll(QSXShMtEntry&)";
  if (entry.get_indexStatus() == QSXSUSPENDED) QSX_THROW(kModule, fn, 1048);
  QSXLockGuard guard(tables_.mtBase, 1);
  // Repeats the test made before the lock: another process may have suspended the index while this
  // one waited.
  if (entry.get_indexStatus() == QSXSUSPENDED) QSX_THROW(kModule, fn, 1048);
  QSXShMtFileIndex::Cursor fc(tables_.fileIndex);
  if (!tables_.fileIndex.findKey(entry.get_indexID(), fc)) QSX_THROW(kModule, fn, 1018);
  guard.unlock();
  entry.set_indexStatus(QSXSUSPENDED);
  pauseMs(qsxSemTimeouts().suspendPauseMs);
  guard.lock();
  QSXProcessServices::killBackgrounds(entry.get_indexID(), tables_);
  QSXProcessServices::killForegrounds(entry.get_indexID(), tables_);
  writeRecord(masterFile_, entry, tables_.fileIndex.elementAt(fc).get_offset(), fn);
}

// An active index is left as it is without an error. No pause and no kill are needed, since this
// only widens what processes may do, so the lock is held throughout.
void QSXIndexCatalog::resume(QSXShMtEntry &entry) {
  const char *fn = "QSXIndexCatalog::resume(QSXShMtEntry&)";
  if (entry.get_indexStatus() == QSXACTIVE) return;
  QSXLockGuard guard(tables_.mtBase, 1);
  if (entry.get_indexStatus() == QSXACTIVE) return;
  QSXShMtFileIndex::Cursor fc(tables_.fileIndex);
  if (!tables_.fileIndex.findKey(entry.get_indexID(), fc)) QSX_THROW(kModule, fn, 1018);
  entry.set_indexStatus(QSXACTIVE);
  entry.set_adminReload(1);
  writeRecord(masterFile_, entry, tables_.fileIndex.elementAt(fc).get_offset(), fn);
}

// Needs no lock because it looks at the two paths alone. The method name is passed in so that the
// error names the public method that was called.
void QSXIndexCatalog::checkPaths(const QSXLocation &data, const QSXLocation &work,
                                 const char *method) {
  if (!qsxIsNormalisedPath(data.get_value()) || !qsxIsNormalisedPath(work.get_value()))
    QSX_THROW(kModule, method, 1021, data.get_value(), work.get_value());
  if (data == work) QSX_THROW(kModule, method, 1012);
}

// Must run under the lock that is also held while the new index is recorded, or two processes
// could both find the same directory free.
void QSXIndexCatalog::checkPathConflicts(const QSXLocation &data, const QSXLocation &work,
                                         const char *method) {
  QSXShMtFileIndex &fi = tables_.fileIndex;
  QSXShMtFileIndex::Cursor c(fi);
  for (bool more = fi.setToFirst(c); more; more = fi.setToNext(c)) {
    const QSXShMtFileIndexEntry &e = fi.elementAt(c);
    if (!e.get_indicator()) continue;
    // The paths come from the master file because the shared table may lack registered indexes.
    // This costs one read for each registered index.
    QSXShMtEntry r = readRecord(masterFile_, e.get_offset(), method);
    // Data and work paths are also compared crosswise. If an index has data "/a/" and work "/b/",
    // a new one with data "/b/" is refused just like one with data "/a/".
    if (r.get_dataPath() == data || r.get_workPath() == work || r.get_dataPath() == work ||
        r.get_workPath() == data)
      QSX_THROW(kModule, method, 1011, data.get_value());
  }
}

// Puts the entry into a free slot or, when the table is full, over an entry that is not in use,
// and leaves the cursor on it. False means that nothing could be displaced. The caller holds the
// lock. The displaced index stays registered, since its record in the master file is not touched.
bool QSXIndexCatalog::placeEntry(const QSXShMtEntry &e, QSXShMtTable::Cursor &c) {
  QSXShMtTable &mt = tables_.mtTable;
  if (!mt.add(e, c)) {
    // Full: an entry whose users were all killed counts as unused once their uses are back.
    (void)removeDeadProcessEntries();
    QSXShMtUnusedEntryApplicator pick(mt, c);
    if (!pick.apply()) return false;
    mt.replaceAt(e, c);
  }
  // Each placement takes the next number, even when an index comes back into a slot it had before.
  mt.elementAt(c).set_registration(tables_.mtBase.nextRegistration());
  return true;
}

// Removes the entries of processes that no longer run and returns how many there were. The caller
// holds the master-table lock.
unsigned long QSXIndexCatalog::removeDeadProcessEntries() {
  QSXShPidEntryList &pt = tables_.pidTable;
  QSXShMtTable &mt = tables_.mtTable;
  unsigned long removed = 0;
  QSXShPidEntryList::Cursor c(pt);
  for (bool more = pt.setToFirst(c); more; more = pt.setToNext(c)) {
    const QSXShPidEntry e = pt.elementAt(c);
    if (QSXProcessServices::isLiveProcess(e.get_pid(), e.get_startTime())) continue;
    // Its use of the index it names goes back with it (the entry may have been displaced or
    // removed meanwhile: then nothing is counted for it any more).
    const uint32_t position = e.get_position();
    if (position > 0 && position <= mt.maxNumberOfElements() && !mt.slotFree(position - 1)) {
      QSXShMtTable::Cursor mc(mt);
      mc.set_position(position - 1);
      QSXShMtEntry &m = mt.elementAt(mc);
      // A reservation never added a user, so taking one back for it would make the count too low
      // and the entry look unused while others still work with it.
      if (m.get_indexID() == e.get_indexID() && e.get_processType() != QSX_PID_BACKGROUND_RESERVED)
        m.removeUser();
    }
    pt.removeAt(c);  // marks the slot free; the walk goes on from it
    ++removed;
  }
  return removed;
}

namespace {

// Undo steps of register and create: B (file index entry), A (master entry), C (files).
struct CatalogUndo {
  // The flags a and b are set only after their step has succeeded, and the cursors then point to
  // what that step wrote. With a flag unset, the cursor may point to an entry of another index.
  QSXShTablesContainer *t;
  bool a = false, b = false;
  QSXShMtTable::Cursor mc;
  QSXShMtFileIndex::Cursor fc;
  explicit CatalogUndo(QSXShTablesContainer &tables)
      : t(&tables), mc(tables.mtTable), fc(tables.fileIndex) {}
  // Undoes the steps in reverse order. Each has its own catch, so a failure in one neither stops
  // the other nor hides the error that led here.
  void run() {
    try {
      if (b) t->fileIndex.removeAt(fc);
    } catch (const QSXException &) {
    }
    try {
      if (a) t->mtTable.removeAt(mc);
    } catch (const QSXException &) {
    }
  }
};

void addFileIndexEntry(QSXShMtFileIndex &fi, const QSXIndexID &id, QSXShMtFileIndex::Cursor &c,
                       const char *method) {
  QSXShMtFileIndexEntry e;
  e.set_indexID(id);
  // Entries without an indicator are used again before the table grows. The new one also stays
  // without it until appendRecord sets it, so access does not take the index for registered yet.
  // 1016 means that the table is full.
  for (bool more = fi.setToFirst(c); more; more = fi.setToNext(c))
    if (!fi.elementAt(c).get_indicator()) {
      fi.replaceAt(e, c);
      return;
    }
  if (!fi.add(e, c)) QSX_THROW(kModule, method, 1016);
}

// Appends the entry with status 2 to the master file and records it in the file index entry.
void appendRecord(QSXMtFile &file, QSXShMtFileIndex &fi, QSXShMtFileIndex::Cursor &fc,
                  QSXShMtEntry &entry, QSXIndexFileService *fs, const char *method) {
  // The size of the file becomes the offset of the new record: with 5000 bytes in the file, the
  // record is written at 5000 and found there later. A negative size is a failure.
  long end = file.get_fstream().size();
  if (end < 0) QSX_THROW(kModule, method, 1003, file.get_fstream().get_name().c_str());
  QSXShMtFileIndexEntry fe = fi.elementAt(fc);
  fe.set_offset(static_cast<uint32_t>(end));
  fe.set_indicator();
  // The engine's files are made before the record is written, so a failure here leaves no record
  // of an index without files.
  if (fs) fs->createFiles();
  QSXShMtEntry record = entry;
  // The active status goes into a copy first. The shared entry stays QSXPREPARED, and so closed to
  // access, until the record is in the file and the file index points to it.
  record.set_indexStatus(QSXACTIVE);
  file.openRW();
  int ok = file.writeEntry(record, end);
  file.close();
  if (!ok) QSX_THROW(kModule, method, 1003, file.get_fstream().get_name().c_str());
  fi.replaceAt(fe, fc);
  entry.set_indexStatus(QSXACTIVE);
}

QSXShMtEntry newMasterEntry(const QSXIndexInfo &info, const QSXLibraryInfo &lib) {
  QSXShMtEntry e;
  e.set_indexStatus(QSXPREPARED);
  e.set_indexID(info.get_indexID());
  e.set_dataPath(info.get_dataPath());
  e.set_workPath(info.get_workPath());
  QSXTime now;
  now.refresh();
  e.set_entryTime(now);
  e.set_description(info.get_description());
  e.set_title(info.get_title());
  e.set_libID(lib.get_id());
  e.set_traceFlag('I');
  e.set_traceLevel('1');
  e.set_adminReload(1);
  return e;
}

// An n-gram index registered without a known CCSID (100) takes the CCSID of the code page its
// n-gram files were created with, and keeps it in its administration file (1003 when that
// cannot be written). Engine failures raise the status block's exception.
void storeNgramCcsid(QSXAtFile &adm, QSXShAtEntry &at, const QSXLocation &data, const char *method) {
  std::string name(at.get_indexID().get_value(), at.get_indexID().get_length());
  QSXVLTCreateParam cparm;
  QSXVLTStatus status;
  int32_t docnum[2] = {0, 0};
  VLTgetIndexInfo(name.c_str(), data.get_value(), cparm.get(), docnum, nullptr, status.get());
  if (status.failed()) status.throwQSXException();
  QSXCCSID ccsid = QSXVLTCpgSupport::mapFromVLTCodepage(cparm.get_codepage());
  // The new CCSID is set in a working copy and committed only after the write has succeeded, so
  // the entry in memory does not run ahead of the file.
  at.copyElement();
  at.get_workInfo().set_ccsid(ccsid);
  if (!adm.write(at))
    qsxRaise(qsxFileException(1003, adm.get_fileName().c_str(), adm.writeErrno()), kModule, method,
             __LINE__);
  at.commitElement();
}

} // namespace

// Takes an index whose files already exist into the catalog. Its identity comes from the
// administration file; what is added is the shared entries, the work directory with its keep file,
// the document input table and the master record.
void QSXIndexCatalog::registerIndex(QSXIndexInfo &info, const QSXLibraryInfo &lib,
                                    QSXIndexFileService *) {
  const char *fn = "QSXIndexCatalog::registerIndex(QSXIndexInfo&,const QSXLibraryInfo&,QSXIndexFileService*)";
  if (isMaster(info.get_indexID())) QSX_THROW(kModule, fn, 1013);
  checkPaths(info.get_dataPath(), info.get_workPath(), fn);
  QSXAtFile adm(info.get_dataPath(), "kovadmtb.dat");
  if (!adm.init()) QSX_THROW(kModule, fn, 1000, "Missing index files");
  QSXShAtEntry at;
  if (!adm.read(at)) QSX_THROW(kModule, fn, 1002, adm.get_fileName().c_str());
  if (isMaster(at.get_indexID())) QSX_THROW(kModule, fn, 1013);
  // The ID stored with the index replaces the one passed in, and the caller sees it in info. That
  // is why the reserved ID is checked a second time above.
  info.set_indexID(at.get_indexID());
  if (at.get_atIndexInfo().get_indexType() == QSX_VLT && at.get_atIndexInfo().get_ccsid() == 100)
    storeNgramCcsid(adm, at, info.get_dataPath(), fn);
  QSXShMtEntry entry = newMasterEntry(info, lib);
  // Declared outside the try block, so the lock is still held while the catch block undoes the
  // steps and no other process sees them half undone.
  QSXLockGuard guard(tables_.mtBase, 1);
  CatalogUndo undo(tables_);
  bool keep = false;
  try {
    QSXShMtFileIndex::Cursor probe(tables_.fileIndex);
    if (tables_.fileIndex.findKey(info.get_indexID(), probe)) QSX_THROW(kModule, fn, 1010);
    checkPathConflicts(info.get_dataPath(), info.get_workPath(), fn);
    if (!placeEntry(entry, undo.mc)) QSX_THROW(kModule, fn, 1015);
    undo.a = true;
    addFileIndexEntry(tables_.fileIndex, info.get_indexID(), undo.fc, fn);
    undo.b = true;
    QSXDirectoryService::create(info.get_workPath());
    createKeepFile(info.get_workPath(), fn);
    // Set only once this call has made the keep file. After a 1011 the file belongs to another
    // index, and the catch block must leave it alone.
    keep = true;
    QSXDocumentInputTable dit(info.get_dataPath());
    dit.create();
    // No file service is passed on, because the engine's files of a registered index exist
    // already.
    appendRecord(masterFile_, tables_.fileIndex, undo.fc, tables_.mtTable.elementAt(undo.mc), nullptr, fn);
  } catch (const QSXException &e) {
    undo.run();
    if (keep) {
      QSXFstream k(fileIn(info.get_workPath(), kKeepFile));
      (void)k.remove();
    }
    QSX_PASS_ON(e, kModule, fn);
  }
}

void QSXIndexCatalog::createIndex(const QSXIndexInfo &info, const QSXLibraryInfo &lib,
                                  QSXIndexFileService *fs, unsigned short modelCount,
                                  QSXCCSID ccsid, const char *const *modelNames) {
  const char *fn = "QSXIndexCatalog::createIndex(const QSXIndexInfo&,const QSXLibraryInfo&,QSXIndexFileService*,unsigned short,QSXCCSID,char**)";
  if (isMaster(info.get_indexID())) QSX_THROW(kModule, fn, 1013);
  checkPaths(info.get_dataPath(), info.get_workPath(), fn);
  QSXShMtEntry entry = newMasterEntry(info, lib);
  const QSXLocation &data = info.get_dataPath();
  const QSXLocation &work = info.get_workPath();
  QSXLockGuard guard(tables_.mtBase, 1);
  CatalogUndo undo(tables_);
  bool files = false;
  try {
    QSXShMtFileIndex::Cursor probe(tables_.fileIndex);
    if (tables_.fileIndex.findKey(info.get_indexID(), probe)) QSX_THROW(kModule, fn, 1010);
    checkPathConflicts(data, work, fn);
    if (!placeEntry(entry, undo.mc)) QSX_THROW(kModule, fn, 1015);
    undo.a = true;
    addFileIndexEntry(tables_.fileIndex, info.get_indexID(), undo.fc, fn);
    undo.b = true;
    QSXDirectoryService::create(data);
    QSXDirectoryService::create(work);
    createKeepFile(work, fn);
    // Until the keep file is made, a failure can mean that the directory belongs to somebody else,
    // so the catch block deletes files only from here on.
    files = true;
    if (!QSXZylConfigFile::copyZylMasterConfigFile(data, settings_->dataPath, info.get_indexType()))
      QSX_THROW(kModule, fn, 1003, fileIn(data, "kovzyl.tcf").c_str());
    {
      QSXDocumentInputTable instanceTable(settings_->dataPath);
      instanceTable.create();
      QSXFstream dit;
      // The exclusive create is a test as much as a step: a document input table that is already
      // there shows that the data directory is in use (1011). The file made here is then filled by
      // the copy from the instance's table.
      if (!dit.open(fileIn(data, "kovdocin.dat"), QSX_FSTREAM_BINARY | QSX_FSTREAM_EXCLUSIVE |
                                                      QSX_FSTREAM_CREATE | QSX_FSTREAM_READWRITE,
                    QSX_SHARE_NONE))
        QSX_THROW(kModule, fn, 1011, data.get_value());
      (void)dit.close();
      QSXDirectoryService::copyFile(OsClFilename(fileIn(settings_->dataPath, "kovdocin.dat").c_str()),
                                    OsClFilename(fileIn(data, "kovdocin.dat").c_str()));
    }
    // The lowest bit of the index flags asks for document models. With flags 3 the model file is
    // copied, with flags 2 it is not.
    if (info.get_indexFlags() & 1) {
      std::string model = fileIn(settings_->dataPath, "kovmodel.ini");
      if (!QSXFstream(model).exists()) QSX_THROW(kModule, fn, 1904, model.c_str());
      QSXDocumentModel::copyDocumentModelFile(OsClFilename(model.c_str()),
                                              OsClFilename(fileIn(data, "kovmodel.ini").c_str()),
                                              modelCount, ccsid, modelNames);
    }
    {
      QSXDocumentInputTable table(data);
      QSXDefaultDitEntry general("\xff\xff\xff", 14, 850, 6011);
      (void)table.getIndexingRules(general);
      // Only the format is changed; the other values go back as getIndexingRules left them.
      general.set_format(16);
      table.setIndexingRules(general);
    }
    {
      QSXShAtEntry at;
      at.set_indexID(info.get_indexID());
      QSXAtIndexInfo &w = at.get_workInfo();
      *w.get_clientLS() = lib.get_clientLS();
      *w.get_serverLS() = lib.get_serverLS();
      w.set_indexType(info.get_indexType());
      w.set_indexFlags(info.get_indexFlags());
      w.set_ccsid(info.get_ccsid());
      QSXAtFile adm(data, "kovadmtb.dat");
      adm.create();
      if (!adm.write(at)) QSX_THROW(kModule, fn, 1003, adm.get_fileName().c_str());
      std::string src = fileIn(data, "kovadmtb.dat"), trg = fileIn(data, "kovadmtb.inf");
      try {
        QSXDirectoryService::copyFile(OsClFilename(src.c_str()), OsClFilename(trg.c_str()));
      } catch (const QSXException &) {
        // The copy's own error is replaced by 1096 with both file names, so the message shows
        // which of the two administration files was concerned.
        std::string ins = " src:" + src + " trg:" + trg;
        QSX_THROW(kModule, fn, 1096, ins.c_str());
      }
    }
    // Comes last because it opens the index to other processes; everything that access leads to
    // must exist by then.
    appendRecord(masterFile_, tables_.fileIndex, undo.fc, tables_.mtTable.elementAt(undo.mc), fs, fn);
  } catch (const QSXException &e) {
    // The files go while the entries and the lock are still held, so no other process can claim
    // the directories during the cleanup.
    if (files) removeIndexFiles(data, work);
    undo.run();
    QSX_PASS_ON(e, kModule, fn);
  }
}

// The common part of deregisterIndex and deleteIndex: suspends the index, ending its processes,
// and takes it out of the master table, the master file and the file index. It returns the record
// as read from the file, because the callers need the paths after the shared entry is gone.
QSXShMtEntry QSXIndexCatalog::unregister(const QSXIndexID &id, const char *fn) {
  if (isMaster(id)) QSX_THROW(kModule, fn, 1013);
  QSXShMtTable::Cursor c(tables_.mtTable);
  // Takes a use of the index like any other process. This loads the entry if needed and keeps it
  // from being displaced during the suspension.
  int rc = access(id, c, QSX_PID_FOREGROUND);
  if (rc == 1) QSX_THROW(kModule, fn, 1042);
  if (rc != 0) QSX_THROW(kModule, fn, 1041);
  QSXShMtEntry &entry = tables_.mtTable.elementAt(c);
  try {
    // An index suspended already needs no second suspension.
    if (entry.get_indexStatus() != QSXSUSPENDED) suspendAll(entry);
  } catch (const QSXException &e) {
    // The guard inside suspendAll has ended with the exception, so the lock is taken again to give
    // back the use and the process entry from access.
    QSXLockGuard g(tables_.mtBase, 1);
    entry.removeUser();
    removePIDEntry(id, QSX_PID_FOREGROUND);
    QSX_PASS_ON(e, kModule, fn);
  }
  QSXLockGuard guard(tables_.mtBase, 1);
  // The user count disappears with the entry, so only the process entry has to be given back.
  tables_.mtTable.removeAt(c);
  removePIDEntry(id, QSX_PID_FOREGROUND);
  QSXShMtFileIndex::Cursor fc(tables_.fileIndex);
  if (!tables_.fileIndex.findKey(id, fc)) QSX_THROW(kModule, fn, 1017);
  uint32_t offset = tables_.fileIndex.elementAt(fc).get_offset();
  // Read before removeAt, while the record still holds the paths.
  QSXShMtEntry record = readRecord(masterFile_, offset, fn);
  masterFile_.openRW();
  try {
    masterFile_.removeAt(static_cast<long>(offset));
  } catch (const QSXException &) {
    // Closes the file on failure too, as masterFile_ is shared by the catalog's later calls.
    masterFile_.close();
    throw;
  }
  masterFile_.close();
  // Done only after the record has left the file; if that removal throws, the file index still
  // leads to the record.
  tables_.fileIndex.removeAt(fc);
  return record;
}

// The index's own files stay, so registerIndex can take it in again later. Only the claim on the
// work directory is given up.
void QSXIndexCatalog::deregisterIndex(const QSXIndexID &id) {
  QSXShMtEntry record = unregister(id, "QSXIndexCatalog::deregisterIndex(const QSXIndexID&)");
  QSXFstream keep(fileIn(record.get_workPath(), kKeepFile));
  if (keep.exists()) (void)keep.remove();
}

void QSXIndexCatalog::deleteIndex(const QSXIndexID &id, QSXIndexFileService *fs) {
  QSXShMtEntry record = unregister(id, "QSXIndexCatalog::deleteIndex(const QSXIndexID&,QSXIndexFileService*)");
  // The lock from unregister ended when it returned. It is taken again so that no other process
  // creates an index in these directories while the files are being deleted.
  QSXLockGuard guard(tables_.mtBase, 1);
  removeIndexFiles(record.get_dataPath(), record.get_workPath());
  if (fs) fs->deleteFiles();
}

// Reads the master file rather than the shared table, which need not hold every registered index.
// Records that are not valid are skipped. Indexes that are suspended are listed too.
void QSXIndexCatalog::listIndexes(QSXIndexList &list) {
  QSXLockGuard guard(tables_.mtBase, 1);
  masterFile_.openRO();
  try {
    masterFile_.skipHeader();
    QSXShMtEntry e;
    while (masterFile_.readEntry(e))
      if (masterFile_.isValid()) list.add(new QSXIndexListEntry(e.get_indexID(), e.get_libID()));
  } catch (const QSXException &) {
    masterFile_.close();
    throw;
  }
  masterFile_.close();
}
