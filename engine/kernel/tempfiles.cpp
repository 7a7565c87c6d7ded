// The session's temporary-file registry and scratch files.
//
// Purpose: kernel modules create work files under fixed logical names; the registry turns a name
// into a unique file name in the index's work directory (process id, and for the session
// datasets the thread code), records which files were opened and deletes them at sign-off.
//
// Design. A registry lives from qsx_temp_files_init to qsx_temp_files_cleanup (one session of
// an engine). Process-wide, under one mutex, the module keeps what the live sessions hold: a
// thread code each (taken at init: the calling thread's id modulo 37² when it is free, else the
// next free one; given back at clean-up), and the work files they opened, by full name. Several
// sessions of one thread, or of threads whose ids are equal modulo 37², so never share a
// suffixed name. At init, files of the work directory that carry a registry name and the process
// id of a process that no longer exists (a killed session's) are removed.
//
// Invariants:
//   (1) A file name is the work directory, the entry's logical name (thread code at the suffix
//       position), '.', and the process id as 5 lower-case base-37 digits; everything generated
//       is lower case.
//   (2) A work file is created exclusively after removing whatever had its name (a leftover of a
//       dead process with the same id, or a planted link), so no link is ever followed; a name
//       that another live session of this process has opened is never removed (EEXIST).
//   (3) Clean-up deletes only temporary entries in state 'A'; a file removed before ('E') is not
//       deleted again.
//   (4) No two live registries of a process hold the same thread code. After a fork the child
//       starts with no code held and no file owned (its names carry its own process id).
// States of an entry: ' ' registered -> 'A' when opened (QSXSVFO, qsx_temp_file_open,
// qsx_temp_file_activate) -> 'E' by qsx_temp_file_remove; 'E' -> 'A' when reopened.
#include "engine/kernel/tempfiles.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/base/syscalls.h"
#include "common/fs/file.h"
#include "common/fs/filename.h"
#include "common/os/process.h"
#include "engine/kernel/qsxsvmsg.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxsc00";

struct Row {
  const char *name;
  int32_t suffix;
};
const Row kRows[QSXTempRegistry::kEntries] = {
    {"kovblsrt", 4}, {"kovblsro", 4}, {"kovdlo1", 0},  {"kovdln1", 0},  {"kovunw", 0},
    {"kovsdlo", 0},  {"kovexin", 0},  {"kovwor1", 0},  {"kovwor2", 0},  {"kovwor3", 0},
    {"kovwor4", 0},  {"kovwor5", 0},  {"kovwor6", 0},  {"kovwor7", 0},  {"kovwor8", 0},
    {"kovwor9", 0},  {"kovswo1", 0},  {"kovswo2", 0},  {"kovswo3", 0},  {"kovswo4", 0},
    {"kovswo5", 0},  {"kovswo6", 0},  {"kovswo7", 0},  {"kovswo8", 0},  {"kovswo9", 0},
    {"kovuwor1", 0}, {"kovuwor2", 0}, {"kovuwor3", 0}, {"kovuwor4", 0}, {"kovuwor5", 0},
    {"kovuwor6", 0}, {"kovuwor7", 0}, {"kovuwor8", 0}, {"kovuwor9", 0}, {"kovuswo1", 0},
    {"kovuswo2", 0}, {"kovuswo3", 0}, {"kovuswo4", 0}, {"kovuswo5", 0}, {"kovuswo6", 0},
    {"kovuswo7", 0}, {"kovuswo8", 0}, {"kovuswo9", 0}, {"kovadt", 0},   {"kovsadt", 0},
    {"kovsdd01", 4}, {"kovsdq01", 4}, {"kovsdr01", 4}, {"kovsds01", 4}, {"kovsdw01", 4},
    {"kovsdi01", 4}, {"kovsdj01", 4}, {"kovsdm01", 4}, {"kovsdx01", 4}, {"kovsdy01", 4},
    {"kovsdz01", 4}, {"kovsdu01", 4}, {"kovlarvs", 0},
};

