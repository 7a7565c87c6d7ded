// Ini-file reader.
//
// Purpose: the one reader of every ini-style configuration file: sections "[name]", options
// "key = value ; comment", comment lines starting with ';'.
//
// Design: load() reads the whole file into memory (coSysOpen/coSysReadAll) and hands it to
// loadFromText(), which splits it into lines of at most 254 characters (a longer line is cut
// there; the rest of that line is dropped) and interprets each one. Parse errors go to the
// caller's handler, which decides whether reading goes on.
//
// Option values: double-quoted (escapes, blanks kept, ';' allowed), single-quoted (one
// character or one escape) or unquoted (up to ';', $(NAME) expanded from the environment,
// trailing white space removed). Key, value and comment share one 260-character buffer: the
// value is limited to 256 characters, and what does not fit of the comment is cut.
//
// Booleans: a value is true when it equals one of the true tokens "ON", "TRUE", "YES", "1",
// "OK" without regard to case, or is empty (a bare key may be meant as "on"). A fragment of a
// token ("n", "RU") is not true.
//
// Invariants: (1) every option buffer holds three terminated texts within its 260 bytes;
// (2) a section name holds at most 80 characters; (3) first_ .. last_ is the chain of sections
// in file order, each owning its options.
#include "common/console/inifile.h"

#include <fcntl.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/base/syscalls.h"
#include "common/fs/environment.h"

namespace {
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isOctal(char c) { return c >= '0' && c <= '7'; }
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares a stored key (no white space) with a key given by a caller, ignoring case and the
// caller's white space, so "Buffer Size" finds "BufferSize".
bool keyEquals(const char *stored, const char *given) {
  for (;;) {
    while (isWhite(*given) || *given == '\n') ++given;
    if (*stored == '\0' || *given == '\0') return *stored == '\0' && *given == '\0';
    if (std::tolower(static_cast<unsigned char>(*stored)) !=
        std::tolower(static_cast<unsigned char>(*given)))
      return false;
    ++stored;
    ++given;
  }
}

const size_t kLineLimit = CoClIniFileOption::kMaxLine;
const size_t kValueLimit = CoClIniFileOption::kMaxValue;
}  // namespace

// ---------------------------------------------------------------- characters and escapes

char coIniFileGetEscCharacter(const char *&p) {
  char c = *p;
  switch (c) {
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    case 'x': {
      if (hexValue(p[1]) < 0) return 'x';
      unsigned v = 0;
      while (hexValue(p[1]) >= 0) {
        v = ((v << 4) | static_cast<unsigned>(hexValue(p[1]))) & 0xFFu;
        ++p;
      }
      return static_cast<char>(v);
    }
    default:
      if (isOctal(c)) {
        unsigned v = static_cast<unsigned>(c - '0');
        while (isOctal(p[1])) {
          v = ((v << 3) | static_cast<unsigned>(p[1] - '0')) & 0xFFu;
          ++p;
        }
        return static_cast<char>(v);
      }
      return c;  // includes '\\', '"', '\'' and the end of the text ('\0')
  }
}

char coIniFileGetCharacter(const char *&p) {
  if (*p == '\0') return '\0';
  ++p;  // over the quote
  if (*p == '\\') {
    ++p;
    return coIniFileGetEscCharacter(p);
  }
  return *p;
}

// ---------------------------------------------------------------- option parsing

