// A key-file header whose fields of fixed meaning hold values no creation writes: search and
// verification answer an error (index damage) instead of answers of a changed meaning.
#include <cstdio>
#include <fstream>

#include "ngram/search/vltdriver.h"
#include "ngram/store/vltmaint.h"
#include "tests/ngram/search/searchfix.h"

namespace {

// Patches a few header bytes of a freshly built index in place and expects return code 16 from
// both the query path and the verify path.
class VltDamagedHeaderTest : public VltSearchFixture {
protected:
  int searchRc() {
    VLT_STATUS s{};
    int32_t docs = 0, occs = 0;
    VLTsearchQuery("1111", "abc", dir().c_str(), "d.res", dir().c_str(), 7, nullptr, 0, &docs, &occs, &s);
    return s.retcode;
  }
  int verifyRc() {
    VLT_STATUS s;
    VLT_DOCINFO info;
    VLTverifyIndex("abc", dir().c_str(), nullptr, 0x48, &info, &s);
    return s.retcode;
  }
  // Opening for both reading and writing keeps the rest of the file; output mode alone would
  // truncate it, and the test would then see a short file instead of one bad field.
  static void put(const std::string &path, size_t at, const std::string &bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
};

// The zero byte is built by count because a "\0" literal would convert to an empty string and
// change nothing. Read high byte first, ff ff ff fe is -2, and the last case writes 2147483647 at
// offset 148 + 760 + 12 = 920.
TEST_F(VltDamagedHeaderTest, FieldOutOfItsRangeIsAnError) {
  const struct {
    const char *name;
    const char *file;
    size_t at;
    std::string bytes;
  } cases[] = {
      {"code page 0", "abc.KEY", 8, std::string(1, '\0')},
      {"code page 37", "abc.K_Y", 8, "\x25"},
      {"purpose 1", "abc.KEY", 9, "\x01"},
      {"creation flags", "abc.K_Y", 10, "\x7f"},
      {"word rule", "abc.KEY", 11, "\xff"},
      {"last document below -1", "abc.K_Y", 36, "\xff\xff\xff\xfe"},
      {"special list past the posting file", "abc.KEY", 148 + 20 * 38 + 12, "\x7f\xff\xff\xff"},
  };
  // Every case starts from an emptied directory, so earlier damage cannot carry over. The search
  // before the patch must return 0, which ties the later 16 to the patched bytes.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string &e : dirEntries(tmp_.path())) (void)std::remove(tmp_.file(e).c_str());
    build({{1, "1111 2222"}, {2, "3333"}, {3, "1111"}});
    build({{5, "1111 4444"}}, 'A');
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(searchRc(), 0);
    put(tmp_.file(c.file), c.at, c.bytes);
    EXPECT_EQ(searchRc(), 16);
    EXPECT_EQ(verifyRc(), 16);
  }
}

}  // namespace
