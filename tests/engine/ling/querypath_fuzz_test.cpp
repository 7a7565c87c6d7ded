// The whole native query path under random query-model tokens: terms of every kind with masks,
// languages, code pages and match kinds, criteria with sections, proximity groups, subqueries,
// attribute criteria and free text go through the query analysis and the token stream, and the
// stream must parse back in the kernel's query scan (up to the word lookup), or the path must end
// in a defined QSXException. The fuzz entry, with its replay corpus.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "services/error/exception.h"
#include "tests/engine/ling/analysisfixture.h"
#include "tests/engine/ling/tokenfixture.h"
#include "tests/engine/search/attributetest.h"
#include "tests/support/fuzzreplay.h"

namespace {

using namespace analysistest;

bool gLookedUp = false;
void noteLookup(Zebsyscb *, QSXParseResult *) { gLookedUp = true; }

// The messages a query may end in before the kernel: the analysis (420, 428, 804, 1800-1804),
// the stream (423, 425, 429, 430, 434, 778) and the linguistic services (1500-1512).
bool defined(unsigned long id) {
  static const std::set<unsigned long> ids = {420, 423, 425, 428, 429, 430, 434, 778, 804};
  return ids.count(id) || (id >= 1800 && id <= 1804) || (id >= 1500 && id <= 1512);
}

// Reads the fuzz bytes; 0 after the end.
struct Bytes {
  const uint8_t *data;
  size_t size, at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
  bool more() const { return at < size; }
};

class QueryPathFuzz : public AttributeSession {
protected:
  void SetUp() override {
    AttributeSession::SetUp();
    // The document model "m": a text section and one attribute section of each type.
    const std::string file = engine.dirs.dir.file("kovmodel.ini");
    ASSERT_TRUE(writeFileBytes(file, "[MODELS]\nmodelname = m\n\n[m]\ntitle = title\ni = i, integer\n"
                                     "d = d, date\nt = t, time\nf = f, float\n"));
    model = std::make_unique<QSXDocumentModel>(OsClFilename(file.c_str()));
    cb->docModel = model.get();
    cb->sectionIds = static_cast<int16_t>(model->getNumSections());
    cb->sixTimesSectionIds = static_cast<int16_t>(6 * cb->sectionIds);
    ling_ = std::make_unique<LingSetup>();
    qsx_search_steps().lookupWords = noteLookup;
  }
  void TearDown() override {
    ling_.reset();
    AttributeSession::TearDown();
  }

  QSXSecNamesLink sections(const char *name) {
    QSXSecNamesLink link = sectionsOf({name});
    QSXDocumentModel *models[] = {model.get(), nullptr};
    link->groupAt(0).checkTypes(models);
    return link;
  }

  std::unique_ptr<QSXSearchTermBase> term(Bytes &in) {
    static const char *const texts[] = {"cat", "dog", "mice", "fast", "mou*", "c?t", "*", "?", "",
                                        "two words", "motor vehicles", "a*b?c", "**", "Äpfel"};
    const uint8_t b = in.next();
    std::string text = texts[in.next() % (sizeof texts / sizeof texts[0])];
    if ((b & 0xC0) == 0xC0)  // raw bytes of the input
      for (unsigned n = in.next() % 8; n; --n) text += static_cast<char>(in.next());
    std::unique_ptr<QSXSearchTermBase> t;
    switch ((b & 7) == 3 ? 3 : (b & 3) % 3) {  // a thesaurus term in one of eight
      case 0: {
        auto *plain = new QSXSearchTerm(QSXString(text.c_str()));
        if (b & 4) plain->get_masks().setSingleCharMask('?');
        if (b & 8) plain->get_masks().setMultipleCharMask('*');
        static const unsigned char levels[] = {0, 2, 5, 6};
        plain->get_qualifier().set_processingLevel(levels[(b >> 4) & 3]);
        t.reset(plain);
        break;
      }
      case 1: t.reset(new QSXSynonymSearchTerm(QSXString(text.c_str()))); break;
      case 2: t.reset(new QSXSoundexSearchTerm(QSXString(text.c_str()))); break;
      case 3: {
        const QSXString relation((b & 0x30) == 0x30 ? "REFUSED" : "");
        t.reset(new QSXThesaurusSearchTerm(QSXString(text.c_str()), (b & 8) ? &relation : nullptr));
      }
    }
    static const unsigned short languages[] = {0, 6011, 4841, 6011, 0, 6011, 4841, 6011};
    static const unsigned short ccsids[] = {850, 819, 1208, 500};
    const uint8_t c = in.next();
    t->set_language(languages[c & 7]);
    t->set_CCSID(ccsids[(c >> 3) & 3]);
    static const QSXQueryType modes[] = {QSX_QUERY_TYPE_ADJACENT, QSX_QUERY_TYPE_SENTENCE, QSX_QUERY_TYPE_FREETEXT,
                                         QSX_QUERY_TYPE_ADJACENT};
    t->get_qualifier().get_separator().set_queryType(modes[(c >> 5) & 3]);
    return t;
  }

