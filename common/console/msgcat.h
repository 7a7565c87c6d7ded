// OsClMessageCatalog, OsClMessage, OsClMessageCatalogProxy and the osMsgCat* functions:
// numbered message texts from a message module, with an in-program string table as fall-back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/fs/file.h"
#include "common/fs/filename.h"

class OsClDllFile;
struct QlbMessageModuleEntry;

// A message catalogue: a message module (libNAME.so built from a text of numbered messages)
// opened by file name, and the program's string table for the numbers the module lacks.
// String table layout: entry 0 "[QLB_MSGTAB_SINGATURE] <count>", entries 1 .. count-1 the texts
// (%1 .. %10 inserts, %% a percent sign), entry count "[QLB_MSGTAB_SINGATURE]". The count is
// the caller's; the number in entry 0 is not relied on. The table is not owned.
// One thread uses a catalogue; nothing is locked.
class OsClMessageCatalog : public OsClFile {
public:
  // The default catalogue "zprmsg25" (extension ".DLL").
  OsClMessageCatalog();
  // The given module name with its extension replaced by ".DLL".
  explicit OsClMessageCatalog(const OsClFilename &name);
  OsClMessageCatalog(const OsClMessageCatalog &) = delete;
  OsClMessageCatalog &operator=(const OsClMessageCatalog &) = delete;
  ~OsClMessageCatalog() override;

  // Sets the fall-back table (messages 0 .. count-1): used for the numbers that no loaded
  // module holds.
  void useStringTable(const char *const *table, unsigned long count);
  // True for every number other than 0 (0 stands for no message).
  static int isValidMessageId(unsigned long id) { return id != 0; }

  // A module is loaded.
  int hasModule() const { return moduleTable_ != nullptr; }
  // A string table is set.
  int hasStringTable() const { return strings_ != nullptr; }
  // The language id messages are formatted in: 1033 with a module, 0 without.
  unsigned short getLanguage() const { return language_; }

  // Formats message `number` with ten inserts (%1 .. %10; null entries count as missing) into
  // `dst`, which has room for size + 1 bytes. Returns 1 when the message was loaded (from the
  // module: at least one character produced; from the string table: the number is below the
  // count), else 0 and `dst` holds the failure text.
  int formatMessage(unsigned long number, const char *const *inserts, char *dst,
                    unsigned long size) const;

protected:
  // Sets the process locale's text categories (character classes, collation, time, money,
  // messages) from the environment, never LC_NUMERIC, and loads the module.
  void init();

private:
  std::unique_ptr<OsClDllFile> module_;
  const QlbMessageModuleEntry *moduleTable_ = nullptr;
  uint32_t moduleCount_ = 0;
  const char *const *strings_ = nullptr;
  unsigned long stringCount_ = 0;
  unsigned short language_ = 0;
};

// One message text, fetched by number with up to ten insert texts. A text of at most 80
// characters lives in the object, a longer one in a heap copy; the text stays valid until the
// next load or the destruction.
class OsClMessage {
public:
  enum { kInnerSize = 80, kWorkSize = 2048, kMaxInserts = 10 };

  OsClMessage(const OsClMessageCatalog &catalog, unsigned long number);
  // Inserts %1 .. %10; null for the ones not given ("???" is shown in their place).
  OsClMessage(const OsClMessageCatalog &catalog, unsigned long number, const char *i1,
              const char *i2 = nullptr, const char *i3 = nullptr, const char *i4 = nullptr,
              const char *i5 = nullptr, const char *i6 = nullptr, const char *i7 = nullptr,
              const char *i8 = nullptr, const char *i9 = nullptr, const char *i10 = nullptr);
  // Ten insert pointers from an array (null entries count as missing).
  OsClMessage(const OsClMessageCatalog &catalog, unsigned long number, const char **inserts);
  OsClMessage(const OsClMessage &other);
  // Copies the other's text, number and loaded flag; the catalogue stays the same.
  OsClMessage &operator=(const OsClMessage &other);
  ~OsClMessage() = default;

