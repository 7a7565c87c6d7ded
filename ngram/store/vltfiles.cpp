// File sets of n-gram index parts and the crash-safe transition.
//
// Names: "dir/name.<letter><suffix>" with the letter letters[2 x variant + file] and the suffix
// of the part code (EY/OS primary, _Y/_S secondary, !1 work copy, !2 new copy, %02d numbered work
// files; 104 and above "too_large_workfile_NO.????????"). A directory "/" gives "/name...".
// With a second directory, each file is looked for there first; dirFlag records where.
//
// Transition (the one operation that puts new copies in place):
//   1. fsync every rename source and the directories involved, so the new copies are durable;
//   2. write "<dir>/<name>.VTR" through the common crash-safe rewrite (temporary, fdatasync,
//      rename, directory fsync): lines "R\tfrom\tto", "D\tfile", then "END n checksum";
//   3. run the steps in order: a rename replaces its target atomically (never preceded by a
//      removal of the target) and is skipped when its source is gone (already done); a deletion
//      removes a file that no later step recreates; a rename across file systems copies to a
//      temporary beside the target, syncs it and renames it over the target;
//   4. fsync the directories, remove the record, fsync again.
// Steps 2 to 4 run under the exclusive flock of the record's directory (VltDirLock). A crash
// before (2) leaves the old index, with stray new copies that the next creation removes; after (2)
// any call that opens the index finds the record and completes it (invariant: every step is
// idempotent), so it shows the new index. Such a call completes a record only while it holds the
// same lock exclusively, and reads the record again under it: so it never runs the steps of a
// writer that is still at work, nor steps of a record that another call has completed meanwhile
// (whose files a later change may have replaced). A search opens the parts under the shared lock.
// A writer whose record is found removed counts it as done. A rename of the index is one transition too:
// its record, under the old name, starts with the line "N\tnewname" and its renames may target
// the new name's files of the same suffix beside their sources. A record is outside input when
// read back: it is bounded, its checksum is checked, every path must name a file of this index
// in one of its directories (or, as a rename target, the new name's counterpart of its source),
// and a rename onto a new-name file that exists while its source still does is refused (a real
// rename never meets that state, since it starts only when no file of the new name exists), so a
// planted record cannot rename over or remove anything else.
#include "ngram/store/vltfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "common/base/syscalls.h"
#include "common/os/system.h"

const char vlt_TextLetters[5] = "KPLQ";
const char vlt_ItemLetters[5] = "MRNS";

