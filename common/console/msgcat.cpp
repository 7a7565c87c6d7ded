// Message catalogues: numbered texts from a message module or the program's string table.
//
// Purpose: every user-visible text of the command-line programs is a numbered message with up
// to ten inserts (%1 .. %10, %% a percent sign).
//
// Design: a catalogue loads its module (libNAME.so for NAME.DLL, through OsClDllFile) once at
// construction and asks it for its table (`qlbGetMessageTable`, sorted by number). A message is
// formatted from the module's table when a module is loaded, else from the string table, with
// the same insert rules (replaceVars) into a 2048-character work buffer. The language is always
// 1033 on this platform (the modules hold one language).
//
// Invariants: (1) moduleTable_ is non-null only while module_ holds the loaded module; (2) a
// message's text_ points into inner_ when it has at most 80 characters, else into heap_ (exact
// length); (3) replaceVars never writes more than size + 1 bytes, whatever the template and the
// inserts; (4) opening a catalogue leaves the numeric locale (LC_NUMERIC) as it was.
//
// Module table checks: the table comes from a library of our own, but its pointer, count and
// entries are still checked (null table, null text) before use; a number that the table does
// not hold is a message that does not load.
#include "common/console/msgcat.h"

#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/fs/module.h"
#include "common/console/msgmodule.h"

namespace {
const char kDefaultCatalog[] = "zprmsg25";
const char kFailModule[] = "UNABLE TO LOAD MESSAGE #%1 FROM CATALOG: ";
const char kFailCatalog[] = "UNABLE TO LOAD MESSAGE CATALOG: ";
const char kMissing[] = "???";
const unsigned short kLanguage = 1033;
// A sanity bound on the entry count a module reports.
const uint32_t kMaxModuleEntries = 1u << 20;

OsClFilename withDllExtension(const OsClFilename &name) {
  OsClFilename f(name);
  // A name too long for the extension keeps its own; loading it then fails as for any
  // missing module.
  (void)f.setNewExtension(".DLL");
  return f;
}

// Copies at most `room` characters of `src` to `dst`; returns the count copied.
unsigned long copyBounded(char *dst, const char *src, unsigned long room) {
  unsigned long n = 0;
  while (n < room && src[n] != '\0') {
    dst[n] = src[n];
    ++n;
  }
  return n;
}
}  // namespace

// ---------------------------------------------------------------- catalogue

OsClMessageCatalog::OsClMessageCatalog()
    : OsClFile(withDllExtension(OsClFilename(kDefaultCatalog))) {
  init();
}

OsClMessageCatalog::OsClMessageCatalog(const OsClFilename &name)
    : OsClFile(withDllExtension(name)) {
  init();
}

OsClMessageCatalog::~OsClMessageCatalog() {
  moduleTable_ = nullptr;  // invariant (1): the table goes with the module
  module_.reset();
}

void OsClMessageCatalog::init() {
  // Invariant (4): the categories that shape text for the user come from the environment;
  // LC_NUMERIC is never touched, so numbers are read and printed in the C locale ("1.5" stays
  // one and a half under a locale with a decimal comma).
  for (int category : {LC_CTYPE, LC_COLLATE, LC_TIME, LC_MONETARY, LC_MESSAGES})
    (void)std::setlocale(category, "");
  auto module = std::make_unique<OsClDllFile>(name_);
  using GetTable = const QlbMessageModuleEntry *(*)(uint32_t *);
  auto get = reinterpret_cast<GetTable>(module->getProcedure(QLB_MESSAGE_TABLE_SYMBOL));
  if (!get) return;  // no module: no language, the string table is the fall-back
  uint32_t count = 0;
  const QlbMessageModuleEntry *table = get(&count);
  if (!table || count > kMaxModuleEntries) return;
  module_ = std::move(module);
  moduleTable_ = table;
  moduleCount_ = count;
  language_ = kLanguage;
}

void OsClMessageCatalog::useStringTable(const char *const *table, unsigned long count) {
  strings_ = table;
  stringCount_ = table ? count : 0;
}

