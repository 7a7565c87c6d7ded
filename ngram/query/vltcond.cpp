// Search-condition conversion: simple queries, condition-language queries, structured words and
// items into one postfix program whose terms the search prepares and evaluates.
//
// Design. Each shape ends in the same VLT_CONVOUT: the program and the buffers its terms point
// into (one converted-text buffer, the copy of a parsed order string, the blocks of item keys).
// vlt_FreeConverted releases all of it, also after a failure part of the way.
//
// Invariants:
//   (1) every buffer size is computed in 64 bits and refused with the shape's memory error when it
//       would not fit an int, so no size wraps;
//   (2) nothing from the caller is followed before it is checked: texts and lengths of words and
//       items, operand numbers against the word or item count, and a range count against its
//       range pointer;
//   (3) a term's word points either into textBuf (internal form), into the caller's own record
//       (BACKREF paths) or, for a document-list name of a query, into the caller's query text.
#include "ngram/query/vltcond.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ngram/text/vltnorm.h"
#include "ngram/text/vltstem.h"

namespace {

// The limit lies 15 below the largest int, so a size or length that passes it can be cast to int.
// It is compared as a 64-bit value, before the narrowing.
const int64_t kMaxBlock = 0x7FFFFFF0;

// A block of item keys, chained for freeing.
struct KeyBlock {
  KeyBlock *next;
  // The 16-byte alignment puts the payload at an offset that is a multiple of 16, so the pointer
  // array that vlt_ConvSetItem lays at its start is properly aligned.
  alignas(16) unsigned char data[1];
};

// Hands out zeroed memory and links the block into out->keyBlocks before returning it. A
// conversion that fails later therefore needs no cleanup of its own: vlt_FreeConverted finds the
// block through the chain. Null means either a refused size or no memory.
void *keyAlloc(VLT_CONVOUT *out, int64_t size) {
  if (size < 0 || size > kMaxBlock) return nullptr;
  void *raw = std::calloc(1, offsetof(KeyBlock, data) + static_cast<size_t>(size) + 16);
  if (!raw) return nullptr;
  KeyBlock *b = static_cast<KeyBlock *>(raw);
  b->next = static_cast<KeyBlock *>(out->keyBlocks);
  out->keyBlocks = b;
  return b->data;
}

// Appends one element to the growing program (64 elements at a time).
bool append(VLT_CONVOUT *out, int *cap, const VLT_POSTFIX &el) {
  if (out->count == *cap) {
    // Grows by half the capacity but by at least 64 elements, so from empty the capacity runs 64,
    // 128, 192, 288. The 64-bit sum keeps the byte check on the next line meaningful.
    int64_t want = static_cast<int64_t>(*cap) + (*cap / 2 > 64 ? *cap / 2 : 64);
    if (want * static_cast<int64_t>(sizeof(VLT_POSTFIX)) > kMaxBlock) return false;
    // The result goes into a separate pointer because a failed realloc leaves the old array
    // allocated. out->program must keep pointing at it so that vlt_FreeConverted can release the
    // elements made so far.
    void *g = std::realloc(out->program, static_cast<size_t>(want) * sizeof(VLT_POSTFIX));
    if (!g) return false;
    out->program = static_cast<VLT_POSTFIX *>(g);
    *cap = static_cast<int>(want);
  }
  out->program[out->count++] = el;
  return true;
}

VLT_POSTFIX blankElement() {
  VLT_POSTFIX el;
  std::memset(&el, 0, sizeof el);
  // Zero would be a usable operand index, so "no operand" has to be -1.
  el.itemNo = -1;
  return el;
}

// Normalises a caller's query into a new buffer of length x width + 1 bytes; answers the internal
// length, or -1 when the buffer cannot be had (nothing set), or -2 after a normalisation failure.
int normalizeQuery(VLT_CPDESC desc, const char *text, vlt_uchar **buf, VLT_STATUS *gsp) {
  size_t len = std::strlen(text);
  int w = vlt_CharWidth(desc);
  int64_t size = static_cast<int64_t>(len) * w + 1;
  if (len > static_cast<size_t>(kMaxBlock) || size > kMaxBlock) return -1;
  *buf = static_cast<vlt_uchar *>(std::calloc(static_cast<size_t>(size), 1));
  if (!*buf) return -1;
  int n = 0;
  // The capacity passed is one less than the allocation, which keeps a byte for the terminator.
  // For 10 bytes of text and width 2 the buffer has 21 bytes and the normalisation may fill 20.
  if (vlt_NormalizeWord(desc, reinterpret_cast<const vlt_uchar *>(text), static_cast<int>(len), *buf,
                        static_cast<int>(size - 1), &n, VLT_TEXT_FLAGS, gsp) != 0)
    return -2;
  (*buf)[n] = 0;
  return n;
}

}  // namespace

