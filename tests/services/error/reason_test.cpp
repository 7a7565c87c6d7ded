// Reason ids, the return-code table, the engine's message texts and the abend entry.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "services/error/exception.h"
#include "services/error/messagetext.h"
#include "services/error/reason.h"

namespace {

// An id that is not found yields 1079, which is also the number of J1004, so the result does not
// tell the two apart. "FLR" is not found although "FLRD" is in the table: a shortened id does not
// match.
TEST(Reasexc, LookupsByIdAndNumber) {
  struct Case {
    const char *id;
    unsigned long number;
  } cases[] = {
      {"AC200", 6},    {"FLRD", 1002}, {"CD701", 2131}, {"NEW01", 1},  {"RI601", 605},
      {"RI608", 612},  {"RI609", 613}, {"DS157", 157},  {"UP101", 689}, {"RI614", 629},
      {"FKFS", 1067},  {"SRVSD", 1022}, {"J1004", 1079}, {"ZZZZZ", 1079}, {"FLR", 1079},
      {"", 1079},
      // The search runtime's own abend ids.
      {"GU00", 2132}, {"BR090", 2133}, {"BR190", 2134}, {"SR621", 2135}, {"SR626", 2140},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.number, reasexc::getExcID(c.id));
  }
  EXPECT_EQ(1079u, reasexc::getExcID(nullptr));
  // Only five bytes are compared: a longer text with a known head matches.
  EXPECT_EQ(6u, reasexc::getExcID("AC200-extra"));

  EXPECT_STREQ("NEW01", reasexc::getReasonCode(1));
  EXPECT_STREQ("FLRD", reasexc::getReasonCode(1002));
  // A number with no record gives the text "error" rather than null.
  EXPECT_STREQ("error", reasexc::getReasonCode(108));
  EXPECT_STREQ("CD701", reasexc::getReasonCode(2131));
}

TEST(Reasexc, TableIsCompleteAndOrdered) {
  ASSERT_EQ(751u, reasexc::_ulLenReasExc);
  std::set<std::string> ids;
  for (unsigned long i = 0; i < reasexc::_ulLenReasExc; ++i) {
    const QSXReasonRecord &r = reasexc::_pReasExc[i];
    size_t len = strnlen(r.id, 8);
    EXPECT_TRUE(len == 5 || len == 4) << r.id;
    // Ids must be zero-filled to the full eight bytes, so a five-letter id is followed by three
    // zeros.
    for (size_t k = len; k < 8; ++k) EXPECT_EQ(0, r.id[k]);
    if (i > 0) {
      // Strictly rising numbers also rule out duplicates; the first record has no predecessor to
      // compare with.
      EXPECT_LT(reasexc::_pReasExc[i - 1].number, r.number);
    }
    EXPECT_TRUE(ids.insert(r.id).second) << r.id;
  }
  EXPECT_EQ(1u, reasexc::_pReasExc[0].number);
  EXPECT_EQ(2131u, reasexc::_pReasExc[741].number);
  // Records 742 to 750 are nine, and their numbers rise strictly from above 2131 to 2140, so they
  // must be 2132 to 2140 without a gap.
  EXPECT_EQ(2140u, reasexc::_pReasExc[750].number);
}

// Every message the reason table can raise has an engine text whose return-code name is known:
// the text's second word is a table name, and getRC4TXT returns that name's code.
TEST(Kovwmsg, EveryReasonMessageNamesAKnownReturnCode) {
  for (unsigned long i = 0; i < reasexc::_ulLenReasExc; ++i) {
    unsigned long n = reasexc::_pReasExc[i].number;
    IMessageText msg(n, QSX_MESSAGE_MODULE, "file.cpp", "   12");
    ASSERT_TRUE(msg.isLoaded()) << n;
    char name[64] = {0}, rcName[64] = {0};
    ASSERT_EQ(2, std::sscanf(msg.text(), "%63s %63s", name, rcName)) << msg.text();
    // known is kept apart from code, so a name missing from the table is not mistaken for one
    // whose code is 0.
    bool known = false;
    unsigned short code = 0;
    for (size_t k = 0; k < qsxReturnCodeCount; ++k)
      if (std::strcmp(qsxReturnCodeTable[k].name, rcName) == 0) {
        known = true;
        code = qsxReturnCodeTable[k].code;
        break;
      }
    EXPECT_TRUE(known) << msg.text();
    // getRC4TXT gets the whole text and has to arrive at the code of the second word, which the
    // sscanf above took out.
    EXPECT_EQ(code, QSXException::getRC4TXT(msg.text())) << msg.text();
  }
}

TEST(Kovwmsg, NamedMessagesOfTheServices) {
  struct Case {
    unsigned long number;
    const char *head;
  } cases[] = {
      {1, "G_OUT_OF_STORAGE"},   {1049, "G_ASSERTION_FAILED"}, {1079, "G_EXC_ID_NOT_FOUND"},
      {1022, "ACCESS_DATA"},     {1004, "G_MT_FILE_VERSION"}, {545, "G_RISEQ_SDMOPEN_FAILED"},
      {778, "G_REQPARM_SIZE_EXCEEDED"},
  };
  for (const Case &c : cases) {
    IMessageText msg(c.number, QSX_MESSAGE_MODULE);
    // The comparison stops at the length of head, so the words after the message's name are left
    // open.
    EXPECT_EQ(0, std::strncmp(msg.text(), c.head, std::strlen(c.head))) << msg.text();
  }
}