  void setNewMessageId(unsigned long number);
  void setNewMessageId(unsigned long number, const char *i1, const char *i2 = nullptr,
                       const char *i3 = nullptr, const char *i4 = nullptr,
                       const char *i5 = nullptr, const char *i6 = nullptr,
                       const char *i7 = nullptr, const char *i8 = nullptr,
                       const char *i9 = nullptr, const char *i10 = nullptr);

  const char *getText() const { return text_; }
  const char *getAsCString() const { return text_; }
  operator const char *() const { return text_; }
  unsigned long getMessageId() const { return number_; }
  // The text came from the module or the string table.
  int isLoaded() const { return loaded_; }
  // The text lives in the object's own 81-character buffer (not on the heap).
  int isInInnerBuffer() const { return text_ == inner_; }
  const OsClMessageCatalog &getCatalog() const { return catalog_; }

  // Insert substitution of the string-table path: copies `tmpl` into `dst` until the template
  // ends or `size` characters are written, then terminates (dst needs size + 1 bytes). "%%" is
  // one '%'; '%' and a decimal number k (leading white space and a sign accepted) is insert k,
  // cut to the room left; k outside 1 .. count, or a missing insert, gives "???". Returns the
  // number of characters written.
  static unsigned long replaceVars(char *dst, unsigned long size, const char *tmpl,
                                   const char *const *inserts, unsigned long count);

private:
  void load(unsigned long number, const char *const *inserts);
  void setText(const char *text, size_t len);

  const OsClMessageCatalog &catalog_;
  char inner_[kInnerSize + 1];
  std::unique_ptr<char[]> heap_;
  const char *text_ = inner_;
  unsigned long number_ = 0;
  int loaded_ = 0;
};

// The catalogue behind the osMsgCat* functions: owns its catalogue or is attached to one, and
// keeps the last text fetched through it.
class OsClMessageCatalogProxy {
public:
  enum { kBufferSize = 2052 };
  OsClMessageCatalogProxy(OsClMessageCatalog *catalog, bool owner);
  OsClMessageCatalogProxy(const OsClMessageCatalogProxy &) = delete;
  OsClMessageCatalogProxy &operator=(const OsClMessageCatalogProxy &) = delete;
  ~OsClMessageCatalogProxy();

  OsClMessageCatalog &getCatalog() const { return *catalog_; }
  // Copies `text` into the proxy's buffer (cut to its size) and returns the buffer.
  const char *keep(const char *text);

private:
  bool owner_;
  OsClMessageCatalog *catalog_;
  char buffer_[kBufferSize];
};

typedef OsClMessageCatalogProxy *OsMsgCatHandle;

// A proxy owning a new catalogue of that name; null when no module could be loaded.
OsMsgCatHandle osMsgCatOpen(const char *name);
// A proxy owning a new catalogue of that name, with the string table as fall-back; never null.
OsMsgCatHandle osMsgCatOpenOrUseStringTable(const char *name, const char *const *table,
                                            unsigned long count);
// A proxy over an existing catalogue (not owned); null when that catalogue has no module.
OsMsgCatHandle osMsgCatOpenAttach(OsClMessageCatalog &catalog);
// The message without inserts, in the proxy's buffer (valid until the next get or the close).
const char *osMsgCatGet(OsMsgCatHandle handle, unsigned long number);
// The message with inserts; the list ends at the first null, ten at most.
const char *osMsgCatGetVar(OsMsgCatHandle handle, unsigned long number, const char *i1 = nullptr,
                           const char *i2 = nullptr, const char *i3 = nullptr,
                           const char *i4 = nullptr, const char *i5 = nullptr,
                           const char *i6 = nullptr, const char *i7 = nullptr,
                           const char *i8 = nullptr, const char *i9 = nullptr,
                           const char *i10 = nullptr);
// True when the message loads (from the module or the table).
int osMsgCatIsValid(OsMsgCatHandle handle, unsigned long number);
unsigned short osMsgCatGetLanguage(OsMsgCatHandle handle);
// Deletes the proxy (and its catalogue when it owns it); null is ignored.
void osMsgCatClose(OsMsgCatHandle handle);
