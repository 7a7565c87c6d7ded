// Helpers of the native update tests: a session with the work-file registry of slot 1 and word
// entries made from text.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "engine/kernel/dbar.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/tempfiles.h"
#include "engine/kernel/workarea.h"
#include "engine/update/wordhandler.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/fixtureindex.h"
#include "tests/support/testutil.h"

// A bare kernel session for slot 1 (temporary directories) with its work-file registry.
class UpdateSession {
public:
  UpdateSession() {
    s.cb.area61 = 1;
    s.cb.sectionIds = 1;
    ok = !dirs.dir.path().empty() && qsx_temp_files_init(&s.cb, 1) == 0;
  }
  ~UpdateSession() { qsx_temp_files_cleanup(&s.cb, 1); }
  Zebsyscb *cb() { return &s.cb; }
  // The file name of a registered work file.
  std::string path(const char *name) {
    char p[300] = {};
    EXPECT_EQ(qsx_temp_file_path(p, name, &s.cb), 0) << name;
    return p;
  }
  std::string bytes(const char *name) { return readFileBytes(path(name)); }
  bool exists(const char *name) { return ::access(path(name).c_str(), F_OK) == 0; }

  TestIndexDirs dirs;
  BareSession s;
  bool ok = false;
};

// A word entry: `text` as compacted bytes, or as the given 16-bit big-endian bytes.
inline QSXWordEntry wordEntry(const std::string &text, bool compacted, uint16_t section,
                              uint32_t document, uint16_t paragraph = 1, uint8_t sentence = 1,
                              uint8_t word = 1, uint16_t language = 6011) {
  QSXWordEntry e;
  e.WLen = static_cast<uint8_t>(text.size());
  std::memcpy(e.word, text.data(), text.size());
  e.compacted = compacted ? 1 : 0;
  e.SecId = section;
  e.Doc = document;
  e.Par = paragraph;
  e.Sen = sentence;
  e.WorNo = word;
  e.Lang = language;
  return e;
}

inline std::string wordOf(const QSXWordEntry &e) {
  return std::string(reinterpret_cast<const char *>(e.word), e.WLen);
}

// An update run's set-up over the session `cb`: the access record of index "IDX1" (primary copy
// 'A', update copy `digit`, the fixture stamps), the allocation table and the CWA in mode 'U'
// with target `target`, and the update context. False when a step failed.
inline bool startUpdateRun(Zebsyscb *cb, char digit, char target, Wubalct **table, QSXCWA **cwa,
                           Wubactx *ctx) {
  if (qsx_dbar_create(cb, "IDX1    ") != 0) return false;
  QSXDBAR *d = cb->dbar;
  d->accessState = 'A';
  d->firstDB = 'A';
  d->secondDB = digit;
  std::memcpy(d->primaryStamp, KovFixtureIndex::defaultPrimaryStamp().data(), 8);
  std::memcpy(d->updateStamp, KovFixtureIndex::defaultUpdateStamp().data(), 8);
  *table = qsx_alct_create(cb);
  Wubseqrb rb{};
  if (!*table || qsx_cwa_allocate_update(cb, cb, d, cwa, *table, &rb) != 0) return false;
  (*cwa)->dbd->mode = 'U';
  (*cwa)->dbd->target = target;
  *ctx = Wubactx{cb, cb, *table, 0};
  return true;
}

// An update run's set-up (startUpdateRun) over a session of slot 1; the session's tables are
// closed and the allocation table freed at the end.
class UpdateRunBase {
public:
  UpdateRunBase(char digit, char target) {
    ok = u.ok;
    cb = u.cb();
    ok = ok && startUpdateRun(cb, digit, target, &table, &cwa, &ctx);
  }
  ~UpdateRunBase() {
    uint8_t r;
    qsxdsa03_close_table(cb, &r);
    qsx_alct_free(table);
  }
  UpdateRunBase(const UpdateRunBase &) = delete;
  UpdateRunBase &operator=(const UpdateRunBase &) = delete;

  UpdateSession u;
  Zebsyscb *cb = nullptr;
  Wubalct *table = nullptr;
  QSXCWA *cwa = nullptr;
  Wubactx ctx{};
  std::string reason;
  bool ok = false;
};
