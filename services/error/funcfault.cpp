// The kept causes of stopped index functions (see funcfault.h).
#include "services/error/funcfault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/base/syscalls.h"
#include "services/error/exception.h"

namespace {

std::string faultPath(const std::string &instanceDir, const char *id, size_t idLength) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string path = instanceDir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += "kovfault.";
  for (size_t i = 0; i < idLength; ++i) {
    const unsigned char c = static_cast<unsigned char>(id[i]);
    path += kHex[c >> 4];
    path += kHex[c & 15];
  }
  return path;
}

// The text as one line of printable bytes: control characters become blanks, trailing blanks
// go, at most QSX_FAULT_MOST_BYTES bytes.
std::string oneLine(const std::string &text) {
  std::string line = text.substr(0, QSX_FAULT_MOST_BYTES);
  qsxBlankControls(line);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

void qsxBlankControls(std::string &text) {
  for (char &c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
}

int qsxKeepFunctionFault(const std::string &instanceDir, const char *id, size_t idLength,
                         const std::string &text) {
  if (instanceDir.empty() || !id || idLength == 0) return EINVAL;
  const std::string line = oneLine(text) + "\n";
  const CoReplaceResult r =
      coReplaceFile(faultPath(instanceDir, id, idLength), line.data(), line.size(), 0640);
  return r.replaced ? 0 : r.error;
}

int qsxForgetFunctionFault(const std::string &instanceDir, const char *id, size_t idLength) {
  if (instanceDir.empty() || !id || idLength == 0) return EINVAL;
  return ::unlink(faultPath(instanceDir, id, idLength).c_str()) == 0 ? 0 : errno;
}

std::string qsxFunctionFault(const std::string &instanceDir, const char *id, size_t idLength,
                             int64_t *ageMs) {
  if (instanceDir.empty() || !id || idLength == 0) return std::string();
  CoUniqueFd fd(coSysOpen(faultPath(instanceDir, id, idLength).c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & S_IWOTH))
    return std::string();
  std::string text(QSX_FAULT_MOST_BYTES, '\0');
  const ptrdiff_t n = coSysReadAll(fd.get(), &text[0], text.size());
  if (n <= 0) return std::string();
  text.resize(static_cast<size_t>(n));
  if (ageMs) {
    struct timespec now {};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t age = (static_cast<int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1000 +
                        (static_cast<int64_t>(now.tv_nsec) - st.st_mtim.tv_nsec) / 1000000;
    *ageMs = age > 0 ? age : 0;
  }
  return oneLine(text);
}

bool qsxIsFileFault(const QSXException &e) {
  switch (e.errorId()) {
  case 1000: case 1002: case 1003: case 1007: return e.insert(1) != nullptr;
  default: return false;
  }
}

std::string qsxFaultText(const QSXException &e) {
  return std::to_string(e.errorId()) + " " + e.text();
}

bool qsxKeepFileFault(const std::string &instanceDir, const char *id, size_t idLength,
                      const QSXException &caught, uint64_t serialBefore) {
  const std::unique_ptr<QSXException> refused = qsxRefusedFileFailure(caught, serialBefore);
  const QSXException &e = refused ? *refused : caught;
  return qsxIsFileFault(e) &&
         qsxKeepFunctionFault(instanceDir, id, idLength, qsxFaultText(e)) == 0;
}
