// qsxup42: the word update kernel.
//
// Purpose: at the end of an update collection the new words (the sorted word work files, read
// through QSXWordHandler::getWord in word, section, document and position order, the further
// positions of a word in batches through getSameWord) are merged with
// the dictionary of the current update copy into a complete new update copy of the dictionary
// (DIC), the document-occurrence units (DOX) and, when the index keeps occurrence data, the
// occurrence table (COX). Beside the tables the kernel writes "kovunw", one record per word of the
// new dictionary, for the candidate and character-pair tables of the update control step.
//
// Design: one pass over both sorted inputs. Every word is new only, old only or in both; inside a
// word the sections are merged the same way, and inside a section the documents are grouped in
// units of 2048 numbers (unit = number >> 11). A new section's units are built from the entries
// (bit map and occurrence entries) and written unit by unit; an old section's units are copied
// from the old DOX, each with its occurrence chain copied from the old COX as raw groups; a
// section in both copies the old units, keeps the last one in hand and goes on with the new
// documents (new numbers lie above every old one). Occurrence entries go to the COX in writes of
// up to 8187 entries; each unit is one DOX write; the word, its section references and its
// languages are put once the word is complete (an old-only word is put as it is copied).
//
// Invariants:
//   (1) Only the copy named by the CWA's target letter is written; the update copy named by the
//       access record's update digit is only read ('0' or a blank: no update copy, no old table is
//       opened). A kill at any point leaves the current copies as they were.
//   (2) A unit is written after its last occurrence entries; the first COX write of a unit gives
//       the unit's occurrence position, the first DOX write of a section its first unit position.
//   (3) Units of one section are written in ascending unit order; documents of a unit are counted
//       once (a document is counted when its bit was clear).
//   (4) A word holds at most 255 distinct non-zero languages; the 256th ends the run ("UP208").
//   (5) Every word has at least one list value: a word without a language gets the value 0, so
//       that its dictionary groups stay readable (a word without its list group would make the
//       reader take the next word for its list).
//   (6) Every exit, an abend included, closes "kovunw" and the session's tables (Run's
//       destructor does it when the run did not reach its end).
//   (7) Candidate record count: a running size grows by L + 3 for every "kovunw" record; when it
//       exceeds 16368 the count grows by 1 and the size restarts at L + 3.
//
// "kovunw" (little-endian): header "kovunw", two zero bytes; then per word {width flag (1 single
// byte characters, 0 two-byte), u32 number of documents that came from the new words, u16 0,
// u8 L, L word bytes}.
//
// Occurrence entry handed to the COX writer (8 bytes): {u16 document & 0x7FF, u16 paragraph,
// u8 sentence, u8 word, u8 the entry's reserved byte, 0}.
//
// Crash or failure: the new copy's tables are named only by the target letter; a failed run
// leaves them incomplete and the run's failure keeps the current copies in use.
#include "engine/update/qsxup42.h"

#include <cstring>
#include <memory>
#include <new>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dictionary.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/occtables.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/updpath.h"
#include "engine/kernel/utilities.h"
#include "engine/update/wordhandler.h"
#include "engine/update/workfiles.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxup42";
constexpr uint32_t kUnitBits = 11;
constexpr uint32_t kOccEntries = 8187;          // one COX write
constexpr uint32_t kOldCoxBytes = 65534 - 32;   // raw occurrence data read from the old COX
constexpr uint32_t kDoxBatch = 64;              // old DOX units read at once
constexpr int kLanguages = 255;
constexpr int32_t kCandidateData = 16368;
constexpr uint32_t kRecordBuffer = 262;
constexpr uint32_t kNone = QSX_DOX_NO_VALUE;
constexpr int kBatch = 256;                     // positions of a word read at once

void trace(Zebsyscb *cb, const char *id, int line, unsigned short kind) {
  if (qsx_tracing(cb)) g_trace_write(cb, id, nullptr, 0, kModule, line, kind);
}

// What the read of the next new entry found.
enum Step { kSameDocument, kNextDocument, kNextUnit, kNextSection, kNextWord, kEnd };

// One section entry of the old dictionary word.
struct OldSection {
  uint16_t id;
  uint32_t documents;
  int32_t firstUnit;
};

// One section reference of the word being written.
struct SectionRef {
  uint16_t id;
  uint32_t documents;
  int32_t firstUnit;
};

