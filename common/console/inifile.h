// CoClIniFile, its sections, options and cursors (the ini-file reader), and CoClIniFileSave
// (the writer of the same syntax).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/base/error.h"
#include "common/console/cursor.h"
#include "common/fs/file.h"
#include "common/fs/filename.h"

// Parse errors (error class 101, user data error).
enum {
  CO_INIFILE_ERROR_CLASS = 101,
  CO_INIFILE_INVAL_SECTION = 1000001,     // a line begins with '[' but has no ']'
  CO_INIFILE_INVAL_OPTION = 1000002,      // an option line without '='
  CO_INIFILE_INVAL_WHITESPACE = 1000003   // option before any section, or leading white space
};

// One option: key, value and comment together in one 260-character buffer.
class CoClIniFileOption {
public:
  enum { kBufferSize = 260, kMaxValue = 256, kMaxLine = 254 };

  // Parses one option line (no leading white space). Returns false when the line has no '='.
  // The key loses its white space; the value is decoded (quotes, escapes, $(NAME)); the
  // comment is the text after the ';' that follows the value.
  bool parse(const char *line);

  const char *getKey() const { return buffer_; }
  // Null when the line had no '='.
  const char *getValue() const { return value_; }
  // Empty when the line had no comment.
  const char *getComment() const { return comment_; }
  CoClIniFileOption *getNext() const { return next_; }

private:
  friend class CoClIniFile;
  CoClIniFileOption *next_ = nullptr;
  char buffer_[kBufferSize] = {0};
  const char *value_ = nullptr;
  const char *comment_ = buffer_;
};

// One section: its name as written between the brackets (at most 80 characters).
class CoClIniFileSection {
public:
  enum { kMaxName = 80 };
  const char *getName() const { return name_; }
  CoClIniFileSection *getNext() const { return next_; }
  CoClIniFileOption *getFirstOption() const { return first_; }

private:
  friend class CoClIniFile;
  CoClIniFileSection *next_ = nullptr;
  CoClIniFileOption *first_ = nullptr;
  char name_[kMaxName + 1] = {0};
};

typedef int (*CoIniFileErrorHandler)(const _VeDuError &error, unsigned int line, void *user);

// The reader: loads a whole file of sections and options and answers lookups by section and
// key (both without regard to case). Owns its sections and options; texts returned by the
// getters stay valid until the object is destroyed. One thread uses an object.
class CoClIniFile : public OsClFile {
public:
  // Binds to the name; a name without extension gets ".INI". Nothing is read.
  explicit CoClIniFile(const OsClFilenameABase &name);
  CoClIniFile(const CoClIniFile &) = delete;
  CoClIniFile &operator=(const CoClIniFile &) = delete;
  ~CoClIniFile() override;

  void setErrorHandler(CoIniFileErrorHandler handler, void *user);
  // Reads the file: 1 when read to its end, 0 when it could not be opened or the handler
  // stopped the reading (what was read before stays). The current section is none afterwards.
  [[nodiscard]] int load();
  // Loads from a text in memory, with the same rules (used by load and the tests).
  [[nodiscard]] int loadFromText(const char *text, size_t size);

  // Makes the first section of that name the current one: 1; else 0 and no current section.
  int getSection(const char *name);
  // In the current section, the first option with that key: 1 and the texts; else 0 and the
  // outputs unchanged.
  int getOption(const char *key, const char *&value, const char *&comment) const;
  int getOption(const char *key, const char *&value) const;
  // A boolean: 1 when the value is one of the true tokens (compared without case) or empty.
  int getOption(const char *key, int &value) const;
  int getOption(const char *key, int &value, const char *&comment) const;
  // The first character; a value that begins with an apostrophe is decoded once more.
  int getOption(const char *key, char &value) const;
  int getOption(const char *key, char &value, const char *&comment) const;
  int getOption(const char *key, unsigned long &value) const;
  int getOption(const char *key, unsigned long &value, const char *&comment) const;
  int getOption(const char *key, long &value) const;
  int getOption(const char *key, long &value, const char *&comment) const;

  static const char *getStringTrue() { return "ON"; }
  static const char *getStringFalse() { return "OFF"; }
  static const char *getStringAllTrueTokens() { return "|ON|TRUE|YES|1|OK|"; }

  // Value conversions shared by the getters and the option cursor.
  static int convertBool(const char *value);
  static char convertChar(const char *value);
  static unsigned long convertULong(const char *value);
  static long convertLong(const char *value);

