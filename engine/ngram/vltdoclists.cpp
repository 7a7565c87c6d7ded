// qsxjsend: the document lists of the n-gram search engine.
//
// (1) Purpose: a slice of a search result's found documents becomes the internal document list
//     (sorted by number, deleted documents left out), which GLAD turns into external ids; the
//     found-document list writes the reply entries from GLAD's answer.
// (2) Design: the kernel's deleted-documents list "ACCSDELS" is read page by page with the
//     kernel's page-list reader, alongside the ascending document numbers, so each page is read
//     once per slice. Numbers above the highest of the copies in use are left out too. The internal list and the scope data reach GLAD only as handles of the
//     session's block table, registered for the one request and taken out of it afterwards.
// (3) Invariants: (a) an entry's second word is the index of its found-document entry in the
//     result (the found-document list refuses an index that names none); (b) a slice that holds
//     no documents sends nothing, never the list of an earlier slice; (c) every length of GLAD's
//     answer is checked against the request block before the answer is read.
// (4) Single thread.
#include <algorithm>
#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/handles.h"
#include "engine/kernel/pagelist.h"
#include "engine/ling/searchengine.h"
#include "engine/ngram/vltsearchengine.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxjsend";
enum : unsigned short { kComponent = 26, kClass = 7 };
const char kAddFn[] = "QSXVLTSearchEngine::addToDocList(QSXSRLWrapper&,QSXVLTSearchResult&)";

// Takes a registered block out of the session's table when the scope ends.
struct Registered {
  Zebsyscb *cb;
  uint32_t handle = 0;
  ~Registered() {
    if (handle) (void)qsx_release_block(cb, handle);
  }
};

} // namespace

void QSXVLTSearchEngine::fillFoundDocList(QSXSrchIndex *, unsigned long first, unsigned long last,
                                          int16_t sequence, QSXSRLWrapper &result) {
  QSXFunctionTrace trace(kComponent, kClass, "fillFoundDocList");
  for (std::unique_ptr<QSXVLTNgramResult> &r : results_) {
    if (r->get_sequence() != sequence) continue;
    // The first slice of a series starts the kernel's reading of the number index anew.
    if (first <= 1) requestBlock_->bytes[Wubsreqb::kFirstCall] = 'f';
    produceIntDocList(*r, first, last);
    addToDocList(result, *r);
    return;
  }
}

void QSXVLTSearchEngine::produceIntDocList(QSXVLTNgramResult &found, unsigned long first,
                                           unsigned long last) {
  QSXFunctionTrace trace(kComponent, kClass, "produceIntDocList");
  trace << "first " << first << " last " << last;
  listCount_ = 0; // invariant (b)
  const size_t n = found.hits.size();
  if (first < 1) first = 1;
  if (n == 0 || first > n) return;
  const size_t start = first - 1;
  size_t count = n - start;
  if (last > 0) {
    if (last < first) return;
    count = std::min<size_t>(count, last - start);
  }
  // Numbers above the highest one of the copies in use belong to no document of them: an update
  // put its n-gram files in place and ended before its copy became active (the next update
  // removes them); they stay out of the list, which GLAD could not resolve.
  const QSXDBAR *dbar = syscb_->dbar;
  const bool bounded = dbar && (dbar->firstDB == 'A' || dbar->firstDB == 'B');
  const uint32_t highest = bounded && dbar->updateHighest > 0 ? static_cast<uint32_t>(dbar->updateHighest) : 0;
  std::vector<uint32_t> sorted;
  sorted.reserve(count);
  for (size_t i = 0; i < count; ++i)
    if (!bounded || found.hits[start + i].document <= highest)
      sorted.push_back(static_cast<uint32_t>(start + i));
  count = sorted.size();
  if (count == 0) return;
  std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
    return static_cast<int32_t>(found.hits[a].document) < static_cast<int32_t>(found.hits[b].document);
  });
  if (list_.size() < count) list_.resize(count);
  listCount_ = syscb_->documentCounter != 0 ? fillNotDeletedDocsIntoIntDocList(list_.data(), found, sorted)
                                            : fillIntoIntDocList(list_.data(), found, sorted);
}

uint32_t QSXVLTSearchEngine::fillIntoIntDocList(QSXVLTIntDocEntry *list, const QSXVLTNgramResult &found,
                                                const std::vector<uint32_t> &sorted) {
  QSXFunctionTrace trace(kComponent, kClass, "fillIntoIntDocList");
  uint32_t written = 0;
  for (uint32_t e : sorted) list[written++] = {static_cast<int32_t>(found.hits[e].document), e, 0, {0, 0, 0}};
  return written;
}

