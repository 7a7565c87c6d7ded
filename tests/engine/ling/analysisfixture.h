// Helpers of the query analysis tests: linguistic services over the master configuration and a
// small dictionary, an internal query of each kind, query-model tokens from a short notation, and
// the printed form of the token lists.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/index/argument.h"
#include "engine/index/querytoken.h"
#include "engine/ling/intattribute.h"
#include "engine/ling/intsearchterm.h"
#include "engine/ling/lingservices.h"
#include "engine/ling/zylqueryanalysis.h"
#include "services/config/zylconfig.h"
#include "tests/support/testutil.h"

namespace analysistest {

const char kDictionary[] =
    "# Query test dictionary: American English.\n"
    "[lemma]\n"
    "mice\tmouse\t2\n"
    "mouse\tmouse\t2\n"
    "vehicles\tvehicle\t2\n"
    "vehicle\tvehicle\t2\n"
    "[synonym]\n"
    "fast\t3\tspeed\tquick|rapid|quick|swift|speedy|brisk\n";

// Writes the dictionary and the master configuration into `dir` (ending with a separator).
inline void writeQueryData(const std::string &dir) {
  EXPECT_TRUE(writeFileBytes(dir + "us.dic", kDictionary));
  EXPECT_EQ(1, QSXZylConfigFile::createZylMasterConfigFile(OsClFilename((dir + "kovzyl.tcf").c_str())));
}

// The internal query as the analysis sees it: kind 1 has no free-text list, kind 2 uses its main
// list for free text, kind 3 a second list.
struct Target : QSXIntQueryTokens {
  explicit Target(int kind = 1) : kind(kind) {}
  QSXIntQueryTokenList4SM &tokenList() override { return main; }
  QSXIntQueryTokenList4SM *freeTextTokens() override {
    return kind == 1 ? nullptr : kind == 2 ? &main : &freeText;
  }
  int kind;
  QSXIntQueryTokenList4SM main, freeText;
};

inline std::string wordsOf(const QSXIntZylSearchTerm &term) {
  std::string s;
  const QSXClZylQueryOutputItemList *items = term.get_outputItems();
  if (!items || items->empty()) return s;
  const QSXClZylQueryTermList &words = items->at(0).get_terms();
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) s += "_";
    for (size_t k = 0; k < words.at(i).get_text().length(); ++k) {
      const unsigned short u = words.at(i).get_text().unitAt(k);
      s += u == 1 ? '?' : u == 2 ? '*' : static_cast<char>(u);
    }
  }
  return s;
}

// "a", "a/b" (a search argument of two terms), "&" "|" "p3" (operators), "(" ")", "S" or "S^"
// (a section token that opens a caret group), "FS(" ")FE", "[lower,upper]", "FT:a".
inline std::string printed(const QSXIntQueryTokenList4SM &list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    const QSXIntTokenBase &t = list.at(i);
    std::string s;
    switch (t.kind()) {
      case QSX_INT_SEARCH_ARGUMENT: {
        const auto &a = static_cast<const QSXIntSearchArgument &>(t);
        for (size_t k = 0; k < a.numberOfTerms(); ++k) s += (k ? "/" : "") + wordsOf(a.termAt(k));
        break;
      }
      case QSX_INT_OPERATOR: {
        const auto type = static_cast<const QSXIntOperatorToken &>(t).get_type();
        s = type == QSX_TOKEN_AND ? "&" : type == QSX_TOKEN_OR ? "|" : "p" + std::to_string(type);
        break;
      }
      case QSX_INT_SUBQUERY:
        s = static_cast<const QSXIntSubqueryToken &>(t).get_type() == QSX_TOKEN_OPEN ? "(" : ")";
        break;
      case QSX_INT_SECTION:
        s = static_cast<const QSXIntSectionToken &>(t).opensCaretGroup() ? "S^" : "S";
        break;
      case QSX_INT_FREE_TEXT: s = "FT"; break;
      case QSX_INT_NUMERIC:
        if (auto *d = dynamic_cast<const QSXIntAttributeDelimiter *>(&t)) {
          s = d->get_type() == QSXIntAttributeDelimiter::START ? "FS(" : ")FE";
        } else {
          auto &n = static_cast<const QSXIntNumericToken &>(t);
          char text[80];
          std::snprintf(text, sizeof text, "[%.9g,%.9g]", n.get_lower(), n.get_upper());
          s = text;
        }
        break;
      default: s = "?";
    }
    out += (out.empty() ? "" : " ") + s;
  }
  return out;
}

