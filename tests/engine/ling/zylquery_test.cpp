// The query-side bridge QSXClZylQuery with the master configuration's query application and its
// plug-ins (tokeniser, linguistic plug-in, thesaurus and soundex plug-ins) over a dictionary and a
// thesaurus that the tests write.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ling/zylerror.h"
#include "engine/ling/zylquery.h"
#include "platform/textanalysis/engine.h"
#include "platform/textanalysis/errors.h"
#include "platform/textanalysis/resource.h"
#include "services/config/zylconfig.h"
#include "services/error/exception.h"
#include "tests/engine/ling/analysisfixture.h"
#include "tests/support/fuzzreplay.h"
#include "tests/support/testutil.h"
#include "tests/thesaurus/nuxttest.h"

namespace {

using ListType = QSXClZylQueryItemListType;

const char kThesaurus[] =
    ":WORDS :SYNONYM\ncar\nmotor vehicles\nauto\n"
    ":WORDS :RELATED\nroad\nstreet\n";

std::string printed(const QSXClZylQueryOutputItemList &list) {
  std::ostringstream os;
  os << list;
  return os.str();
}

std::string textOf(const QSXClZylQueryTerm &term) {
  std::string s;
  for (size_t i = 0; i < term.get_text().length(); ++i)
    s += static_cast<char>(term.get_text().unitAt(i) & 0xFF);
  return s;
}

// "text (t,s,p)" of every single-term item of a list.
std::vector<std::string> itemsOf(const QSXClZylQueryOutputItemList &list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.size(); ++i) {
    const QSXClZylQueryOutputItem &item = list.at(i);
    std::string s = item.isCompound() ? "[" : "";
    for (size_t j = 0; j < item.get_terms().size(); ++j) {
      const QSXClZylQueryTerm &t = item.get_terms().at(j);
      s += (j ? " + " : "") + textOf(t) + " (" + std::to_string(t.get_tokenNumber()) + "," +
           std::to_string(t.get_sentenceNumber()) + "," + std::to_string(t.get_paragraphNumber()) +
           ")";
    }
    out.push_back(s + (item.isCompound() ? "]" : ""));
  }
  return out;
}

const QSXClZylQueryOutputItemList *listOf(const QSXClZylQueryExpansionListContainer &c,
                                          uint8_t kind) {
  size_t position = 0;
  return c.findExpansionList(kind, position);
}

QSXClExpansionTasksBitset tasksOf(std::initializer_list<QSXEnExpansionTask> tasks) {
  QSXClExpansionTasksBitset bits;
  for (QSXEnExpansionTask t : tasks) bits.set(t);
  return bits;
}

