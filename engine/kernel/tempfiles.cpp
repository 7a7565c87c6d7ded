// The session's temporary-file registry and scratch files.
//
// Purpose: kernel modules create work files under fixed logical names; the registry turns a name
// into a unique file name in the index's work directory (process id, and for the session
// datasets the thread code), records which files were opened and deletes them at sign-off.
//
// Invariants:
//   (1) A file name is the work directory, the entry's logical name (thread code at the suffix
//       position), '.', and the process id as 5 lower-case base-37 digits; everything generated
//       is lower case.
//   (2) A work file is created exclusively after removing whatever had its name (a leftover of a
//       dead process with the same id, or a planted link), so no link is ever followed.
//   (3) Clean-up deletes only temporary entries in state 'A'; a file removed before ('E') is not
//       deleted again.
// States of an entry: ' ' registered -> 'A' when opened (QSXSVFO, qsx_temp_file_open,
// qsx_temp_file_activate) -> 'E' by qsx_temp_file_remove; 'E' -> 'A' when reopened.
#include "engine/kernel/tempfiles.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "common/base/syscalls.h"
#include "common/fs/filename.h"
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

} // namespace

int qsx_temp_files_init(Zebsyscb *cb, uint32_t slot) {
  delete cb->area51;
  cb->area51 = nullptr;
  QSXTempRegistry *r = new (std::nothrow) QSXTempRegistry();
  if (!r) return 8;
  if (!qsx_temp_file_names(&r->names, slot)) {
    delete r;
    return 8;
  }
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
  for (QSXTempEntry &e : r->entries) {
    if (e.temporary != 'Y' || e.state != 'A') continue; // invariant (3)
    std::string path;
    if (formName(r, e, &path)) (void)coSysCalls().unlink(path.c_str());
    e.state = 'E';
  }
  delete r;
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
  QSXFileHandle h = -1;
  int rc = qsx_file_open_path(path, kind, &h);
  if (err) *err = rc;
  if (rc != 0) return -1;
  qsx_temp_file_entry(cb, logicalName)->state = 'A';
  return h;
}

void qsx_temp_file_remove(const char *logicalName, Zebsyscb *cb) {
  QSXTempEntry *e = qsx_temp_file_entry(cb, logicalName);
  if (!e || e->temporary != 'Y' || e->state != 'A') return;
  std::string path;
  if (formName(cb->area51, *e, &path)) (void)coSysCalls().unlink(path.c_str());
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
