// QSXSRLWrapper: the result of one index of a search (the session part: the index, its return
// code and the internal query that serves it).
#pragma once
#include <cstdint>

#include "engine/index/intquery.h"
#include "services/error/holders.h"

// The result of one index. The session start (or the preparation of a scope entry) fills the
// index id and the return code and gives the wrapper its own link to the internal query, which
// so stays alive as long as either the query or the wrapper holds it. The found-document list
// and the reply writing come with the result writers.
class QSXSRLWrapper : public QSXIndexID {
public:
  QSXSRLWrapper() = default;
  QSXSRLWrapper(const QSXSRLWrapper &) = delete;
  QSXSRLWrapper &operator=(const QSXSRLWrapper &) = delete;
  ~QSXSRLWrapper() = default;

  unsigned short get_returnCode() const { return returnCode_; }
  void set_returnCode(unsigned short rc) { returnCode_ = rc; }
  void set_indexID(const QSXIndexID &id) { static_cast<QSXIndexID &>(*this) = id; }
  const QSXRefCountLink<QSXIntQueryInterface> &get_intQuery() const { return intQuery_; }
  void set_intQuery(const QSXRefCountLink<QSXIntQueryInterface> &q) { intQuery_ = q; }
  // 'n' until the result's documents were written, then 'y'.
  char get_searched() const { return searched_; }
  unsigned long get_nextDocument() const { return nextDocument_; }

private:
  QSXRefCountLink<QSXIntQueryInterface> intQuery_;
  char searched_ = 'n';
  uint16_t returnCode_ = 0;
  uint32_t nextDocument_ = 1;
};
