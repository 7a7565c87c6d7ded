// QSXAttributeEntry, one typed attribute value of a document, and QSXAttributeHandler, the
// attribute work file of an update collection read back in value order.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/update/workfiles.h"
#include "services/buffer/zebsyscb.h"

class QSXAttribute;

// One attribute value: every attribute type reaches the index as a 32-bit float.
struct QSXAttributeEntry {
  float value = 0;
  uint16_t sectionId = 0;
  uint32_t documentNumber = 0;

  // Compared by value.
  bool operator>=(const QSXAttributeEntry &o) const { return value >= o.value; }
  bool operator>(const QSXAttributeEntry &o) const { return value > o.value; }
  bool operator<=(const QSXAttributeEntry &o) const { return value <= o.value; }
  bool operator<(const QSXAttributeEntry &o) const { return value < o.value; }
  bool operator==(const QSXAttributeEntry &o) const { return value == o.value; }

  // The trace text: "AttributeValue:" the value (a date as its sign and yyyymmdd) and a blank,
  // "Doc:" the document, a blank, "SecID:" the section and a line end.
  std::string dump(bool date) const;
};

// The attribute work file "kovadt" and its sorted form "kovsadt". One thread; failures are the
// QSXExceptions of the work files (632-636, 687-689) with the file name.
class QSXAttributeHandler {
public:
  // The only attribute kind that has a file.
  static constexpr int kKind = 2;
  static constexpr uint32_t kRecord = 10;

  QSXAttributeHandler();
  // Closes an open file unchecked; files stay.
  ~QSXAttributeHandler();
  QSXAttributeHandler(const QSXAttributeHandler &) = delete;
  QSXAttributeHandler &operator=(const QSXAttributeHandler &) = delete;

  // Starts a collection (the write phase, also after an earlier collection was read): creates
  // "kovadt" with its header record (632, 634). sortAttributes opens the read phase.
  void openAndInitAttributeFiles(Zebsyscb *anchor);
  // Types 2, 4, 8 and 16: one entry {first value (0 when there is none), section, document},
  // then one for each further value; answers 0. Other types write nothing and answer 1.
  int writeAttribute(const QSXAttribute &attribute, unsigned short sectionId,
                     unsigned long documentNumber);
  // Appends the record of one entry (634 on failure, also outside the write phase).
  void writeAttributeEntry(const QSXAttributeEntry &entry);
  // Closes the file (633); a file holding only its header is removed and dropped.
  void closeAttributeFiles();
  // closeAttributeFiles, sorts the file by value, then section and document (687-689), leaves
  // the write phase and opens "kovsadt", reading its header (636).
  void sortAttributes(Zebsyscb *anchor);
  // 0 with the next entry in sorted order, 1 at the end (the file is then removed and dropped),
  // and 1 at once for another kind or without a file. 635 when a read fails or a record is cut
  // short.
  int getAttribute(QSXAttributeEntry &entry, int kind);

  bool hasFile() const { return file_ != nullptr; }
  bool writePhase() const { return writePhase_; }

private:
  std::unique_ptr<QSXWorkFileDescriptor> file_;
  bool writePhase_ = true;
  Zebsyscb *anchor_ = nullptr;
};

// The sort order of attribute records: by value as a float (-0.0 and 0.0 are one value; NaN
// after every number), then the six bytes of section and document as unsigned bytes.
[[nodiscard]] int qsx_compare_attribute_records(const void *a, const void *b);
