// Tests of the class trace, its naming tables, the plain-function interface and the way an
// exception reaches the trace buffer and the diagnostic log.
#include "services/error/exception.h"
#include "services/trace/tracenames.h"
#include "services/trace/trcplain.h"
#include "tests/services/trace/tracetest.h"
#include "tests/support/testutil.h"

using namespace tracetest;

namespace {

// A fresh configuration directory as KOVCONFIGSRV for the diagnostic log.
class TraceWithLog : public TraceTest {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // The variable names the directory without its trailing '/'.
    ::setenv("KOVCONFIGSRV", dir_.path().substr(0, dir_.path().size() - 1).c_str(), 1);
    ::unsetenv("KOVCONFIGCL");
    ::unsetenv("DIAGLEVEL");
  }
  // The base part runs first, while KOVCONFIGSRV still names the directory; dir_ itself goes only
  // with the fixture object, after this method.
  void TearDown() override {
    TraceTest::TearDown();
    ::unsetenv("KOVCONFIGSRV");
    ::unsetenv("DIAGLEVEL");
  }
  std::string log() const { return readFileBytes(dir_.file("kovdiag.log")); }
  KovTempDir dir_{"kovtrc"};
};

using ClassTrace = TraceTest;

// The child inherits the trace's object names and KOVCONFIGSRV, so its exception ends up in this
// test's buffer and log. It writes no record of its own: both outputs come from raising the
// exception.
TEST_F(TraceWithLog, ExceptionInChildReachesBufferAndLog) {
  ASSERT_EQ(0, turnOn());
  ASSERT_EQ(0, runChild({"throw"}));
  std::vector<uint8_t> area;
  auto recs = readRecords(&area);
  const TrcRecordView *exc = nullptr;
  for (const auto &r : recs) {
    if (typeOf(r) == TRC_NONFATAL_ERR) exc = &r;
  }
  ASSERT_NE(nullptr, exc);
  EXPECT_EQ(9u, subtypeOf(*exc));
  EXPECT_EQ(0x03040A17u, exc->codeWord);  // product 3, non-fatal_err, DSCLIENT 10, QSXCmdSearch 23
  std::string lines = userData(*exc);
  EXPECT_NE(std::string::npos, lines.find("QSXException exception thrown."));
  EXPECT_NE(std::string::npos, lines.find("QSXCmdSearch::Execute"));
  std::string text = log();
  // The component name is padded to 20 characters: "dsclient" has 8, so 12 blanks follow before
  // the class name.
  EXPECT_NE(std::string::npos, text.find("dsclient            QSXCmdSearch"));
  EXPECT_NE(std::string::npos, text.find("QSXException exception thrown."));
}

TEST_F(ClassTrace, FunctionTraceWritesEntryTextAndExit) {
  ASSERT_EQ(0, turnOn());
  ASSERT_NE(0, QSXTrace::init());
  {
    // The inner block ends the object's life before deinit(), so its destructor writes the exit
    // record while the process is still attached.
    QSXFunctionTrace t(6, 30, "doWork");
    t << "count " << 42 << ' ' << static_cast<unsigned short>(65535) << ' ' << -7L;
  }
  QSXTrace::deinit();
  std::vector<uint8_t> area;
  auto recs = readRecords(&area);
  ASSERT_EQ(3u, recs.size());
  struct Want {
    unsigned subtype;
    std::string data;
  } want[] = {{0, "doWork"}, {0x80, "@@!count 42 65535 -7"}, {0xFF, "doWork"}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The code word holds one field per byte: 0x03 product, 0x23 type fnc_data, 0x06 component,
    // 0x1E function 30. Entry, text and exit share it here, so only the subtype tells them apart.
    EXPECT_EQ(0x0323061Eu, recs[i].codeWord);
    EXPECT_EQ(want[i].subtype, subtypeOf(recs[i]));
    EXPECT_EQ(want[i].data, userData(recs[i]));
    EXPECT_EQ(uint32_t(::getpid()), load_u32le(recs[i].data));
  }
}

