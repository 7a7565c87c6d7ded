// The linguistic services over the master configuration's update and query applications with the
// tokeniser and the linguistic plug-in, a German dictionary that the tests write, and a recording
// word writer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/ling/lingservices.h"
#include "engine/ling/zylerror.h"
#include "platform/textanalysis/errors.h"
#include "services/config/zylconfig.h"
#include "services/error/exception.h"
#include "tests/support/fuzzreplay.h"
#include "tests/support/testutil.h"

namespace {

const char kGerman[] =
    "# Test dictionary: German.\n"
    "[lemma]\n"
    "\xC3\x84" "pfel\tApfel\t2\n"
    "Birnen\tBirne\t2\n";

// One written entry: its text (low bytes of the host-order units, or '?' above 255), its flags
// and positions.
struct Recorded {
  std::string text;
  std::vector<uint16_t> units;
  uint32_t singleByte, paragraph, sentence, word, doc;
  uint16_t section, language;
};

class RecordingWriter : public QSXWordEntryWriter {
public:
  void writeWordEntry(QSXWordEntry &e) override {
    Recorded r{};
    for (unsigned i = 0; i + 1 < e.WLen + 1u && 2 * i < e.WLen; ++i) {
      uint16_t u;
      std::memcpy(&u, e.word + 2 * i, 2);
      r.units.push_back(u);
      r.text += u <= 0xFF ? static_cast<char>(u) : '?';
    }
    r.singleByte = e.singleByte;
    r.paragraph = e.paragraphCounter;
    r.sentence = e.sentenceCounter;
    r.word = e.wordCounter;
    r.doc = e.Doc;
    r.section = e.SecId;
    r.language = e.Lang;
    entries.push_back(r);
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const Recorded &r : entries) out.push_back(r.text);
    return out;
  }
  std::vector<Recorded> entries;
};

const unsigned short kGerman_ = 4841;  // de-DE

class LingServices : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = temp_.path();
    ASSERT_FALSE(dir_.empty());
    if (dir_.back() != '/') dir_ += '/';
    ASSERT_TRUE(writeFileBytes(dir_ + "deutsch.dic", kGerman));
    ASSERT_EQ(1, QSXZylConfigFile::createZylMasterConfigFile(OsClFilename((dir_ + "kovzyl.tcf").c_str())));
    master_ = QSXLocation(dir_.c_str());
    index_ = QSXLocation((dir_ + "index/").c_str());
  }

  unsigned long part(QSXLingServices &ling, const std::string &text, unsigned short ccsid,
                     unsigned short language = 0) {
    return ling.updateDocProcessAndGenerateWordEntries(text.data(), text.size(),
                                                       QSXEnumLanguage(language),
                                                       QSXEnumCCSID(ccsid), 4, 7, writer_);
  }

  // The master file with the section `from` renamed to `to`, as the index's own file.
  // The master file with the section `from` renamed to `to`, as the index's own file.
  void ownFile(const std::string &from, const std::string &to) {
    std::string text = readFileBytes(dir_ + "kovzyl.tcf");
    const size_t at = text.find("[ZYL_Application:" + from + "]");
    ASSERT_NE(std::string::npos, at);
    text.replace(at + 17, from.size(), to);
    ::mkdir((dir_ + "index").c_str(), 0700);
    ASSERT_TRUE(writeFileBytes(dir_ + "index/kovzyl.tcf", text));
  }

  KovTempDir temp_{"lingsvc"};
  std::string dir_;
  QSXLocation master_, index_;
  RecordingWriter writer_;
};

