// The n-gram engine's condition query language: the postfix program element, the tokenizers of
// the condition language and of order strings, the parser, operator folding, ranking modes and
// the operator tree with its term table.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ngram/base/vltrecords.h"
#include "ngram/base/vltstatus.h"
#include "ngram/text/vltchar.h"

// Element kinds of the postfix program. The numbers index the parser's tables; never renumber.
enum : int16_t {
  VLT_PF_START = 0,     // start of text: bottom of the parser stack
  VLT_PF_OR = 1,        // '+'
  VLT_PF_SLASH = 2,     // '/' (accepted by the parser and the folder, produced by no tokenizer)
  VLT_PF_AND = 3,       // '*'
  VLT_PF_PROX = 4,      // '*N'
  VLT_PF_NOT = 5,       // '-'
  VLT_PF_SPECNOT = 6,   // '#'
  VLT_PF_OPEN = 7,      // '('
  VLT_PF_CLOSE = 8,     // ')'
  VLT_PF_TERM = 9,      // an operand
  VLT_PF_END = 10,      // end of text
  VLT_PF_ABSORBED = 50  // an operator folded into the operator that uses it
};

// One token or program element.
struct VLT_POSTFIX {
  int16_t kind;
  VLT_OPERATOR Operator;  // op 'A', 'O', 'N', 'D'; op_dlmno of a proximity operator
  uint8_t rankMode;       // 'S' or 'F' when the operator was written with that letter, else 0
  VLT_TERM winfoX;        // the term, for kind 9
  int32_t itemNo;         // order strings: 0-based number of the word or item named; else -1
  uint8_t whole_doc;      // 'Y' for the whole-document operand '!' of an order string
  int16_t operands;       // operators: number of operands
  uint8_t rangesOwned;    // 1: winfoX.range was allocated by the range option (freed with the program)
};

// An operator node of the execution form. Terms are numbered 0 to t-1, nodes t upward in
// program order; the last node is the root.
struct VLT_OPNODE {
  VLT_OPERATOR Operator;  // bytes 4-7 (discon_count) carry the caller's value
  int32_t count;          // operands
  int32_t *operandNo;     // `count` operand numbers, ascending ('N': the first stays first)
  int32_t number;         // this node's number
  uint8_t rankMode;       // 'S', 'F' or 0
};

// The ranking settings taken from a VLT_RANKINFO.
struct VLT_RANKSET {
  int32_t rankcount;      // 0x7FFFFFFF: no limit
  void *rankdoc;
  uint8_t weight_option;
  uint8_t howto_operate;  // 'S' or 'F'
};

// What the query tokenizer needs besides the text: the text's start (for character positions)
// and the query as the caller gave it (document-list file names are taken from it).
struct VltQuerySource {
  const vlt_uchar *internal;  // start of the internal text being parsed
  const vlt_uchar *text;      // the caller's query
  int length;                 // its length in bytes
};

// One token at `pos` (text ends at `end`): fills `el` (cleared first) and `*next`. The whole-
// document operand '!' leaves `*next` at its own place, which it has overwritten with '#'.
// Never reads at or past `end`. Answers 0 or the retcode it set.
typedef int (*VltTokenizer)(vlt_uchar *pos, vlt_uchar *end, VLT_POSTFIX *el, vlt_uchar **next,
                            VLT_CPDESC desc, const VltQuerySource *src, VLT_STATUS *gsp);

// The condition-language tokenizer: internal text of `desc`'s width.
int vlt_QueryToken(vlt_uchar *pos, vlt_uchar *end, VLT_POSTFIX *el, vlt_uchar **next,
                   VLT_CPDESC desc, const VltQuerySource *src, VLT_STATUS *gsp);
// The order-string tokenizer: single bytes; `desc` and `src` are not used.
int vlt_OrderToken(vlt_uchar *pos, vlt_uchar *end, VLT_POSTFIX *el, vlt_uchar **next,
                   VLT_CPDESC desc, const VltQuerySource *src, VLT_STATUS *gsp);

// Parses `length` bytes at `text` (a copy the parser may write into) into a new postfix program
// (*program, *count; the caller frees it with vlt_FreePostfix, also after a failure, when it may
// be partly filled). Failures: 103/1129, 104/1130, 103/1133, 104/1134, 11/1128, 11/1131,
// 11/1132, and those of the tokenizer.
int vlt_ParseQuery(vlt_uchar *text, int length, VLT_POSTFIX **program, int *count, VLT_CPDESC desc,
                   const VltQuerySource *src, VltTokenizer tokenizer, VLT_STATUS *gsp);

