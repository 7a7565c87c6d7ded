// Framework values: languages, code pages, UCS-2 characters and strings, typed values.
//
// Languages: a text names a language through two code tables, ISO-style language codes to
// language bytes and territory codes to sublanguage bytes. The tables hold exactly the codes of
// the languages the engine maps (its language table), so every language the engine can ask for
// has a text and every text names a value the engine knows; "he" is Hebrew beside the older
// "iw". The case of a character comes from the case tables made from the Unicode library's data
// (casemap.h), so the framework itself loads no Unicode library.
#include "platform/textanalysis/values.h"

#include <cstring>

#include "common/codepage/utf8.h"
#include "platform/textanalysis/casemap.h"
#include "platform/textanalysis/errors.h"
#include "platform/textanalysis/ucs2conv.h"

namespace {
// Both tables keep their values at 2 or above: lookup() answers 0 for a code it does not find, and
// 1 is ZylClLanguage::ANY. A row with either value would be taken for a failed lookup or for the
// wildcard.
struct CodeRow {
  const char *code;
  uint8_t value;
};

// Language codes, in the order their bytes ascend.
constexpr CodeRow kLanguages[] = {
    {"sq", 6},   {"ar", 8},   {"bg", 20},  {"be", 22},  {"ca", 24},  {"zh", 25},
    {"hr", 27},  {"cs", 28},  {"da", 29},  {"nl", 30},  {"en", 31},  {"et", 33},
    {"fi", 36},  {"fr", 37},  {"de", 41},  {"el", 42},  {"iw", 47},  {"he", 47},
    {"hi", 49},  {"hu", 50},  {"is", 51},  {"it", 58},  {"ja", 59},  {"ko", 67},
    {"lv", 71},  {"lt", 73},  {"mk", 74},  {"no", 85},  {"pl", 90},  {"pt", 91},
    {"ro", 95},  {"ru", 96},  {"sr", 101}, {"sh", 102}, {"sk", 109}, {"sl", 110},
    {"es", 112}, {"sv", 115}, {"th", 121}, {"tr", 126}, {"uk", 130}, {"vi", 133},
};

// Territory codes, in the order their bytes ascend.
constexpr CodeRow kTerritories[] = {
    {"NYN", 2}, {"BOK", 3}, {"CN", 4},   {"TW", 5},   {"AA", 6},   {"AL", 8},   {"AU", 19},
    {"BY", 26}, {"BE", 27}, {"BR", 36},  {"BG", 40},  {"CA", 46},  {"HR", 61},  {"CZ", 64},
    {"DK", 65}, {"EE", 75}, {"FI", 80},  {"FR", 81},  {"DE", 89},  {"GR", 92},  {"HU", 106},
    {"IS", 107}, {"IN", 108}, {"IL", 113}, {"IT", 114}, {"JP", 116}, {"KR", 122}, {"LV", 126},
    {"LT", 132}, {"MK", 135}, {"NL", 158}, {"NO", 168}, {"PL", 178}, {"PT", 179}, {"RO", 183},
    {"RU", 184}, {"SK", 198}, {"SI", 199}, {"ZA", 202}, {"ES", 204}, {"SE", 210}, {"SP", 211},
    {"CH", 212}, {"TH", 217}, {"TR", 223}, {"UA", 228}, {"GB", 230}, {"US", 231}, {"VN", 237},
};

// `text` needs no zero at `n`, so a language code can be compared while it is still followed by
// its separator. The length test comes first, so a prefix such as "z" does not match "zh".
bool sameCode(const char *code, const char *text, size_t n) {
  if (std::strlen(code) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = code[i], b = text[i];
    // Folds only A to Z, by hand, so the result does not depend on the process locale.
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

template <size_t N>
uint8_t lookup(const CodeRow (&table)[N], const char *text, size_t n) {
  for (const CodeRow &r : table)
    if (sameCode(r.code, text, n)) return r.value;
  return 0;
}

// The first row wins where two codes share a value. Byte 47 therefore reads back as "iw", even for
// a language built from "he"; putting "he" first would change what asString() writes.
template <size_t N>
const char *codeOf(const CodeRow (&table)[N], uint8_t value) {
  for (const CodeRow &r : table)
    if (r.value == value) return r.code;
  return nullptr;
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
}  // namespace

// ---------------------------------------------------------------- languages

ZylClLanguage::ZylClLanguage(const char *text) {
  // Each early return in this constructor leaves both bytes at their initial 0, which is the empty
  // language.
  if (!text || !*text) return;
  // The two Chinese names are tried before the split at the separator, because "traditional" and
  // "simplified" are not territory codes and would end as the empty language.
  if (sameCode("zh_traditional", text, std::strlen(text))) {
    *this = ZylClLanguage(25, 5);
    return;
  }
  if (sameCode("zh_simplified", text, std::strlen(text))) {
    *this = ZylClLanguage(25, 4);
    return;
  }
  // Splits at the first separator only; everything after it must be one territory code. "pt_br"
  // gives (91, 36), while "pt-BR-x" looks up "BR-x" and finds nothing.
  const char *sep = std::strpbrk(text, "-_");
  size_t langLen = sep ? static_cast<size_t>(sep - text) : std::strlen(text);
  uint8_t language = lookup(kLanguages, text, langLen);
  if (language == 0) return;
  uint8_t sub = ANY;
  if (sep) {
    sub = lookup(kTerritories, sep + 1, std::strlen(sep + 1));
    // An unknown or missing territory discards the language too: "en-" and "en-XX" give the empty
    // language, not English with any sublanguage.
    if (sub == 0) return;
  }
  *this = ZylClLanguage(language, sub);
}

std::string ZylClLanguage::asString() const {
  if (isEmpty()) return std::string();
  const char *l = codeOf(kLanguages, language_);
  std::string s = l ? l : std::to_string(language_);
  // ANY is left out because no territory code has the value 1: "en-1" would read back as the empty
  // language, whereas "en" gives (31, 1) again.
  if (subLanguage_ == ANY) return s;
  // The decimal form is for display and does not read back: (31, 200) is written "en-200", which
  // the text constructor turns into the empty language.
  const char *t = codeOf(kTerritories, subLanguage_);
  return s + "-" + (t ? t : std::to_string(subLanguage_));
}

bool ZylClLanguage::matches(const ZylClLanguage &other) const {
  // Must precede the byte comparison, where ANY would otherwise match the zero bytes of the empty
  // language.
  if (isEmpty() || other.isEmpty()) return isEmpty() && other.isEmpty();
  // The wildcard works from either side, so matches() is symmetric: (31, 1) matches (31, 231) and
  // the reverse.
  auto byteMatch = [](uint8_t a, uint8_t b) { return a == b || a == ANY || b == ANY; };
  return byteMatch(language_, other.language_) && byteMatch(subLanguage_, other.subLanguage_);
}

// ---------------------------------------------------------------- characters

bool ZylClUniChar::isUpperCase(ZylClUniChar c) {
  return zylCaseOf(c.getValue()).flags & ZylClCaseEntry::UPPER;
}
bool ZylClUniChar::isLowerCase(ZylClUniChar c) {
  return zylCaseOf(c.getValue()).flags & ZylClCaseEntry::LOWER;
}

ZylClUniChar ZylClUniChar::toLowerCase(ZylClUniChar c) {
  // The cast brings the sum back to 16 bits, so a delta acts modulo 65536.
  return static_cast<char16_t>(c.getValue() + zylCaseOf(c.getValue()).lowerDelta);
}

ZylClUniChar ZylClUniChar::toUpperCase(ZylClUniChar c) {
  return static_cast<char16_t>(c.getValue() + zylCaseOf(c.getValue()).upperDelta);
}

std::ostream &operator<<(std::ostream &out, const ZylClUniChar &c) {
  std::string s;
  char16_t u = c.getValue();
  // A single unit cannot show its partner, so a surrogate pair streamed unit by unit gives two
  // U+FFFD; streaming the whole string joins the pair.
  coAppendUtf8(s, isHighSurrogate(u) || isLowSurrogate(u) ? 0xFFFD : u);
  return out << s;
}

// ---------------------------------------------------------------- strings

ZylClUString::ZylClUString(const char *bytes, size_t length, const ZylClCCSID &ccsid) {
  uint32_t rc = assign(bytes, length, ccsid);
  if (rc) throw ZylClException(rc, "text cannot be converted");
}

ZylClUString::ZylClUString(const char *utf8)
    : ZylClUString(utf8 ? utf8 : "", utf8 ? std::strlen(utf8) : 0, ZylClCCSID(ZylClCCSID::UTF8)) {}

uint32_t ZylClUString::assign(const char *bytes, size_t length, const ZylClCCSID &ccsid) {
  // Null with length 0 goes on to the converter, which still refuses an unsupported code page
  // before it looks at the length.
  if (!bytes && length > 0) return ZYL_ERR_DOC_INVALID_INPUT;
  ZylClUCS2Converter converter;
  uint32_t rc = converter.convert(bytes, length, ccsid);
  if (rc) return rc;
  // Copies only unitCount() units, since the converter's buffer can be larger than its result. The
  // old text is replaced only here, after the last failure return.
  units_.assign(converter.units(), converter.units() + converter.unitCount());
  return 0;
}

std::string ZylClUString::asUTF8() const {
  std::string s;
  // A lower bound, as each unit yields at least one byte; non-ASCII text makes the string grow
  // further.
  s.reserve(units_.size());
  for (size_t i = 0; i < units_.size(); ++i) {
    char16_t u = units_[i].getValue();
    if (isHighSurrogate(u) && i + 1 < units_.size() && isLowSurrogate(units_[i + 1].getValue())) {
      // Each surrogate carries ten bits of the code point above 0x10000. For D83D DE00: 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600.
      uint32_t cp = 0x10000 + ((u - 0xD800u) << 10) + (units_[i + 1].getValue() - 0xDC00u);
      coAppendUtf8(s, cp);
      // Skips the low half just consumed, which would otherwise be written again as U+FFFD.
      ++i;
    } else {
      coAppendUtf8(s, isHighSurrogate(u) || isLowSurrogate(u) ? 0xFFFD : u);
    }
  }
  return s;
}

bool ZylClUString::operator==(const ZylClUString &o) const {
  if (units_.size() != o.units_.size()) return false;
  for (size_t i = 0; i < units_.size(); ++i)
    if (units_[i].getValue() != o.units_[i].getValue()) return false;
  return true;
}

std::ostream &operator<<(std::ostream &out, const ZylClUString &s) { return out << s.asUTF8(); }

// ---------------------------------------------------------------- typed values

ZylClAtomicValue::ZylClAtomicValue(const ZylClValue &nested)
    : kind_(ZYL_VALUE_VALUE), nested_(new ZylClValue(nested)) {}

// The pointer's type is lost here and the getters cast it back according to the kind, so the
// caller must pass a pointer to the very class that the kind stands for. Null is stored and
// returned as it is.
ZylClAtomicValue::ZylClAtomicValue(ZylEnValueKind referenceKind, const void *target)
    : kind_(referenceKind) {
  if (referenceKind != ZYL_VALUE_PROPERTY_STRUCTURE &&
      referenceKind != ZYL_VALUE_PROPERTY_STRUCTURE_REF &&
      referenceKind != ZYL_VALUE_ATTRIBUTE_DOMAIN_REF &&
      referenceKind != ZYL_VALUE_ANNOTATION_REF && referenceKind != ZYL_VALUE_TABLE_ENTRY_REF)
    throw ZylClException(ZYL_ERR_INVALID_VALUE_KIND, "not a reference kind");
  u_.ref = target;
}

// Copying a nested value copies its atoms through this same constructor, so the whole tree is
// duplicated; reference kinds copy just the pointer.
ZylClAtomicValue::ZylClAtomicValue(const ZylClAtomicValue &other)
    : kind_(other.kind_), u_(other.u_), string_(other.string_),
      nested_(other.nested_ ? new ZylClValue(*other.nested_) : nullptr) {}

ZylClAtomicValue &ZylClAtomicValue::operator=(const ZylClAtomicValue &other) {
  if (this != &other) {
    // The full copy is made before anything in this object changes. If it throws, the old value
    // stays, and an atom can be assigned from one inside its own nested value, which the move then
    // releases.
    ZylClAtomicValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Defined here because the header only forward-declares ZylClValue at the class, and destroying
// the unique_ptr needs the complete type.
ZylClAtomicValue::~ZylClAtomicValue() = default;

void ZylClAtomicValue::check(ZylEnValueKind kind) const {
  if (kind_ != kind) throw ZylClException(ZYL_ERR_INVALID_VALUE_KIND, "value of another kind");
}

// In these getters the comma operator runs check() first, so the payload is not read when the kind
// is wrong.
bool ZylClAtomicValue::getBool() const { return check(ZYL_VALUE_BOOL), u_.b; }
int32_t ZylClAtomicValue::getInteger() const { return check(ZYL_VALUE_INTEGER), u_.i; }
double ZylClAtomicValue::getReal() const { return check(ZYL_VALUE_REAL), u_.d; }
const ZylClUString &ZylClAtomicValue::getUString() const {
  return check(ZYL_VALUE_USTRING), string_;
}
const ZylClValue &ZylClAtomicValue::getValue() const { return check(ZYL_VALUE_VALUE), *nested_; }

const ZylClPropertyStructure *ZylClAtomicValue::getPropertyStructure() const {
  // Accepts both property structure kinds; any other kind fails the check and throws.
  if (kind_ != ZYL_VALUE_PROPERTY_STRUCTURE_REF) check(ZYL_VALUE_PROPERTY_STRUCTURE);
  return static_cast<const ZylClPropertyStructure *>(u_.ref);
}
const ZylClAttributeDomain *ZylClAtomicValue::getAttributeDomain() const {
  check(ZYL_VALUE_ATTRIBUTE_DOMAIN_REF);
  return static_cast<const ZylClAttributeDomain *>(u_.ref);
}
const ZylClAnnotation *ZylClAtomicValue::getAnnotation() const {
  check(ZYL_VALUE_ANNOTATION_REF);
  return static_cast<const ZylClAnnotation *>(u_.ref);
}
const ZylClTableEntry *ZylClAtomicValue::getTableEntry() const {
  check(ZYL_VALUE_TABLE_ENTRY_REF);
  return static_cast<const ZylClTableEntry *>(u_.ref);
}

void ZylClValue::add(const ZylClAtomicValue &atom) {
  // The exception works one way: a value of kind PROPERTY_STRUCTURE also takes
  // PROPERTY_STRUCTURE_REF atoms, but a value of the REF kind refuses plain PROPERTY_STRUCTURE
  // ones.
  bool sameKind = atom.getKind() == kind_ ||
                  (kind_ == ZYL_VALUE_PROPERTY_STRUCTURE &&
                   atom.getKind() == ZYL_VALUE_PROPERTY_STRUCTURE_REF);
  if (!sameKind) throw ZylClException(ZYL_ERR_INVALID_VALUE_KIND, "atom of another kind");
  // Both checks precede the append, so a refused atom leaves the value unchanged. After clear() a
  // single value can take an atom again.
  if (mode_ == ZYL_AGGREGATION_SINGLE && !atoms_.empty())
    throw ZylClException(ZYL_ERR_INVALID_VALUE_KIND, "second atom in a single value");
  atoms_.push_back(atom);
}

// The reference points into the vector and must not be kept across add() or clear().
const ZylClAtomicValue &ZylClValue::at(size_t i) const {
  if (i >= atoms_.size()) throw ZylClException(ZYL_ERR_PROPERTY_INDEX, "no such atom");
  return atoms_[i];
}