TEST_F(LingServices, KeyChoiceFollowsTheIndexFileOrTheMasterFileByType) {
  QSXLingServices ling(master_, master_, master_);
  struct Case {
    QSXIndexType type;
    const char *update, *query;
  } cases[] = {{QSX_LING, "UPDATE:LING", "QUERY:LING"},
               {QSX_PREC, "UPDATE:PREC", "QUERY:PREC"},
               {QSX_NORM, "UPDATE:NORM", "QUERY:NORM"}};
  for (const Case &c : cases) {
    EXPECT_STREQ(c.update, ling.chooseZylAppKey(index_, c.type, true));
    EXPECT_STREQ(c.query, ling.chooseZylAppKey(index_, c.type, false));
    EXPECT_EQ(dir_ + "kovzyl.tcf", ling.get_configFile().getAsCString());
  }
  for (QSXIndexType bad : {QSXIndexType(2), QSXIndexType(4)}) {
    try {
      ling.updateInit(index_, bad);
      ADD_FAILURE() << "no exception";
    } catch (const QSXException &e) {
      EXPECT_EQ(118u, e.errorId());
    }
    EXPECT_EQ(nullptr, ling.get_updateBridge());  // raised before a bridge is touched
  }
  ownFile("QUERY:PREC", "QUERY");
  EXPECT_STREQ("QUERY", ling.chooseZylAppKey(index_, QSX_LING, false));
  EXPECT_STREQ("UPDATE", ling.chooseZylAppKey(index_, QSX_LING, true));
  EXPECT_EQ(dir_ + "index/kovzyl.tcf", ling.get_configFile().getAsCString());
  ling.queryInit(index_, QSX_LING);
  QSXClZylQuery *bridge = ling.get_queryBridge();
  ASSERT_NE(nullptr, bridge);
  EXPECT_FALSE(bridge->get_normalizeOptions().normalize);  // the PREC section under "QUERY"
  ling.chooseZylAppKey(master_, QSX_PREC, false);           // moves the file away ...
  ling.queryInit(index_, QSX_LING);                          // ... and a second init does nothing
  EXPECT_EQ(dir_ + "kovzyl.tcf", ling.get_configFile().getAsCString());
  EXPECT_EQ(bridge, ling.get_queryBridge());
}

// Mended: a failed queryInit records no location, so the next search of the index tries again.
TEST_F(LingServices, FailedQueryInitIsTriedAgainAndFrameworkCodesBecomeMessages) {
  QSXLingServices ling(master_, master_, master_);
  ownFile("QUERY:PREC", "OTHER");
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      ling.queryInit(index_, QSX_LING);
      ADD_FAILURE() << "no exception";
    } catch (const QSXException &e) {
      EXPECT_EQ(1508u, e.errorId());
    }
    EXPECT_EQ(QSXLocation(), ling.get_queryLocation());
  }
  ownFile("QUERY:PREC", "QUERY");
  ling.queryInit(index_, QSX_LING);
  EXPECT_EQ(index_, ling.get_queryLocation());
  // 3005 out of updateInit: 1508, the code's name and the file's path.
  try {
    ling.updateInit(index_, QSX_LING);
    ADD_FAILURE() << "no exception";
  } catch (const QSXException &e) {
    EXPECT_EQ(1508u, e.errorId());
    const std::string text = e.text() ? e.text() : "";
    EXPECT_NE(std::string::npos, text.find("ZYL_ERR_CONFIG_SECTION_NOT_FOUND")) << text;
    EXPECT_NE(std::string::npos, text.find(dir_ + "index/kovzyl.tcf")) << text;
  }
}

