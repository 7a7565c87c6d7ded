// Thesaurus expansion of n-gram queries over dictionaries registered with the thesaurus library:
// the default dictionary "kovnthes" in the instance's KOVNLPSSRV directory, and dictionaries the
// query's thesaurus settings name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/engine/ngram/ngramquery.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/support/qsxtest.h"
#include "tests/thesaurus/nuxttest.h"

using namespace ngramquery;

namespace {

const char kDefinition[] = ":WORDS :SYNONYM\ncar\nautomobile\nauto\n"
                           ":WORDS :RELATED(12)\ncar\ngarage\n"
                           ":WORDS :RELATED\ncar\nroad\n"
                           ":WORDS :SYNONYM\nsolo\nsolo\n";

class NgramThesaurus : public StartedInstanceTest {
protected:
  void SetUp() override {
    qsxSemTimeouts().stopPauseMs = 20;  // the daemon stop's pause
    StartedInstanceTest::SetUp();
    ling_ = dir() + "ling/";
    mkdir(ling_.c_str(), 0700);
    ASSERT_EQ(0u, nuxttest::regist(ling_, "kovnthes", kDefinition, 0).retcode);
    QSXDocScope e(QSXIndexID("IDX", 3));
    scope_.add(&e);
  }

  // The query of one plain criterion: a plain term "x", then the thesaurus term.
  std::unique_ptr<QSXVLTIntQuery> build(const std::string &text, const char *relation,
                                        QSXThesaurusOptions *settings = nullptr) {
    QSXSearchArgument a;
    a.add(term("x"));
    a.add(thesaurusTerm(text, relation));
    QSXQueryTokenList list;
    list.add(criterion(a));
    DirBuilder b(&scope_, settings, dirs_, dir() + "none/");
    return std::unique_ptr<QSXVLTIntQuery>(static_cast<QSXVLTIntQuery *>(b.construct(*env_, list)));
  }
  // The words of a query from the third on (the expansions), in small letters.
  static std::vector<std::string> expansions(QSXVLTIntQuery &q) {
    std::vector<std::string> out;
    QSXVLTIntSearchTermArray &w = q.get_termArray();
    for (uint16_t i = 2; i < w.get_count(); ++i)
      out.push_back(nuxttest::lower(std::string(w.get_words()[i].wordp, w.get_words()[i].wordlen)));
    return out;
  }

  std::string ling_;
  QSXSearchScope scope_;
  IndexDirs dirs_;
};

} // namespace

TEST_F(NgramThesaurus, RelationsOfTheDefaultDictionary) {
  struct Case {
    const char *word;
    const char *relation;
    const char *order;
    std::vector<std::string> words;
  } cases[] = {
      {"car", "SYNONYM", " ( 1 + ( 2 + 3 + 4 ) )", {"automobile", "auto"}},
      {"car", "RELATED(12)", " ( 1 + ( 2 + 3 ) )", {"garage"}},
      {"car", "RELATED", " ( 1 + ( 2 + 3 ) )", {"road"}},
      {"car", nullptr, " ( 1 + ( 2 + 3 + 4 + 5 + 6 ) )", {"automobile", "auto", "garage", "road"}},
      {"solo", nullptr, " ( 1 + ( 2 ) )", {}},
      {"bicycle", nullptr, " ( 1 + ( 2 ) )", {}},  // not in the dictionary: no expansion
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + (c.relation ? c.relation : "-"));
    std::unique_ptr<QSXVLTIntQuery> q = build(c.word, c.relation);
    EXPECT_EQ(c.order, searchOrder(*q));
    std::vector<std::string> got = expansions(*q);
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = c.words;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(want, got);
    EXPECT_EQ(1u, q->get_wordInfCount());
    // The thesaurus term's own word keeps its text and options.
    EXPECT_EQ(c.word, std::string(q->get_termArray().get_words()[1].wordp,
                                  q->get_termArray().get_words()[1].wordlen));
  }
  for (const char *bad : {"RELATED(0)", "RELATED(129)", "LOWER", "synonym"}) {
    SCOPED_TRACE(bad);
    QSXException e = exceptionOf([&] { build("car", bad); });
    EXPECT_EQ(440u, e.errorId());
    EXPECT_STREQ(bad, e.insert(1));
  }
}

TEST_F(NgramThesaurus, DictionariesOfTheSettings) {
  // A directory without a name: "kovnthes" there.
  KovTempDir other("kovnth");
  ASSERT_EQ(0u, nuxttest::regist(other.path(), "kovnthes", ":WORDS :SYNONYM\ncar\nvan\n", 0).retcode);
  ASSERT_EQ(0u, nuxttest::regist(other.path(), "mine", ":WORDS :SYNONYM\ncar\ncart\n", 0).retcode);
  QSXThesaurusOptions settings;
  settings.name = OsClFilename(other.path().c_str());
  EXPECT_EQ(std::vector<std::string>{"van"}, expansions(*build("car", nullptr, &settings)));
  // A directory and a name; depth 0 counts as 1.
  settings.name = OsClFilename((other.path() + "mine").c_str());
  settings.depth = 0;
  EXPECT_EQ(std::vector<std::string>{"cart"}, expansions(*build("car", nullptr, &settings)));
  // A dictionary that does not exist: the lookup's failure names it.
  settings.name = OsClFilename((other.path() + "absent").c_str());
  QSXException e = exceptionOf([&] { build("car", nullptr, &settings); });
  EXPECT_EQ(440u, e.errorId());
  EXPECT_EQ(other.path() + "absent", e.insert(1));
  EXPECT_STREQ("543/208", e.insert(2));
  // A term longer than a thesaurus word is refused, not cut to a word the dictionary holds.
  e = exceptionOf([&] { build("car" + std::string(62, 'x'), nullptr); });
  EXPECT_EQ(440u, e.errorId());
  EXPECT_STREQ("503/210", e.insert(2));
}
