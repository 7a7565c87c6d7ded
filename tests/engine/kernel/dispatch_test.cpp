// The engine front and the session request executor.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/kernel/sescb.h"
#include "engine/kernel/tempfiles.h"
#include "engine/search/engine.h"
#include "engine/search/qsxsre.h"
#include "engine/search/searchsteps.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {

// Drives the engine front with four-letter request codes and checks the return code, the message
// and the session state each call leaves. The fixture initialises one engine on test index
// directories, and its call() sends that engine's own request block through qsx_engine_call.
// Results come back in the same block, read by msgId() and msgText(). Requests other than SIGN
// need a session first, so tests that want work done sign on and later sign off. One test swaps a
// shared search step and has to put it back.
class Dispatch : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dirs.dir.path().empty());
    engine.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, QSX_PREC, QSXIndexID("IDX1", 4), 1, nullptr,
                QSXACTIVE);
    ASSERT_EQ(qsx_temp_files_init(engine.get_syscb(), 1), 0);
  }
  // Only the code and capacity are overwritten; other bytes keep what the test or an earlier call
  // left, which the reset test relies on.
  int call(const char *code, uint32_t capacity = Wubsreqb::kOutputArea) {
    Wubsreqb *rb = engine.get_requestBlock();
    rb->setCode(code);
    rb->setCapacity(capacity);
    return qsx_engine_call(engine.get_syscb(), engine.get_userId(), rb, engine.get_dataArea());
  }
  std::string msgId() { return std::string(engine.get_requestBlock()->msgId(), 5); }
  // The text is a fixed 16 bytes, so trailing blanks count in comparisons.
  std::string msgText() { return std::string(engine.get_requestBlock()->msgText(), 16); }
  TestIndexDirs dirs;
  QSXEngine engine;
};

TEST_F(Dispatch, RefusalsNameTheRequestAndTheLimits) {
  struct Case {
    const char *code;
    uint32_t capacity;
    const char *id;
    const char *text;
  } cases[] = {
      {"XXXX", 131072, "SRE04", "XXXX            "},
      {"    ", 131072, "SRE04", "                "},
      {"GETL", 255, "SRE05", "255,256         "},
      {"QUER", 45, "SRE05", "45,46           "},
      // The capacity passes; without a session the request is refused next.
      {"GETL", 256, "SRE12", "USERNODE,USERNAM"},
      {"SOFF", 131072, "SRE12", "USERNODE,USERNAM"},
  };
  // The rows pin the order of checks: code, then capacity, then session. GETL with 255 answers
  // "255,256", the given capacity and the minimum; with 256 it gets as far as SRE12. That text is
  // node, comma and name, 17 characters cut to 16.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.capacity));
    EXPECT_EQ(call(c.code, c.capacity), 20);
    EXPECT_EQ(msgId(), c.id);
    EXPECT_EQ(msgText(), c.text);
  }
}

TEST_F(Dispatch, SignOnOnceThenRequestsRunAndSignOffEnds) {
  EXPECT_EQ(call("SIGN"), 0);
  Zebsyscb *cb = engine.get_syscb();
  ASSERT_NE(cb->sessionCb, nullptr);
  EXPECT_EQ(std::string(cb->sessionCb->header.eye, 16), "**SESS.CTL.BLK**");
  // Node and name lie side by side, eight bytes each, so one 16-byte read covers both.
  EXPECT_EQ(std::string(cb->sessionCb->userNode, 16), "USERNODEUSERNAME");
  EXPECT_EQ(call("SIGN"), 20);
  EXPECT_EQ(msgId(), "SRE11");
  EXPECT_EQ(msgText(), std::string(16, ' '));
  // Succeeds because the refused second SIGN left the first session in place.
  EXPECT_EQ(call("SOFF"), 0);
  EXPECT_EQ(msgId(), "     ");
  EXPECT_EQ(cb->sessionCb, nullptr);
  EXPECT_EQ(cb->currentSession, nullptr);
  EXPECT_EQ(call("SOFF"), 20);
  EXPECT_EQ(msgId(), "SRE12");
}