// The single-byte flag by code page, and mended: a word with a character above U+00FF goes
// with the flag clear ("ı" U+0131 is 0xD5 in 850).
TEST_F(LingServices, SingleByteFlagFollowsTheCodePageAndTheWord) {
  QSXLingServices ling(master_, master_, master_);
  ling.updateInit(index_, QSX_PREC);
  struct Case {
    const char *name;
    std::string text;
    unsigned short ccsid;
    std::vector<uint32_t> flags;
  } cases[] = {{"850", "haus caf\x82", 850, {1, 1}},
               {"850 dotless i", "haus d\xD5van", 850, {1, 0}},
               {"819", "haus", 819, {1}},
               {"500", "\x88\x81\xA4\xA2", 500, {1}},
               {"1208", "haus caf\xC3\xA9", 1208, {0, 0}},
               {"13488", std::string("h\0a\0u\0s\0", 8), 13488, {0}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writer_.entries.clear();
    ling.updateDocStart();
    part(ling, c.text, c.ccsid);
    ling.updateDocEnd();
    std::vector<uint32_t> flags;
    for (const Recorded &r : writer_.entries) flags.push_back(r.singleByte);
    EXPECT_EQ(c.flags, flags);
  }
  ASSERT_EQ(1u, writer_.entries.size());
  EXPECT_EQ(4u, writer_.entries[0].section);
  EXPECT_EQ(7u, writer_.entries[0].doc);
}

// Lengths, paragraphs across parts, the running count and the language cache.
TEST_F(LingServices, PartsNumberParagraphsOnAndCountTheDocument) {
  QSXLingServices ling(master_, master_, master_);
  ling.updateInit(index_, QSX_PREC);
  ling.updateDocStart();
  EXPECT_EQ(0, ling.get_updateBridge()->getDocumentLanguage().getLanguage());
  EXPECT_EQ(4u, part(ling, "aaa\n\nbbb\n\nccc " + std::string(200, 'x'), 850));
  EXPECT_EQ(0, ling.get_updateBridge()->getDocumentLanguage().getLanguage());  // 0 kept
  ASSERT_EQ(4u, writer_.entries.size());
  EXPECT_EQ(127u, writer_.entries[3].units.size());  // 254 bytes
  EXPECT_EQ(7u, part(ling, "ddd\n\neee fff", 850, kGerman_));
  EXPECT_EQ(41, ling.get_updateBridge()->getDocumentLanguage().getLanguage());
  std::vector<uint32_t> paragraphs;
  for (const Recorded &r : writer_.entries) paragraphs.push_back(r.paragraph);
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 3, 4, 5, 5}), paragraphs);
  ling.updateDocEnd();
  ling.updateDocStart();
  EXPECT_EQ(1u, part(ling, "ggg", 850));
  EXPECT_EQ(1u, writer_.entries.back().paragraph);
  EXPECT_EQ(0, ling.get_updateBridge()->getDocumentLanguage().getLanguage());  // back to empty
  ling.updateDocEnd();
}

// A framework exception without a code is no conversion: the bridge answers 5002, which the
// services report as 1502; the entries written before it stay written.
TEST_F(LingServices, FrameworkExceptionWithoutCodeIs1502) {
  struct Throwing : RecordingWriter {
    void writeWordEntry(QSXWordEntry &e) override {
      RecordingWriter::writeWordEntry(e);
      if (entries.size() == 2) throw ZylClException(0);
    }
  } writer;
  QSXLingServices ling(master_, master_, master_);
  ling.updateInit(index_, QSX_PREC);
  ling.updateDocStart();
  const std::string text = "eins zwei drei";
  try {
    ling.updateDocProcessAndGenerateWordEntries(text.data(), text.size(), QSXEnumLanguage(0),
                                                QSXEnumCCSID(850), 1, 1, writer);
    ADD_FAILURE() << "no exception";
  } catch (const QSXException &e) {
    EXPECT_EQ(1502u, e.errorId());
  }
  EXPECT_EQ(2u, writer.entries.size());
  ling.updateDocEnd();
  QSXWordEntry entry;
  unsigned long count = 0;
  writer.entries.clear();
  EXPECT_EQ(5002u, ling.get_updateBridge()->docProcessAndGenerateWordEntries(
                       text.data(), text.size(), ZylClCCSID(850), entry, writer, count));
}

// Lower-casing keeps all-upper-case words unless ConvertAllUpperCaseToLowerCase holds.
TEST_F(LingServices, LowerCasingFollowsTheAllUpperCaseSwitch) {
  struct Case {
    const char *section;
    std::vector<std::string> words;
  } cases[] = {{"UPDATE:NORM", {"WORT", "wort", "wort"}},
               {"UPDATE:LING", {"wort", "wort", "wort"}},
               {"UPDATE:PREC", {"WORT", "Wort", "wort"}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.section);
    ownFile(c.section, "UPDATE");
    QSXLingServices ling(master_, master_, master_);
    ling.updateInit(index_, QSX_PREC);
    writer_.entries.clear();
    ling.updateDocStart();
    part(ling, "WORT Wort wort", 850, kGerman_);
    ling.updateDocEnd();
    EXPECT_EQ(c.words, writer_.texts());
    ASSERT_TRUE(writeFileBytes(dir_ + "index/kovzyl.tcf", ""));
    std::remove((dir_ + "index/kovzyl.tcf").c_str());
  }
}

