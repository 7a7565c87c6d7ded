// Dictionary names and file sets, header and record layouts, reads and writes of the four files,
// and damaged dictionaries.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "tests/support/testutil.h"
#include "thesaurus/nuxtdict.h"

namespace {

// Exercises the thesaurus dictionary's on-disk format, from choosing file names up to reading a
// complete set back. The name and layout tests work mainly on strings and small buffers, while the
// fixture writes a three-word set into a private directory before each of its tests. Those tests
// then read the set, damage it one spot at a time, or rename and remove it. Failures show in a
// status holding retcode and errcode, which starts out cleared here so that leftover codes are not
// taken for a new result.
NUXT_STATUS cleared() {
  NUXT_STATUS st;
  nuxt_StatusClear(&st);
  return st;
}

// A dictionary name has 1 to 8 characters. A directory argument may hold two parts separated by a
// tab, and the limit of 127 characters applies to each part, so a short first part does not excuse
// a 128-character second one.
TEST(NuxtNames, CheckNamesTable) {
  const std::string d127(127, 'd');
  const std::string d128(128, 'd');
  struct Case {
    const char *name;
    const char *dict;
    std::string dir;
    bool ok;
  } cases[] = {
      {"8 characters", "abcdefgh", "/tmp", true},
      {"9 characters", "abcdefghi", "/tmp", false},
      {"empty name", "", "/tmp", false},
      {"empty directory", "a", "", false},
      {"127-character part", "a", d127, true},
      {"128-character part", "a", d128, false},
      {"second part 128", "a", "/x\t" + d128, false},
      {"two parts", "a", "/x\t/y", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nuxt_CheckNames(c.dict, c.dir.c_str()), c.ok);
  }
  // Null pointers stand outside the table because its std::string directory cannot hold one.
  EXPECT_FALSE(nuxt_CheckNames(nullptr, "/tmp"));
  EXPECT_FALSE(nuxt_CheckNames("a", nullptr));
}

// Set 0 uses the plain extensions wdf, wdv, grf and grv in index order. Sets 1 and 2 put their
// number in place of the middle letter, so wdf becomes w1f and grf becomes g2f.
TEST(NuxtNames, PathsOfTheSetsAndTheRootDirectory) {
  std::string n[NUXT_FILES];
  nuxt_MakePaths("th", "/d", 1, n);
  EXPECT_EQ(n[0], "/d/th.w1f");
  EXPECT_EQ(n[3], "/d/th.g1v");
  // The root directory already ends in a separator, so none is added: the result is "/th.wdf", not
  // "//th.wdf".
  nuxt_MakePaths("th", "/", 0, n);
  EXPECT_EQ(n[0], "/th.wdf");
  nuxt_MakePaths("th", "/d", 2, n);
  EXPECT_EQ(n[2], "/d/th.g2f");
  // With two directory parts the lock file name is built from the first one, here "/".
  EXPECT_EQ(nuxt_MakeName("th", "/\t/e", "lk1"), "/th.lk1");
}

TEST(NuxtNames, SecondDirectoryWinsPerFile) {
  KovTempDir a, b;
  // Only wdf exists, and only in the second directory. The choice is made file by file: wdf
  // resolves to the second directory, while names found in neither fall back to the first, so one
  // set may span both.
  ASSERT_TRUE(writeFileBytes(b.file("th.wdf"), "x"));
  const std::string dirs = a.path() + "\t" + b.path();
  std::string n[NUXT_FILES];
  nuxt_MakePaths("th", dirs.c_str(), 0, n);
  // The parts end with '/', so the names hold a doubled separator, which the system ignores.
  EXPECT_EQ(n[NUXT_WDF], b.path() + "/th.wdf");
  EXPECT_EQ(n[NUXT_WDV], a.path() + "/th.wdv");
  EXPECT_EQ(n[NUXT_GRV], a.path() + "/th.grv");
}

TEST(NuxtFiles, ExistsCountsTheSet) {
  KovTempDir d;
  NUXT_STATUS st = cleared();
  EXPECT_EQ(nuxt_Exists("th", d.path().c_str(), &st), 0);
  EXPECT_EQ(st.retcode, 0u);
  // Empty files are enough, because presence is what counts, not content. Two files of four return
  // 0 just as an absent set does; only the status 541/304 tells a partial set from a missing one.
  ASSERT_TRUE(writeFileBytes(d.file("th.wdf"), ""));
  ASSERT_TRUE(writeFileBytes(d.file("th.wdv"), ""));
  EXPECT_EQ(nuxt_Exists("th", d.path().c_str(), &st), 0);
  EXPECT_EQ(st.retcode, 541u);
  EXPECT_EQ(st.errcode, 304u);
  ASSERT_TRUE(writeFileBytes(d.file("th.grf"), ""));
  ASSERT_TRUE(writeFileBytes(d.file("th.grv"), ""));
  // The status still carries 541/304 from the partial set and must be reset before zero is
  // expected.
  st = cleared();
  EXPECT_EQ(nuxt_Exists("th", d.path().c_str(), &st), 1);
  EXPECT_EQ(st.retcode, 0u);
}

TEST(NuxtLayout, HeaderAndRecordsEncodeBigEndian) {
  NUXT_DICTHEADER h;
  h.words = 2;
  h.groups = 1;
  h.maxGroupsOfWord = 1;
  h.maxRelationsOfWord = 1;
  h.maxMembersOfGroup = 2;
  h.codepage = 5;
  uint8_t raw[NUXT_HEADER_SIZE];
  nuxt_EncodeHeader(h, raw);
  // Big-endian words: the magic "NUXT", version 0x100, words at byte 8, groups at 12, and the four
  // maxima from byte 24 on. The codepage is a single byte at 40, followed by zeros.
  EXPECT_EQ(compactHex(raw, 44),
            "4e55585400000100000000020000000100000000000000000000000100000001"
            "0000000200000000" "05000000");
  NUXT_STATUS st = cleared();
  NUXT_DICTHEADER back;
  ASSERT_EQ(nuxt_DecodeHeader(raw, &back, &st), 0u);
  EXPECT_EQ(back.maxMembersOfGroup, 2u);
  raw[7] = 0;  // version 0 is accepted
  EXPECT_EQ(nuxt_DecodeHeader(raw, &back, &st), 0u);
  raw[6] = 1;
  raw[7] = 1;  // 257
  EXPECT_EQ(nuxt_DecodeHeader(raw, &back, &st), 542u);
  EXPECT_EQ(st.errcode, 314u);
  st = cleared();
  // The version bytes still say 257 here, so getting 541/313 instead of 542/314 shows that the
  // magic is checked before the version.
  raw[0] = 'X';
  EXPECT_EQ(nuxt_DecodeHeader(raw, &back, &st), 541u);
  EXPECT_EQ(st.errcode, 313u);

  NUXT_WORDREC w;
  w.offset = 0x01020304;
  w.keyLength = 5;
  w.relations = 1;
  w.groups = 2;
  w.flags = NUXT_REMOVED;
  uint8_t wr[NUXT_WORDREC_SIZE];
  nuxt_EncodeWordRec(w, wr);
  // Five 4-byte fields make 20 bytes: offset, key length, relation count, group count, flags. The
  // relation count comes before the group count, although the data file stores the group numbers
  // first.
  EXPECT_EQ(compactHex(wr, sizeof wr), "0102030400000005000000010000000280000000");
  NUXT_GROUPREC g;
  g.offset = 8;
  g.bytes = 16;
  g.members = 2;
  g.code = {3, 129};
  uint8_t gr[NUXT_GROUPREC_SIZE];
  nuxt_EncodeGroupRec(g, gr);
  EXPECT_EQ(compactHex(gr, sizeof gr), "0000000800000010000000020000000003810000");
  // Kinds 1 and 2 are each other's inverse and kind 3 is its own; the second number is kept, so
  // {1, 130} turns into {2, 130}.
  EXPECT_EQ(nuxt_InverseCode({1, 130}), (NUXT_RELCODE{2, 130}));
  EXPECT_EQ(nuxt_InverseCode({3, 2}), (NUXT_RELCODE{3, 2}));
  EXPECT_TRUE(nuxt_CodeWellFormed({255, 0}));
  EXPECT_FALSE(nuxt_CodeWellFormed({4, 1}));
  EXPECT_FALSE(nuxt_CodeWellFormed({3, 3}));
}

// A small dictionary: words "alpha" (5 bytes, 2 relations, in group 0), "be" (removed) and
// "cat" (in group 0); group 0 with members alpha and cat and the relation word be.
class NuxtDictFiles : public ::testing::Test {
protected:
  // Writes the header first, then the words in number order, then the group. The header's counts
  // and maxima must already fit what follows, and its word count of 3 includes the removed word. A
  // failed ASSERT here keeps the test body from running.
  void SetUp() override {
    nuxt_MakePaths("th", dir.path().c_str(), 0, names);
    NUXT_FILESET set;
    NUXT_STATUS st = cleared();
    ASSERT_EQ(nuxt_OpenFiles(&set, names, "wb", &st), 0u);
    NUXT_DICTHEADER h;
    h.words = 3;
    h.groups = 1;
    h.removedWords = 1;
    h.maxGroupsOfWord = 1;
    h.maxRelationsOfWord = 2;
    h.maxMembersOfGroup = 2;
    h.maxRelWordsOfGroup = 1;
    h.codepage = 5;
    ASSERT_EQ(nuxt_WriteHeader(&set, h, &st), 0u);
    const uint32_t groups[] = {0};
    // Each relation gives a word number, a code and a strength. The second one points at word 1,
    // which is removed; reading accepts that, since the number itself is in range.
    const NUXT_WORDREL rels[] = {{2, {3, 1}, 90}, {1, {1, 1}, 100}};
    ASSERT_EQ(nuxt_WriteWord(&set, groups, 1, rels, 2, key("alpha"), 5, 0, &st), 0u);
    ASSERT_EQ(nuxt_WriteWord(&set, nullptr, 0, nullptr, 0, key("be"), 2, NUXT_REMOVED, &st), 0u);
    ASSERT_EQ(nuxt_WriteWord(&set, groups, 1, nullptr, 0, key("cat"), 3, 0, &st), 0u);
    NUXT_GROUPREC g;
    g.members = 2;
    g.relWords = 1;
    g.code = {3, 1};
    // Members come first, then relation words, matching members = 2 and relWords = 1. Members
    // carry the code {255, 0}; the relation word "be" has a real code.
    const NUXT_GROUPMEMBER entries[] = {{0, 100, {255, 0}}, {2, 80, {255, 0}}, {1, 50, {2, 1}}};
    ASSERT_EQ(nuxt_WriteGroup(&set, g, entries, &st), 0u);
    ASSERT_EQ(nuxt_CloseFiles(&set, &st), 0u);
  }
  static const uint8_t *key(const char *s) { return reinterpret_cast<const uint8_t *>(s); }
  // Opens the set and checks its header, returning the retcode of the step that failed, or 0. The
  // caller closes the set even when the header was refused.
  uint32_t openRead(NUXT_FILESET &set, NUXT_STATUS &st) {
    if (nuxt_OpenFiles(&set, names, "rb", &st) != 0) return st.retcode;
    return nuxt_ReadHeader(&set, nullptr, &st);
  }
  KovTempDir dir;
  // The four paths of set 0, indexed by NUXT_WDF and its siblings; filled by SetUp.
  std::string names[NUXT_FILES];
};

TEST_F(NuxtDictFiles, WordsAndGroupsReadBackAtTheirOffsets) {
  // Word n at 80 + 20n; a 5-byte key takes 8 bytes before the group numbers.
  const std::string wdf = readFileBytes(names[NUXT_WDF]);
  ASSERT_EQ(wdf.size(), 80u + 3 * 20);
  // The record of "cat": data offset 32, key length 3, no relations, one group, no flags.
  EXPECT_EQ(compactHex(wdf.substr(80 + 20 * 2, 20)), "0000002000000003000000000000000100000000");
  const std::string wdv = readFileBytes(names[NUXT_WDV]);
  EXPECT_EQ(compactHex(wdv.substr(0, 12)), "616c706861000000" "00000000");
  EXPECT_EQ(readFileBytes(names[NUXT_GRF]).size(), 20u);

  NUXT_FILESET set;
  NUXT_STATUS st = cleared();
  ASSERT_EQ(openRead(set, st), 0u);
  NuxtWord w;
  const uint32_t all = NUXT_WANT_KEY | NUXT_WANT_GROUPS | NUXT_WANT_RELATIONS;
  ASSERT_EQ(nuxt_ReadWord(&set, 0, all, &w, &st), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(w.key), w.rec.keyLength), "alpha");
  ASSERT_EQ(w.rec.relations, 2u);
  EXPECT_EQ(w.relations[0].word, 2u);
  EXPECT_EQ(w.relations[0].strength, 90);
  EXPECT_EQ(w.relations[1].code, (NUXT_RELCODE{1, 1}));
  EXPECT_EQ(w.groups[0], 0u);
  EXPECT_EQ(nuxt_ReadWord(&set, 1, all, &w, &st), 1);  // removed: no data read
  ASSERT_EQ(nuxt_ReadWord(&set, 2, NUXT_WANT_KEY, &w, &st), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(w.key), 3), "cat");
  NuxtGroup g;
  ASSERT_EQ(nuxt_ReadGroup(&set, 0, NUXT_WANT_ENTRIES, &g, &st), 0);
  EXPECT_EQ(g.rec.code, (NUXT_RELCODE{3, 1}));
  EXPECT_EQ(g.entries[1].word, 2u);
  EXPECT_EQ(g.entries[2].code, (NUXT_RELCODE{2, 1}));
  // Meeting the removed word returned 1 but left the status at zero, so it does not count as an
  // error.
  EXPECT_EQ(st.retcode, 0u);
  EXPECT_EQ(nuxt_CloseFiles(&set, &st), 0u);
}

