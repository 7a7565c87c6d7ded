// The n-gram engine's interface records: creation parameters and documents, search conditions,
// ranking and result descriptions, hits, the shared term record, and the reserved-field checks.
//
// Records without pointers keep their byte layout exactly (VLT_OPERATOR 36, VLT_RANGE 8,
// VLT_OCC 16, VLT_CPARM 40, VLT_SYSPARM 48), so that such a record means the same bytes to both
// sides of the interface. Records with pointers are in-memory interfaces of this 64-bit build:
// their fields keep the layout's order and widths and every
// reserved area is a named field, but pointers take 8 bytes at their natural alignment. The
// reserved-field checks walk a table of these named fields, never byte offsets.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ngram/base/vltstatus.h"
#include "ngram/text/vltchar.h"

// ---- Creation records -------------------------------------------------------------------------

struct VLT_CPARM {
  uint8_t index_type;     // n-gram length 1-3 (0 or above 3: 2)
  uint8_t codepage;       // code-page index 1-36
  uint8_t index_purpose;  // 0 text index, 3 item index
  uint8_t disable;        // bit 0 fold case, bit 1 no sentence-end patterns
  int32_t vvglength;      // block length
  uint8_t word_rule;      // 0 letters, 1 letters and digits
  uint8_t xgram_length;   // X part n-gram length (0 or above 3: 3)
  uint8_t reserved10[30];
};
static_assert(sizeof(VLT_CPARM) == 40 && offsetof(VLT_CPARM, vvglength) == 4 &&
                  offsetof(VLT_CPARM, reserved10) == 10,
              "VLT_CPARM layout");

struct VLT_SYSPARM {
  int32_t poolsize;
  int32_t poolsizedelta;
  int32_t filemax;
  uint8_t displaylog;  // 'D' or 'N'
  uint8_t reserved13[35];
};
static_assert(sizeof(VLT_SYSPARM) == 48 && offsetof(VLT_SYSPARM, reserved13) == 13,
              "VLT_SYSPARM layout");

struct VLT_FLDBOUNDARY {
  uint16_t fld_number;
  uint8_t reserved2[2];
  const char *fld_start_ptr;
  const char *fld_end_ptr;
  uint8_t reserved12[20];
};

struct VLT_BOUNDARY {
  int32_t count;                     // delimiters
  const int16_t *delimiter_NO;       // delimiter numbers 1-32, 0 (a sentence end), or 39
  const char *const *boundary_ptr;   // places in the document text
  uint8_t mode;                      // 0, or 1 on a Hangul code page
  uint8_t reserved13[3];
  int32_t fld_count;                 // field boundaries
  const VLT_FLDBOUNDARY *fld_boundary;
  uint8_t reserved24[20];
};

struct VLT_ITEM {
  int16_t item_number;
  uint8_t item_type;  // 'C' character, 'N' numeric
  uint8_t reserved3[17];
  const char *char_ptr;
  int16_t char_len;
  uint8_t reserved26[22];
  double num_value;
  uint8_t reserved56[16];
};

struct VLT_DOCENTRY {
  const char *docmp;
  int32_t doclen;
  int32_t docno;
  VLT_BOUNDARY boundary;
};

struct VLT_ITEMDOCENTRY {
  int32_t docno;
  int32_t item_num;
  const VLT_ITEM *item;
};

// ---- Search records ---------------------------------------------------------------------------

struct VLT_OPERATOR {
  uint8_t op;  // 'A', 'O', 'N', 'D'
  uint8_t reserved1;
  int16_t op_dlmno;
  int32_t discon_count;
  uint8_t reserved8[28];
};
static_assert(sizeof(VLT_OPERATOR) == 36 && offsetof(VLT_OPERATOR, discon_count) == 4,
              "VLT_OPERATOR layout");

struct VLT_RANGE {
  int32_t start;
  int32_t end;
};
static_assert(sizeof(VLT_RANGE) == 8, "VLT_RANGE layout");

struct VLT_OPTION {
  VLT_OPERATOR Operator;
  uint8_t casesens;
  uint8_t reserved37;
  int16_t precision;
  int32_t rangenum;
  VLT_RANGE *range;
  int16_t range_dlmno;
  uint8_t start_option;
  uint8_t stemming;
  uint8_t mask[2];
  int16_t fld_number;
  uint8_t carried[4];  // copied into each word, not checked
  uint8_t reserved60[24];
};