  CoClIniFileSection *getFirstSection() const { return first_; }
  CoClIniFileSection *getCurrentSection() const { return current_; }
  unsigned int getLineCount() const { return lines_; }

private:
  const CoClIniFileOption *findOption(const char *key) const;
  void clear();

  CoClIniFileSection *first_ = nullptr;
  CoClIniFileSection *last_ = nullptr;
  unsigned int lines_ = 0;
  CoClIniFileSection *current_ = nullptr;
  CoIniFileErrorHandler handler_ = nullptr;
  void *user_ = nullptr;
};

// Over all sections in file order.
class CoClIniFileSectionCursor : public CoClCursorABase {
public:
  explicit CoClIniFileSectionCursor(const CoClIniFile &file) : file_(file) { setToFirst(); }
  int setToFirst() override;
  int setToNext() override;
  int isValid() const override { return cur_ != nullptr; }
  const char *getSection() const;
  const CoClIniFileSection *getSectionObject() const { return cur_; }
  int matches(const char *name) const;

private:
  const CoClIniFile &file_;
  const CoClIniFileSection *cur_ = nullptr;
};

// Over the options of one section.
class CoClIniFileOptionCursor : public CoClCursorABase {
public:
  // The file's current section.
  explicit CoClIniFileOptionCursor(const CoClIniFile &file);
  // The section under the cursor.
  explicit CoClIniFileOptionCursor(const CoClIniFileSectionCursor &cursor);
  explicit CoClIniFileOptionCursor(const CoClIniFileSection *section);
  int setToFirst() override;
  int setToNext() override;
  int isValid() const override { return cur_ != nullptr; }
  const char *getOption() const;
  const char *getValue() const;
  const char *getComment() const;
  const char *getValue(int &value) const;
  const char *getValue(char &value) const;
  const char *getValue(unsigned long &value) const;
  const char *getValue(long &value) const;
  int matches(const char *key) const;

private:
  const CoClIniFileSection *section_;
  const CoClIniFileOption *cur_ = nullptr;
};

// Entered at a quote character: steps over it and returns the next character, or the escape
// when that is a backslash. Leaves `p` at the character's last byte.
char coIniFileGetCharacter(const char *&p);
// Entered at the character after a backslash: decodes the escape and leaves `p` at its last
// character.
char coIniFileGetEscCharacter(const char *&p);

// libFuzzer-shaped entry of the reader: loads the bytes as the text of an ini file (parse errors
// do not stop it) and walks every section and option through the cursors, the lookups and the
// value conversions. Never crashes; returns 0.
extern "C" int coIniFileFuzzEntry(const uint8_t *data, size_t size);

// The writer. Writes sequentially into memory; close() (or the destructor) replaces the file
// as a whole through a crash-safe rewrite (new file beside it, synced, renamed over the old
// one), so a failure part-way never loses the old file. Every writing operation returns 1 while
// the object is in a good state and 0 after a failure.
class CoClIniFileSave : public CoClIniFile {
public:
  // A new file gets `newMode` (an existing one keeps its mode), whatever the umask.
  explicit CoClIniFileSave(const OsClFilenameABase &name, unsigned newMode = 0660);
  ~CoClIniFileSave() override;

  [[nodiscard]] int saveSection(const char *name, const char *comment = nullptr);
  // The key part: key, tab, "= ".
  [[nodiscard]] int saveOption(const char *key);
  // Nothing for an empty value; a value with ';', a double quote or a control character is
  // written in double quotes with escapes.
  [[nodiscard]] int saveOption(const char *key, const char *value, const char *comment = nullptr);
  [[nodiscard]] int saveOption(const char *key, char value, const char *comment = nullptr);
  [[nodiscard]] int saveOption(const char *key, int value, const char *comment = nullptr);
  [[nodiscard]] int saveOption(const char *key, long value, const char *comment = nullptr);
  [[nodiscard]] int saveOption(const char *key, unsigned long value, const char *comment = nullptr);
  // A tab, "; " and the comment when it is not empty; a newline in every case.
  [[nodiscard]] int saveComment(const char *comment);
  // One character of a quoted value, escaped where needed.
  [[nodiscard]] int saveChar(char c);
  // Writes the file now: 1 on success, 0 when the rewrite failed (the old file is kept).
  // Further writes after close fail.
  [[nodiscard]] int close();
  // 0, or the errno value of the failed rewrite.
  int getWriteError() const { return writeError_; }
  const std::string &getPendingText() const { return text_; }

private:
  std::string text_;
  unsigned newMode_;
  bool open_ = true;
  int writeError_ = 0;
};