namespace {

void copyBounded(char *dst, size_t size, const char *src, size_t n) {
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

std::string dirJoin(const char *dir, const std::string &file) {
  if (std::strcmp(dir, "/") == 0) return "/" + file;
  return std::string(dir) + "/" + file;
}

std::string baseName(const VLT_INDEXFILES *f, int file) {
  if (f->part >= 104) return "too_large_workfile_NO.????????";
  char letter = f->letters[2 * f->variant + file];
  char suffix[8];
  switch (f->part) {
    case 0: std::snprintf(suffix, sizeof suffix, "%s", file ? "OS" : "EY"); break;
    case 1: std::snprintf(suffix, sizeof suffix, "%s", file ? "_S" : "_Y"); break;
    case 2: std::snprintf(suffix, sizeof suffix, "!1"); break;
    case 3: std::snprintf(suffix, sizeof suffix, "!2"); break;
    default: std::snprintf(suffix, sizeof suffix, "%02d", (f->part - 4) % 100); break;
  }
  return std::string(f->name) + "." + letter + suffix;
}

std::string nameIn(const VLT_INDEXFILES *f, int file, bool second) {
  return dirJoin(second ? f->dir2 : f->dir1, baseName(f, file));
}

uint32_t checksum(const std::string &s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

std::string recordName(const char *dir, const char *name) { return dirJoin(dir, std::string(name) + ".VTR"); }

}  // namespace

int vlt_SetIndexName(VLT_INDEXFILES *f, const char *name, const char *dirs, int part, int variant,
                     const char *letters, VLT_STATUS *gsp) {
  (void)f->key.close();
  (void)f->post.close();
  std::memset(f->dir1, 0, sizeof f->dir1);
  std::memset(f->dir2, 0, sizeof f->dir2);
  std::memset(f->name, 0, sizeof f->name);
  f->keyPos = f->postPos = 0;
  f->postBuf.clear();
  f->keyBuf.clear();
  f->keyBufAt = 0;
  f->dirFlag[0] = f->dirFlag[1] = 'N';
  f->readOnly = false;
  f->postSize = -1;
  f->keySize = -1;
  for (int64_t &l : f->aheadLen) l = 0;
  for (int64_t &l : f->keyAheadLen) l = 0;
  const char *d = dirs ? dirs : "";
  const char *tab = std::strchr(d, '\t');
  size_t n1 = tab ? static_cast<size_t>(tab - d) : std::strlen(d);
  if (n1 >= VLT_DIR_MAX) return vlt_SetError(gsp, 35, 238);
  copyBounded(f->dir1, sizeof f->dir1, d, n1);
  if (tab) {
    size_t n2 = std::strlen(tab + 1);
    if (n2 >= VLT_DIR_MAX) return vlt_SetError(gsp, 35, 239);
    copyBounded(f->dir2, sizeof f->dir2, tab + 1, n2);
  }
  copyBounded(f->name, sizeof f->name, name ? name : "", name ? std::strlen(name) : 0);
  f->part = static_cast<uint8_t>(part == 0 ? 0 : part == 1 ? 1 : part);
  f->variant = static_cast<uint8_t>(variant ? 1 : 0);
  copyBounded(f->letters, sizeof f->letters, letters, 4);
  return 0;
}

std::string vlt_MakeFileName(const VLT_INDEXFILES *f, int file) {
  return nameIn(f, file, f->dirFlag[file] == 'Y' && f->dir2[0]);
}

bool vlt_FileExists(const char *name) { return CoPlainFile::exists(name); }

int vlt_IndexExists(VLT_INDEXFILES *f) {
  bool both = true;
  for (int file = 0; file < 2; ++file) {
    f->dirFlag[file] = 'N';
    if (f->dir2[0] && vlt_FileExists(nameIn(f, file, true).c_str())) {
      f->dirFlag[file] = 'Y';
      continue;
    }
    if (!vlt_FileExists(nameIn(f, file, false).c_str())) both = false;
  }
  return both ? 'E' : 'N';
}

bool vlt_IndexPartLost(const VLT_INDEXFILES *f) {
  for (int file = 0; file < 2; ++file)
    if ((f->dir2[0] && vlt_FileExists(nameIn(f, file, true).c_str())) || vlt_FileExists(nameIn(f, file, false).c_str()))
      return true;
  return false;
}

int vlt_OpenIndexFiles(VLT_INDEXFILES *f, int mode, VLT_STATUS *gsp) {
  if (vlt_FlushIndexFiles(f, gsp) != 0) return gsp->retcode;
  f->readOnly = false;
  f->postSize = -1;
  f->keySize = -1;
  for (int64_t &l : f->aheadLen) l = 0;
  for (int64_t &l : f->keyAheadLen) l = 0;
  CoPlainFile *files[2] = {&f->key, &f->post};
  for (int file = 0; file < 2; ++file) {
    CoPlainFile::Mode m = mode == 'r' ? CoPlainFile::kRead : mode == 'u' ? CoPlainFile::kUpdate : CoPlainFile::kCreate;
    int rc = -1;
    if (f->dir2[0]) {
      std::string n2 = nameIn(f, file, true);
      if (mode == 'w' || vlt_FileExists(n2.c_str())) {
        rc = files[file]->open(n2.c_str(), m, 0660);
        if (rc == 0) f->dirFlag[file] = 'Y';
      }
    }
    if (rc != 0) {
      std::string n1 = nameIn(f, file, false);
      rc = files[file]->open(n1.c_str(), m, 0660);
      if (rc != 0) return vlt_SetError(gsp, 3, f->dir2[0] ? 240 : 223, n1.c_str());
      f->dirFlag[file] = 'N';
    }
  }
  f->keyPos = f->postPos = 0;
  f->postBuf.clear();
  f->keyBuf.clear();
  f->readOnly = mode == 'r';
  return 0;
}

int64_t vlt_PostFileSize(VLT_INDEXFILES *f) {
  if (!f->readOnly) return f->post.size();
  if (f->postSize < 0) f->postSize = f->post.size();
  return f->postSize;
}

namespace {
// The thread's spare read-ahead blocks. Plain values, so they stay usable while objects of the
// thread are destroyed in any order; the keeper frees the blocks when the thread ends, and
// blocks given back after that are freed at once (count -1).
thread_local uint8_t *tSpares[VltAheadBuf::kSpares];
thread_local int tSpareCount = 0;
struct SpareKeeper {
  ~SpareKeeper() {
    while (tSpareCount > 0) delete[] tSpares[--tSpareCount];
    tSpareCount = -1;
  }
};
thread_local SpareKeeper tSpareKeeper;
}  // namespace

bool VltAheadBuf::acquire() {
  if (p_) return true;
  if (tSpareCount > 0) {
    p_.reset(tSpares[--tSpareCount]);
    return true;
  }
  p_.reset(new (std::nothrow) uint8_t[kBytes]);
  return p_ != nullptr;
}

void VltAheadBuf::release() noexcept {
  if (!p_) return;
  if (tSpareCount >= 0 && tSpareCount < kSpares) {
    (void)&tSpareKeeper;  // the keeper is registered before the first block is kept
    tSpares[tSpareCount++] = p_.release();
    return;
  }
  p_.reset();
}

namespace {

// A read of at most kLargest bytes (a cursor's window) through blocks of kBlock bytes read ahead
// from `file` of `size` bytes: block k holds len[k] bytes from at[k], last used at use[k].
ptrdiff_t readAhead(CoPlainFile &file, int64_t size, VltAheadBuf &buf, int64_t *at, int64_t *len, uint64_t *use,
                    uint64_t *clock, void *out, size_t n, int64_t off) {
  constexpr size_t kBlock = 32768;
  const int64_t end = off + static_cast<int64_t>(n);
  int k = 0;
  while (k < VLT_INDEXFILES::kAheadBlocks && !(off >= at[k] && end <= at[k] + len[k])) ++k;
  if (k == VLT_INDEXFILES::kAheadBlocks) {
    if (size < end) return file.readAt(out, n, off);
    static_assert(VltAheadBuf::kBytes == kBlock * VLT_INDEXFILES::kAheadBlocks, "read-ahead block size");
    if (!buf.acquire()) return file.readAt(out, n, off);
    k = 0;
    for (int i = 1; i < VLT_INDEXFILES::kAheadBlocks; ++i)
      if (use[i] < use[k]) k = i;
    len[k] = 0;
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kBlock), size - off));
    const ptrdiff_t r = file.readAt(buf.data() + kBlock * static_cast<size_t>(k), want, off);
    if (r < static_cast<ptrdiff_t>(n)) return file.readAt(out, n, off);
    at[k] = off;
    len[k] = r;
  }
  use[k] = ++*clock;
  std::memcpy(out, buf.data() + kBlock * static_cast<size_t>(k) + (off - at[k]), n);
  return static_cast<ptrdiff_t>(n);
}

