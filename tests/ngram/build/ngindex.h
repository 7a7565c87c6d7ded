// Small n-gram indexes for the rewrite tests: creation of text and item kinds under one name,
// verification with its report of documents, and a canonical dump of a part's lists.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ngram/build/vltcreate.h"
#include "ngram/build/vltmergeif.h"
#include "ngram/store/vltmaint.h"
#include "tests/support/testutil.h"

// Builds real indexes named "abc" in a temporary directory and reads them back in forms that tests
// can compare as strings. A creation runs begin, then text or item for each document, then end,
// all on the handle begin returned; addTexts and addItems wrap that sequence. Purpose 0 selects
// the text kind and 3 the item kind, and both can live side by side in the directory. The creation
// calls share the public status st, while verify and dump use their own and leave st as the test
// last saw it.
class NgIndex {
public:
  explicit NgIndex(const char *tag) : tmp_(tag) {}
  // Drops the last character, the separator that path() ends with: "/tmp/x/" becomes "/tmp/x".
  // verify relies on that separator when it appends a file name to path().
  std::string dir() const { return tmp_.path().substr(0, tmp_.path().size() - 1); }
  const KovTempDir &tmp() const { return tmp_; }
  // Empties the directory but keeps it, so a loop can rebuild the index from nothing with the same
  // object.
  void clear() {
    for (const std::string &e : dirEntries(tmp_.path())) (void)std::remove(tmp_.file(e).c_str());
  }
  static VLT_SYSPARM quiet() {
    VLT_SYSPARM s;
    std::memset(&s, 0, sizeof s);
    s.displaylog = 'N';
    return s;
  }
  // Starts a creation of the text kind (purpose 0) or item kind (3); 'N' new, 'A' add.
  void *begin(int op, int purpose = 0, int32_t block = 0, int mode = 'B') {
    VLT_CPARM c;
    // Zeroed first so that the fields not set below have a defined value.
    std::memset(&c, 0, sizeof c);
    c.index_type = 2;
    c.codepage = 7;
    c.index_purpose = static_cast<uint8_t>(purpose);
    c.disable = 1;
    c.vvglength = block;
    VLT_SYSPARM s = quiet();
    int32_t cur;
    void *cw = nullptr;
    VLTcreateIndexInit(&cw, "abc", dir().c_str(), dir().c_str(), op, mode, &c, &s, &cur, &st);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(st.retcode, 0) << st.errcode;
    return cw;
  }
  void text(void *cw, const std::string &t, int32_t no) {
    int32_t sp = 0;
    VLTcreateIndexOneDoc(cw, t.data(), static_cast<int32_t>(t.size()), no, &sp, nullptr, &st);
    EXPECT_EQ(st.retcode, 0) << st.errcode;
  }
  void item(void *cw, const char *value, int32_t no) {
    VLT_ITEM it;
    std::memset(&it, 0, sizeof it);
    it.item_number = 3;
    it.item_type = 'C';
    // Points into the caller's string without a copy, so the string has to live until the call
    // returns.
    it.char_ptr = value;
    it.char_len = static_cast<uint16_t>(std::strlen(value));
    VLTcreateItemIndexOneDoc(cw, no, 1, &it, &st);
    EXPECT_EQ(st.retcode, 0) << st.errcode;
  }
  // The order is fixed: the last step completes the new files, then 'G' puts them in place.
  void end(void *cw) {
    VLT_createIndexLast(cw, &st);
    EXPECT_EQ(st.retcode, 0) << st.errcode;
    VLT_createIndexTerm(cw, 'G', &st);
    EXPECT_EQ(st.retcode, 0) << st.errcode;
  }
  // Adds text documents "no:text" in one creation.
  void addTexts(int op, const std::vector<std::pair<int32_t, std::string>> &docs, int32_t block = 0, int mode = 'B') {
    void *cw = begin(op, 0, block, mode);
    for (auto &d : docs) text(cw, d.second, d.first);
    end(cw);
  }
  void addItems(int op, const std::vector<std::pair<int32_t, const char *>> &docs) {
    void *cw = begin(op, 3);
    for (auto &d : docs) item(cw, d.second, d.first);
    end(cw);
  }
  // Verifies one kind (0x08: no display; 0x10 bit not used): the documents of the report, or
  // "fail r/e".
  std::string verify(int purpose = 0) {
    // Lies in the index directory, so it is removed once read; otherwise names() and snapshot()
    // would list it.
    std::string report = tmp_.path() + "report.bin";
    (void)std::remove(report.c_str());
    VLT_DOCINFO info;
    VLT_STATUS s;
    VLTverifyIndex("abc", dir().c_str(), report.c_str(), purpose == 3 ? 0x08 : 0x48, &info, &s);
    if (s.retcode) return "fail " + std::to_string(s.retcode) + "/" + std::to_string(s.errcode);
    std::string b = readFileBytes(report), out;
    // Takes whole four-byte numbers, low byte first: 05 00 00 00 gives "5 ". The uint8_t casts
    // stop bytes above 0x7F from being sign-extended, and the top byte is widened to uint32_t so
    // that its shift cannot reach a sign bit.
    for (size_t i = 0; i + 4 <= b.size(); i += 4) {
      uint32_t v = static_cast<uint8_t>(b[i]) | static_cast<uint8_t>(b[i + 1]) << 8 |
                   static_cast<uint8_t>(b[i + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[i + 3])) << 24;
      out += std::to_string(v) + " ";
    }
    (void)std::remove(report.c_str());
    return out;
  }
  // Every list of a part as text: "slot kind key: doc:values ..." one per line.
  std::string dump(int part, int variant, const char *letters = vlt_TextLetters) {
    VLT_OPENPART p;
    VLT_STATUS s;
    vlt_StatusClear(&s);
    vlt_SetIndexName(&p.files, "abc", dir().c_str(), 0, variant, letters, &s);
    p.files.part = static_cast<uint8_t>(part);
    // Any failure to open reads as "missing", which tests also use to ask whether a part exists.
    if (vlt_OpenPart(&p, &s) != 0) return "missing";
    std::string out = "docs " + std::to_string(p.hdr.documents) + " occ " + std::to_string(p.hdr.occurrences) +
                      " len " + std::to_string(p.hdr.totalLength) + "\n";
    auto list = [&](const VltPattEntry &e, bool pairs) {
      out += std::string(1, static_cast<char>(e.kind)) + " " + hexOf(e.key, 6) + ":";
      VLT_POSTCURSOR c;
      if (vlt_PostCurOpen(&p.files, &c, e, 0, &s) != 0) return;
      while (!c.end) {
        // Seeks from one past the current document, so each document is printed once; the end may
        // show up only after the seek.
        if (vlt_PostCurSeekDoc(&p.files, &c, c.doc + 1, &s) != 0 || c.end) break;
        out += " " + std::to_string(c.doc) + ":";
        while (vlt_PostCurReadOne(&p.files, &c, pairs, &s) == 1)
          out += std::to_string(c.value) + (pairs ? "/" + std::to_string(c.second) : std::string()) + ",";
      }
      out += "\n";
    };
    // Special lists come from the header. Empty ones are skipped, and number 40 alone is read as
    // pairs of values.
    for (int i = 0; i < VLT_SPECIALS; ++i)
      if (p.hdr.special[i].len) list(p.hdr.special[i], i == 40);
    for (int32_t slot = 0; slot < p.hdr.fixedSlots + p.hdr.varSlots;) {
      VltPattEntry e;
      if (vlt_ReadPattEntry(&p.files, &e, slot, p.hdr, &s) != 0) return "bad entry";
      // A 'V' entry can fill several slots: one at slot 10 with slots 3 moves on to 13. Anything
      // else moves by 1, even with a count of 0, so the loop always advances.
      slot += e.kind == 'V' && e.slots > 1 ? e.slots : 1;
      list(e, false);
    }
    vlt_CloseIndexFiles(&p.files, &s);
    return out;
  }
  // The directory's file names with their bytes.
  std::vector<std::pair<std::string, std::string>> snapshot() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::vector<std::string> names = dirEntries(tmp_.path());
    // Directory order is not defined; sorting lets two snapshots with the same content compare
    // equal.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) out.push_back({n, readFileBytes(tmp_.file(n))});
    return out;
  }
  std::string names() const {
    std::vector<std::string> n = dirEntries(tmp_.path());
    // In byte order '!' comes before 'E' and '_' after it, so expected strings read "abc.K!1
    // abc.KEY abc.K_Y".
    std::sort(n.begin(), n.end());
    std::string out;
    for (const std::string &e : n) out += e + " ";
    return out;
  }
  VLT_STATUS st;

private:
  KovTempDir tmp_;
};
