// Folding, ranking modes and the operator tree of a postfix program.
//
// Design. vlt_FoldOperators runs the program on a stack of element indexes and lets an operator
// absorb each operand that is the result of an operator of the same kind with the same 36-byte
// Operator and ranking letter (NOT and special NOT never fold, their first operand is special).
// vlt_BuildOperatorTree runs the folded program on a stack again and writes, into one zeroed
// block, the operator nodes, the term table and the operand numbers.
//
// Invariants:
//   (1) an operator never takes more entries than the stack holds, and every run ends with
//       exactly one entry, else the program is refused (102/1126, 102/1127 when folding;
//       17/1068 when building the tree);
//   (2) folding never lets an operand count pass 32767: an absorption that would is skipped, so
//       the program stays unfolded there and is still correct;
//   (3) the operand numbers written never exceed the room counted for them (terms + nodes),
//       and every operand number names a term (below t) or an earlier node (t and above);
//   (4) the tree block is one allocation: nodes, then terms, then operand numbers; the term
//       records share the program's word and range pointers, so the program outlives the tree.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ngram/base/vlttrace.h"
#include "ngram/query/vltquery.h"

void vlt_FreeIfSet(void *p) {
  if (p) std::free(p);
}

int vlt_CompareInt32(const void *a, const void *b) {
  int32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  return (x > y) - (x < y);
}

void vlt_FreePostfix(VLT_POSTFIX *program, int count) {
  if (!program) return;
  for (int i = 0; i < count; ++i) {
    VLT_POSTFIX &e = program[i];
    if (e.kind == VLT_PF_TERM && e.winfoX.rangenum > 0 && e.rangesOwned) std::free(e.winfoX.range);
    e.winfoX.range = nullptr;
    e.rangesOwned = 0;
  }
  std::free(program);
}

// ---- Trace dump ----------------------------------------------------------------------------

void vlt_DumpPostfix(const VLT_POSTFIX *program, int count) {
  if (!vlt_Tracing() || !program) return;
  vlt_TraceItem("<< Optimized query >>", nullptr, nullptr, 0, 0);
  for (int px = 0; px < count; ++px) {
    const VLT_POSTFIX &e = program[px];
    char text[64];
    switch (e.kind) {
      case VLT_PF_ABSORBED: continue;
      case VLT_PF_TERM:
        if (e.winfoX.wordp && e.winfoX.wordlen > 0)
          vlt_Trace(nullptr, "postfix[px].winfoX.wi.wordp", e.winfoX.wordp, e.winfoX.wordlen);
        else if (e.whole_doc == 'Y')
          vlt_Trace(nullptr, "postfix[px].whole_doc", &e.whole_doc, 1);
        else
          vlt_Trace(nullptr, "postfix[px].itemNo", &e.itemNo, 4);
        continue;
      case VLT_PF_OR: std::snprintf(text, sizeof text, "+ (%d)", e.operands); break;
      case VLT_PF_SLASH: std::snprintf(text, sizeof text, "/ (%d)", e.operands); break;
      case VLT_PF_AND: std::snprintf(text, sizeof text, "* (%d)", e.operands); break;
      case VLT_PF_PROX:
        std::snprintf(text, sizeof text, "*%d (%d)", e.Operator.op_dlmno, e.operands);
        break;
      case VLT_PF_NOT: std::snprintf(text, sizeof text, "- (%d)", e.operands); break;
      case VLT_PF_SPECNOT: std::snprintf(text, sizeof text, "Special_Not (%d)", e.operands); break;
      default: std::snprintf(text, sizeof text, "??????"); break;
    }
    vlt_Trace(nullptr, "Operator", text, static_cast<long>(std::strlen(text)));
  }
}

// ---- Folding -------------------------------------------------------------------------------

namespace {

bool operatorKind(int kind) { return kind >= VLT_PF_OR && kind <= VLT_PF_SPECNOT; }

}  // namespace

