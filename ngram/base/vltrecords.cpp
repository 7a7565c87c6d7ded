// Reserved-field checks and parameter traces of the n-gram engine's interface records.
//
// Each record's reserved areas are listed once, as named fields (offset and size from the
// struct), in the order the record declares them; a check walks its list over the whole record
// (it never stops early and never reads outside the record or, for boundary entries, outside the
// entry array that the record describes) and marks the status only after the walk.
#include "ngram/base/vltrecords.h"

#include <cstdio>
#include <cstring>

#include "ngram/base/vlttrace.h"

namespace {

// One reserved area of a record, as a byte offset from the start of its struct and a length.
// Offsets in a table hold only for the struct it was built from, so a nested record needs a table
// and a walk of its own.
struct Field {
  size_t offset;
  size_t size;
};

// Takes offset and size from the declaration, so a table follows when a field moves. The null
// pointer is never dereferenced, because sizeof does not evaluate its operand.
#define VLT_FIELD(T, f) Field{offsetof(T, f), sizeof(static_cast<T *>(nullptr)->f)}

// Answers whether a listed byte is non-zero. Only listed fields are read, so padding that the
// caller left uninitialised cannot cause a refusal. In VLT_FLDBOUNDARY, for example, the 4 bytes
// that align fld_start_ptr to offset 8 are ignored.
bool anySet(const void *record, const Field *fields, size_t n, size_t base = 0) {
  const unsigned char *p = static_cast<const unsigned char *>(record);
  bool set = false;
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < fields[i].size; ++k) set = set || p[base + fields[i].offset + k] != 0;
  return set;
}

// N is deduced from the table, so adding a field to a list needs no change here. A null record
// passes untouched; gsp must point to a block whenever a reserved byte may be set.
template <size_t N>
void check(const void *record, const Field (&fields)[N], int errcode, VLT_STATUS *gsp) {
  if (record && anySet(record, fields, N)) {
    gsp->retcode = 128;
    gsp->errcode = errcode;
  }
}

const Field kOperator[] = {VLT_FIELD(VLT_OPERATOR, reserved1), VLT_FIELD(VLT_OPERATOR, reserved8)};
// The nested Operator is left out, since its offsets are relative to VLT_OPERATOR; optionSet walks
// it separately. The carried bytes are absent because they hold data that is passed on.
const Field kOption[] = {VLT_FIELD(VLT_OPTION, reserved37), VLT_FIELD(VLT_OPTION, reserved60)};
// The reserved fields inside simple_option are not listed here; vlt_CheckCondReserved covers them
// through optionSet.
const Field kCond[] = {VLT_FIELD(VLT_COND, reserved13), VLT_FIELD(VLT_COND, reserved116),
                       VLT_FIELD(VLT_COND, reserved128), VLT_FIELD(VLT_COND, reserved152),
                       VLT_FIELD(VLT_COND, reserved176)};
const Field kRank[] = {VLT_FIELD(VLT_RANKINFO, reserved10)};
// flags15 sits directly behind reserved2 and must stay out of this list, because its 0x80 bit is
// meaningful input.
const Field kResult[] = {VLT_FIELD(VLT_RESULT, reserved2), VLT_FIELD(VLT_RESULT, reserved24),
                         VLT_FIELD(VLT_RESULT, reserved236), VLT_FIELD(VLT_RESULT, reserved264)};
const Field kCparm[] = {VLT_FIELD(VLT_CPARM, reserved10)};
const Field kBoundary[] = {VLT_FIELD(VLT_BOUNDARY, reserved13), VLT_FIELD(VLT_BOUNDARY, reserved24)};
const Field kFieldEntry[] = {VLT_FIELD(VLT_FLDBOUNDARY, reserved2), VLT_FIELD(VLT_FLDBOUNDARY, reserved12)};
const Field kSysparm[] = {VLT_FIELD(VLT_SYSPARM, reserved13)};
// The number in a field name is not its offset here. In VLT_ITEM the 8-byte char_ptr is aligned to
// 24 and char_len follows at 32, so reserved26 really starts at 34. Tables must therefore go
// through VLT_FIELD and not use literal numbers.
const Field kItem[] = {VLT_FIELD(VLT_ITEM, reserved3), VLT_FIELD(VLT_ITEM, reserved26),
                       VLT_FIELD(VLT_ITEM, reserved56)};
const Field kStructWord[] = {VLT_FIELD(VLT_STRUCTWORD, reserved24), VLT_FIELD(VLT_STRUCTWORD, reserved34),
                             VLT_FIELD(VLT_STRUCTWORD, reserved38), VLT_FIELD(VLT_STRUCTWORD, reserved48)};
const Field kCondItem[] = {VLT_FIELD(VLT_CONDITEM, reserved3), VLT_FIELD(VLT_CONDITEM, reserved23),
                           VLT_FIELD(VLT_CONDITEM, reserved58), VLT_FIELD(VLT_CONDITEM, reserved82)};

// The option's own fields and those of its embedded operator count as one result, so callers
// report a single errcode for both.
bool optionSet(const VLT_OPTION *o) {
  return anySet(o, kOption, 2) || anySet(&o->Operator, kOperator, 2);
}

}  // namespace

