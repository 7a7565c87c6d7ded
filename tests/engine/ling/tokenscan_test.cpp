// The token stream read back by the kernel's query scan: numbered records keep their numbers
// whatever their low byte, and random analysed terms give a stream that parses or a defined
// error (the fuzz entry, with its replay corpus).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "services/error/exception.h"
#include "tests/engine/ling/tokenfixture.h"
#include "tests/engine/search/searchtest.h"
#include "tests/support/fuzzreplay.h"

namespace {

using namespace tokentest;
using ListType = QSXClZylQueryItemListType;

// What the word lookup saw: every argument entry's kind and term number, in stream order.
struct Seen {
  bool called = false;
  std::string kinds;
  std::vector<unsigned> terms;
};
Seen *gSeen = nullptr;

void collectArguments(Zebsyscb *cb, QSXParseResult *) {
  ListReader reader(cb, "");
  gSeen->called = true;
  const int16_t q = reader.queryNumber();
  const std::vector<uint8_t> first = reader.record(q, "QUARGUML", 0);
  const unsigned total = load_u16le(first.data() + QSXArgEntry::kCountAll);
  for (int16_t seq = 0; gSeen->kinds.size() < total; ++seq) {
    const std::vector<uint8_t> r = seq == 0 ? first : reader.record(q, "QUARGUML", seq);
    const unsigned n = load_u16le(r.data() + QSXArgEntry::kCountHere);
    if (n == 0) break;
    for (unsigned i = 0; i < n; ++i) {
      const uint8_t *e = r.data() + QSXArgEntry::kHeader + QSXArgEntry::kSize * i;
      gSeen->kinds += static_cast<char>(e[QSXArgEntry::kKind]);
      gSeen->terms.push_back(load_u16le(e + QSXArgEntry::kTerm));
    }
  }
}

class TokenScan : public SearchSession {
protected:
  void SetUp() override {
    SearchSession::SetUp();
    gSeen = &seen;
    qsx_search_steps().lookupWords = collectArguments;
  }
  void TearDown() override {
    gSeen = nullptr;
    SearchSession::TearDown();
  }
  // Writes the list in `mode` and has the kernel parse it ("(XR)" in mode 'A'). Answers "" when
  // the parse reached the word lookup without a message, else the message id.
  std::string scan(QSXIntQueryTokenList4SM &list, char mode) {
    Area area;
    list.set_probeMode(mode);
    list.write2DS(*area.p);
    seen = Seen();
    (void)query(area.bytes(), "QUER", mode == 'A');
    if (!seen.called) return "no lookup " + msgId() + " " + msgText();
    return rc() <= 4 ? "" : msgId();
  }
  Seen seen;
};

// 300 terms joined by AND, cycling through a plain word, a masked word and a range; the record
// numbers run past 300 and take the low bytes "(", "|", blank and 0 among others (numbers with
// an apostrophe as low byte are stepped over).
TEST_F(TokenScan, NumberedRecordsKeepTheirNumbers) {
  for (char mode : {'A', 'O'}) {
    SCOPED_TRACE(mode);
    std::vector<std::unique_ptr<Term>> terms;
    QSXIntQueryTokenList4SM list;
    std::string expectKinds;
    for (int i = 0; i < 300; ++i) {
      terms.push_back(std::make_unique<Term>(true, true));
      const std::u16string texts[] = {u"ab", {u'a', kOne, u'b'}, {u'a', u'b', kAny}};
      auto *arg = new QSXIntSearchArgument(QSX_TOKEN_AND);
      arg->addTerm(new QSXIntZylSearchTerm(firstGroup({{texts[i % 3]}}), terms.back()->term));
      if (i) list.addToken(new QSXIntOperatorToken(QSX_TOKEN_AND, 0));
      list.addToken(arg);
      expectKinds += "WMR"[i % 3];
    }
    ASSERT_EQ("", scan(list, mode));
    EXPECT_EQ(302, list.get_numberedCount());  // 39 and 295 stepped over
    EXPECT_EQ(expectKinds + "D", seen.kinds);  // the parse adds the deleted-documents operand
    ASSERT_EQ(301u, seen.terms.size());
    unsigned number = 0;
    for (unsigned r = 0; r < 300; ++r) {
      number += qsxIsSkippedTokenNumber(number + 1) ? 2 : 1;
      const bool numbered = mode == 'A' || r % 3 != 0;
      EXPECT_EQ(numbered ? number : 0u, seen.terms[r]) << "record " << r + 1;
    }
  }
}

// A stream of several words with expansions, a caret group and a section-free free-text
// argument parses in every mode.
TEST_F(TokenScan, TermWithAlternativesParses) {
  for (char mode : {'N', 'A', 'O'}) {
    SCOPED_TRACE(mode);
    Term term(true, true, 'A');
    term.term.get_qualifier().setNegated();
    QSXClZylQueryOutputItemList *items = firstGroup({{u"bill", 1}, {{u'o', kAny}, 2}, {u"rights", 4}});
    addList(wordAt(*items, 0).get_expansions(), ListType::Lemma, {u"bills"});
    addList(wordAt(*items, 1).get_expansions(), ListType::Soundex, {{u'o', kOne, u'f'}});
    addList(items->at(0).get_expansions(), ListType::ThesaurusTerm, {u"charter"});
    Term other;
    QSXIntQueryTokenList4SM list;
    auto *arg = new QSXIntSearchArgument(QSX_TOKEN_OR);
    arg->addTerm(new QSXIntZylSearchTerm(items, term.term));
    list.addToken(arg);
    list.addToken(new QSXIntOperatorToken(QSX_TOKEN_AND, 0));
    list.addToken(new QSXIntFreeTextArgument(new QSXIntZylSearchTerm(firstGroup({{u"x"}}), other.term), nullptr));
    EXPECT_EQ("", scan(list, mode));
    EXPECT_EQ(7, list.get_numberedCount());
  }
}

// The fuzz entry: bytes describe one analysed term (mask flags, separator mode, words with
// positions, sentences, mask codes and expansion lists) and the probe mode. The stream must
// parse back, or the write must end in a defined exception.
class TokenStreamFuzz : public TokenScan {
protected:
  int entry(const uint8_t *data, size_t size) {
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    const uint8_t flags = next();
    const char modes[] = {'N', 'A', 'O'};
    const char seps[] = {'A', 'S', 'F', 'X'};
    Term term(flags & 1, flags & 2, seps[(flags >> 2) & 3]);
    const char mode = modes[((flags >> 4) & 3) % 3];
    auto *items = new QSXClZylQueryOutputItemList;
    QSXClZylQueryOutputItem &group = items->addItem(1);
    const char16_t alphabet[] = {u'a', u'b', kOne, kAny, 0x0101, u'\'', u'(', 0x00FF};
    unsigned words = 1 + next() % 6;
    while (words-- && at < size) {
      QSXClZylQueryTerm &t = group.get_terms().appendTerm();
      std::u16string text;
      for (unsigned n = next() % 12; n; --n) text += alphabet[next() % 8];
      t.set_text(U(text));
      t.setNumbers(next() % 8, 1 + next() % 2, 1);
      const uint8_t ex = next();
      if (ex & 1) t.set_suppressed(1);
      if (ex & 6) {
        std::vector<std::u16string> forms;
        for (unsigned n = 1 + next() % 3; n; --n) forms.push_back({alphabet[next() % 8], alphabet[next() % 8]});
        addList(t.get_expansions(), static_cast<uint8_t>((ex >> 1) & 7), forms);
      }
    }
    QSXIntQueryTokenList4SM list;
    auto *arg = new QSXIntSearchArgument(QSX_TOKEN_OR);
    arg->addTerm(new QSXIntZylSearchTerm(items, term.term));
    list.addToken(arg);
    try {
      const std::string failed = scan(list, mode);
      EXPECT_EQ("", failed);
      return failed.empty() ? 0 : 1;
    } catch (const QSXException &e) {
      const unsigned long id = e.errorId();
      const bool defined = id == 423 || id == 425 || id == 429 || id == 430 || id == 434 || id == 778;
      EXPECT_TRUE(defined) << id;
      return defined ? 0 : 1;
    }
  }
};

TEST_F(TokenStreamFuzz, ReplaysTheCorpus) {
  const std::string dir = std::string(KOV_FIXTURE_DIR) + "/fuzz/tokenstream/";
  size_t files = kovReplayCorpus(dir, [this](const uint8_t *d, size_t n) { return entry(d, n); });
  EXPECT_GE(files, 4u);
}

TEST_F(TokenStreamFuzz, RandomTerms) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> bytes(1 + gen() % 60);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(gen());
    EXPECT_EQ(0, entry(bytes.data(), bytes.size()));
  }
}

}  // namespace
