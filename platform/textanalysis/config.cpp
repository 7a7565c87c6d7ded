// Text-analysis configuration reader.
//
// Purpose: the framework is configured by "kovzyl.tcf" in the common ini syntax (sections
// "[name]", options "key<TAB>= value<TAB>; comment", lines starting with ';' are comments; keys
// may be padded with blanks, list values are separated by ", "). The engine and the plug-ins
// read it through views of one section each.
//
// Design: ZylClConfigCtrl::init reads the whole file (at most 1 MiB), checks its raw bytes and
// hands them to the common ini reader (CoClIniFile), whose first parse error ends the load; the
// sections and options are then copied into the control's own model, so that assignValue can
// change a value in memory without ever touching the file. A section view looks its section up
// by name on every call (a file has a handful of sections), so re-initialising the control
// never leaves a view pointing into freed sections.
//
// A "kovzyl.tcf" may come from an index directory, so every byte is untrusted:
//   (1) nothing is loaded unless the whole file passed the checks: a NUL byte (3004), a line
//       longer than 254 characters (3002, which the ini reader would otherwise cut silently), a
//       last line without its line end (3010: the writer ends every line, so the file was cut),
//       a section name that is empty or longer than 80 characters (3015, which the ini reader
//       would otherwise cut), and the ini reader's errors (3003, 3009, 3011);
//   (2) numbers are parsed with range checks (3008), never with a wrapping conversion;
//   (3) an absent key answers 3006 and leaves the caller's value as it was.
#include "platform/textanalysis/config.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "common/console/inifile.h"
#include "common/fs/filename.h"
#include "common/fs/plainfile.h"

namespace {
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && (isBlank(s[b]) || s[b] == '\n')) ++b;
  while (e > b && (isBlank(s[e - 1]) || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

struct IniErrorSink {
  uint32_t code = 0;
  unsigned line = 0;
};

// Stops the ini reader at its first parse error and keeps it.
int stopAtFirstError(const _VeDuError &error, unsigned int line, void *user) {
  auto *sink = static_cast<IniErrorSink *>(user);
  switch (error.errorId) {
    case CO_INIFILE_INVAL_SECTION: sink->code = ZYL_ERR_CONFIG_SECTION_BRACKET; break;
    case CO_INIFILE_INVAL_OPTION: sink->code = ZYL_ERR_CONFIG_INVALID_LINE; break;
    default: sink->code = ZYL_ERR_CONFIG_MISPLACED_LINE; break;
  }
  sink->line = line;
  return 0;
}
}  // namespace

// ---------------------------------------------------------------- control

bool ZylClConfigCtrl::sameName(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

uint32_t ZylClConfigCtrl::fail(uint32_t code, unsigned line, const char *what) {
  loaded_ = false;
  sections_.clear();
  std::string text = fileName_;
  if (line) text += " line " + std::to_string(line);
  if (!text.empty()) text += ": ";
  text += what;
  error_ = ZylClErrorInfo(code, text.c_str());
  return code;
}

uint32_t ZylClConfigCtrl::init(const char *fileName, const char *applicationKey) {
  fileName_ = fileName ? fileName : "";
  std::string text;
  int rc = CoPlainFile::readWhole(fileName_.c_str(), text, kMaxFileSize);
  if (rc == ENOENT || rc == ENOTDIR || fileName_.empty())
    return fail(ZYL_ERR_CONFIG_FILE_NOT_FOUND, 0, "the configuration file does not exist");
  if (rc == EFBIG) return fail(ZYL_ERR_CONFIG_FILE_TOO_LARGE, 0, "the file is larger than 1 MiB");
  if (rc != 0) return fail(ZYL_ERR_CONFIG_FILE_READ, 0, std::strerror(rc));
  const std::string name = fileName_;
  return initFromText(text.data(), text.size(), applicationKey, name.c_str());
}

uint32_t ZylClConfigCtrl::initFromText(const char *text, size_t size, const char *applicationKey,
                                       const char *name) {
  fileName_ = name ? name : "";
  applicationKey_ = applicationKey ? applicationKey : "";
  if (size > kMaxFileSize)
    return fail(ZYL_ERR_CONFIG_FILE_TOO_LARGE, 0, "the file is larger than 1 MiB");
  if (!text && size) return fail(ZYL_ERR_CONFIG_FILE_READ, 0, "no text");
  uint32_t rc = load(text, size);
  if (rc) return rc;
  if (applicationKey_.empty())
    return fail(ZYL_ERR_CONFIG_NO_APPLICATION_KEY, 0, "no application key");
  std::string app = ZylClConfigAppl::createSectionHeader(applicationKey_);
  if (!findSection(app))
    return fail(ZYL_ERR_CONFIG_SECTION_NOT_FOUND, 0, ("no section [" + app + "]").c_str());
  error_.clear();
  return 0;
}

uint32_t ZylClConfigCtrl::load(const char *text, size_t size) {
  loaded_ = false;
  sections_.clear();
  // Invariant (1): the raw bytes first.
  unsigned line = 1;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i < size && text[i] == '\0') return fail(ZYL_ERR_CONFIG_NUL_BYTE, line, "NUL byte");
    if (i < size && text[i] != '\n') continue;
    size_t len = i - start;
    if (len > 0 && text[start + len - 1] == '\r') --len;
    if (len > kMaxLine)
      return fail(ZYL_ERR_CONFIG_LINE_TOO_LONG, line, "line longer than 254 characters");
    if (len > 0 && text[start] == '[') {
      const void *close = std::memchr(text + start, ']', len);
      size_t nameLen = close ? static_cast<size_t>(static_cast<const char *>(close) - text - start) - 1
                             : 0;
      if (close && (nameLen == 0 || nameLen > kMaxSectionName))
        return fail(ZYL_ERR_CONFIG_INVALID_NAME, line, "section name empty or too long");
    }
    if (i == size && len > 0) return fail(ZYL_ERR_CONFIG_FILE_CUT, line, "last line cut");
    start = i + 1;
    ++line;
  }

  CoClIniFile ini{OsClFilename()};
  IniErrorSink sink;
  ini.setErrorHandler(&stopAtFirstError, &sink);
  if (!ini.loadFromText(text, size) || sink.code) {
    const char *what = sink.code == ZYL_ERR_CONFIG_SECTION_BRACKET ? "section without ']'"
                       : sink.code == ZYL_ERR_CONFIG_INVALID_LINE
                           ? "line without '='"
                           : "option outside a section or line starting with white space";
    return fail(sink.code ? sink.code : ZYL_ERR_CONFIG_FILE_READ, sink.line, what);
  }
  for (CoClIniFileSectionCursor sc(ini); sc.isValid(); sc.setToNext()) {
    Section s;
    s.name = sc.getSection();
    for (CoClIniFileOptionCursor oc(sc); oc.isValid(); oc.setToNext())
      s.options.push_back(Option{oc.getOption(), oc.getValue() ? oc.getValue() : ""});
    sections_.push_back(std::move(s));
  }
  loaded_ = true;
  return 0;
}