bool CoClIniFileOption::parse(const char *line) {
  const char *eq = std::strchr(line, '=');
  if (!eq) return false;
  std::string key;
  for (const char *p = line; p < eq; ++p)
    if (!isWhite(*p)) key += *p;

  std::string value;
  std::string comment;
  const char *p = eq + 1;
  while (isWhite(*p)) ++p;
  const char *rest = nullptr;  // where the search for the comment's ';' starts

  if (*p == '"') {
    ++p;
    bool closed = false;
    for (; *p != '\0'; ++p) {
      if (*p == '"') {
        closed = true;
        ++p;
        break;
      }
      char c = *p;
      if (c == '\\') {
        ++p;
        if (*p == '\0') break;
        c = coIniFileGetEscCharacter(p);
      }
      if (value.size() < kValueLimit) value += c;
    }
    if (closed) rest = p;  // without a closing quote: the rest of the line, no comment
  } else if (*p == '\'') {
    const char *q = p;
    char c = coIniFileGetCharacter(q);
    if (c != '\0' || *q != '\0') {
      value.assign(1, c);
      rest = q + 1;
    } else {
      rest = q;
    }
  } else {
    while (*p != '\0' && *p != ';') {
      if (p[0] == '$' && p[1] == '(') {
        const char *close = p + 2;
        while (*close != '\0' && *close != ')' && *close != ';') ++close;
        if (*close == ')') {
          std::string name(p + 2, close);
          OsClEnvironmentVariableQueryOnly var(name.c_str());
          const char *v = var.getValue();
          if (v) {
            size_t room = kValueLimit - std::min(kValueLimit, value.size());
            value.append(v, std::min(room, std::strlen(v)));
          }
          p = close + 1;
          continue;
        }
      }
      if (value.size() < kValueLimit) value += *p;
      ++p;
    }
    while (!value.empty() && isWhite(value.back())) value.pop_back();
    rest = p;
  }
  if (rest) {
    const char *semi = std::strchr(rest, ';');
    if (semi) {
      ++semi;
      while (isWhite(*semi)) ++semi;
      comment = semi;
    }
  }

  // Pack key, value and comment into the buffer (invariant (1)). A line holds at most 254
  // characters, so the key always fits; the value keeps its 256 characters when it can, the
  // comment takes what is left.
  size_t keyLen = std::min(key.size(), static_cast<size_t>(kBufferSize - 3));
  size_t valueRoom = kBufferSize - keyLen - 3;
  size_t valueLen = std::min(value.size(), std::min(valueRoom, kValueLimit));
  size_t commentRoom = kBufferSize - keyLen - valueLen - 3;
  size_t commentLen = std::min(comment.size(), commentRoom);
  char *b = buffer_;
  std::memcpy(b, key.data(), keyLen);
  b[keyLen] = '\0';
  char *v = b + keyLen + 1;
  std::memcpy(v, value.data(), valueLen);
  v[valueLen] = '\0';
  char *c = v + valueLen + 1;
  std::memcpy(c, comment.data(), commentLen);
  c[commentLen] = '\0';
  value_ = v;
  comment_ = c;
  return true;
}

// ---------------------------------------------------------------- file

CoClIniFile::CoClIniFile(const OsClFilenameABase &name) : OsClFile(name, "INI") {}

CoClIniFile::~CoClIniFile() { clear(); }

void CoClIniFile::clear() {
  for (CoClIniFileSection *s = first_; s;) {
    for (CoClIniFileOption *o = s->first_; o;) {
      CoClIniFileOption *next = o->next_;
      delete o;
      o = next;
    }
    CoClIniFileSection *next = s->next_;
    delete s;
    s = next;
  }
  first_ = last_ = current_ = nullptr;
}

void CoClIniFile::setErrorHandler(CoIniFileErrorHandler handler, void *user) {
  handler_ = handler;
  user_ = user;
}

int CoClIniFile::load() {
  CoUniqueFd fd(coSysOpen(getName(), O_RDONLY));
  if (!fd.valid()) {
    int e = errno;
    error_.set(static_cast<uint32_t>(e),
               e == ENOENT ? CO_ERRCLASS_IO_NOT_EXISTENT : CO_ERRCLASS_IO_PERMISSION_DENIED);
    current_ = nullptr;
    return 0;
  }
  std::string text;
  char chunk[4096];
  for (;;) {
    ptrdiff_t n = coSysReadAll(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      error_.set(static_cast<uint32_t>(errno), CO_ERRCLASS_IO_READ_PROBLEM);
      current_ = nullptr;
      return 0;
    }
    text.append(chunk, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof chunk) break;
  }
  error_.clear();
  return loadFromText(text.data(), text.size());
}

