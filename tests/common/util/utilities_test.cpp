// Tests of the memory pool, the random numbers, the MD5 digest, the printable forms and the
// pattern matchers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/util/md5.h"
#include "common/util/mempool.h"
#include "common/util/random.h"
#include "common/util/strep.h"
#include "common/util/stringmatch.h"
#include "tests/support/md5vectors.h"

namespace {
// Checks the utility classes against known answers: block numbers and addresses for the pool,
// fixed sequences and digests for the random numbers and MD5, literal lines for the printable
// forms, and pointers into the text for the matchers. The string search is also compared with
// std::string::find on random input. PoolErrors gathers the error ids a pool reports, so a test
// can check both the null result and the reason for it. The random generator is seeded through a
// static function, so its test seeds again before relying on a value.
struct PoolErrors {
  std::vector<uint32_t> ids;
  // Static, so that it can serve as a plain function pointer; the object arrives through the data
  // pointer given to setErrorHandler along with it.
  static void handler(const _VeDuError &e, void *data) {
    EXPECT_EQ(CO_POOL_ERROR_CLASS, e.errorClass);
    static_cast<PoolErrors *>(data)->ids.push_back(e.errorId);
  }
};
}  // namespace

TEST(CoClMemoryPool, FixedPoolRefusesWhatCanNeverFit) {
  // The requested sizes are raised: 100 bytes become a 4096-byte page, of which 4072 are usable,
  // and the threshold 10 becomes 256. The 0 means no further blocks, so 5000 bytes can never fit.
  CoClMemoryPool pool(100, 0, 10);
  PoolErrors errors;
  pool.setErrorHandler(&PoolErrors::handler, &errors);
  EXPECT_EQ(4072u, pool.getCapacityForFirstBlock());
  EXPECT_EQ(256u, pool.getThreshold());
  EXPECT_EQ(0u, pool.getCapacityForSubsequentBlocks());

  EXPECT_EQ(nullptr, pool.allocateB(5000));
  ASSERT_EQ(1u, errors.ids.size());
  EXPECT_EQ(CO_POOL_ERROR_TOO_LARGE, errors.ids[0]);

  // Fill the first block; every later request fails with 1000082.
  unsigned long block = 0;
  char *p = static_cast<char *>(pool.allocateB(4000, &block));
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(1u, block);
  std::memset(p, 0xAB, 4000);
  // 4000 + 72 uses up the 4072 bytes exactly. Both sizes are multiples of 8, so no padding comes
  // between them and even one more byte must fail.
  char *q = static_cast<char *>(pool.allocateB(72));
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(p + 4000, q);
  EXPECT_EQ(0u, pool.getCurrentFreeSize());
  EXPECT_EQ(nullptr, pool.allocateB(1));
  EXPECT_EQ(2u, errors.ids.size());
  EXPECT_EQ(CO_POOL_ERROR_TOO_LARGE, errors.ids.back());
  EXPECT_EQ(1u, pool.getNumberOfBlocks());
}

// A size whose alignment would wrap is refused, never served as a tiny allocation; page
// rounding saturates instead of wrapping.
TEST(CoClMemoryPool, RefusesSizesWhoseAlignmentWouldWrap) {
  CoClMemoryPool pool(4096, 4096, 256);
  PoolErrors errors;
  pool.setErrorHandler(&PoolErrors::handler, &errors);
  // Rounding up to a multiple of 8 would pass ULONG_MAX for these three sizes and wrap to 0.
  // ULONG_MAX stands for "cannot be aligned"; ULONG_MAX - 7 is itself a multiple of 8 and comes
  // back unchanged below.
  for (unsigned long size : {ULONG_MAX, ULONG_MAX - 1, ULONG_MAX - 6}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(ULONG_MAX, pool.getAlignedSizeFor(size));
    EXPECT_EQ(nullptr, pool.allocateB(size));
    ASSERT_FALSE(errors.ids.empty());
    EXPECT_EQ(CO_POOL_ERROR_TOO_LARGE, errors.ids.back());
  }
  EXPECT_EQ(ULONG_MAX - 7, pool.getAlignedSizeFor(ULONG_MAX - 7));
  EXPECT_EQ(0u, CoClMemoryPool::alignToPageSize(ULONG_MAX) % 4096);
  // Together with the line above this leaves one possible value, ULONG_MAX - 4095, the highest
  // multiple of the page size.
  EXPECT_GT(CoClMemoryPool::alignToPageSize(ULONG_MAX), ULONG_MAX - 4096);
  // The refused requests must have taken neither a block nor a byte.
  EXPECT_EQ(1u, pool.getNumberOfBlocks());
  EXPECT_EQ(4072u, pool.getCurrentFreeSize());
}

