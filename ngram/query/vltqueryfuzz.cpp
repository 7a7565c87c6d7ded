// Fuzz entry of the condition query language. The first byte chooses the code page and the kind of
// input (condition-language query, or order string); the rest is the text. A text that parses
// must fold into one tree whose operand counts add up: every term and every node but the root is
// the operand of exactly one node, and a node's operands are terms or earlier nodes. A query that
// VLTconvertSearchCond converts must give a structured condition that converts again. Answers 0;
// a fault shows as a trap or a sanitizer report.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ngram/query/vltcond.h"
#include "ngram/query/vltquery.h"

namespace {

void checkTree(VLT_POSTFIX *program, int count) {
  VLT_STATUS st;
  vlt_StatusClear(&st);
  int widest = 0;
  if (vlt_FoldOperators(program, count, &widest, &st) != 0) {
    if (st.retcode == 0) __builtin_trap();
    return;
  }
  int t = 0, p = 0;
  VLT_TERM *terms = nullptr;
  VLT_OPNODE *nodes = nullptr;
  if (vlt_BuildOperatorTree(program, count, 7, &t, &terms, &p, &nodes, &st) != 0) {
    if (st.retcode == 0) __builtin_trap();
    return;
  }
  std::vector<int> uses(static_cast<size_t>(t + p), 0);
  int64_t operands = 0;
  for (int k = 0; k < p; ++k) {
    if (nodes[k].number != t + k || nodes[k].count < 1 || nodes[k].count > widest) __builtin_trap();
    if (nodes[k].Operator.discon_count != 7) __builtin_trap();
    for (int j = 0; j < nodes[k].count; ++j) {
      int n = nodes[k].operandNo[j];
      if (n < 0 || n >= t + k) __builtin_trap();
      ++uses[static_cast<size_t>(n)];
    }
    operands += nodes[k].count;
  }
  if (operands != t + p - 1) __builtin_trap();
  for (int n = 0; n < t + p - 1; ++n)
    if (uses[static_cast<size_t>(n)] != 1) __builtin_trap();
  std::free(nodes);
}

}  // namespace

int vltQueryFuzzEntry(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  if (size > 2048) size = 2048;
  static const int kPages[8] = {5, 1, 34, 3, 8, 28, 15, 10};
  int cp = kPages[data[0] & 7];
  bool order = (data[0] & 0x80) != 0;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  text = text.substr(0, text.find('\0'));
  VLT_STATUS st;
  vlt_StatusClear(&st);
  VLT_CONVOUT out;
  std::memset(&out, 0, sizeof out);
  if (order) {
    std::vector<vlt_uchar> copy(text.begin(), text.end());
    copy.push_back(0);
    if (vlt_ParseQuery(copy.data(), static_cast<int>(text.size()), &out.program, &out.count,
                       vlt_MakeCpDesc(cp), nullptr, vlt_OrderToken, &st) == 0)
      checkTree(out.program, out.count);
    else if (st.retcode == 0)
      __builtin_trap();
    vlt_FreeConverted(&out);
    return 0;
  }
  if (vlt_ConvQueryCond(vlt_MakeCpDesc(cp), text.c_str(), &out, &st) == 0)
    checkTree(out.program, out.count);
  else if (st.retcode == 0)
    __builtin_trap();
  vlt_FreeConverted(&out);

  VLT_COND cond;
  std::memset(&cond, 0, sizeof cond);
  cond.codepage = static_cast<uint8_t>(cp);
  cond.cond_type = 2;
  cond.query = text.c_str();
  VLT_CONDHANDLE *handle = nullptr;
  VLT_COND made;
  vlt_StatusClear(&st);
  VLTconvertSearchCond(&handle, cond, &made, &st);
  if (st.retcode == 0) {
    if (made.cond_type != 3 || made.struct_num < 1) __builtin_trap();
    VLT_CONVOUT again;
    VLT_STATUS st2;
    vlt_StatusClear(&st2);
    if (vlt_ConvStructCond(vlt_MakeCpDesc(cp), made.struct_num, made.struct_word, made.struct_order,
                           &again, &st2) != 0)
      __builtin_trap();
    checkTree(again.program, again.count);
    vlt_FreeConverted(&again);
  }
  VLTconvertSearchCond_Release(&handle);
  if (handle) __builtin_trap();
  return 0;
}