constexpr size_t kLargestAhead = 4096;

}  // namespace

ptrdiff_t vlt_PostRead(VLT_INDEXFILES *f, void *out, size_t n, int64_t off) {
  if (!f->readOnly || n > kLargestAhead || off < 0) return f->post.readAt(out, n, off);
  return readAhead(f->post, vlt_PostFileSize(f), f->ahead, f->aheadAt, f->aheadLen, f->aheadUse, &f->aheadClock,
                   out, n, off);
}

ptrdiff_t vlt_KeyRead(VLT_INDEXFILES *f, void *out, size_t n, int64_t off) {
  if (!f->readOnly || n > kLargestAhead || off < 0) return f->key.readAt(out, n, off);
  if (f->keySize < 0) f->keySize = f->key.size();
  return readAhead(f->key, f->keySize, f->keyAhead, f->keyAheadAt, f->keyAheadLen, f->keyAheadUse, &f->aheadClock,
                   out, n, off);
}

namespace {

// Posting bytes are gathered up to this size before one write.
constexpr size_t kPostBufLimit = size_t{1} << 20;

}  // namespace

bool vlt_PostFlush(VLT_INDEXFILES *f) {
  if (f->postBuf.empty()) return true;
  int64_t at = f->postPos - static_cast<int64_t>(f->postBuf.size());
  bool ok = f->post.writeAt(f->postBuf.data(), f->postBuf.size(), at);
  f->postBuf.clear();
  return ok;
}

bool vlt_PostAppend(VLT_INDEXFILES *f, const void *p, size_t n) {
  if (f->postBuf.size() + n > kPostBufLimit && !vlt_PostFlush(f)) return false;
  f->postPos += static_cast<int64_t>(n);
  if (n >= kPostBufLimit) return f->post.writeAt(p, n, f->postPos - static_cast<int64_t>(n));
  if (f->postBuf.capacity() < kPostBufLimit) f->postBuf.reserve(kPostBufLimit);
  f->postBuf.append(p, n);
  return true;
}

bool vlt_KeyFlush(VLT_INDEXFILES *f) {
  if (f->keyBuf.empty()) return true;
  bool ok = f->key.writeAt(f->keyBuf.data(), f->keyBuf.size(), f->keyBufAt);
  f->keyBuf.clear();
  return ok;
}

bool vlt_KeyWrite(VLT_INDEXFILES *f, const void *p, size_t n, int64_t off) {
  if (!f->keyBuf.empty() && (off != f->keyBufAt + static_cast<int64_t>(f->keyBuf.size()) ||
                             f->keyBuf.size() + n > kPostBufLimit)) {
    if (!vlt_KeyFlush(f)) return false;
  }
  if (n >= kPostBufLimit) return f->key.writeAt(p, n, off);
  if (f->keyBuf.empty()) {
    f->keyBufAt = off;
    if (f->keyBuf.capacity() < kPostBufLimit) f->keyBuf.reserve(kPostBufLimit);
  }
  f->keyBuf.append(p, n);
  return true;
}

int vlt_FlushIndexFiles(VLT_INDEXFILES *f, VLT_STATUS *gsp) {
  if (!f->postBuf.empty() && !vlt_PostFlush(f)) return vlt_SetError(gsp, 5, 2, vlt_MakeFileName(f, 1).c_str());
  if (!f->keyBuf.empty() && !vlt_KeyFlush(f)) return vlt_SetError(gsp, 5, 502, vlt_MakeFileName(f, 0).c_str());
  return 0;
}