int CoClIniFile::loadFromText(const char *text, size_t size) {
  lines_ = 0;
  size_t pos = 0;
  int result = 1;
  char line[kLineLimit + 1];
  while (pos < size) {
    size_t end = pos;
    while (end < size && text[end] != '\n') ++end;
    size_t len = std::min(end - pos, kLineLimit);
    std::memcpy(line, text + pos, len);
    line[len] = '\0';
    pos = end < size ? end + 1 : end;
    ++lines_;
    // A NUL byte ends the line's text; a carriage return before the newline is dropped.
    len = std::strlen(line);
    if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';

    const char *first = line;
    while (isWhite(*first)) ++first;
    if (*first == '\0' || *first == ';') continue;

    uint32_t errorId = 0;
    if (line[0] == '[') {
      const char *close = std::strchr(line + 1, ']');
      if (!close) {
        errorId = CO_INIFILE_INVAL_SECTION;
      } else {
        auto *s = new CoClIniFileSection;
        size_t n = std::min(static_cast<size_t>(close - line - 1),
                            static_cast<size_t>(CoClIniFileSection::kMaxName));
        std::memcpy(s->name_, line + 1, n);
        s->name_[n] = '\0';
        if (last_) last_->next_ = s;
        else first_ = s;
        last_ = s;
        current_ = s;
      }
    } else if (current_ && !isWhite(line[0])) {
      auto *o = new CoClIniFileOption;
      if (o->parse(line)) {
        CoClIniFileOption **tail = &current_->first_;
        while (*tail) tail = &(*tail)->next_;
        *tail = o;
      } else {
        delete o;
        errorId = CO_INIFILE_INVAL_OPTION;
      }
    } else {
      errorId = CO_INIFILE_INVAL_WHITESPACE;
    }
    if (errorId && handler_) {
      _VeDuError e;
      e.set(errorId, CO_INIFILE_ERROR_CLASS);
      if (handler_(e, lines_, user_) == 0) {
        result = 0;
        break;
      }
    }
  }
  current_ = nullptr;
  return result;
}

int CoClIniFile::getSection(const char *name) {
  current_ = nullptr;
  if (!name) return 0;
  for (CoClIniFileSection *s = first_; s; s = s->next_) {
    if (strcasecmp(s->name_, name) == 0) {
      current_ = s;
      return 1;
    }
  }
  return 0;
}

const CoClIniFileOption *CoClIniFile::findOption(const char *key) const {
  if (!current_ || !key) return nullptr;
  for (const CoClIniFileOption *o = current_->first_; o; o = o->next_)
    if (keyEquals(o->getKey(), key)) return o;
  return nullptr;
}

int CoClIniFile::getOption(const char *key, const char *&value, const char *&comment) const {
  const CoClIniFileOption *o = findOption(key);
  if (!o) return 0;
  value = o->getValue();
  comment = o->getComment();
  return 1;
}

int CoClIniFile::getOption(const char *key, const char *&value) const {
  const char *comment = nullptr;
  return getOption(key, value, comment);
}

int CoClIniFile::convertBool(const char *value) {
  if (!value || *value == '\0') return 1;
  static const char *const kTrue[] = {"ON", "TRUE", "YES", "1", "OK"};
  for (const char *t : kTrue)
    if (strcasecmp(value, t) == 0) return 1;
  return 0;
}

char CoClIniFile::convertChar(const char *value) {
  if (!value) return '\0';
  if (*value == '\'') {
    const char *p = value;
    return coIniFileGetCharacter(p);
  }
  return *value;
}

unsigned long CoClIniFile::convertULong(const char *value) {
  if (!value) return 0;
  const char *p = value;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '+') ++p;
  unsigned long v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    unsigned d = static_cast<unsigned>(*p - '0');
    if (v > (ULONG_MAX - d) / 10) return ULONG_MAX;
    v = v * 10 + d;
  }
  return v;
}

long CoClIniFile::convertLong(const char *value) {
  if (!value) return 0;
  return std::strtol(value, nullptr, 10);
}

int CoClIniFile::getOption(const char *key, int &value) const {
  const char *comment = nullptr;
  return getOption(key, value, comment);
}
int CoClIniFile::getOption(const char *key, int &value, const char *&comment) const {
  const char *v = nullptr;
  if (!getOption(key, v, comment)) return 0;
  value = convertBool(v);
  return 1;
}
int CoClIniFile::getOption(const char *key, char &value) const {
  const char *comment = nullptr;
  return getOption(key, value, comment);
}
int CoClIniFile::getOption(const char *key, char &value, const char *&comment) const {
  const char *v = nullptr;
  if (!getOption(key, v, comment)) return 0;
  value = convertChar(v);
  return 1;
}
int CoClIniFile::getOption(const char *key, unsigned long &value) const {
  const char *comment = nullptr;
  return getOption(key, value, comment);
}
int CoClIniFile::getOption(const char *key, unsigned long &value, const char *&comment) const {
  const char *v = nullptr;
  if (!getOption(key, v, comment)) return 0;
  value = convertULong(v);
  return 1;
}
int CoClIniFile::getOption(const char *key, long &value) const {
  const char *comment = nullptr;
  return getOption(key, value, comment);
}
int CoClIniFile::getOption(const char *key, long &value, const char *&comment) const {
  const char *v = nullptr;
  if (!getOption(key, v, comment)) return 0;
  value = convertLong(v);
  return 1;
}