TEST_F(NuxtDictFiles, DamagedDictionariesAreErrors) {
  struct Case {
    const char *name;
    int file;
    // Offsets follow from the layout. Word record 0 starts at 80, so byte 87 is the low byte of
    // its key length and 91 that of its relation count, where 3 exceeds the header's 2. Setting
    // byte 11 to 9 announces nine words, which need 80 + 9 * 20 = 260 bytes, but the file has 140.
    size_t at;      // byte to change, or npos to cut the file at `cut`
    uint8_t value;
    size_t cut;
    // True when opening must already fail; otherwise the damage shows only once a word or the
    // group is read.
    bool headerFails;
    uint32_t rc, ec;
  } cases[] = {
      {"short header", NUXT_WDF, std::string::npos, 0, 40, true, 519, 365},
      {"word count beyond the file", NUXT_WDF, 11, 9, 0, true, 541, 366},
      {"group count beyond the file", NUXT_WDF, 15, 2, 0, true, 541, 366},
      {"key length 0", NUXT_WDF, 87, 0, 0, false, 541, 379},
      {"key length 200", NUXT_WDF, 87, 200, 0, false, 541, 379},
      {"relations above the header's maximum", NUXT_WDF, 91, 3, 0, false, 541, 379},
      {"data offset beyond the data file", NUXT_WDF, 80, 0x7f, 0, false, 541, 379},
      {"relation names no word", NUXT_WDV, 15, 9, 0, false, 541, 380},
      {"group number names no group", NUXT_WDV, 11, 1, 0, false, 541, 380},
      {"group entry bytes disagree", NUXT_GRF, 7, 8, 0, false, 541, 362},
      {"group entry names no word", NUXT_GRV, 3, 7, 0, false, 541, 363},
      {"group data cut", NUXT_GRV, std::string::npos, 0, 10, false, 541, 362},
  };
  const std::string original[NUXT_FILES] = {
      readFileBytes(names[0]), readFileBytes(names[1]), readFileBytes(names[2]),
      readFileBytes(names[3])};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // All four files are restored each round, so that a case sees its own damage alone.
    for (int i = 0; i < NUXT_FILES; ++i) ASSERT_TRUE(writeFileBytes(names[i], original[i]));
    std::string bytes = original[c.file];
    if (c.at == std::string::npos) bytes.resize(c.cut);
    else bytes[c.at] = static_cast<char>(c.value);
    ASSERT_TRUE(writeFileBytes(names[c.file], bytes));
    NUXT_FILESET set;
    NUXT_STATUS st = cleared();
    const uint32_t rc = openRead(set, st);
    if (c.headerFails) {
      EXPECT_EQ(rc, c.rc);
    } else {
      ASSERT_EQ(rc, 0u);
      const uint32_t all = NUXT_WANT_KEY | NUXT_WANT_GROUPS | NUXT_WANT_RELATIONS;
      NuxtWord w;
      NuxtGroup g;
      bool failed = false;
      // Only negative results are failures, as removed word 1 returns 1. The loop stops at the
      // first failure, so the status keeps that error's codes.
      for (uint32_t n = 0; n < 3 && !failed; ++n) failed = nuxt_ReadWord(&set, n, all, &w, &st) < 0;
      // The group is read only after the words passed, so a group case also proves that its damage
      // leaves the words readable.
      if (!failed) failed = nuxt_ReadGroup(&set, 0, NUXT_WANT_ENTRIES, &g, &st) < 0;
      EXPECT_TRUE(failed);
    }
    EXPECT_EQ(st.retcode, c.rc);
    EXPECT_EQ(st.errcode, c.ec);
    (void)nuxt_CloseFiles(&set, nullptr);
  }
}