void vlt_CloseIndexFiles(VLT_INDEXFILES *f, VLT_STATUS *gsp) {
  std::string n0 = vlt_MakeFileName(f, 0), n1 = vlt_MakeFileName(f, 1);
  if (f->post.isOpen() && !vlt_PostFlush(f)) vlt_SetError(gsp, 5, 2, n1.c_str());
  if (f->key.isOpen() && !vlt_KeyFlush(f)) vlt_SetError(gsp, 5, 502, n0.c_str());
  f->postBuf.clear();
  f->keyBuf.clear();
  f->readOnly = false;
  f->postSize = -1;
  f->keySize = -1;
  for (int64_t &l : f->aheadLen) l = 0;
  for (int64_t &l : f->keyAheadLen) l = 0;
  f->ahead.release();
  f->keyAhead.release();
  int rc0 = f->key.close(), rc1 = f->post.close();
  if (rc0) vlt_SetError(gsp, 10, 224, n0.c_str());
  if (rc1) vlt_SetError(gsp, 10, 224, n1.c_str());
  f->dirFlag[0] = f->dirFlag[1] = 'N';
}

int vlt_DeleteIndexFiles(VLT_INDEXFILES *f, VLT_STATUS *gsp) {
  for (int file = 0; file < 2; ++file) {
    std::string n = vlt_MakeFileName(f, file);
    if (!vlt_FileExists(n.c_str())) continue;
    int rc = CoPlainFile::remove(n.c_str());
    if (rc != 0 && rc != ENOENT) return vlt_SetError(gsp, 8, 225, n.c_str());
  }
  return 0;
}

int vlt_CopyFile(const char *from, const char *to, VLT_STATUS *gsp) {
  CoPlainFile src;
  if (src.open(from, CoPlainFile::kRead) != 0) return vlt_SetError(gsp, 3, 228, from);
  std::string dir(to);
  size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  std::string tmp;
  if (vlt_MakeTempFile(&tmp, dir.c_str(), gsp) != 0) return gsp->retcode;
  CoPlainFile dst;
  if (dst.open(tmp.c_str(), CoPlainFile::kUpdate) != 0) {
    (void)CoPlainFile::remove(tmp.c_str());
    return vlt_SetError(gsp, 3, 229, to);
  }
  char buf[8192];
  int64_t off = 0;
  for (;;) {
    ptrdiff_t r = src.readAt(buf, sizeof buf, off);
    if (r < 0) {
      (void)dst.close();
      (void)CoPlainFile::remove(tmp.c_str());
      return vlt_SetError(gsp, 4, 230, from);
    }
    if (r == 0) break;
    if (!dst.writeAt(buf, static_cast<size_t>(r), off)) {
      (void)dst.close();
      (void)CoPlainFile::remove(tmp.c_str());
      return vlt_SetError(gsp, 5, 231, to);
    }
    off += r;
  }
  if (dst.sync() != 0 || dst.close() != 0) {
    (void)CoPlainFile::remove(tmp.c_str());
    return vlt_SetError(gsp, 10, 247, to);
  }
  if (CoPlainFile::rename(tmp.c_str(), to) != 0) {
    (void)CoPlainFile::remove(tmp.c_str());
    return vlt_SetError(gsp, 9, 231, tmp.c_str(), to);
  }
  (void)CoPlainFile::syncDirectory(dir.c_str());
  return 0;
}

namespace {

// Renames one file, replacing the target; across file systems a synced copy is renamed over the
// target and the source removed afterwards.
int moveFile(const std::string &from, const std::string &to, VLT_STATUS *gsp) {
  int rc = CoPlainFile::rename(from.c_str(), to.c_str());
  if (rc == 0) return 0;
  if (rc == ENOENT && !vlt_FileExists(from.c_str())) return 0;  // done by an earlier run
  if (rc != EXDEV) return vlt_SetError(gsp, 9, 231, from.c_str(), to.c_str());
  if (vlt_CopyFile(from.c_str(), to.c_str(), gsp) != 0) return gsp->retcode;
  if (CoPlainFile::remove(from.c_str()) != 0) return vlt_SetError(gsp, 8, 225, from.c_str());
  return 0;
}

}  // namespace

int vlt_RenameIndexFiles(VLT_INDEXFILES *from, VLT_INDEXFILES *to, VLT_STATUS *gsp) {
  for (int file = 0; file < 2; ++file)
    if (moveFile(vlt_MakeFileName(from, file), vlt_MakeFileName(to, file), gsp) != 0) return gsp->retcode;
  return 0;
}

