// Result sets: kinds, growth, spilling to a temporary file, result files, finishing and freeing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "ngram/search/vltdriver.h"
#include "ngram/search/vltsearch.h"
#include "tests/support/syscallguard.h"
#include "tests/support/testutil.h"

namespace {

VLT_RESULT result(int type, int32_t memory = 0, const std::string &fname = "") {
  VLT_RESULT r;
  std::memset(&r, 0, sizeof r);
  r.res_type = static_cast<uint8_t>(type);
  r.res_handle_memory = memory;
  std::memcpy(r.res_fname, fname.data(), std::min<size_t>(fname.size(), 191));
  return r;
}

std::vector<VLT_OCC> hits(int32_t doc, int n, int32_t firstPos = 1) {
  std::vector<VLT_OCC> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    v[static_cast<size_t>(i)] = VLT_OCC{static_cast<uint32_t>(doc), firstPos + i, 3, 100, 0, 0};
  }
  return v;
}

// The descriptors of this process open on a file under `dir` (deleted ones included), once the
// background closes handed over so far are done.
int descriptorsUnder(const std::string &dir) {
  vlt_BackgroundDrain();
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent *e = readdir(d)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<size_t>(len)).rfind(dir + "/", 0) == 0) ++n;
  }
  closedir(d);
  return n;
}

class VltResSetTest : public ::testing::Test {
protected:
  VltResSetTest() { vlt_StatusClear(&st_); }
  std::string dir() const { return tmp_.path().substr(0, tmp_.path().size() - 1); }
  KovTempDir tmp_{"vltresset"};
  VLT_STATUS st_;
};