// A data location with the dictionary, the thesaurus "kovthes" and the master configuration.
class ZylQuery : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = temp_.path();
    if (dir_.back() != '/') dir_ += '/';
    analysistest::writeQueryData(dir_);
    registerThesaurus("kovthes", kThesaurus);
    config_ = dir_ + "kovzyl.tcf";
    ZylClResourceManager::createInstance("KWE", "kov")
        .setNewLocationData(OsClLocation(dir_.c_str()));
  }
  void TearDown() override { ZylClResourceManager::deleteInstance(); }

  void registerThesaurus(const char *name, const std::string &definition) {
    testing::internal::CaptureStdout();  // the sort's figures
    const NUXT_STATUS st = nuxttest::regist(dir_, name, definition);
    (void)testing::internal::GetCapturedStdout();
    ASSERT_EQ(0u, st.retcode) << st.errcode;
  }

  // The master file with `from` replaced by `to` in its thesaurus section, as another file.
  std::string variant(const std::string &from, const std::string &to) {
    std::string text = readFileBytes(config_);
    const size_t section = text.find("[ZYL_AnnotationType:ZYL_ThesaurusEntry]");
    const size_t at = text.find(from, section);
    EXPECT_NE(std::string::npos, at) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    const std::string file = dir_ + "variant" + std::to_string(++variants_) + ".tcf";
    EXPECT_TRUE(writeFileBytes(file, text));
    return file;
  }

  int init(QSXClZylQuery &q, const std::string &file = std::string()) {
    return q.init(OsClFilename((file.empty() ? config_ : file).c_str()), "QUERY:LING");
  }

  // process with the query path's arguments and retrieve the list.
  int analyse(QSXClZylQuery &q, const char *text, QSXClExpansionTasksBitset tasks,
              QSXClZylQueryOutputItemList &out, const char *language = "en-US") {
    int rc = q.process(text, static_cast<unsigned>(std::strlen(text)), ZylClLanguage(language),
                       ZylClCCSID(1208), tasks, 1, 1);
    if (rc) return rc;
    return q.retrieveOutputItemList(out);
  }

  std::string thesaurusKey(QSXClZylQuery &q, const char *key) {
    ZylClConfigTypes section(q.getEngine()->getConfigCtrl(), "ZYL_ThesaurusEntry");
    std::string value = "(none)";
    if (section.init() == 0) (void)section.extractValue(key, value);
    return value;
  }
  bool thesaurusChanged(QSXClZylQuery &q) {
    const ZylClConfigCtrl::Section *s = q.getEngine()->getConfigCtrl().findSection(
        "ZYL_AnnotationType:ZYL_ThesaurusEntry");
    return s && s->changed;
  }

  KovTempDir temp_{"zylquery"};
  std::string dir_;
  std::string config_;
  int variants_ = 0;
};

// ---------------------------------------------------------------- init