TEST(CoClMemoryPool, MarkAndReleaseAcrossBlocks) {
  CoClMemoryPool pool(4096, 4096, 256);
  EXPECT_EQ(4072u, pool.getCapacityForSubsequentBlocks());
  ASSERT_NE(nullptr, pool.allocateB(100));
  // The mark lies behind the first request, which takes 104 bytes after alignment.
  void *mark = pool.getCurrentStateHandle();
  unsigned long block = 0;
  // 104 + 3904 = 4008 bytes still fit into the 4072 of block 1. The 64 left cannot hold the next
  // 4000, which opens block 2, and the 72 left there force block 3.
  ASSERT_NE(nullptr, pool.allocateB(3900, &block));
  EXPECT_EQ(1u, block);
  ASSERT_NE(nullptr, pool.allocateB(4000, &block));
  EXPECT_EQ(2u, block);
  ASSERT_NE(nullptr, pool.allocateB(4000, &block));
  EXPECT_EQ(3u, block);
  EXPECT_EQ(3u, pool.getNumberOfBlocks());
  EXPECT_EQ(3u, pool.getCurrentBlock()->number);  // nearly full blocks are left behind

  pool.deleteAt(mark);
  EXPECT_EQ(pool.getFirstBlock(), pool.getCurrentBlock());
  // Blocks still chained behind the first one must be empty, ready to be filled again.
  for (CoClMemoryPoolBlock *b = pool.getFirstBlock()->next; b; b = b->next)
    EXPECT_EQ(b->start, b->free) << "block " << b->number;
  EXPECT_EQ(mark, pool.allocateB(8));  // the marked position is reused

  pool.deleteAll();
  EXPECT_EQ(1u, pool.getNumberOfBlocks());
  EXPECT_EQ(4072u, pool.getCurrentFreeSize());
}

TEST(CoClMemoryPool, AlignmentAndCallerMemory) {
  CoClMemoryPool pool(4096, 0, 256);
  char *a = static_cast<char *>(pool.allocateB(1));
  char *b = static_cast<char *>(pool.allocateB(3));
  // A one-byte request uses up a whole alignment unit, which fixes the address of the next one.
  EXPECT_EQ(a + CoClMemoryPool::kAlignment, b);
  EXPECT_EQ(8192u, CoClMemoryPool::alignToPageSize(4097));

  // Memory of the caller is usable in full, without the 24 bytes a page loses above, and the first
  // request gets its very start, hence the alignas. After 16 bytes 984 remain, so a request for
  // 1000 fails.
  alignas(8) char memory[1000];
  CoClMemoryPool external(memory, sizeof memory);
  EXPECT_EQ(1000u, external.getCapacityForFirstBlock());
  EXPECT_EQ(memory, external.allocateB(16));
  EXPECT_EQ(nullptr, external.allocateB(1000));
}

TEST(CoClRandomNumberGenerator, LinearCongruentialSequence) {
  CoClRandomNumberGenerator rng;
  CoClRandomNumberGenerator::setSeed(1);
  const unsigned expected[] = {16838, 5758, 10113, 17515, 31051};
  for (unsigned e : expected) EXPECT_EQ(e, rng.getRandomNumber());
  CoClRandomNumberGenerator::setSeed(1);
  // With a limit the raw number is scaled, not reduced by a remainder: 16838 / 32767.0 * 100 is
  // 51.38, cut to 51. The limit itself is allowed as a result.
  EXPECT_EQ(static_cast<unsigned>(16838 / 32767.0 * 100), rng.getRandomNumber(100));
  for (int i = 0; i < 1000; ++i) EXPECT_LE(rng.getRandomNumber(10), 10u);
}

TEST(CoClSignature, Rfc1321Vectors) {
  for (const KovMd5Vector &c : kKovMd5Vectors) {
    SCOPED_TRACE(c.input);
    CoClSignature sig(c.input, std::strlen(c.input));
    char hex[33];
    sig.getDigestHex(hex);
    EXPECT_STREQ(c.digest, hex);

    // Fed in uneven pieces, the streaming form gives the same digest.
    CoMD5Context ctx;
    coMD5Init(&ctx);
    size_t len = std::strlen(c.input);
    for (size_t at = 0; at < len;) {
      // The piece sizes run 1, 2, 4, 1, 2, 4 and so on, with the last cut to what is left, so
      // updates start at many different offsets within a digest block.
      size_t n = std::min<size_t>(len - at, 1 + at % 7);
      coMD5Update(&ctx, reinterpret_cast<const unsigned char *>(c.input) + at, n);
      at += n;
    }
    unsigned char digest[16];
    coMD5Final(digest, &ctx);
    EXPECT_EQ(0, std::memcmp(digest, sig.getDigest(), 16));
  }
}

TEST(CoClStrepHexDump, Lines) {
  const unsigned char three[] = {0x41, 0x42, 0x0A};
  // Short data still fills 16 columns, with "__" for a missing byte and '_' in the text part, so
  // lines stay aligned. The form without an offset drops the leading number.
  EXPECT_STREQ("00000010: 41 42 0a __ __ __ __ __ | __ __ __ __ __ __ __ __ | AB._____________",
               CoClStrepHexDump(0x10, three, 3).getString());
  EXPECT_STREQ("41 42 0a __ __ __ __ __ | __ __ __ __ __ __ __ __ | AB._____________",
               CoClStrepHexDump(three, 3).getString());
  unsigned char many[40];
  for (int i = 0; i < 40; ++i) many[i] = static_cast<unsigned char>(0x78 + i);
  // Only 16 bytes are shown; bytes 0x7f and above print as '.'.
  EXPECT_STREQ("ffffffff: 78 79 7a 7b 7c 7d 7e 7f | 80 81 82 83 84 85 86 87 | xyz{|}~.........",
               CoClStrepHexDump(0xffffffffu, many, 40).getString());
  EXPECT_STREQ("0", CoClStrepAddress(nullptr).getString());
  EXPECT_EQ(0, std::strncmp("0x", CoClStrepAddress(many).getString(), 2));
}

