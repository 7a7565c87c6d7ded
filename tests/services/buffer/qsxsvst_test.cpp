// The kernel storage manager: blocks, guards, chains, areas and limits.
#include <gtest/gtest.h>

#include <time.h>

#include <cstring>

#include "services/buffer/qsxsvst.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "tests/support/qsxtest.h"

namespace {

// Every test starts from a zeroed control block, and the destructor releases whatever a test left
// in the pool, also after a failed ASSERT. g_free_all therefore also runs on an anchor that no
// allocation has touched, as in AreasAndLimits.
class StorageManager : public ::testing::Test {
protected:
  StorageManager() { std::memset(&cb, 0, sizeof cb); }
  ~StorageManager() override { g_free_all(&cb); }

  // Number of blocks in the pool, walking forwards and checking the backward links.
  int chainLength() {
    // The chain is a ring through the anchor, so the walk ends on coming back to it. An emptied
    // pool points at itself and counts 0, while a zeroed anchor has a null next that the loop
    // would dereference.
    QSXStorLink *a = &cb.storAnchor;
    if (!a->next) return 0; // a zeroed anchor: never used
    int n = 0;
    for (QSXStorLink *l = a->next; l != a; l = l->next) {
      EXPECT_EQ(l->next->prev, l);
      ++n;
    }
    return n;
  }

