// The storage layer: codes, names, finished parts (skip tables, lookups, damaged files),
// verification and index information, deletion, move and rename.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ngram/search/vltsearch.h"
#include "tests/ngram/store/storeutil.h"
#include "tests/support/syscallguard.h"
#include "tests/support/testutil.h"

namespace {

// Checks the byte codes in both directions: each value is encoded, compared with its exact bytes,
// decoded again, and then decoded from every shorter prefix. Stored parts depend on these bytes,
// so a changed expectation here means a changed file format.
TEST(VltCodes, RecordHeadersAndValues) {
  // A header packs two numbers as hex digits, with leading zero digits telling how long each is. 5
  // and 3 fit one digit each: "53". 20 is hex 14, so one zero goes before it: 0 14 3, or "01 43".
  // 300 and 200 are hex 12C and C8: 00 12C 0 C8, or "00 12 C0 C8".
  struct H {
    uint32_t d, l;
    const char *hex;
  } headers[] = {{5, 3, "53"},
                 {20, 3, "01 43"},
                 {300, 200, "00 12 C0 C8"},
                 {0, 3, "00 00 00 03"},
                 {4096, 1, "00 01 00 01"},
                 {65536, 70000, "00 00 00 10 00 00 00 00 01 11 70"},
                 {0xFFFFFFF, 65535, "00 00 FF FF FF F0 00 FF FF"}};
  for (const H &h : headers) {
    SCOPED_TRACE(h.hex);
    // The longest header in the table takes 11 bytes, so 16 leave room.
    uint8_t buf[16];
    int n = vlt_EncodeRecordHeader(h.d, h.l, buf);
    EXPECT_EQ(hexOf(buf, n), h.hex);
    // 99 appears in no case, so a decoder that stored nothing would be noticed.
    uint32_t d = 99, l = 99;
    EXPECT_EQ(vlt_DecodeRecordHeader(buf, static_cast<size_t>(n), &d, &l), n);
    EXPECT_EQ(d, h.d);
    EXPECT_EQ(l, h.l);
    // A header cut at any byte must answer 0 rather than a shorter wrong value; this is how a
    // reader knows that it needs more bytes.
    for (int cut = 0; cut < n; ++cut) EXPECT_EQ(vlt_DecodeRecordHeader(buf, static_cast<size_t>(cut), &d, &l), 0);
  }
  // The top two bits of the first byte give the length: 11 for one byte, 10 for two, 01 for three,
  // 00 for four. That leaves 6, 14, 22 or 30 bits for the value, so 63 is the last of one byte (C0
  // + 3F = FF), and 64, 16384 and 4194304 are the first to need two, three and four.
  struct V {
    uint32_t v;
    const char *hex;
  } values[] = {{63, "FF"}, {64, "80 40"}, {16384, "40 40 00"}, {4194304, "00 40 00 00"}, {0, "C0"}};
  for (const V &v : values) {
    SCOPED_TRACE(v.hex);
    uint8_t buf[4];
    int n = vlt_EncodeValue(v.v, buf);
    EXPECT_EQ(hexOf(buf, n), v.hex);
    uint32_t back = 0;
    EXPECT_EQ(vlt_DecodeValue(buf, static_cast<size_t>(n), &back), n);
    EXPECT_EQ(back, v.v);
    for (int cut = 0; cut < n; ++cut) EXPECT_EQ(vlt_DecodeValue(buf, static_cast<size_t>(cut), &back), 0);
  }
  uint8_t buf[16];
  // 0x40000000 needs 31 bits, one more than the four-byte form holds. The encoder answers 0 for
  // it, as it does below for a record of length 0, so callers must check for 0 before they write.
  EXPECT_EQ(vlt_EncodeValue(0x40000000, buf), 0);
  EXPECT_EQ(vlt_EncodeRecordHeader(1, 0, buf), 0);
  uint8_t key[6];
  // A number is stored under a six-byte key like a pattern, and the key must give the same number
  // back.
  vlt_MakeNumberKey(5, key);
  EXPECT_EQ(hexOf(key, 6), "00 0E 05 0E 00 00");
  EXPECT_EQ(vlt_NumberFromKey(key), 5);
}

TEST(VltFiles, Names) {
  // The part picks the ending: 0 is KEY, 1 is K_Y, 2 and 3 are K!1 and K!2, and from 4 on a
  // two-digit number starting at 00. Part 104 would need a third digit and gets the too_large name
  // for both files. Variant 1 moves the first letter on by one, K to L and P to Q. A slash is
  // added to the directory except when it is "/" alone, so "/x/" ends up with two.
  struct Case {
    int part, variant;
    const char *letters, *dir, *key, *post;
  } cases[] = {
      {0, 0, vlt_TextLetters, "/x", "/x/abc.KEY", "/x/abc.POS"},
      {1, 0, vlt_TextLetters, "/x", "/x/abc.K_Y", "/x/abc.P_S"},
      {0, 1, vlt_TextLetters, "/x", "/x/abc.LEY", "/x/abc.QOS"},
      {2, 0, vlt_TextLetters, "/x", "/x/abc.K!1", "/x/abc.P!1"},
      {3, 0, vlt_TextLetters, "/x", "/x/abc.K!2", "/x/abc.P!2"},
      {4, 0, vlt_TextLetters, "/x/", "/x//abc.K00", "/x//abc.P00"},
      {104, 0, vlt_TextLetters, "/x", "/x/too_large_workfile_NO.????????", "/x/too_large_workfile_NO.????????"},
      {1, 1, vlt_ItemLetters, "/", "/abc.N_Y", "/abc.S_S"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    VLT_INDEXFILES f;
    VLT_STATUS s;
    vlt_StatusClear(&s);
    ASSERT_EQ(vlt_SetIndexName(&f, "abc", c.dir, 0, c.variant, c.letters, &s), 0);
    // The part is a plain field set after the naming call, so the same VLT_INDEXFILES can be
    // turned to another part without naming it again.
    f.part = static_cast<uint8_t>(c.part);
    EXPECT_EQ(vlt_MakeFileName(&f, 0), c.key);
    EXPECT_EQ(vlt_MakeFileName(&f, 1), c.post);
  }
  VLT_INDEXFILES f;
  VLT_STATUS s;
  vlt_StatusClear(&s);
  // A directory of 128 characters is refused with 35/238 instead of being cut.
  std::string longDir(128, 'd');
  EXPECT_EQ(vlt_SetIndexName(&f, "abc", longDir.c_str(), 0, 0, vlt_TextLetters, &s), 35);
  EXPECT_EQ(s.errcode, 238);
}

TEST(VltFiles, SecondDirectoryIsTriedFirst) {
  KovTempDir a("vlta"), b("vltb");
  // Two directories are given as one string with a tab between them. path() ends in a slash, which
  // is dropped from each.
  std::string dirs = a.path().substr(0, a.path().size() - 1) + "\t" + b.path().substr(0, b.path().size() - 1);
  VLT_STATUS s;
  // The part is written to the second directory alone, so finding it proves that this directory is
  // looked at.
  ASSERT_EQ(vltWritePart(vltSmallPart(b.path().substr(0, b.path().size() - 1), {1, 2}), &s), 0);
  VLT_INDEXFILES f;
  vlt_StatusClear(&s);
  ASSERT_EQ(vlt_SetIndexName(&f, "abc", dirs.c_str(), 0, 0, vlt_TextLetters, &s), 0);
  EXPECT_EQ(vlt_IndexExists(&f), 'E');
  // After the existence check the name already points into the directory where the part was found.
  EXPECT_EQ(vlt_MakeFileName(&f, 0), b.file("abc.KEY"));
  EXPECT_EQ(vlt_OpenIndexFiles(&f, 'r', &s), 0);
  EXPECT_EQ(f.dirFlag[0], 'Y');
  vlt_CloseIndexFiles(&f, &s);
  // A part new to both directories is created in the second.
  f.part = 1;
  // Neither directory has part 1, so the open has to choose where to create it.
  ASSERT_EQ(vlt_OpenIndexFiles(&f, 'w', &s), 0);
  vlt_CloseIndexFiles(&f, &s);
  EXPECT_TRUE(fileExists(b.file("abc.K_Y")));
  EXPECT_FALSE(fileExists(a.file("abc.K_Y")));
}

// Reads of a posting file open for reading go through blocks read ahead: every read answers the
// file's bytes, across block edges, with more lists read side by side than there are blocks, at
// the file's end (short) and past it; a reopened file is read anew.
TEST(VltFiles, PostingReadsThroughBlocksAnswerTheFileBytes) {
  KovTempDir tmp("vltra");
  const std::string dir = tmp.path().substr(0, tmp.path().size() - 1);
  VLT_STATUS s;
  vlt_StatusClear(&s);
  VLT_INDEXFILES f;
  ASSERT_EQ(vlt_SetIndexName(&f, "abc", dir.c_str(), 0, 0, vlt_TextLetters, &s), 0);
  // Writes the posting file with 150000 bytes and leaves it open for reading. The term i / 251
  // shifts the pattern by one every 251 bytes (byte 0 is 0, byte 251 is 1), so data from a nearby
  // wrong offset does not match. `salt` changes every byte between two writes.
  auto write = [&](int salt) {
    std::vector<uint8_t> bytes(150000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251 + salt) % 251);
    EXPECT_EQ(vlt_OpenIndexFiles(&f, 'w', &s), 0);
    EXPECT_TRUE(vlt_PostAppend(&f, bytes.data(), bytes.size()));
    vlt_CloseIndexFiles(&f, &s);
    EXPECT_EQ(vlt_OpenIndexFiles(&f, 'r', &s), 0);
    return bytes;
  };
  std::vector<uint8_t> bytes = write(0);
  // The reads jump about on purpose: 32760 + 20 and 65530 + 12 cross the 32 KiB and 64 KiB marks,
  // the runs at 30000, 70000 and 100000 take turns, and the last one goes back to the start.
  struct Read {
    int64_t off;
    size_t n;
  };
  const Read reads[] = {{0, 5},       {5, 49},      {30000, 4096}, {32760, 20},  {70000, 4096}, {100000, 4096},
                        {130000, 100}, {20000, 300}, {74096, 4096}, {104096, 900}, {1, 4095},    {149990, 10},
                        {149995, 10},  {150000, 1},  {200000, 4},   {40000, 5000}, {65530, 12},  {0, 1}};
  for (const Read &r : reads) {
    SCOPED_TRACE(r.off);
    std::vector<uint8_t> got(r.n, 0xEE);
    // Bytes that really exist from the offset: 10 asked at 149995 gives 5, and 200000 gives
    // -50000, raised to 0.
    const ptrdiff_t want = std::max<ptrdiff_t>(0, std::min<ptrdiff_t>(static_cast<ptrdiff_t>(r.n), 150000 - r.off));
    const ptrdiff_t n = vlt_PostRead(&f, got.data(), r.n, r.off);
    // Past the end both a negative answer and 0 are accepted as nothing read.
    ASSERT_EQ(n < 0 ? 0 : n, want);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + want, bytes.begin() + r.off));
  }
  vlt_CloseIndexFiles(&f, &s);
  // The same name now holds bytes that all differ from the first write, so a block kept over the
  // close would show at once.
  bytes = write(1);
  std::vector<uint8_t> got(20);
  ASSERT_EQ(vlt_PostRead(&f, got.data(), 20, 5), 20);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 5));
  // Read-ahead blocks given back at a close serve the next files opened: a second set read side
  // by side, and one opened after the first closed, answer their own bytes, never the other's.
  VLT_INDEXFILES g;
  ASSERT_EQ(vlt_SetIndexName(&g, "abd", dir.c_str(), 0, 0, vlt_TextLetters, &s), 0);
  std::vector<uint8_t> other(40000);
  // Other length, step and modulus than the first file, so bytes served from the wrong file do not
  // match.
  for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<uint8_t>((i * 13 + 5) % 241);
  ASSERT_EQ(vlt_OpenIndexFiles(&g, 'w', &s), 0);
  ASSERT_TRUE(vlt_PostAppend(&g, other.data(), other.size()));
  vlt_CloseIndexFiles(&g, &s);
  // In round 0 both files are open and read in turn, and `f` is closed before `g`. In round 1 `g`
  // is opened after that close, when blocks given back by `f` may be used again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(vlt_OpenIndexFiles(&g, 'r', &s), 0);
    ASSERT_EQ(vlt_PostRead(&g, got.data(), 20, 100), 20);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), other.begin() + 100));
    if (round == 0) {
      ASSERT_EQ(vlt_PostRead(&f, got.data(), 20, 105), 20);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 105));
      vlt_CloseIndexFiles(&f, &s);
    }
    vlt_CloseIndexFiles(&g, &s);
  }
  // The status was cleared once at the start, so this covers the closes too, whose results are not
  // looked at.
  EXPECT_EQ(s.retcode, 0);
}

