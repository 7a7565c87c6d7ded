// The attribute work file: the typed attribute values of an update collection, one 10-byte
// record per value, sorted by value at the end of the collection and read back in that order by
// the attribute index update.
//
// Design and states: write phase (openAndInitAttributeFiles, which also starts every new
// collection) --writeAttribute...-->
// sortAttributes: the file closed (removed and dropped when it holds only its header), sorted
// into "kovsadt", read phase opened --getAttribute...--> 1 at the end, the file dropped. A
// handler without a file answers 1 at once.
//
// Invariants:
//   (1) Records are buffered appends (workfiles.cpp); the close checks the last write.
//   (2) Sorted order: value as a float (-0.0 equals 0.0; NaN last), then section id, then
//       document number (both big-endian, so unsigned byte order is numeric order).
//   (3) A record cut short is a read error (635), never an entry.
//
// Record (10 bytes):
//   offset  size  field
//   0       4     value, 32-bit float, little-endian (the host order)
//   4       2     section id, big-endian
//   6       4     document number, big-endian
// Header record: "kovadt" and four blanks.
#include "engine/update/attributehandler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/base/coding.h"
#include "engine/server/settings.h"
#include "services/error/exception.h"
#include "services/records/attribute.h"

namespace {

const char kModule[] = "qsxattrh";
constexpr unsigned long kMaxSortBuffer = 0x40000000;

float floatOf(const uint8_t *p) {
  uint32_t bits = load_u32le(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

} // namespace

int qsx_compare_attribute_records(const void *a, const void *b) {
  const uint8_t *ra = static_cast<const uint8_t *>(a), *rb = static_cast<const uint8_t *>(b);
  const float fa = floatOf(ra), fb = floatOf(rb);
  const bool na = std::isnan(fa), nb = std::isnan(fb);
  if (na != nb) return na ? 1 : -1;
  if (na) {
    const uint32_t ba = load_u32le(ra), bb = load_u32le(rb);
    if (ba != bb) return ba < bb ? -1 : 1;
  } else if (fa != fb) {
    return fa < fb ? -1 : 1;
  }
  return std::memcmp(ra + 4, rb + 4, 6); // invariant (2)
}

std::string QSXAttributeEntry::dump(bool date) const {
  char text[96];
  if (date) {
    unsigned short y = 0, m = 0, d = 0;
    QSXAttributeDate::decodeDate(value, y, m, d);
    std::snprintf(text, sizeof text, "AttributeValue:%c%lu ", value < 0 ? '-' : ' ',
                  static_cast<unsigned long>(y) * 10000ul + m * 100ul + d);
  } else {
    std::snprintf(text, sizeof text, "AttributeValue:%g ", static_cast<double>(value));
  }
  std::string out(text);
  std::snprintf(text, sizeof text, "Doc:%u SecID:%u\n", static_cast<unsigned>(documentNumber),
                static_cast<unsigned>(sectionId));
  return out + text;
}

QSXAttributeHandler::QSXAttributeHandler() = default;
QSXAttributeHandler::~QSXAttributeHandler() = default;

void QSXAttributeHandler::openAndInitAttributeFiles(Zebsyscb *anchor) {
  anchor_ = anchor;
  writePhase_ = true;
  if (!file_) {
    file_.reset(new (std::nothrow) QSXWorkFileDescriptor("kovadt", "kovsadt", kRecord, kRecord));
    if (!file_) QSX_OUT_OF_STORAGE(kModule, "QSXAttributeHandler::openAndInitAttributeFiles(void*)");
  }
  file_->reset();
  file_->open(anchor);
}

int QSXAttributeHandler::writeAttribute(const QSXAttribute &a, unsigned short sectionId,
                                        unsigned long documentNumber) {
  switch (a.getAttrType()) {
  case QSX_ATTR_DATE:
  case QSX_ATTR_TIME:
  case QSX_ATTR_INTEGER:
  case QSX_ATTR_FLOAT: break;
  default: return 1;
  }
  QSXAttributeEntry e;
  e.sectionId = sectionId;
  e.documentNumber = static_cast<uint32_t>(documentNumber);
  e.value = a.get_count() > 0 ? a.get_value(0) : 0.0f;
  writeAttributeEntry(e);
  for (unsigned short i = 1; i < a.get_count(); ++i) {
    e.value = a.get_value(i);
    writeAttributeEntry(e);
  }
  return 0;
}

void QSXAttributeHandler::writeAttributeEntry(const QSXAttributeEntry &e) {
  if (!file_ || !file_->writeMode() || !file_->isOpen())
    ::qsxRaise(QSXException(QSX_MSG_WRITE, "kovadt"), kModule,
               "QSXAttributeHandler::writeAttributeEntry(const QSXAttributeEntry&,void*)", __LINE__);
  uint8_t r[kRecord];
  uint32_t bits;
  std::memcpy(&bits, &e.value, 4);
  store_u32le(r, bits);
  store_u16be(r + 4, e.sectionId);
  store_u32be(r + 6, e.documentNumber);
  file_->write(r);
}

void QSXAttributeHandler::closeAttributeFiles() {
  if (!file_) return;
  if (file_->closeFile() <= kRecord) { // only the header
    file_->close();
    file_.reset();
  }
}

void QSXAttributeHandler::sortAttributes(Zebsyscb *anchor) {
  anchor_ = anchor;
  closeAttributeFiles();
  if (file_) {
    const unsigned long size = std::min(QSXSettings::get_bufferSortSize(), kMaxSortBuffer);
    std::unique_ptr<uint8_t[]> a(new (std::nothrow) uint8_t[size]);
    std::unique_ptr<uint8_t[]> b(new (std::nothrow) uint8_t[size]);
    if (!a || !b) QSX_OUT_OF_STORAGE(kModule, "QSXAttributeHandler::sortAttributes(void*)");
    file_->sort(static_cast<int32_t>(size), a.get(), b.get(), qsx_compare_attribute_records);
  }
  writePhase_ = false;
  if (file_) file_->open(anchor); // the sorted file
}

int QSXAttributeHandler::getAttribute(QSXAttributeEntry &e, int kind) {
  if (kind != kKind || !file_) return 1;
  const uint8_t *r = file_->next(); // invariant (3)
  if (!r) {
    file_->close();
    file_.reset();
    return 1;
  }
  e.value = floatOf(r);
  e.sectionId = load_u16be(r + 4);
  e.documentNumber = load_u32be(r + 6);
  return 0;
}