TEST_F(VltResSetTest, KindByResultRecord) {
  VLT_RANKINFO rank;
  std::memset(&rank, 0, sizeof rank);
  struct Case {
    const char *name;
    bool withRecord;
    int type;
    int32_t memory;
    bool workDir;
    bool ranked;
    uint8_t kind;
    int32_t ceiling, firstCap;
  } cases[] = {
      {"intermediate with work directory", false, 0, 0, true, false, 'N', 65536, 4096},
      {"intermediate without work directory", false, 0, 0, false, false, 'M', 0, 0},
      {"ranked", true, 2, 0, true, true, 'M', 0, 0},
      {"file", true, 1, 0, true, false, 'F', 0, 0},
      {"memory result, 1 MB", true, 2, 1 << 20, true, false, 'N', 65536, 4096},
      {"memory result, 0 bytes keeps 256 hits", true, 2, 0, true, false, 'N', 256, 256},
      {"memory result without work directory", true, 2, 4096, false, false, 'M', 0, 0},
      {"counts only", true, 0xFF, 0, true, false, '0', 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VLT_RESULT r = result(c.type, c.memory, tmp_.file("res.out"));
    VLT_RESSET s;
    vlt_StatusClear(&st_);
    ASSERT_EQ(vlt_ResSetInit(&s, c.workDir ? dir().c_str() : nullptr, 0, 0, c.withRecord ? &r : nullptr,
                             c.ranked ? &rank : nullptr, nullptr, &st_),
              0);
    EXPECT_EQ(s.kind, c.kind);
    EXPECT_EQ(s.ceiling, c.ceiling);
    EXPECT_EQ(s.firstCap, c.firstCap);
    EXPECT_EQ(s.occLimit, 0x3FFFFFFE);
    EXPECT_EQ(s.docLimit, 0xFFFFFFE);
    vlt_ResSetFree(&s);
  }
  EXPECT_EQ(tmp_.entryCount(), 0);  // the unfinished result file went with the set
}

TEST_F(VltResSetTest, LimitsFromTheDiscontinueCount) {
  VLT_RESSET s;
  ASSERT_EQ(vlt_ResSetInit(&s, nullptr, 50, 10, nullptr, nullptr, nullptr, &st_), 0);
  EXPECT_EQ(s.occLimit, 50);
  EXPECT_EQ(s.expLimit, 1000);
  ASSERT_EQ(vlt_ResSetInit(&s, nullptr, -7, 2000, nullptr, nullptr, nullptr, &st_), 0);
  EXPECT_EQ(s.occLimit, 0x3FFFFFFE);
  EXPECT_EQ(s.docLimit, 7);
  EXPECT_EQ(s.expLimit, 2000);
  vlt_ResSetFree(&s);
}

TEST_F(VltResSetTest, MemorySetGrowsByDoublingThenBy256) {
  VLT_RESSET s;
  ASSERT_EQ(vlt_ResSetInit(&s, nullptr, 0, 0, nullptr, nullptr, nullptr, &st_), 0);
  std::vector<int32_t> caps;
  std::vector<VLT_OCC> one = hits(1, 1);
  for (int i = 0; i < 33100; ++i) {
    ASSERT_EQ(vlt_ResSetAdd(&s, one.data(), 1, &st_), 0);
    if (caps.empty() || caps.back() != s.capacity) caps.push_back(s.capacity);
  }
  EXPECT_EQ(caps, (std::vector<int32_t>{4096, 8192, 16384, 32768, 33024, 33280}));
  EXPECT_EQ(s.hits, 33100);
  EXPECT_EQ(s.documents, 33100);
  vlt_ResSetFree(&s);
}

TEST_F(VltResSetTest, SpillingSetKeepsMemoryHitsFirstAndFreeDeletesTheFile) {
  VLT_RESULT r = result(2, 0);  // 256 hits in memory
  VLT_RESSET s;
  ASSERT_EQ(vlt_ResSetInit(&s, dir().c_str(), 0, 0, &r, nullptr, nullptr, &st_), 0);
  for (int32_t d = 1; d <= 30; ++d) {
    std::vector<VLT_OCC> h = hits(d, 10);
    ASSERT_EQ(vlt_ResSetAdd(&s, h.data(), 10, &st_), 0);
  }
  EXPECT_EQ(s.kind, 'F');
  EXPECT_EQ(s.inMemory, 250);  // 25 documents fit 256 hits, the 26th spilled
  EXPECT_EQ(s.hits, 300);
  ASSERT_EQ(tmp_.entryCount(), 1);
  std::string name = s.fileName;
  EXPECT_EQ(name.substr(dir().size() + 1, 1), "!");
  EXPECT_EQ(name.substr(name.size() - 4), ".vlt");
  EXPECT_EQ(name.size(), dir().size() + 1 + 12);
  for (int32_t i : {0, 249, 250, 299}) {
    VLT_OCC o;
    ASSERT_EQ(vlt_ResSetGet(&s, i, &o, &st_), 0);
    EXPECT_EQ(o.occ_doc, static_cast<uint32_t>(i / 10 + 1));
    EXPECT_EQ(o.occ_pos, i % 10 + 1);
  }
  EXPECT_EQ(s.docIndex, (std::vector<int32_t>{0, 160}));
  ASSERT_EQ(vlt_ResSetCloseFile(&s, &st_), 0);
  EXPECT_EQ(readFileBytes(name).size(), 50u * 16);
  vlt_ResSetFree(&s);
  EXPECT_EQ(tmp_.entryCount(), 0);
}

// The spill's temporary file is opened once, by the call that creates it, and written through
// that handle; whichever system call of the spill fails (create, mode, write, close), the set
// reports an error and freeing it leaves no file behind.
TEST_F(VltResSetTest, SpillOpensItsFileOnceAndAnyFailedCallLeavesNothing) {
  const std::vector<VLT_OCC> h = hits(1, 300);
  // 256 hits in memory, then 44 into the file, then the file closed.
  auto spill = [&](VLT_RESSET *s) {
    VLT_RESULT r = result(2, 0);
    int rc = vlt_ResSetInit(s, dir().c_str(), 0, 0, &r, nullptr, nullptr, &st_);
    if (rc == 0) rc = vlt_ResSetAdd(s, h.data(), 256, &st_);
    if (rc == 0) rc = vlt_ResSetAdd(s, h.data() + 256, 44, &st_);
    if (rc == 0) rc = vlt_ResSetCloseFile(s, &st_);
    return rc;
  };
  {
    KovSysCallsGuard guard;
    static int opens;
    opens = 0;
    coSysCalls().open = [](const char *p, int f, unsigned m) {
      ++opens;
      return coRealSysCalls().open(p, f, m);
    };
    VLT_RESSET s;
    vlt_StatusClear(&st_);
    ASSERT_EQ(spill(&s), 0);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(s.kind, 'F');
    EXPECT_EQ(readFileBytes(s.fileName).size(), 44u * 16);
    vlt_ResSetFree(&s);
  }
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    KovSysCallsGuard guard;
    KovFailNthCall::install(n);
    VLT_RESSET s;
    vlt_StatusClear(&st_);
    const int rc = spill(&s);
    const bool fired = KovFailNthCall::fired();
    guard.restore();
    if (fired) {
      EXPECT_NE(rc, 0) << KovFailNthCall::failedCall();
    }
    vlt_ResSetFree(&s);
    EXPECT_EQ(tmp_.entryCount(), 0);
    if (!fired) break;
  }
}

