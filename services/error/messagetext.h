// Message texts by number (IMessageText), client return codes (map_rc) and the small utilities
// base41, oss_ltoa, oss_itoa and the sorts QSXQSRT1 and qsxqsrt.
#pragma once

// The engine's message module name.
#define QSX_MESSAGE_MODULE "kovwmsg"
// The text of a message that could not be loaded.
#define QSX_NO_MESSAGE_TEXT "Unable to load text from message file."

// One numbered message with up to nine inserts (%1 ... %9), fetched from a message module.
// The text is an owned heap copy; "Unable to load text from message file." when the module or
// the message cannot be loaded. Never throws, also not when memory is short.
class IMessageText {
public:
  // Message number, module name ("kovwmsg"; a ".dll" extension is dropped; null: no module) and
  // inserts; the inserts end at the first null one.
  IMessageText(unsigned long number, const char *module, const char *insert1 = nullptr,
               const char *insert2 = nullptr, const char *insert3 = nullptr,
               const char *insert4 = nullptr, const char *insert5 = nullptr,
               const char *insert6 = nullptr, const char *insert7 = nullptr,
               const char *insert8 = nullptr, const char *insert9 = nullptr);
  IMessageText(const IMessageText &other);
  IMessageText &operator=(const IMessageText &other);
  ~IMessageText();

  const char *text() const { return text_; }
  operator const char *() const { return text_; }
  // True when the text came from the message module.
  bool isLoaded() const { return loaded_; }
  // When `text` is non-null and nothing was loaded, the text becomes a copy of it.
  void setDefaultText(const char *text);

private:
  char *text_ = nullptr;
  bool loaded_ = false;
};

// Formats message `number` of module `module` with the inserts into `out` (size bytes,
// NUL-terminated, cut to fit); %1..%9 take the inserts (missing ones empty), %% is '%'. Returns
// the characters written, 0 when the module or the message cannot be loaded.
unsigned long qsxFormatModuleMessage(const char *module, unsigned long number,
                                     const char *const *inserts, unsigned long insertCount,
                                     char *out, unsigned long size);

// The client return code of an engine return code; 32 for every code the table does not list.
unsigned long map_rc(unsigned long engineRc);

// Writes exactly `digits` digits of `value` (>= 0) in base 37 over
// "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ#", most significant first, no terminator; higher digits
// are dropped.
void base41(char *buffer, int value, int digits);

// The value in decimal with its NUL; the buffer must hold 21 bytes for oss_ltoa and 12 for
// oss_itoa. Return the buffer.
char *oss_ltoa(char *buffer, long value);
char *oss_itoa(char *buffer, int value);

// Sorts `count` text pointers in place into ascending order of `compare` (non-recursive
// quicksort whose pending-range stack cannot overflow).
void QSXQSRT1(char **array, int count, int (*compare)(const char *, const char *));
// Sorts `count` elements of `width` bytes in place; returns 1, or 0 without sorting when its two
// scratch elements cannot be allocated (or the arguments are invalid).
int qsxqsrt(void *base, int count, int width, int (*compare)(const void *, const void *));
