// The dumps' formats over built replies, and lexdump against the dictionary library.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "platform/textanalysis/errors.h"
#include "plugins/jux/dumps.h"
#include "plugins/jux/wrapper.h"
#include "tests/plugins/jux/replybuild.h"
#include "tests/support/testutil.h"

namespace {

// What a C-stream dump writes.
template <class F>
std::string captured(F dump) {
  // The dump starts at position 0, so ftell afterwards gives the number of bytes written and has
  // to run before rewind. The rewind also permits the switch from writing to reading on the same
  // stream. The string is then cut to what fread really delivered.
  FILE *file = std::tmpfile();
  dump(file);
  std::string out(static_cast<size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  const size_t got = std::fread(&out[0], 1, out.size(), file);
  std::fclose(file);
  out.resize(got);
  return out;
}

TEST(JuxDumps, LemmaAndFormReplies) {
  // Lengths are in bytes of two-byte characters: "saw" has 3 characters, so the dump prints len:
  // 6.
  Bytes lemmas = wordReply("saw", 1);
  lemmaRecord(lemmas, 1, {"see", "saw"}, {0x0102A0FF});
  std::ostringstream out;
  dumpLemmas(lemmas.data(), lemmas.size(), out);
  EXPECT_EQ(
      "len: 6  word: \"saw\"\n"
      "# of paradigms: 1\n"
      "paradigm index: 1\n"
      "   PCode: NOUN   \n"
      "   POS (bitmask): 0x20\n"
      "   POS (number ): 1\n"
      "   POS (name   ): Verb\n"
      "   DBPC (DBCS parse code): 0\n"
      "   paradigm: 7\n"
      "   lemma count: 2\n"
      "      len: 6  lemma: \"see\"\n"
      "      len: 6  lemma: \"saw\"\n"
      "   mask count: 1\n"
      "     0x0102a0ff\n",
      out.str());

  // The C-stream dump gets the same bytes but has its own layout: a leading line break, "Pcode"
  // for "PCode", no number or name line for the part of speech, and a blank after the lemma count.
  const std::string c = captured([&](FILE *f) { dumpLemmaReply(lemmas.data(), lemmas.size(), f); });
  EXPECT_EQ(
      "\nlen: 6   word: \"saw\"\n# of paradigms: 1\n"
      "\nparadigm index: 1\n   Pcode: NOUN   \n   POS (bitmask format): 0x20\n"
      "   DBPC (DBCS parse code): 0\n   paradigm: 7\n   lemma count: 2 \n"
      "      len: 6   lemma: \"see\"\n      len: 6   lemma: \"saw\"\n"
      "   mask count: 1\n             0x0102a0ff\n",
      c);

  Bytes forms = wordReply("run", 1);
  formRecord(forms, 2, {{"runs"}});
  std::ostringstream fout;
  dumpForms(forms.data(), forms.size(), fout);
  // The expected text has no blank between "len: 8" and "spelling"; 8 is the 4 characters of
  // "runs" at two bytes each.
  EXPECT_NE(std::string::npos,
            fout.str().find("   form count: 1\n Form ID: 1 Spelling count: 1\n"
                            "      len: 8spelling: \"runs\"\n   mask count: 0\n"))
      << fout.str();
}

TEST(JuxDumps, SynonymReplies) {
  Bytes r;
  element(r, 1, ucs2be("big"));
  element(r, 2, "\x03");
  element(r, 3, "");
  // This context comes before the sense's first synonym and prints as sense-level. The one added
  // last follows "major" and prints as that word's usage.
  element(r, 6, context(1, 'C', "size"));
  element(r, 7, ucs2be("large"));
  element(r, 3, "");
  element(r, 7, ucs2be("major"));
  element(r, 6, context(2, 'U', "formal"));
  // The 8 matches the number of element calls above, so adding or dropping an element means
  // changing it here and in both C-stream dumps below.
  JuxSynonymReader reader(r.data(), r.size(), 8);
  std::ostringstream out;
  dumpSynonyms(reader, out);
  EXPECT_EQ(
      "\n\nSynonyms of \"big\" (Adjective)\n"
      "  sense-level context: \"size\" \"large\""
      "\n    2. \"major\"  word-level usage: \"formal\"\n",
      out.str());

  EXPECT_EQ(
      "\n\nSynonyms of \"big\" (Adjective)\n\n\t<\"size\">\n\n\t\"large\"\n\n\t----------"
      "\n\n\t\"major\"\n\n\t 1. (\"formal\")\n\n",
      captured([&](FILE *f) { dumpSynonymReply(r.data(), r.size(), 8, 73, f); }));
  // The same bytes print nothing with 87 in place of 73, the code that lexdump reports as
  // successful.
  EXPECT_EQ("", captured([&](FILE *f) { dumpSynonymReply(r.data(), r.size(), 8, 87, f); }));
}

TEST(JuxDumps, DecompositionsAndElements) {
  Bytes r;
  put16(r, 1);
  put16(r, 4841);
  r.push_back(1);
  // In output order these are position 0, code 2, elision flag 1 and length 3. The length counts
  // the text bytes in the reply, where \xFC is one byte; the dump writes that character as the two
  // UTF-8 bytes C3 BC.
  r.insert(r.end(), {0, 2, 1, 3});
  putText(r, "T\xFCr");
  std::ostringstream out;
  dumpDecompositions(r.data(), r.size(), out);
  EXPECT_EQ(
      "# of Decompositions: 1\nLanguage: 4841\n# of Components: 1\nPosition: 0\nCode: 2\n"
      "Elision flag: 1\nLength: 3\nComponent: T\xC3\xBCr\n",
      out.str());

  const std::string text = ucs2be("ab");
  // Zeroing the array leaves the second and third elements with a null text and length 0, so the
  // dump has to print them from their kind alone. The paragraph end shows just its number.
  JuxInputElement elements[3] = {};
  elements[0].text = text.data();
  elements[0].length = 4;
  elements[0].kind = LX_ELT_TEXT;
  elements[1].kind = LX_ELT_LINE_END;
  elements[2].kind = LX_ELT_PARAGRAPH_END;
  std::ostringstream eout;
  dumpElements(elements, 3, eout);
  EXPECT_EQ("1 TEXT (4): ab\n2 NEWLN \n3 \n", eout.str());
}

TEST(JuxDumps, TokenStreamOfTheLibrary) {
  JuxWrapper wrapper(65535);
  ASSERT_TRUE(wrapper.setSearchPath(KOV_FIXTURE_DIR "/dictionary/"));
  ZylClErrorInfo error;
  std::ostringstream log;
  ASSERT_EQ(LX_RC_OK, wrapper.loadLanguage(6011, error, true, false, false, log));
  const std::string text = ucs2be("Mice\tran.");
  JuxInputText input;
  // The size passed is in bytes: 9 characters make 18.
  input.setText(text.data(), static_cast<uint32_t>(text.size()), LX_CODE_PAGE_UCS2, 6011, true);
  ASSERT_EQ(LX_RC_OK, wrapper.analyzeText(input, 0));
  std::ostringstream out;
  dumpTokens(JuxTokenStream::of(wrapper), out);
  const std::string s = out.str();
  EXPECT_EQ(0u, s.find("Token               BeginType      Content        Flags          #Components    \n" +
                       std::string(80, '-') + "\n"));
  // The token column is 20 characters wide, so "Mice" is followed by 16 blanks before the next
  // column.
  EXPECT_NE(std::string::npos, s.find("Mice                UPC")) << s;
  EXPECT_NE(std::string::npos, s.find(" PropID: CKWD PropValue: ")) << s;
  EXPECT_NE(std::string::npos, s.find("<NSEN>")) << s;

  std::ostringstream item;
  dumpNormalizedItem(JuxTokenStream::of(wrapper), wrapper.getFirstToken(), item);
  EXPECT_EQ("StringLength: 8\nNormalized Item: mice\n", item.str());

  // Each word's lemmas; the token walk goes on after every lemma request.
  const uint16_t first = wrapper.getFirstToken();
  const std::string lemmas = captured([&](FILE *f) { dumpWordLemmas(wrapper, 6011, f); });
  // The lemma requests go through the same wrapper that holds the token stream, so the first token
  // must still be the one read before the dump.
  EXPECT_EQ(first, wrapper.getFirstToken());
  EXPECT_EQ(0u, lemmas.find("Mice                \nlen: 8")) << lemmas;
  EXPECT_NE(std::string::npos, lemmas.find("lemma: \"mouse\"")) << lemmas;
  EXPECT_NE(std::string::npos, lemmas.find("ran                 \nlen: 6")) << lemmas;
  EXPECT_NE(std::string::npos, lemmas.find("lemma: \"run\"")) << lemmas;
  EXPECT_NE(std::string::npos, lemmas.find("<NON-WORD-TOKEN>\n")) << lemmas;
}

TEST(JuxLexdump, PrintsTheLemmaReplyOfAWord) {
  KovTempDir dir{"lexdump"};
  const std::string out = dir.path() + "lexdump.out";
  const std::string cmd = std::string(LEXDUMP_PATH) + " -p " KOV_FIXTURE_DIR "/dictionary/ en-US lemmas mice > " + out;
  ASSERT_EQ(0, std::system(cmd.c_str()));
  const std::string s = readFileBytes(out);
  EXPECT_NE(std::string::npos, s.find("rc: 73 Processing successfully completed\n")) << s;
  EXPECT_NE(std::string::npos, s.find("# of paradigms: 1\n")) << s;
  EXPECT_NE(std::string::npos, s.find("lemma: \"mouse\"")) << s;

  const std::string none = std::string(LEXDUMP_PATH) + " -p " KOV_FIXTURE_DIR "/dictionary/ 6011 lemmas xyzzy > " + out;
  EXPECT_NE(0, std::system(none.c_str()));
  // std::system returns a wait status here, with the exit code in the second byte: exit code 2
  // arrives as 512.
  EXPECT_EQ(2 << 8, std::system((std::string(LEXDUMP_PATH) + " 2>/dev/null").c_str()));
}

}  // namespace