  Zebsyscb cb;
};

TEST_F(StorageManager, GetStorGivesZeroedLabelledBlocks) {
  unsigned char *p = nullptr;
  EXPECT_EQ(g_eye_get_stor(&cb, &p, "", 0, 40), 0);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(p[i], 0);
  // The eight label bytes sit directly in front of the address the caller gets.
  const char *eye = reinterpret_cast<const char *>(p) - 8;
  EXPECT_EQ(std::string(eye, 8), "**Area**");
  char *q = static_cast<char *>(g_eye_allocate(&cb, 3, "QURESULT"));
  EXPECT_EQ(std::string(q - 8, 8), "QURESULT");
  EXPECT_EQ(chainLength(), 2);
  EXPECT_EQ(rel_stor(&cb, p), 0);
  EXPECT_EQ(chainLength(), 1);
  g_free(&cb, nullptr); // nothing
  EXPECT_EQ(chainLength(), 1);
}

TEST_F(StorageManager, OverwriteBehindABlockIsReported) {
  // 4 * 5 gives 20 usable bytes, so p[20] is the first byte behind them.
  char *p = static_cast<char *>(g_eye_calloc(&cb, 4, 5, "TESTBLK"));
  ASSERT_NE(p, nullptr);
  char saved = p[20];
  p[20] = 'X'; // one byte past the caller's 20 bytes
  EXPECT_EQ(reasonOf([&] { g_free(&cb, p); }), "SV002");
  // The refused block stays linked, which is why it can still be freed once the damaged byte is
  // put back.
  EXPECT_EQ(chainLength(), 1); // not freed
  p[20] = saved;
  // A broken header guard is SV001.
  unsigned char *h = reinterpret_cast<unsigned char *>(p) - 12;
  unsigned char g = h[0];
  // The header guard begins 12 bytes before the caller's address, ahead of the label. Flipping all
  // its bits makes the byte differ whatever its value was.
  h[0] ^= 0xFF;
  EXPECT_EQ(reasonOf([&] { g_free(&cb, p); }), "SV001");
  h[0] = g;
  g_free(&cb, p);
  EXPECT_EQ(chainLength(), 0);
}

TEST_F(StorageManager, FreeAllEmptiesTheChain) {
  for (int i = 0; i < 3; ++i) ASSERT_NE(g_eye_allocate(&cb, 10 + i, "BLK"), nullptr);
  EXPECT_EQ(chainLength(), 3);
  g_free_all(&cb);
  EXPECT_EQ(cb.storAnchor.next, &cb.storAnchor);
  EXPECT_EQ(cb.storAnchor.prev, &cb.storAnchor);
}

TEST_F(StorageManager, PoolOfTheOwningControlBlock) {
  Zebsyscb session;
  std::memset(&session, 0, sizeof session);
  // With area52 set, blocks asked for through the session are linked into cb's pool, and the
  // session's own anchor stays unused.
  session.area52 = &cb;
  void *p = nullptr;
  EXPECT_EQ(g_eye_get_stor(&session, &p, "SESS", 0, 8), 0);
  EXPECT_EQ(chainLength(), 1);
  EXPECT_EQ(session.storAnchor.next, nullptr);
  rel_stor(&session, p);
  EXPECT_EQ(chainLength(), 0);
}

TEST_F(StorageManager, ExhaustionAndOverflow) {
  // A non-null start value shows that the failed call itself clears the pointer.
  void *p = reinterpret_cast<void *>(1);
  // A fourth argument of 1 turns the failure into return code 12; with 0 the same request raises
  // SV004.
  EXPECT_EQ(g_eye_get_stor(&cb, &p, "BIG", 1, ~0UL), 12);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(reasonOf([&] { g_eye_get_stor(&cb, &p, "BIG", 0, ~0UL); }), "SV004");
  // The product is 2^80, which wraps to 0 in a 64-bit unsigned long, so an unchecked
  // multiplication would ask for no bytes at all.
  EXPECT_EQ(g_eye_calloc(&cb, 1UL << 40, 1UL << 40, "OVF"), nullptr);
  EXPECT_EQ(chainLength(), 0);
}

TEST_F(StorageManager, AreasAndLimits) {
  EXPECT_EQ(g_get_addr_of(&cb, 1), &cb);
  // Area 2 yields the address of a word that holds the control block's address, hence the extra
  // dereference.
  Zebsyscb **word = static_cast<Zebsyscb **>(g_get_addr_of(&cb, 2));
  EXPECT_EQ(*word, &cb);
  EXPECT_EQ(g_get_addr_of(&cb, 51), &cb.area51);
  EXPECT_EQ(g_get_addr_of(&cb, 52), &cb.area52);
  EXPECT_EQ(g_get_addr_of(&cb, 12), &cb.area12);
  EXPECT_EQ(g_get_addr_of(&cb, 64), &cb.area64);
  EXPECT_EQ(reasonOf([&] { g_get_addr_of(&cb, 7); }), "SV003");

  cb.area62 = 2;
  cb.area63 = 5;
  cb.area64 = 'c';
  short a = 0, b = 0;
  char c = 0;
  // The first result comes from area63 and the second from area62; the different values 5 and 2
  // would expose a swap.
  g_get_client_version(&cb, &a, &b, &c);
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 'c');

  g_lim_settime(&cb, 2.5);
  g_lim_setsel(&cb, 77);
  // Starting clears the time and selection limits set just before, so limits have to be set after
  // the start to count.
  g_lim_start(&cb);
  EXPECT_EQ(cb.limTime, 0.0);
  EXPECT_EQ(cb.limSelection, 0);
  // Time limits run on the monotonic clock, which setting the system clock does not move.
  timespec mono;
  ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &mono), 0);
  EXPECT_NEAR(cb.limStartTime, mono.tv_sec, 1);
  EXPECT_NEAR(g_lim_now(), mono.tv_sec, 1);
  cb.limFlag1 = 'a';
  cb.limFlag2 = 'b';
  char first = 0, second = 0;
  // The flags come back crossed: limFlag2 in the first result, limFlag1 in the second.
  g_lim_check(&cb, &first, &second);
  EXPECT_EQ(first, 'b');
  EXPECT_EQ(second, 'a');
  g_flag_slice(&cb, 3, 1000);
  EXPECT_EQ(cb.sliceFlag, 3);
  EXPECT_EQ(cb.sliceValue, 1000);
}

} // namespace
