/*
 * Turns the dictionary library's replies and its token stream into readable text, written either
 * to a std::ostream or to a C FILE. The reply dumps wrap a raw area and its size in the reader or
 * walk for that layout and print what it yields, in reply order. The token dumps start from a
 * JuxTokenStream's first token and step through the library's calls; dumpWordLemmas also runs a
 * lemma lookup per word and prints that reply before moving on. Texts are taken as big-endian
 * UCS-2 and converted by juxTextUtf8, except compound components, which hold one byte per
 * character, and PCodes, which go through toPcText.
 */
#include "plugins/jux/dumps.h"

#include <cinttypes>
#include <iomanip>
#include <ostream>
#include <vector>

#include "common/base/coding.h"
#include "plugins/common/readers.h"
#include "plugins/jux/tables.h"
#include "plugins/jux/wrapper.h"

namespace {

// Tokens walked at most by one dump (a stream is far shorter; this only ends a looping library).
constexpr uint32_t kMaxTokens = 1u << 20;

std::string quoted(const JuxReplyText &text) { return '"' + juxTextUtf8(text) + '"'; }

// One byte per character (code page 819) as UTF-8.
std::string latin1Utf8(const uint8_t *text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = text[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Shift binds tighter than or, so the lead byte takes the top two bits and the next byte the
      // low six. For 0xE9, 0xE9 >> 6 is 3, giving 0xC3, then 0x29 gives 0xA9: the UTF-8 pair C3
      // A9.
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string pcode(const uint8_t *ebcdic) {
  // Holds seven characters and no terminator, so the string has to be built with an explicit
  // length.
  char text[7];
  toPcText(ebcdic, text, 7);
  return std::string(text, 7);
}

// Hands back one of the two pointers without copying, so a fallback taken from a temporary string
// must be used within the same statement.
const char *nameOr(const char *name, const char *other) { return name ? name : other; }

// A token's text with tab, line feed and return shown as backslash sequences.
std::string escaped(const std::string &text) {
  // Keeps a token on one row of the padded tables. Going byte by byte is fine for UTF-8, since the
  // bytes of a multi-byte character are all 0x80 or above and never equal a control character.
  std::string out;
  for (char c : text) {
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// The text of a word token, or false.
bool tokenText(const JuxTokenStream &stream, uint16_t token, JuxReplyText &text) {
  const void *data = nullptr;
  uint16_t length = 0;
  // The text and its length come from separate calls, and both must succeed. On false, `text` is
  // left as the caller had it; on true it points at the library's characters, which are not copied
  // here.
  if (stream.library->tokenText(stream.handle, token, &data) != LX_RC_OK ||
      stream.library->tokenLength(stream.handle, token, 1, &length) != LX_RC_OK || !data)
    return false;
  text.data = static_cast<const uint8_t *>(data);
  text.length = length;
  return true;
}

// The keyword value of a word token, or null.
const LX_CKWD *keyword(const JuxTokenStream &stream, uint16_t token) {
  uint16_t property = 0, id = 0;
  const void *value = nullptr;
  // The id is compared again after the search by id, because the cast below is only valid for a
  // value of that kind.
  if (stream.library->firstProperty(stream.handle, token, LX_PROP_CKWD, &property) != LX_RC_OK ||
      stream.library->propertyValue(stream.handle, property, &id, &value) != LX_RC_OK ||
      id != LX_PROP_CKWD || !value)
    return nullptr;
  return static_cast<const LX_CKWD *>(value);
}

JuxReplyText keywordText(const LX_CKWD &value) {
  JuxReplyText text;
  text.data = static_cast<const uint8_t *>(value.text);
  // A null text gets length 0 whatever the value claims, so juxTextUtf8 never reads through the
  // null pointer.
  text.length = value.text ? value.length : 0;
  return text;
}

// Returns a literal, or the caller's buffer for a type without a name; in that case the result
// holds only until the buffer is written again. Sixteen characters are ample: the largest value,
// 4294967295, needs ten and a terminator.
const char *typeText(uint32_t type, char (&number)[16]) {
  switch (type) {
  case LX_TYPE_NONE: return "___";
  case LX_TYPE_LOWER: return "LWC";
  case LX_TYPE_UPPER: return "UPC";
  case LX_TYPE_NUMERIC: return "NUM";
  case LX_TYPE_PUNCTUATION: return "PUN";
  default:
    std::snprintf(number, sizeof number, "%" PRIu32, type);
    return number;
  }
}

// Serves both lemma and form replies: the layout stored in a record, not the calling function,
// decides whether its entries are read as lemmas or as forms with spellings.
void dumpParadigms(const JuxParadigmView &view, std::ostream &out) {
  const JuxReplyText word = view.word();
  out << "len: " << unsigned{word.length} << "  " << "word: " << quoted(word) << '\n';
  out << "# of paradigms: " << unsigned{view.paradigmCount()} << '\n';
  JuxParadigmWalk walk(view);
  JuxParadigm record;
  for (unsigned index = 1; walk.next(record); ++index) {
    out << "paradigm index: " << index << '\n';
    out << "   PCode: " << pcode(record.pcode) << '\n';
    // std::hex stays in force on the stream until changed, so std::dec must follow at once or the
    // numbers after it would come out in hexadecimal.
    out << "   POS (bitmask): 0x" << std::hex << posBits(record.partOfSpeech) << std::dec << '\n';
    out << "   POS (number ): " << unsigned{record.partOfSpeech} << '\n';
    out << "   POS (name   ): " << nameOr(posName(record.partOfSpeech), "") << '\n';
    out << "   DBPC (DBCS parse code): " << record.dbpc << '\n';
    out << "   paradigm: " << record.number << '\n';
    // Expects four bytes per mask, printed in stored order: 00 01 80 FF becomes 0x000180ff. The
    // width applies to one output only and is set again per byte, while base and fill persist and
    // are put back to decimal and space after the row.
    auto writeMasks = [&out](const uint8_t *masks, uint8_t count) {
      out << "   mask count: " << unsigned{count} << '\n';
      for (unsigned m = 0; m < count; ++m) {
        out << "     0x";
        for (unsigned b = 0; b < 4; ++b)
          out << std::hex << std::setw(2) << std::setfill('0') << unsigned{masks[4 * m + b]};
        out << std::dec << std::setfill(' ') << '\n';
      }
    };
    const uint8_t *masks = nullptr;
    uint8_t maskCount = 0;
    JuxReplyText text;
    if (record.layout == JUX_LAYOUT_LEMMA) {
      out << "   lemma count: " << unsigned{record.entryCount} << '\n';
      JuxLemmaWalk lemmas(record);
      while (lemmas.next(text))
        out << "      len: " << text.length << "  " << "lemma: " << quoted(text) << '\n';
      if (lemmas.masks(masks, maskCount)) writeMasks(masks, maskCount);
    } else {
      out << "   form count: " << unsigned{record.entryCount} << '\n';
      JuxFormWalk forms(record);
      uint16_t formId = 0;
      uint8_t spellings = 0;
      // Two nested walks over one record: nextForm opens a form, nextSpelling then yields that
      // form's spellings, and the masks are asked for per form, whereas a lemma record has them
      // asked for once.
      while (forms.nextForm(formId, spellings)) {
        out << " Form ID: " << formId << " Spelling count: " << unsigned{spellings} << '\n';
        while (forms.nextSpelling(text))
          out << "      len: " << text.length << "spelling: " << quoted(text) << '\n';
        if (forms.masks(masks, maskCount)) writeMasks(masks, maskCount);
      }
    }
  }
}

}  // namespace

std::string juxTextUtf8(const JuxReplyText &text) {
  ZylClUString units;
  units.reserve(text.length / 2u);
  // The length counts bytes, two per unit, and an odd last byte is dropped: length 5 gives two
  // units. Testing i + 1 against the length, not i against length - 1, keeps an empty text out of
  // the loop, as -1 would turn into a huge unsigned value.
  for (size_t i = 0; i + 1 < text.length; i += 2)
    units.append(ZylClUniChar(static_cast<char16_t>(load_u16be(text.data + i))));
  return units.asUTF8();
}

JuxTokenStream JuxTokenStream::of(const JuxWrapper &wrapper) {
  // Takes the handle and first token as they stand at this moment and only the address of the
  // library, so the library must outlive the stream.
  return JuxTokenStream{&wrapper.getLibrary(), wrapper.getServiceHandle(), wrapper.getFirstToken()};
}

void dumpSynonyms(JuxSynonymReader &reader, std::ostream &out) {
  const uint8_t *lastSense = nullptr;
  while (reader.next()) {
    if (reader.newPartOfSpeech)
      out << "\n\nSynonyms of " << quoted(reader.word) << " ("
          << nameOr(posName(reader.partOfSpeech), "") << ")\n";
    if (reader.newSense)
      out << "\n   " << std::setw(2) << reader.senseNumber << ".";
    // Compares addresses, not characters: synonyms that share one sense text in the reply show it
    // once, while equal wording stored at another place is printed again.
    if (!reader.senseText.empty() && reader.senseText.data != lastSense)
      out << (reader.contextKind == 'U' ? "  sense-level usage: " : "  sense-level context: ")
          << quoted(reader.senseText);
    lastSense = reader.senseText.data;
    out << ' ' << quoted(reader.synonym);
    if (!reader.wordText.empty())
      out << (reader.contextKind == 'U' ? "  word-level usage: " : "  word-level context:")
          << quoted(reader.wordText);
  }
  out << '\n';
}

void dumpSynonymReply(const void *area, size_t size, uint32_t elementCount, uint16_t returnCode,
                      FILE *out) {
  // With any return code but these two nothing at all is written, not even the closing blank
  // lines.
  if (returnCode != LX_RC_OK && returnCode != 128) return;
  JuxElementWalk walk(area, size, elementCount);
  JuxReplyElement element;
  std::string word;
  // The elements arrive as a flat sequence, so these variables carry the context from one to the
  // next. The word is kept until a part of speech prints it, and may head several of them; that
  // element also restarts firstSense and usage.
  bool firstSense = true, contextSwitch = false;
  unsigned usage = 0;
  while (walk.next(element)) {
    const JuxReplyText &data = element.data;
    switch (element.type) {
    case JUX_ELT_WORD:
      word = quoted(data);
      break;
    case JUX_ELT_PART_OF_SPEECH:
      if (data.length < 1) break;
      std::fprintf(out, "\n\nSynonyms of %s (%s)", word.c_str(), nameOr(posName(data.data[0]), ""));
      firstSense = true;
      usage = 0;
      break;
    case JUX_ELT_SENSE:
      // Draws the rule between senses only, so none appears directly under a part-of-speech
      // heading.
      if (!firstSense) std::fputs("\n\n\t----------", out);
      firstSense = false;
      break;
    case JUX_ELT_CONTEXT_SWITCH:
      contextSwitch = true;
      break;
    case JUX_ELT_CONTEXT: {
      // Three bytes precede the text, and the first two choose how it is shown. A length of 7
      // leaves 4 bytes, two characters; a length of 3 gives an empty text; anything shorter is
      // passed over, as the subtraction below would go negative.
      if (data.length < 3) break;
      JuxReplyText text{data.data + 3, static_cast<uint16_t>(data.length - 3)};
      const std::string shown = quoted(text);
      if (data.data[1] == 'C' && data.data[0] == 1) {
        std::fprintf(out, "\n\n\t<%s>", shown.c_str());
      } else if (data.data[1] == 'U') {
        // The usage number advances only when it is printed, so usages shown in the short form
        // leave no gaps in the numbering.
        if (contextSwitch) std::fprintf(out, "   (%s)", shown.c_str());
        else std::fprintf(out, "\n\n\t %u. (%s)", ++usage, shown.c_str());
      } else {
        std::fprintf(out, "   (%s)", shown.c_str());
      }
      break;
    }
    case JUX_ELT_SYNONYM:
      std::fprintf(out, "\n\n\t%s", quoted(data).c_str());
      break;
    default:
      break;
    }
  }
  std::fputs("\n\n", out);
}

void dumpLemmas(const void *area, size_t size, std::ostream &out) {
  dumpParadigms(JuxLemmaView(area, size), out);
}

void dumpForms(const void *area, size_t size, std::ostream &out) {
  dumpParadigms(JuxFormView(area, size), out);
}

void dumpLemmaReply(const void *area, size_t size, FILE *out) {
  const JuxLemmaView view(area, size);
  const JuxReplyText word = view.word();
  // Lengths, counts and indexes here are hexadecimal without a prefix, unlike in dumpLemmas: a
  // 20-byte word shows as "len: 14".
  std::fprintf(out, "\nlen: %x   ", word.length);
  std::fprintf(out, "word: %s", quoted(word).c_str());
  std::fprintf(out, "\n# of paradigms: %x\n", view.paradigmCount());
  JuxParadigmWalk walk(view);
  JuxParadigm record;
  for (unsigned index = 1; walk.next(record); ++index) {
    std::fprintf(out, "\nparadigm index: %x\n", index);
    std::fprintf(out, "   Pcode: %s", pcode(record.pcode).c_str());
    std::fprintf(out, "\n   POS (bitmask format): 0x%02x\n", posBits(record.partOfSpeech));
    std::fprintf(out, "   DBPC (DBCS parse code): %d\n", record.dbpc);
    std::fprintf(out, "   paradigm: %x\n", record.number);
    std::fprintf(out, "   lemma count: %x \n", record.entryCount);
    JuxLemmaWalk lemmas(record);
    JuxReplyText lemma;
    while (lemmas.next(lemma)) {
      std::fprintf(out, "      len: %x   ", lemma.length);
      std::fprintf(out, "lemma: %s\n", quoted(lemma).c_str());
    }
    const uint8_t *masks = nullptr;
    uint8_t count = 0;
    if (!lemmas.masks(masks, count)) continue;
    std::fprintf(out, "   mask count: %x\n", count);
    for (unsigned m = 0; m < count; ++m) {
      std::fputs("             0x", out);
      for (unsigned b = 0; b < 4; ++b) std::fprintf(out, "%02x", masks[4 * m + b]);
      std::fputc('\n', out);
    }
  }
}

void dumpDecompositions(const void *area, size_t size, std::ostream &out) {
  JuxDecompositionWalk walk(area, size);
  // This number is what the walk reports; the loops below do not rely on it but run until the walk
  // yields nothing more. Components belong to the decomposition opened last, so they must be read
  // before the next one is opened.
  out << "# of Decompositions: " << walk.count() << '\n';
  uint16_t language = 0;
  uint8_t components = 0;
  while (walk.nextDecomposition(language, components)) {
    out << "Language: " << language << '\n';
    out << "# of Components: " << unsigned{components} << '\n';
    JuxComponent c;
    while (walk.nextComponent(c)) {
      out << "Position: " << unsigned{c.position} << '\n';
      out << "Code: " << unsigned{c.code} << '\n';
      out << "Elision flag: " << unsigned{c.elision} << '\n';
      out << "Length: " << unsigned{c.length} << '\n';
      // One byte per character here: juxTextUtf8 would join neighbouring bytes into single wrong
      // characters.
      out << "Component: " << latin1Utf8(c.text, c.length) << '\n';
    }
  }
}

void dumpNormalizedItem(const JuxTokenStream &stream, uint16_t token, std::ostream &out) {
  const LX_CKWD *value = keyword(stream, token);
  if (!value) return;
  const JuxReplyText text = keywordText(*value);
  // The length is in bytes, so an item of five UCS-2 units shows 10. A token without a keyword
  // value prints nothing.
  out << "StringLength: " << text.length << '\n';
  out << "Normalized Item: " << juxTextUtf8(text) << '\n';
}

void dumpNormalizedForm(const JuxTokenStream &stream, uint16_t token, FILE *out) {
  const LX_CKWD *value = keyword(stream, token);
  if (!value) return;
  const JuxReplyText text = keywordText(*value);
  std::fprintf(out, "\n\n%s\n\n", "==================");
  std::fprintf(out, "length of normalized form: %d\n", text.length);
  std::fprintf(out, "string: %s\n", juxTextUtf8(text).c_str());
}

void dumpElements(const JuxInputElement *elements, size_t count, std::ostream &out) {
  for (size_t i = 0; i < count; ++i) {
    const JuxInputElement &e = elements[i];
    out << i + 1 << ' ';
    if (e.kind == LX_ELT_TEXT) {
      // The typed zero keeps the conditional a uint16_t; a plain 0 would make it an int, which
      // brace initialization rejects as narrowing. The printed length is still the element's own,
      // even when its text is null.
      const JuxReplyText text{static_cast<const uint8_t *>(e.text), e.text ? e.length : uint16_t{0}};
      out << "TEXT (" << e.length << "): " << juxTextUtf8(text);
    } else if (e.kind == LX_ELT_LINE_END) {
      out << "NEWLN ";
    }
    out << '\n';
  }
}

void dumpWordLemmas(JuxWrapper &wrapper, uint16_t language, FILE *out) {
  const JuxTokenStream stream = JuxTokenStream::of(wrapper);
  std::vector<uint8_t> reply(5120);
  uint16_t token = stream.first;
  // Ends at token 0, at the cap of 1,048,576 tokens, or when nextToken fails.
  for (uint32_t n = 0; token != 0 && n < kMaxTokens; ++n) {
    uint16_t kind = 0;
    JuxReplyText text;
    if (stream.library->tokenKind(stream.handle, token, &kind) != LX_RC_OK ||
        kind != LX_TOKEN_WORD || !tokenText(stream, token, text)) {
      // The first token that is not a word, or whose text can't be had, ends the whole dump
      // instead of being skipped.
      std::fputs("<NON-WORD-TOKEN>\n", out);
      return;
    }
    std::fputs(padText(escaped(juxTextUtf8(text)), 20).c_str(), out);
    // A copy taken before the lookup and put back after the reply is printed, so that the
    // wrapper's control block is the same after the dump as before it.
    const LX_CB saved = wrapper.getControlBlock();
    wrapper.lookupLemmas(text.data, text.length, LX_CODE_PAGE_UCS2, language, nullptr, nullptr,
                         reply.data(), static_cast<uint32_t>(reply.size()));
    dumpLemmaReply(reply.data(), reply.size(), out);
    wrapper.restoreControlBlock(saved);
    if (stream.library->nextToken(stream.handle, token, &token) != LX_RC_OK) break;
  }
}

void dumpTokens(const JuxTokenStream &stream, std::ostream &out) {
  // The column widths, 20 and four times 15, add up to the 80 dashes of the rule; change them
  // together.
  out << padText("Token", 20) << padText("BeginType", 15) << padText("Content", 15)
      << padText("Flags", 15) << padText("#Components", 15) << '\n'
      << std::string(80, '-') << '\n';
  const JuxLibrary &lib = *stream.library;
  uint16_t token = stream.first;
  for (uint32_t n = 0; token != 0 && n < kMaxTokens; ++n) {
    // Declared inside the loop and zeroed, so no value carries over from the previous token. Only
    // a failing tokenKind ends the table; the results of the four later queries are not examined.
    uint16_t kind = 0, content = 0, flags = 0;
    uint32_t begin = 0, components = 0;
    if (lib.tokenKind(stream.handle, token, &kind) != LX_RC_OK) break;
    std::string shown;
    JuxReplyText text;
    switch (kind) {
    case LX_TOKEN_WORD:
      shown = tokenText(stream, token, text) ? escaped(juxTextUtf8(text)) : "";
      break;
    case LX_TOKEN_NEW_LINE: shown = "<NLIN>"; break;
    case LX_TOKEN_NEW_SENTENCE: shown = "<NSEN>"; break;
    case LX_TOKEN_NEW_PARAGRAPH: shown = "<NPAR>"; break;
    default: shown = "<" + std::to_string(kind) + "!!!>"; break;
    }
    lib.beginType(stream.handle, token, &begin);
    lib.contentType(stream.handle, token, &content);
    lib.tokenFlags(stream.handle, token, &flags);
    lib.componentCount(stream.handle, token, &components);
    char number[16];
    // Must be a std::string, not a pointer: nameOr may return the characters of the temporary
    // number string, which is gone at the end of this statement.
    const std::string flagText =
        flags == 0 ? "____" : nameOr(tokenFlagName(flags), std::to_string(flags).c_str());
    out << padText(shown, 20) << padText(typeText(begin, number), 15)
        << padText(typeText(content, number), 15) << padText(flagText, 15)
        << components << '\n';
    uint16_t property = 0;
    uint32_t guard = 0;
    // The guard caps the properties of one token, so a chain that loops still ends. A failing
    // propertyValue leaves only this inner loop, and the dump goes on with the next token.
    for (uint16_t rc = lib.firstProperty(stream.handle, token, 0, &property);
         rc == LX_RC_OK && guard < kMaxTokens; ++guard,
                  rc = lib.nextProperty(stream.handle, property, 0, &property)) {
      uint16_t id = 0;
      const void *value = nullptr;
      if (lib.propertyValue(stream.handle, property, &id, &value) != LX_RC_OK) break;
      // Prints the value's address as a number; nothing is read through the pointer, whose type
      // depends on the id.
      out << " PropID: " << nameOr(propertyName(id), std::to_string(id).c_str())
          << " PropValue: " << reinterpret_cast<uintptr_t>(value) << '\n';
    }
    if (lib.nextToken(stream.handle, token, &token) != LX_RC_OK) break;
  }
}
