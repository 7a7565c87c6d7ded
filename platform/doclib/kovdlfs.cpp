// kovdlfs: a document-library module that serves the files of one directory.
//
// The library identifier given to LIB_INIT names the root directory; a document identifier is a
// path relative to it. Names that would leave the root (absolute names, "..", NUL bytes,
// symbolic links pointing outside) are not available (103): the open goes through the common
// library's open-below-a-root check, never through a plain path join.
//
// Control files "kovdlfs.ctl" (optional): the index's, in the folder that holds its data folder
// (the engine passes the data folder behind the two items of LIB_INIT, code point 67), where
// kovdemo keeps the code pages of the documents, so that nothing is written into the tree; then
// one in the root, the user's own, whose rules come after (for the same document and key, the
// root's win). A root file whose first line is kovdemo's mark was written there by an older
// kovdemo: it is read only while the index's folder holds no control file. One rule a line, "#"
// starts a comment. An identifier that holds a blank, a tab, "#" or '"', or begins with '"', is
// written in double quotes; inside them "\\" stands for a backslash, '\"' for a quote, "\t",
// "\r" and "\n" for a tab, carriage return and line feed, and "#" starts no comment ("a b.html"
// ccsid 1208). A line whose quotes do not close is passed over.
//   <id> access <n>      LIB_ACCESS_DOC answers n (101 in use, 102 not supported, 103, 104, ...)
//   <id> read <n>        LIB_READ_DOC_CONTENT answers n (after delivering the block)
//   <id> close <n>       LIB_CLOSE_DOC answers n
//   <id> ccsid <n>       attribute item 0x0073
//   <id> language <n>    attribute item 0x0074
//   <id> format <n>      attribute item 0x01C2 (decimal or 0x hex)
//   <id> attrlength <n>  claims n attribute bytes (a module fault, for tests)
//   <id> readlength <n>  claims n delivered bytes (a module fault, for tests)
//   <id> hold <n>        LIB_ACCESS_DOC logs "HOLD <id> <pid>" and waits n seconds first (for
//                        tests that stop a run midway)
//   * status <n>         LIB_DOC_INDEX_STATUS answers n (for tests)
//   (built with KOVDLFS_NO_STATUS the module has no LIB_DOC_INDEX_STATUS, for tests)
// Log: when the environment variable KOVDLFS_LOG names a file, every call appends one line (the
// calls on documents only when it named one at LIB_INIT, so that an unlogged run never looks):
//   INIT <hex of the parameter block>, ACCESS <id> <rc>, READ <id> <skip> <capacity> <rc>
//   <delivered>, CLOSE <id> <rc>, STATUS <length> <value> <hex of the data>, END.
//
// Diagnostic areas are filled with 16 blank-padded characters.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "common/base/syscalls.h"
#include "common/os/process.h"
#include "formats/doclibapi.h"
#include "platform/doclib/ruleid.h"