int vlt_FoldOperators(VLT_POSTFIX *program, int count, int *widest, VLT_STATUS *gsp) {
  int rc = 0;
  int wide = 2;
  if (count > 2) {
    int *stack = static_cast<int *>(std::malloc(static_cast<size_t>(count) * sizeof(int)));
    if (!stack) {
      rc = vlt_SetError(gsp, 11, 1125);
    } else {
      int sp = 0;
      for (int i = 0; i < count && rc == 0; ++i) {
        VLT_POSTFIX &e = program[i];
        if (e.kind == VLT_PF_ABSORBED) continue;
        if (e.kind == VLT_PF_TERM) {
          stack[sp++] = i;
          continue;
        }
        int n = e.operands;
        if (!operatorKind(e.kind) || n < 1 || n > sp) {
          rc = vlt_SetError(gsp, 102, 1126);
          break;
        }
        if (e.kind != VLT_PF_NOT && e.kind != VLT_PF_SPECNOT) {
          for (int j = sp - n; j < sp; ++j) {
            VLT_POSTFIX &o = program[stack[j]];
            if (o.kind != e.kind || o.rankMode != e.rankMode ||
                std::memcmp(&o.Operator, &e.Operator, sizeof o.Operator) != 0)
              continue;
            int grown = e.operands + o.operands - 1;
            if (grown > 0x7FFF) continue;  // invariant (2)
            e.operands = static_cast<int16_t>(grown);
            o.kind = VLT_PF_ABSORBED;
          }
        }
        sp -= n;
        stack[sp++] = i;
      }
      if (rc == 0 && sp != 1) rc = vlt_SetError(gsp, 102, 1127);
      std::free(stack);
    }
  }
  for (int i = 0; i < count; ++i)
    if (operatorKind(program[i].kind) && program[i].operands > wide) wide = program[i].operands;
  if (widest) *widest = wide;
  vlt_DumpPostfix(program, count);
  return rc;
}

// ---- Ranking -------------------------------------------------------------------------------

void vlt_ApplyRankMode(VLT_POSTFIX *program, int count, const VLT_RANKINFO *rinfp) {
  for (int i = 0; program && i < count; ++i) {
    VLT_POSTFIX &e = program[i];
    if (e.kind == VLT_PF_TERM) continue;
    if (!rinfp) {
      e.rankMode = 0;
    } else if (e.kind == VLT_PF_SPECNOT) {
      e.rankMode = 'S';
    } else if (e.rankMode == 0) {
      e.rankMode = rinfp->howto_operate;
    }
  }
}

int vlt_TakeRankInfo(const VLT_RANKINFO *rinfp, VLT_RANKSET *out, VLT_STATUS *gsp) {
  std::memset(out, 0, sizeof *out);
  if (!rinfp) return 0;
  if (rinfp->rankcount < 0) return vlt_SetError(gsp, 2, 1104);
  if (rinfp->weight_option & ~0x31) return vlt_SetError(gsp, 2, 1105);
  uint8_t how = rinfp->howto_operate;
  if (how != 0 && how != 'S' && how != 'F') return vlt_SetError(gsp, 2, 1106);
  out->weight_option = rinfp->weight_option;
  out->howto_operate = how == 0 ? 'S' : how;
  out->rankdoc = rinfp->rankdoc;
  if (rinfp->rankcount == 0) {
    if (rinfp->rankdoc) return vlt_SetError(gsp, 2, 1713);
    out->rankcount = 0x7FFFFFFF;
  } else {
    out->rankcount = rinfp->rankcount;
  }
  return 0;
}

// ---- Operator tree -------------------------------------------------------------------------

namespace {

struct Entry {
  bool node;
  int32_t number;  // node number, or the term's table index once it has one (-1 before)
  int32_t order;   // terms: position among the program's terms
  int32_t element; // terms: program index
};

}  // namespace