// `out` must have been cleared once, as every conversion does first, since all its pointers are
// followed here. The words of the terms are not freed singly, because they point into buffers or
// caller records. The final clearing leaves no stale pointers behind.
void vlt_FreeConverted(VLT_CONVOUT *out) {
  if (!out) return;
  vlt_FreePostfix(out->program, out->count);
  std::free(out->textBuf);
  std::free(out->orderCopy);
  KeyBlock *b = static_cast<KeyBlock *>(out->keyBlocks);
  while (b) {
    KeyBlock *next = b->next;
    std::free(b);
    b = next;
  }
  std::memset(out, 0, sizeof *out);
}

// ---- Simple query --------------------------------------------------------------------------

int vlt_ConvSimpleCond(VLT_CPDESC desc, const char *simple_query, const VLT_OPTION *option,
                       VLT_CONVOUT *out, VLT_STATUS *gsp) {
  // Clearing comes before the argument checks so that even the earliest error return leaves a
  // structure vlt_FreeConverted can take.
  std::memset(out, 0, sizeof *out);
  if (!simple_query || !*simple_query) return vlt_SetError(gsp, 25, 1069);
  if (option->casesens != 'C' && option->casesens != 'N') return vlt_SetError(gsp, 106, 1073);
  // Two equal mask characters could not be told apart. The test applies only when the first is
  // set, so leaving both at zero is accepted.
  if (option->mask[0] && option->mask[0] == option->mask[1]) return vlt_SetError(gsp, 111, 1074);
  if (option->rangenum > 0 && !option->range) return vlt_SetError(gsp, 27, 1647);
  int n = normalizeQuery(desc, simple_query, &out->textBuf, gsp);
  if (n == -1) return vlt_SetError(gsp, 11, 1075);
  if (n < 0) return gsp->retcode;
  if (n == 0) return vlt_SetError(gsp, 25, 1076);
  const int w = vlt_CharWidth(desc);
  const vlt_uchar quote = vlt_QueryQuoteChar(desc.b[1]);
  vlt_uchar *p = out->textBuf, *end = out->textBuf + n;
  int cap = 0;
  int words = 0;
  // Runs only while a whole character of w bytes is left, so no comparison reads past the end of
  // the converted text.
  while (end - p >= w) {
    if (vlt_IsBlankChar(p, w)) {
      p += w;
      continue;
    }
    vlt_uchar *start = p, *stop = p;
    if (vlt_CompareCpChar(desc, p, quote) == 0) {
      // A quoted word: a doubled quote stands for one; the word is compacted within its quotes.
      start = p + w;
      // `put` marks where the next kept character goes and never passes the reading position q, so
      // compacting in place cannot overwrite unread text. With width 1, "a""b" in its quotes has
      // its bytes at 0 to 5: a stays at 1, one quote at 2, b moves from 4 to 3, and the word is
      // the 3 bytes from 1 to 3.
      vlt_uchar *put = start, *q = start;
      for (;;) {
        // Reaching the end here means the closing quote is missing. The query is refused rather
        // than taking the rest of the text as a word.
        if (end - q < w) return vlt_SetError(gsp, 105, 1077);
        if (vlt_CompareCpChar(desc, q, quote) == 0) {
          if (end - q >= 2 * w && vlt_CompareCpChar(desc, q + w, quote) == 0) {
            std::memmove(put, q, static_cast<size_t>(w));
            put += w;
            q += 2 * w;
            continue;
          }
          break;
        }
        if (put != q) std::memmove(put, q, static_cast<size_t>(w));
        put += w;
        q += w;
      }
      // An empty pair of quotes is an error, but four quotes in a row are a valid word: the middle
      // two collapse into one quote character and the last one closes.
      if (put == start) return vlt_SetError(gsp, 105, 1078);
      stop = put;
      // Scanning resumes right behind the closing quote, and no blank is required there: "ab"cd
      // gives the two words ab and cd. A quote inside an unquoted word, as in ab"cd, is an
      // ordinary character.
      p = q + w;
    } else {
      while (end - p >= w && !vlt_IsBlankChar(p, w)) p += w;
      stop = p;
    }
    // wordlen is a 16-bit field and counts bytes of the internal form, so with width 2 the longest
    // word has 16383 characters.
    if (stop - start > 0x7FFF) return vlt_SetError(gsp, 101, 1124);
    VLT_POSTFIX el = blankElement();
    el.kind = VLT_PF_TERM;
    VLT_TERM &t = el.winfoX;
    t.type = 'W';
    t.wordp = start;
    t.wordlen = static_cast<int16_t>(stop - start);
    t.precision = option->precision;
    t.rangenum = option->rangenum;
    // Every term shares the caller's range array. It is not copied, so it has to stay valid as
    // long as the program is used.
    t.range = option->range;
    t.range_dlmno = option->range_dlmno;
    t.start_option = option->start_option;
    t.casesens = option->casesens;
    t.stemming = option->stemming;
    t.mask[0] = option->mask[0];
    t.mask[1] = option->mask[1];
    t.fld_number = option->fld_number;
    std::memcpy(t.carried, option->carried, sizeof t.carried);
    t.structWordNo = -1;
    if (t.stemming == 1) t.stem = vlt_StemMatch;
    if (!append(out, &cap, el)) return vlt_SetError(gsp, 11, 1079);
    ++words;
  }
  // A query of blanks only can pass the length check above and still give no word, so the count is
  // tested again before an operator is written.
  if (words == 0) return vlt_SetError(gsp, 25, 1076);
  // One operator closes the program and takes all words at once: three words give term, term,
  // term, operator with operands = 3. A single word still gets its operator, with operands = 1,
  // and any letter other than A, D or N becomes OR.
  VLT_POSTFIX op = blankElement();
  switch (option->Operator.op) {
    case 'A': op.kind = VLT_PF_AND; break;
    case 'D': op.kind = VLT_PF_PROX; break;
    case 'N': op.kind = VLT_PF_NOT; break;
    default: op.kind = VLT_PF_OR; break;
  }
  op.Operator = option->Operator;
  // The clamp only keeps the 16-bit conversion in range. A larger count is refused on the next
  // line, before the element is appended.
  op.operands = static_cast<int16_t>(words > 0x7FFF ? 0x7FFF : words);
  if (words > 0x7FFF) return vlt_SetError(gsp, 11, 1079);
  if (!append(out, &cap, op)) return vlt_SetError(gsp, 11, 1079);
  return 0;
}

