// readRtfDocument: RTF documents into paragraphs.
//
// (2) Design. A tokenizer over the bytes (QSXTextInput) hands out group starts and ends, control
// words, control symbols, escaped and hexadecimal characters and other characters; bytes below
// 0x20 and from 0x80 up are skipped wherever they stand. Groups are read without recursion: the
// depth is a counter and the groups that need work at their end (footnotes, which close with
// ")") are kept on an explicit stack of depths, so any nesting is read in constant stack space.
// A group whose first token names a destination without document text is passed over by
// counting braces (a brace right after "\" does not count). Text is written with a line count:
// from 70 characters on, a blank becomes a line feed and an optional hyphen is written with a
// line feed after it; below 70 an optional hyphen is dropped.
//
// (3) Invariants.
//  (1) A control word is at most 49 characters; the 50th is "CD902" (the word buffer is
//      bounded by it).
//  (2) Words match by their exact length and bytes; "rtf", "deflang" and "lang" match as
//      prefixes followed by 1 to 5 digits and nothing else.
//  (3) The data ending before the outermost group is closed is "CD463", at any depth.
//  (4) Every token consumes at least one byte.
#include "formats/legacyreaders.h"
#include "formats/parserbuffer.h"
#include "formats/rdrsupport.h"
#include "formats/textinput.h"

#include <cstring>
#include <vector>

namespace {

const int kBroken = 8;
const unsigned kMaxWord = 50;
const unsigned kWrapAt = 70;

enum Token { kEnd = 0, kChar = 1, kGroupStart = 2, kGroupEnd = 3, kWord = 4, kSymbol = 5, kHex = 6 };

// RTF language numbers to language values (0: leave the language unchanged).
struct Lang {
  uint16_t rtf, value;
};
const Lang kLanguages[] = {
    {1024, 0},     {1052, 0},     {1025, 2511},  {1057, 0},     {2067, 14032}, {2060, 7012},
    {1046, 16072}, {1026, 0},     {1027, 3820},  {1050, 0},     {1029, 0},     {1030, 4714},
    {1043, 14034}, {3081, 5997},  {2057, 5997},  {1033, 6011},  {1035, 6754},  {1036, 7011},
    {3084, 7013},  {1031, 4841},  {1032, 5942},  {1037, 8422},  {1038, 0},     {1039, 9752},
    {1040, 9771},  {1041, 10564}, {1042, 11438}, {1044, 14122}, {2068, 14134}, {1045, 0},
    {2070, 16077}, {1047, 16679}, {1048, 0},     {1049, 17919}, {2074, 0},     {2052, 4029},
    {1051, 0},     {1034, 6156},  {2058, 6156},  {1053, 18835}, {4108, 7029},  {2055, 4839},
    {2064, 9789},  {1054, 19311}, {1028, 4030},  {1055, 19621}, {1056, 0},
};

const char *const kSkipped[] = {"object", "info", "xe", "tc", "fonttbl", "stylesheet",
                                "colortbl;", "pict", "*"};

struct RtfReader {
  QSXTextInput in;
  QSXParserBuffer &output;
  char *reason;
  int charsetType = -2;
  uint16_t ccsid;
  uint16_t defaultLanguage, language;
  unsigned column = 0;

  // The current token.
  Token token = kEnd;
  unsigned char value = 0; // kChar, kSymbol, kHex
  char word[kMaxWord];
  unsigned wordLength = 0;

  RtfReader(QSXBuffer &input, QSXParserBuffer &out, char *r, uint16_t cp, uint16_t lang)
      : in(input, false), output(out), reason(r), ccsid(cp), defaultLanguage(lang),
        language(lang) {}

  int fail(const char *id) {
    std::memcpy(reason, id, 5);
    return kBroken;
  }
  // The next byte that is not skipped (-1 at the end).
  int nextByte() {
    for (int c; (c = in.get()) >= 0;)
      if (c >= 0x20 && c < 0x80) return c;
    return -1;
  }
  int peekByte() {
    for (int c; (c = in.peek()) >= 0; in.get())
      if (c >= 0x20 && c < 0x80) return c;
    return -1;
  }
  unsigned char hyphen() const {
    return charsetType == -2 ? 0xF0 : charsetType == 1 ? 0xE8 : 0xAD;
  }
  bool is(const char *w) const {
    size_t n = std::strlen(w);
    return n == wordLength && std::memcmp(word, w, n) == 0;
  }
  // The value of a word that is `prefix` and 1 to 5 digits; -1 when it is not.
  long prefixed(const char *prefix) const {
    size_t n = std::strlen(prefix);
    if (wordLength <= n || wordLength > n + 5 || std::memcmp(word, prefix, n) != 0) return -1;
    long v = 0;
    for (size_t i = n; i < wordLength; ++i) {
      if (word[i] < '0' || word[i] > '9') return -1;
      v = v * 10 + (word[i] - '0');
    }
    return v;
  }