TEST_F(ZylQuery, InitReadsTheThesaurusDefaults) {
  struct Case {
    const char *from, *to;
    int rc;
    unsigned depth;
  };
  const Case cases[] = {
      {"Depth       \t= 1\n", "", 0, 1},           // no Depth: 1
      {"Depth       \t= 1\n", "Depth\t= 0\n", 0, 0},
      {"Depth       \t= 1\n", "Depth\t= 7\n", 0, 7},
      {"Depth       \t= 1\n", "Depth\t= 8\n", ZYL_PLUGIN_ERR_CONFIGURATION, 0},
      {"Depth       \t= 1\n", "Depth\t= -1\n", ZYL_PLUGIN_ERR_CONFIGURATION, 0},
      {"Depth       \t= 1\n", "Depth\t= one\n", ZYL_PLUGIN_ERR_CONFIGURATION, 0},
      {"ThesBaseName\t= kovthes\n", "", ZYL_ERR_CONFIG_KEY_NOT_FOUND, 0},
      {"[ZYL_AnnotationType:ZYL_ThesaurusEntry]", "[ZYL_AnnotationType:Other]",
       ZYL_ERR_CONFIG_SECTION_NOT_FOUND, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    QSXClZylQuery q;
    std::string file = config_;
    if (std::string(c.from) == "[ZYL_AnnotationType:ZYL_ThesaurusEntry]") {
      std::string text = readFileBytes(config_);
      text.replace(text.find(c.from), std::strlen(c.from), c.to);
      file = dir_ + "nosection.tcf";
      ASSERT_TRUE(writeFileBytes(file, text));
    } else {
      file = variant(c.from, c.to);
    }
    ASSERT_EQ(c.rc, init(q, file));
    if (c.rc == 0) {
      EXPECT_EQ(c.depth, q.get_configuredThesaurusDepth());
    }
  }
  // The configured name: the data location and the base name; ThesPath wins when given.
  QSXClZylQuery q;
  ASSERT_EQ(0, init(q));
  EXPECT_EQ(dir_ + "kovthes", q.get_configuredThesaurusName().getAsCString());
  EXPECT_EQ("", q.get_configuredThesaurusRelation());
  EXPECT_TRUE(q.get_normalizeOptions().normalize);
  ASSERT_EQ(0, init(q, variant("; ThesPath\t= $(DICTPATH)", "ThesPath\t= /thes/path")));
  EXPECT_STREQ("/thes/path/kovthes", q.get_configuredThesaurusName().getAsCString());
}

TEST_F(ZylQuery, FrameworkExceptionsBecomeEngineExceptions) {
  // Without a resource manager the default thesaurus directory cannot be had: the framework's
  // exception (2001) leaves init as the engine's message 1503.
  ZylClResourceManager::deleteInstance();
  QSXClZylQuery q;
  try {
    (void)init(q);
    FAIL() << "no exception";
  } catch (const QSXException &e) {
    EXPECT_EQ(1503u, e.errorId());
    ASSERT_GT(e.locationCount(), 0u);
    EXPECT_STREQ("qsxzylquery", e.locationAtIndex(0)->fileName());
    EXPECT_STREQ("QSXClZylQuery::init(const OsClFilename&,const TCHAR*)",
                 e.locationAtIndex(0)->functionName());
  }
  ZylClResourceManager::createInstance("KWE", "kov");
  // An exception without a code is no conversion: the method answers 5002.
  EXPECT_EQ(5002, QSXClZylQuery::convertZylException(ZylClException(0), "f()", 1, ""));
  EXPECT_THROW(QSXClZylQuery::convertZylException(ZylClException(3005), "f()", 1, ""),
               QSXException);
}

// ---------------------------------------------------------------- analysis

TEST_F(ZylQuery, LemmasOfTheQueryLanguageWhateverTheTasks) {
  QSXClZylQuery q;
  ASSERT_EQ(0, init(q));
  for (QSXClExpansionTasksBitset tasks :
       {tasksOf({QSX_EXPANSION_LEMMA}), QSXClExpansionTasksBitset()}) {
    QSXClZylQueryOutputItemList out;
    ASSERT_EQ(0, analyse(q, "mice", tasks, out)) << q.engineErrorText();
    EXPECT_EQ("Type: Token List \n"
              "1: [<\"mice\" (1,1,1)L>\n"
              "   Expansion List: 1: Type: Lemma List \n"
              "   1: <\"mouse\" (1,1,1)>\n"
              "]",
              printed(out));
    // One compound for the whole text: its term carries the lemma list only.
    ASSERT_EQ(1u, out.size());
    const QSXClZylQueryTerm &mice = out.at(0).get_terms().at(0);
    EXPECT_EQ(1u, mice.get_expansions().size());
    EXPECT_EQ(0, q.finishedRetrievingResults());
  }
}

TEST_F(ZylQuery, ExpansionListsByTaskWithCutOffs) {
  QSXClZylQuery q;
  ASSERT_EQ(0, init(q));
  QSXClZylQueryOutputItemList out;
  ASSERT_EQ(0, analyse(q, "Fast mice", tasksOf({QSX_EXPANSION_SYNONYM, QSX_EXPANSION_INFLECTION,
                                                QSX_EXPANSION_LEMMA}),
                       out));
  ASSERT_EQ(1u, out.size());
  const QSXClZylQueryTermList &terms = out.at(0).get_terms();
  ASSERT_EQ(2u, terms.size());
  EXPECT_EQ("fast", textOf(terms.at(0)));  // lower-cased by the query application
  const QSXClZylQueryOutputItemList *synonyms = listOf(terms.at(0).get_expansions(), ListType::Synonym);
  ASSERT_NE(nullptr, synonyms);
  // The repeated "quick" is one item; expansion items carry their token's numbers.
  EXPECT_EQ((std::vector<std::string>{"quick (1,1,1)", "rapid (1,1,1)", "swift (1,1,1)",
                                      "speedy (1,1,1)", "brisk (1,1,1)"}),
            itemsOf(*synonyms));
  const QSXClZylQueryOutputItemList *forms = listOf(terms.at(1).get_expansions(), ListType::Inflection);
  ASSERT_NE(nullptr, forms);
  EXPECT_EQ((std::vector<std::string>{"mice (2,1,1)", "mouse (2,1,1)"}), itemsOf(*forms));
  EXPECT_EQ(nullptr, listOf(terms.at(1).get_expansions(), ListType::Soundex));

  struct Case {
    unsigned number;
    bool disabled;
    size_t items;
  };
  for (const Case &c : {Case{2, false, 2}, Case{2, true, 5}, Case{0, false, 5}, Case{9, false, 5}}) {
    q.setCutoffNbr(QSX_EXPANSION_SYNONYM, c.number);
    q.setCutoffDisabled(QSX_EXPANSION_SYNONYM, c.disabled);
    ASSERT_EQ(0, analyse(q, "fast", tasksOf({QSX_EXPANSION_SYNONYM}), out));
    const QSXClZylQueryOutputItemList *list =
        listOf(out.at(0).get_terms().at(0).get_expansions(), ListType::Synonym);
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(c.items, list->size()) << c.number << " " << c.disabled;
    EXPECT_EQ("quick (1,1,1)", itemsOf(*list).front());
  }
}

TEST_F(ZylQuery, MaskedWordsEmptyTextsAndTokensAfterTheTerm) {
  QSXClZylQuery q;
  ASSERT_EQ(0, init(q));
  QSXClZylQueryOutputItemList out;
  // A masked word: no lemma list, printed with "*"; without the masking mark it is not masked.
  const char masked[] = "mi\x02";
  ASSERT_EQ(0, analyse(q, masked, tasksOf({QSX_EXPANSION_LEMMA}), out));
  ASSERT_EQ(1u, out.size());
  const QSXClZylQueryTerm &word = out.at(0).get_terms().at(0);
  EXPECT_TRUE(word.isMasked());
  EXPECT_FALSE(word.hasLemmaList());
  EXPECT_NE(std::string::npos, printed(out).find(")*>")) << printed(out);

  ASSERT_EQ(0, analyse(q, "", tasksOf({QSX_EXPANSION_LEMMA}), out));
  EXPECT_TRUE(out.empty());

  // Without the whole-text term every token is a single-term item, numbered in its sentence.
  ASSERT_EQ(0, q.process("Mice run. Mice", 14, ZylClLanguage("en-US"), ZylClCCSID(1208),
                         QSXClExpansionTasksBitset(), 0, 0));
  ASSERT_EQ(0, q.retrieveOutputItemList(out));
  EXPECT_EQ((std::vector<std::string>{"mice (1,1,1)", "run (2,1,1)", "mice (1,2,1)"}),
            itemsOf(out));
}

// A normalized index keeps words in capitals only as written and the others lower-cased: a mask
// of capitals goes out normalised and, as a further form, as typed; any other mask, and every
// mask of an index that lower-cases all words, only normalised.
TEST_F(ZylQuery, MasksOfCapitalsAreAlsoSearchedAsTyped) {
  struct Case {
    const char *section, *text, *word, *typed;  // typed: "" for no further form
  } cases[] = {
      {"QUERY:NORM", "KERN\x02", "kern\x02", "KERN\x02"},
      {"QUERY:NORM", "ZQCAPS\x01", "zqcaps\x01", "ZQCAPS\x01"},
      {"QUERY:NORM", "\x02" "ERNEL", "\x02" "ernel", "\x02" "ERNEL"},
      {"QUERY:NORM", "Kern\x02", "kern\x02", ""},
      {"QUERY:NORM", "kern\x02", "kern\x02", ""},
      {"QUERY:NORM", "KERN2\x02", "kern2\x02", ""},
      {"QUERY:NORM", "KERNEL", "KERNEL", ""},
      {"QUERY:LING", "KERN\x02", "kern\x02", ""},
      {"QUERY:PREC", "KERN\x02", "KERN\x02", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.section) + " " + c.text);
    QSXClZylQuery q;
    ASSERT_EQ(0, q.init(OsClFilename(config_.c_str()), c.section));
    QSXClZylQueryOutputItemList out;
    ASSERT_EQ(0, analyse(q, c.text, QSXClExpansionTasksBitset(), out));
    ASSERT_EQ(1u, out.size()) << printed(out);
    const QSXClZylQueryTerm &word = out.at(0).get_terms().at(0);
    EXPECT_EQ(c.word, textOf(word));
    const QSXClZylQueryOutputItemList *forms = listOf(word.get_expansions(), ListType::Inflection);
    if (!*c.typed) {
      EXPECT_EQ(nullptr, forms) << printed(out);
      continue;
    }
    ASSERT_NE(nullptr, forms) << printed(out);
    ASSERT_EQ(1u, forms->size());
    const QSXClZylQueryTerm &typed = forms->at(0).get_terms().at(0);
    EXPECT_EQ(c.typed, textOf(typed));
    EXPECT_TRUE(typed.isMasked());
  }
}

