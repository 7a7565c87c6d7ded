// The entry points of the module kovtoknzicu, which holds all of the segmenter's use of the
// Unicode library (its break iterators and its word dictionary of the ideographs). The module
// alone links the library: the segmenter loads it when a text or a locale first needs the
// library's rules and looks these entry points up by name, so that a process whose texts the
// scanner takes whole never loads the library. Both sides are built from the same tree, so the
// segmenter's own types cross between them.
#pragma once

#include <cstdint>
#include <vector>

namespace kovtoknz {
class Tokens;
struct LibraryIterators;  // the word and sentence break iterators of a locale
struct LibraryDivision;   // the dictionary's division of runs of ideographs, with its caches
}  // namespace kovtoknz

extern "C" {
// The break iterators of the locale ("en", "pt_BR"); null when the library has none.
kovtoknz::LibraryIterators *kovToknzIcuOpenIterators(const char *locale);
void kovToknzIcuCloseIterators(kovtoknz::LibraryIterators *iterators);
// The words of text[from, to) added to `tokens` (blank segments left out) and, with
// `sentences`, the sentence boundaries inside it added to `sentenceEnds`, as offsets in the
// text. False on a failure of the library.
bool kovToknzIcuSegment(kovtoknz::LibraryIterators *iterators, const char16_t *text, uint32_t from,
                        uint32_t to, bool sentences, kovtoknz::Tokens *tokens,
                        std::vector<uint32_t> *sentenceEnds);
// The division of runs of ideographs; null when the library lacks the word dictionary.
kovtoknz::LibraryDivision *kovToknzIcuOpenDivision();
void kovToknzIcuCloseDivision(kovtoknz::LibraryDivision *division);
// The words of the run text[begin, end) of the ideographs the division serves, added to
// `tokens` in order.
void kovToknzIcuDivide(kovtoknz::LibraryDivision *division, const char16_t *text, uint32_t begin,
                       uint32_t end, kovtoknz::Tokens *tokens);
}