int vlt_BuildOperatorTree(const VLT_POSTFIX *program, int count, int32_t value, int *termCount,
                          VLT_TERM **terms, int *nodeCount, VLT_OPNODE **nodes, VLT_STATUS *gsp) {
  *termCount = 0;
  *nodeCount = 0;
  *terms = nullptr;
  *nodes = nullptr;
  int64_t t = 0, p = 0;
  for (int i = 0; i < count; ++i) {
    int k = program[i].kind;
    if (k == VLT_PF_TERM) ++t;
    else if (operatorKind(k)) ++p;
    else if (k != VLT_PF_ABSORBED) return vlt_SetError(gsp, 17, 1068);
  }
  if (t == 0 || p == 0) return vlt_SetError(gsp, 17, 1068);
  int64_t slots = t + p;
  int64_t size = p * static_cast<int64_t>(sizeof(VLT_OPNODE)) + t * static_cast<int64_t>(sizeof(VLT_TERM)) +
                 slots * static_cast<int64_t>(sizeof(int32_t));
  if (size > 0x7FFFFFF0) return vlt_SetError(gsp, 11, 1711);
  char *block = static_cast<char *>(std::calloc(static_cast<size_t>(size), 1));
  if (!block) return vlt_SetError(gsp, 11, 1711);
  VLT_OPNODE *nodeArr = reinterpret_cast<VLT_OPNODE *>(block);
  VLT_TERM *termArr = reinterpret_cast<VLT_TERM *>(block + p * sizeof(VLT_OPNODE));
  int32_t *slotArr = reinterpret_cast<int32_t *>(block + p * sizeof(VLT_OPNODE) + t * sizeof(VLT_TERM));
  Entry *stack = static_cast<Entry *>(std::malloc(static_cast<size_t>(count) * sizeof(Entry)));
  if (!stack) {
    std::free(block);
    return vlt_SetError(gsp, 11, 1712);
  }
  int sp = 0;
  int32_t nextTerm = 0, termOrder = 0, nodeIx = 0;
  int64_t used = 0;
  int rc = 0;
  for (int i = 0; i < count && rc == 0; ++i) {
    const VLT_POSTFIX &e = program[i];
    if (e.kind == VLT_PF_ABSORBED) continue;
    if (e.kind == VLT_PF_TERM) {
      stack[sp++] = Entry{false, -1, termOrder++, i};
      continue;
    }
    int n = e.operands;
    if (nodeIx >= p || n < 1 || n > sp || used + n > slots) {
      rc = vlt_SetError(gsp, 17, 1068);
      break;
    }
    VLT_OPNODE &node = nodeArr[nodeIx];
    node.Operator = e.Operator;
    node.Operator.discon_count = value;
    node.count = n;
    node.operandNo = slotArr + used;
    for (int j = 0; j < n; ++j) {
      Entry &o = stack[sp - n + j];
      if (!o.node && o.number < 0) {
        o.number = nextTerm++;
        termArr[o.number] = program[o.element].winfoX;
        termArr[o.number].termNumber = static_cast<int16_t>(o.order > 0x7FFF ? 0x7FFF : o.order);
      }
      node.operandNo[j] = o.number;
    }
    used += n;
    node.number = static_cast<int32_t>(t) + nodeIx;
    node.rankMode = e.rankMode;
    sp -= n;
    stack[sp++] = Entry{true, node.number, -1, i};
    ++nodeIx;
  }
  if (rc == 0 && (sp != 1 || !stack[0].node || nodeIx != p)) rc = vlt_SetError(gsp, 17, 1068);
  std::free(stack);
  if (rc != 0) {
    std::free(block);
    return rc;
  }
  int32_t unused = static_cast<int32_t>(t) - nextTerm;
  for (int32_t k = 0; k < nodeIx; ++k) {
    VLT_OPNODE &node = nodeArr[k];
    if (unused > 0) {
      node.number -= unused;
      for (int32_t j = 0; j < node.count; ++j)
        if (node.operandNo[j] >= t) node.operandNo[j] -= unused;
    }
    int first = node.Operator.op == 'N' ? 1 : 0;
    if (node.count - first > 1)
      std::qsort(node.operandNo + first, static_cast<size_t>(node.count - first), sizeof(int32_t),
                 vlt_CompareInt32);
  }
  *termCount = nextTerm;
  *terms = termArr;
  *nodeCount = nodeIx;
  *nodes = nodeArr;
  return 0;
}