TEST_F(ClassTrace, ReturnCodesAndArguments) {
  ASSERT_EQ(0, turnOn());
  ASSERT_NE(0, QSXTrace::init());
  int local[4] = {1, 2, 3, 4};
  {
    // The count of three below shows that neither this constructor nor the destructor adds a
    // record; entry and exit are written by the explicit calls.
    QSXFunctionTrace t(QSXProductID(3), 6, 30);
    t.writeFncEntry();
    // With 4-byte ints the range runs from &local[1] - 4 = &local[0] up to &local[2] + 4 =
    // &local[3], which is 12 bytes. The array has an element on either side so that the read stays
    // inside it.
    t.writeArguments(&local[1], &local[2]);
    t.writeFncExit(5);
  }
  QSXTrace::deinit();
  std::vector<uint8_t> area;
  auto recs = readRecords(&area);
  ASSERT_EQ(3u, recs.size());
  EXPECT_EQ(unsigned(TRC_FNC_ENTRY), typeOf(recs[0]));
  EXPECT_EQ(4u, userData(recs[0]).size());
  EXPECT_EQ(unsigned(TRC_FNC_ARGS), typeOf(recs[1]));
  // From 4 bytes below the lower address to 4 above the higher: local[0..2].
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(local), 3 * sizeof(int)), userData(recs[1]));
  EXPECT_EQ(unsigned(TRC_FNC_RETCODE), typeOf(recs[2]));
  EXPECT_EQ(0xFEu, subtypeOf(recs[2]));
  EXPECT_EQ(8u, userData(recs[2]).size());  // the return code twice
}

TEST_F(ClassTrace, SilentWhileOff) {
  ASSERT_EQ(0, turnOn());
  // Clears only this process's flag while the shared trace stays on, so the empty buffer at the
  // end shows that the object itself is silent.
  QSXTrace::_init = 0;
  QSXFunctionTrace t(6, 30, "quiet");
  t << "text";
  EXPECT_EQ(4, t.get_offset());
  EXPECT_EQ(0, t.good());
  EXPECT_EQ(0, t.fail());
  EXPECT_EQ(nullptr, static_cast<void *>(t));
  EXPECT_EQ("", t.get_text());
  // Built while off, the object stays silent even when tracing starts.
  ASSERT_NE(0, QSXTrace::init());
  t << "more";
  EXPECT_EQ("", t.get_text());
  std::vector<uint8_t> area;
  EXPECT_EQ(0u, readRecords(&area).size());
}

TEST_F(ClassTrace, StreamStateAndPositions) {
  QSXTrace::_init = 1;  // active without a buffer: records are dropped, text is collected
  QSXTrace t(6, 30, "m");
  t << "abcdef";
  EXPECT_EQ(6, t.get_offset());
  // Moving back overwrites in place and does not cut the tail: "XY" replaces positions 2 and 3,
  // and "ef" stays.
  t.seekPosition(2);
  t << "XY";
  EXPECT_EQ("abXYef", t.get_text());
  EXPECT_EQ(1, t.good());
  // 0x84 is the hard-failure bit 0x80 together with the bad bit, so bad() answers the bit's value
  // 4 and not 1.
  t.clear(0x84);
  EXPECT_EQ(4, t.bad());
  EXPECT_NE(0, !t);
  EXPECT_EQ(nullptr, static_cast<void *>(t));
  t.clear(0);
  EXPECT_EQ(0x80, t.rdstate());  // the hard-failure bit stays
  // More than the stream can take sets fail and bad.
  QSXTrace big(6, 30, "m");
  // A write of exactly the capacity still fits; the single byte after it is the one that fails.
  std::string chunk(QSXTraceText::capacity, 'z');
  big.write(chunk.data(), int(chunk.size()));
  EXPECT_EQ(0, big.fail());
  big.write("!", 1);
  EXPECT_EQ(6, big.fail());
  // The flag belongs to the whole process, so leaving it at 1 would change what later tests see.
  QSXTrace::_init = 0;
}