  QSXSearchArgument argument(Bytes &in) {
    QSXSearchArgument a;
    for (unsigned n = 1 + in.next() % 3; n; --n) {
      std::unique_ptr<QSXSearchTermBase> t = term(in);
      switch (t->getTermType()) {
        case QSXSearchTermBase::plain: a.add(static_cast<QSXSearchTerm &>(*t)); break;
        case QSXSearchTermBase::synonym: a.add(static_cast<QSXSynonymSearchTerm &>(*t)); break;
        case QSXSearchTermBase::thesaurus: a.add(static_cast<QSXThesaurusSearchTerm &>(*t)); break;
        default: a.add(static_cast<QSXSoundexSearchTerm &>(*t));
      }
    }
    return a;
  }

  void attribute(Bytes &in, std::vector<std::unique_ptr<QSXQueryToken>> &out) {
    static const char *const names[] = {"i", "d", "t", "f"};
    // Per type, values of the type and, last, one that is not.
    static const char *const values[4][4] = {{"5", "-5", "10", "x"},
                                             {"2024-03-15", "15.03.2024", "03/15/24", "2024-03-15 2024-03-16"},
                                             {"07:30", "0730", "23", "24"},
                                             {"1.5e3", "-0.25", "0", "1e39"}};
    auto criterion = std::make_unique<QSXAttributeCriterion>();
    const unsigned count = 1 + in.next() % 3;
    int open = 0;
    for (unsigned k = 0; k < count; ++k) {
      QSXAttributeArgument a;
      const uint8_t b = in.next();
      a.setSections(sections(names[b & 3]));
      // Mostly a single comparison or a range of one lower and one upper bound.
      const QSXComparison first = static_cast<QSXComparison>(in.next() % 5);
      a.addValue(first, 850, QSXVarChar(values[b & 3][in.next() % 8 == 7 ? 3 : in.next() % 3]));
      if (b & 4) {
        const uint8_t c = in.next();
        const QSXComparison second = (c & 7) == 7 ? static_cast<QSXComparison>(c % 5)
                                     : first == QSX_COMPARE_LESS || first == QSX_COMPARE_LESS_EQUAL
                                         ? static_cast<QSXComparison>(2 + (c & 2))
                                         : static_cast<QSXComparison>(1 + (c & 2));
        a.addValue(second, 850, QSXVarChar(values[b & 3][in.next() % 8 == 7 ? 3 : in.next() % 3]));
      }
      if ((b & 0x10) && k + 1 < count) {
        a.set_openCount(1);
        ++open;
      }
      if (open && (b & 0x20)) {
        a.set_closeCount(1);
        --open;
      }
      if (k + 1 == count) {
        a.set_closeCount(static_cast<unsigned char>(a.get_closeCount() + open));
        open = 0;
      } else {
        a.setFollowingOperator((b & 0x40) ? QSX_TOKEN_OR : QSX_TOKEN_AND);
      }
      criterion->add(a);
    }
    out.push_back(std::move(criterion));
  }

  // item (operator item)…, with subqueries down to `depth`.
  void expression(Bytes &in, std::vector<std::unique_ptr<QSXQueryToken>> &out, int depth) {
    for (unsigned n = 1 + in.next() % 3, k = 0; k < n && in.more(); ++k) {
      if (k) out.push_back(std::make_unique<QSXOperatorToken>((in.next() & 1) ? QSX_TOKEN_OR : QSX_TOKEN_AND));
      const uint8_t b = in.next();
      int kind = b % 6;
      if ((kind == 5 && depth > 2) || kind == 4) kind = 0;  // subqueries nest three deep
      switch (kind) {
        case 0:
        case 1: {
          auto c = std::make_unique<QSXQueryCriterion>();
          QSXSearchArgument a = argument(in);
          c->add(a);
          if (b & 0x10) c->setSections(sections("title"));
          out.push_back(std::move(c));
          break;
        }
        case 2: {
          auto c = std::make_unique<QSXNegatedQueryCriterion>();
          QSXSearchArgument a = argument(in);
          c->add(a);
          if (b & 0x10) {
            QSXSecNamesLink s = sections("title");
            if (b & 0x20) s->setNegated();  // as the native index's check moves the negation
            c->setSections(s);
          }
          out.push_back(std::move(c));
          break;
        }
        case 3: {
          auto p = std::make_unique<QSXProximityQueryCriterion>((b & 0x20) ? QSX_TOKEN_PROXIMITY_4
                                                                           : QSX_TOKEN_PROXIMITY_3);
          for (unsigned m = 1 + in.next() % 3; m; --m) {
            QSXSearchArgument a = argument(in);
            p->add(a);
          }
          if (b & 0x10) p->setSections(sections("title"));
          out.push_back(std::move(p));
          break;
        }
        default:
          out.push_back(std::make_unique<QSXSubqueryToken>(QSX_TOKEN_OPEN));
          expression(in, out, depth + 1);
          out.push_back(std::make_unique<QSXSubqueryToken>(QSX_TOKEN_CLOSE));
      }
    }
  }

