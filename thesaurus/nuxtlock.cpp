// Dictionary locking through lock files beside the dictionary.
//
// Files (directory of a single-directory dictionary; with two directories no lock is used):
//   <name>.lk1  "CL01"  readers' lock: shared by readers; exclusive while registration replaces
//                       the files (level 2) or clear deletes them (level 3)
//   <name>.lk2  "CL02"  writers' lock: exclusive for registration (level 1) and clear (level 3)
//   <name>.lk3  "CL03"  present while the dictionary is complete and may be read
// The contents are never read; only the files' existence and their locks matter.
//
// Locks are non-blocking whole-file flocks held by the open file (CoFileLock): shared coexists
// with shared, exclusive with nothing. Conflicts are retried here by polling, with the pause of
// nuxt_SetLockPause (one second in production).
//
// Invariants:
//   (1) a lock is held only on the file that carries the lock file's name: after locking,
//       nuxt_OpenLock checks the name still leads to the locked file and tries again otherwise,
//       since clear and a failed registration unlink .lk1 and .lk2 while others may be opening
//       them;
//   (2) .lk3 is removed before the files are replaced or deleted and created again only after
//       .lk1 is released by a successful replacement, so a reader that sees .lk3 and holds .lk1
//       shared reads a complete dictionary;
//   (3) clear goes on without .lk1 only when .lk1 does not exist; any other failure stops it.
// Crash: a process that dies releases its locks with its descriptors; a missing .lk3 left by a
// crash in registration or clear makes readers report "Dictionary does not exist." until the
// next registration completes.
#include "thesaurus/nuxtlock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "common/fs/plainfile.h"
#include "common/os/system.h"
#include "thesaurus/nuxtdict.h"

namespace {

void realPause(unsigned ms) { osSleepMilliSeconds(ms); }

std::atomic<void (*)(unsigned)> g_pause{realPause};

void pauseOneSecond() { g_pause.load()(1000); }

// Lock attempts that find the locked file renamed away before giving up on a name.
constexpr int kNameTries = 20;

struct LockNames {
  std::string lk1, lk2, lk3;
};

LockNames lockNames(const char *name, const char *directory) {
  return {nuxt_MakeName(name, directory, "lk1"), nuxt_MakeName(name, directory, "lk2"),
          nuxt_MakeName(name, directory, "lk3")};
}

bool conflict(const NUXT_STATUS *st) { return st->retcode == NUXT_RC_LOCKED; }

// Removes .lk3 (missing is fine): false with 515/ec on another failure.
bool removeMarker(const std::string &lk3, uint32_t ec, NuxtLockState *state, NUXT_STATUS *st) {
  const int rc = CoPlainFile::remove(lk3.c_str());
  if (rc == 0) state->lk3Changed = true;
  if (rc != 0 && rc != ENOENT) {
    nuxt_SetError(st, NUXT_RC_DELETE, ec, lk3.c_str());
    return false;
  }
  return true;
}

// Creates the writers' lock when missing and locks it exclusively, once, without waiting; a clear
// that removed the file between the two steps makes it try again.
void lockWriters(const std::string &lk2, uint32_t createEc, uint32_t openEc, NuxtLockState *state,
                 NUXT_STATUS *st) {
  for (int tries = 0; tries < kNameTries; ++tries) {
    NUXT_STATUS made;
    nuxt_StatusClear(&made);
    if (nuxt_CreateMarker(lk2.c_str(), "CL02", createEc, &made) == 1) state->lk2Created = true;
    if (nuxt_Failed(&made)) {
      *st = made;
      return;
    }
    if (nuxt_OpenLock(&state->lk2, lk2.c_str(), true, openEc, st) == 0) return;
    if (st->retcode != NUXT_RC_INTEGRITY) return;
  }
}

void closeQuietly(CoFileLock &lock) { (void)lock.close(); }

}  // namespace

void nuxt_SetLockPause(void (*pause)(unsigned)) { g_pause.store(pause ? pause : realPause); }

