// QSXAttributeProcessor: builds the attribute index (ADX) of a new copy of the native index from
// the sorted attribute work file and the ADX of the update copy.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/kernel/occtables.h"
#include "engine/update/attributehandler.h"
#include "services/buffer/zebsyscb.h"

struct Wubrcpo;

// The side an ADX entry of a reorganisation comes from.
enum QSXDBSet : uint8_t { QSX_DBSET_PRIMARY = 0, QSX_DBSET_UPDATE = 1 };

// One run of the attribute index update. One thread; every failure throws QSXException (the
// data-storage messages 150-170 with the table tag, or out of storage); the tables of the kernel
// session are closed at the end of a run that succeeds, the caller closes them otherwise.
class QSXAttributeProcessor {
public:
  // The control block of the session (its CWA names the new copy, its access record the update
  // copy), the attribute handler in its read phase and the attribute kind (2).
  QSXAttributeProcessor(Zebsyscb *cb, QSXAttributeHandler *handler, uint8_t kind);
  ~QSXAttributeProcessor();
  QSXAttributeProcessor(const QSXAttributeProcessor &) = delete;
  QSXAttributeProcessor &operator=(const QSXAttributeProcessor &) = delete;

  // Merges the sorted attribute records with the update copy's ADX into the new copy's ADX (one
  // value entry per distinct value, ascending; per section one DOX chain in the new DOX), ends
  // the value entries with the end mark and writes the range summaries (they key the ADX, so
  // that a range lookup finds the value entries). Nothing is written when there are neither
  // records nor old entries. The session's dataset directory must be there (the span pool is
  // its dataset "QSXSDU01"), and cb->docListUnits must exceed every document's unit.
  void updateAttributes();

  // The attribute phase of a reorganisation: merges the old primary copy's ADX with the update
  // copy's into the new copy's ADX (the copy other than the primary; the new DOX must exist,
  // written by the earlier phases). Each section item's documents are kept, dropped and
  // renumbered as the document-list phase decided (its "WUBPDLU " and "WUBUDLU " records, the
  // emptied count and last moved number of `ctl`); items left without documents and values left
  // without items are not written. Nothing is written when neither copy has value entries.
  // Ends with the range summaries; the session's datasets must be open.
  void reorgAttributes(Wubrcpo *ctl);

  // Value entry item as written (the layout the ADX readers take): {u16 section, u32 position of
  // the first DOX unit of the chain, u32 document count}, little-endian.
  static constexpr uint32_t kItem = 10;
  static constexpr uint32_t kHead = 8;
  static constexpr uint32_t kGrowth = 20;

  uint32_t get_itemCapacity() const { return capacity_; }
  uint32_t get_summaryCapacity() const { return sumCapacity_; }

  // The span pool's record numbers: slot x U + unit, at most this.
  static constexpr uint32_t kMaxSpanNumber = 0x7FFFFFFF;
  static constexpr uint32_t kSumHead = 12;

  // The merge of one section item (a primary item, an update item or both) into a new chain.
  class ReorgWork;

private:
  // One ADX being read: its tags, the entry in hand (value, items) and whether it has ended.
  struct Side {
    char adx[5] = "UADX";
    char dox[5] = "UDOX";
    bool ended = true;
    float value = 0;
    uint32_t items = 0;
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t capacity = 0;
    const uint8_t *item(uint32_t i) const { return bytes.get() + kItem * i; }
  };

  void reorgAttributeOfDBset(QSXDBSet set);
  void reorgAttrSecOfDBset(QSXDBSet set, const uint8_t *item);
  void reorgMixPrimAndUpdAttribute();
  bool openSide(Side &side, bool needDox);
  static void freeWork(ReorgWork *work);
  void allocUnits(const char *method);

  void updateNewAttribute();
  void updateOldAttribute();
  void updateMixNewAndOldAttribute();
  void createAndInitNewAdxIndex();
  void readNextIndexAttribute(Side &side);
  void writeNextDoxSpan(bool first, uint32_t *position);
  void addDocumentToSpan(uint32_t document, bool *first, uint32_t *position, uint32_t *count);
  void getAdxMemory();

  // Range summaries (written after the value entries, with the new ADX and DOX open).
  void generateRangeSummaries();
  void getAdxSumMemory();
  void addToRangeSummary(const uint8_t *items, uint32_t n);
  void writeRangeSummary(int32_t position);
  void startSummary(float low);
  void mergeChain(uint32_t slot, uint32_t position, bool orMode);
  uint32_t spanNumber(uint32_t slot, uint32_t unit);
  bool getSdmSpanPool(uint32_t *number, int mode);
  void putSdmSpanPool(uint32_t number);
  void relSdmSpanPool(uint32_t number);
  void readNewDoxSpan(uint32_t position, char *more);

  void nextRecord();
  uint8_t *item(uint32_t i);
  void addItem(uint16_t section, uint32_t position, uint32_t count);
  void newSection(float value, uint16_t section);
  void copyChain(uint32_t address, bool keepLast, uint32_t *position);
  void writeEntry(float value);
  [[noreturn]] void fail(unsigned long message, const char *tag, int line, int result = -1);

  Zebsyscb *cb_;
  QSXAttributeHandler *handler_;
  uint8_t kind_;
  char newAdx_[5] = "XADX", newDox_[5] = "XDOX";
  // The old primary (reorganisation) and the update copy's ADX.
  Side sides_[2];
  Side &old_ = sides_[QSX_DBSET_UPDATE];
  ReorgWork *work_ = nullptr;
  QSXAttributeEntry record_;
  bool newEnded_ = false;
  // The value entry being built.
  std::unique_ptr<uint8_t[]> entry_;
  uint32_t capacity_ = 0;
  uint32_t items_ = 0;
  // The DOX unit in hand and the chain being written.
  QSXKBlockHeader *unit_ = nullptr;
  QSXKBlockHeader *oldUnits_ = nullptr;
  bool unitOpen_ = false;
  bool chainStarted_ = false;
  // The summary being built: head {length, low, high, n} and items; the section of each slot in
  // the order first met; the span pool's record image {u16 284, 6 bytes, "WUBSPAN ", u32
  // number, DOX unit}; the open pool dataset.
  std::unique_ptr<uint8_t[]> summary_;
  std::unique_ptr<uint16_t[]> sumSections_;
  uint32_t sumCapacity_ = 0;
  uint32_t sumItems_ = 0;
  float sumLow_ = 0, sumHigh_ = 0;
  uint8_t span_[284] = {};
  bool poolOpen_ = false;
  uint32_t units_ = 0;
};

// Attribute values as the attribute sort orders them: -1, 0 or 1 (-0.0 equals 0.0; a NaN sorts
// after every number and equals another NaN).
int compareAttributeValues(float a, float b);

// The attribute phase of a reorganisation for the engine: a processor over the engine's control
// block and attribute handler (kind 2) runs reorgAttributes(ctl); exceptions pass through.
void reorgEngineAttributes(Zebsyscb *cb, QSXAttributeHandler *handler, Wubrcpo *ctl);