uint32_t QSXVLTSearchEngine::fillNotDeletedDocsIntoIntDocList(QSXVLTIntDocEntry *list,
                                                              const QSXVLTNgramResult &found,
                                                              const std::vector<uint32_t> &sorted) {
  QSXFunctionTrace trace(kComponent, kClass, "fillNotDeletedDocsIntoIntDocList");
  const int16_t number = syscb_->dbar ? syscb_->dbar->accessListNumber : 0;
  QSXPageListReader deleted(syscb_, number, "ACCSDELS");
  QSXPageEntry page;
  bool more = deleted.next(&page) == 0;
  int32_t mapped = -1; // the page whose bits are in `map`
  uint8_t map[QSX_PAGE_BYTES];
  uint32_t written = 0;
  for (uint32_t e : sorted) {
    const int32_t d = static_cast<int32_t>(found.hits[e].document);
    bool keep = true;
    if (d >= 0) {
      const int32_t p = d / QSX_PAGE_DOCS;
      while (more && page.page < p) more = deleted.next(&page) == 0;
      if (more && page.page == p) {
        if (page.state == '1') {
          keep = false;
        } else if (page.state == 'X') {
          if (mapped != p) {
            std::memset(map, 0, sizeof map);
            std::memcpy(map, page.bytes, std::min<size_t>(page.count + 1u, QSX_PAGE_BYTES));
            mapped = p;
          }
          const int32_t bit = d % QSX_PAGE_DOCS;
          keep = (map[bit / 8] & (0x80 >> (bit % 8))) == 0;
        }
      }
    }
    if (keep) list[written++] = {d, e, 0, {0, 0, 0}};
  }
  return written;
}

void QSXVLTSearchEngine::addToDocList(QSXSRLWrapper &result, QSXVLTNgramResult &found) {
  QSXFunctionTrace trace(kComponent, kClass, "addToDocList");
  QSXFoundDocumentList &documents = result.get_foundList();
  documents.set_limit(maxDocuments_ > 0 ? static_cast<uint32_t>(maxDocuments_) : result.get_counts().maxFound);
  // Ranked output reads the search's frequency file: a search without one (items only) stays
  // plain.
  if (ranking_ == 1 && found.hasFrequencyFile() && documents.get_resultType() != 'F')
    documents.set_resultType('R');
  if (listCount_ == 0) return;
  Registered entries{syscb_}, patterns{syscb_};
  entries.handle = qsx_register_block(syscb_, list_.data(), QSX_BLOCK_GLAD_ENTRIES,
                                      listCount_ * static_cast<uint32_t>(sizeof(QSXVLTIntDocEntry)));
  if (entries.handle == 0) QSX_OUT_OF_STORAGE(kModule, kAddFn);
  if (scopeLength_ != 0) {
    patterns.handle = qsx_register_block(syscb_, scopeData_.get(), QSX_BLOCK_GLAD_PATTERNS, scopeLength_);
    if (patterns.handle == 0) QSX_OUT_OF_STORAGE(kModule, kAddFn);
  }
  uint8_t parms[QSXDocListRequest::kSize] = {};
  std::memcpy(parms + QSXDocListRequest::kName, "DUMMYDUM", 9);
  store_u32le(parms + QSXDocListRequest::kEntries, entries.handle);
  store_u32le(parms + QSXDocListRequest::kEntryCount, listCount_);
  store_u32le(parms + QSXDocListRequest::kPatterns, patterns.handle);
  store_u32le(parms + QSXDocListRequest::kPatternState, patterns.handle ? patternState_ : 0);
  store_u32le(parms + QSXDocListRequest::kPatternLength, patterns.handle ? scopeLength_ : 0);
  clearDataArea();
  const uintptr_t address = reinterpret_cast<uintptr_t>(dataArea_->text);
  const uint32_t pad = address % 4 == 0 ? 0 : 4 - static_cast<uint32_t>(address % 4);
  std::memcpy(dataArea_->text + pad, parms, sizeof parms);
  dataArea_->length = static_cast<uint16_t>(pad + sizeof parms);
  const int rc = request("GLAD");
  // GLAD keeps its prepared scope patterns for the session under the handle it stores here.
  patternState_ = load_u32le(reinterpret_cast<uint8_t *>(dataArea_->text) + pad + QSXDocListRequest::kPatternState);
  if (rc > 4) QSX_THROW(kModule, kAddFn, 411);
  // The answer: the items' length at the output-length word, the items after it (invariant c).
  uint8_t *out = requestBlock_->bytes + Wubsreqb::kOutLength;
  const uint32_t length = static_cast<uint16_t>(requestBlock_->outLength());
  trace << "GLADN: " << static_cast<unsigned long>(length);
  if (length == 0) return;
  if (length + 2u > Wubsreqb::kSize - Wubsreqb::kOutLength || length + 2u > 0xFFFFu)
    ::qsxRaise(QSXException(1509, "0", "answer block length"), kModule, kAddFn, __LINE__);
  // The found-document list takes a block whose total length counts its own word.
  store_u16le(out, static_cast<uint16_t>(length + 2));
  char *block = reinterpret_cast<char *>(out);
  documents.writeDocumentInfo(found, block);
}
