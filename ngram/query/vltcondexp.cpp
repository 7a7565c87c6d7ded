// VLTconvertSearchCond: a simple or condition-language query turned into an equivalent
// structured condition that the caller can edit and search with later.
//
// Design. The query is converted into a program as for a search, compacted (whole-document
// operands dropped, a special NOT keeps only its word), and its words are written into one block
// owned by the condition handle:
//
//   | area          | size                                           |
//   |---------------|------------------------------------------------|
//   | words         | words x sizeof(VLT_STRUCTWORD)                 |
//   | ranges        | ranges x 8 (VLT_RANGE)                         |
//   | texts         | twice the sum of the words' lengths, rounded up to 8 |
//   | order string  | (d + 16) x e + 1, plus the query's length for a condition-language query |
//
// (e = program elements before compaction, d = decimal digits of e.) The new condition's
// struct_word and struct_order point into the block, so it is valid while the block is.
//
// Invariants:
//   (1) the block size is computed in 64 bits and refused (11/1623) above 0x7FFFFFF0 bytes;
//   (2) every write into an area is bounded by the area's room: a word text that does not fit is
//       the normalisation error, an order string that does not fit is 17/1638;
//   (3) the handle is stored back into the caller's pointer on every path after it exists, and a
//       handle's earlier block is freed before anything else is converted;
//   (4) the order string is built from texts that grow only as far as the room: memory use is
//       bounded by the program's size and the room, never room x operators;
//   (5) every structured word written has a text: a word that converts back to nothing is
//       refused (17/1641), as the search would refuse it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ngram/base/vlttrace.h"
#include "ngram/query/vltcond.h"
#include "ngram/text/vltnorm.h"

// ---- Order string from a program --------------------------------------------------------------

namespace {

struct Text {
  int32_t number = 0;  // operand number when text is null
  char *text = nullptr;
  int64_t len = 0;
  int64_t cap = 0;
};

// Appends `n` bytes; false when the text would reach `room` (17/1638) or no memory (11/1635).
int appendText(Text *t, const char *s, int64_t n, int64_t room, VLT_STATUS *gsp) {
  if (t->len + n >= room) return vlt_SetError(gsp, 17, 1638);
  if (t->len + n + 1 > t->cap) {
    int64_t want = t->cap ? t->cap : 64;
    while (want < t->len + n + 1) want *= 2;
    if (want > room + 1) want = room + 1;
    void *g = std::realloc(t->text, static_cast<size_t>(want));
    if (!g) return vlt_SetError(gsp, 11, 1635);
    t->text = static_cast<char *>(g);
    t->cap = want;
  }
  std::memcpy(t->text + t->len, s, static_cast<size_t>(n));
  t->len += n;
  t->text[t->len] = '\0';
  return 0;
}

int appendCStr(Text *t, const char *s, int64_t room, VLT_STATUS *gsp) {
  return appendText(t, s, static_cast<int64_t>(std::strlen(s)), room, gsp);
}

// An operand written into a text: its number followed by a blank, or its own text.
int appendOperand(Text *t, const Text &o, const char *before, int64_t room, VLT_STATUS *gsp) {
  if (before && appendCStr(t, before, room, gsp) != 0) return gsp->retcode;
  if (o.text) return appendText(t, o.text, o.len, room, gsp);
  char num[24];
  std::snprintf(num, sizeof num, "%ld ", static_cast<long>(o.number));
  return appendCStr(t, num, room, gsp);
}

const char *scoreSuffix(uint8_t rankMode) { return rankMode == 'F' ? "F " : rankMode == 'S' ? "S " : " "; }

}  // namespace

