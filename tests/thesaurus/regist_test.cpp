// Registration: parameter checks, word numbers, relations and strengths, duplicate blocks,
// inconsistent definitions, the word index, replacement and a registration killed at each step
// of its replacement.
#include <gtest/gtest.h>

#include <string>

#include "common/fs/plainfile.h"
#include "ngram/store/vltmaint.h"
#include "tests/thesaurus/nuxttest.h"

using namespace nuxttest;

namespace {

const char *const kCarBlock =
    ":WORDS :SYNONYM\n"
    "car\n"
    "automobile :80\n"
    ".LOWER_THAN vehicle\n";

TEST(NuxtRegist, BlockWithSynonymsAndAHigherWord) {
  KovTempDir d;
  NUXT_STATUS st = regist(d.path(), "th", kCarBlock);
  ASSERT_EQ(st.retcode, 0u) << st.errcode;
  DictView v = readDict(d.path(), "th");
  ASSERT_EQ(v.rc, 0u);
  EXPECT_EQ(v.header.words, 3u);
  EXPECT_EQ(v.header.groups, 1u);
  EXPECT_EQ(v.header.codepage, kCodepage);
  EXPECT_EQ(v.header.maxMembersOfGroup, 2u);
  EXPECT_EQ(v.header.maxRelWordsOfGroup, 1u);
  // Members come sorted (automobile, car), then the relation word: numbers follow that order.
  ASSERT_EQ(v.words, (std::vector<std::string>{"automobile", "car", "vehicle"}));
  // car (100) with automobile (80): f(80, 100) = 79 * 99 / 99 + 1 = 80.
  EXPECT_EQ(v.relations["car"], "automobile synonym 80; vehicle higher 100");
  EXPECT_EQ(v.relations["automobile"], "car synonym 80; vehicle higher 80");
  EXPECT_EQ(v.relations["vehicle"], "automobile lower 80; car lower 100");
  // The word index holds one item document per word.
  VLT_CPARM cp;
  int32_t docs[2] = {0, 0};
  VLT_STATUS vs;
  const uint8_t itemIndex = 3;
  EXPECT_EQ(VLTgetIndexInfo("th", d.path().c_str(), &cp, docs, &itemIndex, &vs), 2);
  EXPECT_EQ(vs.retcode, 0);
  EXPECT_EQ(cp.index_purpose, 3);
  EXPECT_EQ(cp.codepage, kCodepage);
  // Lock files: .lk3 marks the dictionary complete; the work files and set 1 are gone.
  EXPECT_TRUE(CoPlainFile::exists(d.file("th.lk3").c_str()));
  for (const char *f : {"th.w1f", "th.$00", "th.$20", "th.rpl"})
    EXPECT_FALSE(CoPlainFile::exists(d.file(f).c_str())) << f;
  EXPECT_EQ(verify(d.path(), "th"), "0/0");
}

TEST(NuxtRegist, CombinedStrengthsUseTheFirstOccurrence) {
  KovTempDir d;
  // a has 50 at its first occurrence and 100 later; b 80; c 100.
  NUXT_STATUS st = regist(d.path(), "th",
                          ":WORDS :RELATED\na :50\nb :80\n"
                          ":WORDS :SYNONYM\na\nc\n");
  ASSERT_EQ(st.retcode, 0u) << st.errcode;
  DictView v = readDict(d.path(), "th");
  // f(80, 50) = 79 * 49 / 99 + 1 = 40; f(100, 50) = 99 * 49 / 99 + 1 = 50.
  EXPECT_EQ(v.relations["a"], "b related 40; c synonym 50");
  EXPECT_EQ(v.relations["b"], "a related 40");
  // c sees a at the strength of a's occurrence in c's block (100).
  EXPECT_EQ(v.relations["c"], "a synonym 100");
  EXPECT_EQ(v.groupCount["a"], 2u);
  EXPECT_EQ(nuxt_Combine(1, 1), 1);
  EXPECT_EQ(nuxt_Combine(100, 100), 100);
  EXPECT_EQ(nuxt_Combine(99, 100), 99);
}

TEST(NuxtRegist, DuplicateBlocksAndInconsistentDefinitions) {
  KovTempDir d;
  std::string warnings;
  NUXT_STATUS st = regist(d.path(), "th",
                          ":WORDS :SYNONYM\nx\ny\n.LOWER_THAN z\n"
                          ":WORDS :RELATED\ny\nx\n.LOWER_THAN z\n",
                          NUXT_OPT_STDERR, &warnings);
  ASSERT_EQ(st.retcode, 0u) << st.errcode;
  EXPECT_NE(warnings.find("vltC704W: Warning: line 5: Equivalent to the block in line 1.  Discarded."),
            std::string::npos)
      << warnings;
  DictView v = readDict(d.path(), "th");
  EXPECT_EQ(v.header.groups, 1u);
  EXPECT_EQ(v.relations["x"], "y synonym 100; z higher 100");

  KovTempDir e;
  st = regist(e.path(), "th",
              ":WORDS\np\n.LOWER_THAN q\n"
              ":WORDS\nq\n.LOWER_THAN p\n",
              NUXT_OPT_STDERR, &warnings);
  ASSERT_EQ(st.retcode, 0u) << st.errcode;
  EXPECT_NE(warnings.find("vltC706W: Warning: Inconsistent definition of `P' is found."),
            std::string::npos)
      << warnings;
  EXPECT_NE(warnings.find("`Q'"), std::string::npos);
  v = readDict(e.path(), "th");
  EXPECT_EQ(v.relations["p"], "q higher 100; q lower 100");
  EXPECT_EQ(verify(e.path(), "th"), "0/0");
}

TEST(NuxtRegist, ParameterAndDefinitionFailures) {
  KovTempDir d;
  const std::string def = d.file("x.def");
  ASSERT_TRUE(writeFileBytes(def, kCarBlock));
  NUXT_CODEPAGE cp = {};
  cp.codepage = kCodepage;
  NUXT_OPTION quiet = {};
  struct Case {
    const char *what;
    void (*spoil)(NUXT_FILEPARM *, NUXT_CODEPAGE *, NUXT_OPTION *);
    uint32_t rc, ec;
  } cases[] = {
      {"kind 1", [](NUXT_FILEPARM *f, NUXT_CODEPAGE *, NUXT_OPTION *) { f->kind = 1; }, 503, 103},
      {"kind 3", [](NUXT_FILEPARM *f, NUXT_CODEPAGE *, NUXT_OPTION *) { f->kind = 3; }, 503, 105},
      {"no name", [](NUXT_FILEPARM *f, NUXT_CODEPAGE *, NUXT_OPTION *) { f->fname = ""; }, 503, 104},
      {"format", [](NUXT_FILEPARM *f, NUXT_CODEPAGE *, NUXT_OPTION *) { f->format = 1; }, 503, 106},
      {"code page 0", [](NUXT_FILEPARM *, NUXT_CODEPAGE *c, NUXT_OPTION *) { c->codepage = 0; }, 503, 107},
      {"code page 37", [](NUXT_FILEPARM *, NUXT_CODEPAGE *c, NUXT_OPTION *) { c->codepage = 37; }, 503, 107},
      {"reserved def", [](NUXT_FILEPARM *f, NUXT_CODEPAGE *, NUXT_OPTION *) { f->reserved24[1] = 1; }, 504, 102},
      {"reserved cp", [](NUXT_FILEPARM *, NUXT_CODEPAGE *c, NUXT_OPTION *) { c->reserved[14] = 1; }, 504, 102},
      {"flags", [](NUXT_FILEPARM *, NUXT_CODEPAGE *, NUXT_OPTION *o) { o->flags = 8; }, 504, 102},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    NUXT_FILEPARM f = fileParm(def);
    NUXT_CODEPAGE p = cp;
    NUXT_OPTION o = quiet;
    c.spoil(&f, &p, &o);
    NUXT_STATUS st = cleared();
    vltNUXTregist("th", d.path().c_str(), &f, &p, &o, nullptr, &st);
    EXPECT_EQ(st.retcode, c.rc);
    EXPECT_EQ(st.errcode, c.ec);
  }
  NUXT_FILEPARM f = fileParm(def);
  NUXT_STATUS st = cleared();
  vltNUXTregist("toolongname", d.path().c_str(), &f, &cp, &quiet, nullptr, &st);
  EXPECT_EQ(st.retcode, 502u);
  vltNUXTregist("th", d.path().c_str(), nullptr, &cp, &quiet, nullptr, &st);
  EXPECT_EQ(st.errcode, 101u);
  // Every block dropped with warnings: an empty definition, and no lock files left.
  st = regist(d.path(), "th", ":WORDS\nlonely\n:WORDS :SYNONYM\n");
  EXPECT_EQ(st.retcode, 567u);
  EXPECT_EQ(st.errcode, 1u);
  st = regist(d.path(), "th", "");
  EXPECT_EQ(st.retcode, 567u);
  for (const char *lk : {"th.lk1", "th.lk2", "th.lk3", "th.wdf", "th.w1f"})
    EXPECT_FALSE(CoPlainFile::exists(d.file(lk).c_str())) << lk;
  // A missing definition file.
  const std::string noneDef = d.file("none.def");  // outlives the parameter block that points at it
  NUXT_FILEPARM missing = fileParm(noneDef);
  st = cleared();
  vltNUXTregist("th", d.path().c_str(), &missing, &cp, &quiet, nullptr, &st);
  EXPECT_EQ(st.retcode, 510u);
}

TEST(NuxtRegist, OverwriteNeedsTheBitAndReplacesBothFilesAndIndex) {
  KovTempDir d;
  ASSERT_EQ(regist(d.path(), "th", kCarBlock).retcode, 0u);
  // Without the bit: refused before any lock (the lock files keep their state: .lk3 stays).
  ASSERT_TRUE(CoPlainFile::remove(d.file("th.lk2").c_str()) == 0 ||
              !CoPlainFile::exists(d.file("th.lk2").c_str()));
  NUXT_STATUS st = regist(d.path(), "th", ":WORDS :SYNONYM\nm\nn\n");
  EXPECT_EQ(st.retcode, 544u);
  EXPECT_EQ(st.errcode, 109u);
  EXPECT_FALSE(CoPlainFile::exists(d.file("th.lk2").c_str()));
  EXPECT_EQ(readDict(d.path(), "th").header.words, 3u);
  // With it: the new dictionary and a new word index of two documents.
  st = regist(d.path(), "th", ":WORDS :SYNONYM\nm\nn\n", NUXT_OPT_OVERWRITE);
  ASSERT_EQ(st.retcode, 0u) << st.errcode;
  DictView v = readDict(d.path(), "th");
  EXPECT_EQ(v.words, (std::vector<std::string>{"m", "n"}));
  EXPECT_TRUE(CoPlainFile::exists(d.file("th.lk3").c_str()));
  // A definition that fails keeps the old dictionary readable.
  st = regist(d.path(), "th", ":WORDS\nlonely\n", NUXT_OPT_OVERWRITE);
  EXPECT_EQ(st.retcode, 567u);
  EXPECT_EQ(readDict(d.path(), "th").words, (std::vector<std::string>{"m", "n"}));
  EXPECT_TRUE(CoPlainFile::exists(d.file("th.lk3").c_str()));
  // Only some files of a dictionary: 541/304.
  ASSERT_EQ(CoPlainFile::remove(d.file("th.grv").c_str()), 0);
  st = regist(d.path(), "th", kCarBlock);
  EXPECT_EQ(st.retcode, 541u);
  EXPECT_EQ(st.errcode, 304u);
}

}  // namespace