// ---- Condition-language query --------------------------------------------------------------

int vlt_ConvQueryCond(VLT_CPDESC desc, const char *query, VLT_CONVOUT *out, VLT_STATUS *gsp) {
  std::memset(out, 0, sizeof *out);
  if (!query || !*query) return vlt_SetError(gsp, 25, 1058);
  int n = normalizeQuery(desc, query, &out->textBuf, gsp);
  if (n == -1) return vlt_SetError(gsp, 25, 1062);
  if (n < 0) return gsp->retcode;
  if (n == 0) return vlt_SetError(gsp, 25, 1063);
  // The parser receives the caller's text beside the converted one, because document-list names
  // point into it; the query string must therefore outlive the program. Its length fits an int,
  // since normalizeQuery has already refused longer texts.
  VltQuerySource src{out->textBuf, reinterpret_cast<const vlt_uchar *>(query),
                     static_cast<int>(std::strlen(query))};
  if (vlt_ParseQuery(out->textBuf, n, &out->program, &out->count, desc, &src, vlt_QueryToken, gsp) != 0)
    return gsp->retcode;
  if (out->count == 0) return vlt_SetError(gsp, 25, 1064);
  return 0;
}

// ---- Order strings -------------------------------------------------------------------------

namespace {

// Copies and parses an order string. Answers 0 or the retcode set.
int parseOrder(const char *order, VLT_CONVOUT *out, int copyError, int emptyError, VLT_STATUS *gsp) {
  size_t len = std::strlen(order);
  if (len > static_cast<size_t>(kMaxBlock)) return vlt_SetError(gsp, 11, copyError);
  // The parser works on a copy owned by `out`, so the caller's order string is neither changed nor
  // needed after the conversion. The two error codes are parameters because structured words and
  // items report the same failures under different numbers.
  out->orderCopy = static_cast<char *>(std::malloc(len + 1));
  if (!out->orderCopy) return vlt_SetError(gsp, 11, copyError);
  std::memcpy(out->orderCopy, order, len + 1);
  vlt_uchar *text = reinterpret_cast<vlt_uchar *>(out->orderCopy);
  // An order string is parsed with descriptor 0, whatever code page the condition has, and with
  // vlt_OrderToken, so its operands are numbers instead of words.
  if (vlt_ParseQuery(text, static_cast<int>(len), &out->program, &out->count, vlt_MakeCpDesc(0),
                     nullptr, vlt_OrderToken, gsp) != 0)
    return gsp->retcode;
  if (out->count == 0) return vlt_SetError(gsp, 102, emptyError);
  return 0;
}

// Turns an operand into a whole-document term with no word and no record behind it. Type 'D' is
// what VLTconvertSearchCond looks for when it drops such operands.
void wholeDocTerm(VLT_POSTFIX *el) {
  std::memset(&el->winfoX, 0, sizeof el->winfoX);
  el->winfoX.type = 'D';
  el->winfoX.structWordNo = -1;
}

}  // namespace

