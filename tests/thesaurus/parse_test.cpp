// The definition-file parser: line reading and numbering, block grammar, keywords, user numbers,
// word entries and strengths, invalid blocks and repeated words, as tables over small files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/testutil.h"
#include "thesaurus/nuxtparse.h"

namespace {

// Reads every block of `text`; answers one line per block ("head L: entries") and the final
// status as "rc/reason@line", with the warnings written to standard error.
struct Parsed {
  std::vector<std::string> blocks;
  // Reason and line are added only for 567; any other code stands alone, so a clean read is "0".
  std::string status;
  std::string warnings;
};

std::string entryText(const NuxtBlockEntry &e) {
  std::string s = e.code.cls == 255 ? "m" : "r" + std::to_string(e.code.cls) + "." +
                                               std::to_string(e.code.sub);
  return s + "@" + std::to_string(e.line) + ":" + std::to_string(e.strength) + "/" +
         std::to_string(e.length);
}

// Goes through a real file so that opening, line reading and closing are tested together. Reading
// stops at the first error, but the blocks completed before it stay in the result.
Parsed parse(const std::string &text) {
  KovTempDir dir;
  const std::string name = dir.file("def.txt");
  EXPECT_TRUE(writeFileBytes(name, text));
  NUXT_FILEPARM fp = {};
  fp.kind = NUXT_FILE_KIND;
  fp.fname = name.c_str();
  NUXT_TEXTREADER r;
  NUXT_STATUS st;
  nuxt_StatusClear(&st);
  NUXT_OPTION warn = {};
  warn.flags = NUXT_OPT_STDERR;
  Parsed out;
  testing::internal::CaptureStderr();
  if (nuxt_OpenText(&r, &fp, 5, "rb", &st) == 0) {
    // Zero members with a zero return means the end of the text, since the reader itself drops
    // blocks without members. The bound of 100 keeps a reader that never reports the end from
    // hanging the test.
    for (int i = 0; i < 100; ++i) {
      if (nuxt_ReadBlock(&r, &warn, &st) != 0 || r.members == 0) break;
      std::string b = "head " + std::to_string(r.headLine) + " (" +
                      std::to_string(r.blockCode.cls) + "." + std::to_string(r.blockCode.sub) +
                      ")";
      // Entries appear in the reader's order, not the file's; the line number in each shows where
      // it came from.
      for (const NuxtBlockEntry &e : r.entries) b += " " + entryText(e);
      b += " [" + std::to_string(r.members) + "+" + std::to_string(r.relWords) + "]";
      out.blocks.push_back(b);
    }
  }
  // A separate status keeps the result of the reading in `st` for the lines below. The close is
  // expected to succeed even after a failed read.
  NUXT_STATUS closing;
  nuxt_StatusClear(&closing);
  EXPECT_EQ(nuxt_CloseText(&r, &closing), 0u);
  out.warnings = testing::internal::GetCapturedStderr();
  // Warnings name the file: replace the private path for the comparisons.
  for (size_t at; (at = out.warnings.find(name)) != std::string::npos;)
    out.warnings.replace(at, name.size(), "F");
  out.status = std::to_string(st.retcode);
  if (st.retcode == 567) out.status += "/" + std::to_string(st.errcode) + "@" + std::to_string(st.line);
  return out;
}

// Each block ends with a newline, the last one too, so the expected strings in the tables end with
// one as well.
std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &b : v) s += b + "\n";
  return s;
}