// Checks the program and folds runs of one operator (not NOT and special NOT); `widest`, when
// given, receives the largest operand count, at least 2. Failures: 102/1126, 102/1127, 11/1125.
// Writes the trace dump in every case.
int vlt_FoldOperators(VLT_POSTFIX *program, int count, int *widest, VLT_STATUS *gsp);
// The trace dump of a program (only while tracing is on).
void vlt_DumpPostfix(const VLT_POSTFIX *program, int count);

// Gives every operator element its ranking mode: with `rinfp`, elements without their own letter
// take howto_operate as it stands and a special NOT always 'S'; without, every letter is cleared.
void vlt_ApplyRankMode(VLT_POSTFIX *program, int count, const VLT_RANKINFO *rinfp);
// The same routine under the name the search driver's description uses.
inline void vlt_SetOperatorOptions(VLT_POSTFIX *program, int count, const VLT_RANKINFO *rinfp) {
  vlt_ApplyRankMode(program, count, rinfp);
}
// Checks and takes a ranking request. Failures: 2/1104, 2/1105, 2/1106, 2/1713.
int vlt_TakeRankInfo(const VLT_RANKINFO *rinfp, VLT_RANKSET *out, VLT_STATUS *gsp);

// Builds the operator nodes and the term table of a folded program in one zeroed block
// (*nodes is its start; the caller frees it with free): nodes, then terms, then operand numbers.
// Every node's Operator carries `value` in bytes 4-7. Failures: 17/1068, 11/1711, 11/1712.
int vlt_BuildOperatorTree(const VLT_POSTFIX *program, int count, int32_t value, int *termCount,
                          VLT_TERM **terms, int *nodeCount, VLT_OPNODE **nodes, VLT_STATUS *gsp);
// The same routine under the name the search driver's description uses.
inline int vlt_BuildSearchProgram(const VLT_POSTFIX *program, int count, int32_t value,
                                  int *termCount, VLT_TERM **terms, int *nodeCount,
                                  VLT_OPNODE **nodes, VLT_STATUS *gsp) {
  return vlt_BuildOperatorTree(program, count, value, termCount, terms, nodeCount, nodes, gsp);
}

// Frees the range lists the program owns and the array; null is ignored.
void vlt_FreePostfix(VLT_POSTFIX *program, int count);
// Frees a block when the pointer is not null.
void vlt_FreeIfSet(void *p);
// The difference of two 32-bit values (the order of operand lists).
int vlt_CompareInt32(const void *a, const void *b);

// ---- Term options (value from the character after the option character to `end`) ----------
int vlt_OptPrecision(const vlt_uchar *v, const vlt_uchar *end, VLT_POSTFIX *el, VLT_CPDESC desc,
                     VLT_STATUS *gsp);
int vlt_OptRange(const vlt_uchar *v, const vlt_uchar *end, VLT_POSTFIX *el, VLT_CPDESC desc,
                 VLT_STATUS *gsp);
int vlt_OptCasesens(const vlt_uchar *v, const vlt_uchar *end, VLT_POSTFIX *el, VLT_CPDESC desc,
                    VLT_STATUS *gsp);
int vlt_OptMask(const vlt_uchar *v, const vlt_uchar *end, VLT_POSTFIX *el, VLT_CPDESC desc,
                VLT_STATUS *gsp);
int vlt_OptWeight(const vlt_uchar *v, const vlt_uchar *end, VLT_POSTFIX *el, VLT_CPDESC desc,
                  VLT_STATUS *gsp);
int vlt_OptStart(const vlt_uchar *v, const vlt_uchar *end, VLT_POSTFIX *el, VLT_CPDESC desc,
                 VLT_STATUS *gsp);

// ---- Characters of the condition language ----------------------------------------------------
// The special character at `position` 0-8 (precision, range, case, mask, weight, start, blank,
// '(', ')') as a single byte of code-page index `cp`.
vlt_uchar vlt_QuerySpecialChar(int cp, int position);
vlt_uchar vlt_QueryQuoteChar(int cp);
vlt_uchar vlt_QueryNotChar(int cp);
// The byte of an ASCII character of the language in code page `cp`: itself, or on the host
// (EBCDIC) pages its EBCDIC position (a literal ASCII byte there is a control byte or, for '@',
// the blank).
vlt_uchar vlt_QueryCharByte(int cp, char ascii);
// The operator characters '*', '+', '-' and '#' in code page `cp`.
vlt_uchar vlt_QueryOperatorChar(int cp, char op);
// The single-byte letter or digit of an internal character as ASCII (vlt_ToSingleByte, with the
// EBCDIC letters and digits of the host double-byte pages turned back into ASCII).
int vlt_QueryAscii(VLT_CPDESC desc, const vlt_uchar *ch);

// Fuzz entry: random queries in several code pages and random order strings through parsing,
// folding and tree building; traps when a successful parse does not end in one consistent tree.
int vltQueryFuzzEntry(const uint8_t *data, size_t size);