// ---- Structured words ----------------------------------------------------------------------

int vlt_BindStructWords(VLT_CPDESC desc, int32_t struct_num, const VLT_STRUCTWORD *struct_word,
                        VLT_CONVOUT *out, VLT_STATUS *gsp) {
  // Works in two passes: the first checks each operand and adds up the text space, the second
  // fills the terms. The text buffer is thus allocated once at its full size and never moves, so
  // word pointers already stored stay valid.
  const int w = vlt_CharWidth(desc);
  int64_t room = 0;
  for (int i = 0; i < out->count; ++i) {
    VLT_POSTFIX &el = out->program[i];
    if (el.kind != VLT_PF_TERM) continue;
    if (el.whole_doc == 'Y') {
      wholeDocTerm(&el);
      continue;
    }
    if (el.itemNo < 0 || el.itemNo >= struct_num) return vlt_SetError(gsp, 102, 1094);
    const VLT_STRUCTWORD &sw = struct_word[el.itemNo];
    // Only words and BACKREF files have a term search; each needs its text.
    if ((sw.type != 'W' && sw.type != 'B') || !sw.wordp || sw.wordlen <= 0)
      return vlt_SetError(gsp, 2, 1645);
    if (sw.rangenum > 0 && !sw.range) return vlt_SetError(gsp, 27, 1647);
    // Space is counted per operand, not per record: a word the order string names twice is
    // converted twice, each time into its own place. BACKREF paths take no space because they stay
    // in the caller's record.
    if (sw.type == 'W') room += static_cast<int64_t>(sw.wordlen) * w;
  }
  if (room > kMaxBlock) return vlt_SetError(gsp, 11, 1617);
  if (room > 0) {
    out->textBuf = static_cast<vlt_uchar *>(std::calloc(static_cast<size_t>(room) + 8, 1));
    if (!out->textBuf) return vlt_SetError(gsp, 11, 1617);
  }
  int64_t used = 0;
  for (int i = 0; i < out->count; ++i) {
    VLT_POSTFIX &el = out->program[i];
    if (el.kind != VLT_PF_TERM || el.whole_doc == 'Y') continue;
    const VLT_STRUCTWORD &sw = struct_word[el.itemNo];
    VLT_TERM &t = el.winfoX;
    std::memset(&t, 0, sizeof t);
    t.type = sw.type;
    t.start_option = sw.start_option;
    t.casesens = sw.casesens;
    t.stemming = sw.stemming;
    t.precision = sw.precision;
    t.rangenum = sw.rangenum;
    t.range = sw.range;
    t.range_dlmno = sw.range_dlmno;
    t.fld_number = sw.fld_number;
    t.mask[0] = sw.mask[0];
    t.mask[1] = sw.mask[1];
    t.weight = sw.weight;
    std::memcpy(t.carried, sw.carried, sizeof t.carried);
    // The 16-bit field holds at most 32767, so all higher operands record that same value. The
    // exact index remains in el.itemNo.
    t.structWordNo = static_cast<int16_t>(el.itemNo > 0x7FFF ? 0x7FFF : el.itemNo);
    if (t.stemming == 1) t.stem = vlt_StemMatch;
    if (sw.type == 'B') {
      t.wordp = reinterpret_cast<vlt_uchar *>(const_cast<char *>(sw.wordp));
      t.wordlen = sw.wordlen;
      continue;
    }
    int n = 0;
    // Each word gets the same wordlen x width bytes that the first pass counted. `used` later
    // advances by this capacity and not by the length produced, so with 5 bytes and width 2 the
    // next word starts 10 bytes on even if only 6 were written.
    int cap = static_cast<int>(static_cast<int64_t>(sw.wordlen) * w);
    if (vlt_NormalizeWord(desc, reinterpret_cast<const vlt_uchar *>(sw.wordp), sw.wordlen,
                          out->textBuf + used, cap, &n, VLT_TEXT_FLAGS, gsp) != 0)
      return gsp->retcode;
    t.wordp = out->textBuf + used;
    t.wordlen = static_cast<int16_t>(n);
    used += cap;
  }
  return 0;
}