TEST_F(NuxtDictFiles, RenameAndRemoveSets) {
  std::string set1[NUXT_FILES];
  nuxt_MakePaths("th", dir.path().c_str(), 1, set1);
  NUXT_STATUS st = cleared();
  ASSERT_EQ(nuxt_RenameSet(names, set1, &st), 0u);
  EXPECT_TRUE(fileExists(set1[NUXT_GRV]));
  EXPECT_FALSE(fileExists(names[NUXT_WDF]));
  // A missing source stops with both names.
  EXPECT_EQ(nuxt_RenameSet(names, set1, &st), 516u);
  EXPECT_EQ(st.errcode, 360u);
  EXPECT_EQ(std::string(st.fname1), names[0]);
  EXPECT_EQ(std::string(st.fname2), set1[0]);
  st = cleared();
  EXPECT_EQ(nuxt_RemoveSet(set1, &st), 0u);
  EXPECT_EQ(dir.entryCount(), 0);
  EXPECT_EQ(nuxt_RemoveSet(set1, &st), 0u);  // nothing left: no failure
  NUXT_FILESET set;
  // Opening for reading does not create files: after the removal it fails on the first name, with
  // 510/357.
  EXPECT_EQ(nuxt_OpenFiles(&set, names, "rb", &st), 510u);
  EXPECT_EQ(st.errcode, 357u);
  EXPECT_EQ(std::string(st.fname1), names[0]);
}

}  // namespace