struct VLT_RESULT;
struct VLT_STRUCTWORD;
struct VLT_CONDITEM;

struct VLT_COND {
  VLT_RESULT *scope;
  int32_t discon_count;
  int32_t aux_count;
  uint8_t codepage;
  uint8_t reserved13[14];
  uint8_t cond_type;  // 1 simple, 2 query, 3 structured, 4 items
  const char *simple_query;
  VLT_OPTION simple_option;
  uint8_t reserved116[8];
  const char *query;
  uint8_t reserved128[8];
  int32_t struct_num;
  VLT_STRUCTWORD *struct_word;
  const char *struct_order;
  const char *frqfn;
  uint8_t reserved152[8];
  int32_t item_num;
  VLT_CONDITEM *item;
  const char *item_order;
  int32_t term_discon_count;
  uint8_t reserved176[60];
};

struct VLT_STRUCTWORD {
  uint8_t type;  // 'W' or 'B'
  uint8_t start_option;
  uint8_t casesens;
  uint8_t stemming;
  const char *wordp;
  int16_t wordlen;
  int16_t precision;
  int32_t rangenum;
  VLT_RANGE *range;
  int16_t range_dlmno;
  int16_t fld_number;
  uint8_t reserved24[8];
  uint8_t mask[2];
  uint8_t reserved34[2];
  int16_t weight;
  uint8_t reserved38[2];
  int32_t hitcount;
  uint8_t carried[4];
  uint8_t reserved48[12];
};

struct VLT_CONDITEM {
  int16_t item_number;
  uint8_t item_type;  // 'C', 'N', 'S', 'B'
  uint8_t reserved3[9];
  const char *char_ptr;
  int16_t char_len;
  uint8_t char_mask[2];
  int16_t char_precision;
  uint8_t char_casesens;
  uint8_t reserved23[17];
  double num_min_value;
  double num_max_value;
  uint8_t num_min_equal;
  uint8_t num_max_equal;
  uint8_t reserved58[18];
  const char *backref_fname;
  int16_t backref_fnlen;
  uint8_t reserved82[10];
  int32_t set_num;
  const double *set_value;
};

struct VLT_RANKINFO {
  int32_t rankcount;
  void *rankdoc;
  uint8_t weight_option;
  uint8_t howto_operate;
  uint8_t reserved10[14];
};

struct VLT_RESULT {
  uint8_t res_type;
  uint8_t res_dataform;
  uint8_t reserved2[13];
  uint8_t flags15;  // bit 0x80: unranked, usable as a scope; not checked
  int32_t result_docnum;
  int32_t result_occnum;
  uint8_t reserved24[20];
  char res_fname[192];
  uint8_t reserved236[8];
  void *res_handle;
  int32_t res_handle_memory;
  int32_t term_count_max;
  int32_t term_num;
  int32_t *term_count;
  uint8_t reserved264[52];
};

struct VLT_OCC {
  uint32_t occ_doc;
  int32_t occ_pos;
  uint16_t occ_len;
  uint8_t occ_weight;
  uint8_t occ_rule;
  int32_t occ_term;
};
static_assert(sizeof(VLT_OCC) == 16 && offsetof(VLT_OCC, occ_len) == 8 &&
                  offsetof(VLT_OCC, occ_term) == 12,
              "VLT_OCC layout");

// ---- The term record --------------------------------------------------------------------------

// Alternatives of one character of a word term: up to 16 other characters with a weight each.
struct VLT_ALTSLOT {
  vlt_uchar ch[6];
  int16_t weight;
};
struct VLT_ALTENTRY {
  int16_t count;
  VLT_ALTSLOT slot[16];
};

typedef void (*VltClassSetFn)(int kind, vlt_uchar *ch, int value, int width);
typedef int (*VltClassTestFn)(int kind, const vlt_uchar *ch, int value, int width);
struct VLT_STEMWORK;
// The stemmer of a term: without a document word marks the query's stems and gives the shortest
// stem's byte length; with one answers whether the two share a stem.
typedef int (*VltStemFn)(VLT_STEMWORK *work, int width, int *shortest, const vlt_uchar *docWord,
                         int docLen, int utf8, VLT_STATUS *gsp);

