// The query parse under random and cut query texts: every input ends in a result, a message or
// an abend, never in a crash or a read outside the data area (run under the sanitizers with
// -DSANITIZE=ON). An input is the query text after the index name and its blank; its first byte
// chooses whether words carry term numbers ("(XR)").
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/engine/search/searchtest.h"
#include "tests/support/fuzzreplay.h"

namespace {

class QueryFuzz : public SearchSession {
protected:
  // The fuzz entry: answers 0 for every input it survived.
  int entry(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    bool xr = data[0] & 1;
    std::string expr(reinterpret_cast<const char *>(data + 1), size - 1);
    try {
      (void)query(expr, (data[0] & 2) ? "QUEF" : "QUER", xr);
    } catch (const QSXException &) {
      // An abend ends the request; the session goes on.
    }
    return 0;
  }
};

TEST_F(QueryFuzz, ReplaysTheCorpusWholeAndCut) {
  std::string dir = std::string(KOV_FIXTURE_DIR) + "/fuzz/internalquery/";
  size_t files = kovReplayCorpus(
      dir, [this](const uint8_t *d, size_t n) { return entry(d, n); }, KovReplayCuts::Every);
  EXPECT_GE(files, 8u);
}

TEST_F(QueryFuzz, RandomAndMutatedTexts) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  const std::string pieces[] = {W("a"),  W("b", 3), " | ", " + ", " K ", " L ", " A5 ", " N3 ",
                                "(",     ")",       "^",   "()",  std::string("M\x01\x00'\x03" "ab*'", 8),
                                "(R'\x01" "a' '\x01" "b')", " X ", " U ", "PN(t)", "FS(",
                                ")FE ", "'", "\xff", std::string(1, '\0')};
  for (int i = 0; i < 400; ++i) {
    std::string text(1, static_cast<char>(gen() & 3));
    int n = 1 + static_cast<int>(gen() % 12);
    for (int k = 0; k < n; ++k) text += pieces[gen() % (sizeof pieces / sizeof pieces[0])];
    for (int flips = static_cast<int>(gen() % 3); flips > 0 && text.size() > 1; --flips)
      text[1 + gen() % (text.size() - 1)] = static_cast<char>(gen());
    std::vector<uint8_t> copy(text.begin(), text.end());
    EXPECT_EQ(entry(copy.data(), copy.size()), 0);
  }
}

} // namespace
