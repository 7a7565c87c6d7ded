// Fixture indexes for the search tests, built through the creation calls, and term builders.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ngram/build/vltcreate.h"
#include "ngram/search/vltsearch.h"
#include "tests/support/testutil.h"

class VltSearchFixture : public ::testing::Test {
protected:
  std::string dir() const { return tmp_.path().substr(0, tmp_.path().size() - 1); }

  // Creates (operation 'N') or adds to ('A') the index `name` in the test directory with the
  // creation parameters `c`: `add` hands the documents to the creation work area, then the last
  // call and the term call with 'G' end the creation.
  void create(const char *name, int op, VLT_CPARM *c, const std::function<void(void *, VLT_STATUS *)> &add) {
    VLT_SYSPARM s;
    std::memset(&s, 0, sizeof s);
    s.displaylog = 'N';
    void *cw = nullptr;
    int32_t cur = 0;
    VLT_STATUS st;
    VLTcreateIndexInit(&cw, name, dir().c_str(), dir().c_str(), op, 'B', c, &s, &cur, &st);
    ASSERT_EQ(st.retcode, 0) << st.errcode;
    add(cw, &st);
    if (HasFatalFailure()) return;
    VLT_createIndexLast(cw, &st);
    ASSERT_EQ(st.retcode, 0) << st.errcode;
    VLT_createIndexTerm(cw, 'G', &st);
    ASSERT_EQ(st.retcode, 0) << st.errcode;
  }

  // Builds the item index `name` (code page 7) from documents given as (number, items) pairs.
  void buildItemIndex(const char *name, const std::vector<std::pair<int32_t, std::vector<VLT_ITEM>>> &docs) {
    VLT_CPARM c;
    std::memset(&c, 0, sizeof c);
    c.index_type = 2;
    c.codepage = 7;
    c.index_purpose = 3;
    create(name, 'N', &c, [&](void *cw, VLT_STATUS *st) {
      for (const auto &d : docs) {
        VLTcreateItemIndexOneDoc(cw, d.first, static_cast<int32_t>(d.second.size()), d.second.data(), st);
        ASSERT_EQ(st->retcode, 0) << st->errcode;
      }
    });
  }

  // Builds (operation 'N') or adds to ('A') the text index "abc": 2-grams on code page 7, case
  // folded. Documents are (number, text) pairs.
  void build(const std::vector<std::pair<int32_t, std::string>> &docs, int op = 'N', int ngram = 2) {
    VLT_CPARM c;
    std::memset(&c, 0, sizeof c);
    c.index_type = static_cast<uint8_t>(ngram);
    c.codepage = codepage_;
    c.disable = 1;
    c.vvglength = block_;
    create("abc", op, &c, [&](void *cw, VLT_STATUS *st) { addTexts(cw, docs, st); });
  }
  // Hands text documents to a creation work area, each with its boundaries and fields.
  void addTexts(void *cw, const std::vector<std::pair<int32_t, std::string>> &docs, VLT_STATUS *st) {
    for (const auto &d : docs) {
      int32_t sp = 0;
      const VLT_BOUNDARY *b = nullptr;
      if (boundaries_.count(d.first)) {
        Bounds &x = boundaries_[d.first];
        x.ptrs.clear();
        for (size_t o : x.offsets) x.ptrs.push_back(d.second.data() + o);
        std::memset(&x.b, 0, sizeof x.b);
        x.b.count = static_cast<int32_t>(x.ptrs.size());
        x.b.delimiter_NO = x.nos.data();
        x.b.boundary_ptr = x.ptrs.data();
        x.b.mode = x.mode;
        x.flds.assign(x.fields.size(), VLT_FLDBOUNDARY{});
        for (size_t i = 0; i < x.fields.size(); ++i) {
          std::memset(&x.flds[i], 0, sizeof x.flds[i]);
          x.flds[i].fld_number = x.fields[i].number;
          x.flds[i].fld_start_ptr = d.second.data() + x.fields[i].start;
          x.flds[i].fld_end_ptr = d.second.data() + x.fields[i].end;
        }
        x.b.fld_count = static_cast<int32_t>(x.flds.size());
        x.b.fld_boundary = x.flds.empty() ? nullptr : x.flds.data();
        b = &x.b;
      }
      VLTcreateIndexOneDoc(cw, d.second.data(), static_cast<int32_t>(d.second.size()), d.first, &sp, b, st);
      ASSERT_EQ(st->retcode, 0) << st->errcode;
    }
  }

  // Boundaries of number `no` at the given byte offsets of a document's text.
  struct Field {
    uint16_t number;
    size_t start, end;  // byte offsets of the document's text
  };
  struct Bounds {
    VLT_BOUNDARY b;
    std::vector<size_t> offsets;
    std::vector<const char *> ptrs;
    std::vector<int16_t> nos;
    uint8_t mode = 0;
    std::vector<Field> fields;
    std::vector<VLT_FLDBOUNDARY> flds;
  };
  void bounds(int32_t doc, const std::vector<size_t> &offsets, int16_t no, uint8_t mode = 0) {
    Bounds &x = boundaries_[doc];
    x.offsets = offsets;
    x.nos.assign(offsets.size(), no);
    x.mode = mode;
  }
  void fields(int32_t doc, const std::vector<Field> &f) { boundaries_[doc].fields = f; }

  // The internal form of a word as the index holds it (letters folded to caseless capitals).
  static std::vector<vlt_uchar> internal(const std::string &w) {
    std::vector<vlt_uchar> k;
    for (char ch : w) {
      unsigned char c = static_cast<unsigned char>(ch);
      bool digit = c >= '0' && c <= '9';
      k.push_back(static_cast<vlt_uchar>(digit ? c : std::toupper(c)));
      k.push_back(digit ? 6 : 3);
    }
    return k;
  }

  VLT_TERM word(std::vector<vlt_uchar> *store, const std::string &w, int precision = 100) {
    *store = internal(w);
    VLT_TERM t;
    std::memset(&t, 0, sizeof t);
    t.type = 'W';
    t.wordp = store->data();
    t.wordlen = static_cast<int16_t>(store->size());
    t.precision = static_cast<int16_t>(precision);
    return t;
  }

  // Hits of a set as "doc:pos/len" (weight when not 100) items.
  static std::string dump(VLT_RESSET *set) {
    std::string out;
    VLT_STATUS s;
    vlt_StatusClear(&s);
    for (int32_t i = 0; i < set->hits; ++i) {
      VLT_OCC o;
      if (vlt_ResSetGet(set, i, &o, &s) != 0) return out + "read failed";
      out += std::to_string(o.occ_doc) + ":" + std::to_string(o.occ_pos) + "/" + std::to_string(o.occ_len);
      if (o.occ_weight != 100) out += "w" + std::to_string(o.occ_weight);
      out += " ";
    }
    return out;
  }

  int32_t block_ = 0;  // block length of the indexes built (0: no blocks)
  uint8_t codepage_ = 7;
  KovTempDir tmp_{"vltsearch"};
  std::map<int32_t, Bounds> boundaries_;
};
