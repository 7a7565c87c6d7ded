// Small system services: sleeping, the millisecond time stamp, the platform id, errno names and
// giving freed heap memory back.
//
// Linux calls: nanosleep (resumed with the time left after a signal), clock_gettime
// (CLOCK_MONOTONIC, which never jumps with the wall clock), strerrorname_np (the symbolic errno
// names of the C library; unknown codes give null), getpwuid_r (the account's home directory),
// malloc_trim (the C library's heap: the free pages of every arena, not only the top).
#include "common/os/system.h"

#include <string.h>
#include <time.h>
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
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