// Fixture for tests on finished parts of the index "abc" in a directory of their own. A test
// writes a part with vltWritePart, opens it with open() and must look at status_ before using what
// it got. Tests that damage files read the bytes, change them and open or verify again.
class VltPartTest : public ::testing::Test {
protected:
  std::string dir() const { return tmp_.path().substr(0, tmp_.path().size() - 1); }
  // Does not assert, since some tests expect the open to fail: the outcome is in status_ alone.
  // After a success the caller has to close p.files with vlt_CloseIndexFiles.
  VLT_OPENPART open(int part = 0) {
    VLT_OPENPART p;
    VLT_STATUS s;
    vlt_StatusClear(&s);
    vlt_SetIndexName(&p.files, "abc", dir().c_str(), 0, 0, vlt_TextLetters, &s);
    p.files.part = static_cast<uint8_t>(part);
    // The naming status is carried into the open, so status_ starts from what the naming call left
    // there.
    status_ = s;
    vlt_OpenPart(&p, &status_);
    return p;
  }
  KovTempDir tmp_{"vltpart"};
  VLT_STATUS status_;
};

// Follows the order a search needs: find the number's entry, open a cursor on its list, then load
// the skip table for that entry. Returns the documents the table names.
std::vector<int32_t> skipDocs(VLT_OPENPART &p, int number) {
  VLT_STATUS s;
  vlt_StatusClear(&s);
  VltPattEntry e;
  int32_t n = -1;
  EXPECT_EQ(vlt_FindNumberPattern(number, &p, &e, &n, &s), 0);
  VLT_POSTCURSOR c;
  EXPECT_EQ(vlt_PostCurOpen(&p.files, &c, e, 0, &s), 0);
  // `n` counts from the first number entry, while the skip table is addressed by slot, so the
  // special slots in front are added.
  EXPECT_EQ(vlt_PostCurLoadSkip(&p.files, p.hdr, number, VLT_SPECIALS + n, &c, &s), 0);
  std::vector<int32_t> docs;
  for (const auto &pr : c.skip) docs.push_back(pr.first);
  // Seeking with the skip table lands on the same records as without.
  EXPECT_EQ(vlt_PostCurSeekDoc(&p.files, &c, 31, &s), 0);
  EXPECT_EQ(s.retcode, 0);
  return docs;
}