// The file name of an entry (invariant 1); false when it would not fit 264 bytes.
bool formName(const QSXTempRegistry *r, const QSXTempEntry &e, std::string *out) {
  std::string pattern = r->names.first;
  size_t at = pattern.find("$$$fn$$$");
  if (at == std::string::npos) return false;
  std::string name(e.name, strnlen(e.name, 8));
  size_t blank = name.find(' ');
  if (blank != std::string::npos) name.resize(blank);
  if (e.suffixPosition > 0 && r->names.threadCode[0] &&
      name.size() >= static_cast<size_t>(e.suffixPosition) + 1) {
    name[static_cast<size_t>(e.suffixPosition) - 1] = r->names.threadCode[0];
    name[static_cast<size_t>(e.suffixPosition)] = r->names.threadCode[1];
  }
  *out = pattern.substr(0, at) + name + pattern.substr(at + 8);
  return out->size() < 264;
}

// ---- what the live sessions of this process hold -------------------------------------------------

struct ProcessSessions {
  std::mutex mu;
  uint32_t pid = 0;
  std::vector<bool> held;                                  // by thread code
  std::map<std::string, const QSXTempRegistry *> owners;  // work files opened, by full name

  // REQUIRES mu. Forgets what a parent process held (invariant 4).
  void checkProcess() {
    uint32_t now = OsClProcessProperty().getId();
    if (now == pid) return;
    pid = now;
    held.assign(QSX_THREAD_CODES, false);
    owners.clear();
  }
};

ProcessSessions &sessions() {
  static ProcessSessions *s = new ProcessSessions;  // never destroyed: engines may end at exit
  return *s;
}

// A free thread code, preferring the calling thread's own; -1 when all are held (invariant 4).
int32_t takeThreadCode() {
  ProcessSessions &s = sessions();
  std::lock_guard<std::mutex> g(s.mu);
  s.checkProcess();
  const int32_t own = static_cast<int32_t>(OsClThreadProperty().getId() % QSX_THREAD_CODES);
  for (int32_t i = 0; i < QSX_THREAD_CODES; ++i) {
    const int32_t code = (own + i) % QSX_THREAD_CODES;
    if (!s.held[static_cast<size_t>(code)]) {
      s.held[static_cast<size_t>(code)] = true;
      return code;
    }
  }
  return -1;
}

// Gives back the registry's thread code and the names it owns, and frees it.
void freeRegistry(QSXTempRegistry *r) {
  if (!r) return;
  ProcessSessions &s = sessions();
  {
    std::lock_guard<std::mutex> g(s.mu);
    s.checkProcess();
    if (r->threadCode >= 0 && r->threadCode < QSX_THREAD_CODES)
      s.held[static_cast<size_t>(r->threadCode)] = false;
    for (auto it = s.owners.begin(); it != s.owners.end();)
      it = it->second == r ? s.owners.erase(it) : std::next(it);
  }
  qsx_temp_file_names_release(&r->names);
  delete r;
}

// Records that the registry has the file open, unless another live session owns it.
// REQUIRES s.mu.
void own(ProcessSessions &s, const std::string &path, const QSXTempRegistry *r) {
  s.owners.emplace(path, r);
}

// Removes a file of the registry unless another live session owns its name, and forgets the
// registry's ownership. REQUIRES s.mu.
void removeOwn(ProcessSessions &s, const std::string &path, const QSXTempRegistry *r) {
  auto owner = s.owners.find(path);
  if (owner != s.owners.end() && owner->second != r) return;  // invariant (2)
  (void)coSysCalls().unlink(path.c_str());
  if (owner != s.owners.end()) s.owners.erase(owner);
}

int base37Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return c == '#' ? 36 : -1;
}

// Whether `name` is a registry work-file name: a logical name of the table (any thread code at a
// suffix position), '.', and 5 base-37 digits, which give *pid.
bool workFilePid(const char *name, uint32_t *pid) {
  const char *dot = std::strrchr(name, '.');
  if (!dot || std::strlen(dot + 1) != 5) return false;
  uint32_t value = 0;
  for (const char *p = dot + 1; *p; ++p) {
    int d = base37Digit(*p);
    if (d < 0) return false;
    value = value * 37 + static_cast<uint32_t>(d);
  }
  const size_t n = static_cast<size_t>(dot - name);
  for (const Row &row : kRows) {
    if (std::strlen(row.name) != n) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) {
      const bool code = row.suffix > 0 && (i + 1 == static_cast<size_t>(row.suffix) ||
                                           i == static_cast<size_t>(row.suffix));
      same = code ? base37Digit(name[i]) >= 0 : name[i] == row.name[i];
    }
    if (same) {
      *pid = value;
      return true;
    }
  }
  return false;
}