// A section being written: its count and chain, and the unit in hand.
struct Section {
  uint16_t id = 0;
  uint32_t documents = 0;     // documents of the section (old ones included)
  uint32_t newDocuments = 0;  // documents that came from the new words
  int32_t firstUnit = -1;
  bool chainStarted = false;
  bool unitOpen = false;
};

class Run {
public:
  Run(Wubactx *ctx, QSXWordHandler *words, Wubseqrb *rb, QSXUp42Counts *counts)
      : ctx_(ctx), words_(words), rb_(rb), counts_(counts ? counts : &ownCounts_),
        cb_(ctx->service) {}
  ~Run();
  int run();

private:
  // Set-up and end.
  QSXKBlockHeader *block(uint32_t dataBytes, const char *eye);
  bool create(const char *tag, uint8_t *result);
  bool openOld(const char *tag, uint8_t *result);
  int fail(const char *reason, int code, bool message, bool withInsert);
  int finish();
  void closeAll();
  // New words.
  Step advance();
  void takePosition();
  void addLanguage(uint16_t language);
  // Old dictionary.
  int readOld(bool first);
  int nextOldSection(OldSection *out, bool *have);
  int oldLanguages();
  int compareOldNew();
  // Units and sections.
  void startUnit(uint32_t unit);
  void flushOccurrences();
  void writeUnit(Section &s, const char *abendReason);
  int copyOldSection(const OldSection &old, Section &s, bool keepLast);
  int copyOccurrences(int32_t oldAddress, int32_t *newAddress);
  void takeBatch(Section &s, uint8_t *d, uint8_t *occ);
  Step newSection(Section &s);
  // Words.
  int newWord(bool both);
  int oldWord();
  int putWord();
  int addSectionRef(const Section &s);
  int appendWordList();

  Wubactx *ctx_;
  QSXWordHandler *words_;
  Wubseqrb *rb_;
  QSXUp42Counts ownCounts_;
  QSXUp42Counts *counts_;
  Zebsyscb *cb_;
  QSXCWA *cwa_ = nullptr;
  QSXDBAR *dbar_ = nullptr;
  bool cox_ = false;
  bool old_ = false;
  bool tablesClosed_ = false;
  bool messageIssued_ = false;
  char newDic_[4], newDox_[4], newCox_[4], oldDic_[4], oldDox_[4], oldCox_[4];

  QSXWorkFile *unw_ = nullptr;
  uint8_t *record_ = nullptr;        // the "kovunw" record being built
  uint8_t *oldArea_ = nullptr;       // *DSAGWORD BUFFER: the old entry and a chunk of sections
  uint32_t oldAreaSize_ = 0;
  uint8_t *word_ = nullptr;          // *DSAPWORD BUFFER: the word being written
  uint16_t wordLength_ = 0;
  uint8_t wordFlag_ = 1;
  uint32_t wordTotal_ = 0;
  uint32_t wordNew_ = 0;
  QSXKBlockHeader *unit_ = nullptr;  // *DSAXSPAN BUFFER: the unit in hand
  QSXKBlockHeader *occ_ = nullptr;   // *DSAPOCCI BUFFER: occurrence entries to write
  QSXKBlockHeader *oldCoxBlock_ = nullptr; // *DSAXOCCC BUFFER: raw occurrence data of the old COX
  QSXKBlockHeader *oldUnits_ = nullptr; // units read from the old DOX
  bool coxStarted_ = false;          // the unit in hand has its occurrence list begun
  // Section references of the word: blocks of `refCapacity_` entries.
  QSXKBlockHeader *refFirst_ = nullptr;
  QSXKBlockHeader *refBlock_ = nullptr;
  uint32_t refCapacity_ = 0;
  uint32_t refCount_ = 0;            // references in all blocks of this word
  // Languages of the word.
  uint16_t languages_[kLanguages + 1] = {};
  int languageCount_ = 0;
  // New word stream: the word in hand (its first entry as getWord gave it) and the position in
  // hand; the word's further positions come in batches.
  QSXWordEntry cur_;
  QSXWordPosition pos_;
  QSXWordPosition batch_[kBatch];
  int batchAt_ = 0;
  int batchCount_ = 0;
  bool newEnded_ = false;
  // Old dictionary.
  bool oldEnded_ = true;
  bool oldMore_ = false;             // more section chunks follow the one in the area
  uint32_t oldChunkAt_ = 0;
  // Word list counters.
  int32_t runningSize_ = 0;
};

Run::~Run() {
  // Invariant (6): an exit that did not reach finish() (an abend or a passed-on exception).
  if (unw_) {
    if (unw_->handle >= 0) {
      unw_->reading = true; // nothing more is written
      (void)qsx_work_close(unw_);
    }
    delete unw_;
  }
  if (!tablesClosed_) {
    try {
      closeAll();
    } catch (...) {
    }
  }
}

