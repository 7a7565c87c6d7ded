// The file sets of n-gram index parts: names, existence, opening and closing, deletion, renaming,
// moving and copying, temporary files, and the crash-safe transition that puts new copies in
// place.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/fs/dirchanges.h"
#include "common/fs/filelock.h"
#include "common/fs/plainfile.h"
#include "ngram/base/vltstatus.h"

enum { VLT_DIR_MAX = 128, VLT_PART_PRIMARY = 0, VLT_PART_SECONDARY = 1, VLT_PART_WORK = 2, VLT_PART_NEW = 3 };

extern const char vlt_TextLetters[5];  // "KPLQ"
extern const char vlt_ItemLetters[5];  // "MRNS"

// A byte buffer for the writers: bytes appended without a library call for each small piece. Its
// block only grows (clear() keeps it), so a buffer reused for many records allocates once; room
// reserved is not filled, so pages never written are never touched. Copies hold the bytes only.
class VltByteBuf {
public:
  VltByteBuf() = default;
  VltByteBuf(const VltByteBuf &o) { *this = o; }
  VltByteBuf &operator=(const VltByteBuf &o) {
    if (this != &o) {
      n_ = 0;
      append(o.data(), o.size());
    }
    return *this;
  }
  VltByteBuf(VltByteBuf &&o) noexcept { swap(o); }
  VltByteBuf &operator=(VltByteBuf &&o) noexcept {
    VltByteBuf(std::move(o)).swap(*this);
    return *this;
  }
  const uint8_t *data() const { return p_.get(); }
  uint8_t *data() { return p_.get(); }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  size_t capacity() const { return cap_; }
  void clear() { n_ = 0; }
  // std::bad_alloc.
  void reserve(size_t c) {
    if (c <= cap_) return;
    std::unique_ptr<uint8_t[]> q(new uint8_t[c]);
    if (n_) std::memcpy(q.get(), p_.get(), n_);
    p_ = std::move(q);
    cap_ = c;
  }
  // Room for `more` bytes past the end (std::bad_alloc); commit() then counts those written.
  uint8_t *room(size_t more) {
    if (cap_ - n_ < more) reserve(std::max(std::max(n_ + more, 2 * cap_), size_t{64}));
    return p_.get() + n_;
  }
  void commit(size_t k) { n_ += k; }
  void append(const void *p, size_t k) {
    if (k == 0) return;
    uint8_t *o = room(k);
    const uint8_t *b = static_cast<const uint8_t *>(p);
    if (k <= 24) {
      for (size_t i = 0; i < k; ++i) o[i] = b[i];
    } else {
      std::memcpy(o, b, k);
    }
    n_ += k;
  }
  void swap(VltByteBuf &o) noexcept {
    p_.swap(o.p_);
    std::swap(n_, o.n_);
    std::swap(cap_, o.cap_);
  }

private:
  std::unique_ptr<uint8_t[]> p_;
  size_t n_ = 0;
  size_t cap_ = 0;
};

// The read-ahead blocks of a posting file open for reading. Blocks given back go to a small
// store of the calling thread and serve the next files opened there, so a search that opens the
// files of each of its words neither allocates nor clears fresh memory (fresh pages cost a fault
// each, and freeing them again trims the heap). A new block is not cleared: only bytes read into
// it are ever used. The store keeps at most kSpares blocks.
class VltAheadBuf {
public:
  static constexpr size_t kBytes = size_t{32768} * 4;
  static constexpr int kSpares = 16;
  VltAheadBuf() = default;
  VltAheadBuf(VltAheadBuf &&o) noexcept : p_(std::move(o.p_)) {}
  VltAheadBuf &operator=(VltAheadBuf &&o) noexcept {
    if (this != &o) {
      release();
      p_ = std::move(o.p_);
    }
    return *this;
  }
  ~VltAheadBuf() { release(); }
  uint8_t *data() const { return p_.get(); }
  // Takes a block of kBytes unless one is held already; false when memory is short.
  bool acquire();
  // Gives the block back to the thread's store (or frees it when the store is full).
  void release() noexcept;

private:
  std::unique_ptr<uint8_t[]> p_;
};