int vlt_ConvStructCond(VLT_CPDESC desc, int32_t struct_num, const VLT_STRUCTWORD *struct_word,
                       const char *struct_order, VLT_CONVOUT *out, VLT_STATUS *gsp) {
  std::memset(out, 0, sizeof *out);
  if (struct_num <= 0 || !struct_word || !struct_order || !*struct_order)
    return vlt_SetError(gsp, 25, 1087);
  for (int32_t i = 0; i < struct_num; ++i) {
    // The check reports through gsp, so the failure is read there after each record. All records
    // are checked before parsing, including those the order string never names.
    vlt_CheckStructWordReserved(&struct_word[i], gsp);
    if (vlt_Failed(gsp)) return gsp->retcode;
  }
  if (parseOrder(struct_order, out, 1501, 1093, gsp) != 0) return gsp->retcode;
  return vlt_BindStructWords(desc, struct_num, struct_word, out, gsp);
}

// ---- Items ---------------------------------------------------------------------------------

int vlt_ConvCharItem(VLT_CPDESC desc, const VLT_CONDITEM *item, int n, VLT_TERM *term,
                     VLT_STATUS *gsp) {
  // Item errors carry `n`, the index in the caller's item array, as error code, so the caller can
  // tell which item was refused.
  if (item->item_number < 1 || item->item_number > 254) return vlt_SetError(gsp, 114, n);
  if (item->char_casesens != 'C' && item->char_casesens != 'N') return vlt_SetError(gsp, 106, n);
  if (item->char_precision < 1 || item->char_precision > 100) return vlt_SetError(gsp, 26, n);
  // The text is read by the normalisation after the walk: it must be there.
  if (item->char_len < 0 || (item->char_len > 0 && !item->char_ptr)) return vlt_SetError(gsp, 116, n);
  const int w = vlt_CharWidth(desc);
  std::memset(term, 0, sizeof *term);
  term->type = 'E';
  // This still points at the caller's unconverted text. The second loop of vlt_ConvItemCond
  // replaces pointer and length with the converted form, and finds these terms by type 'E'.
  term->wordp = reinterpret_cast<vlt_uchar *>(const_cast<char *>(item->char_ptr));
  term->wordlen = item->char_len;
  term->precision = item->char_precision;
  term->casesens = item->char_casesens;
  term->mask[0] = item->char_mask[0];
  term->mask[1] = item->char_mask[1];
  term->scanner = vlt_ScanItemWord;
  term->itemNo = item->item_number;
  (void)vlt_PutItemHead(item->item_number, w, term->itemHead);
  (void)vlt_PutItemTail(item->item_number, w, term->itemTail);
  term->slotWidth = 130;
  term->slotCount = 254;
  term->structWordNo = -1;
  return 0;
}

