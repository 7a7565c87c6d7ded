// Saving and restoring the system-call table around a test that replaces entries, a table
// that fails one chosen call, for the fault loops, the count of a loop with entries of its own, and one that ends the process at a chosen
// rename or removal, for the crash loops; a counter of reads of one size.
#pragma once
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/base/syscalls.h"

// Saves the live system-call table at construction and puts it back at the end of the scope,
// whatever entries the test replaced in between.
class KovSysCallsGuard {
public:
  KovSysCallsGuard() : saved_(coSysCalls()) {}
  ~KovSysCallsGuard() { coSysCalls() = saved_; }
  KovSysCallsGuard(const KovSysCallsGuard &) = delete;
  KovSysCallsGuard &operator=(const KovSysCallsGuard &) = delete;
  // Puts the saved table back now (the guard restores it again at the end).
  void restore() const { coSysCalls() = saved_; }
  const CoSysCalls &saved() const { return saved_; }

private:
  CoSysCalls saved_;
};

// Fails the Nth call that goes through the table (counting every entry), with ENOSPC for a
// write and EIO for anything else; every other call reaches the real system. A failing close
// still closes the descriptor, as Linux does. install() replaces every entry listed below (any
// other entry stays as it is); pair it with a KovSysCallsGuard. One fault loop at a time (the
// state is global).
class KovFailNthCall {
public:
  // Starts counting from zero and fails call number `n` (1-based; 0 fails none).
  static void install(int n) {
    state().calls = 0;
    state().failAt = n;
    state().failed.clear();
    CoSysCalls &t = coSysCalls();
    t.open = [](const char *p, int f, unsigned m) {
      return hit("open") ? fail(EIO) : coRealSysCalls().open(p, f, m);
    };
    t.openat = [](int d, const char *p, int f, unsigned m) {
      return hit("openat") ? fail(EIO) : coRealSysCalls().openat(d, p, f, m);
    };
    t.close = [](int fd) {
      int rc = coRealSysCalls().close(fd);
      return hit("close") ? fail(EIO) : rc;
    };
    t.read = [](int fd, void *b, size_t n) -> ptrdiff_t {
      return hit("read") ? fail(EIO) : coRealSysCalls().read(fd, b, n);
    };
    t.write = [](int fd, const void *b, size_t n) -> ptrdiff_t {
      return hit("write") ? fail(ENOSPC) : coRealSysCalls().write(fd, b, n);
    };
    t.pread = [](int fd, void *b, size_t n, int64_t o) -> ptrdiff_t {
      return hit("pread") ? fail(EIO) : coRealSysCalls().pread(fd, b, n, o);
    };
    t.pwrite = [](int fd, const void *b, size_t n, int64_t o) -> ptrdiff_t {
      return hit("pwrite") ? fail(ENOSPC) : coRealSysCalls().pwrite(fd, b, n, o);
    };
    t.fsync = [](int fd) { return hit("fsync") ? fail(EIO) : coRealSysCalls().fsync(fd); };
    t.fdatasync = [](int fd) {
      return hit("fdatasync") ? fail(EIO) : coRealSysCalls().fdatasync(fd);
    };
    t.ftruncate = [](int fd, int64_t l) {
      return hit("ftruncate") ? fail(ENOSPC) : coRealSysCalls().ftruncate(fd, l);
    };
    t.fchmod = [](int fd, unsigned m) {
      return hit("fchmod") ? fail(EIO) : coRealSysCalls().fchmod(fd, m);
    };
    t.rename = [](const char *a, const char *b) {
      return hit("rename") ? fail(EIO) : coRealSysCalls().rename(a, b);
    };
    t.unlink = [](const char *p) { return hit("unlink") ? fail(EIO) : coRealSysCalls().unlink(p); };
    t.mkdir = [](const char *p, unsigned m) {
      return hit("mkdir") ? fail(EIO) : coRealSysCalls().mkdir(p, m);
    };
    t.rmdir = [](const char *p) { return hit("rmdir") ? fail(EIO) : coRealSysCalls().rmdir(p); };
    t.unlinkat = [](int d, const char *p, int f) {
      return hit("unlinkat") ? fail(EIO) : coRealSysCalls().unlinkat(d, p, f);
    };
    t.renameat2 = [](int fd, const char *a, int td, const char *b, unsigned f) {
      return hit("renameat2") ? fail(EIO) : coRealSysCalls().renameat2(fd, a, td, b, f);
    };
  }
  // True once the chosen call was reached (and failed).
  static bool fired() { return !state().failed.empty(); }
  // The name of the entry that failed, "" when none did.
  static const std::string &failedCall() { return state().failed; }

private:
  struct State {
    int calls = 0;
    int failAt = 0;
    std::string failed;
  };
  static State &state() {
    static State s;
    return s;
  }
  static bool hit(const char *name) {
    if (++state().calls != state().failAt) return false;
    state().failed = name;
    return true;
  }
  static int fail(int err) {
    errno = err;
    return -1;
  }
};