// One part of one index (in memory).
struct VLT_INDEXFILES {
  char dir1[VLT_DIR_MAX];
  char dir2[VLT_DIR_MAX];
  char name[64];
  uint8_t variant;   // 0 normal, 1 X
  uint8_t part;      // part code: 0 primary, 1 secondary, 2 work copy, 3 new copy, 4 + n work file n
  CoPlainFile key;   // key file (closed: not open)
  CoPlainFile post;  // posting file
  int64_t keyPos;
  int64_t postPos;   // current offset of the posting file (past any bytes still buffered)
  // Bytes appended to the posting file and not yet written: they belong at
  // postPos - postBuf.size(). Written in large blocks by vlt_PostAppend and vlt_PostFlush.
  VltByteBuf postBuf;
  // Directory entries appended to the key file and not yet written: they belong at keyBufAt.
  VltByteBuf keyBuf;
  int64_t keyBufAt;
  char dirFlag[2];   // 'Y' second directory, 'N' first, per file
  char letters[5];
  // While the files are open for reading only ('r'), the posting file's size once it was asked
  // for (vlt_PostFileSize), else -1: a part being read is never written, so one size call serves
  // every list read from it.
  bool readOnly = false;
  int64_t postSize = -1;
  // While open for reading only: blocks of the posting file read ahead (vlt_PostRead), block k
  // holding aheadLen[k] bytes from aheadAt[k] (none when 0) and last used at aheadUse[k].
  enum { kAheadBlocks = 4 };
  VltAheadBuf ahead;
  int64_t aheadAt[kAheadBlocks] = {};
  int64_t aheadLen[kAheadBlocks] = {};
  uint64_t aheadUse[kAheadBlocks] = {};
  uint64_t aheadClock = 0;
  // The same for reads of the key file (vlt_KeyRead), with its size once asked for (else -1).
  VltAheadBuf keyAhead;
  int64_t keyAheadAt[kAheadBlocks] = {};
  int64_t keyAheadLen[kAheadBlocks] = {};
  uint64_t keyAheadUse[kAheadBlocks] = {};
  int64_t keySize = -1;
};

// Clears `f` and names a part: the directories (a first one, and a second after a tab), the name,
// part code (`part` 0 primary, 1 secondary, any other value used as it is), variant and letters.
// A directory of 128 bytes or more: 35/238 (first), 35/239 (second).
int vlt_SetIndexName(VLT_INDEXFILES *f, const char *name, const char *dirs, int part, int variant,
                     const char *letters, VLT_STATUS *gsp);
// The name of the key file (file 0) or posting file (file 1), "dir/name.<letter><suffix>", in the
// directory its flag names (a directory "/" gives "/name...").
std::string vlt_MakeFileName(const VLT_INDEXFILES *f, int file);
// 'E' when both files exist (looking in the second directory first), else 'N'; sets the flags.
int vlt_IndexExists(VLT_INDEXFILES *f);
// After vlt_IndexExists answered 'N': true when one of the part's two files exists all the same.
// The other one was lost, so the part is damaged, not absent: its open names the lost file.
bool vlt_IndexPartLost(const VLT_INDEXFILES *f);
// Opens both files: mode 'r' read, 'u' update, 'w' create anew (in the second directory when one
// is given). 3/240 (two directories) or 3/223. Bytes still buffered for files open before are
// written first (vlt_FlushIndexFiles).
int vlt_OpenIndexFiles(VLT_INDEXFILES *f, int mode, VLT_STATUS *gsp);
// Closes both files, writing any buffered bytes first (a failed write is 5/2 for the posting
// file, 5/502 for the key file, when no failure is recorded yet); a close
// failure is 10/224 when no failure is recorded yet.
void vlt_CloseIndexFiles(VLT_INDEXFILES *f, VLT_STATUS *gsp);
// Appends `n` bytes at the posting position through the part's buffer (postPos advances at
// once); the buffer goes to the file in one write when it is full. Answers false when that write
// failed (the buffered bytes are then dropped: the part is broken and must not be used).
[[nodiscard]] bool vlt_PostAppend(VLT_INDEXFILES *f, const void *p, size_t n);
// Writes the buffered posting bytes; false when the write failed (the bytes are dropped).
[[nodiscard]] bool vlt_PostFlush(VLT_INDEXFILES *f);
// Writes `n` bytes at `off` of the key file through the part's buffer, which gathers contiguous
// appends (bytes not following the buffered ones first write the buffer). False when a write
// failed (the buffered bytes are then dropped: the part is broken and must not be used).
[[nodiscard]] bool vlt_KeyWrite(VLT_INDEXFILES *f, const void *p, size_t n, int64_t off);
// Writes the buffered key bytes; false when the write failed (the bytes are dropped).
[[nodiscard]] bool vlt_KeyFlush(VLT_INDEXFILES *f);
// Writes both buffers before the files are read, sized or reopened: 0, or 5/2 (posting file) or
// 5/502 (key file) when a write failed.
[[nodiscard]] int vlt_FlushIndexFiles(VLT_INDEXFILES *f, VLT_STATUS *gsp);
// The posting file's size (-1 when it cannot be taken); taken once while the files are open for
// reading only.
int64_t vlt_PostFileSize(VLT_INDEXFILES *f);
// Reads `n` bytes at `off` of the posting file; answers the bytes read (as CoPlainFile::readAt).
// While the files are open for reading only, a read of at most a cursor's window is served from
// one of a few blocks read ahead (the least recently used one is replaced): the lists of
// neighbouring keys (the words of a prefix) lie one after the other, and a long list is read on
// in window steps, so a term of many short lists, or of a few long ones read side by side, costs
// one read per block instead of one per list or window.
ptrdiff_t vlt_PostRead(VLT_INDEXFILES *f, void *out, size_t n, int64_t off);
// Reads `n` bytes at `off` of the key file, as vlt_PostRead does for the posting file (the
// directory entries of neighbouring keys lie together, so a search's lookups cost one read per
// block). Used for the directory reads of a part open for reading.
ptrdiff_t vlt_KeyRead(VLT_INDEXFILES *f, void *out, size_t n, int64_t off);
// Removes the files of the part that exist (8/225).
int vlt_DeleteIndexFiles(VLT_INDEXFILES *f, VLT_STATUS *gsp);
// Renames both files of `from` onto `to` (replacing the target; across directories a copy is made
// beside the target, synced, and renamed over it, then the source goes).
int vlt_RenameIndexFiles(VLT_INDEXFILES *from, VLT_INDEXFILES *to, VLT_STATUS *gsp);
int vlt_MoveIndexFiles(VLT_INDEXFILES *from, const char *dir, VLT_STATUS *gsp);
int vlt_CopyIndexFiles(VLT_INDEXFILES *from, VLT_INDEXFILES *to, VLT_STATUS *gsp);
// Copies a file: into a temporary beside the target (created exclusively, 0600), synced, then
// renamed over the target. 3/228 source, 3/229 target, 4/230 read, 5/231 write, 10/247 close.
int vlt_CopyFile(const char *from, const char *to, VLT_STATUS *gsp);
bool vlt_FileExists(const char *name);
// Creates a new empty file "dir/!xxxxxxx.vlt" exclusively (0600); its name in `out`. 3/252.
// With `keep` the file stays open there (read and write), so that a caller about to write it
// need not open it again.
int vlt_MakeTempFile(std::string *out, const char *dir, VLT_STATUS *gsp, CoPlainFile *keep = nullptr);
const char *vlt_IndexVersion();