int vlt_ConvNumItem(const VLT_CONDITEM *item, int n, VLT_TERM *term, VLT_CONVOUT *out,
                    VLT_STATUS *gsp) {
  if (item->item_number <= 0) return vlt_SetError(gsp, 114, n);
  for (uint8_t e : {item->num_min_equal, item->num_max_equal})
    if (e != 'I' && e != 'X') return vlt_SetError(gsp, 116, n);
  // One block holds both bounds, 12 bytes each: the minimum at offset 0 and the maximum at 12. It
  // belongs to `out`, so the term must not be used after vlt_FreeConverted.
  vlt_uchar *keys = static_cast<vlt_uchar *>(keyAlloc(out, 2 * 12));
  if (!keys) return vlt_SetError(gsp, 11, 1507);
  std::memset(term, 0, sizeof *term);
  term->type = 'F';
  term->itemNo = item->item_number;
  term->keys[0] = keys;
  term->keys[1] = keys + 12;
  term->keyLen[0] = vlt_MakeNumItemKey(&item->num_min_value, item->item_number, 2, term->keys[0]);
  term->keyLen[1] = vlt_MakeNumItemKey(&item->num_max_value, item->item_number, 2, term->keys[1]);
  term->inclusion[0] = item->num_min_equal;
  term->inclusion[1] = item->num_max_equal;
  term->structWordNo = -1;
  return 0;
}

int vlt_ConvSetItem(const VLT_CONDITEM *item, int n, VLT_TERM *term, VLT_CONVOUT *out,
                    VLT_STATUS *gsp) {
  if (item->item_number <= 0) return vlt_SetError(gsp, 114, n);
  if (item->set_num <= 0 || !item->set_value) return vlt_SetError(gsp, 116, n);
  int64_t count = item->set_num;
  // The block holds three areas in order of falling alignment: key pointers, key lengths, then the
  // 12-byte keys. With 8-byte pointers and 3 values that is 72 bytes: pointers from 0, lengths
  // from 24, keys from 36. The product is made in 64 bits and keyAlloc refuses it when too large.
  int64_t size = count * static_cast<int64_t>(12 + sizeof(vlt_uchar *) + sizeof(int32_t));
  char *block = static_cast<char *>(keyAlloc(out, size));
  if (!block) return vlt_SetError(gsp, 11, 1507);
  std::memset(term, 0, sizeof *term);
  term->type = 'S';
  term->itemNo = item->item_number;
  term->keyList = reinterpret_cast<vlt_uchar **>(block);
  term->keyLenList = reinterpret_cast<int32_t *>(block + count * sizeof(vlt_uchar *));
  vlt_uchar *keys = reinterpret_cast<vlt_uchar *>(block + count * (sizeof(vlt_uchar *) + sizeof(int32_t)));
  for (int64_t i = 0; i < count; ++i) {
    term->keyList[i] = keys + 12 * i;
    term->keyLenList[i] = vlt_MakeNumItemKey(&item->set_value[i], item->item_number, 2, term->keyList[i]);
  }
  term->keyCount = item->set_num;
  term->keys[0] = keys;
  term->structWordNo = -1;
  return 0;
}