// A mark taken on a spilling set is restored whether the hits after it still wait in the write
// buffer or were already written to the file; the file then ends exactly at the mark.
TEST_F(VltResSetTest, RestoreCutsBufferedAndWrittenHitsOfTheSpillFile) {
  VLT_RESULT r = result(2, 0);  // 256 hits in memory
  VLT_RESSET s;
  ASSERT_EQ(vlt_ResSetInit(&s, dir().c_str(), 0, 0, &r, nullptr, nullptr, &st_), 0);
  std::vector<VLT_OCC> h = hits(1, 300);
  ASSERT_EQ(vlt_ResSetAdd(&s, h.data(), 300, &st_), 0);  // spilled: 300 hits in the file
  for (int32_t after : {10, 5000}) {  // within the write buffer; past it (written to the file)
    const VLT_RESSETMARK mark = vlt_ResSetMark(s);
    std::vector<VLT_OCC> more = hits(2, after);
    ASSERT_EQ(vlt_ResSetAdd(&s, more.data(), after, &st_), 0);
    ASSERT_EQ(vlt_ResSetRestore(&s, mark, &st_), 0) << after;
    EXPECT_EQ(s.hits, 300) << after;
  }
  std::vector<VLT_OCC> tail = hits(3, 2, 7);
  ASSERT_EQ(vlt_ResSetAdd(&s, tail.data(), 2, &st_), 0);
  VLT_OCC o;
  ASSERT_EQ(vlt_ResSetGet(&s, 301, &o, &st_), 0);
  EXPECT_EQ(o.occ_doc, 3u);
  EXPECT_EQ(o.occ_pos, 8);
  ASSERT_EQ(vlt_ResSetCloseFile(&s, &st_), 0);
  std::string bytes = readFileBytes(s.fileName);
  ASSERT_EQ(bytes.size(), 302u * 16);
  EXPECT_EQ(bytes.substr(299 * 16, 8), std::string("\x01\x00\x00\x00\x2C\x01\x00\x00", 8));  // doc 1, pos 300
  EXPECT_EQ(bytes.substr(300 * 16, 8), std::string("\x03\x00\x00\x00\x07\x00\x00\x00", 8));
  vlt_ResSetFree(&s);
  EXPECT_EQ(tmp_.entryCount(), 0);
}