TEST(NuxtParse, SyntaxErrors) {
  struct Case {
    const char *name;
    std::string text;
    std::string status;
  } cases[] = {
      {"head without colon", "WORDS\na\n", "567/2@1"},
      {"head token too short", ":WORD\n", "567/2@1"},
      {"member before any head", "car\n", "567/2@1"},
      {":WORDSX", ":WORDSX\na\nb\n", "567/3@1"},
      {":SYNONYM takes no user number", ":WORDS :SYNONYM(2)\n", "567/3@1"},
      {":RELATED(0)", ":WORDS :RELATED(0)\n", "567/6@1"},
      {":RELATED(129)", "\n:WORDS :RELATED(129)\n", "567/6@2"},
      {"unknown relation", ":WORDS\na\n.BROADER b\n", "567/3@3"},
      {".RELATED_TO(5x)", ":WORDS\na\n.RELATED_TO(5x) b\n", "567/6@3"},
      {".RELATED_TO5", ":WORDS\na\n.RELATED_TO5 b\n", "567/4@3"},
      {".RELATED_TO(5", ":WORDS\na\n.RELATED_TO(5 b\n", "567/5@3"},
      {"lone colon", ":WORDS :SYNONYM\na :\nb\n", "567/9@2"},
      {"strength not a number", ":WORDS :SYNONYM\na :5x\n", "567/9@2"},
      {"strength 0", ":WORDS :SYNONYM\na :0\n", "567/10@2"},
      {"strength 101", ":WORDS :SYNONYM\na :101\n", "567/10@2"},
      {"only a strength", ":WORDS\na\n.RELATED_TO :50\n", "567/7@3"},
      {"65 bytes", ":WORDS :SYNONYM\n" + std::string(65, 'w') + "\n", "567/8@2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse(c.text).status, c.status);
  }
}

// A user number n is stored as sub n + 127, so (3) gives 130, (5 ) gives 132 and (128) gives 255,
// the largest a byte holds. A colon starts a strength only after a blank: "word:50" stays one word
// of seven characters, 14 bytes, with the default strength 100.
TEST(NuxtParse, ValidBlocks) {
  struct Case {
    const char *name;
    std::string text;
    std::string blocks;
  } cases[] = {
      {"example block",
       ":WORDS :SYNONYM\ncar\nautomobile :80\n.LOWER_THAN vehicle\n"
       ".RELATED_TO(3) garage :50\n",
       "head 1 (3.1) m@3:80/20 m@2:100/6 r3.130@5:50/12 r2.1@4:100/14 [2+2]\n"},
      {"keyword right after :WORDS, blanks and comments",
       "# c\n:WORDS:RELATED  ignored\n\n   a  \n* no\nb\n",
       "head 2 (3.2) m@4:100/2 m@6:100/2 [2+0]\n"},
      {":RELATED 5 is the plain relation", ":WORDS :RELATED 5\na\nb\n",
       "head 1 (3.2) m@2:100/2 m@3:100/2 [2+0]\n"},
      {".RELATED_TO(5 ) is user relation 5", ":WORDS\na\n.RELATED_TO(5 ) b\n",
       "head 1 (0.0) m@2:100/2 r3.132@3:100/2 [1+1]\n"},
      {"user number after the keyword of other classes", ":WORDS\na\n.HIGHER_THAN(128)x b :1\n",
       "head 1 (0.0) m@2:100/2 r1.255@3:1/2 [1+1]\n"},
      {"colon inside the word", ":WORDS :SYNONYM\nword:50\nb\n",
       "head 1 (3.1) m@3:100/2 m@2:100/14 [2+0]\n"},
      {"64 bytes", ":WORDS :SYNONYM\n" + std::string(64, 'w') + "\nb\n",
       "head 1 (3.1) m@3:100/2 m@2:100/128 [2+0]\n"},
      {"two blocks", ":WORDS :SYNONYM\na\nb\n:WORDS\nc\n.SYNONYM_OF d\n",
       "head 1 (3.1) m@2:100/2 m@3:100/2 [2+0]\nhead 4 (0.0) m@5:100/2 r3.1@6:100/2 [1+1]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(c.text);
    EXPECT_EQ(p.status, "0");
    EXPECT_EQ(joined(p.blocks), c.blocks);
  }
}

// Invalid blocks are no errors: reading goes on after them and the status stays 0. A block needs a
// member and something to relate it to. One member under :SYNONYM is not enough, nor are two
// members under a plain :WORDS, while one member with one relation word is.
TEST(NuxtParse, InvalidBlocksAreDroppedWithWarnings) {
  const Parsed p = parse(":WORDS\n:WORDS :SYNONYM\na\n:WORDS\na\nb\n:WORDS\n.RELATED_TO x\n"
                         ":WORDS\nlone\n.LOWER_THAN up\n");
  EXPECT_EQ(p.status, "0");
  EXPECT_EQ(joined(p.blocks), "head 9 (0.0) m@10:100/8 r2.1@11:100/4 [1+1]\n");
  // The whole text is compared, so a further warning or another order would fail too. Each warning
  // gives the line of the block's head, not the line where the lack was noticed.
  EXPECT_EQ(p.warnings,
            "F: vltC702W: Warning: line 1: No member is defined.  Group definition block is "
            "ignored.\n"
            "F: vltC703W: Warning: line 2: No relation is defined.  Group definition block is "
            "ignored.\n"
            "F: vltC703W: Warning: line 4: No relation is defined.  Group definition block is "
            "ignored.\n"
            "F: vltC702W: Warning: line 7: No member is defined.  Group definition block is "
            "ignored.\n");
}

TEST(NuxtParse, RepeatedWordKeepsTheLaterLine) {
  // Equal normalised forms count whatever the entry's kind; normalisation keeps case here.
  Parsed p = parse(":WORDS :SYNONYM\nb\nx :40\nc\n\n\nx :70\n.RELATED_TO X\n");
  EXPECT_EQ(p.status, "0");
  EXPECT_EQ(joined(p.blocks), "head 1 (3.1) m@2:100/2 m@4:100/2 m@7:70/2 r3.2@8:100/2 [3+1]\n");
  EXPECT_EQ(p.warnings,
            "F: vltC705W: Warning: line 3: Equivalent to the word in line 7.  Discarded.\n");
  // A member repeated as a relation word: the relation line is later and stays.
  p = parse(":WORDS :SYNONYM\na\nb\n.RELATED_TO a :9\n");
  // Only b is left as a member, yet the block remains valid because the relation word a survives.
  EXPECT_EQ(joined(p.blocks), "head 1 (3.1) m@3:100/2 r3.2@4:9/2 [1+1]\n");
  EXPECT_EQ(p.warnings,
            "F: vltC705W: Warning: line 2: Equivalent to the word in line 4.  Discarded.\n");
}

TEST(NuxtParse, LongLinesAndLineEnds) {
  const std::string longWord = std::string(300, 'a');
  // A 300-character line keeps 255 characters (a word too long) and warns with its own number;
  // a comment of 300 characters is silent.
  Parsed p = parse("#" + longWord + "\n:WORDS :SYNONYM\n" + longWord + "\n");
  // Cutting to 255 characters does not rescue the word, which is still above the 64-byte limit, so
  // the warning is followed by reason 8.
  EXPECT_EQ(p.status, "567/8@3");
  EXPECT_EQ(p.warnings, "F: vltC701W: Warning: line 3: Too long line.  Truncated.\n");

  // The same definition with LF, CR LF and CR line ends numbers its lines alike, also after a
  // truncated line.
  const std::string lines[] = {":WORDS :SYNONYM", "a", "#" + longWord, "b", "", ".RELATED_TO c"};
  std::string results[3];
  const char *ends[] = {"\n", "\r\n", "\r"};
  for (int e = 0; e < 3; ++e) {
    std::string text;
    for (const std::string &l : lines) text += l + ends[e];
    const Parsed q = parse(text);
    EXPECT_EQ(q.status, "0");
    results[e] = joined(q.blocks);
  }
  // Only the LF result is compared with a literal; the other two must equal it. Counting CR LF as
  // two lines would move every entry after the head.
  EXPECT_EQ(results[0], "head 1 (3.1) m@2:100/2 m@4:100/2 r3.2@6:100/2 [2+1]\n");
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);

  // Truncated non-comment line followed by CR LF: the pair still counts once.
  p = parse(":WORDS :SYNONYM\r\n" + std::string(256, ' ') + "a\r\nb\r\nc\r\n");
  EXPECT_EQ(p.status, "0");
  EXPECT_EQ(joined(p.blocks), "head 1 (3.1) m@3:100/2 m@4:100/2 [2+0]\n");
  EXPECT_EQ(p.warnings, "F: vltC701W: Warning: line 2: Too long line.  Truncated.\n");
}

TEST(NuxtParse, EmptyAndMissingFiles) {
  // A text without blocks is no error for the parser, which simply finds none; it is registration
  // that refuses an empty definition, with 567.
  EXPECT_TRUE(parse("").blocks.empty());
  EXPECT_EQ(parse("").status, "0");
  EXPECT_TRUE(parse("# only\n\n").blocks.empty());
  NUXT_FILEPARM fp = {};
  fp.kind = NUXT_FILE_KIND;
  fp.fname = "/nonexistent/def.txt";
  NUXT_TEXTREADER r;
  NUXT_STATUS st;
  nuxt_StatusClear(&st);
  EXPECT_EQ(nuxt_OpenText(&r, &fp, 5, "rb", &st), 510u);
  EXPECT_EQ(st.errcode, 450u);
  EXPECT_STREQ(st.fname1, "/nonexistent/def.txt");
  // Closing a reader whose open failed must work, and without a status block; parse() also closes
  // whatever the open returned.
  EXPECT_EQ(nuxt_CloseText(&r, nullptr), 0u);
}

TEST(NuxtParse, FileParameterChecks) {
  struct Case {
    const char *name;
    // Each row spoils one field of an otherwise valid block, so the code can be traced to that
    // field. The lambdas capture nothing, which lets them convert to this plain function pointer.
    void (*change)(NUXT_FILEPARM &);
    // Kind and format give 503, nonzero reserved bytes 504, and a null or empty name 502; the
    // bytes of `unexamined16` may hold anything.
    uint32_t rc;
  } cases[] = {
      {"valid", [](NUXT_FILEPARM &) {}, 0},
      {"kind 1", [](NUXT_FILEPARM &f) { f.kind = 1; }, 503},
      {"format 1", [](NUXT_FILEPARM &f) { f.format = 1; }, 503},
      {"reserved 2", [](NUXT_FILEPARM &f) { f.reserved2[13] = 1; }, 504},
      {"unexamined bytes", [](NUXT_FILEPARM &f) { f.unexamined16[3] = 9; }, 0},
      {"reserved 24", [](NUXT_FILEPARM &f) { f.reserved24[0] = 1; }, 504},
      {"reserved 40", [](NUXT_FILEPARM &f) { f.reserved40[15] = 1; }, 504},
      {"no name", [](NUXT_FILEPARM &f) { f.fname = nullptr; }, 502},
      {"empty name", [](NUXT_FILEPARM &f) { f.fname = ""; }, 502},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NUXT_FILEPARM fp = {};
    fp.kind = NUXT_FILE_KIND;
    fp.fname = "def.txt";
    c.change(fp);
    NUXT_STATUS st;
    nuxt_StatusClear(&st);
    // The return value and the status must agree: true exactly when the code is 0.
    EXPECT_EQ(nuxt_CheckFileParm(&fp, 7, &st), c.rc == 0);
    EXPECT_EQ(st.retcode, c.rc);
  }
  // A name of 256 characters is refused with the same code as a missing one. The string is a named
  // variable because `fp` only points into it.
  const std::string n256(256, 'n');
  NUXT_FILEPARM fp = {};
  fp.kind = NUXT_FILE_KIND;
  fp.fname = n256.c_str();
  NUXT_STATUS st;
  nuxt_StatusClear(&st);
  EXPECT_FALSE(nuxt_CheckFileParm(&fp, 7, &st));
  EXPECT_EQ(st.retcode, 502u);
}

}  // namespace