const ZylClConfigCtrl::Section *ZylClConfigCtrl::findSection(const std::string &name) const {
  for (const Section &s : sections_)
    if (sameName(s.name, name)) return &s;
  return nullptr;
}

ZylClConfigCtrl::Section *ZylClConfigCtrl::findSection(const std::string &name) {
  return const_cast<Section *>(static_cast<const ZylClConfigCtrl *>(this)->findSection(name));
}

void ZylClConfigCtrl::clearChanged() {
  for (Section &s : sections_) s.changed = false;
}

// ---------------------------------------------------------------- section views

uint32_t ZylClConfigBase::init() {
  open_ = false;
  if (!ctrl_->isLoaded()) return ZYL_ERR_CONFIG_NOT_LOADED;
  const ZylClConfigCtrl::Section *s = ctrl_->findSection(name_);
  if (!s) return ZYL_ERR_CONFIG_SECTION_NOT_FOUND;
  name_ = s->name;
  open_ = true;
  return 0;
}

uint32_t ZylClConfigBase::findValue(const char *key, const std::string *&value) const {
  if (!ctrl_->isLoaded()) return ZYL_ERR_CONFIG_NOT_LOADED;
  const ZylClConfigCtrl::Section *s = open_ ? ctrl_->findSection(name_) : nullptr;
  if (!s) return ZYL_ERR_CONFIG_SECTION_NOT_OPEN;
  if (!key) return ZYL_ERR_CONFIG_KEY_NOT_FOUND;
  const std::string k = key;
  for (const ZylClConfigCtrl::Option &o : s->options) {
    if (ZylClConfigCtrl::sameName(o.key, k)) {
      value = &o.value;
      return 0;
    }
  }
  return ZYL_ERR_CONFIG_KEY_NOT_FOUND;
}

uint32_t ZylClConfigBase::extractValue(const char *key, std::string &value) const {
  const std::string *v = nullptr;
  uint32_t rc = findValue(key, v);
  if (rc == 0) value = *v;
  return rc;
}

uint32_t ZylClConfigBase::extractValue(const char *key, std::string &value, unsigned index) const {
  const std::string *v = nullptr;
  uint32_t rc = findValue(key, v);
  if (rc) return rc;
  std::vector<std::string> pieces = splitValues(*v);
  if (index >= pieces.size()) return ZYL_ERR_CONFIG_TOO_FEW_VALUES;
  value = pieces[index];
  return 0;
}

uint32_t ZylClConfigBase::extractValue(const char *key, uint32_t &value) const {
  const std::string *v = nullptr;
  uint32_t rc = findValue(key, v);
  return rc ? rc : parseUnsigned(*v, value);
}

uint32_t ZylClConfigBase::extractValue(const char *key, int32_t &value) const {
  const std::string *v = nullptr;
  uint32_t rc = findValue(key, v);
  return rc ? rc : parseSigned(*v, value);
}

