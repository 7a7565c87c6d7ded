// System parameters from defaults, "VLTSYS" and the caller's record; the trace switch and item
// layout; the "VLTSYS" fuzz replay.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "ngram/base/vltsysparm.h"
#include "ngram/base/vlttrace.h"
#include "tests/support/fuzzreplay.h"
#include "tests/support/testutil.h"

namespace {

// Runs the test body inside a private current directory.
class InTempDir : public ::testing::Test {
protected:
  // The old directory is saved before the change so that TearDown can go back to it. That happens
  // before dir_ is destroyed, so the process does not stay in a directory that is being removed.
  void SetUp() override {
    ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_), 0); }
  void writeSys(const std::string &text) { writeFileBytes(dir_.file("VLTSYS"), text); }
  KovTempDir dir_{"vltsys"};
  char old_[4096];
};

struct Got {
  VLT_SYSPARM p;
  int32_t block;
};

// By default the caller contributes nothing: no record and a block size of -1.
Got read(int mode, const VLT_SYSPARM *caller = nullptr, int32_t callerBlock = -1) {
  Got g;
  vlt_ReadSysParm(mode, caller, &g.p, callerBlock, &g.block);
  return g;
}

// Each source overrides the one before it only where its value is acceptable. In the file, mode
// 'B' takes the first value of a line and mode 'O' the second; a missing second value leaves the
// default for 'O'.
TEST_F(InTempDir, DefaultsFileAndCallerInThatOrder) {
  Got b = read('B');
  EXPECT_EQ(b.p.poolsize, 8388608);
  EXPECT_EQ(b.p.poolsizedelta, 1048576);
  EXPECT_EQ(b.p.filemax, 200);
  EXPECT_EQ(b.p.displaylog, 'D');
  EXPECT_EQ(b.block, 524288);
  Got o = read('O');
  EXPECT_EQ(o.p.poolsize, 1048576);
  EXPECT_EQ(o.p.filemax, 8);

  writeSys("4000000 2000000\n");
  EXPECT_EQ(read('B').p.poolsize, 4000000);
  EXPECT_EQ(read('O').p.poolsize, 2000000);
  writeSys("4000000\n");
  EXPECT_EQ(read('B').p.poolsize, 4000000);
  EXPECT_EQ(read('O').p.poolsize, 1048576);
  // The lines are, in order, pool size, its increment, file maximum, log switch and the marked
  // block size. Each is judged on its own, so the refused 100 does not stop the 9999 below it from
  // being used.
  writeSys("100 100\n9999 99999999999999999999\n50 20\nN X\n<<<<<vvglength>>>>> 4096\n");
  Got f = read('B');
  EXPECT_EQ(f.p.poolsize, 8388608);   // below its range
  EXPECT_EQ(f.p.poolsizedelta, 9999);
  EXPECT_EQ(f.p.filemax, 50);
  EXPECT_EQ(f.p.displaylog, 'N');
  EXPECT_EQ(f.block, 4096);
  Got fo = read('O');
  EXPECT_EQ(fo.p.poolsizedelta, 1048576);  // an overflowing number is refused
  EXPECT_EQ(fo.p.displaylog, 'D');
  writeSys("1\n2\n3\n4\n<<<<<vvglen>>>>> 4096\n");
  EXPECT_EQ(read('B').block, 524288);  // wrong marker

  VLT_SYSPARM caller;
  std::memset(&caller, 0, sizeof caller);
  caller.poolsize = 100;
  caller.filemax = 9;
  caller.displaylog = 'X';
  // The file still says 3 for the file maximum, and the caller's 9 wins over it. The caller's pool
  // size of 100 is out of range and leaves the default in place.
  Got c = read('B', &caller, 1000);
  EXPECT_EQ(c.p.poolsize, 8388608);
  EXPECT_EQ(c.p.filemax, 9);
  EXPECT_EQ(c.p.displaylog, 'D');  // 'X' keeps the value the defaults and the file gave
  EXPECT_EQ(c.block, 1000);
}

// Were the tail of the 300 digits read as a second line, it would be taken for the increment and
// 20000 would move on to the file maximum.
TEST_F(InTempDir, LongLinesAreCut) {
  std::string line(300, '9');
  writeSys("8192 " + line + "\n20000\n");
  Got g = read('B');
  EXPECT_EQ(g.p.poolsize, 8192);
  EXPECT_EQ(g.p.poolsizedelta, 20000);  // the rest of the long line is not a line of its own
}

TEST_F(InTempDir, TraceSwitchAndItemLayout) {
  // The switch is a file named VLTtrc in the current directory, and an empty one is enough. The
  // probe is repeated after each change so that the trace call behind it sees the new state.
  EXPECT_FALSE(vlt_TraceProbe());
  writeFileBytes(dir_.file("VLTtrc"), "");
  EXPECT_TRUE(vlt_TraceProbe());
  testing::internal::CaptureStderr();
  // 1234 is 0x04D2, so the dump shows D2040000, low byte first.
  int32_t v = 1234;
  vlt_Trace("VLTtest start", "value", &v, 4);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.compare(0, 30, "        === VLTtest start === "), 0) << out;
  EXPECT_NE(out.find("         value ("), std::string::npos);
  EXPECT_NE(out.find(") =       1234\n"), std::string::npos);
  EXPECT_NE(out.find("              00000000:  D2040000"), std::string::npos);
  ASSERT_EQ(unlink("VLTtrc"), 0);
  EXPECT_FALSE(vlt_TraceProbe());
  testing::internal::CaptureStderr();
  vlt_Trace("quiet", "value", &v, 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(VltTrace, HexDumpLines) {
  const char data[] = "ABCDEFGHIJKLMNOPQR\x01";
  char out[400];
  size_t n = vlt_TraceHexDump(data, 19, out, sizeof out);
  // A line covers 16 bytes and is 79 characters long with its newline; 19 bytes need two lines.
  // The byte 0x01 cannot be printed and appears as a dot.
  ASSERT_EQ(n, 2u * 79);
  EXPECT_EQ(std::string(out, 79),
            "              00000000:  41424344 45464748 494A4B4C 4D4E4F50 ABCDEFGHIJKLMNOP \n");
  EXPECT_EQ(std::string(out + 79, 79),
            "              00000010:  515201                              QR.              \n");
  // Only whole lines are written: 79 characters fit in 100, 158 do not.
  EXPECT_EQ(vlt_TraceHexDump(data, 19, out, 100), 79u);  // bounded by the output
}

TEST(VltSysParmFuzz, ReplaysTheFixturesAndRandomText) {
  EXPECT_GE(kovReplayCorpus(std::string(KOV_FIXTURE_DIR) + "/fuzz/vltsys/", vltSysParmFuzzEntry),
            3u);
  unsigned seed = std::random_device{}();
  // The seed changes with each run, so it is attached to any failure message to make that run
  // repeatable.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  const char alphabet[] = "0123456789 \n\r<>vglenDN-";
  for (int round = 0; round < 2000; ++round) {
    // Lengths from 0 to 599 cover the empty file and lines long enough to be cut. The alphabet is
    // made of characters that matter to the file's syntax, and the -1 keeps its terminating zero
    // out.
    std::string s(gen() % 600, ' ');
    for (char &c : s) c = alphabet[gen() % (sizeof alphabet - 1)];
    EXPECT_EQ(vltSysParmFuzzEntry(reinterpret_cast<const uint8_t *>(s.data()), s.size()), 0);
  }
}

}  // namespace
