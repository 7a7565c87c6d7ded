// The kept causes of stopped index functions (see funcfault.h).
#include "services/error/funcfault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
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

// The text as one line of printable bytes (qsxMakeShowable), at most QSX_FAULT_MOST_BYTES
// bytes, trailing blanks gone.
std::string oneLine(const std::string &text) {
  std::string line = text;
  qsxMakeShowable(line, QSX_FAULT_MOST_BYTES);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The Unicode format characters (general category Cf) and the C1 controls, as ranges of code
// points.
const struct {
  uint32_t first, last;
} kHidden[] = {{0x80, 0x9F},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
               {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},
               {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},
               {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
               {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
               {0xE0001, 0xE0001}, {0xE0020, 0xE007F}};

bool hidden(uint32_t c) {
  for (const auto &r : kHidden)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

// The code point of the well-formed UTF-8 sequence at text[at] and its length; length 0 when
// none begins there.
uint32_t decodeAt(const std::string &text, size_t at, size_t *length) {
  const unsigned char b = static_cast<unsigned char>(text[at]);
  size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  *length = 0;
  if (n == 0 || at + n > text.size()) return 0;
  uint32_t c = b & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    const unsigned char k = static_cast<unsigned char>(text[at + i]);
    if ((k & 0xC0) != 0x80) return 0;
    c = (c << 6) | (k & 0x3F);
  }
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *length = n;
  return c;
}

}  // namespace

void qsxMakeShowable(std::string &text, size_t most) {
  std::string out;
  out.reserve(std::min(text.size(), most));
  for (size_t i = 0; i < text.size();) {
    const unsigned char u = static_cast<unsigned char>(text[i]);
    size_t n = 1;
    char piece[16] = {' ', 0};
    size_t length = 1;
    if (u >= 0x20 && u != 0x7F) {
      const uint32_t c = u < 0x80 ? 0 : decodeAt(text, i, &n);
      if (n == 0) n = 1;  // a byte of broken UTF-8 stays as it is
      if (n > 1 && hidden(c)) {
        const char *form = c > 0xFFFF ? "\\U%08X" : "\\u%04X";
        const int written = std::snprintf(piece, sizeof piece, form, static_cast<unsigned>(c));
        length = static_cast<size_t>(written);
      } else {
        length = 0;
      }
    }
    // A character, or its escape, goes in whole or not at all.
    if (out.size() + (length ? length : n) > most) break;
    if (length)
      out.append(piece, length);
    else
      out.append(text, i, n);
    i += n;
  }
  text.swap(out);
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
