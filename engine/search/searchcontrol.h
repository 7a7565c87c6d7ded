// Search control: the kernel's handler of the search requests (QUER, QUEF, GETW, GETX, GETY and
// SOFF), the query set-up and its evaluation in passes over slices, and the query parse.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/kernel/dbar.h"
#include "engine/kernel/sescb.h"
#include "engine/search/querylists.h"
#include "services/buffer/zebsyscb.h"

class Tokparm;
struct ReqParms;

// Handler of QUER, QUEF, GETW, GETX and GETY (session request table) and of SOFF (the session's
// sign-off). The outcome is in the request block. REQUIRES: a signed-on session. An abend passes
// on as QSXException. One thread per session.
int qsxsr00_search_control(Zebsyscb *cb);
// QUER and QUEF: parse, look up, evaluate and store the query of the data area.
void qsxsr00_query_setup(Zebsyscb *cb, QSXSearchControl *sc, QSXSESCB *session);
// The evaluation and the end of a query (MERG): `wordListState` is the state before the parse;
// `savedDataArea` (may be null) is put back before the result is stored.
void qsxsr00_merge_results(Zebsyscb *cb, QSXSearchControl *sc, QSXSESCB *session,
                           char wordListState, ReqParms *savedDataArea);
// Evaluation in passes over slices of 2048 document numbers (abend SR618 without an index
// access).
void qsxsr00_evaluate_slices(Zebsyscb *cb, QSXSearchControl *sc);
// Writes the result record at request block offset 48 and QURESULT to the query dataset.
void qsxsr00_store_result(Zebsyscb *cb, QSXSearchControl *sc, QSXSESCB *session);
// Ends the query's lists: mode 1 closes the pending lists' dataset, 2 also the occurrence list
// dataset "SQRYOCCL", 3 also the word list's; the query's intermediate occurrence lists are
// released and the record buffers freed.
void qsxsr00_release_lists(Zebsyscb *cb, QSXSearchControl *sc, QSXSESCB *session, int mode);
// Sets every pending entry of state 'R' back to 'I' (the next pass evaluates the node again).
void qsxsr00_reset_pending(Zebsyscb *cb, uint8_t *pendingBuffer);

// Number of slices of an index whose highest document number is `highest` (unsigned).
[[nodiscard]] uint32_t qsxsr00_slice_count(uint32_t highest);
// Slices per pass: n without limits (and always for QUEF), else by the highest query-list number
// in use: below 10 gives 25, below 100 min(n/2 + 1, 10), below 1000 min(n/4 + 1, 5), else 1.
[[nodiscard]] uint32_t qsxsr00_pass_width(uint32_t n, bool limited, int16_t highestList,
                                          bool quef);

// The parse of the query expression (token cursor on the set-up's scan base): fills the three
// lists, writes their records and runs the word lookup. Outcome in the request block.
void qsxsr10_parse_query(Zebsyscb *cb, Tokparm *tok);