int vlt_MoveIndexFiles(VLT_INDEXFILES *from, const char *dir, VLT_STATUS *gsp) {
  for (int file = 0; file < 2; ++file)
    if (moveFile(vlt_MakeFileName(from, file), dirJoin(dir, baseName(from, file)), gsp) != 0) return gsp->retcode;
  return 0;
}

int vlt_CopyIndexFiles(VLT_INDEXFILES *from, VLT_INDEXFILES *to, VLT_STATUS *gsp) {
  for (int file = 0; file < 2; ++file)
    if (vlt_CopyFile(vlt_MakeFileName(from, file).c_str(), vlt_MakeFileName(to, file).c_str(), gsp) != 0)
      return gsp->retcode;
  return 0;
}

int vlt_MakeTempFile(std::string *out, const char *dir, VLT_STATUS *gsp, CoPlainFile *keep) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  static uint64_t counter = 0;
  uint64_t n = static_cast<uint64_t>(std::time(nullptr)) * 1000u + (std::clock() / (CLOCKS_PER_SEC / 1000 + 1)) +
               (counter++ * 7919u);
  uint64_t step = 104729u + (reinterpret_cast<uintptr_t>(&counter) >> 4) % 1000u;
  for (int attempt = 0; attempt < 100; ++attempt, n += step) {
    char name[8];
    uint64_t v = n;
    for (int i = 0; i < 7; ++i, v /= 36) name[i] = digits[v % 36];
    name[7] = '\0';
    std::string path = dirJoin(dir, std::string("!") + name + ".vlt");
    // An existing name fails the exclusive create (EEXIST): no separate look-up first.
    CoPlainFile f;
    int rc = f.open(path.c_str(), CoPlainFile::kCreateExclusive, 0600);
    if (rc == EEXIST) continue;
    if (rc != 0) return vlt_SetError(gsp, 3, rc, path.c_str());
    if (keep) {
      *keep = std::move(f);
    } else if (f.close() != 0) {
      return vlt_SetError(gsp, 10, 250, path.c_str());
    }
    *out = path;
    return 0;
  }
  return vlt_SetError(gsp, 3, 252, "Temporary File");
}

const char *vlt_IndexVersion() { return "V2_4"; }

// ---- Transition ------------------------------------------------------------------------------

void vlt_AddPartSteps(VLT_INDEXFILES *from, VLT_INDEXFILES *to, std::vector<VltStep> *steps) {
  for (int file = 0; file < 2; ++file)
    steps->push_back(VltStep{'R', vlt_MakeFileName(from, file), vlt_MakeFileName(to, file)});
}