QSXKBlockHeader *Run::block(uint32_t dataBytes, const char *eye) {
  const uint32_t size = QSX_BLOCK_DATA + dataBytes;
  void *p = qsx_alct_step_block(ctx_->alct, cb_, size);
  if (!p) return nullptr;
  QSXKBlockHeader *b = static_cast<QSXKBlockHeader *>(p);
  std::memcpy(b->eye, eye, 16);
  b->size = size;
  b->fill = QSX_BLOCK_DATA;
  return b;
}

void Run::closeAll() {
  tablesClosed_ = true;
  uint8_t r = 0;
  qsxdsa03_close_table(cb_, &r);
}

int Run::fail(const char *reason, int code, bool message, bool withInsert) {
  qsx_set_return(rb_, code, reason);
  trace(cb_, reason, __LINE__, 137);
  if (message) {
    messageIssued_ = true;
    if (withInsert) qsx_issue_message(kModule, cb_, nullptr, reason, static_cast<int16_t>(code), 'S', {qsxMsgC("kovunw", 6)});
    else qsx_issue_message(kModule, cb_, nullptr, reason, static_cast<int16_t>(code), 'S', {});
  }
  return code;
}

// The end of every run (invariant (6)): "kovunw" and the tables closed; on failure the summary
// message.
int Run::finish() {
  int code = rb_->rc;
  if (unw_ && unw_->handle >= 0) {
    if (code != 0) unw_->reading = true; // a failed run writes nothing more
    if (qsx_work_close(unw_) != 0 && code == 0) code = fail("UP206", 12, true, true);
  }
  uint8_t r = 0;
  tablesClosed_ = true;
  qsxdsa03_close_table(cb_, &r);
  if (r != 0 && code == 0) code = fail("UP211", r, false, false);
  if (code != 0 && !messageIssued_)
    qsx_issue_message(kModule, cb_, nullptr, rb_->reason, static_cast<int16_t>(code > 16 ? 16 : code), 'S', {});
  trace(cb_, "UP299", __LINE__, 255);
  return code;
}

bool Run::create(const char *tag, uint8_t *r) {
  qsxdsa01_open_table(cb_, tag, r, 'C');
  if (*r == 0) qsxdsa02_write_header(cb_, tag, r, 99, 0);
  return *r == 0;
}

bool Run::openOld(const char *tag, uint8_t *r) {
  qsxdsa01_open_table(cb_, tag, r, 'R');
  if (*r != 0) return false;
  uint8_t id[8];
  int rc = 0;
  qsxdsa19_get_values(cb_, tag, &rc, {{10, id}, {99, nullptr}});
  if (rc != 0) *r = static_cast<uint8_t>(rc);
  return *r == 0;
}

// ---- the new word stream ----

void Run::addLanguage(uint16_t language) {
  if (language == 0) return;
  if (languageCount_ > 0 && languages_[languageCount_ - 1] == language) return;
  for (int i = 0; i < languageCount_; ++i)
    if (languages_[i] == language) return;
  if (languageCount_ == kLanguages) g_abend_func(cb_, "UP208", nullptr, kModule, __LINE__); // (4)
  languages_[languageCount_++] = language;
}

Step Run::advance() {
  addLanguage(pos_.Lang);
  const uint16_t section = pos_.SecId;
  const uint32_t document = pos_.Doc;
  if (batchAt_ < batchCount_) {
    pos_ = batch_[batchAt_++];
  } else if (words_->get_sameWord() && (batchCount_ = words_->getSameWord(batch_, kBatch)) > 0) {
    // The word goes on: its next positions come in one call.
    pos_ = batch_[0];
    batchAt_ = 1;
  } else {
    if (words_->getWord(cur_) != 0) {
      newEnded_ = true;
      return kEnd;
    }
    takePosition();
    return kNextWord;
  }
  if (pos_.SecId != section) return kNextSection;
  if ((pos_.Doc >> kUnitBits) != (document >> kUnitBits)) return kNextUnit;
  if (pos_.Doc != document) return kNextDocument;
  return kSameDocument;
}

void Run::takePosition() {
  pos_.Doc = cur_.Doc;
  pos_.SecId = cur_.SecId;
  pos_.Par = cur_.Par;
  pos_.Lang = cur_.Lang;
  pos_.Sen = cur_.Sen;
  pos_.WorNo = cur_.WorNo;
  pos_.reserved = cur_.reserved;
}

