// The fixture the kernel's table tests share: a control block whose index access record names
// index "IDX1" of slot 1 (a temporary directory) with the given access state and copies and
// fixed copy stamps, and helpers to create, reopen and read tables of it.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "engine/kernel/dsframe.h"
#include "services/buffer/qsxsvst.h"
#include "services/error/reason.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/qsxtest.h"
#include "tests/support/syscallguard.h"
#include "tests/support/testutil.h"

class KernelTableTest : public ::testing::Test {
protected:
  // Access state ('A' update, 'Q' search), first and second copy of the access record.
  KernelTableTest(char accessState, char firstDB, char secondDB)
      : accessState_(accessState), firstDB_(firstDB), secondDB_(secondDB) {
    std::memset(&cb, 0, sizeof cb);
  }
  void SetUp() override {
    ASSERT_FALSE(dirs.dir.path().empty());
    cb.area61 = 1;
    cb.sectionIds = 1;
    cb.sixTimesSectionIds = 6;
    ASSERT_EQ(qsx_dbar_create(&cb, "IDX1    "), 0);
    cb.dbar->accessState = accessState_;
    cb.dbar->firstDB = firstDB_;
    cb.dbar->secondDB = secondDB_;
    std::memcpy(cb.dbar->primaryStamp, "\x20\x25\x00\x10\x10\x20\x30\x00", 8);
    std::memcpy(cb.dbar->updateStamp, "\x20\x26\x00\x10\x10\x20\x30\x00", 8);
  }
  void TearDown() override {
    saved.restore();
    uint8_t r;
    qsxdsa03_close_table(&cb, &r);
    g_free_all(&cb);
  }
  // Creates a table with its header: option 99 without a value, or option 1 with `value`
  // (a FIX record length) when it is not 0.
  void create(const char *tag, uint16_t value = 0) {
    uint8_t r = 0;
    qsxdsa01_open_table(&cb, tag, &r, 'C');
    ASSERT_EQ(r, 0);
    qsxdsa02_write_header(&cb, tag, &r, value ? 1 : 99, value);
    ASSERT_EQ(r, 0);
  }
  // Closes every table and opens `tag` in `mode`.
  void reopen(const char *tag, char mode) {
    uint8_t r = 0;
    qsxdsa03_close_table(&cb, &r);
    ASSERT_EQ(r, 0);
    qsxdsa01_open_table(&cb, tag, &r, mode);
    ASSERT_EQ(r, 0);
  }
  QSXKBlockHeader *area(uint32_t dataBytes) {
    QSXKBlockHeader *a = nullptr;
    EXPECT_EQ(qsx_get_block(&cb, &a, QSX_BLOCK_DATA + dataBytes, nullptr, 'n', 0, "TEST"), 0);
    return a;
  }
  static uint8_t *data(QSXKBlockHeader *b) { return reinterpret_cast<uint8_t *>(b) + QSX_BLOCK_DATA; }

  TestIndexDirs dirs;
  Zebsyscb cb;
  KovSysCallsGuard saved;  // the system-call table as the test found it

private:
  char accessState_, firstDB_, secondDB_;
};