uint32_t ZylClConfigBase::extractValue(const char *key, ZylClBoolValue &value) const {
  bool b = value.getValue();
  uint32_t rc = extractValueAsBool(key, b);
  if (rc == 0) value.setValue(b);
  return rc;
}

uint32_t ZylClConfigBase::extractValueAsBool(const char *key, bool &value) const {
  const std::string *v = nullptr;
  uint32_t rc = findValue(key, v);
  return rc ? rc : parseBool(*v, value);
}

uint32_t ZylClConfigBase::countValues(const char *key) const {
  const std::string *v = nullptr;
  if (findValue(key, v)) return 0;
  return static_cast<uint32_t>(splitValues(*v).size());
}

uint32_t ZylClConfigBase::assignValue(const char *key, const char *value) {
  if (!ctrl_->isLoaded()) return ZYL_ERR_CONFIG_NOT_LOADED;
  ZylClConfigCtrl::Section *s = open_ ? ctrl_->findSection(name_) : nullptr;
  if (!s) return ZYL_ERR_CONFIG_SECTION_NOT_OPEN;
  if (!key || !*key) return ZYL_ERR_CONFIG_KEY_NOT_FOUND;
  const std::string k = key;
  s->changed = true;
  for (ZylClConfigCtrl::Option &o : s->options) {
    if (ZylClConfigCtrl::sameName(o.key, k)) {
      o.value = value ? value : "";
      return 0;
    }
  }
  s->options.push_back(ZylClConfigCtrl::Option{k, value ? value : ""});
  return 0;
}

uint32_t ZylClConfigBase::parseUnsigned(const std::string &text, uint32_t &value) {
  const std::string t = trim(text);
  if (t.empty()) return ZYL_ERR_CONFIG_INVALID_VALUE;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return ZYL_ERR_CONFIG_INVALID_VALUE;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return ZYL_ERR_CONFIG_INVALID_VALUE;
  }
  value = static_cast<uint32_t>(v);
  return 0;
}

uint32_t ZylClConfigBase::parseSigned(const std::string &text, int32_t &value) {
  std::string t = trim(text);
  bool negative = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.erase(0, 1);
  uint32_t magnitude = 0;
  if (parseUnsigned(t, magnitude) != 0 || t.empty() || (t[0] < '0' || t[0] > '9'))
    return ZYL_ERR_CONFIG_INVALID_VALUE;
  if (magnitude > (negative ? 2147483648u : 2147483647u)) return ZYL_ERR_CONFIG_INVALID_VALUE;
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                   : static_cast<int32_t>(magnitude);
  return 0;
}

uint32_t ZylClConfigBase::parseBool(const std::string &text, bool &value) {
  std::string t = trim(text);
  for (char &c : t) c = lowerAscii(c);
  static const char *const kTrue[] = {"true", "yes", "on", "1", "t", "y"};
  static const char *const kFalse[] = {"false", "no", "off", "0", "f", "n"};
  for (const char *w : kTrue)
    if (t == w) return value = true, 0;
  for (const char *w : kFalse)
    if (t == w) return value = false, 0;
  return ZYL_ERR_CONFIG_INVALID_VALUE;
}

std::vector<std::string> ZylClConfigBase::splitValues(const std::string &value) {
  std::vector<std::string> pieces;
  if (trim(value).empty()) return pieces;
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    pieces.push_back(trim(value.substr(start, comma == std::string::npos ? std::string::npos
                                                                         : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return pieces;
}

uint32_t ZylClConfigPlugIn::getTraceCompId() const {
  uint32_t id = 0;
  return extractValue("TraceCompId", id) == 0 ? id : 0;
}

// ---------------------------------------------------------------- fuzz entry

extern "C" int zylConfigFuzzEntry(const uint8_t *data, size_t size) {
  ZylClConfigCtrl ctrl;
  const char *text = reinterpret_cast<const char *>(data);
  if (ctrl.initFromText(text, size, "UPDATE", "fuzz") != 0) return 0;
  for (size_t i = 0; i < ctrl.getSectionCount(); ++i) {
    const ZylClConfigCtrl::Section &s = ctrl.getSection(i);
    ZylClConfigBase view(ctrl, s.name);
    if (view.init() != 0) continue;
    std::vector<std::string> keys;
    for (const ZylClConfigCtrl::Option &o : s.options) keys.push_back(o.key);
    for (const std::string &k : keys) {
      std::string text1;
      uint32_t u = 0;
      int32_t n = 0;
      bool b = false;
      (void)view.extractValue(k.c_str(), text1);
      (void)view.extractValue(k.c_str(), u);
      (void)view.extractValue(k.c_str(), n);
      (void)view.extractValueAsBool(k.c_str(), b);
      uint32_t count = view.countValues(k.c_str());
      for (unsigned j = 0; j <= count && j < 64; ++j) (void)view.extractValue(k.c_str(), text1, j);
      (void)view.assignValue(k.c_str(), "x");
    }
  }
  return 0;
}