// ---- the old dictionary ----

int Run::readOld(bool first) {
  static const uint8_t key[1] = {0};
  store_u16le(oldArea_, static_cast<uint16_t>(oldAreaSize_));
  int end = 0;
  int rc = qsxdsa04_open_cursor(cb_, oldDic_, 1, 'N', first ? 'F' : 'C', key, 'Y', oldArea_, &end);
  oldChunkAt_ = 0;
  if (rc == 4 && end == 1) {
    oldEnded_ = true;
    return 0;
  }
  if (rc != 0 && rc != 4) return fail("UP211", rc, false, false);
  oldEnded_ = false;
  oldMore_ = rc == 4;
  return 0;
}

int Run::nextOldSection(OldSection *out, bool *have) {
  *have = false;
  if (oldChunkAt_ >= load_u16le(oldArea_ + 265)) {
    if (!oldMore_) return 0;
    store_u16le(oldArea_, static_cast<uint16_t>(oldAreaSize_));
    int end = 0;
    static const uint8_t key[1] = {0};
    int rc = qsxdsa04_open_cursor(cb_, oldDic_, 1, 'Y', 'C', key, 'Y', oldArea_, &end);
    if (rc == 8) return fail("UP211", rc, false, false);
    if ((rc == 4 && end == 1) || load_u16le(oldArea_ + 265) == 0)
      g_abend_func(cb_, "UP210", nullptr, kModule, __LINE__);
    oldMore_ = rc == 4;
    oldChunkAt_ = 0;
  }
  const uint8_t *e = oldArea_ + QSX_DIC_AREA_HEAD + 12 * oldChunkAt_++;
  out->id = load_u16le(e);
  out->documents = load_u32le(e + 4);
  out->firstUnit = static_cast<int32_t>(load_u32le(e + 8));
  *have = true;
  return 0;
}

int Run::oldLanguages() {
  uint16_t values[6];
  for (;;) {
    int n = qsxdsa04_read_list(cb_, oldDic_, 6, values);
    if (n < 0) return fail("UP211", 8, false, false);
    for (int i = 0; i < n; ++i) addLanguage(values[i]);
    if (n < 6) return 0;
  }
}

// Old word against the new word: bytes of one width, the single-byte word widened when the
// widths differ; the shorter first.
int Run::compareOldNew() {
  const uint8_t *text = oldArea_ + 6;
  const int32_t length = load_u16le(oldArea_ + 4);
  const bool oldSingle = oldArea_[260] == 1;
  const bool newSingle = cur_.compacted == 1;
  if (oldSingle == newSingle) return qsx_compare_bytes(text, length, cur_.word, cur_.WLen);
  if (newSingle) {
    uint32_t n = 0;
    const uint8_t *w = cur_.widenedWord(&n);
    return qsx_compare_bytes(text, length, w, static_cast<int32_t>(n));
  }
  uint8_t wide[2 * QSXWordEntry::kMaxWord];
  for (int32_t i = 0; i < length; ++i) {
    wide[2 * i] = 0;
    wide[2 * i + 1] = text[i];
  }
  return qsx_compare_bytes(wide, 2 * length, cur_.word, cur_.WLen);
}

// ---- units ----

void Run::startUnit(uint32_t unit) {
  uint8_t *d = reinterpret_cast<uint8_t *>(unit_) + QSX_BLOCK_DATA;
  store_u32le(d, unit);
  store_u32le(d + 4, kNone);
  std::memset(d + 8, 0, 256);
  coxStarted_ = false;
}

void Run::flushOccurrences() {
  if (occ_->count == 0) return;
  occ_->fill = 8u * occ_->count;
  int rc = 0;
  int32_t address = 0;
  qsxdsa17_write_cox(cb_, newCox_, &rc, coxStarted_ ? 'N' : 'Y', 'N', occ_, &address);
  if (rc == 8) g_abend_func(cb_, "UP224", nullptr, kModule, __LINE__);
  if (!coxStarted_) { // invariant (2)
    store_u32le(reinterpret_cast<uint8_t *>(unit_) + QSX_BLOCK_DATA + 4, static_cast<uint32_t>(address));
    coxStarted_ = true;
  }
  ++counts_->coxWrites;
  occ_->count = 0;
}