int OsClMessageCatalog::formatMessage(unsigned long number, const char *const *inserts,
                                      char *dst, unsigned long size) const {
  const char *failure = kFailCatalog;
  if (moduleTable_) {
    failure = kFailModule;
    // Binary search of the sorted table.
    uint32_t lo = 0, hi = moduleCount_;
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      if (moduleTable_[mid].number < number) lo = mid + 1;
      else hi = mid;
    }
    if (lo < moduleCount_ && moduleTable_[lo].number == number && moduleTable_[lo].text &&
        OsClMessage::replaceVars(dst, size, moduleTable_[lo].text, inserts,
                                 OsClMessage::kMaxInserts) > 0)
      return 1;
  }
  // The string table also serves the numbers a loaded module does not hold (a program's own
  // texts beside a shared module).
  if (strings_ && number < stringCount_ && strings_[number]) {
    OsClMessage::replaceVars(dst, size, strings_[number], inserts, OsClMessage::kMaxInserts);
    return 1;
  }
  char num[24];
  std::snprintf(num, sizeof num, "%lu", number);
  const char *failInserts[OsClMessage::kMaxInserts] = {num};
  unsigned long n = OsClMessage::replaceVars(dst, size, failure, failInserts, 1);
  n += copyBounded(dst + n, getName(), size - n);
  dst[n] = '\0';
  return 0;
}

// ---------------------------------------------------------------- message

OsClMessage::OsClMessage(const OsClMessageCatalog &catalog, unsigned long number)
    : catalog_(catalog) {
  inner_[0] = '\0';
  setNewMessageId(number);
}

OsClMessage::OsClMessage(const OsClMessageCatalog &catalog, unsigned long number,
                         const char *i1, const char *i2, const char *i3, const char *i4,
                         const char *i5, const char *i6, const char *i7, const char *i8,
                         const char *i9, const char *i10)
    : catalog_(catalog) {
  inner_[0] = '\0';
  setNewMessageId(number, i1, i2, i3, i4, i5, i6, i7, i8, i9, i10);
}

OsClMessage::OsClMessage(const OsClMessageCatalog &catalog, unsigned long number,
                         const char **inserts)
    : catalog_(catalog) {
  inner_[0] = '\0';
  const char *ins[kMaxInserts] = {};
  if (inserts)
    for (int i = 0; i < kMaxInserts; ++i) ins[i] = inserts[i];
  load(number, ins);
}

OsClMessage::OsClMessage(const OsClMessage &other) : catalog_(other.catalog_) {
  inner_[0] = '\0';
  *this = other;
}

OsClMessage &OsClMessage::operator=(const OsClMessage &other) {
  if (this == &other) return *this;
  std::string copy(other.text_);  // the other's text may be our own heap text's neighbour
  setText(copy.c_str(), copy.size());
  number_ = other.number_;
  loaded_ = other.loaded_;
  return *this;
}

void OsClMessage::setNewMessageId(unsigned long number) {
  const char *ins[kMaxInserts] = {};
  load(number, ins);
}

void OsClMessage::setNewMessageId(unsigned long number, const char *i1, const char *i2,
                                  const char *i3, const char *i4, const char *i5,
                                  const char *i6, const char *i7, const char *i8,
                                  const char *i9, const char *i10) {
  const char *ins[kMaxInserts] = {i1, i2, i3, i4, i5, i6, i7, i8, i9, i10};
  load(number, ins);
}

void OsClMessage::load(unsigned long number, const char *const *inserts) {
  const char *args[kMaxInserts];
  for (int i = 0; i < kMaxInserts; ++i) args[i] = inserts[i] ? inserts[i] : kMissing;
  heap_.reset();
  text_ = inner_;
  inner_[0] = '\0';
  loaded_ = 0;
  number_ = number;
  std::unique_ptr<char[]> work(new char[kWorkSize + 1]);
  loaded_ = catalog_.formatMessage(number, args, work.get(), kWorkSize);
  setText(work.get(), std::strlen(work.get()));
}

void OsClMessage::setText(const char *text, size_t len) {
  std::unique_ptr<char[]> old = std::move(heap_);
  if (len <= kInnerSize) {
    std::memcpy(inner_, text, len);
    inner_[len] = '\0';
    text_ = inner_;
  } else {
    heap_.reset(new char[len + 1]);
    std::memcpy(heap_.get(), text, len);
    heap_[len] = '\0';
    text_ = heap_.get();
  }
}