inline QSXSecNamesLink sectionsOf(std::initializer_list<const char *> names) {
  QSXSecNamesLink link(new QSXSectionNames(819));
  for (const char *n : names) link->addSectionName(n, std::string(n).size());
  return link;
}

// A plain term of en-US in code page 850; a text with '?' or '*' records them as its masks.
inline QSXSearchTerm plainTerm(const std::string &text) {
  QSXSearchTerm t{QSXString(text.c_str())};
  t.set_language(6011);
  if (text.find_first_of("?*") != std::string::npos) {
    t.get_masks().setSingleCharMask('?');
    t.get_masks().setMultipleCharMask('*');
  }
  return t;
}

template <class Criterion>
std::unique_ptr<Criterion> criterionOf(const QSXSearchTermBase &term) {
  auto c = std::make_unique<Criterion>();
  QSXSearchArgument a;
  if (term.getTermType() == QSXSearchTermBase::plain) a.add(static_cast<const QSXSearchTerm &>(term));
  else if (term.getTermType() == QSXSearchTermBase::synonym) a.add(static_cast<const QSXSynonymSearchTerm &>(term));
  else if (term.getTermType() == QSXSearchTermBase::thesaurus) a.add(static_cast<const QSXThesaurusSearchTerm &>(term));
  else a.add(static_cast<const QSXSoundexSearchTerm &>(term));
  c->add(a);
  return c;
}

// Query-model tokens from a notation of blank-separated items: "&" and "|" operators, "(" and
// ")" subquery brackets, "-" a criterion of an empty term (yields nothing), any other text a
// criterion of that plain term.
inline std::vector<std::unique_ptr<QSXQueryToken>> queryOf(const std::string &notation) {
  std::vector<std::unique_ptr<QSXQueryToken>> tokens;
  std::istringstream in(notation);
  std::string item;
  while (in >> item) {
    if (item == "&") tokens.push_back(std::make_unique<QSXOperatorToken>(QSX_TOKEN_AND));
    else if (item == "|") tokens.push_back(std::make_unique<QSXOperatorToken>(QSX_TOKEN_OR));
    else if (item == "(") tokens.push_back(std::make_unique<QSXSubqueryToken>(QSX_TOKEN_OPEN));
    else if (item == ")") tokens.push_back(std::make_unique<QSXSubqueryToken>(QSX_TOKEN_CLOSE));
    else tokens.push_back(criterionOf<QSXQueryCriterion>(plainTerm(item == "-" ? "" : item)));
  }
  return tokens;
}

// The services with one relation name that they refuse, as a thesaurus without it would.
class RefusingServices : public QSXLingServices {
public:
  using QSXLingServices::QSXLingServices;
  int queryThesaurusSetRelation(const char *relation) override {
    return std::string(relation) == "REFUSED" ? 0 : QSXLingServices::queryThesaurusSetRelation(relation);
  }
};

// A data location with the dictionary and the master configuration; the services initialised
// for an index of type LING there.
struct LingSetup {
  LingSetup() {
    dir = temp.path();
    writeQueryData(dir);
    master = QSXLocation(dir.c_str());
    index = QSXLocation((dir + "index/").c_str());
    ling = std::make_unique<RefusingServices>(master, master, master);
    ling->queryInit(index, QSX_LING);
  }
  KovTempDir temp{"qanalysis"};
  std::string dir;
  QSXLocation master, index;
  std::unique_ptr<QSXLingServices> ling;
};

class AnalysisFixture : public ::testing::Test {
protected:
  void SetUp() override {
    setup_ = std::make_unique<LingSetup>();
    ling_ = setup_->ling.get();
    dir_ = setup_->dir;
  }
  void TearDown() override { setup_.reset(); }

  // Every token of `tokens` through a new analysis into `target`.
  void run(const std::vector<std::unique_ptr<QSXQueryToken>> &tokens, Target &target) {
    QSXZylQueryAnalysis analysis(ling_, &target);
    for (const auto &t : tokens) t->accept(analysis);
  }
  std::string analysed(const std::string &notation) {
    Target target;
    run(queryOf(notation), target);
    return printed(target.main);
  }

  std::unique_ptr<LingSetup> setup_;
  QSXLingServices *ling_ = nullptr;
  std::string dir_;
};

}  // namespace analysistest
