// Tests of the trace formatter: a helper program's trace file in the default format, the data
// types and format directives, filters and options, and the errors for bad streams, truncated
// and corrupted files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "common/base/coding.h"
#include "common/trace/co_trace_format.h"
#include "common/trace/traceenv.h"
#include "tests/common/trace/trace_test_util.h"

// POSIX leaves it to the program to declare this variable; runHelper copies the inherited
// environment from it.
extern char **environ;

namespace {

// An environment with no switches set, for formatting given bytes.
struct Formatting {
  // Has to stay in front of env: members are initialised in declaration order, and env is built
  // from this string.
  std::string prefix = uniquePrefix("gtrfmt");
  CoClTraceEnvironment env{prefix.c_str(), nullptr, true};
};

// The caller owns the result. The entry may keep the data pointer instead of a copy, so the data
// has to outlive it. The limit of 65511 is the ring size of a default buffer, 65535 - 24, and is
// far above the data used here.
CoClTraceEntry *makeEntry(CoEnTraceDataType type, const void *data, unsigned long n,
                          const char *fn = "fn", const char *msg = "msg",
                          CoEnTraceDetail detail = CO_TRACE_DETAIL_LOW, uint8_t comp = 1,
                          uint32_t pid = 77, bool compress = false) {
  return new CoClTraceEntry(compress, pid, 65511, detail, comp, type, fn, msg, data, n);
}

// Gives the record as it would stand in a trace file, so that strings joined with + form a valid
// stream. The bytes are copied out before the entry is destroyed, so the result no longer depends
// on data.
std::string bytesOf(CoEnTraceDataType type, const void *data, unsigned long n, const char *fn = "fn",
                    const char *msg = "msg", CoEnTraceDetail detail = CO_TRACE_DETAIL_LOW,
                    uint8_t comp = 1, uint32_t pid = 77, bool compress = false) {
  std::unique_ptr<CoClTraceEntry> e(makeEntry(type, data, n, fn, msg, detail, comp, pid, compress));
  return recordBytes(*e);
}

// Formats records until the input ends. If format throws, the text written so far is lost, but the
// formatter keeps its record count.
std::string formatBytes(CoClTraceFormatter &f, const std::string &bytes) {
  std::istringstream in(bytes);
  std::ostringstream out;
  f.format(in, out);
  return out.str();
}

// Runs fn and answers "id/class" of the CoClExceptionFatal it throws ("none" otherwise).
template <typename F> std::string errorOf(F fn) {
  try {
    fn();
  } catch (const CoClExceptionFatal &e) {
    // Severity, action and module are the same for each error tested in this file, so they are
    // checked here and the callers compare only id and class. An exception of another type is not
    // caught and fails the test.
    EXPECT_EQ(e.getSeverity(), 6);
    EXPECT_EQ(e.getAction(), 6);
    EXPECT_STREQ(e.getModule(), "co_trace_format");
    return std::to_string(e.getErrorId()) + "/" + std::to_string(e.getErrorClass());
  }
  return "none";
}

// Runs the helper program with extra environment assignments; answers its exit code.
int runHelper(const std::vector<std::string> &assignments) {
  std::vector<std::string> env(assignments);
  // Inherited variables with the helper's prefix (9 characters) are dropped, so a switch set in
  // the calling shell can neither turn tracing on nor compete with the given assignments.
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "KOVTRHLP_", 9) != 0) env.emplace_back(*e);
  // Filled only after env is complete: the pointers lead into its strings, and a later growth of
  // the vector could move them.
  std::vector<char *> envp;
  for (std::string &s : env) envp.push_back(&s[0]);
  envp.push_back(nullptr);
  char path[] = TRACE_HELPER_PATH;
  char *argv[] = {path, nullptr};
  pid_t pid;
  // -1 stands for a failed start and, below, for an end by signal. It cannot be mistaken for an
  // exit code, which lies between 0 and 255.
  if (posix_spawn(&pid, path, nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(TraceFormatter, HelperProgramTraceInDefaultFormat) {
  TempDir dir;
  const std::string file = dir.file("helper.trc");
  ASSERT_EQ(runHelper({"KOVTRHLP_TRACE_ACTIVE=on", "KOVTRHLP_TRACE_AUTOSAVE=yes",
                       "KOVTRHLP_TRACE_FILE=" + file}),
            0);
  // Without the switches the helper finds tracing off.
  EXPECT_EQ(runHelper({"KOVTRHLP_TRACE_FILE=" + file}), 2);

  std::string prefix = uniquePrefix("gtrread");
  ScopedEnv name(traceVar(prefix, "_TRACE_FILE"), file.c_str());
  CoClTraceEnvironment env(prefix.c_str(), nullptr, true);
  ASSERT_EQ(std::string(env.getTraceFileName()), file);
  CoClTraceFormatter formatter(env, nullptr);
  std::ostringstream out;
  out << formatter;
  EXPECT_EQ(formatter.getRecordCount(), 4u);
  // Follows the default format "%s: [%p]\t%c\t%f: %m\n   %d\n" for four records: function entry,
  // integer, string and function exit. The back reference \2 demands that the later records carry
  // the process id captured from the first. Function records have no message and print nothing for
  // %d, so only the blanks of the format remain.
  const std::regex expected(
      "([0-9]+): \\[([0-9]+)\\]\t5\tmain: \n   \n"
      "[0-9]+: \\[\\2\\]\t5\tmain: count\n   42\n"
      "[0-9]+: \\[\\2\\]\t0\tmain: name\n   \"abc\"\n"
      "[0-9]+: \\[\\2\\]\t5\tmain: \n   \n");
  EXPECT_TRUE(std::regex_match(out.str(), expected)) << out.str();
  EXPECT_EQ(formatter.getNestingLevel(), 0);
}

namespace {
// An output stream that, at its first write, records the descriptors that a spawned program
// would inherit (the formatter's input file is open then).
class InheritanceProbe : public std::streambuf {
public:
  explicit InheritanceProbe(std::set<int> before) : before_(std::move(before)) {}
  std::vector<int> inheritable;
  bool probed = false;

protected:
  // Answers with something other than end-of-file, even when c is that value; otherwise the stream
  // would count the write as failed.
  int overflow(int c) override {
    probe();
    return traits_type::not_eof(c);
  }
  // Claims that all n characters were taken, though they are dropped, so that the stream stays
  // good and formatting runs on.
  std::streamsize xsputn(const char *, std::streamsize n) override {
    probe();
    return n;
  }

private:
  void probe() {
    // Only the first write counts, as the input file is sure to be open then.
    if (probed) return;
    probed = true;
    inheritable = newInheritableDescriptors(before_);
  }
  std::set<int> before_;
};
}  // namespace

// The trace file the formatter reads is opened close-on-exec, like every descriptor of the
// library.
TEST(TraceFormatter, TraceFileIsOpenedCloseOnExec) {
  TempDir dir;
  const std::string file = dir.file("cloexec.trc");
  const int32_t v = 7;
  // At least one record is needed: without output nothing would be written to the stream, and the
  // probe would never run.
  ASSERT_TRUE(writeFileBytes(file, bytesOf(CO_TRACE_TYPE_LONG, &v, sizeof v)));
  std::string prefix = uniquePrefix("gtrexec");
  ScopedEnv name(traceVar(prefix, "_TRACE_FILE"), file.c_str());
  CoClTraceEnvironment env(prefix.c_str(), nullptr, true);
  CoClTraceFormatter formatter(env, nullptr);
  // The descriptors already open are noted before format opens the trace file, so that those of
  // the test program itself are not reported.
  InheritanceProbe probe(openDescriptors());
  std::ostream out(&probe);
  formatter.format(out);
  ASSERT_TRUE(probe.probed);
  // front() is reached only when the expectation fails, and then the vector has an element: the
  // streamed message is not evaluated on success.
  EXPECT_TRUE(probe.inheritable.empty()) << "descriptor " << probe.inheritable.front();
}

TEST(TraceFormatter, DataTypesAndDirectives) {
  const int16_t s = -5;
  // Would print as -1 if it were read as signed; likewise ui below would come out as -294967296.
  const uint16_t us = 65535;
  const int32_t i = -123456;
  // Eight bytes under the type LONG, while the close-on-exec test stores four: the width follows
  // the recorded data length, not the type.
  const int64_t l64 = -7;
  const uint32_t ui = 4000000000u;
  const float fl = 1.5f;
  const double db = 0.25;
  const bool yes = true;
  const char ch = 'A';
  const unsigned char uc = 0xE9;
  const uint8_t raw[3] = {0x41, 0x42, 0x0A};
  // Three bytes are not the width of an integer, so %d falls back to a hex dump instead of a
  // number.
  const uint8_t odd[3] = {1, 2, 3};
  // Stored with the low byte first, so 78 56 34 12 reads as 0x12345678.
  const uint8_t addr[4] = {0x78, 0x56, 0x34, 0x12};
  // sizeof gives 8 bytes, with "junk" and the final null included, but the printed string ends at
  // the first null.
  const char str[] = "hi\0junk";
  // %x prints the short type name and %X the long one. The clipped case is put together by hand:
  // type byte 5, component 1, no names, 12 bytes of zeros, data length 1 and the byte 'Z'. In the
  // escapes case an unknown directive such as %q and a lone % at the end are printed unchanged,
  // while a backslash before an unknown letter is dropped.
  struct Case {
    const char *name;
    std::string bytes;
    const char *format;
    const char *expected;
  } cases[] = {
      {"short", bytesOf(CO_TRACE_TYPE_SHORT, &s, 2), "%d", "-5"},
      {"unsigned short", bytesOf(CO_TRACE_TYPE_USHORT, &us, 2), "%d", "65535"},
      {"int", bytesOf(CO_TRACE_TYPE_INT, &i, 4), "%d|%x|%X", "-123456|i|int"},
      {"64-bit long", bytesOf(CO_TRACE_TYPE_LONG, &l64, 8), "%d", "-7"},
      {"unsigned int", bytesOf(CO_TRACE_TYPE_UINT, &ui, 4), "%d", "4000000000"},
      {"float", bytesOf(CO_TRACE_TYPE_FLOAT, &fl, 4), "%d", "1.5"},
      {"double", bytesOf(CO_TRACE_TYPE_DOUBLE, &db, 8), "%d", "0.25"},
      {"bool", bytesOf(CO_TRACE_TYPE_BOOL, &yes, 1), "%d %x", "TRUE b"},
      {"char", bytesOf(CO_TRACE_TYPE_CHAR, &ch, 1), "%d", "0x41/65/'A'"},
      {"unsigned char", bytesOf(CO_TRACE_TYPE_UCHAR, &uc, 1), "%d", "0xe9/233/'\xe9'"},
      {"c string", bytesOf(CO_TRACE_TYPE_CSTRING, str, sizeof str), "%d", "\"hi\""},
      {"address", bytesOf(CO_TRACE_TYPE_ADDRESS, addr, 4), "%d %X", "0x12345678 Address"},
      {"null pointer", bytesOf(CO_TRACE_TYPE_INT, nullptr, 4), "%d|%X", "*** Illegal NULL pointer ***|DATA"},
      {"data", bytesOf(CO_TRACE_TYPE_DATA, raw, 3), "%x:%d",
       "DA (3 Bytes):\n00000000: 41 42 0a __ __ __ __ __ | __ __ __ __ __ __ __ __ | AB._____________"},
      {"clipped", std::string("\x05\x01\x00\x00", 4) + std::string(12, '\0') + std::string("\x01\0\0\0", 4) + "Z",
       "%x", "DA (1 Bytes) (*** Clipped ***)"},
      {"int of odd width", bytesOf(CO_TRACE_TYPE_INT, odd, 3), "%d",
       "\n00000000: 01 02 03 __ __ __ __ __ | __ __ __ __ __ __ __ __ | ..._____________"},
      {"no data", bytesOf(CO_TRACE_TYPE_NO_DATA, "", 0), "[%d]%x", "[]ND"},
      {"fields", bytesOf(CO_TRACE_TYPE_NO_DATA, "", 0, "func", "text", CO_TRACE_DETAIL_OFF, 200, 4242),
       "%p %c %f %m %l", "4242 200 func text OFF"},
      {"escapes", bytesOf(CO_TRACE_TYPE_NO_DATA, "", 0), "100%% %q\\t\\\\\\x\\n%n%", "100% %q\t\\x\n\n%"},
      {"packed names", bytesOf(CO_TRACE_TYPE_NO_DATA, "", 0, "Cl::fn(a+b)", "x\xff", CO_TRACE_DETAIL_LOW, 1, 1, true),
       "%f|%m", "Cl::fn(a+b)|x\xff"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Formatting fx;
    CoClTraceFormatter f(fx.env, nullptr);
    f.setFormatString(c.format);
    EXPECT_EQ(formatBytes(f, c.bytes), c.expected);
  }
}

TEST(TraceFormatter, FiltersAndOptions) {
  const uint8_t depth1[4] = {1, 0, 0, 0}, depth0[4] = {0, 0, 0, 0};
  // The records are entry, a, b, c and exit. Component 1 carries entry, a and exit, so switching
  // it off removes the function records as well. Record b is the only one with detail MED and is
  // missing at the default LOW; c is the only one of process 99. With names shown once, a leaves
  // out "outer" because the record before it had the same name, while the exit follows "other" and
  // prints it again.
  const std::string file = bytesOf(CO_TRACE_TYPE_FUNCTION_ENTRY, depth1, 4, "outer", "") +
                           bytesOf(CO_TRACE_TYPE_NO_DATA, "", 0, "outer", "a", CO_TRACE_DETAIL_LOW, 1) +
                           bytesOf(CO_TRACE_TYPE_NO_DATA, "", 0, "outer", "b", CO_TRACE_DETAIL_MED, 2) +
                           bytesOf(CO_TRACE_TYPE_NO_DATA, "", 0, "other", "c", CO_TRACE_DETAIL_LOW, 3, 99) +
                           bytesOf(CO_TRACE_TYPE_FUNCTION_EXIT, depth0, 4, "outer", "");
  struct Case {
    const char *name;
    // Lambdas without captures convert to plain function pointers, which lets the cases stay in a
    // simple table.
    void (*setup)(CoClTraceFormatter &, CoClTraceFilter &);
    const char *expected;
    unsigned long count;
  } cases[] = {
      {"defaults", [](CoClTraceFormatter &, CoClTraceFilter &) {}, "[outer:][outer:a][other:c][outer:]", 4},
      {"detail MED", [](CoClTraceFormatter &, CoClTraceFilter &flt) { flt.setDetail(CO_TRACE_DETAIL_MED); },
       "[outer:][outer:a][outer:b][other:c][outer:]", 5},
      {"component 1 off", [](CoClTraceFormatter &, CoClTraceFilter &flt) { flt.disableComponentId(1); },
       "[other:c]", 1},
      {"process 99", [](CoClTraceFormatter &, CoClTraceFilter &flt) { flt.setProcessId(99u); }, "[other:c]", 1},
      {"thread 1", [](CoClTraceFormatter &, CoClTraceFilter &flt) { flt.setThreadId(1u); }, "", 0},
      {"no function records",
       [](CoClTraceFormatter &f, CoClTraceFilter &) { f.setShowFunctionRecords(false); }, "[outer:a][other:c]", 2},
      {"names once",
       [](CoClTraceFormatter &f, CoClTraceFilter &) { f.setShowFunctionNameAlways(false); },
       "[outer:][:a][other:c][outer:]", 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Formatting fx;
    CoClTraceFilter filter;
    CoClTraceFormatter f(fx.env, &filter);
    f.setFormatString("[%f:%m]");
    // The filter is changed after the formatter was given its address, so the formatter has to
    // consult it while formatting and not copy it at construction.
    c.setup(f, filter);
    EXPECT_EQ(formatBytes(f, file), c.expected);
    EXPECT_EQ(f.getRecordCount(), c.count);
  }

  // Nesting level, indentation and the hex option.
  Formatting fx;
  CoClTraceFormatter f(fx.env, nullptr);
  f.setShowNestingLevel(true);
  f.setDisplayIndentation("..");
  f.setHexDump(true);
  f.setFormatString("%d%n");
  // Indentation is written after a line break, not in front of a record. The ".." that follows the
  // last break at level 1 therefore precedes "Nesting level: 0", and nothing is indented after
  // that. Records a and c have no data, so each adds just a line break and "..".
  EXPECT_EQ(formatBytes(f, file),
            "Nesting level: 1\n..HEX: \n..00000000: 01 00 00 00 __ __ __ __ | __ __ __ __ __ __ __ __ | ....____________\n.."
            "\n..\n.."
            "Nesting level: 0\nHEX: \n00000000: 00 00 00 00 __ __ __ __ | __ __ __ __ __ __ __ __ | ....____________\n");
}

TEST(TraceFormatter, TruncatedFileGivesUnexpectedEndAtEveryCut) {
  const int32_t v = 7;
  // The records take 27, 21 and 31 bytes: the packed message needs 6 * 6 = 36 bits, thus 5 bytes,
  // giving 20 + 5 + 6. The boundaries are 0, 27, 48 and 79.
  const std::string records[] = {bytesOf(CO_TRACE_TYPE_INT, &v, 4, "fn", "m"),
                                 bytesOf(CO_TRACE_TYPE_NO_DATA, "", 0, "g", ""),
                                 bytesOf(CO_TRACE_TYPE_DATA, "abcdef", 6, "", "packed", CO_TRACE_DETAIL_LOW, 1, 1, true)};
  std::string file;
  std::vector<size_t> boundaries{0};
  for (const std::string &r : records) {
    file += r;
    boundaries.push_back(file.size());
  }
  // Both ends are included: an empty file and the complete one are valid. A cut anywhere else,
  // whether in the header, the names or the data, has to give the error.
  for (size_t cut = 0; cut <= file.size(); ++cut) {
    SCOPED_TRACE(cut);
    Formatting fx;
    CoClTraceFormatter f(fx.env, nullptr);
    bool boundary = std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
    EXPECT_EQ(errorOf([&] { formatBytes(f, file.substr(0, cut)); }), boundary ? "none" : "1000072/502");
  }

  // The same through the environment's trace file.
  TempDir dir;
  std::string prefix = uniquePrefix("gtrcut");
  ScopedEnv name(traceVar(prefix, "_TRACE_FILE"), dir.file("cut.trc").c_str());
  // Leaves four of the six data bytes of the third record, so two records are complete and counted
  // before the error.
  writeFile(dir.file("cut.trc"), file.substr(0, file.size() - 2));
  CoClTraceEnvironment env(prefix.c_str(), nullptr, true);
  CoClTraceFormatter f(env, nullptr);
  std::ostringstream out;
  EXPECT_EQ(errorOf([&] { out << f; }), "1000072/502");
  EXPECT_EQ(f.getRecordCount(), 2u);
}

TEST(TraceFormatter, CorruptedRecordsAndBadStreams) {
  // Overwrites the data length at offset 16 of the header and appends matching filler, at most 8
  // bytes, so that a huge length is only claimed and never allocated by the test.
  auto withLength = [](std::string bytes, uint32_t n) {
    store_u32le(reinterpret_cast<uint8_t *>(&bytes[16]), n);
    return bytes + std::string(n > 8 ? 8 : n, 'x');
  };
  const uint8_t depth[4] = {1, 0, 0, 0};
  // The depth bytes are cut off again below: 21 characters are the 20-byte header and the name
  // "f", after which withLength adds its own data.
  std::string entry = bytesOf(CO_TRACE_TYPE_FUNCTION_ENTRY, depth, 4, "f", "");
  std::string noData = bytesOf(CO_TRACE_TYPE_NO_DATA, "", 0, "f", "");
  std::string unknown = noData;
  // Also clears the two detail bits at the top of the byte. That makes the detail OFF, which still
  // passes the default filter.
  unknown[0] = static_cast<char>(22);
  // In the last case the type byte is replaced because a no-data record with data fails with a
  // different error, as the second case shows. Its name is cut off too, so the first filler byte
  // serves as the name and 7 bytes stand against a claimed length of 0xFFFFFFF0.
  struct Case {
    const char *name;
    std::string bytes;
    const char *error;
  } cases[] = {
      {"function record with 3 bytes", withLength(entry.substr(0, 21), 3), "1000073/202"},
      {"no-data record with data", withLength(noData, 1), "1000073/202"},
      {"unknown type", unknown, "1000073/202"},
      {"huge data length", withLength(noData.substr(0, 20), 0xFFFFFFF0u).replace(0, 1, 1, '\x04'), "1000072/502"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Formatting fx;
    CoClTraceFormatter f(fx.env, nullptr);
    EXPECT_EQ(errorOf([&] { formatBytes(f, c.bytes); }), c.error);
  }
  // Asking directly for the name of an unknown type gives class 203, whereas the same type met in
  // a stream gives 202.
  EXPECT_EQ(errorOf([] { CoClTraceFormatter::getDataTypeAsCString(22, true); }), "1000073/203");
  EXPECT_STREQ(CoClTraceFormatter::getDataTypeAsCString(9, false), "wc");

  Formatting fx;
  CoClTraceFormatter f(fx.env, nullptr);
  std::ostringstream bad;
  bad.setstate(std::ios::badbit);
  EXPECT_EQ(errorOf([&] { f.format(bad); }), "1000071/503");
  std::ostringstream good;
  EXPECT_EQ(errorOf([&] { f.format(good); }), "1000071/503");  // no trace file named
}

}  // namespace
