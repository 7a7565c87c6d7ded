// In-process tests of the trace control tool: mask language, option readers, message and
// positional formatting, name tables, record formatting, the record walk and the flow.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "programs/trace/trcformat.h"
#include "programs/trace/trcload.h"
#include "programs/trace/trcmask.h"
#include "programs/trace/trcmsg.h"
#include "programs/trace/trcnames.h"
#include "services/trace/tracecontrol.h"
#include "tests/programs/trace/trctestutil.h"
#include "tests/support/testutil.h"

namespace {

// Parses a mask and renders it back, so a single string shows both refusal and the canonical form.
// The 128 bytes are four levels of 32 bytes, one bit for each value 0 to 255; "2,3" therefore
// comes back as "2-3.*.*.*", with neighbours merged and the missing levels filled with "*".
std::string maskText(const char *text) {
  uint8_t mask[128];
  if (trcParseMask(text, mask) != 0) return "FAIL";
  std::string out;
  trcMaskText(mask, out);
  return out;
}

// The level count is the position of the last level that restricts anything, not the number of
// levels typed: "*.*.7" counts 3 although two of them are open, and "*.*.*.*" counts 0. Lists must
// ascend within a range and stay within 0 to 255, and an empty item or level is refused.
TEST(TraceMask, ParseAndTextTable) {
  struct Case {
    const char *in;
    const char *out;  // "FAIL" when the text is refused
    int levels;
  } cases[] = {
      {"1,5-7.*", "1,5-7.*.*.*", 1},
      {"2,3.*.*.*", "2-3.*.*.*", 1},
      {"*.*.*.*", "*.*.*.*", 0},
      {"2,3", "2-3.*.*.*", 1},
      {"1.2.3.4", "1.2.3.4", 4},
      {"*.*.7", "*.*.7.*", 3},
      {"255", "255.*.*.*", 1},
      {"1,3-255", "1,3-255.*.*.*", 1},
      {"0-254", "0-254.*.*.*", 1},
      {"1..2", "FAIL", 0},
      {"1,", "FAIL", 0},
      {",1", "FAIL", 0},
      {"300", "FAIL", 0},
      {"5-3", "FAIL", 0},
      {"1-", "FAIL", 0},
      {"1.2.3.4.5", "FAIL", 0},
      {"", "FAIL", 0},
      {"a", "FAIL", 0},
      {"1;2", "FAIL", 0},
      {"1.", "FAIL", 0},
      {"99999999999999999999", "FAIL", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(maskText(c.in), c.out);
    uint8_t mask[128];
    // Refused texts are left out here because their mask has no defined level count to compare.
    if (std::string(c.out) != "FAIL") {
      ASSERT_EQ(trcParseMask(c.in, mask), 0);
      EXPECT_EQ(trcLevelCount(mask), c.levels);
    }
  }
  EXPECT_EQ(trcParseMask(nullptr, nullptr), -1);
}

// A crash mask has one more part in front than an ordinary mask. That part is checked but not
// stored: "9.1.2.3.4" sets bit 1 of the first level, 2 of the second, 3 of the third and 4 of the
// fourth.
TEST(TraceMask, CrashMask) {
  uint8_t m[128];
  ASSERT_EQ(trcParseCrashMask("9.1.2.3.4", m), 0);
  EXPECT_TRUE(trcBitIsSet(m, 1));
  EXPECT_TRUE(trcBitIsSet(m + 32, 2));
  EXPECT_TRUE(trcBitIsSet(m + 64, 3));
  EXPECT_TRUE(trcBitIsSet(m + 96, 4));
  EXPECT_FALSE(trcBitIsSet(m + 96, 5));
  ASSERT_EQ(trcParseCrashMask("1.2.3.4", m), 0);
  EXPECT_TRUE(trcBitIsSet(m, 2) && trcBitIsSet(m + 32, 3) && trcBitIsSet(m + 64, 4));
  // With four parts given, the first is dropped and the remaining three fill three levels, so the
  // fourth level is left fully open.
  EXPECT_TRUE(trcLevelIsAll(m + 96));
  // The leading part may be empty but not non-numeric, and at least one part must follow it, which
  // is why "1" alone fails.
  EXPECT_EQ(trcParseCrashMask(".1", m), 0);
  EXPECT_EQ(trcParseCrashMask("a.1.2.3.4", m), -1);
  EXPECT_EQ(trcParseCrashMask("1", m), -1);
}

// The readers report failure in different ways. The integer reader returns -2 because -1 is a
// legal value, while the size reader returns -1 because a size cannot be negative. Integers follow
// C prefixes, so "010" is 8 and "0x10" is 16.
TEST(TraceOptions, NumbersPidTidAndSelection) {
  EXPECT_EQ(trcParseInt("12"), 12);
  EXPECT_EQ(trcParseInt("0x10"), 16);
  EXPECT_EQ(trcParseInt("010"), 8);
  EXPECT_EQ(trcParseInt(""), 0);
  EXPECT_EQ(trcParseInt("12a"), -2);
  EXPECT_EQ(trcParseInt("x"), -2);
  EXPECT_EQ(trcParseInt("-1"), -1);
  EXPECT_EQ(trcParseSize("70000"), 70000);
  EXPECT_EQ(trcParseSize("-5"), -1);
  EXPECT_EQ(trcParseSize("5k"), -1);

  int32_t pid = -1, tid = -1;
  EXPECT_EQ(trcParsePidTid("12.5", &pid, &tid), 0);
  EXPECT_EQ(pid, 12);
  EXPECT_EQ(tid, 5);
  // Reset so that the next call can show that a text without a dot leaves the tid as the caller
  // set it; -1 then still means that no thread was chosen.
  tid = -1;
  EXPECT_EQ(trcParsePidTid("0x20", &pid, &tid), 0);
  EXPECT_EQ(pid, 32);
  EXPECT_EQ(tid, -1);
  EXPECT_EQ(trcParsePidTid("12.5x", &pid, &tid), TRC_MSG_INCORRECT_TID);
  EXPECT_EQ(trcParsePidTid("12x", &pid, &tid), TRC_MSG_INCORRECT_PID);

  // A last of -1 means no upper end, and a missing first becomes 1, so "-" selects everything.
  // "5-3" is accepted and simply selects nothing later. The fault number tells which part was bad:
  // 111 a lone number, 112 the start of a range, 113 its end.
  struct Sel {
    const char *text;
    int fault;
    long first, last;
  } sels[] = {
      {"5", 0, 5, 5},     {"3-", 0, 3, -1},   {"-4", 0, 1, 4},    {"5-3", 0, 5, 3},
      {"0", 0, 0, 0},     {"0-2", 0, 0, 2},   {"-", 0, 1, -1},    {"", 0, 1, -1},
      {"1a", 111, 0, 0},  {"1a-2", 112, 0, 0}, {"1-b", 113, 0, 0}, {"a", 111, 0, 0},
  };
  for (const Sel &s : sels) {
    SCOPED_TRACE(s.text);
    long first = 0, last = 0;
    EXPECT_EQ(trcParseSelection(s.text, &first, &last), s.fault);
    if (s.fault == 0) {
      EXPECT_EQ(first, s.first);
      EXPECT_EQ(last, s.last);
    }
  }
}

TEST(TraceMessages, TableAndPositionalFormatting) {
  EXPECT_STREQ(trcMessageText(336), "Trace is turned on\n");
  EXPECT_STREQ(trcMessageText(205), "Trace is already on; no action was taken.");
  EXPECT_STREQ(trcMessageText(12345), "");  // prints the missing-message line
  std::string out;
  trcSprintf(out, "%1$s then %0$s", "first", "second");
  EXPECT_EQ(out, "second then first");
  // The width is itself taken from a position: argument 0 is the value 7 and argument 1 the width
  // 5, giving "7" and four blanks before the bar.
  trcSprintf(out, "%0$-*1d|", 7, 5);
  EXPECT_EQ(out, "7    |");
  trcSprintf(out, "%s and %1$s", "a", "b");  // mixed: not formatted with unknown arguments
  EXPECT_EQ(out, "%s and %1$s");
  trcSprintf(out, "%2$s", "a", "b", "c");  // positions 0 and 1 left out
  EXPECT_EQ(out, "%2$s");
  // The first argument has to be a long and the other two ints, because the table text fixes the
  // types that are read from the variable argument list.
  trcSprintf(out, trcMessageText(306), 3L, 10, 11);
  EXPECT_EQ(out, "Records formatted       : 3      (pid: 10; tid: 11)");
  std::string longText(5000, 'x');
  trcSprintf(out, "%s", longText.c_str());
  // Output is cut at 1023 characters, so a longer argument is shortened rather than overrunning or
  // failing.
  EXPECT_EQ(out.size(), 1023u);
}

// Known titles are blank-padded to the column of their kind: 13 characters for event types, 18 for
// components and 29 for functions. Unknown numbers give "? " without padding, and "QSXAC00 " shows
// that a found name can also come back unpadded.
TEST(TraceNames, TitlesAndPadding) {
  EXPECT_EQ(trcEventTypeName(1, 30), "fnc_entry    ");
  EXPECT_EQ(trcComponentName(1, 10), "dsclient          ");
  EXPECT_EQ(trcFunctionName(1, 10, 23), "QSXCmdSearch                 ");
  EXPECT_EQ(trcFunctionName(1, 17, 1), "? ");
  EXPECT_EQ(trcFunctionName(1, 1, 0), "? ");
  EXPECT_EQ(trcFunctionName(1, 1, 20), "APICL_CLASS_20               ");
  EXPECT_EQ(trcFunctionName(1, 1, 21), "? ");
  EXPECT_EQ(trcFunctionName(1, 11, 4), "QSXPrxSetInfoStrategy        ");
  EXPECT_EQ(trcFunctionName(1, 5, 1), "QSXAC00 ");
  EXPECT_EQ(trcEventTypeName(0, 30), "? ");
  EXPECT_STREQ(trcProductName(0), "TRC");
  EXPECT_STREQ(trcProductName(1), "KOV");
  EXPECT_STREQ(trcProductName(7), "? ");
}

TEST(TraceFormat, HexDump) {
  const uint8_t five[] = {'A', 'B', 0x01, 'c', 0xFF};
  TrcOut out(1000);
  trcHexDump(5, five, out);
  // A line is a tab, a hex column of 40 characters, the text and a line feed. Five bytes use 12
  // hex characters, so 28 blanks follow; bytes that do not print, 0x01 and 0xFF, become dots.
  EXPECT_EQ(out.text, std::string("\t4142 0163 ff") + std::string(28, ' ') + "AB.c.\n");
  EXPECT_EQ(out.text.size(), 47u);
  EXPECT_EQ(trcHexDumpSize(5), 47u);
  std::vector<uint8_t> many(40, 'z');
  TrcOut out2(1000);
  trcHexDump(many.size(), many.data(), out2);
  // The size function must agree with what is really written. Each line costs 42 characters plus
  // one per byte: 40 bytes make three lines, 3 * 42 + 40 = 166, and 32 bytes make two, 2 * 42 + 32
  // = 116.
  EXPECT_EQ(out2.text.size(), trcHexDumpSize(40));
  EXPECT_EQ(trcHexDumpSize(32), 116u);
  TrcOut none(10);
  EXPECT_EQ(trcHexDump(0, five, none), 0u);
}

// Formats one record without an area or a walk. The length counts 12 bytes beyond the data: the
// length, the id and the closing copy of the length. The record's data pointer refers to the local
// byte string, so formatting has to finish before this function returns.
std::string formatOne(uint32_t id, const std::string &data, unsigned long number = 1) {
  std::string bytes;
  put_u32le(bytes, static_cast<uint32_t>(data.size() + 12));
  put_u32le(bytes, id);
  bytes += data;
  TrcRecord r;
  r.length = static_cast<uint32_t>(data.size() + 12);
  r.id = id;
  r.data = reinterpret_cast<const uint8_t *>(bytes.data()) + 8;
  r.dataLength = static_cast<uint32_t>(data.size());
  TrcOut out(524288);
  trcFormatRecord(r, number, out);
  return out.text;
}

TEST(TraceFormat, RecordsByTheirLayout) {
  // An entry text record with "@@!" and two words after the method name.
  std::string text = formatOne(testId(3, 35, 10, 23), testData(7, 8, 0, "@@!QSX::run alpha beta"));
  // The heading carries the record number, the names and the numeric id; the next line shows the
  // five integers that lead the data. After "@@!" the first word is the method name, and the
  // remaining words follow "Data:".
  EXPECT_EQ(text,
            "\n1\tKOV fnc_data      dsclient           QSXCmdSearch                  (3.35.10.23)\n"
            "\tpid 7; tid 8; cpid 0; time 1000; trace_point 0\n"
            "\tFunctionEntry: QSX::run \tData:\t alpha beta \n");
  // Without "@@!" only the first word is taken; the rest is hex-dumped.
  text = formatOne(testId(3, 35, 6, 21), testData(7, 8, 0, "Meth rest"));
  // The dump starts at the blank that ended the first word, hence the leading 20 before the bytes
  // of "rest".
  EXPECT_NE(text.find("\tFunctionEntry: Meth \n\t2072 6573 74"), std::string::npos) << text;
  // fnc_entry: 4 bytes of caller information through the event format.
  text = formatOne(testId(3, 30, 10, 23), testData(7, 8, 0, std::string("\x10\x20\x30\x40", 4)));
  // The four bytes are read as a little-endian number, so 10 20 30 40 prints as 40302010.
  EXPECT_NE(text.find("\tcalled_from 40302010\n"), std::string::npos) << text;
  // A return-code record: two fields read as int32.
  std::string rc;
  put_u32le(rc, 0xFFFFFFFE);
  put_u32le(rc, 0xFFFFFFFE);
  text = formatOne(testId(3, 33, 10, 23), testData(7, 8, 0xFE, rc));
  // The code is shown both as unsigned hex and as a signed number, so 0xFFFFFFFE also reads -2.
  EXPECT_NE(text.find("\treturn_code = 0xfffffffe = -2\n"), std::string::npos) << text;
  // A system error prints its data as text after a tab, no line feed added.
  text = formatOne(testId(3, 1, 6, 21), testData(7, 8, 9, "disk gone"));
  EXPECT_NE(text.find("trace_point 9\n\tdisk gone"), std::string::npos) << text;
  EXPECT_EQ(text.back(), 'e');
  // Product 0: names "? " and a hex dump of its data.
  text = formatOne(testId(0, 30, 10, 23), "abcd");
  // This product's data has no leading pid, tid and time block, so the dump begins with the very
  // first data byte and no such line is printed.
  EXPECT_EQ(text, "\n1\tTRC ?  ?  ?  (0.30.10.23)\n\t6162 6364" + std::string(31, ' ') + "abcd\n");
  // An unknown product.
  text = formatOne(testId(9, 1, 2, 3), "xy");
  // Searching backwards from position 0 can match just at the start, so this requires the text to
  // begin with the message, without the usual numbered heading.
  EXPECT_EQ(text.rfind("undefined product ID 9\n\t7879", 0), 0u) << text;
  // Data shorter than the record header format: hex dump of what is there, no read beyond.
  text = formatOne(testId(3, 30, 10, 23), "short");
  // Five bytes cannot hold the 20-byte block of integers, so they are dumped as they are instead
  // of being decoded.
  EXPECT_NE(text.find("\t7368 6f72 74"), std::string::npos) << text;
}

struct Walked {
  std::string out, diag;
};

// Runs the formatter over an image in memory and keeps records and summary apart, since they go to
// two sinks. The area size comes from the image, not from its header field, so the image must be
// at least a header long or the subtraction wraps.
Walked walk(const std::vector<uint8_t> &image, const TrcSelection &sel, bool flow) {
  TrcLoaded loaded;
  loaded.image = image;
  loaded.areaSize = static_cast<uint32_t>(image.size() - TRC_HEADER_SIZE);
  TrcStringSink out, diag;
  trcFormatLoaded(loaded, sel, flow, out, "test", diag);
  return {out.text, diag.text};
}

// Counts occurrences; the tests use "\tKOV " because it appears once in the heading of each
// formatted record of that product.
size_t countOf(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

TEST(TraceWalk, NotWrappedClearedAndSelected) {
  TestArea a(65536);
  for (int i = 0; i < 6; ++i) a.record(testId(3, 35, 10, 23), testData(5, 6, 0x80, "@@!rec" + std::to_string(i)));
  TrcSelection all;
  Walked w = walk(a.image(), all, false);
  EXPECT_NE(w.diag.find("Trace wrapped           : NO\n"), std::string::npos) << w.diag;
  EXPECT_NE(w.diag.find("Records in trace        : 6\n"), std::string::npos);
  EXPECT_NE(w.diag.find("Records formatted       : 6\n"), std::string::npos);
  EXPECT_LT(w.out.find("rec0"), w.out.find("rec5"));

  TrcSelection five;
  // Selection numbers start at 1 while the payloads count from 0, so record 5 carries "rec4".
  five.first = five.last = 5;
  w = walk(a.image(), five, false);
  EXPECT_EQ(countOf(w.out, "\tKOV "), 1u);
  EXPECT_NE(w.out.find("rec4"), std::string::npos);

  TrcSelection back;
  back.backward = true;
  w = walk(a.image(), back, false);
  EXPECT_GT(w.out.find("rec0"), w.out.find("rec5"));

  TrcSelection none;
  none.first = 5;
  none.last = 3;
  w = walk(a.image(), none, false);
  EXPECT_EQ(w.out, "");
  // An empty selection is not an error: the record output stays empty, yet the summary is still
  // written.
  EXPECT_NE(w.diag.find("Records formatted       : 0\n"), std::string::npos);

  TrcSelection other;
  other.pid = 99;
  w = walk(a.image(), other, false);
  EXPECT_NE(w.diag.find("Records formatted       : 0\n"), std::string::npos);

  // Clearing puts back the empty 8-byte first record and a zero end mark, which the walk must take
  // as a trace with no records rather than as damage.
  a.clear();
  w = walk(a.image(), all, false);
  EXPECT_NE(w.diag.find("Records in trace        : 0\n"), std::string::npos);
  EXPECT_NE(w.diag.find("Records formatted       : 0\n"), std::string::npos);
}

TEST(TraceWalk, WrappedAreaStartsAtTheOldestIntactRecord) {
  TestArea a(131072);
  std::string payload(1000, 'p');
  // With a three-digit number a record takes 1040 bytes, so 63 fit a 64 KB segment and the two
  // segments hold at most 126. The writer has gone round twice when it stops, and its end mark has
  // overwritten the start of an old record.
  const int total = 300;  // about 306000 bytes: more than twice around
  for (int i = 0; i < total; ++i) {
    a.record(testId(3, 35, 10, 23), testData(5, 6, 0x80, "@@!n" + std::to_string(i) + " " + payload));
  }
  TrcSelection all;
  Walked w = walk(a.image(), all, false);
  EXPECT_NE(w.diag.find("Trace wrapped           : YES\n"), std::string::npos) << w.diag;
  EXPECT_EQ(w.diag.find("corrupt"), std::string::npos) << w.diag;
  // The newest record is printed last and every printed record is intact and in order.
  size_t last = w.out.rfind("\tData:\t n");
  // Asserted before use, because the comparison below would throw on a position that was not
  // found.
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(w.out.compare(last, 12, "\tData:\t n299"), 0);
  size_t count = countOf(w.out, "\tKOV ");
  EXPECT_GT(count, 100u);
  EXPECT_LT(count, 131u);
  size_t firstAt = w.out.find("\tData:\t n");
  // Nine characters are skipped to reach the digits, and the conversion stops at the blank before
  // the payload.
  int firstNumber = std::stoi(w.out.substr(firstAt + 9));
  // The printed numbers must form one unbroken run up to 299. If 125 records are printed, for
  // example, the first has to be 175; a skipped or repeated record breaks the sum.
  EXPECT_EQ(firstNumber + static_cast<int>(count) - 1, total - 1);
}

TEST(TraceWalk, CorruptLengthsStopCleanly) {
  TestArea a(65536);
  for (int i = 0; i < 4; ++i) a.record(testId(3, 35, 10, 23), testData(5, 6, 0x80, "@@!ok"));
  // Offset 8 is the length of the first real record, behind the empty one. The values cover too
  // large, negative when signed, and below the 12 bytes that a record needs; the last case
  // replaces the zero that ends the walk.
  struct Damage {
    const char *name;
    uint32_t offset;
    uint32_t value;
  } damages[] = {
      {"length past the area", 8, 0x7FFFFFF0},
      {"negative length", 8, 0x80000000},
      {"tiny length", 8, 3},
      {"end mark gone", a.pos, 0xFFFFFF00},
  };
  for (const Damage &d : damages) {
    SCOPED_TRACE(d.name);
    // Each case damages its own copy, so the faults do not add up.
    TestArea b = a;
    store_u32le(&b.area[d.offset], d.value);
    TrcSelection all;
    Walked w = walk(b.image(), all, false);
    // The flow output is not compared; this call has to return, showing that damaged lengths do
    // not trap the flow walk either.
    Walked f = walk(b.image(), all, true);
    EXPECT_NE(w.diag.find("Records formatted"), std::string::npos);
    (void)f;
  }
  // A record inside the walk whose length runs over the end mark.
  TestArea c = a;
  store_u32le(&c.area[0], 16);  // not the empty first record: taken as wrapped
  TrcSelection all;
  Walked w = walk(c.image(), all, false);
  EXPECT_NE(w.diag.find("Records in trace"), std::string::npos);
}

TEST(TraceFlow, DepthsFollowEntriesAndExits) {
  TestArea a(65536);
  // Records from this helper share pid 5 and tid 6, so they form one call flow whose depth their
  // order alone decides.
  auto rec = [&](unsigned type, unsigned comp, unsigned fn, int32_t tp, const std::string &p) {
    a.record(testId(3, type, comp, fn), testData(5, 6, tp, p));
  };
  // Eight zero bytes are the two int32 fields of a return-code record, giving a return code of 0.
  std::string rc0(8, '\0');
  rec(30, 10, 23, 0, std::string(4, '\0'));  // 1 entry A
  rec(35, 10, 23, 0x80, "@@!data of A");     // 2 data A: same depth as its entry
  rec(30, 6, 21, 0, std::string(4, '\0'));   // 3 entry B: nested
  rec(33, 6, 21, 0xFE, rc0);                 // 4 exit B
  rec(33, 10, 23, 0xFE, rc0);                // 5 exit A
  rec(33, 11, 3, 0xFE, rc0);                 // 6 exit without entry
  a.record(testId(3, 30, 10, 23), testData(9, 9, 0, std::string(4, '\0')));  // 7 other thread
  TrcSelection all;
  Walked w = walk(a.image(), all, true);
  // Records are grouped by thread, each group under its own heading, while the line numbers remain
  // those of the whole trace.
  EXPECT_NE(w.out.find("\n\npid = 5; tid = 6;\n\n"), std::string::npos) << w.out;
  EXPECT_NE(w.out.find("\n\npid = 9; tid = 9;\n\n"), std::string::npos);
  EXPECT_NE(w.out.find("1\tQSXCmdSearch                  fnc_entry    ...\n"), std::string::npos)
      << w.out;
  EXPECT_NE(w.out.find("2\tQSXCmdSearch                  fnc_data     ...\n"), std::string::npos);
  // Each open entry adds one " |" in front of the name. B is entered while A is open, so its entry
  // and exit share one bar, and A's exit returns to none.
  EXPECT_NE(w.out.find("3\t |QSXException                  fnc_entry    ...\n"), std::string::npos);
  EXPECT_NE(w.out.find("4\t |QSXException                  fnc_retcode  0\n"), std::string::npos);
  EXPECT_NE(w.out.find("5\tQSXCmdSearch                  fnc_retcode  0\n"), std::string::npos);
  // The count is per thread: the unmatched exit is still formatted, and the record of the other
  // thread is not included.
  EXPECT_NE(w.diag.find("Records formatted       : 6      (pid: 5; tid: 6)"), std::string::npos)
      << w.diag;

  TrcSelection one;
  one.pid = 5;
  one.tid = 6;
  one.backward = true;
  Walked r = walk(a.image(), one, true);
  EXPECT_EQ(r.out.find("pid = "), std::string::npos);  // one flow, no heading
  // Backward order lists the exit first, yet B keeps its bar, so the depth does not depend on the
  // printing direction.
  EXPECT_LT(r.out.find("4\t |"), r.out.find("3\t |"));
}

TEST(TraceLoad, ImageChecks) {
  TestArea a(65536);
  a.record(testId(3, 35, 10, 23), testData(5, 6, 0, "@@!x"));
  std::vector<uint8_t> img = a.image();
  std::string version;
  EXPECT_EQ(trcCheckImage(img.data(), img.size(), &version), 0);
  EXPECT_EQ(trcCheckImage(img.data(), 100, &version), TRC_MSG_INVALID_FILE);        // header cut
  EXPECT_EQ(trcCheckImage(img.data(), img.size() - 1, &version), 0);  // dump cut: read as is
  // A header with no area behind it is accepted; 2812 bytes is the lower limit.
  EXPECT_EQ(trcCheckImage(img.data(), 2812, &version), 0);
  EXPECT_EQ(trcCheckImage(img.data(), 5, &version), TRC_MSG_INVALID_FILE);
  std::vector<uint8_t> fileDest = a.image(0x02 | 0x08 | 0x20);
  EXPECT_EQ(trcCheckImage(fileDest.data(), fileDest.size() - 60000, &version), 0);
  std::vector<uint8_t> other = img;
  other[0] = 'X';
  EXPECT_EQ(trcCheckImage(other.data(), other.size(), &version), TRC_MSG_INVALID_FILE);
  other = img;
  // The marker at the start stays valid while the size field and version text change. That
  // separates a trace of another version, whose version text is handed back for the message, from
  // a file that is no trace at all.
  store_u32le(&other[8], 2000);
  std::memcpy(&other[12], "2.55\0\0\0\0", 8);
  EXPECT_EQ(trcCheckImage(other.data(), other.size(), &version), TRC_MSG_OTHER_VERSION);
  EXPECT_EQ(version, "2.55");
}

TEST(TraceInfo, DefaultsOfOn) {
  std::vector<uint8_t> h = testHeader(524288);
  // The header has 256 version slots of 8 bytes from offset 44, and those still holding dots are
  // not listed. Filling slot 1 and zeroing slot 7 therefore gives two product lines, the second
  // with a blank version and an unknown name.
  std::memcpy(&h[44 + 8], "1.0\0\0\0\0\0", 8);
  std::memset(&h[44 + 8 * 7], 0, 8);
  TrcStringSink out;
  ASSERT_TRUE(trcInfo(h.data(), out));
  EXPECT_EQ(out.text,
            "Trace Version           :     3.01\n"
            "Op. System              :       NT\n"
            "Op. Sys. Version        :      1.0\n"
            "H/W Platform            :    80x86\n"
            "Version prod   1        :      1.0  (KOV)\n"
            "Version prod   7        :           (? )\n"
            "\n"
            "Mask                    : 2-3.*.*.*\n"
            "pid.tid to trace        : all\n"
            "cpid    to trace        : all\n"
            "Treat this rc as sys err: none\n"
            "Max system errors       : 1\n"
            "Max record size         : 32768 bytes\n"
            "Trace destination       : SHARED MEMORY\n"
            "Records to keep         : LAST\n"
            "Trace buffer size       : 524288 bytes\n"
            "Trace data pointer check: NO\n");
  // Zero in this field prints "none"; a set value is shown signed and in hex, so -5 also appears
  // as 0xfffffffb.
  store_u32le(&h[offsetof(TrcHeader, sysErrorRc)], static_cast<uint32_t>(-5));
  store_u32le(&h[offsetof(TrcHeader, pidFilter)], 12);
  store_u32le(&h[offsetof(TrcHeader, tidFilter)], 5);
  store_u32le(&h[offsetof(TrcHeader, flags)], 0x04);
  TrcStringSink out2;
  trcInfo(h.data(), out2);
  EXPECT_NE(out2.text.find("pid.tid to trace        : 12.5\n"), std::string::npos);
  EXPECT_NE(out2.text.find("Treat this rc as sys err: -5 (0xfffffffb)\n"), std::string::npos);
  EXPECT_NE(out2.text.find("Trace destination       : NATIVE TRACE\n"), std::string::npos);
  // With the native destination, the line about which records to keep is left out altogether.
  EXPECT_EQ(out2.text.find("Records to keep"), std::string::npos);
}

// The output file of a command is close-on-exec: a program the tool starts (the trace daemon)
// never inherits it.
TEST(TraceOutput, FileIsNotInherited) {
  KovTempDir dir("kovtrcout");
  ASSERT_FALSE(dir.path().empty());
  // Without a path the result is the process's own stdout, which the caller must not close as it
  // does a file it opened.
  EXPECT_EQ(trcOpenOutput(nullptr), stdout);
  // Taken before opening, so that descriptors the test process already had are not blamed on the
  // call.
  const std::set<int> before = openDescriptors();
  FILE *f = trcOpenOutput(dir.file("out.txt").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(newInheritableDescriptors(before).empty());
  EXPECT_EQ(std::fclose(f), 0);
}

}  // namespace
