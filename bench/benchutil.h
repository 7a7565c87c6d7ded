// Helpers of the benchmark programs: the index directory behind slot 1, the walk over the files
// of a corpus, the peak memory of the process and elapsed time.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/kernel/fileprim.h"

// The index directory `dir` (ending with '/') and its work directory "work/" behind slot 1.
class BenchResolver : public QSXDirectoryResolver {
public:
  explicit BenchResolver(const std::string &dir) : data_(dir), work_(dir + "work/") {}
  bool directories(uint32_t slot, std::string *dataDir, std::string *workDir) override {
    if (slot != 1) return false;
    *dataDir = data_;
    *workDir = work_;
    return true;
  }

private:
  std::string data_, work_;
};

// Calls visit(path, relative) for every regular file below `root` (a symbolic link to one
// included; links to directories are not followed), in the order of the sorted full paths
// (std::filesystem::path order: name by name, the names compared as bytes); `relative` is the path
// below `root` with '/' between names. visit answers false to stop the walk. The walk holds only
// the names of the directories on the way down, not the list of every file: its memory does not
// grow with the corpus. False (with `ec`) when a directory could not be read.
template <class Visit>
bool kov_walk_files(const std::filesystem::path &root, Visit &&visit, std::error_code &ec) {
  namespace fs = std::filesystem;
  struct Walk {
    Visit &visit;
    std::error_code &ec;
    std::string path, relative; // of the directory being read, without a trailing '/'
    bool directory() {
      std::vector<std::pair<std::string, bool>> names; // name, is a directory (not a link)
      for (fs::directory_iterator it(path.empty() ? fs::path("/") : fs::path(path), ec), end; !ec && it != end;
           it.increment(ec)) {
        std::error_code own;
        // The types the directory read gave: no status call per entry but for links.
        const bool isDirectory = !it->is_symlink(own) && it->is_directory(own);
        if (isDirectory || it->is_regular_file(own)) names.emplace_back(it->path().filename().string(), isDirectory);
      }
      if (ec) return false;
      std::sort(names.begin(), names.end());
      const size_t pathSize = path.size(), relativeSize = relative.size();
      for (const auto &[name, isDirectory] : names) {
        path.append(1, '/').append(name);
        if (relativeSize) relative.append(1, '/');
        relative.append(name);
        const bool go = isDirectory ? directory() : visit(path, relative);
        path.resize(pathSize);
        relative.resize(relativeSize);
        if (!go) return false;
      }
      return true;
    }
  };
  ec.clear();
  Walk walk{visit, ec, root.string(), std::string()};
  while (walk.path.size() > 1 && walk.path.back() == '/') walk.path.pop_back();
  if (walk.path == "/") walk.path.clear();
  return walk.directory() || !ec;
}

// The peak resident memory of the process in KiB (VmHWM of /proc/self/status), 0 when unknown.
inline uint64_t peakMemoryKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

// Seconds since `t`.
inline double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}