TEST_F(Dispatch, ResultFieldsAreResetButTheFirstCallMarkerSurvives) {
  Wubsreqb *rb = engine.get_requestBlock();
  struct Case {
    uint8_t marker;
    uint8_t expected;
  } cases[] = {{'f', 'f'}, {'x', 0}, {0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.marker));
    rb->bytes[4] = c.marker;
    // Non-zero values are planted so that a reset is visible; the unknown code XXXX shows that the
    // reset happens even for a refused request.
    rb->bytes[5] = 0x80;
    store_u16le(rb->bytes + 22, 7);
    store_u16le(rb->bytes + 30, 7);
    rb->setOutLength(99);
    (void)call("XXXX");
    EXPECT_EQ(rb->bytes[4], c.expected);
    EXPECT_EQ(rb->bytes[5], 0);
    EXPECT_EQ(load_u16le(rb->bytes + 22), 0);
    EXPECT_EQ(load_u16le(rb->bytes + 30), 0);
    EXPECT_EQ(rb->outLength(), 0);
  }
  // A capacity below 3 leaves the output length alone.
  rb->setOutLength(5);
  (void)call("XXXX", 2);
  EXPECT_EQ(rb->outLength(), 5);
}

TEST_F(Dispatch, ContinuationCodeSurvivesOnlyAnEmptyRepeat) {
  ASSERT_EQ(call("SIGN"), 0);
  QSXSESCB *s = engine.get_syscb()->sessionCb;
  ReqParms *dp = engine.get_dataArea();
  struct Case {
    const char *code;
    uint16_t parmLength;
    const char *kept;
  } cases[] = {{"GETW", 0, "GETW"}, {"GETW", 1, "    "}, {"GETX", 0, "    "}};
  // The word retrieval consumes the code it is handed: record what reaches it.
  static std::string seen;
  // The step table is shared beyond this test, so the reset after the loop is needed or later
  // tests would run this stub.
  qsx_search_steps().getWords = [](Zebsyscb *cb) {
    seen.assign(cb->currentSession->contCode, 4);
    return 0;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.code) + std::to_string(c.parmLength));
    // Planted anew for each row, since the call before may have blanked it.
    std::memcpy(s->contCode, "GETW", 4);
    dp->length = c.parmLength;
    // Without this, a call that never reached the step would pass on the previous row's value.
    seen.clear();
    (void)call(c.code);
    EXPECT_EQ(seen, c.kept);
  }
  qsx_search_steps_reset();
  dp->length = 0;
  EXPECT_EQ(call("SOFF"), 0);
}

TEST_F(Dispatch, TableRowsAreFoundInOrderAndEndAtTheBlankRow) {
  const char *codes[] = {"SIGN", "SOFF", "ACCS", "LEAV", "GLAD", "GETL", "GDOC",
                         "GETW", "GETX", "GETY", "QUER", "QUEF", "PURQ"};
  const int minimum[] = {0, 0, 0, 0, 256, 256, 0, 256, 256, 256, 46, 46, 0};
  ASSERT_EQ(qsxsre_table_rows, 13);
  for (int i = 0; i < 13; ++i) {
    const QSXSreRow *r = qsxsre_find_request(codes[i]);
    ASSERT_NE(r, nullptr) << codes[i];
    // Comparing addresses pins each row's position, not just its contents.
    EXPECT_EQ(r, &qsxsre_table[i]);
    EXPECT_EQ(r->minCapacity, minimum[i]);
    EXPECT_EQ(r->kind, i == 0 ? 1 : i == 1 ? 2 : 0);
  }
  // A blank code must not match the blank row that ends the table.
  EXPECT_EQ(qsxsre_find_request("    "), nullptr);
  EXPECT_EQ(qsxsre_find_request("sign"), nullptr);
}