// The count of a fault loop whose test installs entries of its own: each entry asks failNow()
// before (or, for a call that releases its object anyway, after) it calls the real system, and
// run() fails the Nth of them. One fault loop at a time (the state is global).
class KovFailNthOwnCall {
public:
  // True when this call is the chosen one; no call is counted while none is chosen.
  static bool failNow() {
    State &s = state();
    if (s.failAt == 0 || ++s.calls != s.failAt) return false;
    s.hit = true;
    return true;
  }
  // Runs `op` with the entries `install` puts in the table and call number `n` (1-based)
  // failing, puts the table back and tells whether the chosen call was reached.
  template <typename Install, typename Op> static bool run(int n, Install install, Op op) {
    KovSysCallsGuard saved;
    install();
    state() = {n, 0, false};
    op();
    state().failAt = 0;
    saved.restore();
    return state().hit;
  }

private:
  struct State {
    int failAt = 0;
    int calls = 0;
    bool hit = false;
  };
  static State &state() {
    static State s;
    return s;
  }
};

// Ends the process at once (exit code 9, nothing flushed) at the Nth rename or removal (and, when
// asked, file sync) that goes through the table, as a crash at that step would; every other call goes to the entries the
// table held at install(). For a forked child of a crash loop; where the process goes on, pair
// it with a KovSysCallsGuard. One at a time (the state is global).
class KovKillAtNthRename {
public:
  // Starts counting from zero and ends the process at call number `n` (1-based; 0 never).
  // `syncs`: fsync and fdatasync count as steps too.
  static void install(int n, bool syncs = false) {
    state().saved = coSysCalls();
    state().calls = 0;
    state().killAt = n;
    CoSysCalls &t = coSysCalls();
    if (syncs) {
      t.fsync = [](int fd) {
        tick();
        return state().saved.fsync(fd);
      };
      t.fdatasync = [](int fd) {
        tick();
        return state().saved.fdatasync(fd);
      };
    }
    t.rename = [](const char *a, const char *b) {
      tick();
      return state().saved.rename(a, b);
    };
    t.unlink = [](const char *p) {
      tick();
      return state().saved.unlink(p);
    };
  }

private:
  struct State {
    CoSysCalls saved;
    int calls = 0;
    int killAt = 0;
  };
  static State &state() {
    static State s;
    return s;
  }
  static void tick() {
    if (++state().calls == state().killAt) _exit(9);
  }
};

// Counts the reads of exactly `size` bytes, plain and positioned alike, from construction on;
// every other call reaches the real system. The table is put back at the end of the scope (or by
// restore()). One counter at a time (the state is global).
class KovReadsOfSize {
public:
  explicit KovReadsOfSize(size_t size) {
    state() = {size, 0};
    coSysCalls().read = [](int fd, void *buf, size_t n) {
      if (n == state().size) ++state().count;
      return coRealSysCalls().read(fd, buf, n);
    };
    coSysCalls().pread = [](int fd, void *buf, size_t n, int64_t off) {
      if (n == state().size) ++state().count;
      return coRealSysCalls().pread(fd, buf, n, off);
    };
  }
  int count() const { return state().count; }
  void reset() const { state().count = 0; }
  void restore() const { saved_.restore(); }

private:
  struct State {
    size_t size;
    int count;
  };
  static State &state() {
    static State s;
    return s;
  }
  KovSysCallsGuard saved_;
};