TEST_F(VltPartTest, SkipTablesLookupsAndCursors) {
  VltPartSpec spec = vltSmallPart(dir(), {});
  // 41 documents in a row, 0 to 40, give number 1 and pattern "ab" a list long enough for skip
  // entries.
  for (int32_t d = 0; d <= 40; ++d) {
    spec.numbers[1][d] = {1};
    spec.fixed[vltKey("ab")][d] = {2, 5};
    spec.lengths[d] = 5;
  }
  // Number 2 has three documents far apart, to get a skip entry from distance and not from the
  // count of records.
  spec.numbers[2] = {{0, {1}}, {100, {1}}, {200, {1}}};
  spec.fixed[vltKey("ab")][200] = {1};
  spec.fixed[vltKey("xy")][3] = {4};
  VLT_STATUS s;
  ASSERT_EQ(vltWritePart(spec, &s), 0) << s.errcode;
  VLT_OPENPART p = open();
  ASSERT_EQ(status_.retcode, 0) << status_.errcode;
  // Documents 0 to 40 give entries at 15 and 30; the next step, 45, would lie past the end.
  EXPECT_EQ(skipDocs(p, 1), (std::vector<int32_t>{15, 30}));
  EXPECT_EQ(skipDocs(p, 2), (std::vector<int32_t>{200}));

  VltPattEntry e;
  int32_t n = 0;
  // `zz` holds the key of "xz", which sorts after "xy", the last pattern in the part.
  std::string ab = vltKey("ab"), aa = vltKey("aa"), cd = vltKey("cd"), zz = vltKey("xz");
  ASSERT_EQ(vlt_FindPattern(reinterpret_cast<const uint8_t *>(ab.data()), &p, &e, &n, &s), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(e.key), 4), ab);
  EXPECT_EQ(n, 2);  // after the two number entries
  // "cd" is not in the part, yet the lookup returns 0 and hands out the next greater entry. A
  // return of 0 therefore does not mean found: the caller must compare the key.
  ASSERT_EQ(vlt_FindPattern(reinterpret_cast<const uint8_t *>(cd.data()), &p, &e, &n, &s), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(e.key), 4), vltKey("xy"));  // insertion point
  ASSERT_EQ(vlt_FindPattern(reinterpret_cast<const uint8_t *>(zz.data()), &p, &e, &n, &s), 0);
  // When nothing greater exists, the entry has a key starting with 0xFF and length 0, so the
  // comparison with any real key fails.
  EXPECT_EQ(e.key[0], 0xFF);  // sentinel past the last entry
  EXPECT_EQ(e.len, 0u);

  // A cursor walks documents and positions.
  ASSERT_EQ(vlt_FindPattern(reinterpret_cast<const uint8_t *>(ab.data()), &p, &e, &n, &s), 0);
  VLT_POSTCURSOR c;
  ASSERT_EQ(vlt_PostCurOpen(&p.files, &c, e, 0, &s), 0);
  ASSERT_EQ(vlt_PostCurSeekDoc(&p.files, &c, 39, &s), 0);
  EXPECT_EQ(c.doc, 39);
  // The positions in document 39 are 2 and 5, and the first one not below 3 is 5.
  ASSERT_EQ(vlt_PostCurNextPos(&p.files, &c, 3, &s), 0);
  EXPECT_EQ(c.value, 5);
  // "ab" has no document 41, so the seek stops at the next one it has, 200.
  ASSERT_EQ(vlt_PostCurSeekDoc(&p.files, &c, 41, &s), 0);
  EXPECT_EQ(c.doc, 200);
  // Running off the list is no error: the call returns 0 and only `end` tells it, so `end` must be
  // checked before doc is used.
  ASSERT_EQ(vlt_PostCurSeekDoc(&p.files, &c, 201, &s), 0);
  EXPECT_TRUE(c.end);
  vlt_CloseIndexFiles(&p.files, &s);

  VLT_DOCINFO info;
  VLTverifyIndex("abc", dir().c_str(), nullptr, 0x48, &info, &s);
  EXPECT_EQ(s.retcode, 0) << s.errcode;
}