int vlt_PostfixToOrder(VLT_POSTFIX *program, int length, char *area, int64_t room, VLT_STATUS *gsp) {
  if (vlt_FoldOperators(program, length, nullptr, gsp) != 0) return gsp->retcode;
  Text *stack = static_cast<Text *>(std::calloc(static_cast<size_t>(length) + 1, sizeof(Text)));
  if (!stack) return vlt_SetError(gsp, 11, 1635);
  int sp = 0;
  int32_t operandNo = 0;
  int rc = 0;
  for (int i = 0; i < length && rc == 0; ++i) {
    const VLT_POSTFIX &e = program[i];
    if (e.kind == VLT_PF_ABSORBED) continue;
    if (e.kind == VLT_PF_TERM) {
      stack[sp] = Text();
      stack[sp++].number = ++operandNo;
      continue;
    }
    int n = e.operands;
    if (e.kind == VLT_PF_SPECNOT && n != 1) {
      rc = vlt_SetError(gsp, 17, 1636);
      break;
    }
    if (n < 1 || n > sp) {
      rc = vlt_SetError(gsp, 17, 1637);
      break;
    }
    Text made;
    if (e.kind == VLT_PF_SPECNOT) {
      const Text &o = stack[sp - 1];
      const char *head = e.rankMode == 'F' ? "!F" : e.rankMode == 'S' ? "!S" : "!";
      rc = appendCStr(&made, head, room, gsp);
      if (rc == 0) {
        if (o.text) {
          rc = appendOperand(&made, o, " ", room, gsp);
        } else {
          char num[24];
          std::snprintf(num, sizeof num, " %ld ", static_cast<long>(o.number));
          rc = appendCStr(&made, num, room, gsp);
        }
      }
      if (rc == 0) rc = appendCStr(&made, " ", room, gsp);
    } else {
      char sep[32];
      switch (e.kind) {
        case VLT_PF_AND: std::snprintf(sep, sizeof sep, "*%s", scoreSuffix(e.rankMode)); break;
        case VLT_PF_OR: std::snprintf(sep, sizeof sep, "+%s", scoreSuffix(e.rankMode)); break;
        case VLT_PF_NOT: std::snprintf(sep, sizeof sep, "-%s", scoreSuffix(e.rankMode)); break;
        case VLT_PF_PROX:
          std::snprintf(sep, sizeof sep, "*%d%s", e.Operator.op_dlmno, scoreSuffix(e.rankMode));
          break;
        default: std::snprintf(sep, sizeof sep, "?%s", scoreSuffix(e.rankMode)); break;
      }
      bool last = i == length - 1;
      if (!last) rc = appendCStr(&made, "( ", room, gsp);
      for (int j = 0; j < n && rc == 0; ++j)
        rc = appendOperand(&made, stack[sp - n + j], j ? sep : nullptr, room, gsp);
      if (rc == 0 && !last) rc = appendCStr(&made, ") ", room, gsp);
    }
    for (int j = sp - n; j < sp; ++j) std::free(stack[j].text);
    sp -= n;
    stack[sp++] = made;
    if (rc != 0) break;
  }
  if (rc == 0 && (sp != 1 || !stack[0].text)) rc = vlt_SetError(gsp, 17, 1637);
  if (rc == 0) {
    if (stack[0].len >= room) {
      rc = vlt_SetError(gsp, 17, 1638);
    } else {
      std::memcpy(area, stack[0].text, static_cast<size_t>(stack[0].len) + 1);
    }
  }
  for (int j = 0; j < sp; ++j) std::free(stack[j].text);
  std::free(stack);
  return rc;
}

// ---- VLTconvertSearchCond -----------------------------------------------------------------