  int next();
  void put(unsigned char c);
  void closeParagraph() {
    rdrEndParagraph(output, language, ccsid);
    column = 0;
  }
  int control();
  int skipGroup();
  uint16_t languageOf(long rtf, uint16_t current) const {
    for (const Lang &l : kLanguages)
      if (l.rtf == rtf) return l.value ? l.value : current;
    return current;
  }
};

// Reads the next token; kEnd at the end of the data.
int RtfReader::next() {
  int c = nextByte();
  if (c < 0) {
    token = kEnd;
    return 0;
  }
  if (c == '{' || c == '}') {
    token = c == '{' ? kGroupStart : kGroupEnd;
    return 0;
  }
  if (c != '\\') {
    token = kChar;
    value = static_cast<unsigned char>(c);
    return 0;
  }
  int d = in.peek();
  if (d == '\\' || d == '{' || d == '}') {
    in.get();
    token = kChar;
    value = static_cast<unsigned char>(d);
    return 0;
  }
  if (d == '-' || d == '_' || d == '|' || d == '~') {
    in.get();
    token = kSymbol;
    value = static_cast<unsigned char>(d);
    return 0;
  }
  if (d == '\'') {
    in.get();
    unsigned long avail = 0;
    const unsigned char *p = in.lookAhead(2, &avail);
    auto hex = [](int h) {
      return h >= '0' && h <= '9' ? h - '0'
             : h >= 'a' && h <= 'f' ? h - 'a' + 10
             : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                    : -1;
    };
    if (avail == 2 && hex(p[0]) >= 0 && hex(p[1]) >= 0) {
      token = kHex;
      value = static_cast<unsigned char>(hex(p[0]) << 4 | hex(p[1]));
      in.skip(2);
      return 0;
    }
    token = kWord; // "\'" without two digits: an unknown word, ignored
    wordLength = 0;
    return 0;
  }
  // A control word: up to a byte below 0x21, from 0x80 up, "\", "{" or "}"; a blank after it
  // belongs to it.
  token = kWord;
  wordLength = 0;
  for (int w; (w = in.peek()) >= 0x21 && w < 0x80 && w != '\\' && w != '{' && w != '}';) {
    if (wordLength == kMaxWord - 1) return fail("CD902"); // invariant (1)
    word[wordLength++] = static_cast<char>(in.get());
  }
  if (in.peek() == ' ') in.get();
  return 0;
}

void RtfReader::put(unsigned char c) {
  if (column >= kWrapAt) {
    if (c == ' ') {
      rdrPutChar(output, 0x0A);
      column = 0;
      return;
    }
    if (c == hyphen()) {
      rdrPutChar(output, c);
      rdrPutChar(output, 0x0A);
      column = 0;
      return;
    }
  } else if (c == hyphen()) {
    return;
  }
  rdrPutChar(output, c);
  ++column;
}

// Interprets the current control word or symbol.
int RtfReader::control() {
  if (token == kSymbol) {
    if (value == '-') put(hyphen());
    else if (value == '~') put(' ');
    else if (value == '_') put('-');
    return 0;
  }
  long v;
  if (is("sect") || is("page") || is("par")) {
    closeParagraph();
  } else if (is("line") || is("column") || is("row")) {
    rdrPutChar(output, 0x0A);
    column = 0;
  } else if (is("emdash") || is("endash")) {
    put('-');
  } else if (is("bullet")) {
    put(charsetType == -2 || charsetType == 1 ? 0xF8 : 0xB0);
  } else if (is("lquote") || is("rquote")) {
    put('\'');
  } else if (is("ldblquote") || is("rdblquote")) {
    put('"');
  } else if (is("cell")) {
    put(' ');
    column = 0;
  } else if (is("tab")) {
    put(' ');
  } else if (is("mac")) {
    return fail("CD904");
  } else if (is("pca")) {
    charsetType = -2;
    ccsid = 850;
  } else if (is("pc")) {
    charsetType = -2;
    ccsid = 437;
  } else if (is("plain")) {
    language = defaultLanguage;
  } else if ((v = prefixed("rtf")) >= 0) {
    if (v != 1 || wordLength != 4) return fail("CD905");
  } else if ((v = prefixed("deflang")) >= 0) {
    defaultLanguage = languageOf(v, defaultLanguage);
  } else if ((v = prefixed("lang")) >= 0) {
    language = languageOf(v, language);
  } else if (is("rtf")) {
    return fail("CD905"); // "rtf" followed by nothing
  }
  return 0;
}

// Passes over the rest of a group whose start has been read, up to its matching "}".
int RtfReader::skipGroup() {
  unsigned long depth = 1;
  for (int c; (c = in.get()) >= 0;) {
    if (c == '\\') {
      if (in.get() < 0) break; // the byte after "\" never counts
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return 0;
    }
  }
  return fail("CD463");
}

} // namespace

int readRtfDocument(QSXBuffer &input, QSXParserBuffer &output, unsigned char **,
                    unsigned char **, uint16_t ccsid, uint16_t language, const char *, int,
                    char *reason) {
  {
    RtfReader r(input, output, reason, ccsid, language);
    unsigned long avail = 0;
    const unsigned char *p = r.in.lookAhead(5, &avail);
    if (avail < 5 || std::memcmp(p, "{\\rtf", 5) != 0) return r.fail("CD900");

    unsigned long depth = 0;          // open groups
    std::vector<unsigned long> notes; // depths of the open footnote groups
    bool groupStart = false;          // the token read is the first of its group
    for (;;) {
      if (r.next()) return kBroken;
      if (groupStart) {
        groupStart = false;
        if (r.token == kWord) {
          bool skipped = false;
          for (const char *s : kSkipped) skipped = skipped || r.is(s);
          if (skipped) {
            if (r.skipGroup()) return kBroken;
            --depth;
            continue;
          }
          if (r.is("footnote")) {
            r.put('(');
            notes.push_back(depth);
            continue;
          }
        }
      }
      switch (r.token) {
      case kEnd:
        return r.fail("CD463"); // invariant (3)
      case kGroupStart:
        ++depth;
        groupStart = true;
        break;
      case kGroupEnd:
        if (!notes.empty() && notes.back() == depth) {
          notes.pop_back();
          r.put(')');
        }
        if (--depth == 0) { // the outermost group is closed: the rest is not read
          r.closeParagraph();
          return 0;
        }
        break;
      case kWord:
      case kSymbol:
        if (r.control()) return kBroken;
        break;
      case kChar:
      case kHex:
        r.put(r.value);
        break;
      }
    }
  }
}
