// Helpers of the execution tests: a small built index opened for QUER, and a renderer of the
// query's tree as the rewrite and the driver leave it in the lists.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/kernel/dsframe.h"
#include "engine/search/rewrite.h"
#include "engine/search/wordlookup.h"
#include "tests/engine/search/searchtest.h"
#include "tests/engine/search/wordfixture.h"
#include "tests/support/fixtureindex.h"

// The tree as the rewrite leaves it: a node as letter{hits}(operands), '*' when shared, 'Z' when
// empty; an argument as its text ("-" when dropped); a dictionary word as w:text.
struct Renderer {
  Zebsyscb *cb;
  std::string expr;

  std::vector<uint8_t> record(int16_t list, const char *name, int16_t seq, uint32_t size = 1024) const {
    uint8_t key[12];
    qsx_list_key(key, list, name, seq);
    std::vector<uint8_t> r(size, 0);
    uint8_t *buf = r.data();
    EXPECT_EQ(qsxsd02_get_record(cb, key, &buf, static_cast<uint16_t>(size), 24), 0) << name << seq;
    return r;
  }
  int16_t query() const { return static_cast<int16_t>(cb->sessionCb->lastQuery + 1); }
  std::string operand(const uint8_t *e) const {
    QSXOperand o = QSXOperand::decode(e);
    if (o.pos.record == 0 && o.pos.offset == 0) return "-";  // an operand the lookup dropped
    if (o.kind == 'A') {
      std::string t = ListReader(cb, expr).text(o);
      return !t.empty() && t[0] == '\0' ? WordIndex::narrow(t) : t;
    }
    if (o.kind == 'W') {
      std::vector<uint8_t> r = record(query(), "QURWORDL", o.pos.record, 1400);
      const uint8_t *w = r.data() + o.pos.offset;
      const uint8_t *text = r.data() + load_u16le(r.data() + 32) + load_u16le(w + 2);
      return "w:" + WordIndex::narrow(std::string(reinterpret_cast<const char *>(text), w[1]));
    }
    if (o.kind != 'I') return std::string("?") + o.kind;
    std::vector<uint8_t> pr = record(-1, "QURYPNDL", o.pos.record);
    const uint8_t *pe = pr.data() + o.pos.offset;
    if (pe[1] == 'Z') return "Z";
    std::vector<uint8_t> orec = record(-1, "QUROPRTR", static_cast<int16_t>(load_u16le(pe + 12)));
    const uint8_t *r = orec.data() + load_u16le(pe + 14);
    std::string s(1, static_cast<char>(r[0]));
    s += "{" + std::to_string(load_u32le(pe + 4)) + "}(";
    int n = (r[0] == 'P' || r[0] == 'Q') ? 1 : load_u16le(r + 8);
    for (int k = 0; k < n; ++k) s += (k ? "," : "") + operand(r + 10 + 6 * k);
    s += ")";
    if (pe[3] == 'M') s += "*";
    return s;
  }
  std::string tree() const { return operand(record(-1, "QUROPRTR", 0).data() + 40); }
};

// A session on a built index of five documents: d1 "apple pear", d2 "apple apply", d3 "apple apex
// plum", d4 "pear plum", d5 the 170 words zq1000 ... zq1169.
class ExecIndex : public SearchSession {
protected:
  void SetUp() override {
    SearchSession::SetUp();
    qsx_search_steps_reset();
    ix.add("d1", "apple pear");
    ix.add("d2", "apple apply");
    ix.add("d3", "apple apex plum");
    ix.add("d4", "pear plum");
    std::string many;
    for (int k = 0; k < 170; ++k) many += (k ? " zq" : "zq") + std::to_string(1000 + k);
    ix.add("d5", many);
    ASSERT_EQ(ix.build(1), "");
    QSXDBAR *d = cb->dbar;
    d->primaryHighest = static_cast<int32_t>(ix.primaryHighest());
    d->updateHighest = static_cast<int32_t>(ix.primaryHighest());
    d->cv17 = 5;
    d->canFixOpen = 'Y';
    ASSERT_EQ(openTables(false, {"ADIC", "ACAN", "AFIX"}), "");
    renderer.cb = cb;
  }
  void TearDown() override {
    uint8_t r = 0;
    qsxdsa03_close_table(cb, &r);
    SearchSession::TearDown();
  }
  static std::string word(const std::string &text) { return W(WordIndex::units(text, false)); }
  static std::string mask(const std::string &text) {
    return std::string("M") + quoted(WordIndex::units(text));
  }
  KovFixtureIndex ix;
  Renderer renderer;
};