int nuxt_CreateMarker(const char *fname, const char *text, uint32_t ec, NUXT_STATUS *st) {
  if (CoPlainFile::exists(fname)) return 0;
  CoPlainFile f;
  const int rc = f.open(fname, CoPlainFile::kCreateExclusive, 0666);
  if (rc == EEXIST) return 0;  // another process created it meanwhile
  if (rc != 0) {
    nuxt_SetError(st, NUXT_RC_OPEN, ec, fname);
    return 0;
  }
  const size_t n = std::char_traits<char>::length(text);
  if (!f.writeAt(text, n, 0)) {
    nuxt_SetError(st, NUXT_RC_WRITE, ec, fname);
    return 0;
  }
  if (f.close() != 0) {
    nuxt_SetError(st, NUXT_RC_CLOSE, ec, fname);
    return 0;
  }
  return 1;
}

int nuxt_OpenLock(CoFileLock *lock, const char *fname, bool exclusive, uint32_t ec,
                  NUXT_STATUS *st) {
  nuxt_StatusClear(st);
  for (int tries = 0; tries < kNameTries; ++tries) {
    const int rc = lock->open(fname, exclusive ? CoFileLock::kExclusive : CoFileLock::kShared);
    if (rc == 0) {
      if (lock->isNamed(fname)) return 0;
      closeQuietly(*lock);  // invariant (1): the name moved on; lock what it names now
      continue;
    }
    if (rc == EWOULDBLOCK || rc == EACCES) nuxt_SetError(st, NUXT_RC_LOCKED, ec, fname);
    else if (rc == ENOENT) nuxt_SetError(st, NUXT_RC_INTEGRITY, ec + 2, fname);
    else nuxt_SetError(st, NUXT_RC_LOCKERR, ec, fname);
    return -1;
  }
  nuxt_SetError(st, NUXT_RC_LOCKERR, ec, fname);
  return -1;
}

uint32_t nuxt_Lock(const NUXT_OPTION *options, int level, const char *name, const char *directory,
                   NuxtLockState *state, NUXT_STATUS *st) {
  if (nuxt_SplitDirectory(directory).two) return 0;
  // Only the files of this level are reset: registration holds level 1 while it takes level 2.
  if (level != NUXT_LOCK_REGIST) closeQuietly(state->lk1);
  if (level == NUXT_LOCK_REGIST || level == NUXT_LOCK_CLEAR) closeQuietly(state->lk2);
  state->lk1Created = state->lk2Created = state->lk3Changed = false;
  const LockNames n = lockNames(name, directory);
  switch (level) {
    case NUXT_LOCK_REGIST:
      lockWriters(n.lk2, 800, 802, state, st);
      break;

    case NUXT_LOCK_REPLACE: {
      if (!removeMarker(n.lk3, 805, state, st)) break;
      if (nuxt_CreateMarker(n.lk1.c_str(), "CL01", 806, st) == 1) state->lk1Created = true;
      if (nuxt_Failed(st)) break;
      const bool talk = nuxt_StdoutOn(options);
      bool slept = false;
      for (unsigned remaining = 15000; remaining >= 1000; remaining -= 1000) {
        for (int attempt = 0; attempt < 2; ++attempt)
          if (nuxt_OpenLock(&state->lk1, n.lk1.c_str(), true, 807, st) == 0 || !conflict(st))
            break;
        if (!conflict(st)) break;
        if (talk) {
          if (!slept) {
            std::fputs("\n", stdout);
            nuxt_Log(options, "Waiting to lock the dictionary...");
          }
          std::printf("          %lusec          \r", static_cast<unsigned long>(remaining / 1000));
          std::fflush(stdout);
        }
        pauseOneSecond();
        slept = true;
      }
      if (slept && talk) {
        std::fputs("\n", stdout);
        nuxt_Log(options, st->retcode == 0 ? "Locked." : "Cannot lock the dictionary.");
      }
      break;
    }

    case NUXT_LOCK_CLEAR: {
      if (!removeMarker(n.lk3, 815, state, st)) break;
      lockWriters(n.lk2, 810, 812, state, st);
      if (nuxt_Failed(st)) break;
      for (int round = 0; round < 3; ++round) {
        for (int attempt = 0; attempt < 10; ++attempt)
          if (nuxt_OpenLock(&state->lk1, n.lk1.c_str(), true, 817, st) == 0 || !conflict(st))
            break;
        if (!conflict(st)) break;
        if (round < 2) pauseOneSecond();
      }
      // Invariant (3): only a missing .lk1 lets clear go on without it.
      if (st->retcode == NUXT_RC_INTEGRITY) nuxt_StatusClear(st);
      break;
    }

    case NUXT_LOCK_READ:
      if (!CoPlainFile::exists(n.lk3.c_str())) {
        nuxt_SetError(st, NUXT_RC_NODICT, 820, n.lk3.c_str());
        break;
      }
      if (nuxt_OpenLock(&state->lk1, n.lk1.c_str(), false, 822, st) != 0 &&
          st->retcode == NUXT_RC_INTEGRITY && !CoPlainFile::exists(n.lk3.c_str())) {
        // A clear removed both meanwhile: the dictionary is gone, not damaged.
        nuxt_StatusClear(st);
        nuxt_SetError(st, NUXT_RC_NODICT, 820, n.lk3.c_str());
      }
      break;

    default:
      nuxt_SetError(st, NUXT_RC_UNEXPECTED, 850);
      break;
  }
  return st->retcode;
}

