// Helpers of the query-language tests: canonical one-line dumps of programs, trees and terms.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ngram/query/vltcond.h"
#include "ngram/query/vltquery.h"

namespace vltq {

inline VLT_STATUS cleared() {
  VLT_STATUS s;
  vlt_StatusClear(&s);
  return s;
}

inline std::string status(const VLT_STATUS &s) {
  return std::to_string(s.retcode) + "/" + std::to_string(s.errcode);
}

// An internal word as readable text: each character's single byte, lower case for class 2.
inline std::string word(int cp, const vlt_uchar *p, int len) {
  VLT_CPDESC d = vlt_MakeCpDesc(cp);
  int w = vlt_CharWidth(d);
  std::string s;
  for (int i = 0; p && i + w <= len; i += w) {
    int c = vlt_ToSingleByte(d, p + i);
    if (p[i + w - 1] == VLT_CLS_LOWER && c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    s += c ? static_cast<char>(c) : '?';
  }
  return s;
}

inline std::string opName(const VLT_POSTFIX &e) {
  std::string s;
  switch (e.kind) {
    case VLT_PF_OR: s = "OR"; break;
    case VLT_PF_SLASH: s = "SL"; break;
    case VLT_PF_AND: s = "AND"; break;
    case VLT_PF_PROX: s = "PROX" + std::to_string(e.Operator.op_dlmno); break;
    case VLT_PF_NOT: s = "NOT"; break;
    case VLT_PF_SPECNOT: s = "SNOT"; break;
    default: s = "K" + std::to_string(e.kind); break;
  }
  if (e.rankMode) s += std::string(":") + static_cast<char>(e.rankMode);
  return s + "(" + std::to_string(e.operands) + ")";
}

// One element: a word as its text, a document-list name in quotes, the whole document as '!',
// an order-string operand as #itemNo; operators as NAME[:letter](operands).
inline std::string element(int cp, const VLT_POSTFIX &e) {
  if (e.kind != VLT_PF_TERM) return opName(e);
  const VLT_TERM &t = e.winfoX;
  if (e.whole_doc == 'Y' || t.type == 'D') return "!";
  if (t.type == 'B') return "'" + std::string(reinterpret_cast<const char *>(t.wordp), static_cast<size_t>(t.wordlen)) + "'";
  if (t.type == 'W' && t.wordp) return word(cp, t.wordp, t.wordlen);
  return "#" + std::to_string(e.itemNo);
}

inline std::string dump(int cp, const VLT_POSTFIX *program, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (program[i].kind == VLT_PF_ABSORBED) continue;
    if (!s.empty()) s += ' ';
    s += element(cp, program[i]);
  }
  return s;
}

// Parses a condition-language query of code page `cp` given as code-page bytes; answers the dump
// (folded when asked) or "rc/ec".
inline std::string parseQuery(int cp, const std::string &query, bool fold = false) {
  VLT_STATUS s = cleared();
  VLT_CONVOUT out;
  std::string r;
  if (vlt_ConvQueryCond(vlt_MakeCpDesc(cp), query.c_str(), &out, &s) == 0 &&
      (!fold || vlt_FoldOperators(out.program, out.count, nullptr, &s) == 0))
    r = dump(cp, out.program, out.count);
  else
    r = status(s);
  vlt_FreeConverted(&out);
  return r;
}

// Parses an order string; answers the dump or "rc/ec".
inline std::string parseOrder(const std::string &order) {
  VLT_STATUS s = cleared();
  std::string copy = order;
  VLT_POSTFIX *prog = nullptr;
  int n = 0;
  std::string r;
  if (vlt_ParseQuery(reinterpret_cast<vlt_uchar *>(&copy[0]), static_cast<int>(copy.size()), &prog, &n,
                     vlt_MakeCpDesc(5), nullptr, vlt_OrderToken, &s) == 0)
    r = dump(5, prog, n);
  else
    r = status(s);
  vlt_FreePostfix(prog, n);
  return r;
}

// The first term of a query with its options, as "type prec stem flags casesens masks weight
// start range_dlmno rangenum ranges fld".
inline std::string options(int cp, const std::string &query) {
  VLT_STATUS s = cleared();
  VLT_CONVOUT out;
  std::string r;
  if (vlt_ConvQueryCond(vlt_MakeCpDesc(cp), query.c_str(), &out, &s) != 0) {
    r = status(s);
  } else {
    const VLT_TERM &t = out.program[0].winfoX;
    char buf[160];
    std::snprintf(buf, sizeof buf, "%c p%d s%d f%d c%c m%c%c w%d st%d d%d n%d", t.type, t.precision, t.stemming,
                  t.optflags, t.casesens ? t.casesens : '0', t.mask[0] ? t.mask[0] : '0',
                  t.mask[1] ? t.mask[1] : '0', t.weight, t.start_option, t.range_dlmno, t.rangenum);
    r = buf;
    for (int i = 0; i < t.rangenum; ++i)
      r += " " + std::to_string(t.range[i].start) + "-" + std::to_string(t.range[i].end);
    if (t.fld_number) r += " fld" + std::to_string(static_cast<uint16_t>(t.fld_number));
  }
  vlt_FreeConverted(&out);
  return r;
}

}  // namespace vltq