// Removes the work files of `workDir` whose process no longer exists: a session killed without
// its sign-off leaves them, and no later session would reuse their names. Files of this process
// and of live processes stay; entries are removed by name, never followed.
void removeFilesOfEndedProcesses(const std::string &workDir) {
  const uint32_t self = OsClProcessProperty().getId();
  std::map<uint32_t, bool> alive;  // each process is looked at once per walk
  OsClDirectoryWalk walk{OsClLocation(workDir.c_str())};
  for (bool more = walk.isValid(); more; more = walk.setToNext()) {
    if (walk.isDirectory()) continue;
    uint32_t pid = 0;
    if (!workFilePid(walk.getNameWithoutPath(), &pid) || pid == 0 || pid == self) continue;
    auto known = alive.find(pid);
    if (known == alive.end()) known = alive.emplace(pid, OsClProcess(pid).isAlive()).first;
    if (!known->second) (void)coSysCalls().unlink(walk.getNameWithPath());
  }
}

} // namespace

bool qsx_thread_code_held(int32_t code) {
  if (code < 0 || code >= QSX_THREAD_CODES) return false;
  ProcessSessions &s = sessions();
  std::lock_guard<std::mutex> g(s.mu);
  s.checkProcess();
  return s.held[static_cast<size_t>(code)];
}

int qsx_temp_files_init(Zebsyscb *cb, uint32_t slot, bool search) {
  freeRegistry(cb->area51);
  cb->area51 = nullptr;
  QSXTempRegistry *r = new (std::nothrow) QSXTempRegistry();
  if (!r) return 8;
  r->threadCode = -1;
  if (!qsx_temp_file_names(&r->names, slot, search)) {
    delete r;
    return 8;
  }
  r->threadCode = takeThreadCode();
  if (r->threadCode < 0) {
    qsx_temp_file_names_release(&r->names);
    delete r;
    return QSX_TEMP_NO_THREAD_CODE;
  }
  qsx_lower_base37(r->names.threadCode, static_cast<uint32_t>(r->threadCode), 2);
  r->names.threadCode[2] = 0;
  std::string work = r->names.first;
  work.resize(work.rfind('/') + 1);  // the pattern starts with the work directory
  removeFilesOfEndedProcesses(work);
  r->count = QSXTempRegistry::kEntries;
  for (int i = 0; i < QSXTempRegistry::kEntries; ++i) {
    QSXTempEntry &e = r->entries[i];
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.name, kRows[i].name, std::strlen(kRows[i].name));
    e.format = 'V';
    e.temporary = 'Y';
    e.e = 'E';
    e.state = ' ';
    e.cls = ' ';
    e.suffixPosition = kRows[i].suffix;
  }
  cb->area51 = r;
  return 0;
}

void qsx_temp_files_cleanup(Zebsyscb *cb, uint32_t slot) {
  (void)slot;
  QSXTempRegistry *r = cb->area51;
  if (!r) return;
  {
    ProcessSessions &s = sessions();
    std::lock_guard<std::mutex> g(s.mu);
    s.checkProcess();
    for (QSXTempEntry &e : r->entries) {
      if (e.temporary != 'Y' || e.state != 'A') continue; // invariant (3)
      std::string path;
      if (formName(r, e, &path)) removeOwn(s, path, r);
      e.state = 'E';
    }
  }
  freeRegistry(r);
  cb->area51 = nullptr;
}

