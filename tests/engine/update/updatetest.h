// Helpers of the native update tests: a session with the work-file registry of slot 1 and word
// entries made from text.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "engine/kernel/tempfiles.h"
#include "engine/update/wordhandler.h"
#include "tests/engine/kernel/kerneltest.h"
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