namespace {

int decimalDigits(int64_t v) {
  int d = 1;
  while (v >= 10) v /= 10, ++d;
  return d;
}

// Writes the structured words of the compacted program `prog` (`kept` elements) into the block
// and the new condition. `elements` is the program's length before compaction.
int buildBlock(const VLT_COND &cond, VLT_CPDESC desc, VLT_POSTFIX *prog, int kept, int elements,
               VLT_CONDHANDLE *handle, VLT_COND *nc, VLT_STATUS *gsp) {
  int64_t words = 0, ranges = 0, textLen = 0;
  for (int i = 0; i < kept; ++i) {
    if (prog[i].kind != VLT_PF_TERM) continue;
    ++words;
    if (prog[i].winfoX.rangenum > 0) ranges += prog[i].winfoX.rangenum;
    if (prog[i].winfoX.wordlen > 0) textLen += prog[i].winfoX.wordlen;
  }
  if (words > 0x7FFFFFFF) return vlt_SetError(gsp, 11, 1623);
  int64_t d = decimalDigits(elements);
  int64_t orderRoom = (d + 16) * elements + 1;
  if (cond.cond_type == 2) orderRoom += static_cast<int64_t>(std::strlen(cond.query));
  int64_t textRoom = (2 * textLen + 7) / 8 * 8;
  int64_t wordBytes = words * static_cast<int64_t>(sizeof(VLT_STRUCTWORD));
  int64_t rangeBytes = ranges * static_cast<int64_t>(sizeof(VLT_RANGE));
  if (ranges > 0x7FFFFFF0 || orderRoom > 0x7FFFFFF0) return vlt_SetError(gsp, 11, 1623);
  int64_t size = wordBytes + rangeBytes + textRoom + orderRoom;
  if (size > 0x7FFFFFF0) return vlt_SetError(gsp, 11, 1623);
  char *block = static_cast<char *>(std::calloc(static_cast<size_t>(size), 1));
  if (!block) return vlt_SetError(gsp, 11, 1623);
  handle->block = block;
  handle->size = static_cast<int32_t>(size);
  VLT_STRUCTWORD *slots = reinterpret_cast<VLT_STRUCTWORD *>(block);
  VLT_RANGE *rangeArea = reinterpret_cast<VLT_RANGE *>(block + wordBytes);
  char *texts = block + wordBytes + rangeBytes;
  char *order = texts + textRoom;
  int64_t textUsed = 0, rangeUsed = 0, k = 0;
  for (int i = 0; i < kept; ++i) {
    if (prog[i].kind != VLT_PF_TERM) continue;
    const VLT_TERM &t = prog[i].winfoX;
    VLT_STRUCTWORD &sw = slots[k++];
    sw.type = t.type;
    sw.start_option = t.start_option;
    sw.casesens = t.casesens;
    sw.stemming = t.stemming;
    sw.precision = t.precision;
    sw.range_dlmno = t.range_dlmno;
    sw.fld_number = t.fld_number;
    sw.mask[0] = t.mask[0];
    sw.mask[1] = t.mask[1];
    sw.weight = t.weight;
    std::memcpy(sw.carried, t.carried, sizeof sw.carried);
    char *place = texts + textUsed;
    int len = 0;
    if (t.type == 'B') {
      len = t.wordlen > 0 ? t.wordlen : 0;
      if (textUsed + len > textRoom) return vlt_SetError(gsp, 17, 1641);
      if (len > 0) std::memcpy(place, t.wordp, static_cast<size_t>(len));
    } else if (t.type == 'W') {
      int cap = static_cast<int>(textRoom - textUsed);
      if (t.wordlen > 0 &&
          vlt_UnnormalizeWord(desc, t.wordp, t.wordlen, reinterpret_cast<vlt_uchar *>(place), cap, &len,
                              0, gsp) != 0)
        return gsp->retcode;
      // A word of characters the code page cannot write (unconvertible bytes) would come back
      // empty: a structured word without text cannot be searched.
      if (len <= 0) return vlt_SetError(gsp, 17, 1641);
    } else {
      return vlt_SetError(gsp, 17, 1641);
    }
    sw.wordp = place;
    sw.wordlen = static_cast<int16_t>(len > 0x7FFF ? 0x7FFF : len);
    textUsed += len;
    sw.rangenum = t.rangenum;
    if (t.rangenum > 0) {
      if (!t.range) return vlt_SetError(gsp, 17, 1641);
      std::memcpy(rangeArea + rangeUsed, t.range, static_cast<size_t>(t.rangenum) * sizeof(VLT_RANGE));
      sw.range = rangeArea + rangeUsed;
      rangeUsed += t.rangenum;
    }
  }
  if (cond.cond_type == 1) {
    const VLT_POSTFIX &last = prog[kept - 1];
    if (last.kind == VLT_PF_TERM) return vlt_SetError(gsp, 17, 1624);
    char sep[32];
    switch (last.Operator.op) {
      case 'A': std::snprintf(sep, sizeof sep, " * "); break;
      case 'O': std::snprintf(sep, sizeof sep, " + "); break;
      case 'N': std::snprintf(sep, sizeof sep, " - "); break;
      case 'D': std::snprintf(sep, sizeof sep, " *%d ", last.Operator.op_dlmno); break;
      default: std::snprintf(sep, sizeof sep, " ? "); break;
    }
    int64_t used = 0;
    for (int64_t i = 1; i <= words; ++i) {
      char piece[64];
      int n = std::snprintf(piece, sizeof piece, "%s%ld ", i > 1 ? sep : "", static_cast<long>(i));
      if (n < 0 || used + n >= orderRoom) return vlt_SetError(gsp, 17, 1638);
      std::memcpy(order + used, piece, static_cast<size_t>(n));
      used += n;
    }
    order[used] = '\0';
  } else if (vlt_PostfixToOrder(prog, kept, order, orderRoom, gsp) != 0) {
    return gsp->retcode;
  }
  nc->scope = cond.scope;
  nc->discon_count = cond.discon_count;
  nc->aux_count = cond.aux_count;
  nc->codepage = cond.codepage;
  nc->cond_type = 3;
  nc->struct_num = static_cast<int32_t>(words);
  nc->struct_word = slots;
  nc->struct_order = order;
  return 0;
}

// Steps 3 to 6 of the export, with the handle already in place.
int convert(const VLT_COND &cond, VLT_CONDHANDLE *handle, VLT_COND *nc, VLT_STATUS *gsp) {
  vlt_CheckCondReserved(&cond, gsp);
  if (vlt_Failed(gsp)) return gsp->retcode;
  if (!vlt_ValidCodePage(cond.codepage)) return vlt_SetError(gsp, 108, 1620);
  VLT_CPDESC desc = vlt_MakeCpDesc(cond.codepage);
  VLT_CONVOUT out;
  std::memset(&out, 0, sizeof out);
  int rc;
  switch (cond.cond_type) {
    case 1: rc = vlt_ConvSimpleCond(desc, cond.simple_query, &cond.simple_option, &out, gsp); break;
    case 2: rc = vlt_ConvQueryCond(desc, cond.query, &out, gsp); break;
    case 3:
      rc = vlt_ConvStructCond(desc, cond.struct_num, cond.struct_word, cond.struct_order, &out, gsp);
      break;
    default: rc = vlt_SetError(gsp, 2, 1621); break;
  }
  if (rc == 0 && out.count == 0) rc = vlt_SetError(gsp, 25, 1622);
  if (rc == 0 && cond.cond_type == 3) *nc = cond;
  if (rc == 0 && cond.cond_type != 3) {
    // Compact: whole-document operands go; a special NOT keeps only its word.
    int elements = out.count, kept = 0;
    for (int i = 0; i < out.count && rc == 0; ++i) {
      VLT_POSTFIX e = out.program[i];
      if (e.kind == VLT_PF_TERM && e.winfoX.type == 'D') continue;
      if (e.kind == VLT_PF_SPECNOT) {
        if (e.operands != 2) {
          rc = vlt_SetError(gsp, 17, 1644);
          break;
        }
        e.operands = 1;
      }
      out.program[kept++] = e;
    }
    if (rc == 0) {
      out.count = kept;
      if (kept == 0) rc = vlt_SetError(gsp, 25, 1622);
    }
    if (rc == 0) rc = buildBlock(cond, desc, out.program, kept, elements, handle, nc, gsp);
  }
  vlt_FreeConverted(&out);
  return rc;
}

}  // namespace