TEST(CoTprintf, TaggedLine) {
  testing::internal::CaptureStdout();
  co_tprintf("TAG", "value %d", 5);
  co_tprintf("T2", "ends\n");
  // A newline is added only where the message does not end in one.
  EXPECT_EQ("[TAG] value 5\n[T2] ends\n", testing::internal::GetCapturedStdout());
}

TEST(CoClStringSearch, HorspoolFindsFirstMatch) {
  struct Case {
    const char *pattern, *text;
    int ci, position;
  } cases[] = {
      {"abcb", "bbcbabcb", 0, 4}, {"Abc", "xxABC", 1, 2},  {"Abc", "xxABC", 0, -1},
      {"a", "bbba", 0, 3},        {"abc", "ab", 0, -1},    {"", "xyz", 0, 0},
      {"aab", "aaab", 0, 1},      {"xyz", "xyzxyz", 0, 0}, {"needle", "haystack", 1, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " in " + c.text);
    // Cases such as "aab" in "aaab" catch a shift that is too long: the first try fails at 0 and
    // the match starts just one further on.
    CoClStringSearch s(c.pattern, c.ci);
    const char *r = s.getPattern(c.text);
    if (c.position < 0)
      EXPECT_EQ(nullptr, r);
    else
      EXPECT_EQ(c.text + c.position, r);
  }
  // The length bounds the search: a match beyond it is not found.
  CoClStringSearch s("cd", 0);
  // "cd" starts at index 2 and needs index 3, which a length of 3 cuts off.
  EXPECT_EQ(nullptr, s.getPattern("abcd", 3));
}

TEST(CoClStringSearch, AgreesWithNaiveSearch) {
  std::mt19937 gen(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string text(gen() % 40, ' '), pattern(1 + gen() % 5, ' ');
    // Two letters in both cases make matches and near misses frequent, and the fixed seed repeats
    // the same rounds in each run.
    for (char &c : text) c = "abAB"[gen() % 4];
    for (char &c : pattern) c = "abAB"[gen() % 4];
    int ci = static_cast<int>(gen() % 2);
    std::string t = text, p = pattern;
    // Folding both strings keeps their lengths, so the position found in the copies holds for the
    // original text.
    if (ci) {
      for (char &c : t) c = static_cast<char>(toupper(c));
      for (char &c : p) c = static_cast<char>(toupper(c));
    }
    size_t expected = t.find(p);
    CoClStringSearch s(pattern.c_str(), ci);
    const char *r = s.getPattern(text.data(), text.size());
    SCOPED_TRACE("seed 12345 round " + std::to_string(round) + ": " + pattern + " in " + text);
    if (expected == std::string::npos)
      ASSERT_EQ(nullptr, r);
    else
      ASSERT_EQ(text.data() + expected, r);
  }
}

TEST(CoClStringMatch, WildcardsAndRegularExpressions) {
  CoClStringMatchWildcards w("*.INI", 0);
  const char *text = "setup.ini";
  // A wildcard pattern covers the whole text, so a match is reported as the start of the text.
  EXPECT_EQ(text, w.getPattern(text));
  CoClStringMatchWildcards wcs("*.INI", 1);
  EXPECT_EQ(nullptr, wcs.getPattern(text));

  // CoClGrep has two constructors told apart by argument order: a number first selects the
  // extended syntax, a pattern first is followed by option bits. In "aabbc" the match "bbc" starts
  // at 2; with the option 8 the start of the text is returned instead.
  CoClGrep g(1 /* extended */, "b+c");
  EXPECT_EQ(0, g.getCompileResult());
  const char *abc = "aabbc";
  EXPECT_EQ(abc + 2, g.getPattern(abc));
  EXPECT_EQ(abc, g.getPattern(abc, 8));
  EXPECT_EQ(nullptr, g.getPattern("xyz"));

  CoClGrep ci("HELLO", 2 /* ignore case */);
  const char *hello = "say hello";
  EXPECT_EQ(hello + 4, ci.getPattern(hello));
  CoClGrep anchored("^a", 0);
  EXPECT_EQ(nullptr, anchored.getPattern("abc", 1 /* not at line start */));

  // A pattern that does not compile shows in the compile result, and searching with it finds
  // nothing, even in a text holding the same characters.
  CoClGrep bad(1, "(unclosed");
  EXPECT_NE(0, bad.getCompileResult());
  EXPECT_EQ(nullptr, bad.getPattern("(unclosed"));
}