namespace {

struct Rule {
  int access = 0;
  int read = -1;
  int close = 0;
  int ccsid = -1;
  int language = -1;
  int format = -1;
  int attrLength = -1;
  int readLength = -1;
  int status = 0;
  int hold = 0;
};

struct Anchor {
  std::string root;
  bool logged = false; // KOVDLFS_LOG named a file at LIB_INIT: the document calls are logged
  CoUniqueFd rootFd; // held from LIB_INIT on: documents open below it without a walk of root
  std::map<std::string, Rule> rules;
};

struct Handle {
  CoUniqueFd fd;
  int64_t offset = 0;
  bool logged = false; // the anchor's
  std::string id;      // kept for the log lines only
  Rule rule;
};

void setDiag(char *diag, const char *text) {
  if (!diag) return;
  std::memset(diag, ' ', KOV_LIB_DIAG_SIZE);
  for (int i = 0; i < KOV_LIB_DIAG_SIZE && text[i]; ++i) diag[i] = text[i];
}

std::string hex(const void *data, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  const unsigned char *p = static_cast<const unsigned char *>(data);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The log file, or null when no log is kept (the lines are then not even built).
const char *logPath() {
  const char *path = std::getenv("KOVDLFS_LOG");
  return path && *path ? path : nullptr;
}

void logLine(const std::string &line) {
  const char *path = logPath();
  if (!path) return;
  // Close-on-exec like every descriptor of ours; one write per line.
  FILE *out = std::fopen(path, "ae");
  if (!out) return;
  std::string text = line + '\n';
  (void)std::fwrite(text.data(), 1, text.size(), out);
  (void)std::fclose(out);
}

const char kControlFile[] = "kovdlfs.ctl";

// The text of a control file; false when there is none to read.
bool controlText(const std::string &path, std::string &text) {
  text.clear();
  FILE *f = std::fopen(path.c_str(), "re");
  if (!f) return false;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  (void)std::fclose(f);
  return true;
}

// Adds the rules of a control file's text.
void addRules(Anchor &a, const std::string &text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string id;
    if (!kovRuleIdTake(line, id)) continue;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string key, value;
    if (!(words >> key >> value)) continue;
    long v = std::strtol(value.c_str(), nullptr, 0);
    Rule &r = a.rules[id];
    int n = static_cast<int>(v);
    if (key == "access") r.access = n;
    else if (key == "read") r.read = n;
    else if (key == "close") r.close = n;
    else if (key == "ccsid") r.ccsid = n;
    else if (key == "language") r.language = n;
    else if (key == "format") r.format = n;
    else if (key == "attrlength") r.attrLength = n;
    else if (key == "readlength") r.readLength = n;
    else if (key == "status") r.status = n;
    else if (key == "hold") r.hold = n;
  }
}

// Reads the rules of the index's control file (`indexFolder`; none when empty) and then the
// root's (a missing file has none).
void readRules(Anchor &a, const std::string &indexFolder) {
  std::string text;
  const bool indexRules = !indexFolder.empty() && controlText(indexFolder + kControlFile, text);
  if (indexRules) addRules(a, text);
  if (controlText(a.root + kControlFile, text) &&
      !(indexRules && text.compare(0, sizeof kKovRulesDemoMark - 1, kKovRulesDemoMark) == 0))
    addRules(a, text);
}

// The atomic item (code point, 16-bit value) into the area when it fits.
void putShortItem(unsigned char *area, uint16_t capacity, uint16_t &used, uint16_t cp, int value) {
  if (value < 0 || used + 7 > capacity) return;
  unsigned char *p = area + used;
  p[0] = 0, p[1] = 7, p[2] = static_cast<unsigned char>(cp >> 8), p[3] = cp & 0xFF, p[4] = 0xC1;
  p[5] = static_cast<unsigned char>(value >> 8), p[6] = value & 0xFF;
  used = static_cast<uint16_t>(used + 7);
}

// The item of the parameter block with code point `wanted`; false when the block does not hold
// one before its end or a malformed item.
bool itemOf(const unsigned char *p, uint16_t n, uint16_t wanted, std::string &value) {
  uint32_t at = 0;
  while (at + 5 <= n) {
    uint16_t len = static_cast<uint16_t>(p[at] << 8 | p[at + 1]);
    uint16_t cp = static_cast<uint16_t>(p[at + 2] << 8 | p[at + 3]);
    if (len < 5 || at + len > n) return false;
    if (cp == wanted) {
      value.assign(reinterpret_cast<const char *>(p + at + 5), len - 5);
      return true;
    }
    at += len;
  }
  return false;
}

// The folder that holds the index's data folder (ending with '/'), from the data folder the
// engine passes; empty when it passes none or one without a parent.
std::string indexFolderOf(const unsigned char *p, uint16_t n) {
  std::string data;
  if (!itemOf(p, n, KOV_LIB_CP_DATA_PATH, data) || data.find('\0') != std::string::npos)
    return std::string();
  while (!data.empty() && data.back() == '/') data.pop_back();
  const size_t slash = data.rfind('/');
  return slash == std::string::npos ? std::string() : data.substr(0, slash + 1);
}

} // namespace

