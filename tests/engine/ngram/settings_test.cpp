// The n-gram update settings: reading section "NGRAM", the range rules and the transfer into the
// thresholds and the engine's blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/ngram/dbcssettings.h"
#include "engine/server/vltstatus.h"
#include "tests/support/testutil.h"

namespace {

// What an index engine receives from one settings file.
struct Received {
  // The zeros are placeholders: receive overwrites all of these fields. No pool or length field
  // reads 0 when its key is absent, since "not set" travels as -1, so a 0 there means the file
  // said so or the transfer missed the field.
  int32_t update = 0, merge = 0, poolsize = 0, delta = 0, filemax = 0, textLength = 0,
          itemLength = 0;
  char displaylog = 0;
  int itemPurpose = 0, textPurpose = 0, textType = 0, itemType = 0;
};

// Every test gets its own temporary directory, and receive plays the whole path in it: write the
// file, read the section, transfer the values, then copy them out of the blocks, which are gone
// once receive returns.
class NgramSettingsTest : public ::testing::Test {
protected:
  // Reads the settings file holding `text` (no file at all for null) and transfers its values.
  Received receive(const char *text, QSXDBCSSettings *out = nullptr) {
    // The name is the same for all calls, so a later call in one test replaces the file of the
    // call before.
    std::string name = "kovsrv.ini";
    if (text) writeFileBytes(tmp_.file(name), text);
    else (void)std::remove(tmp_.file(name).c_str());
    QSXDBCSSettings s(QSXLocation(tmp_.path().c_str()), name.c_str());
    s.readUpdateValues();
    // The copy is taken after reading and before the transfer, so the caller sees the settings as
    // the range rules left them.
    if (out) *out = s;
    QSXVLTSysParam sys;
    QSXVLTCreateParam textBlock, itemBlock;
    Received r;
    // The two thresholds come back through the arguments, the other values through the three
    // blocks.
    s.transferTo(r.update, r.merge, sys, textBlock, itemBlock);
    r.poolsize = sys.get()->poolsize;
    r.delta = sys.get()->poolsizedelta;
    r.filemax = sys.get()->filemax;
    r.displaylog = static_cast<char>(sys.get()->displaylog);
    // One COMPRESSION key feeds the length of both creation blocks, so the two are kept apart here
    // to notice a transfer that fills just one.
    r.textLength = textBlock.get()->vvglength;
    r.itemLength = itemBlock.get()->vvglength;
    r.textPurpose = textBlock.get()->index_purpose;
    r.itemPurpose = itemBlock.get()->index_purpose;
    r.textType = textBlock.get()->index_type;
    r.itemType = itemBlock.get()->index_type;
    return r;
  }
  KovTempDir tmp_{"kovngset"};
};

} // namespace

TEST(VltSysParam, NewBlockHoldsTheNotSetValuesAndZeroReservedBytes) {
  QSXVLTSysParam p;
  EXPECT_EQ(p.get()->poolsize, -1);
  EXPECT_EQ(p.get()->poolsizedelta, -1);
  EXPECT_EQ(p.get()->filemax, -1);
  EXPECT_EQ(p.get()->displaylog, 'N');
  const unsigned char *b = reinterpret_cast<const unsigned char *>(p.get());
  // Bytes 13 to 47 follow the values checked above. The offset is streamed out so that a failure
  // names the stray byte.
  for (int i = 13; i < 48; ++i) EXPECT_EQ(b[i], 0) << i;
  p.set_poolsize(65536);
  p.set_displaylog('D');
  QSXVLTSysParam copy(p);
  EXPECT_EQ(std::memcmp(copy.get(), p.get(), sizeof(VLT_SYSPARM)), 0);
  // Equal bytes alone would also hold if both objects shared one block, so the addresses have to
  // differ too.
  EXPECT_NE(copy.get(), p.get());
}

// The last text puts valid keys under the wrong section: UPDATETHRESHOLD=5 and POOLSIZE=9000 are
// both in range, yet under [Daemon] they must leave 10000000 and -1 in place.
TEST_F(NgramSettingsTest, DefaultsWhenFileSectionOrKeysAreMissing) {
  const char *texts[] = {nullptr, "[Instance]\nKOVWORKSRV=/w/\n", "[NGRAM]\n",
                         "[Daemon]\nUPDATETHRESHOLD=5\nPOOLSIZE=9000\n[NGRAM]\nFILEMAX=\n"};
  for (const char *text : texts) {
    SCOPED_TRACE(text ? text : "(no file)");
    Received r = receive(text);
    EXPECT_EQ(r.update, 10000000);
    EXPECT_EQ(r.merge, 10000);
    EXPECT_EQ(r.textLength, -1);
    EXPECT_EQ(r.itemLength, -1);
    EXPECT_EQ(r.poolsize, -1);
    EXPECT_EQ(r.delta, -1);
    EXPECT_EQ(r.displaylog, 'N');
    EXPECT_EQ(r.textPurpose, 0);
    EXPECT_EQ(r.itemPurpose, 3);
  }
  // An empty value reads as 0, which is outside FILEMAX's range.
  EXPECT_EQ(receive("[NGRAM]\nFILEMAX=\n").filemax, -1);
}

