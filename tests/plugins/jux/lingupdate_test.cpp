// The linguistic plug-in under the linguistic services' update with the master configuration:
// documents in the languages that the configuration gives the plug-in to split but that have no
// language number of its own (Japanese and Korean) still give word entries, under the precise
// and the linguistic update alike.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ling/lingservices.h"
#include "services/config/zylconfig.h"
#include "tests/support/testutil.h"

namespace {

// One word entry as (UTF-8 text, word, sentence, paragraph, single-byte flag).
struct Word {
  std::string text;
  uint32_t word, sentence, paragraph, singleByte;
  bool operator==(const Word &o) const {
    return text == o.text && word == o.word && sentence == o.sentence &&
           paragraph == o.paragraph && singleByte == o.singleByte;
  }
};

std::ostream &operator<<(std::ostream &os, const Word &w) {
  return os << "'" << w.text << "' " << w.word << "." << w.sentence << "." << w.paragraph
            << (w.singleByte ? " sb" : "");
}

class Recorder : public QSXWordEntryWriter {
public:
  void writeWordEntry(QSXWordEntry &e) override {
    Word w{"", e.wordCounter, e.sentenceCounter, e.paragraphCounter, e.singleByte};
    for (unsigned i = 0; 2 * i + 1 < e.WLen; ++i) {
      uint16_t u;
      std::memcpy(&u, e.word + 2 * i, 2);
      if (u < 0x80) {
        w.text += static_cast<char>(u);
      } else if (u < 0x800) {
        w.text += static_cast<char>(0xC0 | u >> 6);
        w.text += static_cast<char>(0x80 | (u & 0x3F));
      } else {
        w.text += static_cast<char>(0xE0 | u >> 12);
        w.text += static_cast<char>(0x80 | (u >> 6 & 0x3F));
        w.text += static_cast<char>(0x80 | (u & 0x3F));
      }
    }
    words.push_back(w);
  }
  std::vector<Word> words;
};

TEST(JuxLingUpdate, JapaneseAndKoreanDocumentsGiveWordsUnderBothUpdateKeys) {
  KovTempDir temp("juxling");
  std::string dir = temp.path();
  ASSERT_FALSE(dir.empty());
  if (dir.back() != '/') dir += '/';
  ASSERT_EQ(1, QSXZylConfigFile::createZylMasterConfigFile(OsClFilename((dir + "kovzyl.tcf").c_str())));
  const QSXLocation master(dir.c_str()), index((dir + "index/").c_str());

  // Katakana, Hangul and Latin words split at blanks and marks (of three characters at least:
  // the configuration's stop-word filter drops shorter ones); the linguistic update lower-cases.
  const std::string japanese = "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 ABC. "  // テスト
                               "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF";          // データ
  const std::string korean = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 ABC. "  // 한국어
                             "\xEB\xAC\xB8\xEC\x9E\xA5\xEB\x93\xA4";          // 문장들
  struct Case {
    QSXIndexType type;
    unsigned short language;
    const std::string &text;
    std::vector<Word> words;
  } cases[] = {
      {QSX_PREC, 10564, japanese,
       {{"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", 0, 1, 1, 0}, {"ABC", 1, 1, 1, 0},
        {"\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF", 0, 2, 1, 0}}},
      {QSX_LING, 10564, japanese,
       {{"\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", 0, 1, 1, 0}, {"abc", 1, 1, 1, 0},
        {"\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF", 0, 2, 1, 0}}},
      {QSX_PREC, 11438, korean,
       {{"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", 0, 1, 1, 0}, {"ABC", 1, 1, 1, 0},
        {"\xEB\xAC\xB8\xEC\x9E\xA5\xEB\x93\xA4", 0, 2, 1, 0}}},
      {QSX_LING, 11438, korean,
       {{"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", 0, 1, 1, 0}, {"abc", 1, 1, 1, 0},
        {"\xEB\xAC\xB8\xEC\x9E\xA5\xEB\x93\xA4", 0, 2, 1, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.language) + (c.type == QSX_LING ? " LING" : " PREC"));
    QSXLingServices ling(master, master, master);
    ling.updateInit(index, c.type);
    Recorder writer;
    // Twice, after a document in English, so that the switch from a language with a language
    // number and a second document in the same language are both seen.
    for (unsigned short language : {static_cast<unsigned short>(6011), c.language, c.language}) {
      writer.words.clear();
      ling.updateDocStart();
      const unsigned long count = ling.updateDocProcessAndGenerateWordEntries(
          c.text.data(), c.text.size(), QSXEnumLanguage(language), QSXEnumCCSID(1208), 4, 7,
          writer);
      ling.updateDocEnd();
      if (language == 6011) continue;
      EXPECT_EQ(c.words, writer.words);
      EXPECT_EQ(c.words.size(), count);
    }
  }
}

}  // namespace