void Run::writeUnit(Section &s, const char *abendReason) {
  flushOccurrences();
  unit_->fill = QSX_DOX_ENTRY;
  int rc = 0;
  int32_t address = 0;
  qsxdsa16_write_dox(cb_, newDox_, &rc, s.chainStarted ? 'N' : 'Y', unit_, &address);
  if (rc == 8) g_abend_func(cb_, abendReason, nullptr, kModule, __LINE__);
  if (!s.chainStarted) {
    s.firstUnit = address;
    s.chainStarted = true;
  }
  s.unitOpen = false;
  ++counts_->doxUnits;
}

// Copies the raw occurrence chain at oldAddress into a new chain; its position in *newAddress.
int Run::copyOccurrences(int32_t oldAddress, int32_t *newAddress) {
  const QSXReadOption options[4] = {{8, 0}, {9, 2048}, {6, 'Y'}, {99, 0}};
  bool first = true;
  for (char cont = 'N';; cont = 'Y') {
    int rc = 0;
    qsxdsa18_read_cox(cb_, oldCox_, &rc, oldAddress, cont, oldCoxBlock_, options);
    if (rc == 8) g_abend_func(cb_, "UP227", nullptr, kModule, __LINE__);
    if (rc != 0 && rc != 4) return fail("UP211", rc, false, false);
    if (oldCoxBlock_->fill > 0 || first) {
      int wrc = 0;
      int32_t address = 0;
      qsxdsa17_write_cox(cb_, newCox_, &wrc, first ? 'Y' : 'N', 'Y', oldCoxBlock_, &address);
      if (wrc == 8) g_abend_func(cb_, "UP228", nullptr, kModule, __LINE__);
      if (first) *newAddress = address;
      first = false;
    }
    if (rc == 0) return 0;
  }
}

int Run::copyOldSection(const OldSection &old, Section &s, bool keepLast) {
  s.id = old.id;
  s.documents = old.documents;
  bool held = false;
  for (char cont = 'N';; cont = 'Y') {
    int rc = 0;
    qsxdsa15_read_dox(cb_, oldDox_, &rc, old.firstUnit, cont, oldUnits_, nullptr);
    if (rc == 8) g_abend_func(cb_, "UP226", nullptr, kModule, __LINE__);
    if (rc != 0 && rc != 4) return fail("UP211", rc, false, false);
    const uint8_t *e = reinterpret_cast<const uint8_t *>(oldUnits_) + QSX_BLOCK_DATA;
    for (uint32_t i = 0; i < oldUnits_->count; ++i, e += QSX_DOX_ENTRY) {
      if (held) writeUnit(s, "UP227");
      uint8_t *d = reinterpret_cast<uint8_t *>(unit_) + QSX_BLOCK_DATA;
      std::memcpy(d, e, QSX_DOX_ENTRY);
      coxStarted_ = false;
      const uint32_t oldAddress = load_u32le(e + 4);
      if (cox_ && oldAddress != kNone) {
        int32_t address = 0;
        if (int code = copyOccurrences(static_cast<int32_t>(oldAddress), &address)) return code;
        store_u32le(d + 4, static_cast<uint32_t>(address));
        coxStarted_ = true;
      } else {
        store_u32le(d + 4, kNone);
      }
      held = true;
      s.unitOpen = true;
    }
    if (rc == 0) break;
  }
  if (held && !keepLast) writeUnit(s, "UP227");
  return 0;
}

// The occurrence entry of position p.
inline void storeOccurrence(uint8_t *e, const QSXWordPosition &p) {
  const uint64_t v = (p.Doc & 0x7FFu) | static_cast<uint64_t>(p.Par) << 16 | static_cast<uint64_t>(p.Sen) << 32 |
                     static_cast<uint64_t>(p.WorNo) << 40 | static_cast<uint64_t>(p.reserved) << 48;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(e, &v, 8);
#else
  for (int i = 0; i < 8; ++i) e[i] = static_cast<uint8_t>(v >> (8 * i));
#endif
}

