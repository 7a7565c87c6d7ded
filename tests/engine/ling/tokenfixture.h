// Helpers of the token stream tests: hand-made output item lists, query terms and the expected
// bytes of the records.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/index/searchterm.h"
#include "engine/ling/intsearchterm.h"
#include "engine/ling/inttokenlist.h"
#include "engine/ling/queryoutput.h"
#include "services/error/reqparms.h"

namespace tokentest {

constexpr char16_t kOne = 1;  // single-character mask code
constexpr char16_t kAny = 2;  // multiple-character mask code

// A request data area on the heap.
struct Area {
  Area() : p(ReqParms::Create()) {}
  ~Area() { ReqParms::Delete(p); }
  Area(const Area &) = delete;
  Area &operator=(const Area &) = delete;
  std::string bytes() const { return std::string(p->text, p->length); }
  ReqParms *p;
};

inline QSXClUString U(const std::u16string &s) { return QSXClUString(s.data(), s.size()); }

// A word of the analysed term: text, position, sentence.
struct Word {
  std::u16string text;
  uint32_t position = 1;
  uint32_t sentence = 1;
};

// The term's output item list: one compound item holding the words, as the analysis builds it
// for a query text. Owned by the caller until a search term takes it.
inline QSXClZylQueryOutputItemList *firstGroup(const std::vector<Word> &words) {
  auto *list = new QSXClZylQueryOutputItemList;
  QSXClZylQueryOutputItem &group = list->addItem(1);
  for (const Word &w : words) {
    QSXClZylQueryTerm &t = group.get_terms().appendTerm();
    t.set_text(U(w.text));
    t.setNumbers(w.position, w.sentence, 1);
  }
  return list;
}

inline QSXClZylQueryTerm &wordAt(QSXClZylQueryOutputItemList &list, size_t i) {
  return list.at(0).get_terms().at(i);
}

// Appends a list of `kind` with one-word groups of `texts` to `container`.
inline QSXClZylQueryOutputItemList &addList(QSXClZylQueryExpansionListContainer &container,
                                            uint8_t kind, const std::vector<std::u16string> &texts) {
  QSXClZylQueryOutputItemList &l = *container.appendExpansionList(kind, nullptr, 0);
  for (const std::u16string &t : texts) l.addItem(0).get_terms().front().set_text(U(t));
  return l;
}

// A plain query term on a linguistic index (qualifier byte 'C') with the masks asked for and
// the separator mode.
struct Term {
  explicit Term(bool single = false, bool multiple = false, char mode = 'F') : term(QSXString("t")) {
    QSXIndexType type = QSX_LING;
    term.complies2(type);
    if (single) term.get_masks().setSingleCharMask('?');
    if (multiple) term.get_masks().setMultipleCharMask('*');
    term.get_qualifier().get_separator().set_queryType(static_cast<QSXQueryType>(mode));
  }
  QSXSearchTerm term;
};

// Expected bytes: a text field of the UCS-2 big-endian form of the text.
inline std::string field(const std::u16string &s) {
  std::string r = "'";
  r += static_cast<char>(2 * s.size());
  for (char16_t c : s) {
    r += static_cast<char>(c >> 8);
    r += static_cast<char>(c & 0xFF);
  }
  return r + "'";
}
inline std::string num(unsigned n) {
  return std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
}
// A word record with qualifier 'C', numbered when n >= 0.
inline std::string wc(const std::u16string &s, int n = -1) {
  return "WC" + (n >= 0 ? num(static_cast<unsigned>(n)) : std::string()) + field(s);
}

// The records of one token written with a fresh counter (or `counter`).
inline std::string written(QSXIntTokenBase &token, char mode, unsigned short *counter = nullptr) {
  Area area;
  unsigned short local = 0;
  token.write2DS(*area.p, counter ? *counter : local, mode);
  return area.bytes();
}

}  // namespace tokentest