extern "C" {

int32_t LIB_INIT(uint16_t parmLength, const void *parms, void **anchor, uint16_t *reserved,
                 void *, char *diag) {
  logLine("INIT " + hex(parms, parmLength));
  if (reserved) *reserved = 0;
  std::string root;
  const unsigned char *block = static_cast<const unsigned char *>(parms);
  if (!parms || !anchor || !itemOf(block, parmLength, KOV_LIB_CP_LIBRARY_ID, root) ||
      root.empty() || root.find('\0') != std::string::npos) {
    setDiag(diag, "NO LIBRARY ID");
    return 8;
  }
  if (root.back() != '/') root += '/';
  int fd = coSysOpen(root.c_str(), 0); // read-only, kept for the documents' opens
  if (fd < 0) {
    setDiag(diag, "NO ROOT");
    return 8;
  }
  Anchor *a = new Anchor;
  a->rootFd.reset(fd);
  a->root = root;
  a->logged = logPath() != nullptr;
  readRules(*a, indexFolderOf(block, parmLength));
  *anchor = a;
  return 0;
}

int32_t LIB_ACCESS_DOC(void *anchor, uint16_t idLength, const void *id, uint16_t *attrLength,
                       void *attrs, void **handle, char *diag) {
  Anchor *a = static_cast<Anchor *>(anchor);
  const char *idBytes = static_cast<const char *>(id);
  // The identifier as a text only for the rules and the log: an unlogged run without a control
  // file opens the document straight from the caller's bytes.
  const bool logged = a ? a->logged : logPath() != nullptr;
  std::string name;
  if (logged || !a || !a->rules.empty()) name.assign(idBytes, idLength);
  int32_t rc = 0;
  if (handle) *handle = nullptr;
  if (!a || !handle || !attrLength) {
    setDiag(diag, "BAD CALL");
    rc = 8;
  } else {
    Rule rule;
    if (!a->rules.empty()) {
      auto it = a->rules.find(name);
      if (it != a->rules.end()) rule = it->second;
    }
    if (rule.hold > 0) {
      logLine("HOLD " + name + " " + std::to_string(OsClProcessProperty().getId()));
      std::this_thread::sleep_for(std::chrono::seconds(rule.hold));
    }
    uint16_t capacity = *attrLength;
    *attrLength = 0;
    if (rule.access != 0) {
      rc = rule.access;
      setDiag(diag, "BY RULE");
    } else {
      int fd = coSysOpenBeneathAt(a->rootFd.get(), idBytes, idLength);
      if (fd < 0) {
        bool missing = errno == ENOENT || errno == ENOTDIR || errno == EXDEV || errno == ELOOP ||
                       errno == EINVAL || errno == EISDIR;
        rc = missing ? KOV_LIB_NOT_AVAILABLE : KOV_LIB_ACCESS_ERROR;
        setDiag(diag, missing ? "NOT FOUND" : "OPEN FAILED");
      } else {
        Handle *h = new Handle;
        h->fd.reset(fd);
        h->rule = rule;
        h->logged = a->logged;
        if (h->logged) h->id = name; // the identifier serves the log lines only
        uint16_t used = 0;
        unsigned char *area = static_cast<unsigned char *>(attrs);
        if (area) {
          putShortItem(area, capacity, used, KOV_LIB_CP_CCSID, rule.ccsid);
          putShortItem(area, capacity, used, KOV_LIB_CP_LANGUAGE, rule.language);
          putShortItem(area, capacity, used, KOV_LIB_CP_FORMAT, rule.format);
        }
        *attrLength = rule.attrLength >= 0 ? static_cast<uint16_t>(rule.attrLength) : used;
        *handle = h;
      }
    }
  }
  if (logged) logLine("ACCESS " + name + " " + std::to_string(rc));
  return rc;
}

int32_t LIB_READ_DOC_CONTENT(void *, void *handle, uint16_t skip, uint16_t capacity,
                             uint16_t *delivered, void *buffer, char *diag) {
  Handle *h = static_cast<Handle *>(handle);
  if (!h || !delivered || (!buffer && capacity)) {
    setDiag(diag, "BAD CALL");
    return 8;
  }
  *delivered = 0;
  h->offset += skip;
  // One read a call: a regular file reads short only at its end, so a short read ends the
  // document without a further read that would answer nothing.
  ptrdiff_t got = 0;
  if (capacity) {
    do {
      got = coSysCalls().pread(h->fd.get(), buffer, capacity, h->offset);
    } while (got < 0 && errno == EINTR);
  }
  if (got < 0) {
    setDiag(diag, "READ FAILED");
    if (h->logged)
      logLine("READ " + h->id + " " + std::to_string(skip) + " " + std::to_string(capacity) + " 104 0");
    return KOV_LIB_ACCESS_ERROR;
  }
  h->offset += got;
  // A read shorter than asked met the end of the file; a full one looks one byte further.
  int32_t rc = KOV_LIB_END_OF_DOC;
  unsigned char probe;
  if (got == capacity && coSysPreadAll(h->fd.get(), &probe, 1, h->offset) == 1) rc = KOV_LIB_OK;
  *delivered = static_cast<uint16_t>(got);
  if (h->rule.read >= 0) {
    rc = h->rule.read;
    setDiag(diag, "BY RULE");
  }
  if (h->rule.readLength >= 0) *delivered = static_cast<uint16_t>(h->rule.readLength);
  if (h->logged)
    logLine("READ " + h->id + " " + std::to_string(skip) + " " + std::to_string(capacity) + " " +
            std::to_string(rc) + " " + std::to_string(*delivered));
  return rc;
}

int32_t LIB_CLOSE_DOC(void *, void *handle, char *diag) {
  Handle *h = static_cast<Handle *>(handle);
  if (!h) return 0;
  int32_t rc = h->rule.close;
  if (rc) setDiag(diag, "BY RULE");
  if (h->logged) logLine("CLOSE " + h->id + " " + std::to_string(rc));
  delete h;
  return rc;
}

#ifndef KOVDLFS_NO_END
int32_t LIB_END(void *anchor, char *) {
  delete static_cast<Anchor *>(anchor);
  logLine("END");
  return 0;
}
#endif

#ifndef KOVDLFS_NO_STATUS
int32_t LIB_DOC_INDEX_STATUS(void *anchor, uint32_t length, const void *data, int32_t value, char *diag) {
  // The hex text of the data (every document's status) is built only for a log.
  if (logPath())
    logLine("STATUS " + std::to_string(length) + " " + std::to_string(value) + " " +
            (data ? hex(data, length) : std::string()));
  Anchor *a = static_cast<Anchor *>(anchor);
  auto it = a ? a->rules.find("*") : std::map<std::string, Rule>::iterator();
  if (!a || it == a->rules.end() || it->second.status == 0) return 0;
  setDiag(diag, "BY RULE");
  return it->second.status;
}
#endif

} // extern "C"

// The entry points keep the signatures of the shared interface header.
namespace {
[[maybe_unused]] const KovLibInitFn kInitSignature = &LIB_INIT;
[[maybe_unused]] const KovLibAccessDocFn kAccessSignature = &LIB_ACCESS_DOC;
[[maybe_unused]] const KovLibReadFn kReadSignature = &LIB_READ_DOC_CONTENT;
[[maybe_unused]] const KovLibCloseDocFn kCloseSignature = &LIB_CLOSE_DOC;
#ifndef KOVDLFS_NO_END
[[maybe_unused]] const KovLibEndFn kEndSignature = &LIB_END;
#endif
#ifndef KOVDLFS_NO_STATUS
[[maybe_unused]] const KovLibIndexStatusFn kStatusSignature = &LIB_DOC_INDEX_STATUS;
#endif
} // namespace
