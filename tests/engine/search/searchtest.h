// Helpers of the search runtime tests: a signed-on session with an index access record, query
// texts in the internal form, and a canonical text of the parsed query read back from its lists.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/pagelist.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/search/querylists.h"
#include "engine/search/searchcontrol.h"
#include "engine/search/searchsteps.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "tests/engine/kernel/kerneltest.h"
#include "tests/support/fixtureindex.h"

// A word operand: "W", 'C', [term number], the quoted text.
inline std::string W(const std::string &word, int term = -1, char letter = 'C') {
  std::string s = "W";
  s += letter;
  if (term >= 0) {
    s += static_cast<char>(term & 0xFF);
    s += static_cast<char>((term >> 8) & 0xFF);
  }
  s += '\'';
  s += static_cast<char>(word.size());
  s += word;
  s += '\'';
  return s;
}
inline std::string quoted(const std::string &text) {
  return std::string("'") + static_cast<char>(text.size()) + text + "'";
}

// A word lookup that finds nothing (the session has no index tables open).
inline void qsxTestNoWords(Zebsyscb *, QSXParseResult *) {}

// A signed-on session whose index access record says `documents` documents and the highest
// document number `highest`; the word lookup finds nothing and the other later steps are the
// table's defaults unless a test replaces them (restored at the end).
class SearchSession : public ::testing::Test {
protected:
  void SetUp() override {
    qsx_search_steps().lookupWords = qsxTestNoWords;
    ASSERT_TRUE(engine.signedOn);
    cb = engine.cb;
    ASSERT_EQ(qsx_dbar_create(cb, "IDX1    "), 0);
    setIndex(100, 4095);
  }
  void TearDown() override {
    qsx_search_steps_reset();
    (void)engine.call("SOFF");
  }
  void setIndex(int32_t documents, int32_t highest) {
    cb->dbar->cv17 = documents;
    cb->dbar->primaryHighest = highest;
    cb->dbar->updateHighest = highest;
  }
  // Opens every table of copy A of a built test index for reading, as the search access does,
  // and takes the document counts from its control values. `positions` marks the position
  // tables used; a test of a missing table names it in `leaveClosed`. Answers "" or what failed.
  std::string openCopyA(bool positions, const char *leaveClosed = nullptr) {
    QSXDBAR *d = cb->dbar;
    d->accessState = 'Q';
    d->firstDB = 'A';
    d->secondDB = '0';
    if (positions) d->coxUsed = 'Y';
    std::memcpy(d->primaryStamp, KovFixtureIndex::defaultPrimaryStamp().data(), 8);
    for (const char *tag : {"ADIC", "ADOX", "ACOX", "ADIX", "ADEX", "AADX", "ACAN", "AFIX"}) {
      if (leaveClosed && std::strcmp(tag, leaveClosed) == 0) continue;
      uint8_t r = 0;
      qsxdsa01_open_table(cb, tag, &r, 'R');
      if (r != 0) return std::string("open ") + tag;
      if (tag[1] == 'F') { // FIX: its record length comes with the control values
        int rc = 0;
        qsxdsa19_get_values(cb, tag, &rc, {{99, nullptr}});
      }
    }
    uint32_t highest = 0, live = 0;
    int rc = -1;
    qsxdsa19_get_values(cb, "ADOX", &rc, {{14, &highest}, {17, &live}, {99, nullptr}});
    if (rc != 0) return "control values of ADOX";
    setIndex(static_cast<int32_t>(live), static_cast<int32_t>(highest | 2047));
    d->primaryHighest = static_cast<int32_t>(highest);
    return "";
  }
  // QUER (or another code) with "IDX1 " + the expression.
  int query(const std::string &expr, const char *code = "QUER", bool xr = false) {
    return engine.call(code, "IDX1 " + std::string(xr ? "(XR) " : "") + expr);
  }
  QSXSearchControl *sc() const { return cb->sessionCb->searchControl; }
  std::string msgId() const { return engine.msgId(); }
  std::string msgText() const { return engine.msgText(); }
  int16_t rc() const { return engine.rb()->rc(); }
  const uint8_t *result() const { return engine.rb()->bytes + Wubsreqb::kOutLength; }

  SignedOnEngine engine;
  Zebsyscb *cb = nullptr;
};

// Reads a query's lists back while they exist (during the word lookup) and renders the tree:
// a node as letter[argument](operands) with '*' after a node marked shared; an argument as its
// word text, "()" for the empty operand, "A" all documents, "D" deleted documents, "M:text",
// "R:low-high".
class ListReader {
public:
  ListReader(Zebsyscb *cb, const std::string &expression) : cb_(cb), expr_(expression) {}

  std::vector<uint8_t> record(int16_t number, const char *name, int16_t seq) const {
    uint8_t key[12];
    qsx_list_key(key, number, name, seq);
    std::vector<uint8_t> r(1024, 0);
    uint8_t *buf = r.data();
    int rc = qsxsd02_get_record(cb_, key, &buf, 1024, 24);
    EXPECT_EQ(rc, 0) << name << " " << seq;
    return r;
  }
  std::vector<uint8_t> argument(QSXListPosition p) const {
    std::vector<uint8_t> r = record(queryNumber(), "QUARGUML", p.record);
    return std::vector<uint8_t>(r.begin() + p.offset, r.begin() + p.offset + 36);
  }
  int16_t queryNumber() const { return static_cast<int16_t>(cb_->sessionCb->lastQuery + 1); }
  QSXOperand root() const {
    return QSXOperand::decode(record(-1, "QUROPRTR", 0).data() + QSXOprRecord::kRootOperand);
  }
  std::string text(const QSXOperand &o) const {
    if (o.kind == 'A') {
      std::vector<uint8_t> e = argument(o.pos);
      int off = load_u16le(e.data() + QSXArgEntry::kTextOffset);
      switch (e[0]) {
      case 'A': return "A";
      case 'D': return "D";
      case 'W':
        if (e[QSXArgEntry::kFlag] == '0') return "()";
        return expr_.substr(off + e[28], e[29] - e[28]);
      case 'M': return "M:" + expr_.substr(off + e[28], e[29]);
      case 'R':
        return "R:" + expr_.substr(off + e[28], e[29]) + "-" +
               expr_.substr(off + e[30], e[31] - e[30]);
      }
      return "?";
    }
    if (!o.isNode()) return "0";
    std::vector<uint8_t> pr = record(-1, "QURYPNDL", o.pos.record);
    const uint8_t *pe = pr.data() + o.pos.offset;
    QSXListPosition op{static_cast<int16_t>(load_u16le(pe + 12)),
                       static_cast<int16_t>(load_u16le(pe + 14))};
    std::vector<uint8_t> orec = record(-1, "QUROPRTR", op.record);
    const uint8_t *r = orec.data() + op.offset;
    std::string s(1, static_cast<char>(r[0]));
    if (r[1]) s += std::to_string(r[1]);
    int n = load_u16le(r + 8);
    if (r[0] == 'P' || r[0] == 'Q') {
      s += "[";
      for (int k = 0; k < n; ++k) s += (k ? "," : "") + std::to_string(load_u16le(r + 16 + 2 * k));
      s += "]";
      n = 1;
    }
    s += "(";
    for (int k = 0; k < n; ++k) s += (k ? "," : "") + text(QSXOperand::decode(r + 10 + 6 * k));
    s += ")";
    if (pe[3] == 'M') s += "*";
    return s;
  }
  std::string tree() const { return text(root()); }

private:
  Zebsyscb *cb_;
  std::string expr_;
};