// ---- Crash-safe transition --------------------------------------------------------------------
// Putting new copies in place is one transition: ordered steps, each a rename that replaces its
// target or a deletion of a file that no later step recreates. The steps are written as a record
// "<dir>/<name>.VTR" (crash-safely) before any step runs and removed after the last, so a call
// that finds the record completes it; running it twice, or in two processes, does no harm.
struct VltStep {
  char op;           // 'R' rename, 'D' delete
  std::string from;  // 'R' source; 'D' the file
  std::string to;    // 'R' target
};
// Syncs the files named as rename sources and their directory, writes the record, runs the steps,
// syncs the directories and removes the record. 5/230 record write, 9/231 rename, 8/225 delete.
// `newName`: the index is being renamed, and renames may target that name's files.
int vlt_RunTransition(const char *dir, const char *name, const std::vector<VltStep> &steps,
                      VLT_STATUS *gsp, const char *newName = nullptr);
// Completes a transition record left for index `name` in a directory of `dirs` ("dir" or
// "dir1\tdir2"), if any: the record is read again, and its steps run, only while the lock of those
// directories is held exclusively, so the writer that wrote it is gone. Answers 0 when none was
// left or it completed; 3/265 when the lock could not be had (see VltDirLock).
int vlt_CompleteTransition(const char *dirs, const char *name, VLT_STATUS *gsp);
// The same for a caller that holds the lock of `dirs` exclusively already.
// REQUIRES: a VltDirLock taken exclusively on `dirs` by the caller.
int vlt_CompleteTransitionHeld(const char *dirs, const char *name, VLT_STATUS *gsp);
// True when a transition record of index `name` lies in a directory of `dirs` (a hint only: a
// caller that acts on it reads it again under the lock).
bool vlt_TransitionRecorded(const char *dirs, const char *name);