TEST_F(ZylQuery, ThesaurusTermsAreReParsedIntoLemmaCompounds) {
  QSXClZylQuery q;
  ASSERT_EQ(0, init(q));
  ASSERT_EQ(1, q.thesaurusReset());
  QSXClZylQueryOutputItemList out;
  ASSERT_EQ(0, analyse(q, "car", tasksOf({QSX_EXPANSION_THESAURUS}), out)) << q.engineErrorText();
  ASSERT_EQ(1u, out.size());
  const QSXClZylQueryOutputItemList *related =
      listOf(out.at(0).get_expansions(), ListType::ThesaurusTerm);
  ASSERT_NE(nullptr, related) << printed(out);
  // The two-word term became a compound of "motor" and the lemma of "vehicles"; the one-word
  // term stays a single item with the numbers 0, 0, 0.
  EXPECT_EQ((std::vector<std::string>{"auto (0,0,0)", "[motor (1,1,1) + vehicle (2,1,1)]"}),
            itemsOf(*related));
  // Afterwards the expansion types are off until the next process.
  const ZylClATTypeData &types = q.getEngine()->getATTypeData();
  EXPECT_FALSE(q.getEngine()->isTargetType(types.findType("ZYL_ThesaurusEntry")));
  EXPECT_TRUE(q.getEngine()->isTargetType(types.findType("ZYL_Lemma")));

  // A word the thesaurus does not hold has no thesaurus list; the relation narrows the walk.
  ASSERT_EQ(0, analyse(q, "bicycle", tasksOf({QSX_EXPANSION_THESAURUS}), out));
  EXPECT_EQ(nullptr, listOf(out.at(0).get_expansions(), ListType::ThesaurusTerm));
  ASSERT_EQ(1, q.thesaurusSetRelation("RELATED", 0));
  ASSERT_EQ(0, analyse(q, "road", tasksOf({QSX_EXPANSION_THESAURUS}), out));
  ASSERT_NE(nullptr, listOf(out.at(0).get_expansions(), ListType::ThesaurusTerm));
  ASSERT_EQ(0, analyse(q, "car", tasksOf({QSX_EXPANSION_THESAURUS}), out));
  EXPECT_EQ(nullptr, listOf(out.at(0).get_expansions(), ListType::ThesaurusTerm));

  // A thesaurus that is not there ends the analysis with the plug-in's code.
  ASSERT_EQ(1, q.thesaurusSetName(OsClFilename((dir_ + "nothes").c_str()), 0));
  EXPECT_EQ(ZYL_PLUGIN_ERR_DICTIONARY_NOT_FOUND,
            q.process("car", 3, ZylClCCSID(1208), tasksOf({QSX_EXPANSION_THESAURUS}), true, true));
}

