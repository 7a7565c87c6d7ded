// Shared secrets and their key files.
//
// Random bytes come from the system's source (getrandom: a short read or an interruption is
// read on, any other failure is a failure, with no weaker source behind it); the MAC is
// HMAC-SHA256 (services/config/sha256.h). The comparison looks at every byte whatever it finds,
// and the wipe is explicit_bzero, which the compiler keeps. Secrets in memory are wiped where
// this module made a copy of them.
//
// Key file: the secret as 64 lower-case hexadecimal digits and a newline (65 bytes). Reading
// accepts upper-case digits and a missing newline, nothing else. Writing goes through the one
// whole-file rewrite (coReplaceFile), so a crash leaves no half-written key.
#include "services/config/secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "common/base/syscalls.h"
#include "services/config/sha256.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool qsxRandomBytes(void *out, size_t n) {
  unsigned char *p = static_cast<unsigned char *>(out);
  while (n > 0) {
    const ptrdiff_t got = coSysCalls().getrandom(p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || static_cast<size_t>(got) > n) {
      qsxWipe(out, static_cast<size_t>(p - static_cast<unsigned char *>(out)));
      if (got >= 0) errno = EIO;
      return false;
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

void qsxWipe(void *p, size_t n) {
  if (p && n) ::explicit_bzero(p, n);
}

bool qsxHmacSha256(const std::string &key, const void *data, size_t n,
                   unsigned char out[QSX_MAC_SIZE]) {
  static_assert(QSX_MAC_SIZE == QSX_SHA256_SIZE, "an HMAC-SHA256 value");
  if (key.empty()) {
    std::memset(out, 0, QSX_MAC_SIZE);
    return false;
  }
  QSXHmacSha256(key.data(), key.size()).mac(data, n, out);
  return true;
}

bool qsxSameBytes(const void *a, const void *b, size_t n) {
  // Every byte is looked at and the differences gathered through a volatile, so neither the
  // loop nor the compiler stops at the first difference.
  const volatile unsigned char *x = static_cast<const volatile unsigned char *>(a);
  const volatile unsigned char *y = static_cast<const volatile unsigned char *>(b);
  volatile unsigned char differ = 0;
  for (size_t i = 0; i < n; ++i) differ = differ | (x[i] ^ y[i]);
  return differ == 0;
}

namespace {
// What makes a file or directory of status `st` untrusted: "" when it is of the wanted kind, of
// user `owner` (any user when negative; root too when `rootToo`) and others (and, without
// `groupMayWrite`, its group) cannot write it.
std::string statFault(const struct stat &st, bool directory, long owner, bool rootToo, int *error,
                      bool groupMayWrite = true) {
  *error = 0;
  if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    *error = directory ? ENOTDIR : ENODEV;
    return directory ? "is not a directory" : "is not a regular file";
  }
  if (owner >= 0 && static_cast<long>(st.st_uid) != owner && !(rootToo && st.st_uid == 0)) {
    *error = EPERM;
    return "is owned by user " + std::to_string(st.st_uid) + ", not by user " + std::to_string(owner);
  }
  if ((st.st_mode & S_IWOTH) != 0) {
    *error = EPERM;
    return "is writable by other users";
  }
  if (!groupMayWrite && (st.st_mode & S_IWGRP) != 0) {
    *error = EPERM;
    return "is writable by its group";
  }
  return std::string();
}
}  // namespace

std::string qsxTrustedFileFault(const std::string &path, bool directory, bool groupMayWrite) {
  struct stat st {};
  // A file is looked at itself (a link is a fault); a directory's path may lead through links
  // whose end is then looked at.
  const int rc = directory ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) {
    const int e = errno;
    if (e == ENOENT) return std::string();
    return std::string("cannot be examined: ") + std::strerror(e);
  }
  if (!directory && S_ISLNK(st.st_mode)) return "is a symbolic link";
  int error = 0;
  return statFault(st, directory, static_cast<long>(::geteuid()), true, &error, groupMayWrite);
}

int qsxReadKeyFile(const std::string &path, std::string &secret, long owner, std::string *fault) {
  if (owner == QSX_KEY_OWNER_SELF) owner = static_cast<long>(::geteuid());
  std::string ignored;
  std::string &why = fault ? *fault : ignored;
  why.clear();
  // Neither a link nor a FIFO or device is opened in a way that follows or waits: O_NOFOLLOW
  // refuses a link (ELOOP), O_NONBLOCK lets a FIFO without writer open at once; what it is then
  // decides the descriptor's kind.
  const int fd = coSysOpen(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int e = errno ? errno : EIO;
    why = e == ELOOP ? "is a symbolic link" : e == ENOENT ? "is missing" : std::string("cannot be opened: ") + std::strerror(e);
    return e;
  }
  struct stat st {};
  int kindError = 0;
  if (coSysCalls().fstat(fd, &st) != 0) {
    kindError = errno ? errno : EIO;
    why = std::string("cannot be examined: ") + std::strerror(kindError);
  } else {
    why = statFault(st, false, owner, false, &kindError);
  }
  if (kindError != 0) {
    (void)coSysClose(fd);
    return kindError;
  }
  char text[2 * QSX_SECRET_SIZE + 2];
  const ptrdiff_t got = coSysReadAll(fd, text, sizeof text);
  const int readError = got < 0 ? (errno ? errno : EIO) : 0;
  (void)coSysClose(fd);
  if (readError) {
    why = std::string("cannot be read: ") + std::strerror(readError);
    return readError;
  }
  size_t n = static_cast<size_t>(got);
  if (n == 2 * QSX_SECRET_SIZE + 1 && text[n - 1] == '\n') --n;
  if (n != 2 * QSX_SECRET_SIZE) {
    qsxWipe(text, sizeof text);
    why = "does not hold a key (64 hexadecimal digits)";
    return EINVAL;
  }
  std::string value(QSX_SECRET_SIZE, '\0');
  int bad = 0;
  for (size_t i = 0; i < QSX_SECRET_SIZE; ++i) {
    const int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
    bad |= hi < 0 || lo < 0;
    value[i] = static_cast<char>(((hi & 15) << 4) | (lo & 15));
  }
  qsxWipe(text, sizeof text);
  if (bad) {
    qsxWipe(&value[0], value.size());
    why = "does not hold a key (64 hexadecimal digits)";
    return EINVAL;
  }
  secret.swap(value);
  if (!value.empty()) qsxWipe(&value[0], value.size());
  return 0;
}

