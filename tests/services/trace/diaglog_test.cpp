// Tests of the diagnostic log: where "kovdiag.log" lies, the entry's parts, DIAGLEVEL, the event
// log, alerts and the hexadecimal form.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/syscalls.h"
#include "services/trace/diaglog.h"
#include "services/trace/trace.h"
#include "tests/support/testutil.h"
#include "tests/support/syscallguard.h"

namespace {

// The event sink is a plain function without a context argument, so what it receives is collected
// in a global that SetUp clears for each test.
std::vector<std::pair<int, std::string>> g_events;
void captureEvent(int id, const char *, const char *text) { g_events.push_back({id, text}); }

// Gives each test two fresh directories and an environment without the three variables that steer
// the log, so that settings of the calling shell have no effect. A test sets just the variables it
// needs, and TearDown removes them again.
class DiagLog : public ::testing::Test {
protected:
  void SetUp() override {
    // The directories as the variables name them: without the trailing '/'.
    for (const KovTempDir *d : {&srvDir_, &clDir_}) ASSERT_FALSE(d->path().empty());
    // The temporary path ends in '/', which is cut off here. The check above that it is not empty
    // keeps size() - 1 from wrapping round.
    srv_ = srvDir_.path().substr(0, srvDir_.path().size() - 1);
    cl_ = clDir_.path().substr(0, clDir_.path().size() - 1);
    ::unsetenv("KOVCONFIGSRV");
    ::unsetenv("KOVCONFIGCL");
    ::unsetenv("DIAGLEVEL");
    g_events.clear();
    // Setting a sink returns the previous one. TearDown puts it back, also after a test that has
    // installed a sink of its own.
    old_ = qsxDiagSetEventSink(captureEvent);
  }
  void TearDown() override {
    qsxDiagSetEventSink(old_);
    ::unsetenv("KOVCONFIGSRV");
    ::unsetenv("KOVCONFIGCL");
    ::unsetenv("DIAGLEVEL");
  }
  // Component 6 with function 21 appears in the log as "common services" and "QSXException". The
  // level matters to the tests: an entry of level 2 reaches the event sink, one of level 0 goes to
  // the files only.
  QsxDiagEntry entry(unsigned long level = 2) {
    QsxDiagEntry e;
    e.component = 6;
    e.function = 21;
    e.level = level;
    return e;
  }
  KovTempDir srvDir_{"kovdiag"}, clDir_{"kovdiag"};
  std::string srv_, cl_;
  QsxDiagEventSink old_ = nullptr;
};

TEST_F(DiagLog, DirectoryOrder) {
  // No directory at all: nothing is written anywhere.
  qsxDiagWrite(entry());
  // A relative name, so this looks in the current directory, where a log without a configured
  // directory might otherwise land.
  EXPECT_FALSE(fileExists("kovdiag.log"));
  ::setenv("KOVCONFIGCL", cl_.c_str(), 1);
  qsxDiagWrite(entry());
  EXPECT_TRUE(fileExists(cl_ + "/kovdiag.log"));
  // KOVCONFIGSRV (without a trailing separator) comes before KOVCONFIGCL.
  ::setenv("KOVCONFIGSRV", srv_.c_str(), 1);
  qsxDiagWrite(entry());
  EXPECT_TRUE(fileExists(srv_ + "/kovdiag.log"));
  struct stat sb;
  ASSERT_EQ(0, ::stat((srv_ + "/kovdiag.log").c_str(), &sb));
  EXPECT_EQ(0660u, sb.st_mode & 0777);
  // The caller's directory comes first; a level above the maximum writes nothing.
  QsxDiagEntry e = entry();
  e.logDirectory = cl_.c_str();
  // The entry has level 2. A maximum of 1 suppresses it and a maximum of 2 lets it through, so the
  // limit itself is included. KOVCONFIGSRV is still set, and yet the growth shows in the directory
  // given by the entry.
  e.maxLevel = 1;
  size_t before = readFileBytes(cl_ + "/kovdiag.log").size();
  qsxDiagWrite(e);
  EXPECT_EQ(before, readFileBytes(cl_ + "/kovdiag.log").size());
  e.maxLevel = 2;
  qsxDiagWrite(e);
  EXPECT_LT(before, readFileBytes(cl_ + "/kovdiag.log").size());
}

// Something planted at the log's name in place of the log: a symbolic or a hard link to a file
// that only its owner may write, or a FIFO. The entry goes nowhere: the target stays as it was,
// and the writer does not wait on the FIFO. A log that is there as a plain file is appended to.
TEST_F(DiagLog, APlantedLinkOrFifoIsNotWrittenThrough) {
  ::setenv("KOVCONFIGSRV", srv_.c_str(), 1);
  const std::string log = srv_ + "/kovdiag.log";
  const std::string target = cl_ + "/private";
  ASSERT_TRUE(writeFileBytes(target, "private\n"));
  // The test itself owns the target, so these permission bits would not stop the write. The writer
  // has to refuse the link by its own checks.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  for (const std::string kind : {"symlink", "hardlink", "fifo"}) {
    SCOPED_TRACE(kind);
    (void)::unlink(log.c_str());
    if (kind == "symlink") {
      ASSERT_EQ(::symlink(target.c_str(), log.c_str()), 0);
    } else if (kind == "hardlink") {
      ASSERT_EQ(::link(target.c_str(), log.c_str()), 0);
    } else {
      ASSERT_EQ(::mkfifo(log.c_str(), 0660), 0);
    }
    // Opening a FIFO for writing normally blocks until a reader comes. Running the writer in
    // another thread lets the time limit below notice such a wait.
    auto done = std::async(std::launch::async, [&] { qsxDiagWrite(entry()); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(readFileBytes(target), "private\n");
  }
  (void)::unlink(log.c_str());
  // With the FIFO gone, the first entry creates a plain file and the second must make that file
  // longer.
  qsxDiagWrite(entry());
  const size_t first = readFileBytes(log).size();
  EXPECT_GT(first, 0u);
  qsxDiagWrite(entry());
  EXPECT_GT(readFileBytes(log).size(), first);
}

TEST_F(DiagLog, EntryPartsAndEventLog) {
  ::setenv("KOVCONFIGSRV", srv_.c_str(), 1);
  QsxDiagEntry e = entry(2);
  // A byte 0xFF separates two inserts, and two of them in a row end the list. "part one " and
  // "part two" are therefore joined in the log, and "ignored" never appears.
  const char inserts[] = "part one \xFFpart two\xFF\xFFignored";
  e.messageCode = 9999;
  e.inserts = inserts;
  e.stringTitle = "Title";
  e.string = "the string";
  // 18 bytes fill one dump row of 16 and leave two bytes for a second, short row.
  const unsigned char data[18] = {'A', 'B', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 'x', 'y'};
  e.data = data;
  e.dataLength = sizeof data;
  qsxDiagWrite(e);
  std::string text = readFileBytes(srv_ + "/kovdiag.log");
  std::string pid = std::to_string(::getpid());
  EXPECT_NE(std::string::npos, text.find(" pid(" + pid + ") tid("));
  EXPECT_NE(std::string::npos, text.find("process ( )\ncommon services     QSXException"));
  EXPECT_NE(std::string::npos, text.find("part one part two"));
  EXPECT_EQ(std::string::npos, text.find("ignored"));
  EXPECT_NE(std::string::npos,
            text.find("\nString Title :Title pid(" + pid + ") node(000)\nthe string\n"));
  // The entry has data but no title for it, so the log shows a substitute text.
  EXPECT_NE(std::string::npos, text.find("\nData Title :Not available! pid(" + pid));
  EXPECT_NE(std::string::npos, text.find(qsxDiagHexDump(data, sizeof data)));
  ASSERT_EQ(1u, g_events.size());
  EXPECT_EQ(99, g_events[0].first);
  EXPECT_NE(std::string::npos, g_events[0].second.find("QSXException"));
  // Level 0 stays out of the event log; no alert file without an alert number.
  qsxDiagWrite(entry(0));
  // The count stays at the one event of the level 2 entry.
  EXPECT_EQ(1u, g_events.size());
  EXPECT_FALSE(fileExists(srv_ + "/kovalert.log"));
  QsxDiagEntry a = entry(0);
  // An alert number is written to both files, each with its own wording, even though the entry has
  // level 0.
  a.alert = 5;
  qsxDiagWrite(a);
  EXPECT_NE(std::string::npos, readFileBytes(srv_ + "/kovdiag.log").find("ALERT :5\n"));
  EXPECT_NE(std::string::npos, readFileBytes(srv_ + "/kovalert.log").find("Alert #: 5\n"));
}

std::vector<std::string> g_writes;

// Sections written one by one could be mixed with those of another thread or process that logs to
// the same file. The entry here fills the message, string, data and alert sections, so that a
// separate write for one of them would show in the count.
TEST_F(DiagLog, EachEntryIsOneWrite) {
  ::setenv("KOVCONFIGSRV", srv_.c_str(), 1);
  QsxDiagEntry e = entry(0);
  e.messageCode = 1;
  e.inserts = "the message";
  e.string = "the string";
  const unsigned char data[20] = {1, 2, 3};
  e.data = data;
  e.dataLength = sizeof data;
  e.alert = 7;
  g_writes.clear();
  KovSysCallsGuard saved;
  // Records the bytes and then passes them on to the real call, so the files come into being and
  // can be compared with the recorded writes.
  coSysCalls().write = [](int fd, const void *buf, size_t n) -> ptrdiff_t {
    g_writes.emplace_back(static_cast<const char *>(buf), n);
    return coRealSysCalls().write(fd, buf, n);
  };
  qsxDiagWrite(e);
  saved.restore();
  // One write for the log entry (all its sections), one for the alert file.
  ASSERT_EQ(2u, g_writes.size());
  std::string log = readFileBytes(srv_ + "/kovdiag.log");
  // The alert file is written first, so the log entry is the second recorded write. Comparing the
  // whole file shows that nothing was written by another way.
  EXPECT_EQ(log, g_writes[1]);
  EXPECT_NE(std::string::npos, log.find("the message"));
  EXPECT_NE(std::string::npos, log.find("ALERT :7\n"));
  EXPECT_NE(std::string::npos, log.find("\nString Title :"));
  EXPECT_NE(std::string::npos, log.find("\nData Title :"));
  EXPECT_EQ(readFileBytes(srv_ + "/kovalert.log"), g_writes[0]);
}

// The sink takes no context, so the promise and the future of the test reach it through these
// pointers.
std::promise<void> *g_inside = nullptr;
std::future<void> *g_release = nullptr;
void blockingSink(int, const char *, const char *) {
  // A promise can be set only once, and a second call would throw. Only one entry in the test may
  // therefore reach this sink.
  g_inside->set_value();
  g_release->wait();
}

// A busy mark shared by all threads would drop or hold up the second entry while the first thread
// is inside the writer. The sink keeps the first thread there until the second entry has been
// written.
TEST_F(DiagLog, BusyGuardIsPerThread) {
  ::setenv("KOVCONFIGSRV", srv_.c_str(), 1);
  std::promise<void> inside, release;
  std::future<void> insideF = inside.get_future(), releaseF = release.get_future();
  g_inside = &inside;
  g_release = &releaseF;
  qsxDiagSetEventSink(blockingSink);
  // One thread is inside the writer (held in the event sink) ...
  std::thread first([&] {
    QsxDiagEntry e = entry(2);
    e.string = "from the first thread";
    qsxDiagWrite(e);
  });
  ASSERT_EQ(std::future_status::ready, insideF.wait_for(std::chrono::seconds(10)));
  // ... while another thread writes its own entry.
  QsxDiagEntry e = entry(0);
  // This entry has level 0 and so bypasses the blocking sink. At level 2 it would set the promise
  // a second time.
  e.string = "from the second thread";
  // The first thread is released only after this call returns, so a writer that waited for the
  // other thread would hang here.
  qsxDiagWrite(e);
  release.set_value();
  first.join();
  std::string log = readFileBytes(srv_ + "/kovdiag.log");
  EXPECT_NE(std::string::npos, log.find("from the second thread"));
  EXPECT_NE(std::string::npos, log.find("from the first thread"));
}

TEST_F(DiagLog, MessageUnavailableAndEmpty) {
  ::setenv("KOVCONFIGSRV", srv_.c_str(), 1);
  QsxDiagEntry e = entry(0);
  e.messageCode = 1;
  // The list ends before its first part, so there is no text and the substitute message is logged.
  e.inserts = "\xFF\xFF";
  qsxDiagWrite(e);
  EXPECT_NE(std::string::npos, readFileBytes(srv_ + "/kovdiag.log").find("Message is unavailable."));
  std::string out;
  EXPECT_EQ(0, qsxDiagInserts(0, "text", 0, &out));
  EXPECT_EQ("", out);
  // The length of 3 covers 'a', 0xFF and 'b', and no closing pair of 0xFF is needed. The literal
  // is split because the compiler would otherwise read the 'b' as another digit of the hexadecimal
  // escape.
  EXPECT_EQ(2, qsxDiagInserts(1, "a\xFF" "b", 3, &out));
  EXPECT_EQ("ab", out);
}

TEST_F(DiagLog, DiagLevelZeroSilencesTheExceptionLog) {
  ::setenv("KOVCONFIGSRV", srv_.c_str(), 1);
  ::setenv("DIAGLEVEL", "0", 1);
  QSXExceptionTrace t(3, 6, 21, QSX_ERRTYPE_ORDINARY);
  t.write("quiet");
  t.flushException(0);
  t.logstr("a", "b");
  EXPECT_FALSE(fileExists(srv_ + "/kovdiag.log"));
  ::unsetenv("DIAGLEVEL");
  // The same trace object writes now that DIAGLEVEL is unset, so the level is not fixed when the
  // object is constructed.
  t.logstr("title", "body");
  EXPECT_NE(std::string::npos, readFileBytes(srv_ + "/kovdiag.log").find("String Title :title"));
}

TEST(DiagText, DescriptionsAndHexDump) {
  struct Case {
    unsigned char product;
    unsigned short component, function;
    const char *want;
  } cases[] = {
      {3, 6, 21, "common services     QSXException                 "},
      {3, 6, 0, "common services   <0>"},
      {3, 6, 66, "common services   <66>"},
      {3, 29, 1, "  29  1"},
      {5, 6, 21, "  6  21"},
  };
  // A known component with an unknown function keeps its name and shows the function number in
  // angle brackets. If the component is unknown, or the product is not the one it belongs to, both
  // numbers are shown instead.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, qsxDiagDescription(c.product, c.component, c.function));
  }
  std::string shortName;
  qsxDiagDescription(3, 8, 1, &shortName);
  EXPECT_EQ("COMMLAYER", shortName);
  // The first row shows 16 bytes in pairs, with 0x7F, 0xFF and the control bytes as dots in the
  // text column. Eight groups of four digits and seven spaces take 39 columns, and four more
  // spaces follow. The short row has only the 4 digits of "4142", so 39 spaces bring its text to
  // the same column, 43.
  const unsigned char bytes[18] = {'0', '1', 0x7F, 0xFF, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                   'A', 'B'};
  EXPECT_EQ("3031 7FFF 0405 0607 0809 0A0B 0C0D 0E0F    01..............\n" +
                std::string("4142") + std::string(39, ' ') + "AB\n\n",
            qsxDiagHexDump(bytes, sizeof bytes));
}

}  // namespace
