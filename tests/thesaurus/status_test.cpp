// The thesaurus status block: messages of every kind, the engine hand-over, the first-failure
// rule and the console output switches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ngram/base/vltmessage.h"
#include "thesaurus/nuxtstatus.h"

namespace {

// strncpy stops one byte short of each field and adds no terminator to a name that fills it, so
// the end of a long name rests on the clear before it.
NUXT_STATUS statusOf(uint32_t rc, uint32_t ec, const char *n1 = "", const char *n2 = "",
                     uint32_t line = 0) {
  NUXT_STATUS st;
  nuxt_StatusClear(&st);
  st.retcode = rc;
  st.errcode = ec;
  st.line = line;
  std::strncpy(st.fname1, n1, sizeof st.fname1 - 1);
  std::strncpy(st.fname2, n2, sizeof st.fname2 - 1);
  return st;
}

// The block comes in by value, which lets one table row or local block be used for several calls.
std::string messageOf(int cp, NUXT_STATUS st) {
  char buf[NUXT_MESSAGE_MAX + 64];
  std::memset(buf, 'Z', sizeof buf);
  vltNUXTgetMessage(cp, &st, buf);
  // The buffer is 64 bytes longer than the limit and filled with 'Z', so a message that runs on
  // changes this byte first.
  EXPECT_EQ(buf[NUXT_MESSAGE_MAX], 'Z') << "wrote past the message size";
  return buf;
}

// The code page is judged before the status, so 37 fails even for a success, while 0x105 passes
// because its low byte is 5. Under 567 the errcode picks the reason text: reason 10 prints the
// line number, reason 1 ignores the 9 it is given, and 11 has no text and falls back to the
// general message.
TEST(NuxtMessage, TableOfStatuses) {
  struct Case {
    const char *name;
    int cp;
    NUXT_STATUS st;
    std::string want;
  } cases[] = {
      {"cp 0", 0, statusOf(531, 807), "Codepage parameter cannot be interpreted."},
      {"cp 37 even for success", 37, statusOf(0, 0), "Codepage parameter cannot be interpreted."},
      {"only the low byte counts", 0x105, statusOf(0, 0), ""},
      {"success", 5, statusOf(0, 0), ""},
      {"locked", 5, statusOf(531, 807), "vltC531E: Error: Locked.  Try again.  errcode = 807"},
      {"output exists", 5, statusOf(540, 0, "/d/out.txt"),
       "vltC540E: Error: Output file /d/out.txt exists."},
      {"read error", 5, statusOf(511, 380, "/d/x.wdv"),
       "vltC511E: Error: /d/x.wdv Read error.  errcode = 380"},
      {"rename", 5, statusOf(516, 360, "/a", "/b"),
       "vltC516E: Error: Rename error.  From: /a  To: /b  errcode = 360"},
      {"no argument", 5, statusOf(543, 820), "vltC543E: Error: Dictionary does not exist."},
      {"reason 1", 5, statusOf(567, 1, "def", "", 9),
       "vltC567E: Error: Input file error.  REASON: Empty definition."},
      {"reason 10", 5, statusOf(567, 10, "def", "", 42),
       "vltC567E: Error: Input file error.  REASON: line 42: Strength is out of range."},
      {"unknown reason", 5, statusOf(567, 11),
       "Error has occurred. (retcode, errcode) = (567, 11)"},
      {"unknown code", 5, statusOf(598, 3), "Error has occurred. (retcode, errcode) = (598, 3)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messageOf(c.cp, c.st), c.want);
  }
}

// Codes above 10000 belong to the engine: 10531 and 10020 must read like engine codes 531 and 20.
// The expected text comes from vlt_FormatMessage itself, so a change of wording in the engine does
// not break this test.
TEST(NuxtMessage, EngineCodesGoToTheEngineCatalogue) {
  VLT_STATUS engine;
  vlt_StatusClear(&engine);
  engine.retcode = 531;
  engine.errcode = 20;
  char want[VLT_MESSAGE_MAX];
  vlt_FormatMessage(5, &engine, want, sizeof want);
  EXPECT_EQ(messageOf(5, statusOf(10531, 10020)), want);
  engine.retcode = 3;
  engine.errcode = 7;
  std::strcpy(engine.errfname1, "/idx/file");
  vlt_FormatMessage(5, &engine, want, sizeof want);
  EXPECT_EQ(messageOf(5, statusOf(10003, 10007, "/idx/file")), want);
  // Guards the comparison above, which would also hold if both texts left the file name out.
  EXPECT_NE(std::string(want).find("/idx/file"), std::string::npos);
}

TEST(NuxtMessage, LongestMessageFitsAndUnterminatedNamesStayBounded) {
  // Code 516 prints both names and the errcode, and 4294967295 is the longest errcode with ten
  // digits. With both names full, the text and its terminator fill NUXT_MESSAGE_MAX exactly.
  NUXT_STATUS st = statusOf(516, 4294967295u);
  std::memset(st.fname1, 'a', sizeof st.fname1 - 1);
  std::memset(st.fname2, 'b', sizeof st.fname2 - 1);
  const std::string m = messageOf(5, st);
  EXPECT_EQ(m.size() + 1, static_cast<size_t>(NUXT_MESSAGE_MAX));
  // A caller's block without terminators must not be read past its fields.
  std::memset(st.fname1, 'a', sizeof st.fname1);
  // Now the last byte of each field is overwritten too, so the field size is the one thing that
  // ends the name.
  std::memset(st.fname2, 'b', sizeof st.fname2);
  EXPECT_LE(messageOf(5, st).size() + 1, static_cast<size_t>(NUXT_MESSAGE_MAX));
}

// Engine codes are moved up by 10000, so 4 and 17 become 10004 and 10017, and the file names come
// along.
TEST(NuxtStatus, FirstFailureWinsAndEngineFailuresAreOffset) {
  NUXT_STATUS st;
  nuxt_StatusClear(&st);
  VLT_STATUS engine;
  vlt_StatusClear(&engine);
  nuxt_CopyEngineStatus(&st, &engine);  // engine success: nothing
  EXPECT_EQ(st.retcode, 0u);
  engine.retcode = 4;
  engine.errcode = 17;
  std::strcpy(engine.errfname1, "one");
  std::strcpy(engine.errfname2, "two");
  nuxt_CopyEngineStatus(&st, &engine);
  EXPECT_EQ(st.retcode, 10004u);
  EXPECT_EQ(st.errcode, 10017u);
  EXPECT_STREQ(st.fname1, "one");
  EXPECT_STREQ(st.fname2, "two");
  // nuxt_SetError on a block that already holds a failure returns the held code, not the 517 it
  // was given, and keeps the first names.
  EXPECT_EQ(nuxt_SetError(&st, 517, 358, "x"), 10004u);
  EXPECT_STREQ(st.fname1, "one");

  nuxt_StatusClear(&st);
  nuxt_SetError(&st, 541, 304);
  // Would have become 10003 had the block been clear.
  engine.retcode = 3;
  nuxt_CopyEngineStatus(&st, &engine);  // a later engine failure is dropped
  EXPECT_EQ(st.retcode, 541u);
  EXPECT_EQ(st.errcode, 304u);
}

TEST(NuxtStatus, OptionChecks) {
  NUXT_STATUS st;
  nuxt_StatusClear(&st);
  // A null option pointer is valid and passes.
  EXPECT_TRUE(nuxt_CheckOption(nullptr, 9, &st));
  NUXT_OPTION o = {};
  // 7 sets the three lowest flag bits, which are all accepted; 8 is the first bit beyond them.
  o.flags = 7;
  EXPECT_TRUE(nuxt_CheckOption(&o, 9, &st));
  o.flags = 8;
  EXPECT_FALSE(nuxt_CheckOption(&o, 9, &st));
  EXPECT_EQ(st.retcode, 504u);
  // Without this clear the errcode checked below could be left over from the flags failure.
  nuxt_StatusClear(&st);
  o.flags = 0;
  // A nonzero reserved byte is refused as well, and the 9 passed by the caller comes back as the
  // errcode.
  o.reserved[13] = 1;
  EXPECT_FALSE(nuxt_CheckOption(&o, 9, &st));
  EXPECT_EQ(st.errcode, 9u);
}

// Null options and a zeroed block are opposites here: the first turns both streams on, the second
// turns both off.
TEST(NuxtConsole, FlagsChooseTheStreams) {
  struct Case {
    const char *name;
    bool nullOptions;
    uint16_t flags;
    bool out, err;
  } cases[] = {{"null options: both", true, 0, true, true},
               {"flags 0: nothing", false, 0, false, false},
               {"stdout only", false, NUXT_OPT_STDOUT, true, false},
               {"stderr only", false, NUXT_OPT_STDERR, false, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NUXT_OPTION o = {};
    o.flags = c.flags;
    const NUXT_OPTION *opt = c.nullOptions ? nullptr : &o;
    // Each capture has to be ended by its GetCaptured call before the next round may start
    // another.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    nuxt_Log(opt, "hello");
    nuxt_Progress(opt, 1, 3);
    nuxt_Progress(opt, 1, 0);  // total 0: nothing
    nuxt_Message(opt, "def.txt", "vltC701W: Warning: line %lu: x\n", 7ul);
    // An empty file name drops the "name: " prefix, so the line comes out bare.
    nuxt_Message(opt, "", "bare\n");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.out) {
      // Searched for instead of compared whole, since the log line has more text in front of the
      // colon.
      EXPECT_NE(out.find(": hello\n"), std::string::npos) << out;
      // 1 of 3 is cut down to 33%, and the carriage return lets the next progress text overwrite
      // it.
      EXPECT_NE(out.find("          33%\r"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
    EXPECT_EQ(err, c.err ? "def.txt: vltC701W: Warning: line 7: x\nbare\n" : "");
  }
}

}  // namespace