// The positions of the batch in hand that follow the position in hand in its section and unit,
// as newSection takes them one by one through advance(), with the counts, the document, the
// occurrence count and the language in locals (the entries are written through byte pointers,
// which the compiler must assume reach the members too). The last one taken becomes the
// position in hand; its language is added when it is left, as every other's is.
void Run::takeBatch(Section &s, uint8_t *d, uint8_t *occ) {
  const QSXWordPosition *p = batch_ + batchAt_;
  const QSXWordPosition *const end = batch_ + batchCount_;
  const uint16_t section = pos_.SecId;
  const uint32_t unit = pos_.Doc >> kUnitBits;
  uint32_t document = pos_.Doc;
  uint16_t language = pos_.Lang;
  uint32_t added = 0;
  uint32_t count = occ_->count;
  const bool cox = cox_;
  const QSXWordPosition *first = p;
  for (; p != end && p->SecId == section && (p->Doc >> kUnitBits) == unit; ++p) {
    if (p->Lang != language) {
      addLanguage(language);
      language = p->Lang;
    }
    if (p->Doc != document) {
      document = p->Doc;
      const uint32_t at = document & 0x7FF;
      uint8_t &byte = d[8 + (at >> 3)];
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (at & 7));
      if (!(byte & bit)) { // invariant (3)
        byte |= bit;
        ++added;
      }
    }
    if (cox) {
      storeOccurrence(occ + 8u * count, *p);
      if (++count == kOccEntries) {
        occ_->count = static_cast<uint16_t>(count);
        flushOccurrences();
        count = 0;
      }
    }
  }
  occ_->count = static_cast<uint16_t>(count);
  s.documents += added;
  s.newDocuments += added;
  if (p != first) {
    pos_ = p[-1];
    batchAt_ = static_cast<int>(p - batch_);
  }
}

// The new documents of one section from the entry in hand (its first) to the entry that starts
// another section or word; a unit kept from the old copy goes on with them. Answers the step that
// ended the section.
Step Run::newSection(Section &s) {
  s.id = pos_.SecId;
  uint8_t *d = reinterpret_cast<uint8_t *>(unit_) + QSX_BLOCK_DATA;
  uint8_t *occ = reinterpret_cast<uint8_t *>(occ_) + QSX_BLOCK_DATA;
  Step step = kNextUnit;
  for (;;) {
    const uint32_t document = pos_.Doc;
    if (step == kNextUnit) {
      const uint32_t unit = document >> kUnitBits;
      if (!s.unitOpen || load_u32le(d) != unit) {
        if (s.unitOpen) writeUnit(s, "UP223");
        startUnit(unit);
        s.unitOpen = true;
      }
    }
    if (step != kSameDocument) {
      const uint32_t at = document & 0x7FF;
      uint8_t &byte = d[8 + (at >> 3)];
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (at & 7));
      if (!(byte & bit)) { // invariant (3)
        byte |= bit;
        ++s.documents;
        ++s.newDocuments;
      }
    }
    if (cox_) {
      storeOccurrence(occ + 8u * occ_->count, pos_);
      if (++occ_->count == kOccEntries) flushOccurrences();
    }
    if (batchAt_ < batchCount_) takeBatch(s, d, occ);
    step = advance();
    if (step == kNextSection || step == kNextWord || step == kEnd) break;
  }
  if (s.unitOpen) writeUnit(s, "UP223");
  return step;
}

// ---- words ----

int Run::addSectionRef(const Section &s) {
  if (refBlock_->count == refCapacity_) {
    QSXKBlockHeader *next = refBlock_->next;
    if (!next) {
      next = block(12 * refCapacity_, "*SECREF TABLE C*");
      if (!next) return fail("UP201", 16, true, false);
      refBlock_->next = next;
      next->prev = refBlock_;
    }
    refBlock_ = next;
    refBlock_->count = 0;
  }
  uint8_t *e = reinterpret_cast<uint8_t *>(refBlock_) + QSX_BLOCK_DATA + 12u * refBlock_->count++;
  store_u16le(e, s.id);
  store_u32le(e + 4, s.documents);
  store_u32le(e + 8, static_cast<uint32_t>(s.firstUnit));
  ++refCount_;
  return 0;
}

int Run::putWord() {
  const QSXDicWord w{word_, wordLength_, wordFlag_, wordTotal_};
  if (qsxdsa04_put_word(cb_, newDic_, w) != 0) g_abend_func(cb_, "UP221", nullptr, kModule, __LINE__);
  uint32_t left = refCount_;
  for (QSXKBlockHeader *b = refFirst_; b && left > 0; b = b->next) {
    const uint8_t *e = reinterpret_cast<const uint8_t *>(b) + QSX_BLOCK_DATA;
    for (uint32_t i = 0; i < b->count && left > 0; ++i, --left, e += 12)
      if (qsxdsa04_put_section(cb_, newDic_, load_u16le(e), load_u32le(e + 4), load_u32le(e + 8)) != 0)
        g_abend_func(cb_, "UP222", nullptr, kModule, __LINE__);
  }
  const uint16_t none = 0;
  const int n = languageCount_ > 0 ? languageCount_ : 1; // invariant (5)
  if (qsxdsa04_put_list(cb_, newDic_, n, languageCount_ > 0 ? languages_ : &none) != n)
    return fail("UP211", 8, false, false);
  return appendWordList();
}