void vlt_no_op(VLT_STATUS *) {}

void vlt_CheckCondReserved(const VLT_COND *cond, VLT_STATUS *gsp) {
  if (!cond) return;
  bool set = anySet(cond, kCond, sizeof kCond / sizeof *kCond);
  // simple_option is checked whatever cond_type says, so a query or item condition must have it
  // zeroed too. A fault there is reported as 1700 here, not as the 1701 of a separately checked
  // option.
  set = optionSet(&cond->simple_option) || set;
  // The comma operator puts both assignments under the one if.
  if (set) gsp->retcode = 128, gsp->errcode = 1700;
}

void vlt_CheckOptionReserved(const VLT_OPTION *option, VLT_STATUS *gsp) {
  if (option && optionSet(option)) gsp->retcode = 128, gsp->errcode = 1701;
}

void vlt_CheckRankReserved(const VLT_RANKINFO *rank, VLT_STATUS *gsp) { check(rank, kRank, 1702, gsp); }
void vlt_CheckResultReserved(const VLT_RESULT *r, VLT_STATUS *gsp) { check(r, kResult, 1703, gsp); }
void vlt_CheckCparmReserved(const VLT_CPARM *c, VLT_STATUS *gsp) { check(c, kCparm, 1704, gsp); }
void vlt_CheckSysparmReserved(const VLT_SYSPARM *s, VLT_STATUS *gsp) { check(s, kSysparm, 1707, gsp); }
void vlt_CheckItemReserved(const VLT_ITEM *i, VLT_STATUS *gsp) { check(i, kItem, 1708, gsp); }
void vlt_CheckStructWordReserved(const VLT_STRUCTWORD *w, VLT_STATUS *gsp) {
  check(w, kStructWord, 1709, gsp);
}
void vlt_CheckCondItemReserved(const VLT_CONDITEM *i, VLT_STATUS *gsp) { check(i, kCondItem, 1710, gsp); }

void vlt_CheckBoundaryReserved(const VLT_BOUNDARY *b, VLT_STATUS *gsp) {
  if (!b) return;
  // The fixed part goes first: with a byte set there, fld_count and fld_boundary are not used at
  // all.
  if (anySet(b, kBoundary, 2)) {
    gsp->retcode = 128;
    gsp->errcode = 1705;
    return;
  }
  // Having no field boundaries is valid, so a null array or a count of zero or less ends the check
  // without an error.
  if (!b->fld_boundary || b->fld_count <= 0) return;
  bool set = false;
  // The call stands left of the || so that each entry is walked even after a hit. The array must
  // really hold fld_count entries.
  for (int32_t i = 0; i < b->fld_count; ++i) set = anySet(&b->fld_boundary[i], kFieldEntry, 2) || set;
  if (set) gsp->retcode = 128, gsp->errcode = 1706;
}

// ---- Traces -------------------------------------------------------------------------------------

namespace {

// Hands over an address and a byte count, so a value is traced as the raw bytes stored there.
void tv(const char *name, const void *addr, long size) { vlt_Trace(nullptr, name, addr, size); }

// A rangenum of -1 means every unit and comes without ranges to list, so it is skipped along with
// 0 and a null array. At most 1024 ranges are traced. Prefix "cond.struct_word[2]" with i = 0
// gives "cond.struct_word[2].range[0].start".
void traceRanges(const char *prefix, const VLT_RANGE *r, int32_t n) {
  if (!r || n <= 0) return;
  for (int32_t i = 0; i < n && i < 1024; ++i) {
    char name[128];
    std::snprintf(name, sizeof name, "%s.range[%d].start", prefix, i);
    tv(name, &r[i].start, 4);
    std::snprintf(name, sizeof name, "%s.range[%d].end", prefix, i);
    tv(name, &r[i].end, 4);
  }
}

}  // namespace