#include "tests/support/pipepeer.h"

namespace {

// Sends the command and skips the engine's log lines: "RC EC", or "<eof>" when the peer died.
std::string registByPeer(const std::string &command) {
  KovPipePeer peer(NUXT_REGIST_PEER, {}, 60000);
  if (!peer.started()) return "<not started>";
  if (!peer.send(command)) return "<write>";
  for (;;) {
    const std::string line = peer.reply();
    if (line.rfind("RESULT ", 0) == 0) {
      peer.reap();
      return line.substr(7);
    }
    if (line == "<eof>" || line == "<timeout>") {
      peer.reap();
      return line;
    }
  }
}

int32_t indexDocs(const std::string &dir) {
  VLT_CPARM cp;
  int32_t docs[2] = {0, 0};
  VLT_STATUS vs;
  const uint8_t itemIndex = 3;
  const int32_t last = VLTgetIndexInfo("th", dir.c_str(), &cp, docs, &itemIndex, &vs);
  return vs.retcode == 0 ? last : -1;
}

// A registration killed before each step of its replacement leaves the old or the new
// dictionary, each with its own word index; the next call settles it and the marker returns.
TEST(NuxtRegist, KilledDuringTheReplacement) {
  const std::string oldDef = kCarBlock;
  const std::string newDef = ":WORDS :SYNONYM\nm\nn\n";
  int32_t oldDocs, newDocs;
  {
    KovTempDir a, b;
    ASSERT_EQ(regist(a.path(), "th", oldDef).retcode, 0u);
    ASSERT_EQ(regist(b.path(), "th", newDef).retcode, 0u);
    oldDocs = indexDocs(a.path());
    newDocs = indexDocs(b.path());
    ASSERT_NE(oldDocs, newDocs);
  }
  // Steps 9 and 10: after .lk3 came back, before and after the journal went.
  for (int step = 1; step <= 10; ++step) {
    SCOPED_TRACE("killed before step " + std::to_string(step));
    KovTempDir d;
    ASSERT_EQ(regist(d.path(), "th", oldDef).retcode, 0u);
    const std::string def = d.file("new.def");
    ASSERT_TRUE(writeFileBytes(def, newDef));
    EXPECT_EQ(registByPeer("regist th " + d.path() + " " + def + " " + std::to_string(step)), "<eof>");
    // Unsettled: readers see no dictionary while the replacement lock was held, and the new one
    // as soon as it is back, journal or not.
    EXPECT_EQ(CoPlainFile::exists(d.file("th.lk3").c_str()), step < 2 || step >= 9);
    EXPECT_EQ(CoPlainFile::exists(d.file("th.rpl").c_str()), step < 10);
    if (step >= 9) {
      EXPECT_EQ(readDict(d.path(), "th").header.words, 2u);
      EXPECT_EQ(verify(d.path(), "th"), "0/0");
    }
    // A journal rewrite killed half-way leaves a temporary; the next registration removes it.
    ASSERT_TRUE(writeFileBytes(d.file("th.rpl.kovtmp.1.1"), "NUXTRPL"));
    NUXT_STATUS st = cleared();
    EXPECT_EQ(nuxt_SettleReplacement(nullptr, "th", d.path().c_str(), &st), 0u) << st.errcode;
    EXPECT_TRUE(CoPlainFile::exists(d.file("th.lk3").c_str()));
    EXPECT_FALSE(CoPlainFile::exists(d.file("th.rpl").c_str()));
    DictView v = readDict(d.path(), "th");
    ASSERT_EQ(v.rc, 0u);
    const bool isNew = step >= 3;
    EXPECT_EQ(v.header.words, isNew ? 2u : 3u);
    EXPECT_EQ(indexDocs(d.path()), isNew ? newDocs : oldDocs);
    EXPECT_EQ(verify(d.path(), "th"), "0/0");
    // The next registration over it runs normally.
    EXPECT_EQ(registByPeer("regist th " + d.path() + " " + def + " 0"), "0 0");
    EXPECT_EQ(readDict(d.path(), "th").header.words, 2u);
    EXPECT_EQ(indexDocs(d.path()), newDocs);
    EXPECT_FALSE(CoPlainFile::exists(d.file("th.rpl.kovtmp.1.1").c_str()));
  }
}

}  // namespace