// A spill larger than the write buffer is written block by block in the background while hits
// keep coming; the file holds every hit in order. When one of those writes fails, the failure
// reaches the search with the file's name at a later add (5/269, as any write of an add to the
// set's file) or at the close of the file (5/272), and freeing the set leaves neither the file
// nor a descriptor of it.
TEST_F(VltResSetTest, BackgroundSpillWritesKeepOrderAndReportTheirFailure) {
  constexpr int kHits = 80000;  // 256 in memory, the rest about five write buffers
  static std::atomic<int> writes, failAt;
  for (int fail : {0, 1, 2, 3, 5}) {
    SCOPED_TRACE(fail);
    KovSysCallsGuard guard;
    writes = 0;
    failAt = fail;
    coSysCalls().pwrite = [](int fd, const void *b, size_t n, int64_t o) -> ptrdiff_t {
      if (++writes == failAt) return errno = ENOSPC, -1;
      return coRealSysCalls().pwrite(fd, b, n, o);
    };
    VLT_RESULT r = result(2, 0);
    VLT_RESSET s;
    vlt_StatusClear(&st_);
    ASSERT_EQ(vlt_ResSetInit(&s, dir().c_str(), 0, 0, &r, nullptr, nullptr, &st_), 0);
    int rc = 0;
    for (int32_t d = 0; d < kHits / 8 && rc == 0; ++d) {
      std::vector<VLT_OCC> h = hits(d, 8);
      rc = vlt_ResSetAdd(&s, h.data(), 8, &st_);
    }
    const bool byAdd = rc != 0;
    if (rc == 0) rc = vlt_ResSetCloseFile(&s, &st_);
    const std::string name = s.fileName;
    if (fail == 0) {
      ASSERT_EQ(rc, 0);
      const std::string bytes = readFileBytes(name);
      ASSERT_EQ(bytes.size(), static_cast<size_t>(kHits - 256) * 16);
      for (size_t i = 0; i < bytes.size() / 16; i += 997) {
        VLT_OCC o;
        vlt_DecodeOcc(reinterpret_cast<const uint8_t *>(bytes.data() + 16 * i), &o);
        EXPECT_EQ(o.occ_doc, (i + 256) / 8) << i;
        EXPECT_EQ(o.occ_pos, static_cast<int32_t>((i + 256) % 8) + 1) << i;
      }
    } else {
      EXPECT_EQ(rc, 5);
      EXPECT_EQ(st_.errcode, byAdd ? 269 : 272);
      EXPECT_EQ(std::string(st_.errfname1), name);
    }
    vlt_ResSetFree(&s);
    EXPECT_EQ(tmp_.entryCount(), 0);
    EXPECT_EQ(descriptorsUnder(dir()), 0);
  }
}

// Releasing a spilled result deletes its temporary file before it returns, whether the result was
// read and closed, read and left open, or never opened; the descriptors of the file are all
// closed (the last one in the background). A deletion that fails is still reported (8/146).
TEST_F(VltResSetTest, ReleaseDeletesTheSpillFileAndLeavesNoDescriptor) {
  struct Case {
    bool open, close, failDelete;
  };
  for (const Case &k : {Case{true, true, false}, Case{true, false, false}, Case{false, false, false},
                        Case{true, true, true}}) {
    SCOPED_TRACE(std::to_string(k.open) + std::to_string(k.close) + std::to_string(k.failDelete));
    VLT_RESULT r = result(2, 0);
    VLT_RESSET s;
    vlt_StatusClear(&st_);
    ASSERT_EQ(vlt_ResSetInit(&s, dir().c_str(), 0, 0, &r, nullptr, nullptr, &st_), 0);
    for (int32_t d = 0; d < 100; ++d) {
      std::vector<VLT_OCC> h = hits(d, 5);
      ASSERT_EQ(vlt_ResSetAdd(&s, h.data(), 5, &st_), 0);
    }
    ASSERT_EQ(vlt_ResSetCloseFile(&s, &st_), 0);
    ASSERT_EQ(vlt_ResSetFinish(&s, &r, &st_), 0);
    vlt_ResSetFree(&s);
    auto *b = static_cast<VLT_RESULTHANDLE *>(r.res_handle);
    ASSERT_NE(b, nullptr);
    const std::string name = b->tempFile;
    ASSERT_EQ(tmp_.entryCount(), 1);
    if (k.open) {
      ASSERT_EQ(vlt_ResultOpen(b, &st_), 0);
      VLT_OCC *occ = nullptr;
      int32_t n = 0;
      EXPECT_EQ(vlt_ResultLookDoc(b, 99, &occ, &n, nullptr, &st_), 100);  // from the file
      EXPECT_EQ(n, 5);
      if (k.close) {
        ASSERT_EQ(vlt_ResultClose(b, &st_), 0);
      }
    }
    {
      KovSysCallsGuard guard;
      if (k.failDelete) coSysCalls().unlink = [](const char *) { return errno = EIO, -1; };
      (void)vlt_ResultRelease(b, &st_);
    }
    if (k.failDelete) {
      EXPECT_EQ(st_.retcode, 8);
      EXPECT_EQ(st_.errcode, 146);
      EXPECT_EQ(std::string(st_.errfname1), name);
      EXPECT_EQ(tmp_.entryCount(), 1);
      EXPECT_EQ(::unlink(name.c_str()), 0);
    } else {
      EXPECT_EQ(st_.retcode, 0);
      EXPECT_EQ(tmp_.entryCount(), 0);
    }
    EXPECT_EQ(descriptorsUnder(dir()), 0);
  }
}