extern "C" void VLTconvertSearchCond(VLT_CONDHANDLE **hdlpp, VLT_COND cond, VLT_COND *new_cond_ptr,
                                     VLT_STATUS *gsp) noexcept {
  VLT_STATUS local;
  if (!gsp) gsp = &local;
  vlt_TraceProbe();
  vlt_TraceBanner("VLTconvertSearchCond", "start");
  vlt_Trace(nullptr, "hdlpp", &hdlpp, 4);
  vlt_TraceCond(&cond);
  vlt_Trace(nullptr, "new_cond_ptr", &new_cond_ptr, 4);
  vlt_StatusClear(gsp);
  if (!hdlpp) {
    vlt_SetError(gsp, 1, 1618);
  } else if (!new_cond_ptr) {
    vlt_SetError(gsp, 2, 1634);
  } else {
    std::memset(new_cond_ptr, 0, sizeof *new_cond_ptr);
    VLT_CONDHANDLE *handle = *hdlpp;
    if (!handle) {
      handle = static_cast<VLT_CONDHANDLE *>(std::calloc(1, sizeof(VLT_CONDHANDLE)));
      if (!handle) vlt_SetError(gsp, 11, 1619);
    } else {
      std::free(handle->block);
      std::memset(handle, 0, sizeof *handle);
    }
    if (handle) {
      (void)convert(cond, handle, new_cond_ptr, gsp);
      if (vlt_Failed(gsp)) {
        std::free(handle->block);
        std::memset(handle, 0, sizeof *handle);
      }
      *hdlpp = handle;
    }
  }
  vlt_TraceBanner("VLTconvertSearchCond", "end");
  if (hdlpp) vlt_Trace(nullptr, "*hdlpp", hdlpp, 4);
  if (new_cond_ptr) vlt_TraceCond(new_cond_ptr);
  vlt_TraceStatus(gsp);
}

extern "C" void VLTconvertSearchCond_Release(VLT_CONDHANDLE **hdlpp) noexcept {
  if (!hdlpp || !*hdlpp) return;
  std::free((*hdlpp)->block);
  std::free(*hdlpp);
  *hdlpp = nullptr;
}