// The cases sit on both sides of each limit, for instance 8191 and 8192 for POOLSIZE. The values
// beyond 32 bits matter because a plain cut would turn 4294975488 into the valid 8192 and
// 4294967296 into the valid threshold 0.
TEST_F(NgramSettingsTest, ValuesOutsideTheirRangesBecomeTheDefaultOrNotSet) {
  struct Case {
    const char *line;
    // A pointer to member lets one table check different fields; the row names the field its key
    // ends up in.
    int32_t Received::*field;
    int32_t expected;
  } cases[] = {
      {"UPDATETHRESHOLD=-5", &Received::update, 10000000},
      {"UPDATETHRESHOLD=0", &Received::update, 0},
      {"UPDATETHRESHOLD=2147483647", &Received::update, 2147483647},
      {"UPDATETHRESHOLD=4294967296", &Received::update, 10000000},  // does not fit 32 bits
      {"UPDATESLICE=-1", &Received::merge, 10000},
      {"UPDATESLICE=250", &Received::merge, 250},
      {"POOLSIZE=8191", &Received::poolsize, -1},
      {"POOLSIZE=8192", &Received::poolsize, 8192},
      {"POOLSIZE=33554432", &Received::poolsize, 33554432},
      {"POOLSIZE=33554433", &Received::poolsize, -1},
      {"POOLSIZE=4294975488", &Received::poolsize, -1},  // 8192 + 2^32
      {"POOLSIZEDELTA=2097152", &Received::delta, 2097152},
      {"POOLSIZEDELTA=2097153", &Received::delta, -1},
      {"FILEMAX=7", &Received::filemax, -1},
      {"FILEMAX=8", &Received::filemax, 8},
      {"FILEMAX=200", &Received::filemax, 200},
      {"FILEMAX=201", &Received::filemax, -1},
      {"COMPRESSION=0", &Received::textLength, 0},
      {"COMPRESSION=8388608", &Received::itemLength, 8388608},
      {"COMPRESSION=8388609", &Received::textLength, -1},
      {"COMPRESSION=-2", &Received::itemLength, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // The file holds this one key, so no other line can influence the field under test.
    Received r = receive((std::string("[NGRAM]\n") + c.line + "\n").c_str());
    EXPECT_EQ(r.*c.field, c.expected);
  }
  struct Display {
    const char *line;
    char expected;
  } displays[] = {{"DISPLAYLOG=1", 'D'}, {"DISPLAYLOG=2", 'N'}, {"DISPLAYLOG=0", 'N'},
                  {"DISPLAYLOG=-1", 'N'}};
  // The section name is in small letters here. If the lookup minded the case, DISPLAYLOG=1 would
  // give 'N' instead of 'D'.
  for (const Display &d : displays)
    EXPECT_EQ(receive((std::string("[ngram]\n") + d.line + "\n").c_str()).displaylog, d.expected)
        << d.line;
}

TEST_F(NgramSettingsTest, KeysWithoutEffectAreReadAndTranslated) {
  // This object never reads a file itself; receive assigns its own settings to it, once per call.
  QSXDBCSSettings s(QSXLocation(tmp_.path().c_str()), "kovsrv.ini");
  Received r = receive("[NGRAM]\nINDEXTYPE=1\nCREATEMODE=1\nREMOVETHRESHOLD=-3\n", &s);
  EXPECT_EQ(s.get_indexType(), 1);
  EXPECT_EQ(s.get_createMode(), 'O');
  // A negative REMOVETHRESHOLD falls back to 10, while the 0 in the second file is a valid value
  // and stays 0.
  EXPECT_EQ(s.get_removeThreshold(), 10);
  // The creation blocks keep index type 2 whatever INDEXTYPE says.
  EXPECT_EQ(r.textType, 2);
  EXPECT_EQ(r.itemType, 2);
  // Values outside the known ones: index type 3 becomes 2 and create mode -7 becomes 'B', so
  // neither keeps what the first file had set.
  receive("[NGRAM]\nINDEXTYPE=3\nCREATEMODE=-7\nREMOVETHRESHOLD=0\n", &s);
  EXPECT_EQ(s.get_indexType(), 2);
  EXPECT_EQ(s.get_createMode(), 'B');
  EXPECT_EQ(s.get_removeThreshold(), 0);
}

// The numbers all differ from each other and from the defaults, so two settings swapped on the way
// to the blocks would show up.
TEST_F(NgramSettingsTest, AWholeSectionReachesTheEngineAsRead) {
  Received r = receive(
      "[Instance]\nKOVWORKSRV=/w/\n"
      "[NGRAM]\nUPDATETHRESHOLD=500000\nUPDATESLICE=20\nCOMPRESSION=65536\nPOOLSIZE=1048576\n"
      "POOLSIZEDELTA=16384\nFILEMAX=50\nDISPLAYLOG=1\n");
  EXPECT_EQ(r.update, 500000);
  EXPECT_EQ(r.merge, 20);
  EXPECT_EQ(r.textLength, 65536);
  EXPECT_EQ(r.itemLength, 65536);
  EXPECT_EQ(r.poolsize, 1048576);
  EXPECT_EQ(r.delta, 16384);
  EXPECT_EQ(r.filemax, 50);
  EXPECT_EQ(r.displaylog, 'D');
}