// Lookup in a part with no patterns, then three kinds of damage to the key file. Each is made from
// the intact bytes, so the faults do not add up and each code has one cause.
TEST_F(VltPartTest, EmptyPartLookupAndDamagedFiles) {
  VltPartSpec spec = vltSmallPart(dir(), {});
  VLT_STATUS s;
  ASSERT_EQ(vltWritePart(spec, &s), 0);
  VLT_OPENPART p = open();
  ASSERT_EQ(status_.retcode, 0);
  VltPattEntry e;
  int32_t n = 0;
  std::string ab = vltKey("ab");
  ASSERT_EQ(vlt_FindPattern(reinterpret_cast<const uint8_t *>(ab.data()), &p, &e, &n, &s), 0);
  // With no entry at all the index is -1, which must not be used as a slot.
  EXPECT_EQ(n, -1);
  EXPECT_EQ(e.key[5], 0xFF);
  vlt_CloseIndexFiles(&p.files, &s);

  ASSERT_EQ(vltWritePart(vltSmallPart(dir(), {1, 2}), &s), 0);
  std::string key = tmp_.file("abc.KEY");
  std::string bytes = readFileBytes(key);
  // One byte too many is enough for the part to be refused with 16.
  ASSERT_TRUE(writeFileBytes(key, bytes + "x"));
  open();
  EXPECT_EQ(status_.retcode, 16);
  std::string bad = bytes;
  // A wrong first byte is reported as 23.
  bad[0] = 'W';
  ASSERT_TRUE(writeFileBytes(key, bad));
  open();
  EXPECT_EQ(status_.retcode, 23);
  // 500 bytes end before the entries, which start at byte 968, so reading comes up short and gives
  // 4.
  ASSERT_TRUE(writeFileBytes(key, bytes.substr(0, 500)));
  open();
  EXPECT_EQ(status_.retcode, 4);
}

