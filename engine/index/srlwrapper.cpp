// qsxsrlwr: the result of one index and the list of results; the layout of the search reply.
//
// (1) Purpose: a search answers with one 2053 structure per index inside 50, then the totals
//     2061; the found documents are fetched from the internal query slice by slice while the
//     index's structure is written.
// (2) Design: writeDIDList asks the internal query for documents 1..max in slices of 60; the
//     found-document list writes them and stops at its own limit, so the second 2051 and 2052
//     hold the number written. An index whose return code is not 0 gets name and code only.
// (3) Invariants: (a) `searched` becomes 'y' once, when the documents were written or the
//     maximum was 0; the counts are read only after that (417 otherwise); (b) `nextDocument`
//     only grows, so a second fetch writes nothing more; (c) 2055 is closed exactly when the list
//     opened it.
// (4) Single thread.
#include "engine/index/srlwrapper.h"

#include <algorithm>

#include "services/buffer/buffer.h"
#include "services/buffer/dsitem.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {
const unsigned short kComponent = 16;
const unsigned short kClass = 31;
const unsigned short kListClass = 33;
const uint32_t kSlice = 60;
} // namespace

QSXSRLWrapper::QSXSRLWrapper()
    : counts_(std::make_unique<QSXSRLCounts>()), foundList_(std::make_unique<QSXFoundDocumentList>()) {}

QSXSRLWrapper::~QSXSRLWrapper() = default;

QSXDocFrequencyList &QSXSRLWrapper::get_docList() {
  if (!docFrequencies_) docFrequencies_ = std::make_unique<QSXDocFrequencyList>();
  return *docFrequencies_;
}

unsigned long QSXSRLWrapper::getFoundCount() {
  if (returnCode_ != 0) return 0;
  if (searched_ != 'y') throw QSXException(417);
  return foundList_->get_written();
}

void QSXSRLWrapper::write(QSXBuffer &reply) {
  QSXFunctionTrace trace(kComponent, kClass, "write");
  reply.put(QSXDsItemHdr(50, QSX_DS_START));
  writeIndexRelatedData(reply);
  reply.put(QSXDsItemHdr(50, QSX_DS_END));
  const unsigned long n = getFoundCount();
  reply.put(QSXDsItemHdr(2061, QSX_DS_START));
  reply.put(QSXDsULongItem(2052, QSX_DS_ATOMIC, n));
  if (n != 0 && !intQuery_.isNull()) intQuery_->writeQueryProbes(reply);
  reply.put(QSXDsItemHdr(2061, QSX_DS_END));
}

void QSXSRLWrapper::writeIndexRelatedData(QSXBuffer &reply) {
  QSXFunctionTrace trace(kComponent, kClass, "writeIndexRelatedData");
  reply.put(QSXDsItemHdr(2053, QSX_DS_START));
  reply.put(QSXDsCharItem(60, QSX_DS_ATOMIC, get_value(), static_cast<unsigned short>(get_length()), 1));
  reply.put(QSXDsUShortItem(2063, QSX_DS_ATOMIC, returnCode_));
  if (returnCode_ != 0) {
    reply.put(QSXDsItemHdr(2053, QSX_DS_END));
    return;
  }
  reply.put(QSXDsULongItem(2054, QSX_DS_ATOMIC, foundList_->get_engineCount()));
  const uint32_t max = counts_->maxFound;
  reply.put(QSXDsULongItem(2051, QSX_DS_ATOMIC, max));
  if (max == 0) {
    reply.put(QSXDsItemHdr(2053, QSX_DS_END));
    searched_ = 'y';
    return;
  }
  if (!intQuery_.isNull()) intQuery_->writeForms(reply);
  writeDIDList(reply);
  const unsigned long n = getFoundCount();
  reply.put(QSXDsULongItem(2051, QSX_DS_ATOMIC, n));
  if (n != 0 && docFrequencies_) {
    reply.put(QSXDsItemHdr(2060, QSX_DS_START));
    for (const std::pair<uint16_t, uint32_t> &f : *docFrequencies_) {
      reply.denySwapping();
      reply.put(QSXDsUShortItem(2058, QSX_DS_ATOMIC, f.first));
      reply.put(QSXDsULongItem(2059, QSX_DS_ATOMIC, f.second));
      reply.allowSwapping();
    }
    reply.put(QSXDsItemHdr(2060, QSX_DS_END));
  }
  reply.put(QSXDsItemHdr(2053, QSX_DS_END));
}

void QSXSRLWrapper::writeDIDList(QSXBuffer &reply) {
  QSXFunctionTrace trace(kComponent, kClass, "writeDIDList");
  const uint32_t max = counts_->maxFound;
  foundList_->set_reply(&reply);
  while (nextDocument_ <= max && !intQuery_.isNull()) {
    const uint32_t last = std::min<uint32_t>(nextDocument_ + (kSlice - 1), max);
    intQuery_->getExternalIDs(*this, nextDocument_, last);
    nextDocument_ = last + 1;
  }
  searched_ = 'y';
  // Closed whenever the list opened it (a first block without entries opens it too, and an
  // open structure left behind would spoil the rest of the reply), and only once.
  foundList_->closeList();
}

unsigned long QSXListOfSRLs::getDocumentCount() {
  QSXFunctionTrace trace(kComponent, kListClass, "getDocumentCount");
  unsigned long total = 0;
  for (std::unique_ptr<QSXSRLWrapper> &w : wrappers_) total += w->getFoundCount();
  trace << "document count= " << total;
  return total;
}

void QSXListOfSRLs::writeIndexData(QSXBuffer &reply) {
  for (std::unique_ptr<QSXSRLWrapper> &w : wrappers_) w->writeIndexRelatedData(reply);
}

void QSXListOfSRLs::writeGlobalData(QSXBuffer &reply) {
  QSXFunctionTrace trace(kComponent, kListClass, "writeGlobalData");
  reply.put(QSXDsItemHdr(50, QSX_DS_END));
  reply.put(QSXDsItemHdr(2061, QSX_DS_START));
  const unsigned long total = getDocumentCount();
  reply.put(QSXDsULongItem(2052, QSX_DS_ATOMIC, total));
  if (total != 0) {
    for (std::unique_ptr<QSXSRLWrapper> &w : wrappers_) {
      if (w->get_returnCode() != 0) continue;
      if (!w->get_intQuery().isNull()) w->get_intQuery()->writeQueryProbes(reply);
      break;
    }
  }
  reply.put(QSXDsItemHdr(2061, QSX_DS_END));
}

void QSXListOfSRLs::write(QSXBuffer &reply) {
  reply.put(QSXDsItemHdr(50, QSX_DS_START));
  writeIndexData(reply);
  writeGlobalData(reply);
}
