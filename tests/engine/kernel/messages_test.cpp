// Kernel messages: insert forms, the text limit and the request block's result fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/kernel/qsxsvmsg.h"
#include "services/error/reason.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/qsxtest.h"

namespace {

// Issues messages and checks the text joined from their inserts, and the id, text and return code
// they leave in the request block. textOf passes no control block and action 0, which builds the
// record without touching a request block, and then has the record formatted. The other two tests
// issue with action 'S' on a BareSession, and there the order counts: what one message leaves
// decides whether the next may replace it.
std::string textOf(std::initializer_list<QSXMsgInsert> inserts) {
  QSXMsgRecord r;
  (void)qsx_issue_message("test", nullptr, &r, "TST01", 0, 0, inserts);
  char out[4096];
  int32_t n = 0;
  EXPECT_TRUE(qsxsvmsg_text(&r, out, sizeof out, &n));
  return std::string(out, static_cast<size_t>(n));
}

TEST(KernelMessages, InsertForms) {
  const uint8_t ffff[2] = {0xFF, 0xFF};
  const uint8_t ff[1] = {0xFF};
  // Numbers are read low byte first, so FE FF FF FF is -2, while an H insert shows the bytes in
  // storage order, 0A BC as 0ABC.
  const uint8_t neg32[4] = {0xFE, 0xFF, 0xFF, 0xFF};
  const uint8_t hex[2] = {0x0A, 0xBC};
  struct Case {
    const char *name;
    std::initializer_list<QSXMsgInsert> inserts;
    const char *text;
  } cases[] = {
      {"N of 2 bytes is signed", {qsxMsgN(ffff, 2)}, "-1"},
      {"N of 1 byte is unsigned", {qsxMsgN(ff, 1)}, "255"},
      {"N of 4 bytes", {qsxMsgN(neg32, 4)}, "-2"},
      {"C of length 0 is one blank", {qsxMsgC("x", 0)}, " "},
      {"H in upper case between apostrophes", {qsxMsgH(hex, 2)}, "'0ABC'X"},
      {"lower-case kinds", {{"ab", 2, 'c'}, {hex, 1, 'h'}}, "ab,'0A'X"},
      {"unknown kind adds only the separator", {qsxMsgC("a", 1), {"zz", 2, 'Q'}, qsxMsgC("b", 1)}, "a,,b"},
      {"no inserts", {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(textOf(c.inserts), c.text);
  }
}

TEST(KernelMessages, OnlyAStrictlyHigherSeverityReplacesTheId) {
  BareSession s;
  (void)qsx_issue_message("test", &s.cb, nullptr, "AAA01", 8, 'S', {qsxMsgC("first", 5)});
  (void)qsx_issue_message("test", &s.cb, nullptr, "AAA02", 4, 'S', {qsxMsgC("second", 6)});
  (void)qsx_issue_message("test", &s.cb, nullptr, "AAA03", 8, 'S', {qsxMsgC("third", 5)});
  // Severity 4 is below the 8 already held and the second 8 merely equals it, so id and text are
  // still those of the first message.
  EXPECT_EQ(s.rb->rc(), 8);
  EXPECT_EQ(s.msgId(), "AAA01");
  EXPECT_EQ(s.msgText(), "first           ");
  // Action 0 only builds the record.
  (void)qsx_issue_message("test", &s.cb, nullptr, "AAA04", 20, 0, {});
  EXPECT_EQ(s.rb->rc(), 8);
  (void)qsx_issue_message("test", &s.cb, nullptr, "AAA05", 12, 'S',
                          {qsxMsgC("abcdefghijklmnopqrstuvwxyz", 26)});
  EXPECT_EQ(s.msgId(), "AAA05");
  EXPECT_EQ(s.msgText(), "abcdefghijklmnop");
}

TEST(KernelMessages, TextLimitIsTestedBeforeEachInsert) {
  BareSession s;
  std::string big(1024, 'a');
  std::string huge(5000, 'b');
  // 1,024 characters then a separator: the limit is passed, the next insert ends the request.
  EXPECT_EQ(errorIdOf([&] {
              (void)qsx_issue_message("test", &s.cb, nullptr, "AAA01", 8, 'S',
                                      {qsxMsgC(big.data(), 1024), qsxMsgC("x", 1)});
            }),
            reasexc::getExcID("MSG10"));
  // One insert far beyond the limit still fits the growing text when it is the last.
  EXPECT_EQ(errorIdOf([&] {
              (void)qsx_issue_message("test", &s.cb, nullptr, "AAA02", 8, 'S',
                                      {qsxMsgC(big.data(), 1000), qsxMsgC(huge.data(), 5000)});
            }),
            0u);
  // Both messages have severity 8 and an equal one replaces nothing, so AAA02 here also shows that
  // the request ended by MSG10 left the request block unchanged.
  EXPECT_EQ(s.msgId(), "AAA02");
}

} // namespace