TEST_F(VltResSetTest, FinishedMemoryResultOwnsItsTemporaryFile) {
  VLT_RESULT r = result(2, 4096);
  VLT_RESSET s;
  ASSERT_EQ(vlt_ResSetInit(&s, dir().c_str(), 0, 0, &r, nullptr, nullptr, &st_), 0);
  for (int32_t d = 0; d < 300; ++d) {
    std::vector<VLT_OCC> h = hits(d, 1);
    ASSERT_EQ(vlt_ResSetAdd(&s, h.data(), 1, &st_), 0);
  }
  ASSERT_EQ(vlt_ResSetCloseFile(&s, &st_), 0);
  ASSERT_EQ(vlt_ResSetFinish(&s, &r, &st_), 0);
  vlt_ResSetFree(&s);
  EXPECT_EQ(tmp_.entryCount(), 1);  // now the body's
  auto *b = static_cast<VLT_RESULTHANDLE *>(r.res_handle);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->inMemory, 256);
  EXPECT_EQ(b->total, 300);
  EXPECT_EQ(r.result_occnum, 300);
  EXPECT_EQ(r.result_docnum, 300);
  EXPECT_TRUE(b->docIndex.empty());  // one hit per document: no document index
  EXPECT_EQ(readFileBytes(b->tempFile).size(), 44u * 16);
  vlt_ResultBodyFree(b);
  EXPECT_EQ(tmp_.entryCount(), 0);
}

// A finished memory result holds exactly its hits, whether its block is handed over (at most
// twice its hits, four times for a large result) or its hits are copied into a pooled block that
// held other hits before.
TEST_F(VltResSetTest, FinishedBodyHoldsItsHitsWithBoundedRoom) {
  struct Case {
    int32_t docs, perDoc;
    int32_t memory;  // bytes of hits the result keeps in memory
  };
  for (const Case &k : {Case{10, 3, 8000000}, Case{300, 40, 8000000}, Case{2000, 40, 8000000},
                        Case{5000, 7, 1 << 20}}) {
    SCOPED_TRACE(k.docs);
    // A pooled block larger than the result, for the copy to land in.
    std::vector<VLT_OCC> pooled(static_cast<size_t>(k.docs) * static_cast<size_t>(k.perDoc) + 100,
                                VLT_OCC{9, 9, 9, 9, 9, 9});
    vlt_HitBlockGive(&pooled);
    VLT_RESULT r = result(2, k.memory);
    VLT_RESSET s;
    ASSERT_EQ(vlt_ResSetInit(&s, dir().c_str(), 0, 0, &r, nullptr, nullptr, &st_), 0);
    std::vector<VLT_OCC> all;
    for (int32_t d = 0; d < k.docs; ++d) {
      std::vector<VLT_OCC> h = hits(d, k.perDoc, d % 7 + 1);
      ASSERT_EQ(vlt_ResSetAdd(&s, h.data(), k.perDoc, &st_), 0);
      all.insert(all.end(), h.begin(), h.end());
    }
    ASSERT_EQ(vlt_ResSetCloseFile(&s, &st_), 0);
    ASSERT_EQ(vlt_ResSetFinish(&s, &r, &st_), 0);
    vlt_ResSetFree(&s);
    auto *b = static_cast<VLT_RESULTHANDLE *>(r.res_handle);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->inMemory, static_cast<int32_t>(all.size()));
    ASSERT_EQ(b->mem.size(), all.size());
    EXPECT_EQ(std::memcmp(b->mem.data(), all.data(), all.size() * sizeof(VLT_OCC)), 0);
    vlt_ResultBodyFree(b);
  }
}