TEST_F(ZylQuery, SoundexPatternMatchesSoundAlikes) {
  QSXClZylQuery q;
  ASSERT_EQ(0, init(q));
  QSXClZylQueryOutputItemList out;
  struct Case {
    const char *word;
    const char *pattern;  // empty: no soundex list
  };
  for (const Case &c : {Case{"Smith", "s\x02m\x02t\x02"}, Case{"Schmidt", "s\x02m\x02" "d\x02"},
                        Case{"Pfister", "p\x02s\x02t\x02r\x02"}, Case{"Tutt", "t\x02t\x02"},
                        Case{"R2D2", ""}}) {
    SCOPED_TRACE(c.word);
    ASSERT_EQ(0, analyse(q, c.word, tasksOf({QSX_EXPANSION_SOUNDEX}), out));
    const QSXClZylQueryOutputItemList *list =
        listOf(out.at(0).get_terms().at(0).get_expansions(), ListType::Soundex);
    if (!*c.pattern) {
      EXPECT_EQ(nullptr, list);
      continue;
    }
    ASSERT_NE(nullptr, list);
    EXPECT_EQ((std::vector<std::string>{std::string(c.pattern) + " (1,1,1)"}), itemsOf(*list));
  }
}

// ---------------------------------------------------------------- thesaurus settings