// One term of a search: the condition language, the condition conversion and the search driver
// share it. The first part is what parsing and conversion fill; the rest is what term
// preparation adds and what search execution works with.
struct VLT_TERM {
  // Filled by parsing and conversion.
  uint8_t type;          // 'W' word, 'B' BACKREF file, 'D' whole document, 'E'/'F'/'S' items
  uint8_t start_option;  // 'S' or 0
  uint8_t casesens;      // 'N' case ignored, 'C' case counts
  uint8_t stemming;      // 1: stem the word
  vlt_uchar *wordp;        // word in internal form (or a file name in the caller's code page)
  int16_t wordlen;         // bytes
  int16_t precision;       // 1-100
  int32_t rangenum;        // 0 none, -1 every unit, n ranges
  VLT_RANGE *range;
  int16_t range_dlmno;
  int16_t fld_number;
  uint8_t mask[2];          // mask characters as single bytes
  int16_t weight;           // 0: not given (100 after preparation)
  uint8_t optflags;         // bit 0: precision written with a leading '_'
  uint8_t partial;          // 'N': a partial word
  vlt_uchar maskInternal[2][6];  // any-length mask, one-character mask in internal form
  uint8_t carried[4];       // bytes 44-47 of a structured word
  int16_t structWordNo;     // struct_word entry it came from, -1 none
  int32_t total;            // output: documents with hits
  // Item terms.
  int16_t itemNo;
  vlt_uchar itemHead[6];
  vlt_uchar itemTail[6];
  vlt_uchar *keys[2];       // 'F': keys of the two bounds; 'S': the key list
  int32_t keyLen[2];
  uint8_t inclusion[2];     // 'I' or 'X'
  int32_t keyCount;         // 'S': number of keys
  vlt_uchar **keyList;
  int32_t *keyLenList;      // 'S': the length of each key of the list
  int32_t slotWidth;        // text items: slot checking values
  int32_t slotCount;
  // Added by term preparation.
  int16_t charWidth;
  uint8_t wordRule;
  VltScanFn scanner;
  VltHangulKindFn startCheck;
  VltClassSetFn keyBuilder;
  VltClassTestFn classTest;
  VltStemFn stem;
  VLT_STEMWORK *stemWork;
  VLT_ALTENTRY *alternatives;  // one entry per character of the word, or null
  int32_t altCount;
  int32_t maskLead;
  int32_t maskTrail;
  int16_t termNumber;          // position among the condition's terms
};

// ---- Reserved-field checks --------------------------------------------------------------------
// Each does nothing for a null record and sets 128 with its errcode when a reserved field holds a
// non-zero byte (the boundary check reports 1705 before it looks at the entries, 1706 for them).
void vlt_CheckCondReserved(const VLT_COND *cond, VLT_STATUS *gsp);          // 1700
void vlt_CheckOptionReserved(const VLT_OPTION *option, VLT_STATUS *gsp);    // 1701
void vlt_CheckRankReserved(const VLT_RANKINFO *rank, VLT_STATUS *gsp);      // 1702
void vlt_CheckResultReserved(const VLT_RESULT *result, VLT_STATUS *gsp);    // 1703
void vlt_CheckCparmReserved(const VLT_CPARM *cparm, VLT_STATUS *gsp);       // 1704
void vlt_CheckBoundaryReserved(const VLT_BOUNDARY *b, VLT_STATUS *gsp);     // 1705, 1706
void vlt_CheckSysparmReserved(const VLT_SYSPARM *sysp, VLT_STATUS *gsp);    // 1707
void vlt_CheckItemReserved(const VLT_ITEM *item, VLT_STATUS *gsp);          // 1708
void vlt_CheckStructWordReserved(const VLT_STRUCTWORD *w, VLT_STATUS *gsp); // 1709
void vlt_CheckCondItemReserved(const VLT_CONDITEM *item, VLT_STATUS *gsp);  // 1710

// An empty routine (called first by some exports).
void vlt_no_op(VLT_STATUS *gsp);

// ---- Parameter traces (only while tracing is on) -----------------------------------------------
void vlt_TraceCond(const VLT_COND *cond);
void vlt_TraceRankInfo(const VLT_RANKINFO *rinfp);
void vlt_TraceResult(const VLT_RESULT *resp);
