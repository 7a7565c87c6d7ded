// Dictionary locking between processes: the lock files ".lk1" (readers), ".lk2" (writers) and
// the completeness marker ".lk3", and the four lock levels of the operations.
#pragma once
#include <cstdint>

#include "common/fs/filelock.h"
#include "thesaurus/nuxtstatus.h"

// The lock levels.
enum : int {
  NUXT_LOCK_REGIST = 1,   // registration as a whole: .lk2 exclusive
  NUXT_LOCK_REPLACE = 2,  // registration's file replacement: .lk3 removed, .lk1 exclusive, waiting
  NUXT_LOCK_CLEAR = 3,    // clear: .lk3 removed, .lk2 exclusive, .lk1 exclusive with short waiting
  NUXT_LOCK_READ = 4,     // readers: .lk3 must exist, .lk1 shared
};

// The lock state of one operation: the two open lock files and what this operation did to the
// files (flags cleared when a level is taken and when it is released).
struct NuxtLockState {
  CoFileLock lk1;
  CoFileLock lk2;
  bool lk1Created = false;
  bool lk2Created = false;
  bool lk3Changed = false;  // .lk3 removed (levels 2 and 3) or created (release of level 2)
};

// Takes `level` for dictionary `name` in `directory` (names already checked). With two
// directories nothing is done. The outcome is in `st` (also answered): 531 for a conflict, 541
// with the level's error code + 2 for a missing lock file, 543/820 when .lk3 is missing at level
// 4, 530 for other lock failures, 515 for a failed removal of .lk3, 501/850 for a bad level.
// Files already opened stay in `state` for nuxt_Unlock. Taking a level resets only its own files
// (level 2 leaves the .lk2 of level 1 held). `options` governs level 2's messages.
uint32_t nuxt_Lock(const NUXT_OPTION *options, int level, const char *name, const char *directory,
                   NuxtLockState *state, NUXT_STATUS *st);
// Releases `level`. With a null status only the files of the level that are still open are
// closed (.lk2 for level 1, .lk1 for levels 2 and 4, both for level 3 and for a bad level), so
// registration can release level 2 and keep level 1. Answers the status's return code (0 with a
// null status).
uint32_t nuxt_Unlock(const NUXT_OPTION *options, int level, const char *name,
                     const char *directory, NuxtLockState *state, NUXT_STATUS *st);
// Creates `fname` holding `text` when it does not exist: 1 when it created it, 0 when it existed
// or on failure (510, 512 or 517 with `ec` and the name).
int nuxt_CreateMarker(const char *fname, const char *text, uint32_t ec, NUXT_STATUS *st);
// Clears `st`, opens `fname` with a shared or exclusive lock without waiting, and makes sure the
// locked file still carries the name (a lock on a file that was unlinked meanwhile is dropped and
// the open tried again). Answers 0, or -1 with 531 (conflict), 541 with ec + 2 (missing) or 530.
int nuxt_OpenLock(CoFileLock *lock, const char *fname, bool exclusive, uint32_t ec,
                  NUXT_STATUS *st);

// The pause between lock attempts, in milliseconds of the waiting schedule; tests put a shorter
// real pause in place (null restores the real one). Set it before locks are taken.
void nuxt_SetLockPause(void (*pause)(unsigned milliseconds));