TEST_F(LingServices, LinguisticUpdateWritesLemmasNormalised) {
  const std::string text = "\x8Epfel und Birnen";  // "Äpfel" in 850
  // The linguistic update puts a word as written beside its lemma, at its place.
  struct Case {
    QSXIndexType type;
    std::vector<std::string> words;
    std::vector<uint32_t> places;
  } cases[] = {{QSX_LING, {"apfel", "aepfel", "und", "birne", "birnen"}, {0, 0, 1, 2, 2}},
               {QSX_PREC, {"\xC4pfel", "und", "Birnen"}, {0, 1, 2}}};
  for (const Case &c : cases) {
    QSXLingServices ling(master_, master_, master_);
    ling.updateInit(index_, c.type);
    writer_.entries.clear();
    ling.updateDocStart();
    part(ling, text, 850, kGerman_);
    ling.updateDocEnd();
    EXPECT_EQ(c.words, writer_.texts());
    ASSERT_EQ(c.places.size(), writer_.entries.size());
    for (size_t i = 0; i < writer_.entries.size(); ++i) {
      EXPECT_EQ(c.places[i], writer_.entries[i].word);
      EXPECT_EQ(1u, writer_.entries[i].sentence);
      EXPECT_EQ(1u, writer_.entries[i].paragraph);
    }
  }
}

// Under the linguistic update a document keeps its words whatever its language: with a lemma
// dictionary the lemmas, each followed by the word as written where it differs, without one (no language, or a language the linguistic plug-in does not
// know) every token as written, normalised. Two rounds, so that language changes both ways are
// seen. A word too long for the dictionary's requests also stays, as written.
TEST_F(LingServices, LinguisticUpdateKeepsTheWordsOfEveryLanguage) {
  const std::string text = "\x8Epfel und Birnen. Birnen";  // "Äpfel" in 850
  const std::vector<std::string> lemmas = {"apfel", "aepfel", "und", "birne", "birnen", "birne", "birnen"};
  const std::vector<std::string> tokens = {"\xE4pfel", "und", "birnen", "birnen"};
  struct Case {
    unsigned short language;
    const std::vector<std::string> &words;
  } cases[] = {{0, tokens}, {kGerman_, lemmas}, {0, tokens}, {8554, tokens}, {4365, tokens}};
  QSXLingServices ling(master_, master_, master_);
  ling.updateInit(index_, QSX_LING);
  for (int round = 0; round < 2; ++round) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.language);
      writer_.entries.clear();
      ling.updateDocStart();
      part(ling, text, 850, c.language);
      ling.updateDocEnd();
      EXPECT_EQ(c.words, writer_.texts());
      if (writer_.entries.size() != 4) continue;
      const uint32_t positions[4][2] = {{0, 1}, {1, 1}, {2, 1}, {0, 2}};  // word (from 0), sentence
      for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(positions[i][0], writer_.entries[i].word);
        EXPECT_EQ(positions[i][1], writer_.entries[i].sentence);
        EXPECT_EQ(1u, writer_.entries[i].paragraph);
      }
    }
  }
  writer_.entries.clear();
  ling.updateDocStart();
  part(ling, std::string(40000, 'x') + " Birnen", 850, kGerman_);
  ling.updateDocEnd();
  EXPECT_EQ((std::vector<std::string>{std::string(127, 'x'), "birne", "birnen"}), writer_.texts());
}

// Random text in every code page of the fuzz entry under the linguistic update: short enough
// entries, positions from 1, or a QSXException; and the replay corpus.
TEST_F(LingServices, FuzzEntrySurvivesRandomTextAndTheCorpus) {
  QSXLingServices ling(master_, master_, master_);
  ling.updateInit(index_, QSX_LING);
  std::mt19937 random(80);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes(1 + random() % 400);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(random() % 4 ? 'a' + random() % 30 : random());
    ASSERT_EQ(0, qsxLingUpdateFuzzEntry(ling, bytes.data(), bytes.size())) << round;
  }
  EXPECT_GT(kovReplayCorpus(KOV_FIXTURE_DIR "/fuzz/lingupdate/",
                            [&](const uint8_t *d, size_t n) { return qsxLingUpdateFuzzEntry(ling, d, n); }),
            0u);
}

}  // namespace
