// The definition-file parser.
//
// A definition file is text in the dictionary's code page, made of group definition blocks:
//   :WORDS [:SYNONYM | :RELATED[(n)]]      block head
//   word [:strength]                       a member (strength 1-100, default 100)
//   .KEYWORD[(n)] word [:strength]         a relation line: the members stand in that relation
//                                          to the word (.SYNONYM_OF .RELATED_TO .LOWER_THAN
//                                          .HIGHER_THAN; n a user relation 1-128)
// Lines starting with "*" or "#" are comments; blank lines are skipped.
//
// Design: nuxt_ReadLine keeps one pending line (the head of the next block stays pending while
// the current block ends); nuxt_ReadBlock parses lines into 16-byte entries whose normalised
// words live in one text buffer, drops invalid blocks with a warning and removes repeated words.
// Invariants:
//   (1) a line holds at most 255 bytes; a longer physical line is cut and its rest skipped;
//   (2) line numbers count physical lines, a CR LF pair once, whether a CR, an LF or the pair
//       ends a line;
//   (3) every entry's word is 1-128 normalised bytes inside the text buffer.
// Nothing here is shared between threads.
#include "thesaurus/nuxtparse.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ngram/text/vltnorm.h"

namespace {

constexpr NUXT_RELCODE kMember{255, 0};

struct Keyword {
  const char *text;
  NUXT_RELCODE code;
  bool user;
};
const Keyword kHead[] = {{":SYNONYM", {3, 1}, false}, {":RELATED", {3, 2}, true}};
const Keyword kRelation[] = {{".SYNONYM_OF", {3, 1}, true},
                             {".RELATED_TO", {3, 2}, true},
                             {".LOWER_THAN", {2, 1}, true},
                             {".HIGHER_THAN", {1, 1}, true}};

// The next byte of the file: 0-255, -1 at the end, -2 on a read error.
int nextByte(NUXT_TEXTREADER *r) {
  if (r->inPos == r->inLen) {
    if (r->atEnd) return -1;
    const ptrdiff_t got = r->file.readAt(r->in, sizeof r->in, r->filePos);
    if (got < 0) return -2;
    if (got == 0) {
      r->atEnd = true;
      return -1;
    }
    r->filePos += got;
    r->inPos = 0;
    r->inLen = static_cast<size_t>(got);
  }
  return r->in[r->inPos++];
}

int peekByte(NUXT_TEXTREADER *r) {
  const int c = nextByte(r);
  if (c >= 0) --r->inPos;
  return c;
}

bool isSpaceForNumber(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Decimal integer with optional leading spaces and sign, as strtol reads it. Answers the bytes
// taken (0: no number); the value saturates far outside every range checked here.
size_t readDecimal(const char *p, size_t length, long *value) {
  size_t i = 0;
  while (i < length && isSpaceForNumber(p[i])) ++i;
  bool negative = false;
  if (i < length && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
  const size_t digits = i;
  long v = 0;
  while (i < length && p[i] >= '0' && p[i] <= '9') {
    if (v < 1000000) v = v * 10 + (p[i] - '0');
    ++i;
  }
  if (i == digits) return 0;
  *value = negative ? -v : v;
  return i;
}

void trim(const char *&p, size_t &n) {
  while (n && nuxt_IsBlank(static_cast<unsigned char>(*p))) ++p, --n;
  while (n && nuxt_IsBlank(static_cast<unsigned char>(p[n - 1]))) --n;
}

size_t tokenLength(const char *p, size_t n) {
  size_t i = 0;
  while (i < n && !nuxt_IsBlank(static_cast<unsigned char>(p[i]))) ++i;
  return i;
}

uint32_t inputError(NUXT_TEXTREADER *r, uint32_t reason, NUXT_STATUS *st) {
  return nuxt_SetInputError(st, reason, r->fname.c_str(), r->lineNo);
}

}  // namespace

bool nuxt_CheckFileParm(const NUXT_FILEPARM *fp, uint32_t ec, NUXT_STATUS *st) {
  if (!fp || fp->kind != NUXT_FILE_KIND || fp->format != NUXT_FORMAT_DEFAULT) {
    nuxt_SetError(st, NUXT_RC_PARM, ec);
    return false;
  }
  bool zero = true;
  for (uint8_t b : fp->reserved2) zero = zero && b == 0;
  for (uint8_t b : fp->reserved24) zero = zero && b == 0;
  for (uint8_t b : fp->reserved40) zero = zero && b == 0;
  if (!zero) {
    nuxt_SetError(st, NUXT_RC_RESERVED, ec);
    return false;
  }
  if (!fp->fname || !*fp->fname || std::strlen(fp->fname) >= 256) {
    nuxt_SetError(st, NUXT_RC_NAMELEN, ec);
    return false;
  }
  return true;
}

uint32_t nuxt_OpenText(NUXT_TEXTREADER *r, const NUXT_FILEPARM *fp, uint8_t codepage,
                       const char *mode, NUXT_STATUS *st) {
  r->fname = fp && fp->fname ? fp->fname : "";
  r->codepage = codepage;
  r->inPos = r->inLen = 0;
  r->filePos = 0;
  r->atEnd = false;
  r->start = r->length = 0;
  r->pending = false;
  r->prevCR = false;
  r->lineNo = r->headLine = 0;
  r->members = r->relWords = 0;
  r->textUsed = 0;
  try {
    r->entries.clear();
    r->entries.reserve(256);
    r->text.assign(8192, 0);
  } catch (const std::bad_alloc &) {
    return nuxt_SetError(st, NUXT_RC_MEMORY, 400);
  }
  const bool write = mode && mode[0] == 'w';
  if (r->file.open(r->fname.c_str(), write ? CoPlainFile::kCreate : CoPlainFile::kRead) != 0)
    return nuxt_SetError(st, NUXT_RC_OPEN, 450, r->fname.c_str());
  return 0;
}

uint32_t nuxt_CloseText(NUXT_TEXTREADER *r, NUXT_STATUS *st) {
  if (r->file.isOpen() && r->file.close() != 0)
    nuxt_SetError(st, NUXT_RC_CLOSE, 401, r->fname.c_str());
  std::vector<NuxtBlockEntry>().swap(r->entries);
  std::vector<uint8_t>().swap(r->text);
  return st ? st->retcode : 0;
}

uint32_t nuxt_ReadLine(NUXT_TEXTREADER *r, NUXT_STATUS *st) {
  if (r->pending) return 0;
  for (;;) {
    size_t n = 0;
    int c = 0;
    char terminator = 0;
    while (n < NUXT_LINE_MAX) {
      c = nextByte(r);
      if (c < 0) break;
      r->line[n++] = static_cast<char>(c);
      if (c == '\n' || c == '\r') {
        terminator = static_cast<char>(c);
        break;
      }
    }
    if (c == -2) return nuxt_SetError(st, NUXT_RC_READ, 451, r->fname.c_str());
    r->line[n] = '\0';
    if (n == 0 || r->line[0] == '\0') {  // the end of the file
      r->start = r->length = 0;
      ++r->lineNo;
      r->pending = true;
      return 0;
    }
    // Invariant (1): a line without its end is cut; the rest of the physical line is skipped.
    bool truncated = false;
    if (!terminator && peekByte(r) >= 0) {
      truncated = true;
      int s;
      while ((s = nextByte(r)) >= 0 && s != '\n' && s != '\r') {
      }
      if (s == -2) return nuxt_SetError(st, NUXT_RC_READ, 451, r->fname.c_str());
      if (s == '\n' || s == '\r') terminator = static_cast<char>(s);
    }
    // Invariant (2): an LF right after a CR ends the same line.
    if (!(r->line[0] == '\n' && r->prevCR)) ++r->lineNo;
    r->prevCR = terminator == '\r';
    const bool comment = r->line[0] == '*' || r->line[0] == '#';
    if (truncated && !comment)
      nuxt_Message(r->options, r->fname.c_str(),
                   "vltC701W: Warning: line %lu: Too long line.  Truncated.\n",
                   static_cast<unsigned long>(r->lineNo));
    if (comment) continue;
    const char *p = r->line;
    size_t len = std::strlen(r->line);  // a zero byte ends the text
    trim(p, len);
    if (len == 0) continue;
    r->start = static_cast<size_t>(p - r->line);
    r->length = len;
    r->pending = true;
    return 0;
  }
}

uint32_t nuxt_ParseUserNumber(NUXT_TEXTREADER *r, const char *text, size_t length, uint32_t *n,
                              size_t *used, NUXT_STATUS *st) {
  if (length == 0 || text[0] != '(') return inputError(r, NUXT_R_USERSTART, st);
  const char *close = static_cast<const char *>(std::memchr(text, ')', length));
  if (!close) return inputError(r, NUXT_R_USEREND, st);
  const size_t inner = static_cast<size_t>(close - text) - 1;
  long value = 0;
  size_t i = readDecimal(text + 1, inner, &value);
  if (i == 0) return inputError(r, NUXT_R_USERRANGE, st);
  while (i < inner && isSpaceForNumber(text[1 + i])) ++i;
  if (i != inner || value < 1 || value > 128) return inputError(r, NUXT_R_USERRANGE, st);
  *n = static_cast<uint32_t>(value);
  *used = static_cast<size_t>(close - text) + 1;
  return 0;
}

uint32_t nuxt_ParseKeyword(NUXT_TEXTREADER *r, NuxtKeywordTable table, const char *text,
                           size_t length, NUXT_RELCODE *code, size_t *used, NUXT_STATUS *st) {
  const size_t token = tokenLength(text, length);
  *used = token;
  if (token == 0) return 0;
  const Keyword *begin = table == NUXT_KW_HEAD ? kHead : kRelation;
  const Keyword *end = table == NUXT_KW_HEAD ? std::end(kHead) : std::end(kRelation);
  for (const Keyword *k = begin; k != end; ++k) {
    const size_t kl = std::strlen(k->text);
    if (token < kl || std::memcmp(text, k->text, kl) != 0) continue;
    if (token == kl) {
      *code = k->code;
      return 0;
    }
    if (!k->user) continue;
    // A user number may hold blanks before its ")": it runs to the ")" on the line, and the
    // token on to the next blank.
    uint32_t n = 0;
    size_t taken = 0;
    if (nuxt_ParseUserNumber(r, text + kl, length - kl, &n, &taken, st) != 0) return st->retcode;
    const size_t after = kl + taken;
    *used = after + tokenLength(text + after, length - after);
    *code = NUXT_RELCODE{k->code.cls, static_cast<uint8_t>(n + 127)};
    return 0;
  }
  return inputError(r, NUXT_R_RELATION, st);
}

uint32_t nuxt_ParseWord(NUXT_TEXTREADER *r, const char *text, size_t length, NUXT_RELCODE code,
                        NUXT_STATUS *st) {
  const char *p = text;
  size_t n = length;
  trim(p, n);
  uint8_t strength = 100;
  for (size_t i = n; i-- > 0;) {
    if (p[i] != ':' || (i > 0 && !nuxt_IsBlank(static_cast<unsigned char>(p[i - 1])))) continue;
    const char *s = p + i + 1;
    const size_t sn = n - i - 1;
    long value = 0;
    const size_t taken = sn ? readDecimal(s, sn, &value) : 0;
    if (taken == 0 || taken != sn) return inputError(r, NUXT_R_STRENGTH, st);
    if (value < 1 || value > 100) return inputError(r, NUXT_R_STRENGTHRANGE, st);
    strength = static_cast<uint8_t>(value);
    n = i;
    while (n && nuxt_IsBlank(static_cast<unsigned char>(p[n - 1]))) --n;
    break;
  }
  if (n == 0) return inputError(r, NUXT_R_EMPTYWORD, st);
  if (n > NUXT_MAX_WORD) return inputError(r, NUXT_R_LONGWORD, st);
  // Room for the normalised word: the text buffer grows in steps of 256 bytes.
  const size_t need = r->textUsed + 2 * n + 1;
  try {
    if (need >= r->text.size()) r->text.resize((r->textUsed + 2 * n + 256) / 256 * 256 + 256);
  } catch (const std::bad_alloc &) {
    return nuxt_SetError(st, NUXT_RC_MEMORY, 402);
  }
  char out[4 * NUXT_MAX_WORD + 16];
  int outLen = 0;
  VLT_STATUS vs;
  vlt_StatusClear(&vs);
  VLTnormalizeWord(r->codepage, p, static_cast<int>(n), out, static_cast<int>(sizeof out), &outLen,
                   3, &vs);
  if (vs.retcode != 0) {
    nuxt_CopyEngineStatus(st, &vs);
    return st->retcode;
  }
  if (outLen <= 0) return inputError(r, NUXT_R_EMPTYWORD, st);
  if (outLen > static_cast<int>(NUXT_MAX_KEY)) return nuxt_SetError(st, NUXT_RC_UNEXPECTED, 312);
  if (r->textUsed + static_cast<size_t>(outLen) > r->text.size()) {
    try {
      r->text.resize((r->textUsed + static_cast<size_t>(outLen) + 256) / 256 * 256);
    } catch (const std::bad_alloc &) {
      return nuxt_SetError(st, NUXT_RC_MEMORY, 402);
    }
  }
  std::memcpy(r->text.data() + r->textUsed, out, static_cast<size_t>(outLen));
  NuxtBlockEntry e;
  e.offset = static_cast<uint32_t>(r->textUsed);
  e.length = static_cast<uint32_t>(outLen);
  e.line = r->lineNo;
  e.strength = strength;
  e.code = code;
  try {
    r->entries.push_back(e);
  } catch (const std::bad_alloc &) {
    return nuxt_SetError(st, NUXT_RC_MEMORY, 404);
  }
  r->textUsed += static_cast<size_t>(outLen);
  return 0;
}

uint32_t nuxt_DedupBlock(NUXT_TEXTREADER *r, NUXT_STATUS *st) {
  if (r->entries.size() < 2) return 0;
  const uint8_t *text = r->text.data();
  auto compareWords = [text](const NuxtBlockEntry &a, const NuxtBlockEntry &b) {
    const int c = std::memcmp(text + a.offset, text + b.offset, std::min(a.length, b.length));
    if (c != 0) return c;
    return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
  };
  std::vector<NuxtBlockEntry> sorted;
  try {
    sorted = r->entries;
  } catch (const std::bad_alloc &) {
    return nuxt_SetError(st, NUXT_RC_MEMORY, 408);
  }
  std::sort(sorted.begin(), sorted.end(),
            [&](const NuxtBlockEntry &a, const NuxtBlockEntry &b) {
              const int c = compareWords(a, b);
              return c != 0 ? c < 0 : a.line > b.line;
            });
  std::vector<NuxtBlockEntry> members;
  std::vector<NuxtBlockEntry> relations;
  try {
    for (size_t i = 0; i < sorted.size(); ++i) {
      if (i > 0 && compareWords(sorted[i], sorted[i - 1]) == 0) {
        size_t kept = i - 1;
        while (kept > 0 && compareWords(sorted[kept], sorted[kept - 1]) == 0) --kept;
        nuxt_Message(r->options, r->fname.c_str(),
                     "vltC705W: Warning: line %lu: Equivalent to the word in line %lu.  "
                     "Discarded.\n",
                     static_cast<unsigned long>(sorted[i].line),
                     static_cast<unsigned long>(sorted[kept].line));
        continue;
      }
      (sorted[i].code == kMember ? members : relations).push_back(sorted[i]);
    }
  } catch (const std::bad_alloc &) {
    return nuxt_SetError(st, NUXT_RC_MEMORY, 408);
  }
  r->members = static_cast<uint32_t>(members.size());
  r->relWords = static_cast<uint32_t>(relations.size());
  r->entries.assign(members.begin(), members.end());
  r->entries.insert(r->entries.end(), relations.begin(), relations.end());
  return 0;
}

uint32_t nuxt_ReadBlock(NUXT_TEXTREADER *r, const NUXT_OPTION *options, NUXT_STATUS *st) {
  r->options = options;
  for (;;) {
    r->members = r->relWords = 0;
    r->textUsed = 0;
    r->entries.clear();
    r->blockCode = NUXT_RELCODE{};
    if (nuxt_ReadLine(r, st) != 0) return st->retcode;
    if (r->length == 0) return 0;
    const char *head = r->line + r->start;
    const size_t headToken = tokenLength(head, r->length);
    if (headToken < 6 || std::memcmp(head, ":WORDS", 6) != 0)
      return inputError(r, NUXT_R_HEAD, st);
    r->headLine = r->lineNo;
    size_t at = 6;
    while (at < r->length && nuxt_IsBlank(static_cast<unsigned char>(head[at]))) ++at;
    size_t used = 0;
    if (nuxt_ParseKeyword(r, NUXT_KW_HEAD, head + at, r->length - at, &r->blockCode, &used, st))
      return st->retcode;
    r->pending = false;
    uint32_t members = 0;
    uint32_t relations = 0;
    for (;;) {
      if (nuxt_ReadLine(r, st) != 0) return st->retcode;
      if (r->length == 0) break;
      const char *p = r->line + r->start;
      if (p[0] == ':') break;
      r->pending = false;
      if (p[0] == '.') {
        NUXT_RELCODE code;
        if (nuxt_ParseKeyword(r, NUXT_KW_RELATION, p, r->length, &code, &used, st) != 0)
          return st->retcode;
        if (nuxt_ParseWord(r, p + used, r->length - used, code, st) != 0) return st->retcode;
        ++relations;
      } else {
        if (nuxt_ParseWord(r, p, r->length, kMember, st) != 0) return st->retcode;
        ++members;
      }
    }
    r->members = members;
    r->relWords = relations;
    const unsigned long headLine = r->headLine;
    if (members == 0) {
      nuxt_Message(options, r->fname.c_str(),
                   "vltC702W: Warning: line %lu: No member is defined.  Group definition block "
                   "is ignored.\n",
                   headLine);
      continue;
    }
    if (relations == 0 && (members == 1 || r->blockCode.cls == 0)) {
      nuxt_Message(options, r->fname.c_str(),
                   "vltC703W: Warning: line %lu: No relation is defined.  Group definition block "
                   "is ignored.\n",
                   headLine);
      continue;
    }
    // A valid block holds at least two entries, so the repeated words are always looked for.
    if (nuxt_DedupBlock(r, st) != 0) return st->retcode;
    return 0;
  }
}
