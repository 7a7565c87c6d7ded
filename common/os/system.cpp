// Small system services: sleeping, the millisecond time stamp, the platform id, errno names,
// giving freed heap memory back and dropping the mappings of start-up code.
//
// Linux calls: nanosleep (resumed with the time left after a signal), clock_gettime
// (CLOCK_MONOTONIC, which never jumps with the wall clock), strerrorname_np (the symbolic errno
// names of the C library; unknown codes give null), getpwuid_r (the account's home directory),
// malloc_trim (the C library's heap: the free pages of every arena, not only the top),
// dl_iterate_phdr and madvise(MADV_DONTNEED) (the loaded objects' segments; on a private file
// mapping whose pages were never written, dropping them loses nothing).
#include "common/os/system.h"

#include <string.h>
#include <time.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

extern "C" void osSleepMilliSeconds(unsigned long n) {
  struct timespec left;
  left.tv_sec = static_cast<time_t>(n / 1000);
  left.tv_nsec = static_cast<long>((n % 1000) * 1000000L);
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

extern "C" void osSleepSeconds(unsigned long n) {
  struct timespec left;
  left.tv_sec = static_cast<time_t>(n);
  left.tv_nsec = 0;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

extern "C" void osSleepMinutes(unsigned long n) { osSleepSeconds(n * 60); }
extern "C" void osSleepHours(unsigned long n) { osSleepSeconds(n * 3600); }

extern "C" uint32_t osGetTimeStamp(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

extern "C" uint32_t osGetOperatingSystemId(void) { return 0; }

extern "C" const char *oswGetErrorAsString(uint32_t code) {
  if (code == 0 || code > 0x7FFFFFFF) return nullptr;
  return strerrorname_np(static_cast<int>(code));
}

void osDetachProcess() {
  (void)::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) return;
  for (int fd = 0; fd < 3; ++fd) (void)::dup2(null, fd);
  if (null > 2) (void)::close(null);
}

std::string osHomeDirectory() {
  std::string home;
  const char *env = std::getenv("HOME");
  if (env && env[0] == '/') {
    home = env;
  } else {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry, *found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
      home = found->pw_dir;
  }
  struct stat st;
  if (home.empty() || ::stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid() || (st.st_mode & S_IWOTH) != 0)
    return "";
  if (home.back() != '/') home += '/';
  return home;
}

void osReleaseFreeMemory() { (void)malloc_trim(0); }

namespace {

struct StartupPageWalk {
  uintptr_t vdso = 0;      // the kernel's own object, mapped by no file: left alone
  uintptr_t pageSize = 0;
  uint64_t released = 0;
};

// Whether the object's code was relocated in place: its read-only segments then hold written
// pages that only this process has.
bool hasTextRelocations(const dl_phdr_info &info) {
  for (int i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info.dlpi_phdr[i];
    if (ph.p_type != PT_DYNAMIC) continue;
    const auto *dyn = reinterpret_cast<const ElfW(Dyn) *>(info.dlpi_addr + ph.p_vaddr);
    for (; dyn->d_tag != DT_NULL; ++dyn) {
      if (dyn->d_tag == DT_TEXTREL) return true;
      if (dyn->d_tag == DT_FLAGS && (dyn->d_un.d_val & DF_TEXTREL) != 0) return true;
    }
  }
  return false;
}

int releaseObjectPages(dl_phdr_info *info, size_t, void *data) {
  auto &walk = *static_cast<StartupPageWalk *>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && ph.p_offset == 0 && info->dlpi_addr + ph.p_vaddr == walk.vdso)
      return 0;
  }
  if (hasTextRelocations(*info)) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
    // Only the pages wholly inside the segment: a page it shares with a writable neighbour
    // stays.
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    const uintptr_t first = (start + walk.pageSize - 1) & ~(walk.pageSize - 1);
    const uintptr_t end = (start + ph.p_memsz) & ~(walk.pageSize - 1);
    if (end <= first) continue;
    if (madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED) == 0)
      walk.released += end - first;
  }
  return 0;
}

}  // namespace

uint64_t osReleaseStartupPages() {
  StartupPageWalk walk;
  walk.vdso = static_cast<uintptr_t>(getauxval(AT_SYSINFO_EHDR));
  walk.pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  (void)dl_iterate_phdr(releaseObjectPages, &walk);
  return walk.released;
}