TEST(TraceTables, ClassLookupFromLocation) {
  struct Case {
    const char *name;
    QSXProductID product;
    const char *function;
    unsigned short component, cls;
  } cases[] = {
      {"command class", 3, "QSXCmdSearch::Execute(QSXDsBuffer&,QSXDsBuffer&)", 10, 23},
      {"unknown class", 3, "NoSuchClass::run()", 29, 1},
      {"other product", 5, "QSXCmdSearch::Execute(QSXDsBuffer&,QSXDsBuffer&)", 29, 1},
      {"exception class", 3, "QSXException::QSXException(unsigned long)", 6, 21},
      {"first of two lists", 3, "QSXDocument::read()", 14, 4},
      {"plain function", 3, "ling_proc(int)", 20, 10},
      {"no function name", 3, "", 29, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // File and line are the same in each case, so the result rests on the function text and the
    // product alone. What is not found falls back to component 29, class 1.
    IExceptionLocation loc("file", c.function, 1);
    QSXExceptionTrace t(c.product, &loc);
    EXPECT_EQ(c.component, t.get_compid());
    EXPECT_EQ(c.cls, t.get_funcid());
  }
  QSXExceptionTrace none(3, nullptr);
  EXPECT_EQ(29, none.get_compid());
  EXPECT_EQ(1, none.get_funcid());
}

TEST(TraceTables, ModuleLookupFromSourcePath) {
  QSXTrace::_init = 1;
  // Directory, outer blanks, letter case and extension do not count, so the first two paths give
  // the same entry. The name that is left must match: "exccap" has one C less than "EXCCCAP" and
  // gets the default pair with an empty method.
  struct Case {
    const char *path;
    unsigned short component, id;
    const char *method;
  } cases[] = {
      {"/src/engine/qsxsvst.cpp", 5, 42, "QSXSVST"},
      {"  C:\\src\\QSXSVST.C  ", 5, 42, "QSXSVST"},
      {"qsxup70.cpp", 14, 19, "QSXUP70"},
      {"/x/exccap.c", 29, 1, ""},
      {"/x/EXCCCAP.cpp", 1, 14, "EXCCCAP"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    QSXTrace t(c.path);
    EXPECT_EQ(c.component, t.get_compid());
    EXPECT_EQ(c.id, t.get_funcid());
    EXPECT_EQ(c.method, t.get_method());
  }
  QSXTrace::_init = 0;
  // While tracing is off, even a module the table knows gets the default pair.
  QSXTrace off("/src/qsxsvst.cpp");
  EXPECT_EQ(29, off.get_compid());
  EXPECT_EQ(1, off.get_funcid());
  // The table sizes the rest of the system relies on.
  EXPECT_EQ(65, qsxTraceComponents[5].classCount);
  EXPECT_STREQ("QSXAttribute", qsxTraceClassName(6, 65));
  EXPECT_STREQ("CSRV_CLASS_059", qsxTraceClassName(6, 59));
  EXPECT_STREQ("QSXUP44", qsxTraceClassName(5, 45));
  EXPECT_STREQ("QSXOptionLocationCl", qsxTraceClassName(11, 72));
  EXPECT_EQ(nullptr, qsxTraceClassName(3, 1));
}

TEST_F(TraceWithLog, ExceptionTraceLinesAndSystemErrorPath) {
  ASSERT_EQ(0, turnOn(OnArgs{allMask()}));
  ASSERT_NE(0, QSXTrace::init());
  QSXExceptionTrace t(3, 6, 21, QSX_ERRTYPE_ORDINARY);
  t.write("first");
  t.write("second");
  // The two lines take 6 + 7 = 13 bytes, and the last two compared bytes show that 0xFF follows
  // the text. The length is explicit because no zero byte ends it there.
  EXPECT_EQ(std::string("first\nsecond\n\xFF\xFF", 15), std::string(t.get_buffer(), 15));
  t.flushException(0);
  EXPECT_EQ(0, t.get_usedLength());
  // A severe exception with an id takes the system-error path.
  QSXExceptionTrace severe(3, 6, 21, QSX_ERRTYPE_SEVERE);
  severe.write("severe line");
  // With this id the severe exception gives a system-error record whose subtype is the low byte of
  // 0x1234.
  severe.flushException(0x1234);
  std::vector<uint8_t> area;
  auto recs = readRecords(&area);
  ASSERT_EQ(2u, recs.size());
  EXPECT_EQ(unsigned(TRC_NONFATAL_ERR), typeOf(recs[0]));
  EXPECT_EQ(9u, subtypeOf(recs[0]));
  EXPECT_EQ("first\nsecond\n", userData(recs[0]));
  EXPECT_EQ(unsigned(TRC_SYSTEM_ERROR), typeOf(recs[1]));
  EXPECT_EQ(0x34u, subtypeOf(recs[1]));
  std::string text = log();
  EXPECT_NE(std::string::npos, text.find("common services     QSXException"));
  EXPECT_NE(std::string::npos, text.find("first\nsecond\n"));
  EXPECT_NE(std::string::npos, text.find("DiagData\r\n"));
  EXPECT_NE(std::string::npos, text.find("severe line"));
}

TEST_F(TraceWithLog, LongLinesNeverOverrunTheLineBuffer) {
  QSXExceptionTrace t(3, 6, 21, QSX_ERRTYPE_ORDINARY);
  std::string line(700, 'a');
  t.write(line.c_str());
  t.write(line.c_str());
  t.write(line.c_str());
  // Each line needs 701 bytes with its newline, and three of them are more than the buffer takes.
  // The text is cut so that it still ends in a newline, with 0xFF in the very last byte.
  EXPECT_EQ(QSXExceptionTrace::bufferSize - 1, t.get_usedLength());
  EXPECT_EQ('\n', t.get_buffer()[QSXExceptionTrace::bufferSize - 2]);
  EXPECT_EQ(static_cast<char>(0xFF), t.get_buffer()[QSXExceptionTrace::bufferSize - 1]);
  t.flushException(0);
  // No trace was turned on in this test, so the log gets its text without a trace buffer.
  EXPECT_NE(std::string::npos, log().find(std::string(700, 'a')));
}

TEST_F(ClassTrace, PlainFunctionInterface) {
  ASSERT_EQ(0, turnOn());
  // Formatting before QsxTrcStart writes nothing, even with tracing active in the process.
  ASSERT_NE(0, QSXTrace::init());
  QsxTrcHandle h = nullptr;
  QsxTrcWriteFunctionEntry(3, 6, 30, &h);
  ASSERT_NE(nullptr, h);
  QsxTrcFormatData(h, 1, "before %d", 1);
  QSXTrace::deinit();
  ASSERT_EQ(0, QSXTrace::_init);

  // Starts are counted: the first End only lowers the count, and the process stays attached until
  // the second one brings it to 0.
  QsxTrcStart();
  QsxTrcStart();
  EXPECT_EQ(2, usQsxTraceCount);
  EXPECT_EQ(1, QSXTrace::_init);
  QsxTrcFormatData(h, 2, "value %d", 7);
  std::string longText(5000, 'L');
  QsxTrcFormatData(h, 3, "%s", longText.c_str());
  QsxTrcWriteData2(h, 4, 2, const_cast<char *>("ab"), 2, const_cast<char *>("cd"));
  QsxTrcWriteFunctionExit(h, 0);
  QsxTrcWriteFunctionExit(nullptr, 0);
  QsxTrcEnd();
  EXPECT_EQ(1, QSXTrace::_init);
  QsxTrcEnd();
  EXPECT_EQ(0, QSXTrace::_init);
  EXPECT_EQ(0, usQsxTraceCount);

  std::vector<uint8_t> area;
  auto recs = readRecords(&area);
  std::vector<std::pair<unsigned, std::string>> got;
  for (const auto &r : recs) {
    std::string d = userData(r);
    // The subtype is at most 0xFF, so type * 1000 + subtype is different for each pair.
    got.push_back({typeOf(r) * 1000 + subtypeOf(r), d.size() > 20 ? d.substr(0, 20) : d});
  }
  ASSERT_EQ(5u, got.size());
  EXPECT_EQ(unsigned(TRC_FNC_ENTRY) * 1000, got[0].first);
  // The formatted text is stored with its terminator, 7 characters and a zero byte; the explicit
  // length keeps that byte in the expected string.
  EXPECT_EQ(std::string("value 7\0", 8), got[1].second);
  EXPECT_EQ(4095u + 1, userData(recs[2]).size());  // cut to the 4096-byte buffer
  EXPECT_EQ("abcd", got[3].second);
  EXPECT_EQ(unsigned(TRC_FNC_RETCODE) * 1000 + 0xFE, got[4].first);
}

TEST_F(ClassTrace, KernelTracesNameTheirModule) {
  ASSERT_EQ(0, turnOn());
  ASSERT_NE(0, QSXTrace::init());
  const char data[3] = {'d', 'a', 't'};  // no terminator behind it
  g_trace_write(nullptr, "RI200", data, sizeof data, "/src/qsxsvst.cpp", 12, 128);
  traceData(19, "scan", 7, "start", 0, nullptr, 5);
  QSXTrace::deinit();
  std::vector<uint8_t> area;
  auto recs = readRecords(&area);
  ASSERT_EQ(2u, recs.size());
  // The module comes from the path argument, as in the lookup test above: qsxsvst.cpp gives
  // component 5 and id 42, which is 0x2A.
  EXPECT_EQ(0x0323052Au, recs[0].codeWord);  // component 5, id 42
  EXPECT_EQ(128u, subtypeOf(recs[0]));
  EXPECT_EQ(std::string("@@!QSXSVST lineno:12 reasoncode:RI200 dat\0", 42), userData(recs[0]));
  EXPECT_EQ(0x03231300u, recs[1].codeWord);  // component 19, function 0
  EXPECT_EQ(5u, subtypeOf(recs[1]));
  EXPECT_EQ("@@!scan lineno:7 start ", userData(recs[1]));
}

TEST_F(TraceWithLog, LogErrorCopiesAndTerminatesTheText) {
  char text[] = {'o', 'o', 'p', 's', '!'};
  // The terminator takes the place of the last byte in a copy, so of the 5 bytes "oops!" the log
  // shows only "oops".
  QsxTrcLogError(3, 6, 21, 0, 2, 0, sizeof text, text);
  EXPECT_EQ('!', text[4]);  // the caller's text is left as it was
  std::string l = log();
  EXPECT_NE(std::string::npos, l.find("oops\n"));
  EXPECT_EQ(std::string::npos, l.find("oops!"));
  size_t before = log().size();
  // With length 0 there is no last byte to replace, and the call must leave the log untouched.
  QsxTrcLogError(3, 6, 21, 0, 2, 0, 0, text);
  EXPECT_EQ(before, log().size());
  QsxTrcFormatError(3, 6, 21, 0, 2, 0, "code %d", 99);
  EXPECT_NE(std::string::npos, log().find("code 99\n"));
}

}  // namespace