TEST_F(ZylQuery, SettersWriteOnlyChangedValues) {
  QSXClZylQuery q;
  ASSERT_EQ(0, init(q));
  const OsClFilename upper("C:\\THES\\Big"), lower("c:\\thes\\big");
  ASSERT_FALSE(upper.isCaseSensitive());
  EXPECT_EQ(1, q.thesaurusSetName(upper, 1));
  EXPECT_EQ("C:\\THES\\Big", thesaurusKey(q, "ThesBaseName"));
  q.getEngine()->getConfigCtrl().clearChanged();
  EXPECT_EQ(1, q.thesaurusSetName(lower, 1));  // equal without regard to case: not written
  EXPECT_FALSE(thesaurusChanged(q));
  const OsClFilename slash((dir_ + "Big").c_str()), slashLower((dir_ + "big").c_str());
  EXPECT_EQ(1, q.thesaurusSetName(slash, 1));
  q.getEngine()->getConfigCtrl().clearChanged();
  EXPECT_EQ(1, q.thesaurusSetName(slashLower, 1));  // case-sensitive: written
  EXPECT_TRUE(thesaurusChanged(q));

  EXPECT_EQ(1, q.thesaurusSetDepth(3, 1));
  EXPECT_EQ("3", thesaurusKey(q, "Depth"));
  q.getEngine()->getConfigCtrl().clearChanged();
  EXPECT_EQ(1, q.thesaurusSetDepth(3, 1));
  EXPECT_FALSE(thesaurusChanged(q));
  EXPECT_EQ(1, q.thesaurusSetRelation("SYNONYM", 1));
  EXPECT_EQ("SYNONYM", thesaurusKey(q, "RelationName"));

  EXPECT_EQ(1, q.thesaurusReset());
  EXPECT_EQ(dir_ + "kovthes", thesaurusKey(q, "ThesBaseName"));
  EXPECT_EQ("1", thesaurusKey(q, "Depth"));
  EXPECT_EQ("", thesaurusKey(q, "RelationName"));
}