// Takes one index through verification and index information: a primary part alone, a missing
// index, a secondary part that overlaps, one that fits, and last a changed entry. The steps build
// on each other, since each leaves its files for the next.
TEST_F(VltPartTest, VerifyReportInfoAndDamage) {
  VLT_STATUS s;
  ASSERT_EQ(vltWritePart(vltSmallPart(dir(), {1, 2, 5}), &s), 0);
  std::string report = tmp_.file("report.bin");
  VLT_DOCINFO info;
  VLTverifyIndex("abc", dir().c_str(), report.c_str(), 0x48, &info, &s);
  ASSERT_EQ(s.retcode, 0) << s.errcode;
  EXPECT_EQ(s.processed_index, 0x80);
  std::string r = readFileBytes(report);
  // The report is the bare list of document numbers, four bytes each with the lowest first: 1, 2,
  // 5.
  EXPECT_EQ(hexOf(reinterpret_cast<const uint8_t *>(r.data()), static_cast<int>(r.size())),
            "01 00 00 00 02 00 00 00 05 00 00 00");
  EXPECT_EQ(info.primaryLow, 1);
  EXPECT_EQ(info.primaryHigh, 5);
  EXPECT_EQ(info.primaryCount, 3);
  // Without a secondary part its bounds are -1 and its count 0, so they cannot be taken for
  // document 0.
  EXPECT_EQ(info.secondaryLow, -1);
  EXPECT_EQ(info.secondaryHigh, -1);
  EXPECT_EQ(info.secondaryCount, 0);
  // The flag 0x48 keeps the display off and 0x40 alone shows it, so the output is captured for
  // this call only.
  testing::internal::CaptureStdout();
  VLTverifyIndex("abc", dir().c_str(), nullptr, 0x40, &info, &s);  // with the progress display
  std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(s.retcode, 0);
  // 24 is the length of the expected first line with its line break.
  EXPECT_EQ(shown.compare(0, 24, "Verify primary index...\n"), 0) << shown;
  EXPECT_NE(shown.find("          100%End\n"), std::string::npos) << shown;

  VLT_CPARM cp;
  int32_t docnum[2];
  EXPECT_EQ(VLTgetIndexInfo("abc", dir().c_str(), &cp, docnum, nullptr, &s), 5);
  EXPECT_EQ(s.retcode, 0);
  EXPECT_EQ(cp.index_type, 2);
  EXPECT_EQ(cp.codepage, 1);
  EXPECT_EQ(cp.xgram_length, 3);
  // docnum[0] counts the documents of the primary part and docnum[1] those of the secondary.
  EXPECT_EQ(docnum[0], 3);
  EXPECT_EQ(docnum[1], 0);
  // 3 is accepted as a kind but no such index exists (20, with processed_index 0x40), while 1 is
  // refused as an argument with 1625.
  uint8_t item = 3, bad = 1;
  EXPECT_EQ(VLTgetIndexInfo("abc", dir().c_str(), &cp, docnum, &item, &s), -1);
  EXPECT_EQ(s.retcode, 20);
  EXPECT_EQ(s.processed_index, 0x40);
  EXPECT_EQ(VLTgetIndexInfo("abc", dir().c_str(), &cp, docnum, &bad, &s), -1);
  EXPECT_EQ(s.errcode, 1625);
  EXPECT_EQ(VLTgetIndexInfo("zzz", dir().c_str(), &cp, docnum, nullptr, &s), -1);
  EXPECT_EQ(s.retcode, 20);
  EXPECT_EQ(s.errcode, 0);
  EXPECT_EQ(s.processed_index, 0x80);

  // A secondary part that overlaps the primary.
  ASSERT_EQ(vltWritePart(vltSmallPart(dir(), {5, 6}, 1), &s), 0);
  VLTverifyIndex("abc", dir().c_str(), nullptr, 0x48, &info, &s);
  EXPECT_EQ(s.retcode, 16);
  EXPECT_EQ(s.errcode, 434);
  // 7 and 9 both lie above the primary's 5, so the same check now passes.
  ASSERT_EQ(vltWritePart(vltSmallPart(dir(), {7, 9}, 1), &s), 0);
  VLTverifyIndex("abc", dir().c_str(), report.c_str(), 0x48, &info, &s);
  EXPECT_EQ(s.retcode, 0) << s.errcode;
  EXPECT_EQ(info.secondaryLow, 7);
  EXPECT_EQ(info.secondaryCount, 2);
  // Three primary and two secondary documents at four bytes each make 20.
  EXPECT_EQ(readFileBytes(report).size(), 20u);
  EXPECT_EQ(VLTgetIndexInfo("abc", dir().c_str(), &cp, docnum, nullptr, &s), 9);
  EXPECT_EQ(docnum[1], 2);

  // A list whose last record is another document than its entry says.
  std::string key = tmp_.file("abc.KEY");
  std::string bytes = readFileBytes(key);
  // The part is opened just to learn where the pattern entries start, and closed again before its
  // file is rewritten.
  VLT_OPENPART p = open();
  ASSERT_EQ(status_.retcode, 0);
  int32_t slot = p.hdr.numberEntries;  // the first pattern entry
  vlt_CloseIndexFiles(&p.files, &s);
  // Entries take 20 bytes from byte 968 on, and + 19 is the last byte of one: for slot 1 that is
  // 968 + 20 + 19 = 1007.
  size_t at = 968 + 20 * static_cast<size_t>(slot) + 19;
  // The file keeps its size, so only comparing the entry with its list can find the change.
  bytes[at] = static_cast<char>(bytes[at] + 1);
  ASSERT_TRUE(writeFileBytes(key, bytes));
  VLTverifyIndex("abc", dir().c_str(), nullptr, 0x48, &info, &s);
  EXPECT_EQ(s.retcode, 16);
  EXPECT_EQ(s.errcode, 445);
}

