// The session's handle table: handles are never followed unless they name a live block of the
// expected kind.
#include <gtest/gtest.h>

#include "engine/kernel/handles.h"
#include "engine/kernel/tempfiles.h"
#include "engine/search/engine.h"
#include "tests/engine/kernel/kerneltest.h"

namespace {

TEST(Handles, OnlyLiveBlocksOfTheExpectedKindAreFound) {
  QSXEngine engine;
  Zebsyscb *cb = engine.get_syscb();
  char a[40], b[12];
  uint32_t ha = qsx_register_block(cb, a, QSX_BLOCK_GLAD_ENTRIES, sizeof a);
  uint32_t hb = qsx_register_block(cb, b, QSX_BLOCK_GLAD_PATTERNS, sizeof b);
  // Handles count from 1, which leaves 0 free to mean no block.
  EXPECT_EQ(ha, 1u);
  EXPECT_EQ(hb, 2u);
  uint32_t len = 0;
  // A minimum equal to the registered length is still accepted.
  EXPECT_EQ(qsx_block_of(cb, ha, QSX_BLOCK_GLAD_ENTRIES, 40, &len), a);
  EXPECT_EQ(len, 40u);
  // Most rows ask for a minimum length of 0, so length can't be what refuses them; the last asks
  // for 13 of 12 bytes. QSX_BLOCK_ANY does not work as a wildcard, even for a live handle.
  struct Case {
    const char *name;
    uint32_t handle;
    uint16_t kind;
    uint32_t minLength;
  } refused[] = {
      {"none", 0, QSX_BLOCK_GLAD_ENTRIES, 0},
      {"out of range", 3, QSX_BLOCK_GLAD_ENTRIES, 0},
      {"huge", 0xFFFFFFFF, QSX_BLOCK_GLAD_ENTRIES, 0},
      {"other kind", ha, QSX_BLOCK_GLAD_PATTERNS, 0},
      {"any kind", ha, QSX_BLOCK_ANY, 0},
      {"too short", hb, QSX_BLOCK_GLAD_PATTERNS, 13},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qsx_block_of(cb, c.handle, c.kind, c.minLength), nullptr);
  }
  EXPECT_EQ(qsx_release_block(cb, ha), 0);
  EXPECT_EQ(qsx_block_of(cb, ha, QSX_BLOCK_GLAD_ENTRIES), nullptr); // stale
  EXPECT_EQ(qsx_release_block(cb, ha), 8);
  // A released slot is not handed out again while the session lives.
  EXPECT_EQ(qsx_register_block(cb, a, QSX_BLOCK_GLAD_ENTRIES, sizeof a), 3u);
  // Registration reports refusal as 0, here for a null block and for the kind QSX_BLOCK_ANY.
  EXPECT_EQ(qsx_register_block(cb, nullptr, QSX_BLOCK_CALLER, 1), 0u);
  EXPECT_EQ(qsx_register_block(cb, a, QSX_BLOCK_ANY, 1), 0u);
}

TEST(Handles, SignOffReleasesEveryBlock) {
  TestIndexDirs dirs;
  QSXEngine engine;
  Zebsyscb *cb = engine.get_syscb();
  ASSERT_EQ(qsx_temp_files_init(cb, 1), 0);
  Wubsreqb *rb = engine.get_requestBlock();
  rb->setCode("SIGN");
  ASSERT_EQ(qsx_engine_call(cb, engine.get_userId(), rb, engine.get_dataArea()), 0);
  // A local variable, so sign-off may drop the table entry but must not free the memory.
  int block;
  uint32_t h = qsx_register_block(cb, &block, QSX_BLOCK_RANKING, sizeof block);
  // Shows that the handle is live before sign-off, so the null afterwards comes from SOFF and not
  // from a failed registration.
  ASSERT_NE(qsx_block_of(cb, h, QSX_BLOCK_RANKING), nullptr);
  rb->setCode("SOFF");
  ASSERT_EQ(qsx_engine_call(cb, engine.get_userId(), rb, engine.get_dataArea()), 0);
  EXPECT_EQ(qsx_block_of(cb, h, QSX_BLOCK_RANKING), nullptr);
}

} // namespace
