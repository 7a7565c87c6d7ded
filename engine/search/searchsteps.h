// The entry functions of the search runtime's later steps that the query set-up calls (word
// lookup, execution, query-result access, browse release, result collection, word retrieval,
// the attribute condition, the section lookup), and the table through which it calls them.
#pragma once
#include <cstdint>

#include "engine/search/querylists.h"
#include "services/buffer/zebsyscb.h"

class Tokparm;

// Word lookup of the current query (the parse calls it when the return code is below 8 and the
// query has a root operand). Fills the lists' hit counts and QURESULT; 6 = too many words.
void qsxsr12_lookup_words(Zebsyscb *cb, QSXParseResult *result);
// Executes the current query for the slice window of the control block (QUER).
void qsxsr40_execute(Zebsyscb *cb);
// Appends the documents of the current QUER pass (cb->sliceFirst to cb->sliceEnd) that are in
// both the pass's query occurrence list and the query's attribute condition to the session's
// open result list (flag 4); both counts of QURESULT become the number added. Without a
// condition it does nothing; a missing occurrence list is message SR109 (severity 8). Returns 0.
int qsxsr10_access_query_result(Zebsyscb *cb);
// Browse release: code "CREL" with mode 'O' (open), 'P' (fill from the pass), 'C' (close), or
// "SOFF". Returns 0.
int qsxbr00_release_browse(Zebsyscb *cb, const char *code4, char mode);
// Builds the ranked result collection of a QUEF query.
void qsxgu00_build_collection(Zebsyscb *cb);
// GETW, GETX, GETY. Returns 0.
int qsxsr20_get_words(Zebsyscb *cb);
// Parses the "FS" ... "FE" part at the cursor (its current token starts with 'F'), stores the
// condition at cb->attributeCondition and returns it (null when it yields none); the cursor ends
// on the token after "FE". Throws QSXException 1810 for a token that is not the expected one.
QSXOccurrences *qsxsr10_parse_attribute_part(Zebsyscb *cb, Tokparm *tok);
// Frees the attribute condition of cb (null does nothing) and clears the field.
void qsxsr10_release_attribute_part(Zebsyscb *cb);
// Section lookup through the index's document model: the ids of a section name (at most
// `maximum`), and whether the model knows a name as a document model. Both throw QSXException
// 446 when the index has no document model.
unsigned short getSectionID(Zebsyscb *cb, const char *name, int length, unsigned short *ids,
                            unsigned short maximum);
int hasDocumentModel(Zebsyscb *cb, const char *name, unsigned short length);

// The steps as the set-up calls them. The defaults are the entry functions above; a test may
// replace an entry and must restore the table (qsx_search_steps_reset). Process wide.
struct QSXSearchSteps {
  void (*lookupWords)(Zebsyscb *, QSXParseResult *);
  void (*execute)(Zebsyscb *);
  int (*accessQueryResult)(Zebsyscb *);
  int (*releaseBrowse)(Zebsyscb *, const char *, char);
  void (*buildCollection)(Zebsyscb *);
  int (*getWords)(Zebsyscb *);
};
[[nodiscard]] QSXSearchSteps &qsx_search_steps();
void qsx_search_steps_reset();

// Token checks and bounds of the attribute condition. 1 when the current token (not quoted) is
// exactly `text`, else 0.
[[nodiscard]] int qsxsr10_token_is(Tokparm *tok, const char *text);
// Throws QSXException 1810 with the token found and `text` unless the current token is `text`.
void expectTok(Tokparm *tok, const char *text);
// Reads the bound at the current token (two comparison characters and a little-endian single;
// "<<" and ">>" give the next single below or above the value) and takes the token after its 6
// bytes. QSXException 1810 when the token is shorter than 2 bytes or its 6 bytes pass the text.
void parseFDcomparison(Tokparm *tok, float *value);