  static std::string hexOf(const std::string &bytes) {
    std::string out;
    for (unsigned char c : bytes) {
      if (c >= 0x20 && c < 0x7F) out += static_cast<char>(c);
      else {
        char h[8];
        std::snprintf(h, sizeof h, "\\x%02X", c);
        out += h;
      }
    }
    return out;
  }

  // "" when the list's stream parses up to the word lookup, else what the kernel said.
  std::string scan(QSXIntQueryTokenList4SM &list, char mode, const char *code) {
    tokentest::Area area;
    list.set_probeMode(mode);
    list.write2DS(*area.p);
    gLookedUp = false;
    try {
      (void)query(area.bytes(), code, mode == 'A');
    } catch (const QSXException &e) {
      return "abend " + std::to_string(e.errorId()) + " [" + hexOf(area.bytes()) + "]";
    }
    if (!gLookedUp) return "no lookup: " + msgId() + " " + msgText() + " [" + hexOf(area.bytes()) + "]";
    return rc() <= 4 ? "" : msgId();
  }

public:
  // The fuzz entry: answers 0 for every input the path survived as it must.
  int entry(const uint8_t *data, size_t size) {
    Bytes in{data, size};
    const uint8_t head = in.next();
    std::vector<std::unique_ptr<QSXQueryToken>> tokens;
    // As the query parser builds them: an attribute criterion only at the start, the Boolean
    // query right after it without an operator.
    if (head & 0x10) attribute(in, tokens);
    expression(in, tokens, 0);
    const bool freeText = head & 1;
    if (freeText) tokens.push_back(std::make_unique<QSXFreeTextArgument>(*term(in)));
    Target target(freeText ? 3 : 1);
    const char modes[] = {'N', 'A', 'O'};
    const char mode = modes[(head >> 1) % 3];
    try {
      QSXZylQueryAnalysis analysis(ling_->ling.get(), &target);
      for (const auto &t : tokens) t->accept(analysis);
      // A query of attribute criteria alone is no expression for the kernel's scan (the
      // attribute part only restricts the expression after it): written, not scanned.
      const QSXIntQueryTokenList4SM &m = target.main;
      const bool attributesOnly = !m.empty() && m.at(m.size() - 1).kind() == QSX_INT_NUMERIC;
      std::string failed;
      if (attributesOnly) {
        tokentest::Area area;
        target.main.write2DS(*area.p);
      } else {
        failed = scan(target.main, mode, "QUER");
      }
      if (failed.empty() && !target.freeText.empty()) failed = scan(target.freeText, 'A', "QUER");
      std::string model;
      for (const auto &t : tokens) model += std::to_string(t->getType()) + " ";
      EXPECT_EQ("", failed) << printed(target.main) << " / " << printed(target.freeText) << " from " << model;
      return failed.empty() ? 0 : 1;
    } catch (const QSXException &e) {
      EXPECT_TRUE(defined(e.errorId())) << e.errorId() << " " << printed(target.main);
      return defined(e.errorId()) ? 0 : 1;
    }
  }

  std::unique_ptr<LingSetup> ling_;
};

TEST_F(QueryPathFuzz, ReplaysTheCorpus) {
  const std::string dir = std::string(KOV_FIXTURE_DIR) + "/fuzz/querypath/";
  EXPECT_GE(kovReplayCorpus(dir, [this](const uint8_t *d, size_t n) { return entry(d, n); }), 6u);
}

TEST_F(QueryPathFuzz, RandomQueries) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> bytes(1 + gen() % 80);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(gen());
    if (entry(bytes.data(), bytes.size()) != 0) {
      if (const char *keep = getenv("KOV_FUZZ_KEEP")) writeFileBytes(keep, std::string(bytes.begin(), bytes.end()));
      FAIL() << i;
    }
  }
}

}  // namespace