TEST_F(ZylQuery, FirstReconfigurationOfAFreshEngineRunsTheDummyDocument) {
  QSXClZylQuery q;
  ASSERT_EQ(0, init(q));
  EXPECT_EQ(0, q.get_engineUsed());
  ASSERT_EQ(1, q.thesaurusSetDepth(2, 0));
  // The dummy document was processed (its language stays with the emptied document) and loaded
  // the delay-loaded thesaurus plug-in, which the reconfiguration reached.
  EXPECT_EQ(1, q.get_engineUsed());
  EXPECT_EQ(ZylClLanguage(31, 1), q.getEngine()->getDocData().getLanguage());
  EXPECT_EQ(0u, q.getEngine()->getDocData().getDocBuffer().getSize());
  // A bad relation now fails the reconfiguration: the setter answers 0 and tries again on the
  // same call; the key keeps its former value.
  const size_t logged = q.getEngine()->getLogFacility().getEntries().size();
  EXPECT_EQ(0, q.thesaurusSetRelation("LOWER", 0));
  EXPECT_EQ("(none)", thesaurusKey(q, "RelationName"));  // the master file has none
  EXPECT_EQ(0, q.thesaurusSetRelation("LOWER", 0));
  EXPECT_EQ(logged + 2, q.getEngine()->getLogFacility().getEntries().size());
  for (const char *bad : {"RELATED(0)", "RELATED(129)", "synonym"})
    EXPECT_EQ(0, q.thesaurusSetRelation(bad, 0)) << bad;
  EXPECT_EQ(1, q.thesaurusSetRelation("RELATED(12)", 0));
  EXPECT_EQ(1, q.thesaurusSetRelation("SYNONYM", 0));

  // Later reconfigurations do not run it again.
  QSXClZylQueryOutputItemList out;
  ASSERT_EQ(0, analyse(q, "mice", QSXClExpansionTasksBitset(), out, "de-DE"));
  ASSERT_EQ(1, q.thesaurusSetDepth(4, 0));
  EXPECT_EQ(ZylClLanguage("de-DE"), q.getEngine()->getDocData().getLanguage());

  // The reset answers 0 when its one reconfiguration fails (here a relation name that the
  // section got behind the bridge's back).
  ASSERT_EQ(1, q.thesaurusSetRelation("", 0));
  ZylClConfigTypes section(q.getEngine()->getConfigCtrl(), "ZYL_ThesaurusEntry");
  ASSERT_EQ(0u, section.init());
  ASSERT_EQ(0u, section.assignValue("RelationName", "BOGUS"));
  EXPECT_EQ(0, q.thesaurusReset());
  ASSERT_EQ(0u, section.assignValue("RelationName", ""));
  EXPECT_EQ(1, q.thesaurusReset());
}

// Searches reset the thesaurus before every query: with nothing changed since the last
// successful reconfiguration the reset answers as one would, and an ended engine still refuses.
TEST_F(ZylQuery, ResetWithNothingChangedAnswersAsAReconfigurationWould) {
  QSXClZylQuery q;
  ASSERT_EQ(0, init(q));
  QSXClZylQueryOutputItemList out;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(1, q.thesaurusReset());
    ASSERT_EQ(0, analyse(q, "car", tasksOf({QSX_EXPANSION_THESAURUS}), out)) << q.engineErrorText();
    EXPECT_NE(nullptr, listOf(out.at(0).get_expansions(), ListType::ThesaurusTerm)) << printed(out);
  }
  ASSERT_EQ(0, q.deInit());
  EXPECT_EQ(0, q.thesaurusReset());
}

// ---------------------------------------------------------------- fuzz

TEST_F(ZylQuery, ClientTextNeverCrashesTheAnalysis) {
  QSXClZylQuery q;
  ASSERT_EQ(0, init(q));
  const KovFuzzEntry entry = [&](const uint8_t *data, size_t size) {
    return qsxZylQueryFuzzEntry(q, data, size);
  };
  EXPECT_GT(kovReplayCorpus(std::string(KOV_FIXTURE_DIR) + "/fuzz/zylquery/", entry,
                            KovReplayCuts::Every),
            0u);
  std::mt19937 random(79);
  std::vector<uint8_t> bytes;
  for (int run = 0; run < 400; ++run) {
    bytes.resize(random() % 40);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(random() % 4 ? 'a' + random() % 26 : random());
    EXPECT_EQ(0, entry(bytes.data(), bytes.size()));
  }
}

}  // namespace
