// qsxjstad: the holders through which the server talks to the n-gram engine's records:
// QSXVLTStatus owns one status block and turns a failed engine call into a QSXException;
// QSXVLTCreateParam owns one index creation block and fills it for an index type and CCSID.
#pragma once
#include <cstdint>

#include "ngram/base/vltrecords.h"
#include "services/records/string.h"

// One status block for one engine call: a local object of the method that makes the call, whose
// block pointer is the call's last argument.
class QSXVLTStatus {
public:
  // Allocates the 428-byte block, all zero.
  QSXVLTStatus();
  QSXVLTStatus(const QSXVLTStatus &) = delete;
  QSXVLTStatus &operator=(const QSXVLTStatus &) = delete;
  ~QSXVLTStatus();

  // The block, for the engine call.
  VLT_STATUS *get() const { return gsp_; }
  int32_t get_retcode() const { return gsp_->retcode; }
  bool failed() const { return gsp_->retcode != 0; }

  // Raises the QSXException that belongs to the block's return code (message number and the
  // block's file names as inserts; return code 11 the out-of-storage exception). Meant for a
  // block whose return code is not 0; with 0 it still raises (402 or 1197).
  [[noreturn]] void throwQSXException() const;

private:
  VLT_STATUS *gsp_;
};

// One index creation block (40 bytes), owned: the block given to VLTcreateIndexInit or filled by
// VLTgetIndexInfo. Bytes the adapter does not write stay zero, as the engine requires of bytes
// 10 to 39.
class QSXVLTCreateParam {
public:
  // Index type 2, code page 34, purpose 0, disable 1, word rule 1.
  QSXVLTCreateParam();
  // Filled for an index of QSX index type `indexType` (5 or 6) over text of `ccsid`.
  QSXVLTCreateParam(QSXCCSID ccsid, char indexType);
  QSXVLTCreateParam(const QSXVLTCreateParam &other);
  QSXVLTCreateParam &operator=(const QSXVLTCreateParam &other);
  ~QSXVLTCreateParam();

  // Writes the four bytes and word rule 1.
  void set(char indexType, char codepage, char purpose, char disable);
  // Code page of `ccsid` (34 taken as the engine's code page 34 itself, any other through
  // QSXVLTCpgSupport::mapVLTCodepage, whose warning 1073 passes on), index type 2, purpose 0,
  // disable 0 for a case-sensitive index (type 6) and 1 otherwise.
  void fill(QSXCCSID ccsid, char indexType);

  VLT_CPARM *get() const { return cparm_; }
  char get_codepage() const { return static_cast<char>(cparm_->codepage); }
  void set_indexPurpose(char purpose) { cparm_->index_purpose = static_cast<uint8_t>(purpose); }
  void set_vvgLength(int32_t length) { cparm_->vvglength = length; }

private:
  VLT_CPARM *cparm_;
};
