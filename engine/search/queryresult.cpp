// qsxsr10 query-result access: the documents of one QUER evaluation pass that satisfy both the
// query's text and its attribute condition go into the session's result list "QURYDOCL".
//
// Design: the evaluation opens the result list once before its first pass and closes it after
// its last (qsxsr00_evaluate_slices); each pass runs the execution, which leaves the pass's
// query occurrence list "QURYOCCL" (the slices of the pass's window only), and then this access,
// which reads that list slice by slice from the window's first slice, restarts the attribute
// condition at the same slice, and appends the documents of both (flag byte 4) to the open list.
//
// Invariants:
//   (1) Every pass sees the condition from its own first slice: a condition is never consumed
//       by an earlier pass, so the passes together add what one pass over every slice would.
//   (2) A pass whose query occurrence list is missing adds nothing and reports message "SR109"
//       (severity 8) naming the list number: it never falls back to every accessible document.
//   (3) Both counts of QURESULT are the number of documents this pass added; the evaluation sums
//       them over the passes.
#include <cstring>

#include "common/base/coding.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/sescb.h"
#include "engine/search/browse.h"
#include "engine/search/occurrences.h"
#include "engine/search/querylists.h"
#include "engine/search/searchsteps.h"
#include "services/error/reason.h"

namespace {
const char kModule[] = "qsxsr10";
constexpr uint8_t kAttributeFlag = 4;

// Appends one document, opening the result list first when no evaluation opened it.
void add(Zebsyscb *cb, uint32_t document) {
  if (qsxbr10_append(cb, document, kAttributeFlag) == 0) return;
  (void)qsx_search_steps().releaseBrowse(cb, "CREL", 'O');
  if (qsxbr10_append(cb, document, kAttributeFlag) != 0)
    g_abend_func(cb, "SR600", "SR637", kModule, __LINE__);
}
} // namespace

int qsxsr10_access_query_result(Zebsyscb *cb) {
  QSXOccurrences *condition = cb->attributeCondition;
  if (!condition) return 0;
  QSXSESCB *s = cb->currentSession ? cb->currentSession : cb->sessionCb;
  QSXSearchControl *sc = s ? s->searchControl : nullptr;
  if (!s || !sc || !sc->quresult) return 0;
  const int16_t list = static_cast<int16_t>(s->lastQuery + 1);
  const int32_t first = cb->sliceFirst < 0 ? 0 : cb->sliceFirst;
  const int32_t end = cb->sliceEnd;
  uint32_t added = 0;
  QSXTextQueryOccurrences text(cb, list, first);
  if (!text.access()) { // invariant (2)
    (void)qsx_issue_message(kModule, cb, nullptr, "SR109", 8, 'S', {qsxMsgN(&list, 2)});
  } else {
    condition->restartAt(first); // invariant (1)
    QSXBitString found, allowed;
    for (int32_t slice = first; slice < end; ++slice) {
      const int gotText = text.getNextSpan(found);
      (void)condition->getNextSpan(allowed);
      if (!gotText) break; // the list holds no later slice
      if (found.empty() || allowed.empty()) continue;
      found.materialise();
      allowed.materialise();
      const uint8_t *a = found.block().bits;
      const uint8_t *b = allowed.block().bits;
      const uint32_t base = static_cast<uint32_t>(slice) * QSX_PAGE_DOCS;
      for (uint32_t j = 0; j < QSX_PAGE_BYTES; ++j) {
        const uint8_t both = static_cast<uint8_t>(a[j] & b[j]);
        if (!both) continue;
        for (uint32_t k = 0; k < 8; ++k) {
          if (!(both & (0x80 >> k))) continue;
          add(cb, base + 8 * j + k);
          ++added;
        }
      }
    }
  }
  store_u32le(sc->quresult + QSXQuResult::kFound, added); // invariant (3)
  store_u32le(sc->quresult + QSXQuResult::kSecond, added);
  return 0;
}
