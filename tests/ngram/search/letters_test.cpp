// Words with letters end to end: a whole-call search over an index built by the creation calls.
#include <cstring>
#include <string>

#include "common/fs/plainfile.h"
#include "ngram/search/vltdriver.h"
#include "tests/ngram/search/searchfix.h"

namespace {

class VltLettersTest : public VltSearchFixture {
protected:
  // Documents of the result file of a one-word search, as "d d d", or the status.
  std::string search(const char *text, int precision = 100, char mask = 0) {
    VLT_STRUCTWORD w;
    std::memset(&w, 0, sizeof w);
    w.type = 'W';
    w.casesens = 'N';
    w.precision = static_cast<int16_t>(precision);
    w.wordp = text;
    w.wordlen = static_cast<int16_t>(std::strlen(text));
    w.mask[0] = static_cast<uint8_t>(mask);
    VLT_STATUS st{};
    int32_t docs = 0, occs = 0;
    const std::string d = dir();
    VLTsearch(1, &w, "1", "abc", d.c_str(), "letters.res", nullptr, d.c_str(), 7, nullptr, 0, nullptr, &docs,
              &occs, &st);
    if (st.retcode != 0) return "error " + std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
    std::string out = resultFileDocs(d + "/letters.res");
    return out == "missing" ? out : out + " (" + std::to_string(docs) + ")";
  }
};

TEST_F(VltLettersTest, WholeCallSearchFindsWordsWithLetters) {
  build({{1, "hello world"}, {2, "World peace"}, {3, "help 42"}, {4, "wordy hello"}});
  EXPECT_EQ(search("world"), "1 2 (2)");
  EXPECT_EQ(search("hello world"), "1 (1)");
  EXPECT_EQ(search("wor*", 100, '*'), "1 2 4 (3)");
  EXPECT_EQ(search("help 42"), "3 (1)");
  EXPECT_EQ(search("wordl", 80), "1 2 4 (3)");  // two letters swapped; "wordy" within 80 per cent
  EXPECT_EQ(search("planet"), " (0)");
}

}  // namespace