// The unit-merge messages of the word reorganisation: each text starts with the message's name.
TEST(Kovwmsg, UnitMergeMessagesStartWithTheirNames) {
  const char *const names[] = {
      "G_RI42A_GSPAN_PDOX_ERROR", "G_RI42A_P_SDM_GET_ERROR",  "G_RI42A_GSPAN_UDOX_ERROR",
      "G_RI42A_U_SDM_GET_ERROR",  "G_RI42A_GOCCI_OCOX_ERROR", "G_RI42A_POCCI_NPCOX_ERROR",
      "G_RI42A_PSPAN_NPDOX_ERROR", "G_RI42B_P_SDM_GET_ERROR", "G_RI42B_GSPAN_UDOX_ERROR",
      "G_RI42B_U_SDM_GET_ERROR",  "G_RI42B_PSPAN_NPDOX_ERROR", "G_RI42C_GSPAN_PDOX_ERROR",
      "G_RI42C_P_SDM_GET_ERROR",  "G_RI42C_PSPAN_NPDOX_ERROR"};
  // Numbers run from 591 in the order of the list, so the fourteen names cover 591 to 604; a name
  // moved or left out shifts the numbers of those after it.
  unsigned long number = 591;
  for (const char *name : names) {
    IMessageText msg(number, QSX_MESSAGE_MODULE, "f.cpp", "1");
    char head[64] = {0}, code[64] = {0};
    ASSERT_EQ(2, std::sscanf(msg.text(), "%63s %63s", head, code)) << msg.text();
    EXPECT_STREQ(name, head) << number;
    EXPECT_STREQ("G_SEVERE_LOGIC_ERROR", code) << number;
    ++number;
  }
}

TEST(GAbendFunc, ThrowsTheReasonsMessageWithFileAndLine) {
  struct Case {
    const char *reason;
    int line;
    unsigned long id;
    // The line is right-aligned in five places: 7 becomes four blanks and the digit, while 123456
    // is longer and keeps its six digits.
    const char *lineText;
  } cases[] = {
      {"AC200", 7, 6, "    7"},
      {"J1004", 12345, 1079, "12345"},
      {"FLRD", 123456, 1002, "123456"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reason);
    try {
      g_abend_func(nullptr, c.reason, nullptr, "qsxsd01.cpp", c.line);
    } catch (const QSXException &e) {
      EXPECT_EQ(c.id, e.errorId());
      EXPECT_STREQ("qsxsd01.cpp", e.insert(1));
      EXPECT_STREQ(c.lineText, e.insert(2));
      // The single location names g_abend_func itself under the file "qsxcif"; the caller's file
      // and line travel as inserts 1 and 2.
      ASSERT_EQ(1u, e.locationCount());
      EXPECT_STREQ("qsxcif", e.locationAtIndex(0)->fileName());
      EXPECT_STREQ("g_abend_func(void*,char*,void*,char*,int)",
                   e.locationAtIndex(0)->functionName());
      // Reaching the handler is the pass case; the continue skips the failure that reports a call
      // which returned normally.
      continue;
    }
    ADD_FAILURE() << "no exception";
  }
  // The unknown-id message carries the file and line in its text.
  try {
    g_abend_func(nullptr, "QQ999", nullptr, "x.cpp", 3);
  } catch (const QSXException &e) {
    EXPECT_NE(nullptr, std::strstr(e.text(0), "in file x.cpp line     3")) << e.text(0);
    EXPECT_EQ(G_INVALID_DATA, e.getServerRC());
  }
}

TEST(ReturnCodes, NamesOfCodes) {
  EXPECT_STREQ("G_IO_PROBLEM", qsxReturnCodeName(302));
  EXPECT_STREQ("G_NOT_ENABLED", qsxReturnCodeName(121));
  EXPECT_STREQ("G_SERVER_SHUTDOWN", qsxReturnCodeName(G_SERVER_SHUTDOWN));
  EXPECT_EQ(nullptr, qsxReturnCodeName(9999));
  // The added codes are not used by any engine name.
  for (size_t k = 0; k + 4 < qsxReturnCodeCount; ++k) {
    // The loop leaves out the last four rows. G_SERVER_SHUTDOWN has a name above, so its row must
    // be among those. Writing k + 4 on the left avoids an unsigned wrap if the table were shorter
    // than four rows.
    EXPECT_NE(G_SERVER_SHUTDOWN, qsxReturnCodeTable[k].code);
    EXPECT_NE(G_INVALID_DATA, qsxReturnCodeTable[k].code);
    EXPECT_NE(G_INSTALLATION_PROBLEM, qsxReturnCodeTable[k].code);
    EXPECT_NE(G_INCORRECT_INDEX_NAME, qsxReturnCodeTable[k].code);
  }
}

} // namespace
