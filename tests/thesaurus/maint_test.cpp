// Clear, information, verification of sound and damaged dictionaries, and the dump.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/fs/plainfile.h"
#include "tests/thesaurus/nuxttest.h"

using namespace nuxttest;

namespace {

// Runs the dictionary's maintenance calls (information, clear, verify and dump) against
// dictionaries that most tests first build by registering a short definition text. Damage is made
// by overwriting a registered dictionary's files with a hand-written set, since a relation to a
// removed word has to be placed there directly. The dump is checked both as exact text and by
// registering it again in a second directory and comparing the relations. Each test keeps its
// files in temporary directories of its own.
bool exists(const KovTempDir &d, const char *f) { return CoPlainFile::exists(d.file(f).c_str()); }

TEST(NuxtMaint, ClearAndInformation) {
  KovTempDir d;
  ASSERT_EQ(regist(d.path(), "th", ":WORDS :SYNONYM\na\nb\n:WORDS\nc\n.LOWER_THAN a\n").retcode, 0u);
  NUXT_DICTINFO info;
  NUXT_STATUS st = cleared();
  // The call returns 3 here, equal to info.words, and 0 on failure. The word "a" counts once
  // although it is a member of one group and a relation word of the other.
  EXPECT_EQ(vltNUXTgetInfo("th", d.path().c_str(), nullptr, &info, nullptr, &st), 3u);
  EXPECT_EQ(st.retcode, 0u);
  EXPECT_EQ(std::string(info.magic, 4), "NUXT");
  EXPECT_EQ(info.version, 256u);
  EXPECT_EQ(info.groups, 2u);
  EXPECT_EQ(info.words, 3u);
  EXPECT_EQ(info.codepage, kCodepage);
  EXPECT_EQ(vltNUXTgetInfo("th", d.path().c_str(), &info, nullptr, nullptr, &st), 0u);
  EXPECT_EQ(st.errcode, 274u);
  // Three of four files: absent.
  ASSERT_TRUE(writeFileBytes(d.file("keep.grv"), ""));
  // Moving one file away leaves an incomplete set, which is reported as 543/275, like a dictionary
  // that is not there. It is moved back below so that the clear meets a complete set.
  ASSERT_EQ(CoPlainFile::rename(d.file("th.grv").c_str(), d.file("keep.grv").c_str()), 0);
  EXPECT_EQ(vltNUXTgetInfo("th", d.path().c_str(), nullptr, &info, nullptr, &st), 0u);
  EXPECT_EQ(st.retcode, 543u);
  EXPECT_EQ(st.errcode, 275u);
  ASSERT_EQ(CoPlainFile::rename(d.file("keep.grv").c_str(), d.file("th.grv").c_str()), 0);
  // Clear: files, word index and lock files gone; clearing nothing succeeds.
  vltNUXTclear("th", d.path().c_str(), &st);
  EXPECT_EQ(st.retcode, 0u) << st.errcode;
  for (const char *f : {"th.wdf", "th.wdv", "th.grf", "th.grv", "th.lk1", "th.lk2", "th.lk3"})
    EXPECT_FALSE(exists(d, f)) << f;
  EXPECT_EQ(vltNUXTgetInfo("th", d.path().c_str(), nullptr, &info, nullptr, &st), 0u);
  EXPECT_EQ(st.retcode, 543u);
  vltNUXTclear("th", d.path().c_str(), &st);
  EXPECT_EQ(st.retcode, 0u);
  // A registration after the clear builds a fresh word index.
  ASSERT_EQ(regist(d.path(), "th", ":WORDS :SYNONYM\nx\ny\n").retcode, 0u);
  EXPECT_EQ(verify(d.path(), "th"), "0/0");
}

// Writes set 0 of `name` by hand: word 0 "a" related to word 1, which is removed.
void writeDamaged(const std::string &dir) {
  std::string names[NUXT_FILES];
  nuxt_MakePaths("th", dir.c_str(), 0, names);
  NUXT_FILESET fs;
  NUXT_STATUS st = cleared();
  ASSERT_EQ(nuxt_OpenFiles(&fs, names, "wb", &st), 0u);
  // The relation count and the removed count agree with the words written below, so the bad
  // relation is the damage to be found.
  NUXT_DICTHEADER h;
  h.words = 2;
  h.removedWords = 1;
  h.maxRelationsOfWord = 1;
  h.codepage = kCodepage;
  ASSERT_EQ(nuxt_WriteHeader(&fs, h, &st), 0u);
  char norm[NUXT_MAX_KEY];
  int len = 0;
  VLT_STATUS vs;
  // Keys are stored in normalized form, so the raw "a" must go through the normalizer of the same
  // codepage first.
  VLTnormalizeWord(kCodepage, "a", 1, norm, sizeof norm, &len, 3, &vs);
  ASSERT_EQ(vs.retcode, 0);
  // Target word 1 is in range for a dictionary of two words, so a plain range check passes; the
  // fault is only that the word is marked removed.
  const NUXT_WORDREL rel{1, NUXT_RELCODE{3, 1}, 100};
  ASSERT_EQ(nuxt_WriteWord(&fs, nullptr, 0, &rel, 1, reinterpret_cast<const uint8_t *>(norm),
                           static_cast<uint32_t>(len), 0, &st), 0u);
  ASSERT_EQ(nuxt_WriteWord(&fs, nullptr, 0, nullptr, 0, reinterpret_cast<const uint8_t *>(norm),
                           static_cast<uint32_t>(len), NUXT_REMOVED, &st), 0u);
  ASSERT_EQ(nuxt_CloseFiles(&fs, &st), 0u);
}

TEST(NuxtMaint, VerificationFindsDamage) {
  KovTempDir d;
  ASSERT_EQ(regist(d.path(), "th", ":WORDS :SYNONYM\na\nb\n").retcode, 0u);
  // Progress runs to 100 % on standard output.
  NUXT_OPTION out = {};
  out.flags = NUXT_OPT_STDOUT;
  NUXT_STATUS st = cleared();
  testing::internal::CaptureStdout();
  vltNUXTverify("th", d.path().c_str(), &out, nullptr, nullptr, &st);
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(st.retcode, 0u) << st.errcode;
  EXPECT_NE(text.find("Verify start..."), std::string::npos);
  EXPECT_NE(text.find("100%"), std::string::npos);
  EXPECT_NE(text.find("Verify end"), std::string::npos);
  // An ASSERT inside the helper ends only the helper, so this wrapper is needed to stop the test
  // too. The helper opens set 0 with "wb" and thereby replaces the contents of the registered
  // files.
  ASSERT_NO_FATAL_FAILURE(writeDamaged(d.path()));
  EXPECT_EQ(verify(d.path(), "th"), "541/269");
  NUXT_OPTION bad = {};
  // The dictionary is still damaged, so errcode 201 instead of 269 shows that the flags are
  // refused before the files are verified.
  bad.flags = 0x10;
  vltNUXTverify("th", d.path().c_str(), &bad, nullptr, nullptr, &st);
  EXPECT_EQ(st.errcode, 201u);
  KovTempDir none;
  EXPECT_EQ(verify(none.path(), "th"), "543/253");
}

struct Dumped {
  NUXT_STATUS st;
  // The output file as it stands after the call; empty when it could not be read.
  std::string text;
};

// Dumps the whole dictionary when word is null, else the groups that involve the word. The output
// is always dump.txt in the dictionary's directory, so a second call on the same directory needs
// NUXT_OPT_OVERWRITE.
Dumped dump(const KovTempDir &d, const NUXT_WORD *word, uint16_t flags = 0) {
  const std::string out = d.file("dump.txt");
  NUXT_FILEPARM fp = fileParm(out);
  NUXT_OPTION opt = {};
  opt.flags = flags;
  Dumped r;
  r.st = cleared();
  vltNUXTdump("th", d.path().c_str(), word, &fp, &opt, nullptr, &r.st);
  std::string bytes;
  if (CoPlainFile::readWhole(out.c_str(), bytes, 1 << 20) == 0) r.text = bytes;
  return r;
}

TEST(NuxtMaint, DumpWritesTheDefinitionSyntax) {
  KovTempDir d;
  ASSERT_EQ(regist(d.path(), "th",
                   ":WORDS :RELATED(3)\ncar\n.SYNONYM_OF auto :70\n"
                   ":WORDS :SYNONYM\nbike\ncycle :60\n"
                   ":WORDS\nvan\n.HIGHER_THAN auto\n")
                .retcode,
            0u);
  Dumped r = dump(d, nullptr);
  ASSERT_EQ(r.st.retcode, 0u) << r.st.errcode;
  // Words come out in normalized upper case, and relation words stand before members, so AUTO
  // precedes CAR although the input had car first. A number appears only where the input gave one,
  // such as :70.
  EXPECT_EQ(r.text,
            ":WORDS:RELATED(3)\n  .SYNONYM_OF  AUTO  :70\n  CAR\n"
            ":WORDS:SYNONYM\n  BIKE\n  CYCLE  :60\n"
            ":WORDS\n  .HIGHER_THAN  AUTO\n  VAN\n");
  // An existing output file without the overwrite bit: 540, nothing written.
  r = dump(d, nullptr);
  EXPECT_EQ(r.st.retcode, 540u);
  EXPECT_EQ(r.st.errcode, 279u);
  // The groups of a word that is only a relation word elsewhere.
  NUXT_WORD w;
  std::memset(&w, 0, sizeof w);
  std::memcpy(w.text, "auto", 4);
  w.length = 4;
  w.precision = 100;
  // "auto" is a member of no group, yet both groups that relate to it are dumped and the bike
  // group is left out. The lower-case text matches the stored AUTO.
  r = dump(d, &w, NUXT_OPT_OVERWRITE);
  ASSERT_EQ(r.st.retcode, 0u) << r.st.errcode;
  EXPECT_EQ(r.text,
            ":WORDS:RELATED(3)\n  .SYNONYM_OF  AUTO  :70\n  CAR\n"
            ":WORDS\n  .HIGHER_THAN  AUTO\n  VAN\n");
  std::memcpy(w.text, "zzz", 3);
  // The buffer now holds "zzzo", so the length of 3 is what limits the word to "zzz".
  w.length = 3;
  r = dump(d, &w, NUXT_OPT_OVERWRITE);
  EXPECT_EQ(r.st.retcode, 552u);
  EXPECT_EQ(r.st.errcode, 222u);
  // The dump registers again as the same dictionary.
  r = dump(d, nullptr, NUXT_OPT_OVERWRITE);
  KovTempDir e;
  ASSERT_EQ(regist(e.path(), "th", r.text).retcode, 0u);
  EXPECT_EQ(readDict(e.path(), "th").relations, readDict(d.path(), "th").relations);
}

}  // namespace