// A blocked part: a document's hits run from its base to the next base less the gap of 32. A
// position in that gap belongs to no document: verification reports it and a search refuses it
// (it once looped there).
TEST_F(VltPartTest, BlockedPositionsInTheGapBetweenDocumentsAreDamage) {
  // Worked out for bases 0 and 40: document 1 may use positions up to 40 - 32 = 8, the gap is 9 to
  // 40, and document 2 starts at 41, its position 1.
  struct Case {
    const char *name;
    std::vector<int32_t> positions;  // of pattern AB in block 0, where documents 1 and 2 have bases 0 and 40
    int verify;
  };
  const Case cases[] = {{"last positions of both", {1, 8, 41}, 0},
                        {"first position of the gap", {1, 9}, 444},
                        {"last position of the gap", {40}, 444}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    VltPartSpec p;
    p.dir = dir();
    p.blockLength = 4096;
    p.blocks[0] = {{1, 0}, {2, 40}};
    // In a blocked part the inner key is the block number, here 0, and not a document.
    p.fixed[vltKey("ab")][0] = c.positions;
    VLT_STATUS s;
    ASSERT_EQ(vltWritePart(p, &s), 0) << s.errcode;
    VLT_DOCINFO info;
    VLTverifyIndex("abc", dir().c_str(), nullptr, 0x48, &info, &s);
    EXPECT_EQ(s.errcode, c.verify);
  }
  // This opens the part left by the last case. Its blocks are the same in all three cases, and the
  // hits below are made by hand, so its pattern list does not matter.
  VLT_OPENPART part = open(0);
  ASSERT_EQ(status_.retcode, 0);
  VLT_BLOCKMAP map;
  struct Hit {
    int32_t pos;
    const char *where;  // "doc:pos" or "rc/ec"
  };
  const Hit hits[] = {{1, "1:1"}, {8, "1:8"}, {9, "16/260"}, {39, "16/260"}, {41, "2:1"}};
  for (const Hit &h : hits) {
    VLT_OCC o{};
    // Before it is located, a hit carries the block number in occ_doc; the answer has the real
    // document and the position counted from its base, so 41 becomes 2:1.
    o.occ_doc = 0;
    o.occ_pos = h.pos;
    VLT_DOCANSWER a{};
    VLT_STATUS s;
    // The status is cleared for every hit, as the loop goes on after the refused ones.
    vlt_StatusClear(&s);
    std::string got = vlt_DocLocate(&part, &map, o, &a, &s) == 0 ? std::to_string(a.doc) + ":" + std::to_string(a.pos)
                                                               : std::to_string(s.retcode) + "/" + std::to_string(s.errcode);
    EXPECT_EQ(got, h.where) << h.pos;
  }
  vlt_BlockMapClose(&map);
  vlt_CloseIndexFiles(&part.files, nullptr);
}