// Traces the whole record and its scope first, then only the members that cond_type selects, since
// the pointers of the other kinds need not be set.
void vlt_TraceCond(const VLT_COND *cond) {
  if (!vlt_Tracing() || !cond) return;
  tv("cond", cond, sizeof *cond);
  if (cond->scope) tv("*cond.scope", cond->scope, sizeof(VLT_RESULT));
  switch (cond->cond_type) {
    case 1: {
      vlt_TraceText("(char *)cond.simple_query", cond->simple_query);
      const VLT_OPTION &o = cond->simple_option;
      tv("cond.simple_option", &o, sizeof o);
      tv("cond.simple_option.Operator", &o.Operator, 36);
      tv("cond.simple_option.Operator.op", &o.Operator.op, 1);
      tv("cond.simple_option.Operator.op_dlmno", &o.Operator.op_dlmno, 2);
      tv("cond.simple_option.casesens", &o.casesens, 1);
      tv("cond.simple_option.precision", &o.precision, 2);
      tv("cond.simple_option.rangenum", &o.rangenum, 4);
      tv("cond.simple_option.range", &o.range, 4);
      tv("cond.simple_option.range_dlmno", &o.range_dlmno, 2);
      tv("cond.simple_option.start_option", &o.start_option, 1);
      tv("cond.simple_option.stemming", &o.stemming, 1);
      tv("cond.simple_option.mask[0]", &o.mask[0], 1);
      tv("cond.simple_option.mask[1]", &o.mask[1], 1);
      tv("cond.simple_option.fld_number", &o.fld_number, 2);
      traceRanges("cond.simple_option", o.range, o.rangenum);
      break;
    }
    case 2: vlt_TraceText("(char *)cond.query", cond->query); break;
    case 3: {
      tv("cond.struct_num", &cond->struct_num, 4);
      vlt_TraceText("(char *)cond.struct_order", cond->struct_order);
      // A null array ends the loop at once, and the cap of 4096 bounds the trace when struct_num
      // is very large.
      for (int32_t w = 0; cond->struct_word && w < cond->struct_num && w < 4096; ++w) {
        const VLT_STRUCTWORD &s = cond->struct_word[w];
        char p[64], n[128];
        std::snprintf(p, sizeof p, "cond.struct_word[%d]", w);
        tv(p, &s, sizeof s);
// Expands to two bare statements that use p, n and s from the loop, so it cannot be the body of an
// if without braces. #f turns the member expression into the name: VLT_TW(mask[0], 1) for word 2
// traces "cond.struct_word[2].mask[0]".
#define VLT_TW(f, sz)                                  \
  std::snprintf(n, sizeof n, "%s.%s", p, #f);          \
  tv(n, &s.f, sz);
        VLT_TW(type, 1) VLT_TW(start_option, 1) VLT_TW(casesens, 1) VLT_TW(stemming, 1)
        std::snprintf(n, sizeof n, "%s.wordp", p);
        // The word is traced by wordlen and not as a terminated string, so no terminator is
        // needed; an empty or null word is left out.
        if (s.wordp && s.wordlen > 0) tv(n, s.wordp, s.wordlen);
        VLT_TW(precision, 2) VLT_TW(rangenum, 4) VLT_TW(range, 4) VLT_TW(range_dlmno, 2)
        VLT_TW(fld_number, 2) VLT_TW(mask[0], 1) VLT_TW(mask[1], 1) VLT_TW(weight, 2)
#undef VLT_TW
        traceRanges(p, s.range, s.rangenum);
      }
      break;
    }
    case 4: {
      tv("cond.item_num", &cond->item_num, 4);
      vlt_TraceText("(char *)cond.item_order", cond->item_order);
      for (int32_t w = 0; cond->item && w < cond->item_num && w < 4096; ++w) {
        const VLT_CONDITEM &it = cond->item[w];
        char p[64], n[128];
        std::snprintf(p, sizeof p, "cond.item[%d]", w);
        tv(p, &it, sizeof it);
#define VLT_TI(f, sz)                                  \
  std::snprintf(n, sizeof n, "%s.%s", p, #f);          \
  tv(n, &it.f, sz);
        VLT_TI(item_number, 2) VLT_TI(item_type, 1)
        if (it.item_type == 'C') {
          // The macro leaves the char_ptr name in n, and the next statement uses it again, so the
          // pointer and the text it points to appear under the same name.
          VLT_TI(char_ptr, 4)
          if (it.char_ptr && it.char_len > 0) tv(n, it.char_ptr, it.char_len);
          VLT_TI(char_mask[0], 1) VLT_TI(char_mask[1], 1) VLT_TI(char_precision, 2) VLT_TI(char_casesens, 1)
        } else if (it.item_type == 'N') {
          VLT_TI(num_min_value, 8) VLT_TI(num_max_value, 8) VLT_TI(num_min_equal, 1) VLT_TI(num_max_equal, 1)
        }
#undef VLT_TI
      }
      break;
    }
    // An unknown cond_type is no error here; the record and its scope have already been traced.
    default: break;
  }
}

void vlt_TraceRankInfo(const VLT_RANKINFO *rinfp) {
  if (!vlt_Tracing()) return;
  // The pointer is traced before the null test, so a call with a null record still shows up in the
  // trace.
  tv("rinfp", &rinfp, 4);
  if (!rinfp) return;
  tv("*rinfp", rinfp, sizeof *rinfp);
  tv("rinfp->rankcount", &rinfp->rankcount, 4);
  tv("rinfp->rankdoc", &rinfp->rankdoc, 4);
  tv("rinfp->weight_option", &rinfp->weight_option, 1);
  tv("rinfp->howto_operate", &rinfp->howto_operate, 1);
}

void vlt_TraceResult(const VLT_RESULT *resp) {
  if (!vlt_Tracing()) return;
  tv("resp", &resp, 4);
  if (!resp) return;
  tv("resp->res_type", &resp->res_type, 1);
  tv("resp->res_dataform", &resp->res_dataform, 1);
  // The name may fill all 192 bytes without a terminator, hence the bounded length. Only the
  // member that belongs to res_type is traced; other types show just the two fields above.
  if (resp->res_type == 1) tv("resp->res_fname", resp->res_fname, static_cast<long>(strnlen(resp->res_fname, 192)));
  else if (resp->res_type == 2) tv("resp->res_handle_memory", &resp->res_handle_memory, 4);
}