TEST_F(VltResSetTest, ResultFileHoldsSixteenBytesAHit) {
  std::string fname = tmp_.file("result.out");
  VLT_RESULT r = result(1, 0, fname);
  VLT_RESSET s;
  ASSERT_EQ(vlt_ResSetInit(&s, dir().c_str(), 0, 0, &r, nullptr, nullptr, &st_), 0);
  std::vector<VLT_OCC> h = hits(0x01020304, 3, 0x0A0B0C0D);
  ASSERT_EQ(vlt_ResSetAdd(&s, h.data(), 3, &st_), 0);
  ASSERT_EQ(vlt_ResSetCloseFile(&s, &st_), 0);
  ASSERT_EQ(vlt_ResSetFinish(&s, &r, &st_), 0);
  vlt_ResSetFree(&s);
  std::string bytes = readFileBytes(fname);
  ASSERT_EQ(bytes.size(), 3u * 16);
  EXPECT_EQ(r.result_occnum, 3);
  EXPECT_EQ(bytes.substr(0, 16), std::string("\x04\x03\x02\x01\x0D\x0C\x0B\x0A\x03\x00\x64\x00\x00\x00\x00\x00", 16));
}

TEST_F(VltResSetTest, FailuresNameTheirFileAndLeaveNothingBehind) {
  VLT_RESULT r = result(1, 0, tmp_.file("no/such/dir/result.out"));
  VLT_RESSET s;
  EXPECT_EQ(vlt_ResSetInit(&s, dir().c_str(), 0, 0, &r, nullptr, nullptr, &st_), 3);
  EXPECT_EQ(st_.errcode, 277);
  EXPECT_NE(std::string(st_.errfname1).find("result.out"), std::string::npos);
  vlt_ResSetFree(&s);
  // A spill into a directory that does not exist.
  vlt_StatusClear(&st_);
  VLT_RESULT m = result(2, 0);
  ASSERT_EQ(vlt_ResSetInit(&s, tmp_.file("gone").c_str(), 0, 0, &m, nullptr, nullptr, &st_), 0);
  std::vector<VLT_OCC> h = hits(1, 300);
  EXPECT_EQ(vlt_ResSetAdd(&s, h.data(), 300, &st_), 3);
  vlt_ResSetFree(&s);
  // A memory-only result type on a file set cannot be finished as a file.
  vlt_StatusClear(&st_);
  VLT_RESULT f = result(1, 0, tmp_.file("x.out"));
  ASSERT_EQ(vlt_ResSetInit(&s, nullptr, 0, 0, &f, nullptr, nullptr, &st_), 0);
  s.kind = 'M';
  EXPECT_EQ(vlt_ResSetFinish(&s, &f, &st_), 17);
  EXPECT_EQ(st_.errcode, 281);
  vlt_ResSetFree(&s);
  EXPECT_EQ(tmp_.entryCount(), 0);
}

}  // namespace

// A block of more than 8 MB of hits that is given back is reused by the next set that wants one
// as large (its pages are not mapped and faulted in again); the pool keeps one such block, the
// last one given back, so what it holds stays bounded by the result memory of one set.
TEST(VltHitBlockPool, KeepsTheLastBlockAboveEightMegabytes) {
  const size_t large = (size_t{1} << 19) + 1000;
  std::vector<VLT_OCC> a;
  a.reserve(large);
  const VLT_OCC *first = a.data();
  vlt_HitBlockGive(&a);
  EXPECT_EQ(a.capacity(), 0u);
  std::vector<VLT_OCC> b;
  vlt_HitBlockTake(&b, large);
  EXPECT_EQ(b.data(), first);
  vlt_HitBlockGive(&b);
  std::vector<VLT_OCC> c;
  c.reserve(2 * large);
  const VLT_OCC *second = c.data();
  vlt_HitBlockGive(&c);
  std::vector<VLT_OCC> d, e;
  vlt_HitBlockTake(&d, large);
  EXPECT_EQ(d.data(), second);
  vlt_HitBlockTake(&e, large);
  EXPECT_LT(e.capacity(), large);
}
