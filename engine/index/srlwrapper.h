// QSXSRLWrapper: the result of one index of a search, and QSXListOfSRLs, the results of a search
// over several indexes; together they write the search reply.
#pragma once
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/index/foundlist.h"
#include "engine/index/intquery.h"
#include "services/error/holders.h"

// The engine's answer to a query: a 16-bit value of the internal query's own and the maximum
// number of found documents.
struct QSXSRLCounts {
  uint16_t value = 0;
  uint32_t maxFound = 0;
};

// Term document frequencies: pairs of a 16-bit term value and a 32-bit frequency, in order.
typedef std::vector<std::pair<uint16_t, uint32_t>> QSXDocFrequencyList;

// The result of one index. The session start (or the preparation of a scope entry) fills the
// index id and the return code and gives the wrapper its own link to the internal query, which
// so stays alive as long as either the query or the wrapper holds it. The internal query fills
// the counts and prepares the found-document list; the wrapper writes the index's part of the
// reply, fetching the documents in slices of 60.
class QSXSRLWrapper : public QSXIndexID {
public:
  QSXSRLWrapper();
  QSXSRLWrapper(const QSXSRLWrapper &) = delete;
  QSXSRLWrapper &operator=(const QSXSRLWrapper &) = delete;
  ~QSXSRLWrapper();

  // The whole single-index reply: 50 S, the index data, 50 E, then the totals 2061.
  void write(QSXBuffer &reply);
  // The 2053 structure of this index (name and return code only when the code is not 0).
  void writeIndexRelatedData(QSXBuffer &reply);
  // Fetches and writes the found documents 1..maximum, 60 at a time; closes 2055 when opened.
  void writeDIDList(QSXBuffer &reply);
  // The documents written; 0 when the return code is not 0; QSXException 417 before the
  // documents were written.
  unsigned long getFoundCount();
  // The term document-frequency list, created empty on first use.
  QSXDocFrequencyList &get_docList();

  unsigned short get_returnCode() const { return returnCode_; }
  void set_returnCode(unsigned short rc) { returnCode_ = rc; }
  void set_indexID(const QSXIndexID &id) { static_cast<QSXIndexID &>(*this) = id; }
  const QSXRefCountLink<QSXIntQueryInterface> &get_intQuery() const { return intQuery_; }
  void set_intQuery(const QSXRefCountLink<QSXIntQueryInterface> &q) { intQuery_ = q; }
  QSXSRLCounts &get_counts() { return *counts_; }
  QSXFoundDocumentList &get_foundList() { return *foundList_; }
  // 'n' until the result's documents were written, then 'y'.
  char get_searched() const { return searched_; }
  unsigned long get_nextDocument() const { return nextDocument_; }

private:
  std::unique_ptr<QSXSRLCounts> counts_;
  QSXRefCountLink<QSXIntQueryInterface> intQuery_;
  std::unique_ptr<QSXFoundDocumentList> foundList_;
  char searched_ = 'n';
  uint16_t returnCode_ = 0;
  std::unique_ptr<QSXDocFrequencyList> docFrequencies_;
  uint32_t nextDocument_ = 1;
};

// The results of a search over several indexes, in scope order (owned).
class QSXListOfSRLs {
public:
  QSXListOfSRLs() = default;
  QSXListOfSRLs(const QSXListOfSRLs &) = delete;
  QSXListOfSRLs &operator=(const QSXListOfSRLs &) = delete;

  // The list owns the wrapper from now on.
  void add(QSXSRLWrapper *wrapper) { wrappers_.emplace_back(wrapper); }
  size_t numberOfElements() const { return wrappers_.size(); }
  QSXSRLWrapper &elementAt(size_t i) { return *wrappers_[i]; }
  // The documents written over all results.
  unsigned long getDocumentCount();
  // Every result's 2053 structure, in order.
  void writeIndexData(QSXBuffer &reply);
  // 50 E and the totals 2061: the sum of the documents written and, when it is not 0, the
  // whole-query data of the first result whose return code is 0.
  void writeGlobalData(QSXBuffer &reply);
  // 50 S, the index data, the global data.
  void write(QSXBuffer &reply);

private:
  std::vector<std::unique_ptr<QSXSRLWrapper>> wrappers_;
};