TEST_F(Dispatch, InitSetsFamilyAndSectionIds) {
  struct Case {
    QSXMtIndexStatus status;
    uint8_t family;
  } cases[] = {{QSXFAMILYZQN, 1}, {QSXFAMILYZQK, 2}, {QSXACTIVE, 0}};
  QSXIndexID id("IDX1", 4);
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.status));
    // Runs on an engine SetUp already initialised, so every field must be set again: the last row
    // expects family 0 right after a row that set 2.
    engine.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_2, QSX_PREC, id, 3, nullptr, c.status);
    Zebsyscb *cb = engine.get_syscb();
    EXPECT_EQ(cb->indexFamily, c.family);
    EXPECT_EQ(cb->sectionIds, 1);
    EXPECT_EQ(cb->sixTimesSectionIds, 6);
    EXPECT_EQ(cb->area61, 3u);
    EXPECT_STREQ(cb->area60, "IDX1    ");
  }
  QSXEngine bare{QSXEngine::NoKernelSession()};
  EXPECT_EQ(errorIdOf([&] {
              bare.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, QSX_PREC, id, 1, nullptr, QSXACTIVE);
            }),
            996u);
}

TEST_F(Dispatch, EngineRequestsTurnNonZeroCodesIntoExceptions) {
  QSXAccessMode mode = {{'S', ' ', 'Y'}};
  engine.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, QSX_PREC, QSXIndexID("IDX1", 4), 1, nullptr,
              QSXACTIVE);
  // ACCS fails on an index without tables (AC222); a second SIGN is refused; LEAV without an
  // access and SOFF succeed.
  EXPECT_EQ(errorIdOf([&] { engine.signOnAndAccess(mode); }), 994u);
  EXPECT_EQ(std::string(engine.get_requestBlock()->msgId(), 5), "AC222");
  // The failed access left the session signed on, so now SIGN itself fails and the error id
  // changes from 994 to 995.
  EXPECT_EQ(errorIdOf([&] { engine.signOnAndAccess(mode); }), 995u);
  EXPECT_EQ(errorIdOf([&] { engine.signOffAndLeave(); }), 0u);
}

TEST_F(Dispatch, UserIdIsCutAndPaddedWithinItsText) {
  Wubsreqb *rb = engine.get_requestBlock();
  rb->setCode("SOFF");
  struct Case {
    const char *userId;
    const char *text;
  } cases[] = {{"(AB,C)", "AB      ,C      "}, {"(", "        ,       "},
               {"(NODE123456,NAME12345)", "NODE1234,NAME123"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.userId);
    // No session exists, so SOFF is refused and its message echoes the parsed user id. NODE123456
    // is cut to NODE1234, and after the comma only seven characters of the name fit in 16. A lone
    // "(" yields two blank parts.
    EXPECT_EQ(qsx_engine_call(engine.get_syscb(), c.userId, rb, engine.get_dataArea()), 20);
    EXPECT_EQ(msgText(), c.text);
  }
}

TEST(EngineBlocks, NewRequestBlockIsBlankWithZeroedFields) {
  Wubsreqb *rb = qsx_new_request_block();
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rb->capacity(), 131072u);
  std::string header(52, ' ');
  for (int i : {4, 5, 8, 9, 11, 12, 13, 14, 15, 20, 21, 22, 23, 48, 49}) header[i] = 0;
  // 131,072 is 0x20000, stored in bytes 8 to 11 as 00 00 02 00.
  header[10] = 0x02; // 131,072 little-endian
  EXPECT_EQ(hexOf(rb->bytes, 52), hexOf(header));
  qsx_free_pointer(&rb);
  EXPECT_EQ(rb, nullptr);
  // The first call set the pointer to null, so this one checks that freeing null is accepted.
  qsx_free_pointer(&rb);
  // One byte short of the 52-byte header compared above, so no block is made.
  EXPECT_EQ(qsx_new_request_block(51), nullptr);
}

} // namespace