namespace {

std::string parentDir(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int runSteps(const std::vector<VltStep> &steps, VLT_STATUS *gsp) {
  for (const VltStep &s : steps) {
    if (s.op == 'R') {
      if (!vlt_FileExists(s.from.c_str())) continue;  // done before
      if (moveFile(s.from, s.to, gsp) != 0) return gsp->retcode;
    } else if (s.op == 'D') {
      int rc = CoPlainFile::remove(s.from.c_str());
      if (rc != 0 && rc != ENOENT) return vlt_SetError(gsp, 8, 225, s.from.c_str());
    }
  }
  return 0;
}

void syncDirs(const std::vector<VltStep> &steps, const char *dir) {
  std::vector<std::string> dirs{dir};
  for (const VltStep &s : steps)
    for (const std::string *p : {&s.from, &s.to}) {
      if (p->empty()) continue;
      std::string d = parentDir(*p);
      bool seen = false;
      for (const std::string &x : dirs) seen = seen || x == d;
      if (!seen) dirs.push_back(d);
    }
  for (const std::string &d : dirs) (void)CoPlainFile::syncDirectory(d.c_str());
}

// Removes the record once its steps ran, and syncs its directory. A record that is gone already
// counts as removed: its steps are done either way. 8/225.
int removeRecord(const std::string &rec, const char *dir, VLT_STATUS *gsp) {
  const int rc = CoPlainFile::remove(rec.c_str());
  if (rc != 0 && rc != ENOENT) return vlt_SetError(gsp, 8, 225, rec.c_str());
  (void)CoPlainFile::syncDirectory(dir);
  return 0;
}

std::string encode(const std::vector<VltStep> &steps, const char *newName) {
  std::string body;
  if (newName) body += std::string("N\t") + newName + "\n";
  for (const VltStep &s : steps) {
    body += s.op;
    body += '\t';
    body += s.from;
    if (s.op == 'R') {
      body += '\t';
      body += s.to;
    }
    body += '\n';
  }
  char tail[64];
  std::snprintf(tail, sizeof tail, "END %zu %08x\n", steps.size(), checksum(body));
  return body + tail;
}

// A path from a record must name a file "<name>." ... of this index in one of its directories.
bool ownPath(const std::string &p, const char *dir1, const char *dir2, const char *name) {
  std::string prefix = std::string(name) + ".";
  for (const char *d : {dir1, dir2}) {
    if (!d || !*d) continue;
    std::string head = dirJoin(d, "");
    if (p.size() <= head.size() || p.compare(0, head.size(), head) != 0) continue;
    std::string base = p.substr(head.size());
    if (base.find('/') != std::string::npos || base.compare(0, prefix.size(), prefix) != 0) continue;
    if (base == prefix + "VTR") continue;
    return true;
  }
  return false;
}

// A rename target of the new name: the same directory and suffix as its source of this index.
bool renamedPath(const std::string &from, const std::string &to, const char *name, const std::string &newName) {
  if (newName.empty()) return false;
  const size_t f = from.rfind('/') + 1, t = to.rfind('/') + 1;  // npos + 1 == 0
  const std::string oldHead = std::string(name) + ".", newHead = newName + ".";
  if (from.compare(0, f, to, 0, t) != 0 || f != t) return false;
  if (to.compare(t, newHead.size(), newHead) != 0 || from.compare(f, oldHead.size(), oldHead) != 0) return false;
  return to.compare(t + newHead.size(), std::string::npos, from, f + oldHead.size(), std::string::npos) == 0 &&
         to.size() - t > newHead.size();
}

bool validIndexName(const std::string &n) {
  return !n.empty() && n.size() <= 8 && n.find_first_of("./\t\n") == std::string::npos;
}

bool decode(const std::string &text, const char *dir1, const char *dir2, const char *name,
            std::vector<VltStep> *steps) {
  size_t end = text.rfind("END ");
  if (end == std::string::npos || (end > 0 && text[end - 1] != '\n')) return false;
  std::string body = text.substr(0, end);
  unsigned long count = 0;
  unsigned sum = 0;
  if (std::sscanf(text.c_str() + end, "END %lu %8x", &count, &sum) != 2) return false;
  if (sum != checksum(body)) return false;
  size_t pos = 0;
  std::string newName;
  while (pos < body.size()) {
    size_t eol = body.find('\n', pos);
    if (eol == std::string::npos) return false;
    std::string line = body.substr(pos, eol - pos);
    const bool firstLine = pos == 0;
    pos = eol + 1;
    if (line.size() < 3 || line[1] != '\t') return false;
    VltStep s;
    s.op = line[0];
    std::string rest = line.substr(2);
    if (s.op == 'N') {
      if (!firstLine || !validIndexName(rest) || rest == name) return false;
      newName = rest;
      continue;
    }
    if (s.op == 'R') {
      size_t tab = rest.find('\t');
      if (tab == std::string::npos) return false;
      s.from = rest.substr(0, tab);
      s.to = rest.substr(tab + 1);
      if (!ownPath(s.to, dir1, dir2, name)) {
        if (!renamedPath(s.from, s.to, name, newName)) return false;
        // Never over a file of the new name while the source is still there.
        if (vlt_FileExists(s.from.c_str()) && vlt_FileExists(s.to.c_str())) return false;
      }
    } else if (s.op == 'D') {
      s.from = rest;
    } else {
      return false;
    }
    if (!ownPath(s.from, dir1, dir2, name)) return false;
    steps->push_back(s);
  }
  return steps->size() == count;
}

}  // namespace

int vlt_RunTransition(const char *dir, const char *name, const std::vector<VltStep> &steps, VLT_STATUS *gsp,
                      const char *newName) {
  for (const VltStep &s : steps) {
    if (s.op != 'R') continue;
    CoPlainFile f;
    if (f.open(s.from.c_str(), CoPlainFile::kRead) == 0) (void)f.sync();
  }
  syncDirs(steps, dir);
  // Held from before the record is written until it is removed (invariant: a record found under
  // the lock was left by a writer that is gone).
  VltDirLock lock;
  if (lock.take(dir, true, gsp) != 0) return gsp->retcode;
  std::string rec = recordName(dir, name);
  std::string text = encode(steps, newName);
  if (!coReplaceFile(rec, text.data(), text.size(), 0600).replaced) return vlt_SetError(gsp, 5, 230, rec.c_str());
  if (runSteps(steps, gsp) != 0) return gsp->retcode;
  syncDirs(steps, dir);
  return removeRecord(rec, dir, gsp);
}

bool vlt_TransitionRecorded(const char *dirs, const char *name) {
  VLT_INDEXFILES f;
  VLT_STATUS local;
  vlt_StatusClear(&local);
  if (vlt_SetIndexName(&f, name, dirs, 0, 0, vlt_TextLetters, &local) != 0) return false;
  for (const char *d : {f.dir1, f.dir2})
    if (*d && vlt_FileExists(recordName(d, name).c_str())) return true;
  return false;
}

namespace {

// The names whose changes count for kept index files: a part file "<name>.<letter><suffix>" of the
// primary or secondary part (a new copy is renamed onto such a name) and a transition record
// "<name>.VTR", of any index of the directory. Work files and copies being written are not
// counted until they are put in place.
bool isPartOrRecordName(const char *name) {
  const char *dot = std::strrchr(name, '.');
  if (!dot || dot == name || std::strlen(dot + 1) != 3) return false;
  const char *tail = dot + 2;
  return std::strcmp(dot + 1, "VTR") == 0 || std::strcmp(tail, "EY") == 0 || std::strcmp(tail, "OS") == 0 ||
         std::strcmp(tail, "_Y") == 0 || std::strcmp(tail, "_S") == 0;
}

}  // namespace

void VltKeptFiles::begin(const char *dir, const char *name) {
  dir_ = dir;
  name_ = name;
  present_.clear();
  absent_.clear();
  if (!coDirChangeStamp(dir_, isPartOrRecordName, &stamp_)) stamp_ = CoDirStamp();
}

bool VltKeptFiles::notePresent(const VLT_INDEXFILES &f) {
  if (watched()) return true;
  CoFileIdentity key, post;
  if (!f.key.identity(&key) || !f.post.identity(&post)) return false;
  present_.emplace_back(vlt_MakeFileName(&f, 0), key);
  present_.emplace_back(vlt_MakeFileName(&f, 1), post);
  return true;
}

void VltKeptFiles::noteAbsent(const VLT_INDEXFILES &f) {
  absent_.emplace_back(vlt_MakeFileName(&f, 0), vlt_MakeFileName(&f, 1));
}

bool VltKeptFiles::unchanged() const {
  // A record or a part file made, removed or renamed onto since the stamp is a counted change, and
  // no record was left when it was taken (REQUIRES of begin): the stamp tells the rest too.
  if (watched()) return coDirUnchanged(stamp_);
  if (vlt_FileExists(recordName(dir_.c_str(), name_.c_str()).c_str())) return false;
  for (const auto &part : absent_)
    if (vlt_FileExists(part.first.c_str()) && vlt_FileExists(part.second.c_str())) return false;
  for (const auto &file : present_) {
    CoFileIdentity now;
    if (!coFileIdentityOf(file.first.c_str(), &now) || now != file.second) return false;
  }
  return true;
}

int vlt_CompleteTransition(const char *dirs, const char *name, VLT_STATUS *gsp) {
  if (!vlt_TransitionRecorded(dirs, name)) {
    // Temporaries of a record rewrite whose writer died before the record was in place; a live
    // writer's temporary is kept (it holds the temporary's own lock).
    VLT_INDEXFILES f;
    VLT_STATUS local;
    vlt_StatusClear(&local);
    if (vlt_SetIndexName(&f, name, dirs, 0, 0, vlt_TextLetters, &local) == 0)
      for (const char *d : {f.dir1, f.dir2})
        if (*d) coRemoveReplaceLeftovers(recordName(d, name));
    return 0;
  }
  VltDirLock lock;
  if (lock.take(dirs, true, gsp) != 0) return gsp->retcode;
  return vlt_CompleteTransitionHeld(dirs, name, gsp);
}

int vlt_CompleteTransitionHeld(const char *dirs, const char *name, VLT_STATUS *gsp) {
  VLT_INDEXFILES f;
  VLT_STATUS local;
  vlt_StatusClear(&local);
  if (vlt_SetIndexName(&f, name, dirs, 0, 0, vlt_TextLetters, &local) != 0) return 0;
  for (const char *d : {f.dir1, f.dir2}) {
    if (!*d) continue;
    std::string rec = recordName(d, name);
    coRemoveReplaceLeftovers(rec);
    std::string text;
    if (CoPlainFile::readWhole(rec.c_str(), text, 1 << 20) != 0) continue;
    std::vector<VltStep> steps;
    if (!decode(text, f.dir1, f.dir2, name, &steps)) {
      // A record that was never completely written is ignored (the rewrite is atomic, so only a
      // planted or damaged one gets here); it is left for the administrator.
      return vlt_SetError(gsp, 16, 233, rec.c_str());
    }
    if (runSteps(steps, gsp) != 0) return gsp->retcode;
    syncDirs(steps, d);
    if (removeRecord(rec, d, gsp) != 0) return gsp->retcode;
  }
  return 0;
}

int VltDirLock::take(const char *dirs, bool exclusive, VLT_STATUS *gsp) {
  release();
  const char *d = dirs ? dirs : "";
  const char *tab = std::strchr(d, '\t');
  const std::string names[2] = {tab ? std::string(d, static_cast<size_t>(tab - d)) : std::string(d),
                                tab ? std::string(tab + 1) : std::string()};
  const uint32_t start = osGetTimeStamp();
  unsigned pause = 1;
  for (int i = 0; i < 2; ++i) {
    if (names[i].empty()) continue;
    for (;;) {
      const int rc = locks_[i].open(names[i].c_str(), exclusive ? CoFileLock::kExclusiveDirectory : CoFileLock::kShared);
      // A directory that is not there holds no index, so there is nothing to keep apart.
      if (rc == 0 || rc == ENOENT || rc == ENOTDIR) break;
      // Another holder excludes us: wait in short growing steps, within the bound.
      if (rc != EWOULDBLOCK || osGetTimeStamp() - start >= kWaitMs) {
        release();
        return vlt_SetError(gsp, 3, 265, names[i].c_str());
      }
      osSleepMilliSeconds(pause);
      pause = std::min(pause * 2, 16u);
    }
  }
  return 0;
}

void VltDirLock::release() {
  for (CoFileLock &l : locks_) (void)l.close();
}

// ---- Work files -----------------------------------------------------------------------------

int vlt_WfOpen(VLT_WORKFILE *wf, const char *name, int mode, int errcode, VLT_STATUS *gsp) {
  wf->name = name ? name : "";
  wf->offset = 0;
  wf->aheadAt = wf->aheadLen = 0;
  CoPlainFile::Mode m = mode == 'r' ? CoPlainFile::kRead
                        : mode == 'w' ? CoPlainFile::kCreate
                        : mode == 'a' ? CoPlainFile::kAppend
                                      : CoPlainFile::kUpdate;
  if (!name || wf->file.open(name, m, 0600) != 0) return vlt_SetError(gsp, 3, errcode, wf->name.c_str());
  if (mode == 'a') wf->offset = wf->file.size() < 0 ? 0 : wf->file.size();
  return 0;
}

int64_t vlt_WfRead(VLT_WORKFILE *wf, int64_t offset, void *buf, size_t length, int errcode, VLT_STATUS *gsp) {
  if (offset == -100) {
    int64_t size = wf->file.size();
    if (size < 0) return vlt_SetError(gsp, 6, errcode, wf->name.c_str()), -1;
    return size;
  }
  int64_t at = offset == -1 ? wf->offset : offset;
  if (at < 0) return vlt_SetError(gsp, 6, errcode, wf->name.c_str()), -1;
  ptrdiff_t r = wf->file.readAt(buf, length, at);
  if (r != static_cast<ptrdiff_t>(length)) return vlt_SetError(gsp, 4, errcode, wf->name.c_str()), -1;
  wf->offset = at + r;
  return wf->offset;
}

const uint8_t *vlt_WfView(VLT_WORKFILE *wf, int64_t offset, size_t length, size_t ahead, int errcode,
                          VLT_STATUS *gsp, int64_t end) {
  if (offset < 0) return vlt_SetError(gsp, 6, errcode, wf->name.c_str()), nullptr;
  const int64_t stop = offset + static_cast<int64_t>(length);
  if (offset < wf->aheadAt || stop > wf->aheadAt + wf->aheadLen) {
    const bool inOrder = offset == wf->offset;
    size_t want = inOrder ? std::max(length, ahead) : length;
    if (end >= stop) want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), end - offset));
    // Read in order, the bytes already held from `offset` on move to the front and only those
    // after them are read: the file is read once, without asking past its known end.
    size_t kept = 0;
    if (inOrder && offset >= wf->aheadAt && offset < wf->aheadAt + wf->aheadLen)
      kept = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), wf->aheadAt + wf->aheadLen - offset));
    try {
      if (wf->ahead.size() < want) wf->ahead.resize(want);
    } catch (const std::bad_alloc &) {
      wf->aheadLen = 0;
      return vlt_SetError(gsp, 4, errcode, wf->name.c_str()), nullptr;
    }
    if (kept > 0) std::memmove(wf->ahead.data(), wf->ahead.data() + (offset - wf->aheadAt), kept);
    wf->aheadLen = 0;
    const ptrdiff_t r = want > kept ? wf->file.readAt(wf->ahead.data() + kept, want - kept, offset + static_cast<int64_t>(kept)) : 0;
    if (r < 0 || kept + static_cast<size_t>(r) < length) return vlt_SetError(gsp, 4, errcode, wf->name.c_str()), nullptr;
    wf->aheadAt = offset;
    wf->aheadLen = static_cast<int64_t>(kept) + r;
  }
  wf->offset = stop;
  return wf->ahead.data() + (offset - wf->aheadAt);
}

int vlt_WfWrite(VLT_WORKFILE *wf, const void *buf, size_t length, int errcode, VLT_STATUS *gsp) {
  wf->aheadLen = 0;
  if (!wf->file.writeAt(buf, length, wf->offset)) return vlt_SetError(gsp, 5, errcode, wf->name.c_str());
  wf->offset += static_cast<int64_t>(length);
  return 0;
}

int vlt_WfClose(VLT_WORKFILE *wf, int errcode, VLT_STATUS *gsp) {
  if (wf->file.close() != 0) return vlt_SetError(gsp, 10, errcode, wf->name.c_str());
  return 0;
}

int vlt_WfDelete(const char *name, int errcode, VLT_STATUS *gsp) {
  int rc = CoPlainFile::remove(name);
  if (rc != 0 && rc != ENOENT) return vlt_SetError(gsp, 8, errcode, name);
  return 0;
}
