// Helper program of the process tests. Commands:
//   exit N            ends with exit code N
//   sleep S           sleeps S seconds, then ends with 0
//   selfkill          ends through SIGKILL
//   args FILE ...     writes each following argument on a line of FILE
//   fds FILE          writes the numbers of its open descriptors to FILE, one a line, with
//                     " socket" behind a socket's number
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
  if (argc < 2) return 100;
  const char *cmd = argv[1];
  if (!std::strcmp(cmd, "exit") && argc > 2) return std::atoi(argv[2]);
  if (!std::strcmp(cmd, "sleep") && argc > 2) {
    sleep(static_cast<unsigned>(std::atoi(argv[2])));
    return 0;
  }
  if (!std::strcmp(cmd, "selfkill")) {
    raise(SIGKILL);
    return 101;
  }
  if ((!std::strcmp(cmd, "args") || !std::strcmp(cmd, "fds")) && argc > 2) {
    FILE *f = std::fopen(argv[2], "w");
    if (!f) return 102;
    if (!std::strcmp(cmd, "args")) {
      for (int i = 3; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    } else {
      DIR *d = opendir("/proc/self/fd");
      if (!d) return 103;
      int own = dirfd(d);
      while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        struct stat st;
        const bool socket = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
        if (fd != own && fd != fileno(f)) std::fprintf(f, socket ? "%d socket\n" : "%d\n", fd);
      }
      closedir(d);
    }
    return std::fclose(f) == 0 ? 0 : 104;
  }
  return 100;
}