// ---- Index files kept open between calls ------------------------------------------------------
// Whether the part files of an index, as an object kept from one call to the next opened them (a
// search handle's open parts, an index's basic information), are still those of the index. Part
// files are never written in place: a part is put in place as a new copy by rename, or removed,
// so every change of an index is a change of a name in its directory.
//   - Watched (the usual way): the change stamp of the directory (common/fs/dirchanges.h), taken
//     before the files are opened, counting every change of a name of an index part or transition
//     record there: a part put in place, removed or made where it was absent, a record written or
//     removed. A check costs one read of the process's change events.
//   - Looked at (the directory cannot be watched): no transition record lies there, each file of
//     a present part keeps the identity it had when opened (a copy put in place is another file;
//     the open descriptor keeps the old one's inode from being reused), and a part that was absent
//     still lacks a file. A check costs a look at each file.
// Only an index in one directory is kept (with two, a file may appear in the second one).
class VltKeptFiles {
public:
  // Forgets what was noted and takes the stamp of `dir` for index `name`.
  // REQUIRES: called before the files are opened; and before a transition record left there is
  // completed, or under the directory lock after that (so a record lying there when the stamp is
  // taken is removed after it, a counted change).
  void begin(const char *dir, const char *name);
  // Notes a part just opened. False when an identity is needed and cannot be taken.
  [[nodiscard]] bool notePresent(const VLT_INDEXFILES &f);
  // Notes a part found absent.
  void noteAbsent(const VLT_INDEXFILES &f);
  // True while the noted files are still those of the index.
  [[nodiscard]] bool unchanged() const;
  bool watched() const { return stamp_.process != 0; }

private:
  std::string dir_, name_;
  CoDirStamp stamp_;  // watched when stamp_.process is set
  std::vector<std::pair<std::string, CoFileIdentity>> present_;  // looked at: path and identity
  std::vector<std::pair<std::string, std::string>> absent_;  // key and posting file of an absent part
};

// The lock that keeps transitions, their completion and the opening of searches apart: a flock on
// each index directory itself, so it needs no file of its own and nothing is left behind.
//   - A writer holds it exclusively from just before its record is written until the record is
//     removed (vlt_RunTransition).
//   - A call that completes a record left behind holds it exclusively, and reads the record under
//     it (vlt_CompleteTransition): a record found then was left by a writer that is gone (it died,
//     or a step failed and it returned), and no step runs from a record read before the current one.
//   - A search holds it shared while it opens the parts, so it sees the index before a transition
//     or after it, never between two of its steps.
// The lock goes with the object (or release()). Not for two threads on one object at once.
class VltDirLock {
public:
  // Takes the lock of every directory of `dirs` ("dir" or "dir1\tdir2"), in that order, waiting
  // while another holder excludes it, up to kWaitMs in all; a directory that does not exist is
  // passed over. 0, or 3/265 with the directory in
  // errfname1 when a directory cannot be opened or locked or the wait ran out (nothing is held
  // then).
  [[nodiscard]] int take(const char *dirs, bool exclusive, VLT_STATUS *gsp);
  void release();
  static constexpr unsigned kWaitMs = 30000;

private:
  CoFileLock locks_[2];
};
// The steps that put the files of part `from` in place of part `to` (both named).
void vlt_AddPartSteps(VLT_INDEXFILES *from, VLT_INDEXFILES *to, std::vector<VltStep> *steps);

// ---- Work files (result and work files of searches) ----------------------------------------
// Each failure names the work file in errfname1 with the caller's error code: 3 open, 6 seek,
// 4 read, 5 write, 10 close, 8 delete.
struct VLT_WORKFILE {
  CoPlainFile file;
  std::string name;
  int64_t offset = 0;
  // aheadLen bytes of the file from aheadAt, read by vlt_WfView (none after open and write).
  std::vector<uint8_t> ahead;
  int64_t aheadAt = 0;
  int64_t aheadLen = 0;
};
// Modes: 'r' read, 'w' create anew, 'a' append (created when missing), 'u' update.
int vlt_WfOpen(VLT_WORKFILE *wf, const char *name, int mode, int errcode, VLT_STATUS *gsp);
// Reads `length` bytes at `offset` (-1: the current offset); -100 asks for the size. Answers the
// new offset (the size for -100), or -1 on failure (a short read is 4).
int64_t vlt_WfRead(VLT_WORKFILE *wf, int64_t offset, void *buf, size_t length, int errcode, VLT_STATUS *gsp);
// The `length` bytes at `offset`, in the work file's read-ahead: read when not held there, with the
// `ahead` bytes that follow when the read continues the one before it (a file read in order costs
// one read per `ahead` bytes, each continuing where the one before ended). `end`, when not
// negative, is the file's known size: no read asks past it. Null on failure (a short read is 4);
// valid until the next call on the file. Sets the offset after the bytes.
const uint8_t *vlt_WfView(VLT_WORKFILE *wf, int64_t offset, size_t length, size_t ahead, int errcode,
                          VLT_STATUS *gsp, int64_t end = -1);
int vlt_WfWrite(VLT_WORKFILE *wf, const void *buf, size_t length, int errcode, VLT_STATUS *gsp);
int vlt_WfClose(VLT_WORKFILE *wf, int errcode, VLT_STATUS *gsp);
int vlt_WfDelete(const char *name, int errcode, VLT_STATUS *gsp);