int vlt_ConvListItem(const VLT_CONDITEM *item, int n, VLT_TERM *term, VLT_STATUS *gsp) {
  if (!item->backref_fname || item->backref_fnlen < 1 || item->backref_fnlen > 192)
    return vlt_SetError(gsp, 107, n);
  std::memset(term, 0, sizeof *term);
  term->type = 'B';
  // The path is used in place, so the caller's record must outlive the program.
  term->wordp = reinterpret_cast<vlt_uchar *>(const_cast<char *>(item->backref_fname));
  term->wordlen = item->backref_fnlen;
  term->precision = 100;
  term->casesens = 'N';
  term->structWordNo = -1;
  return 0;
}

int vlt_ConvItemCond(VLT_CPDESC desc, int32_t item_num, const VLT_CONDITEM *item,
                     const char *item_order, VLT_CONVOUT *out, VLT_STATUS *gsp) {
  std::memset(out, 0, sizeof *out);
  if (item_num <= 0 || !item || !item_order || !*item_order) return vlt_SetError(gsp, 25, 1211);
  if (parseOrder(item_order, out, 1500, 1220, gsp) != 0) return gsp->retcode;
  const int w = vlt_CharWidth(desc);
  int64_t room = 0;
  for (int i = 0; i < out->count; ++i) {
    VLT_POSTFIX &el = out->program[i];
    // Items cannot be combined by proximity. Key blocks made for earlier operands may already hang
    // on `out` at this point and are freed with it.
    if (el.kind == VLT_PF_PROX) return vlt_SetError(gsp, 102, 1221);
    if (el.kind != VLT_PF_TERM) continue;
    if (el.whole_doc == 'Y') {
      wholeDocTerm(&el);
      continue;
    }
    int n = el.itemNo;
    if (n < 0 || n >= item_num) return vlt_SetError(gsp, 102, 1222);
    const VLT_CONDITEM &it = item[n];
    // Only items the order string names are checked, once for each mention.
    vlt_CheckCondItemReserved(&it, gsp);
    if (vlt_Failed(gsp)) return gsp->retcode;
    int rc;
    switch (it.item_type) {
      case 'C':
        rc = vlt_ConvCharItem(desc, &it, n, &el.winfoX, gsp);
        // Added before rc is looked at, so a refused negative length can get into the sum. That
        // has no effect, because the non-zero rc leaves the function before `room` is used.
        room += static_cast<int64_t>(it.char_len) * w;
        break;
      case 'N': rc = vlt_ConvNumItem(&it, n, &el.winfoX, out, gsp); break;
      case 'S': rc = vlt_ConvSetItem(&it, n, &el.winfoX, out, gsp); break;
      case 'B': rc = vlt_ConvListItem(&it, n, &el.winfoX, gsp); break;
      default: rc = vlt_SetError(gsp, 117, n); break;
    }
    if (rc != 0) return rc;
  }
  if (room > kMaxBlock) return vlt_SetError(gsp, 11, 1616);
  if (room > 0) {
    out->textBuf = static_cast<vlt_uchar *>(std::calloc(static_cast<size_t>(room) + 8, 1));
    if (!out->textBuf) return vlt_SetError(gsp, 11, 1616);
  }
  int64_t used = 0;
  for (int i = 0; i < out->count; ++i) {
    VLT_TERM &t = out->program[i].winfoX;
    // Only character items need converting; the other types already hold their keys, a path or
    // nothing.
    if (out->program[i].kind != VLT_PF_TERM || t.type != 'E') continue;
    int cap = static_cast<int>(static_cast<int64_t>(t.wordlen) * w);
    int n = 0;
    // An empty item text is allowed: the normalisation is skipped, the length stays 0, and the
    // word pointer is null when no item had any text. Item texts use VLT_WORD_FLAGS, whereas
    // queries and structured words use VLT_TEXT_FLAGS.
    if (t.wordlen > 0 &&
        vlt_NormalizeWord(desc, t.wordp, t.wordlen, out->textBuf + used, cap, &n, VLT_WORD_FLAGS, gsp) != 0)
      return gsp->retcode;
    t.wordp = out->textBuf ? out->textBuf + used : nullptr;
    t.wordlen = static_cast<int16_t>(n);
    // Advances by the reserved capacity so that the offsets add up to the `room` counted in the
    // first loop.
    used += cap;
  }
  return 0;
}