// Deletes, renames and moves real parts and checks the files after each step. The refused calls
// must leave the source where it was, because the later steps still use it.
TEST_F(VltPartTest, DeleteMoveAndRename) {
  VLT_STATUS s;
  // Deleting an index that does not exist succeeds, so callers need not look for it first; an
  // unknown kind, below, is an error.
  VLT_deleteIndex('T', "none", dir().c_str(), &s);
  EXPECT_EQ(s.retcode, 0);
  EXPECT_EQ(s.processed_index, 0x80);
  VLT_deleteIndex('Q', "none", dir().c_str(), &s);
  EXPECT_EQ(s.errcode, 1630);

  ASSERT_EQ(vltWritePart(vltSmallPart(dir(), {1, 2}), &s), 0);
  ASSERT_EQ(vltWritePart(vltSmallPart(dir(), {3}, 1), &s), 0);
  // 'D' takes away the secondary part and leaves the primary.
  VLT_deleteIndex('D', "abc", dir().c_str(), &s);
  EXPECT_EQ(s.retcode, 0);
  EXPECT_TRUE(fileExists(tmp_.file("abc.KEY")));
  EXPECT_FALSE(fileExists(tmp_.file("abc.K_Y")));

  // Rename onto an existing index is refused; 'X' is no function.
  VltPartSpec other = vltSmallPart(dir(), {1});
  other.name = "def";
  ASSERT_EQ(vltWritePart(other, &s), 0);
  // The target name is taken, so the call gives 9/459 and "abc" keeps its files.
  VLT_moveIndex('R', "abc", dir().c_str(), "def", &s);
  EXPECT_EQ(s.retcode, 9);
  EXPECT_EQ(s.errcode, 459);
  EXPECT_TRUE(fileExists(tmp_.file("abc.KEY")));
  VLT_moveIndex('X', "abc", dir().c_str(), "/tmp", &s);
  EXPECT_EQ(s.retcode, 2);
  EXPECT_EQ(s.errcode, 422);
  // Only the primary part is left by now, and both of its files have to take the new name.
  VLT_moveIndex('R', "abc", dir().c_str(), "ghi", &s);
  EXPECT_EQ(s.retcode, 0);
  EXPECT_EQ(s.processed_index, 0x80);
  EXPECT_TRUE(fileExists(tmp_.file("ghi.POS")));
  EXPECT_FALSE(fileExists(tmp_.file("abc.POS")));

  // Move a text-only index into another directory; then nothing of either kind is left.
  KovTempDir target("vltmove");
  std::string tdir = target.path().substr(0, target.path().size() - 1);
  VLT_moveIndex('M', "ghi", dir().c_str(), tdir.c_str(), &s);
  EXPECT_EQ(s.retcode, 0) << s.errcode;
  EXPECT_TRUE(fileExists(target.file("ghi.KEY")));
  EXPECT_FALSE(fileExists(tmp_.file("ghi.KEY")));
  VLT_DOCINFO info;
  // Verifying under the new directory shows that the moved files still belong together, not just
  // that they exist.
  VLTverifyIndex("ghi", tdir.c_str(), nullptr, 0x48, &info, &s);
  EXPECT_EQ(s.retcode, 0);
  // "ghi" has left this directory, so there is no source to work on and the answer is 20.
  VLT_moveIndex('C', "ghi", dir().c_str(), tdir.c_str(), &s);
  EXPECT_EQ(s.retcode, 20);
  VLT_deleteIndex('A', "ghi", tdir.c_str(), &s);
  EXPECT_EQ(s.retcode, 0);
  // Counting the entries also catches files left behind under other names.
  EXPECT_EQ(target.entryCount(), 0);
}