int Run::appendWordList() {
  record_[0] = wordFlag_;
  store_u32le(record_ + 1, wordNew_);
  store_u16le(record_ + 5, 0);
  record_[7] = static_cast<uint8_t>(wordLength_);
  std::memcpy(record_ + 8, word_, wordLength_);
  if (qsx_work_write(unw_, record_, 8u + wordLength_) != 0) return fail("UP204", 12, true, true);
  QSXCwaCso *cso = cwa_->cso;
  ++cso->wordRecords;
  runningSize_ += wordLength_ + 3; // invariant (7)
  if (runningSize_ > kCandidateData) {
    ++cso->candidateRecords;
    runningSize_ = wordLength_ + 3;
  }
  ++counts_->words;
  return 0;
}

// A new word, alone or with the old word of the same text (`both`).
int Run::newWord(bool both) {
  wordLength_ = cur_.WLen;
  wordFlag_ = cur_.compacted == 1 ? 1 : 0;
  std::memcpy(word_, cur_.word, wordLength_);
  wordTotal_ = both ? load_u32le(oldArea_ + 261) : 0;
  wordNew_ = 0;
  languageCount_ = 0;
  refBlock_ = refFirst_;
  refBlock_->count = 0;
  refCount_ = 0;
  bool newActive = true;
  OldSection old{};
  bool oldHave = false;
  if (both)
    if (int code = nextOldSection(&old, &oldHave)) return code;
  while (newActive || oldHave) {
    Section s;
    if (newActive && (!oldHave || pos_.SecId < old.id)) {
      newActive = newSection(s) == kNextSection;
    } else if (oldHave && (!newActive || old.id < pos_.SecId)) {
      if (int code = copyOldSection(old, s, false)) return code;
      if (int code = nextOldSection(&old, &oldHave)) return code;
    } else {
      if (int code = copyOldSection(old, s, true)) return code;
      newActive = newSection(s) == kNextSection;
      if (int code = nextOldSection(&old, &oldHave)) return code;
    }
    wordNew_ += s.newDocuments;
    if (int code = addSectionRef(s)) return code;
  }
  wordTotal_ += wordNew_;
  if (both)
    if (int code = oldLanguages()) return code;
  if (int code = putWord()) return code;
  return both ? readOld(false) : 0;
}

// A word only in the old dictionary: put as it is copied.
int Run::oldWord() {
  wordLength_ = load_u16le(oldArea_ + 4);
  wordFlag_ = oldArea_[260] == 1 ? 1 : 0;
  std::memcpy(word_, oldArea_ + 6, wordLength_);
  wordTotal_ = load_u32le(oldArea_ + 261);
  wordNew_ = 0;
  languageCount_ = 0;
  const QSXDicWord w{word_, wordLength_, wordFlag_, wordTotal_};
  if (qsxdsa04_put_word(cb_, newDic_, w) != 0) g_abend_func(cb_, "UP225", nullptr, kModule, __LINE__);
  OldSection old{};
  bool have = false;
  if (int code = nextOldSection(&old, &have)) return code;
  while (have) {
    Section s;
    if (int code = copyOldSection(old, s, false)) return code;
    if (qsxdsa04_put_section(cb_, newDic_, s.id, s.documents, static_cast<uint32_t>(s.firstUnit)) != 0)
      g_abend_func(cb_, "UP226", nullptr, kModule, __LINE__);
    if (int code = nextOldSection(&old, &have)) return code;
  }
  if (int code = oldLanguages()) return code;
  const uint16_t none = 0;
  const int n = languageCount_ > 0 ? languageCount_ : 1; // invariant (5)
  if (qsxdsa04_put_list(cb_, newDic_, n, languageCount_ > 0 ? languages_ : &none) != n)
    return fail("UP211", 8, false, false);
  if (int code = appendWordList()) return code;
  return readOld(false);
}