uint32_t nuxt_Unlock(const NUXT_OPTION *options, int level, const char *name,
                     const char *directory, NuxtLockState *state, NUXT_STATUS *st) {
  (void)options;
  const bool active = nuxt_CheckNames(name, directory) && !nuxt_SplitDirectory(directory).two;
  if (st && active) {
    const LockNames n = lockNames(name, directory);
    switch (level) {
      case NUXT_LOCK_REGIST:
        if (state->lk2.close() != 0) nuxt_SetError(st, NUXT_RC_CLOSE, 831, n.lk2.c_str());
        break;
      case NUXT_LOCK_REPLACE:
        if (state->lk1.close() != 0) nuxt_SetError(st, NUXT_RC_CLOSE, 834, n.lk1.c_str());
        else if (nuxt_CreateMarker(n.lk3.c_str(), "CL03", 835, st) == 1) state->lk3Changed = true;
        break;
      case NUXT_LOCK_CLEAR: {
        // The name goes before the lock, so nobody can lock the named file in between.
        const int rm1 = CoPlainFile::remove(n.lk1.c_str());
        if (state->lk1.close() != 0) nuxt_SetError(st, NUXT_RC_CLOSE, 837, n.lk1.c_str());
        if (rm1 != 0 && rm1 != ENOENT) nuxt_SetError(st, NUXT_RC_DELETE, 837, n.lk1.c_str());
        const int rm2 = CoPlainFile::remove(n.lk2.c_str());
        if (state->lk2.close() != 0) nuxt_SetError(st, NUXT_RC_CLOSE, 838, n.lk2.c_str());
        if (rm2 != 0 && rm2 != ENOENT) nuxt_SetError(st, NUXT_RC_DELETE, 838, n.lk2.c_str());
        break;
      }
      case NUXT_LOCK_READ:
        if (state->lk1.close() != 0) nuxt_SetError(st, NUXT_RC_CLOSE, 839, n.lk1.c_str());
        break;
      default:
        nuxt_SetError(st, NUXT_RC_UNEXPECTED, 851);
        break;
    }
  }
  if (level != NUXT_LOCK_REGIST) closeQuietly(state->lk1);
  if (level == NUXT_LOCK_REGIST || level == NUXT_LOCK_CLEAR || level < NUXT_LOCK_REGIST ||
      level > NUXT_LOCK_READ)
    closeQuietly(state->lk2);
  state->lk1Created = state->lk2Created = state->lk3Changed = false;
  return st ? st->retcode : 0;
}
