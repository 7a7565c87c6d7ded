// The automatic-merge rule: after a creation, the secondary part is merged into the primary part
// when the new part is large enough for the index's total size, by the table "VLTAM" of the
// current directory (a multiplier, then up to ten rows of total-size limit and new-part
// threshold) or its default rows. "VLTAM" is outside input: it is read with a size bound, lines
// are cut at 255 characters and numbers are parsed by a bounded reader of digits and '.', so no
// line or number can overflow; a product above 2147483647 means no limit.
#include "ngram/build/vltautomerge.h"

#include <cstring>
#include <string>

#include "common/fs/plainfile.h"
#include "ngram/base/vltsysparm.h"
#include "ngram/base/vlttrace.h"
#include "ngram/build/vltcreate.h"

namespace {

const VltAmRow kDefaultRows[] = {{0x500000, 0x100000},  {0x2800000, 0x200000}, {0x3700000, 0x400000},
                                 {0x8200000, 0x600000}, {0xFA00000, 0xA00000}, {0x1F400000, 0x1400000},
                                 {-1, 0x2800000},       {-1, 0x2800000},       {-1, 0x2800000},
                                 {-1, 0x2800000}};

// A number of digits and at most one '.', capped far above any product that matters.
bool parseNumber(const char *t, double *v) {
  if (!t || !*t) return false;
  double r = 0, scale = 0;
  bool digit = false;
  for (const char *p = t; *p; ++p) {
    if (*p == '.') {
      if (scale != 0) return false;
      scale = 1;
      continue;
    }
    if (*p < '0' || *p > '9') return false;
    digit = true;
    if (scale != 0) {
      scale /= 10;
      r += (*p - '0') * scale;
    } else if (r < 1e15) {
      r = r * 10 + (*p - '0');
    }
  }
  if (!digit) return false;
  *v = r;
  return true;
}

// The product as a limit: -1 for no limit.
int64_t product(double value, double mult) {
  double p = value * mult;
  if (p > 2147483647.0) return -1;
  return static_cast<int64_t>(p);
}

}  // namespace

void vlt_ParseAutoMerge(const char *text, size_t length, VltAmTable *table) {
  table->off = false;
  table->rows.clear();
  double mult = 1;
  size_t pos = 0;
  for (int lineNo = 1; lineNo <= 11; ++lineNo) {
    if (pos >= length) break;
    size_t eol = pos;
    while (eol < length && text[eol] != '\n') ++eol;
    size_t n = eol - pos < 255 ? eol - pos : 255;
    char line[256];
    std::memcpy(line, text + pos, n);
    line[n] = '\0';
    pos = eol < length ? eol + 1 : length;
    char *cursor = nullptr;
    char *t1 = vlt_StrTok(line, " \r\n\t", &cursor);
    char *t2 = t1 ? vlt_StrTok(nullptr, " \r\n\t", &cursor) : nullptr;
    if (lineNo == 1) {
      double m;
      if (parseNumber(t1, &m)) mult = m;
      if (mult == 0) {
        table->off = true;
        return;
      }
      continue;
    }
    if (!t1 || !t2) break;
    int64_t vals[2];
    bool ok = true;
    const char *toks[2] = {t1, t2};
    for (int k = 0; k < 2 && ok; ++k) {
      double v;
      if (std::strcmp(toks[k], "-1") == 0) vals[k] = -1;
      else if (parseNumber(toks[k], &v)) vals[k] = product(v, mult);
      else ok = false;
      if (ok && vals[k] == 0) ok = false;
    }
    if (!ok) break;
    table->rows.push_back({vals[0], vals[1]});
  }
  if (table->rows.empty())
    for (const VltAmRow &r : kDefaultRows)
      table->rows.push_back({r.limit < 0 ? -1 : product(static_cast<double>(r.limit), mult),
                             r.threshold < 0 ? -1 : product(static_cast<double>(r.threshold), mult)});
}

void vlt_ReadAutoMerge(VltAmTable *table) {
  std::string text;
  if (CoPlainFile::readWhole("VLTAM", text, 64 * 1024) != 0) text.clear();
  vlt_ParseAutoMerge(text.data(), text.size(), table);
}

int vlt_AutoMergeDecision(const VltAmTable &table, int64_t total, int64_t newSize) {
  if (table.off) return 0;
  for (const VltAmRow &r : table.rows) {
    if (r.limit >= 0 && r.limit <= total) continue;
    return r.threshold >= 0 && newSize >= r.threshold ? 1 : 0;
  }
  return 0;
}

int64_t vlt_IndexPartSize(const char *name, const char *dir, int part, int variant, const char *letters) {
  VLT_INDEXFILES f;
  VLT_STATUS s;
  vlt_StatusClear(&s);
  if (vlt_SetIndexName(&f, name, dir, 0, variant, letters, &s) != 0) return 0;
  f.part = static_cast<uint8_t>(part);
  if (vlt_OpenIndexFiles(&f, 'r', &s) != 0) return 0;
  int64_t a = f.key.size(), b = f.post.size();
  vlt_CloseIndexFiles(&f, &s);
  return (a > 0 ? a : 0) + (b > 0 ? b : 0);
}

int vltNeedToMerge(const VLT_CREATWRK *cw) {
  if (vlt_Tracing()) vlt_TraceBanner("vltNeedToMerge", "start");
  VltAmTable t;
  vlt_ReadAutoMerge(&t);
  if (t.off) return 0;
  int64_t fresh = vlt_IndexPartSize(cw->name, cw->outdir, 3, 0, cw->letters) +
                  vlt_IndexPartSize(cw->name, cw->outdir, 3, 1, cw->letters);
  int64_t total = 0;
  for (int part : {0, 1})
    for (int variant : {0, 1}) total += vlt_IndexPartSize(cw->name, cw->outdir, part, variant, cw->letters);
  return vlt_AutoMergeDecision(t, total, fresh);
}

int vltAutoMergeFuzzEntry(const uint8_t *data, size_t size) {
  VltAmTable t;
  vlt_ParseAutoMerge(reinterpret_cast<const char *>(data), size, &t);
  if (!t.off && (t.rows.empty() || t.rows.size() > 10)) __builtin_trap();
  (void)vlt_AutoMergeDecision(t, 0x500000, 0x200000);
  return 0;
}