QSXTempEntry *qsx_temp_file_entry(Zebsyscb *cb, const char *logicalName) {
  QSXTempRegistry *r = cb ? cb->area51 : nullptr;
  if (!r || !logicalName) return nullptr;
  char key[9] = {};
  for (int i = 0; i < 8 && logicalName[i]; ++i) {
    char c = logicalName[i];
    key[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  size_t keyLen = std::strlen(key);
  for (QSXTempEntry &e : r->entries) {
    size_t n = strnlen(e.name, 8);
    if (keyLen < 3 || n < 3) continue;
    if (keyLen == n && std::memcmp(key + 3, e.name + 3, n - 3) == 0) return &e;
  }
  return nullptr;
}

int qsx_temp_file_activate(const char *logicalName, Zebsyscb *cb) {
  QSXTempEntry *e = qsx_temp_file_entry(cb, logicalName);
  if (!e) return 8;
  e->state = 'A';
  std::string path;
  if (formName(cb->area51, *e, &path)) {
    ProcessSessions &s = sessions();
    std::lock_guard<std::mutex> g(s.mu);
    s.checkProcess();
    own(s, path, cb->area51);
  }
  return 0;
}

int qsx_temp_file_path(char *out, const char *logicalName, Zebsyscb *cb) {
  QSXTempEntry *e = qsx_temp_file_entry(cb, logicalName);
  std::string path;
  if (!e || !formName(cb->area51, *e, &path)) {
    if (qsx_tracing(cb) && logicalName)
      g_trace_write(cb, "SVFO3", logicalName, strnlen(logicalName, 8), kModule, __LINE__, 137);
    return 8;
  }
  std::memcpy(out, path.c_str(), path.size() + 1);
  return 0;
}

QSXFileHandle qsx_temp_file_open(const char *logicalName, CoKernelOpenKind kind, Zebsyscb *cb,
                                 int *err) {
  char path[264];
  if (qsx_temp_file_path(path, logicalName, cb) != 0) {
    if (err) *err = ENOENT;
    return -1;
  }
  if (kind == CO_KOPEN_CREATE) kind = CO_KOPEN_CREATE_NEW; // invariant (2)
  ProcessSessions &s = sessions();
  std::lock_guard<std::mutex> g(s.mu); // the owner test and the creation are one step
  s.checkProcess();
  auto owner = s.owners.find(path);
  if (kind == CO_KOPEN_CREATE_NEW && owner != s.owners.end() && owner->second != cb->area51) {
    if (err) *err = EEXIST; // another live session's file: never removed
    return -1;
  }
  QSXFileHandle h = -1;
  int rc = qsx_file_open_path(path, kind, &h);
  if (err) *err = rc;
  if (rc != 0) return -1;
  qsx_temp_file_entry(cb, logicalName)->state = 'A';
  own(s, path, cb->area51);
  return h;
}

void qsx_temp_file_remove(const char *logicalName, Zebsyscb *cb) {
  QSXTempEntry *e = qsx_temp_file_entry(cb, logicalName);
  if (!e || e->temporary != 'Y' || e->state != 'A') return;
  std::string path;
  if (formName(cb->area51, *e, &path)) {
    ProcessSessions &s = sessions();
    std::lock_guard<std::mutex> g(s.mu);
    s.checkProcess();
    removeOwn(s, path, cb->area51);
  }
  e->state = 'E';
}

QSXFileHandle qsx_scratch_file_create_in(QSXScratchFile **scratch, const char *directory) {
  *scratch = nullptr;
  OsClTmpFilename *name = new (std::nothrow) OsClTmpFilename(directory, "kov$$");
  if (!name) return -1;
  if (!name->isCreated()) {
    delete name;
    return -1;
  }
  QSXFileHandle h = -1;
  if (qsx_file_open_path(name->getAsCString(), CO_KOPEN_UPDATE, &h) != 0) {
    (void)coSysCalls().unlink(name->getAsCString());
    delete name;
    return -1;
  }
  QSXScratchFile *s = new (std::nothrow) QSXScratchFile{h, name};
  if (!s) {
    (void)qsx_file_close(&h);
    (void)coSysCalls().unlink(name->getAsCString());
    delete name;
    return -1;
  }
  *scratch = s;
  return h;
}

QSXFileHandle qsx_scratch_file_create(QSXScratchFile **scratch, uint32_t slot) {
  *scratch = nullptr;
  std::string data, work;
  QSXDirectoryResolver *r = qsx_directory_resolver();
  if (!r || !r->directories(slot == 0 ? 1 : slot, &data, &work)) return -1;
  return qsx_scratch_file_create_in(scratch, work.c_str());
}

int qsx_scratch_file_free(QSXScratchFile *scratch) {
  if (!scratch) return 0;
  int rc = qsx_file_close(&scratch->handle);
  if (coSysCalls().unlink(scratch->name->getAsCString()) != 0 && rc == 0) rc = errno;
  delete scratch->name;
  delete scratch;
  return rc;
}
