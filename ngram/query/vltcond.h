// Search-condition conversion: the four condition shapes into one postfix program, and the export
// VLTconvertSearchCond that turns a simple or condition-language query into a structured one.
#pragma once
#include <cstdint>

#include "ngram/base/vltrecords.h"
#include "ngram/base/vltstatus.h"
#include "ngram/query/vltquery.h"

// What a conversion hands back: the program and the buffers its terms point into. Everything is
// freed together by the conversion's free routine.
struct VLT_CONVOUT {
  VLT_POSTFIX *program;
  int count;
  vlt_uchar *textBuf;  // the converted texts (words, query, item texts)
  char *orderCopy;     // the copy of the order string that was parsed
  void *keyBlocks;     // item keys: a chain of blocks
};

// Condition handle of VLTconvertSearchCond: one block holding the converted structured words,
// their ranges, their texts and the order string.
struct VLT_CONDHANDLE {
  void *block;
  int32_t size;  // bytes
};

// Each conversion takes the condition's code-page descriptor (built from its index alone), the
// fields of its shape and clears `out` first; on failure `out` holds what was made so far and is
// freed the same way. Answers 0 or the retcode set.
int vlt_ConvSimpleCond(VLT_CPDESC desc, const char *simple_query, const VLT_OPTION *option,
                       VLT_CONVOUT *out, VLT_STATUS *gsp);
int vlt_ConvQueryCond(VLT_CPDESC desc, const char *query, VLT_CONVOUT *out, VLT_STATUS *gsp);
int vlt_ConvStructCond(VLT_CPDESC desc, int32_t struct_num, const VLT_STRUCTWORD *struct_word,
                       const char *struct_order, VLT_CONVOUT *out, VLT_STATUS *gsp);
int vlt_ConvItemCond(VLT_CPDESC desc, int32_t item_num, const VLT_CONDITEM *item,
                     const char *item_order, VLT_CONVOUT *out, VLT_STATUS *gsp);

// Binding of an order-string program to its structured words (part of vlt_ConvStructCond).
int vlt_BindStructWords(VLT_CPDESC desc, int32_t struct_num, const VLT_STRUCTWORD *struct_word,
                        VLT_CONVOUT *out, VLT_STATUS *gsp);
// Item terms of one VLT_CONDITEM number `n` into `term` (errcode = n on failure).
int vlt_ConvCharItem(VLT_CPDESC desc, const VLT_CONDITEM *item, int n, VLT_TERM *term,
                     VLT_STATUS *gsp);
int vlt_ConvNumItem(const VLT_CONDITEM *item, int n, VLT_TERM *term, VLT_CONVOUT *out,
                    VLT_STATUS *gsp);
int vlt_ConvSetItem(const VLT_CONDITEM *item, int n, VLT_TERM *term, VLT_CONVOUT *out,
                    VLT_STATUS *gsp);
int vlt_ConvListItem(const VLT_CONDITEM *item, int n, VLT_TERM *term, VLT_STATUS *gsp);

// Free what a conversion made and clear `out` (all four free the same way).
void vlt_FreeConverted(VLT_CONVOUT *out);
inline void vlt_FreeSimpleCond(VLT_CONVOUT *out) { vlt_FreeConverted(out); }
inline void vlt_FreeQueryCond(VLT_CONVOUT *out) { vlt_FreeConverted(out); }
inline void vlt_FreeStructCond(VLT_CONVOUT *out) { vlt_FreeConverted(out); }
inline void vlt_FreeItemCond(VLT_CONVOUT *out) { vlt_FreeConverted(out); }

// Writes the order string of a program (folded here) into `area` of `room` bytes. Failures:
// 11/1635, 17/1636, 17/1637, 17/1638, and those of folding.
int vlt_PostfixToOrder(VLT_POSTFIX *program, int length, char *area, int64_t room, VLT_STATUS *gsp);

extern "C" {
// Turns `cond` into a structured condition in *new_cond_ptr, keeping what it needs in the handle
// at *hdlpp (made when null; its earlier block is freed). A structured condition comes back
// unchanged without a block. The handle is stored back even after a failure.
void VLTconvertSearchCond(VLT_CONDHANDLE **hdlpp, VLT_COND cond, VLT_COND *new_cond_ptr,
                          VLT_STATUS *gsp) noexcept;
// Frees the handle and its block and sets *hdlpp to null; nothing for null.
void VLTconvertSearchCond_Release(VLT_CONDHANDLE **hdlpp) noexcept;
}