// Walks one work file through writing, reading, closing and deletion. The number passed to each
// call (277, 272, 269) is the caller's own mark: it comes back as errcode on failure and tells
// which call failed.
TEST(VltWorkFiles, WriteReadSizeAndErrors) {
  KovTempDir tmp("vltwf");
  VLT_WORKFILE wf;
  VLT_STATUS s;
  vlt_StatusClear(&s);
  std::string name = tmp.file("res.vlt");
  ASSERT_EQ(vlt_WfOpen(&wf, name.c_str(), 'w', 277, &s), 0);
  ASSERT_EQ(vlt_WfWrite(&wf, "abcdef", 6, 272, &s), 0);
  char buf[4];
  // Offset -100 with no buffer asks for the size, here the 6 bytes written.
  EXPECT_EQ(vlt_WfRead(&wf, -100, nullptr, 0, 269, &s), 6);
  // The answer is the position after the read, 2 + 3 = 5, not the number of bytes read.
  EXPECT_EQ(vlt_WfRead(&wf, 2, buf, 3, 269, &s), 5);
  EXPECT_EQ(std::string(buf, 3), "cde");
  // Offset -1 goes on from the current position. Two bytes are asked at 5 of 6, and a short read
  // is an error, not a partial answer.
  EXPECT_EQ(vlt_WfRead(&wf, -1, buf, 2, 269, &s), -1);  // only one byte left
  EXPECT_EQ(s.retcode, 4);
  EXPECT_EQ(s.errcode, 269);
  EXPECT_EQ(std::string(s.errfname1), name);
  vlt_StatusClear(&s);
  EXPECT_EQ(vlt_WfClose(&wf, 250, &s), 0);
  EXPECT_EQ(vlt_WfDelete(name.c_str(), 8, &s), 0);
  // The file has been deleted, so opening it for reading fails with 3.
  EXPECT_EQ(vlt_WfOpen(&wf, name.c_str(), 'r', 277, &s), 3);
  EXPECT_EQ(s.errcode, 277);
}

// Views of a 1000-byte file through a 100-byte read-ahead: each answers the file's bytes; views
// in order read the file once, each read continuing where the one before ended and none asking
// past the known end; a view that jumps reads just its bytes; bytes not in the file fail.
TEST(VltWorkFiles, ViewsReadTheFileOnceInOrderAndNeverPastItsEnd) {
  KovTempDir tmp("vltview");
  const std::string name = tmp.file("spill.vlt");
  std::string data(1000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
  VLT_STATUS s;
  vlt_StatusClear(&s);
  VLT_WORKFILE w;
  ASSERT_EQ(vlt_WfOpen(&w, name.c_str(), 'w', 277, &s), 0);
  ASSERT_EQ(vlt_WfWrite(&w, data.data(), data.size(), 272, &s), 0);
  ASSERT_EQ(vlt_WfClose(&w, 250, &s), 0);

  // Static because the replacement for pread is a lambda without captures, and such a lambda can
  // still reach static variables.
  static std::vector<std::pair<int64_t, size_t>> reads;  // (offset, length) of every pread
  KovSysCallsGuard guard;
  coSysCalls().pread = [](int fd, void *buf, size_t n, int64_t off) {
    reads.emplace_back(off, n);
    return coRealSysCalls().pread(fd, buf, n, off);
  };
  // One view and the exact reads it may cause; an empty list means that it is served from bytes
  // already held.
  struct Step {
    int64_t offset;
    size_t length;
    std::vector<std::pair<int64_t, size_t>> reads;  // the reads the view makes
  };
  // The third step needs 70 to 129 while 0 to 99 are held: 30 bytes are kept and 70 more fill the
  // 100 again. At 960 only 1000 - 960 = 40 bytes remain, so 40 are read.
  const Step steps[] = {
      {0, 30, {{0, 100}}},       // first view: the read-ahead from its start
      {30, 40, {}},              // inside what is held
      {70, 60, {{100, 70}}},     // in order past the held bytes: 70..99 kept, 100..169 read
      {130, 40, {}},             // held
      {170, 20, {{170, 100}}},   // in order, nothing of it held
      {190, 80, {}},
      {500, 16, {{500, 16}}},    // a jump: just its bytes
      {516, 16, {{516, 100}}},   // in order again: the read-ahead
      {950, 10, {{950, 10}}},
      {960, 20, {{960, 40}}},    // in order near the end: not past it
      {980, 20, {}},
  };
  VLT_WORKFILE v;
  ASSERT_EQ(vlt_WfOpen(&v, name.c_str(), 'r', 143, &s), 0);
  for (const Step &st : steps) {
    SCOPED_TRACE(st.offset);
    // Cleared per step, so each comparison sees the reads of its own view alone.
    reads.clear();
    // 100 is the read-ahead, 152 the caller's error mark and the final 1000 the known end of the
    // file, which keeps the read-ahead from asking for more.
    const uint8_t *p = vlt_WfView(&v, st.offset, st.length, 100, 152, &s, 1000);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p), st.length), data.substr(static_cast<size_t>(st.offset), st.length));
    EXPECT_EQ(reads, st.reads);
  }
  // Bytes past the file's end.
  EXPECT_EQ(vlt_WfView(&v, 990, 20, 100, 152, &s, 1000), nullptr);
  // 990 + 20 passes the end at 1000, so the view gives no pointer, and the status holds 4 with the
  // mark 152.
  EXPECT_EQ(s.retcode, 4);
  EXPECT_EQ(s.errcode, 152);
  (void)v.file.close();
}

}  // namespace