// ---------------------------------------------------------------- cursors

int CoClIniFileSectionCursor::setToFirst() {
  cur_ = file_.getFirstSection();
  return isValid();
}
int CoClIniFileSectionCursor::setToNext() {
  if (cur_) cur_ = cur_->getNext();
  return isValid();
}
const char *CoClIniFileSectionCursor::getSection() const { return cur_ ? cur_->getName() : nullptr; }
int CoClIniFileSectionCursor::matches(const char *name) const {
  return cur_ && name && strcasecmp(cur_->getName(), name) == 0;
}

CoClIniFileOptionCursor::CoClIniFileOptionCursor(const CoClIniFile &file)
    : section_(file.getCurrentSection()) {
  setToFirst();
}
CoClIniFileOptionCursor::CoClIniFileOptionCursor(const CoClIniFileSectionCursor &cursor)
    : section_(cursor.getSectionObject()) {
  setToFirst();
}
CoClIniFileOptionCursor::CoClIniFileOptionCursor(const CoClIniFileSection *section)
    : section_(section) {
  setToFirst();
}
int CoClIniFileOptionCursor::setToFirst() {
  cur_ = section_ ? section_->getFirstOption() : nullptr;
  return isValid();
}
int CoClIniFileOptionCursor::setToNext() {
  if (cur_) cur_ = cur_->getNext();
  return isValid();
}
const char *CoClIniFileOptionCursor::getOption() const { return cur_ ? cur_->getKey() : nullptr; }
const char *CoClIniFileOptionCursor::getValue() const { return cur_ ? cur_->getValue() : nullptr; }
const char *CoClIniFileOptionCursor::getComment() const {
  return cur_ ? cur_->getComment() : nullptr;
}
const char *CoClIniFileOptionCursor::getValue(int &value) const {
  if (cur_) value = CoClIniFile::convertBool(cur_->getValue());
  return getValue();
}
const char *CoClIniFileOptionCursor::getValue(char &value) const {
  if (cur_) value = CoClIniFile::convertChar(cur_->getValue());
  return getValue();
}
const char *CoClIniFileOptionCursor::getValue(unsigned long &value) const {
  if (cur_) value = CoClIniFile::convertULong(cur_->getValue());
  return getValue();
}
const char *CoClIniFileOptionCursor::getValue(long &value) const {
  if (cur_) value = CoClIniFile::convertLong(cur_->getValue());
  return getValue();
}
int CoClIniFileOptionCursor::matches(const char *key) const {
  return cur_ && key && keyEquals(cur_->getKey(), key);
}

namespace {
// Keeps reading after every parse error, so that the whole input is walked.
int fuzzGoOn(const _VeDuError &, unsigned int, void *) { return 1; }
}  // namespace

extern "C" int coIniFileFuzzEntry(const uint8_t *data, size_t size) {
  CoClIniFile ini(OsClFilename("/nonexistent/kovfuzz.ini"));
  ini.setErrorHandler(fuzzGoOn, nullptr);
  (void)ini.loadFromText(reinterpret_cast<const char *>(data), size);  // errors are expected
  for (CoClIniFileSectionCursor s(ini); s.isValid(); s.setToNext()) {
    (void)s.matches(s.getSection());
    if (!ini.getSection(s.getSection())) continue;
    for (CoClIniFileOptionCursor o(s); o.isValid(); o.setToNext()) {
      const char *value = nullptr;
      const char *comment = nullptr;
      int b = 0;
      char c = 0;
      unsigned long u = 0;
      long l = 0;
      (void)ini.getOption(o.getOption(), value, comment);
      (void)ini.getOption(o.getOption(), b);
      (void)ini.getOption(o.getOption(), c);
      (void)ini.getOption(o.getOption(), u);
      (void)ini.getOption(o.getOption(), l);
      (void)o.getValue(b);
      (void)o.getValue(c);
      (void)o.getValue(u);
      (void)o.getValue(l);
      (void)o.getComment();
      (void)o.matches(o.getOption());
    }
  }
  return 0;
}
