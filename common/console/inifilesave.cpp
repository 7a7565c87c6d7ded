// Ini-file writer.
//
// Purpose: writes a configuration file in the syntax the reader reads: an empty line and
// "[name]" per section, "key<TAB>= value" per option, "<TAB>; comment" at the end of a line.
//
// Design: the text is built in memory in the order the program writes it; close() (or the
// destructor) rewrites the file as a whole with coReplaceFile: a temporary beside the file,
// written, synced, renamed over the old file, directory synced. A crash or a failed write
// part-way leaves the old file intact (never an emptied or half-written one). Temporaries left
// by an interrupted rewrite are removed when the next writer opens the file. An existing file
// keeps its permission bits; a new one gets 0660.
//
// Quoting: a value is written in double quotes, character by character through saveChar, when
// it contains ';' or a control character, and also when it would not read back as written
// unquoted: leading or trailing white space, or a leading quote or apostrophe. A "$(NAME)" is
// written as it stands, so that a variable reference stays one and the reader expands it. Inside quotes a double quote is written as \" and a backslash
// as two backslashes; a hex digit right after a \x escape is escaped as well. Line ends inside
// keys, section names and comments are written as blanks, so no text can add lines of its own
// to the file.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/base/syscalls.h"
#include "common/console/inifile.h"

namespace {
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool needsQuotes(const char *v) {
  size_t len = std::strlen(v);
  if (len == 0) return false;
  if (v[0] == '"' || v[0] == '\'' || v[0] == ' ' || v[len - 1] == ' ') return true;
  for (const char *p = v; *p; ++p)
    if (*p == ';' || isControl(static_cast<unsigned char>(*p))) return true;
  return false;
}

// A text for one line: line ends become blanks.
std::string oneLine(const char *text) {
  std::string s = text ? text : "";
  for (char &c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}
}  // namespace

CoClIniFileSave::CoClIniFileSave(const OsClFilenameABase &name, unsigned newMode)
    : CoClIniFile(name), newMode_(newMode) {
  coRemoveReplaceLeftovers(getName());
}

CoClIniFileSave::~CoClIniFileSave() {
  if (open_) (void)close();
}

int CoClIniFileSave::close() {
  if (!open_) return writeError_ == 0;
  open_ = false;
  if (writeError_) return 0;
  unsigned mode = newMode_;
  struct stat st;
  if (::stat(getName(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  // The file counts as written once the new contents are in place, even when the directory
  // could not be synced afterwards.
  CoReplaceResult r = coReplaceFile(getName(), text_.data(), text_.size(), mode);
  writeError_ = r.replaced ? 0 : r.error;
  if (writeError_) {
    error_.set(static_cast<uint32_t>(writeError_), CO_ERRCLASS_IO_WRITE_PROBLEM);
    return 0;
  }
  error_.clear();
  return 1;
}

int CoClIniFileSave::saveSection(const char *name, const char *comment) {
  if (!open_) return 0;
  text_ += "\n[";
  text_ += oneLine(name);
  text_ += "]";
  return saveComment(comment);
}

int CoClIniFileSave::saveOption(const char *key) {
  if (!open_) return 0;
  text_ += oneLine(key);
  text_ += "\t= ";
  return 1;
}

int CoClIniFileSave::saveOption(const char *key, const char *value, const char *comment) {
  if (!open_) return 0;
  if (!value || *value == '\0') return 1;
  (void)saveOption(key);  // open_ checked above: cannot fail
  if (needsQuotes(value)) {
    text_ += '"';
    // A hexadecimal escape reads every hex digit that follows it, so a hex digit right after
    // one is written as an escape too.
    bool afterHex = false;
    for (const char *p = value; *p; ++p) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (afterHex && std::isxdigit(c)) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        text_ += buf;
        continue;
      }
      (void)saveChar(*p);  // open_ checked above: cannot fail
      afterHex = isControl(c) && (c < 7 || c > 13);
    }
    text_ += '"';
  } else {
    text_ += value;
  }
  return saveComment(comment);
}

int CoClIniFileSave::saveOption(const char *key, char value, const char *comment) {
  if (!open_) return 0;
  (void)saveOption(key);  // open_ checked above: cannot fail
  text_ += '\'';
  (void)saveChar(value);  // open_ checked above: cannot fail
  text_ += '\'';
  return saveComment(comment);
}

int CoClIniFileSave::saveOption(const char *key, int value, const char *comment) {
  if (!open_) return 0;
  (void)saveOption(key);  // open_ checked above: cannot fail
  text_ += value ? getStringTrue() : getStringFalse();
  return saveComment(comment);
}

int CoClIniFileSave::saveOption(const char *key, long value, const char *comment) {
  if (!open_) return 0;
  (void)saveOption(key);  // open_ checked above: cannot fail
  text_ += std::to_string(value);
  return saveComment(comment);
}

int CoClIniFileSave::saveOption(const char *key, unsigned long value, const char *comment) {
  if (!open_) return 0;
  (void)saveOption(key);  // open_ checked above: cannot fail
  text_ += std::to_string(value);
  return saveComment(comment);
}

int CoClIniFileSave::saveComment(const char *comment) {
  if (!open_) return 0;
  if (comment && *comment) {
    text_ += "\t; ";
    text_ += oneLine(comment);
  }
  text_ += "\n";
  return 1;
}

int CoClIniFileSave::saveChar(char c) {
  if (!open_) return 0;
  switch (c) {
    case 7: text_ += "\\a"; break;
    case 8: text_ += "\\b"; break;
    case 9: text_ += "\\t"; break;
    case 10: text_ += "\\n"; break;
    case 11: text_ += "\\v"; break;
    case 12: text_ += "\\f"; break;
    case 13: text_ += "\\r"; break;
    case '\\': text_ += "\\\\"; break;
    case '"': text_ += "\\\""; break;
    default:
      if (isControl(static_cast<unsigned char>(c))) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
        text_ += buf;
      } else {
        text_ += c;
      }
  }
  return 1;
}