int qsxWriteKeyFile(const std::string &path, const std::string &secret, unsigned mode) {
  if (secret.size() != QSX_SECRET_SIZE) return EINVAL;
  static const char digits[] = "0123456789abcdef";
  char text[2 * QSX_SECRET_SIZE + 1];
  for (size_t i = 0; i < QSX_SECRET_SIZE; ++i) {
    const unsigned char b = static_cast<unsigned char>(secret[i]);
    text[2 * i] = digits[b >> 4];
    text[2 * i + 1] = digits[b & 15];
  }
  text[2 * QSX_SECRET_SIZE] = '\n';
  const CoReplaceResult r = coReplaceFile(path, text, sizeof text, mode);
  qsxWipe(text, sizeof text);
  return r.replaced ? 0 : (r.error ? r.error : EIO);
}

int qsxEnsureKeyFile(const std::string &path, unsigned mode) {
  const int fd = coSysOpen(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) {
    (void)coSysClose(fd);
    return 0;
  }
  if (errno != ENOENT) return errno ? errno : EIO;
  // A temporary of our own beside the name, then linked to it: a link never replaces, so when
  // several processes make the file at once, the first one made is the one every process reads.
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  static std::atomic<unsigned> counter{0};
  const std::string tmp = dir + "." + base + "." + std::to_string(::getpid()) + "." +
                          std::to_string(counter.fetch_add(1));
  std::string secret(QSX_SECRET_SIZE, '\0');
  if (!qsxRandomBytes(&secret[0], secret.size())) return EIO;
  int rc = qsxWriteKeyFile(tmp, secret, mode);
  qsxWipe(&secret[0], secret.size());
  if (rc == 0 && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) rc = errno;
  (void)::unlink(tmp.c_str());
  return rc;
}

namespace {

// The tags made so far, by secret and text: every open of a named object names it through its
// tag, and a search opens the semaphores of its index each time, so a tag is computed once per
// process rather than once per open. Bounded: past kMostTags the tags are forgotten (and the
// copies of secrets in the keys wiped) and made again as they are asked for. A key holds the
// secret, so a renewed secret finds none of the old tags.
struct TagCache {
  static constexpr size_t kMostTags = 4096;
  std::mutex mu;
  std::unordered_map<std::string, std::string> tags;  // secret + '\0' + text -> tag
  void forget() {
    for (auto &t : tags) qsxWipe(const_cast<char *>(t.first.data()), t.first.size());
    tags.clear();
  }
};

TagCache &tagCache() {
  static TagCache *cache = new TagCache;  // never destroyed: named objects close at exit too
  return *cache;
}

std::string makeNameTag(const std::string &secret, const std::string &text) {
  unsigned char mac[QSX_MAC_SIZE];
  if (!qsxHmacSha256(secret, text.data(), text.size(), mac)) return "";
  static const char hex[] = "0123456789abcdef";
  std::string tag(1 + 2 * QSX_NAME_TAG_BYTES, '.');
  for (size_t i = 0; i < QSX_NAME_TAG_BYTES; ++i) {
    tag[1 + 2 * i] = hex[mac[i] >> 4];
    tag[2 + 2 * i] = hex[mac[i] & 15];
  }
  qsxWipe(mac, sizeof mac);
  return tag;
}

}  // namespace

std::string qsxNameTag(const std::string &secret, const std::string &text) {
  if (secret.empty()) return "";
  std::string key;
  key.reserve(secret.size() + 1 + text.size());
  key.append(secret).push_back('\0');
  key.append(text);
  TagCache &c = tagCache();
  {
    std::lock_guard<std::mutex> g(c.mu);
    auto it = c.tags.find(key);
    if (it != c.tags.end()) {
      qsxWipe(&key[0], key.size());
      return it->second;
    }
  }
  std::string tag = makeNameTag(secret, text);
  if (!tag.empty()) {
    std::lock_guard<std::mutex> g(c.mu);
    if (c.tags.size() >= TagCache::kMostTags) c.forget();
    c.tags.emplace(key, tag);
  }
  qsxWipe(&key[0], key.size());
  return tag;
}