unsigned long OsClMessage::replaceVars(char *dst, unsigned long size, const char *tmpl,
                                       const char *const *inserts, unsigned long count) {
  unsigned long n = 0;
  const char *p = tmpl ? tmpl : "";
  while (*p != '\0' && n < size) {
    if (*p != '%') {
      dst[n++] = *p++;
      continue;
    }
    if (p[1] == '%') {
      dst[n++] = '%';
      p += 2;
      continue;
    }
    // '%' and a decimal number as a decimal conversion reads it (white space, sign, digits).
    const char *q = p + 1;
    while (std::isspace(static_cast<unsigned char>(*q))) ++q;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = (*q++ == '-');
    long k = 0;
    const char *digits = q;
    while (std::isdigit(static_cast<unsigned char>(*q))) {
      if (k < 1000000) k = k * 10 + (*q - '0');  // larger numbers are out of range anyway
      ++q;
    }
    if (q == digits) {
      k = 0;      // no number: nothing after the '%' is consumed
      q = p + 1;
    } else if (negative) {
      k = -k;
    }
    const char *insert = kMissing;
    if (k >= 1 && static_cast<unsigned long>(k) <= count && inserts && inserts[k - 1])
      insert = inserts[k - 1];
    n += copyBounded(dst + n, insert, size - n);
    p = q;
  }
  dst[n] = '\0';
  return n;
}

// ---------------------------------------------------------------- proxy and functions

OsClMessageCatalogProxy::OsClMessageCatalogProxy(OsClMessageCatalog *catalog, bool owner)
    : owner_(owner), catalog_(catalog) {
  buffer_[0] = '\0';
}

OsClMessageCatalogProxy::~OsClMessageCatalogProxy() {
  if (owner_) delete catalog_;
}

const char *OsClMessageCatalogProxy::keep(const char *text) {
  unsigned long n = copyBounded(buffer_, text ? text : "", kBufferSize - 1);
  buffer_[n] = '\0';
  return buffer_;
}

OsMsgCatHandle osMsgCatOpen(const char *name) {
  auto catalog = std::make_unique<OsClMessageCatalog>(OsClFilename(name ? name : ""));
  if (!catalog->hasModule()) return nullptr;
  return new OsClMessageCatalogProxy(catalog.release(), true);
}

OsMsgCatHandle osMsgCatOpenOrUseStringTable(const char *name, const char *const *table,
                                            unsigned long count) {
  auto catalog = std::make_unique<OsClMessageCatalog>(OsClFilename(name ? name : ""));
  if (!catalog->hasModule()) catalog->useStringTable(table, count);
  return new OsClMessageCatalogProxy(catalog.release(), true);
}

OsMsgCatHandle osMsgCatOpenAttach(OsClMessageCatalog &catalog) {
  if (!catalog.hasModule()) return nullptr;
  return new OsClMessageCatalogProxy(&catalog, false);
}

const char *osMsgCatGet(OsMsgCatHandle handle, unsigned long number) {
  if (!handle) return nullptr;
  OsClMessage m(handle->getCatalog(), number);
  return handle->keep(m.getText());
}

const char *osMsgCatGetVar(OsMsgCatHandle handle, unsigned long number, const char *i1,
                           const char *i2, const char *i3, const char *i4, const char *i5,
                           const char *i6, const char *i7, const char *i8, const char *i9,
                           const char *i10) {
  if (!handle) return nullptr;
  const char *given[OsClMessage::kMaxInserts] = {i1, i2, i3, i4, i5, i6, i7, i8, i9, i10};
  const char *ins[OsClMessage::kMaxInserts] = {};
  for (int i = 0; i < OsClMessage::kMaxInserts && given[i]; ++i) ins[i] = given[i];
  OsClMessage m(handle->getCatalog(), number, ins);
  return handle->keep(m.getText());
}

int osMsgCatIsValid(OsMsgCatHandle handle, unsigned long number) {
  if (!handle) return 0;
  OsClMessage m(handle->getCatalog(), number);
  return m.isLoaded();
}

unsigned short osMsgCatGetLanguage(OsMsgCatHandle handle) {
  return handle ? handle->getCatalog().getLanguage() : 0;
}

void osMsgCatClose(OsMsgCatHandle handle) { delete handle; }