int Run::run() {
  trace(cb_, "UP200", __LINE__, 0);
  qsx_set_return(rb_, 0, "     ");
  Zebsyscb *storage = ctx_->storage ? ctx_->storage : cb_;
  cwa_ = storage->cwa;
  dbar_ = cwa_ && cwa_->dbar ? cwa_->dbar : storage->dbar;
  if (!cwa_ || !dbar_ || !words_) {
    fail("UP201", 16, false, false);
    return finish();
  }
  // Tags: the target copy is written, the update copy only read (invariant (1)).
  const char target = cwa_->dbd->target;
  const char digit = dbar_->secondDB;
  old_ = digit == '1' || digit == '2';
  cox_ = dbar_->coxUsed == 'Y';
  const char *kinds[3] = {"DIC", "DOX", "COX"};
  char *news[3] = {newDic_, newDox_, newCox_}, *olds[3] = {oldDic_, oldDox_, oldCox_};
  for (int k = 0; k < 3; ++k) {
    news[k][0] = target;
    olds[k][0] = old_ ? digit : 'U';
    std::memcpy(news[k] + 1, kinds[k], 3);
    std::memcpy(olds[k] + 1, kinds[k], 3);
  }
  cwa_->cso->wordRecords = 0;
  cwa_->cso->candidateRecords = 1;
  uint8_t r = 0;
  if (!create(newDic_, &r) || !create(newDox_, &r) || (cox_ && !create(newCox_, &r))) {
    fail("UP211", r, false, false);
    return finish();
  }
  unw_ = new (std::nothrow) QSXWorkFile();
  if (!unw_ || !qsx_work_open(unw_, "kovunw", QSX_WORK_WRITE_MODE, cb_)) {
    fail("UP203", 12, true, true);
    return finish();
  }
  QSXKBlockHeader *rec = block(kRecordBuffer, "*DSAPUNWR BUFFER");
  if (!rec) {
    fail("UP201", 16, true, false);
    return finish();
  }
  record_ = reinterpret_cast<uint8_t *>(rec) + QSX_BLOCK_DATA;
  static const uint8_t header[8] = {'k', 'o', 'v', 'u', 'n', 'w', 0, 0};
  if (qsx_work_write(unw_, header, 8) != 0) {
    fail("UP204", 12, true, true);
    return finish();
  }
  newEnded_ = words_->getWord(cur_) != 0;
  if (!newEnded_) takePosition();
  const uint16_t chunk = cb_->sectionIds > 0 ? static_cast<uint16_t>(cb_->sectionIds) : 1;
  refCapacity_ = chunk;
  oldAreaSize_ = 12u * chunk + 300;
  QSXKBlockHeader *a = block(oldAreaSize_, "*DSAGWORD BUFFER");
  QSXKBlockHeader *w = block(296, "*DSAPWORD BUFFER");
  unit_ = block(QSX_DOX_ENTRY, "*DSAXSPAN BUFFER");
  occ_ = block(8 * kOccEntries, "*DSAPOCCI BUFFER");
  refFirst_ = block(12 * refCapacity_, "*SECREF TABLE P*");
  if (!a || !w || !unit_ || !occ_ || !refFirst_) {
    fail("UP201", 16, true, false);
    return finish();
  }
  oldArea_ = reinterpret_cast<uint8_t *>(a) + QSX_BLOCK_DATA;
  word_ = reinterpret_cast<uint8_t *>(w) + QSX_BLOCK_DATA;
  if (old_) {
    oldCoxBlock_ = block(kOldCoxBytes, "*DSAXOCCC BUFFER");
    oldUnits_ = block(kDoxBatch * QSX_DOX_ENTRY, "*DSAGSPAN BUFFER");
    if (!oldCoxBlock_ || !oldUnits_) {
      fail("UP201", 16, true, false);
      return finish();
    }
    if (!openOld(oldDic_, &r) || !openOld(oldDox_, &r) || (cox_ && !openOld(oldCox_, &r))) {
      fail("UP211", r, false, false);
      return finish();
    }
    if (readOld(true) != 0) return finish();
  }
  // The word merge.
  while (!newEnded_ || !oldEnded_) {
    int order = newEnded_ ? -1 : oldEnded_ ? 1 : compareOldNew();
    int code = order > 0 ? newWord(false) : order < 0 ? oldWord() : newWord(true);
    if (code != 0) return finish();
  }
  return finish();
}

} // namespace

int qsxup42_update_words(Wubactx *ctx, QSXWordHandler *words, Wubseqrb *rb, QSXUp42Counts *counts) {
  Run *run = new (std::nothrow) Run(ctx, words, rb, counts);
  if (!run) {
    Zebsyscb *cb = ctx ? ctx->service : nullptr;
    trace(cb, "UP201", __LINE__, 137);
    qsx_set_return(rb, 16, "UP201");
    trace(cb, "UP299", __LINE__, 255);
    return 16;
  }
  std::unique_ptr<Run> owner(run);
  return run->run();
}
