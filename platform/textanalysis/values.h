// The text-analysis framework's values: languages (ZylClLanguage), code pages (ZylClCCSID),
// UCS-2 characters and strings (ZylClUniChar, ZylClUString), booleans read from the
// configuration (ZylClBoolValue) and the typed attribute values (ZylClValue, ZylClAtomicValue).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// A framework language: a language byte and a sublanguage (territory) byte. Either both bytes
// are zero (the empty language) or neither is: a pair with one zero byte is stored as the empty
// language. The byte value 1 stands for any language or any sublanguage in matches(). Trivially
// copyable, two bytes, so it travels by value in the low 16 bits of a plug-in's answer.
class ZylClLanguage {
public:
  enum : uint8_t { ANY = 1 };

  constexpr ZylClLanguage() = default;
  constexpr ZylClLanguage(uint8_t language, uint8_t subLanguage)
      : language_(language && subLanguage ? language : 0),
        subLanguage_(language && subLanguage ? subLanguage : 0) {}
  // From a text: "xx-YY" or "xx_YY" in any case, where xx is a language code and YY a territory
  // code of the framework's code tables ("en-US" gives (31, 231)); a bare language code ("ar",
  // "he", "ja") gives that language with any sublanguage (byte 1); "zh_traditional" and
  // "zh_simplified" name Chinese of Taiwan and of China. Null, empty or unknown text gives the
  // empty language.
  explicit ZylClLanguage(const char *text);

  uint8_t getLanguage() const { return language_; }
  uint8_t getSubLanguage() const { return subLanguage_; }
  bool isEmpty() const { return language_ == 0; }
  // language byte × 256 + sublanguage byte (0 for the empty language).
  uint16_t asNumber() const { return static_cast<uint16_t>(language_ << 8 | subLanguage_); }
  // The inverse of asNumber (a value with one zero byte gives the empty language).
  static ZylClLanguage fromNumber(uint16_t number) {
    return ZylClLanguage(static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number & 0xFF));
  }
  // "xx-YY" from the code tables; "xx" when the sublanguage is any; "" for the empty language;
  // a byte that no code names is written as its decimal number.
  std::string asString() const;

  // Both bytes equal.
  bool operator==(const ZylClLanguage &other) const {
    return language_ == other.language_ && subLanguage_ == other.subLanguage_;
  }
  bool operator!=(const ZylClLanguage &other) const { return !(*this == other); }
  // Both bytes equal or one of them 1 (any). The empty language matches only itself.
  bool matches(const ZylClLanguage &other) const;

private:
  uint8_t language_ = 0;
  uint8_t subLanguage_ = 0;
};
static_assert(sizeof(ZylClLanguage) == 2, "a language is two bytes");

// A framework code page: the CCSID number and a second word that the engine always sets to 0.
class ZylClCCSID {
public:
  constexpr ZylClCCSID() = default;
  constexpr explicit ZylClCCSID(uint16_t ccsid, uint32_t extra = 0) : ccsid_(ccsid), extra_(extra) {}
  uint16_t getCCSID() const { return ccsid_; }
  uint32_t getExtra() const { return extra_; }
  bool operator==(const ZylClCCSID &o) const { return ccsid_ == o.ccsid_ && extra_ == o.extra_; }
  bool operator!=(const ZylClCCSID &o) const { return !(*this == o); }

  enum : uint16_t { UTF8 = 1208, UCS2 = 13488, UCS2_BIG_ENDIAN = 65500, UCS2_LITTLE_ENDIAN = 65501 };

private:
  uint16_t ccsid_ = 0;
  uint32_t extra_ = 0;
};

// One UCS-2 code unit in host byte order. The case classes and the simple case mappings are the
// Unicode library's (from tables made of its data, casemap.h); a mapping beyond the basic plane
// leaves the unit as it is, and a surrogate unit is neither upper nor lower case and maps to itself.
class ZylClUniChar {
public:
  constexpr ZylClUniChar() = default;
  constexpr ZylClUniChar(char16_t value) : value_(value) {}
  constexpr char16_t getValue() const { return value_; }
  constexpr operator char16_t() const { return value_; }

  static bool isUpperCase(ZylClUniChar c);
  static bool isLowerCase(ZylClUniChar c);
  static ZylClUniChar toLowerCase(ZylClUniChar c);
  static ZylClUniChar toUpperCase(ZylClUniChar c);

private:
  char16_t value_ = 0;
};
static_assert(sizeof(ZylClUniChar) == 2, "a character is one 16-bit unit");

// A growable UCS-2 string (host order). Not zero-terminated; data() stays valid until the next
// change. Built from bytes of a code page through the common library's converters.
class ZylClUString {
public:
  ZylClUString() = default;
  ZylClUString(const ZylClUniChar *text, size_t length) : units_(text, text + length) {}
  // From `length` bytes in the code page `ccsid`; throws ZylClException with the code of
  // assign() when the bytes cannot be converted.
  ZylClUString(const char *bytes, size_t length, const ZylClCCSID &ccsid);
  // From a zero-terminated UTF-8 text (CCSID 1208); throws as above.
  explicit ZylClUString(const char *utf8);

  // Replaces the text by the conversion of `length` bytes in `ccsid`. 0, or a framework code
  // (9001 unsupported code page, 9002 invalid bytes, 9003 input cut inside a character); on
  // failure the string is unchanged.
  [[nodiscard]] uint32_t assign(const char *bytes, size_t length, const ZylClCCSID &ccsid);
  void assign(const ZylClUniChar *text, size_t length) { units_.assign(text, text + length); }

  size_t length() const { return units_.size(); }
  size_t size() const { return units_.size(); }
  bool empty() const { return units_.empty(); }
  const ZylClUniChar *data() const { return units_.data(); }
  ZylClUniChar *data() { return units_.data(); }
  ZylClUniChar operator[](size_t i) const { return units_[i]; }
  ZylClUniChar &operator[](size_t i) { return units_[i]; }

  void clear() { units_.clear(); }
  void reserve(size_t n) { units_.reserve(n); }
  void resize(size_t n) { units_.resize(n); }
  void append(ZylClUniChar c) { units_.push_back(c); }
  void append(const ZylClUniChar *text, size_t length) {
    units_.insert(units_.end(), text, text + length);
  }
  void insert(size_t pos, ZylClUniChar c) {
    units_.insert(units_.begin() + static_cast<ptrdiff_t>(pos), c);
  }
  void erase(size_t pos, size_t count = 1) {
    units_.erase(units_.begin() + static_cast<ptrdiff_t>(pos),
                 units_.begin() + static_cast<ptrdiff_t>(pos + count));
  }

  // The text as UTF-8 (a surrogate unit without its partner becomes U+FFFD).
  std::string asUTF8() const;

  bool operator==(const ZylClUString &o) const;
  bool operator!=(const ZylClUString &o) const { return !(*this == o); }

private:
  std::vector<ZylClUniChar> units_;
};

// Write the character or the string to a byte stream as UTF-8.
std::ostream &operator<<(std::ostream &out, const ZylClUniChar &c);
std::ostream &operator<<(std::ostream &out, const ZylClUString &s);

// A boolean configuration value.
class ZylClBoolValue {
public:
  ZylClBoolValue(bool value = false) : value_(value) {}
  bool getValue() const { return value_; }
  void setValue(bool value) { value_ = value; }
  operator bool() const { return value_; }

private:
  bool value_;
};

class ZylClPropertyStructure;
class ZylClAnnotation;
class ZylClTableEntry;
class ZylClAttributeDomain;
class ZylClValue;

// The kind byte of an atomic value. Stored in dumps; never renumbered.
enum ZylEnValueKind : uint8_t {
  ZYL_VALUE_BOOL = 0,
  ZYL_VALUE_INTEGER = 1,            // 32-bit signed
  ZYL_VALUE_REAL = 2,               // double
  ZYL_VALUE_USTRING = 3,
  ZYL_VALUE_PROPERTY_STRUCTURE = 4,
  ZYL_VALUE_PROPERTY_STRUCTURE_REF = 5,
  ZYL_VALUE_VALUE = 6,              // a nested value, owned
  ZYL_VALUE_ATTRIBUTE_DOMAIN_REF = 7,
  ZYL_VALUE_ANNOTATION_REF = 8,
  ZYL_VALUE_TABLE_ENTRY_REF = 9
};

// How a value holds its atoms: one, or a sequence.
enum ZylEnAggregationMode : uint8_t { ZYL_AGGREGATION_SINGLE = 0, ZYL_AGGREGATION_SEQUENCE = 1 };

// One atomic value: a kind and its payload. References (kinds 4, 5, 7, 8, 9) point at objects
// that the document or the engine owns and that outlive the value; a nested value (kind 6) is
// owned and copied deeply.
class ZylClAtomicValue {
public:
  ZylClAtomicValue() = default;
  explicit ZylClAtomicValue(bool b) : kind_(ZYL_VALUE_BOOL) { u_.b = b; }
  explicit ZylClAtomicValue(int32_t i) : kind_(ZYL_VALUE_INTEGER) { u_.i = i; }
  explicit ZylClAtomicValue(double d) : kind_(ZYL_VALUE_REAL) { u_.d = d; }
  explicit ZylClAtomicValue(const ZylClUString &s) : kind_(ZYL_VALUE_USTRING), string_(s) {}
  explicit ZylClAtomicValue(const ZylClValue &nested);
  ZylClAtomicValue(ZylEnValueKind referenceKind, const void *target);
  ZylClAtomicValue(const ZylClAtomicValue &other);
  ZylClAtomicValue &operator=(const ZylClAtomicValue &other);
  ZylClAtomicValue(ZylClAtomicValue &&) noexcept = default;
  ZylClAtomicValue &operator=(ZylClAtomicValue &&) noexcept = default;
  ~ZylClAtomicValue();

  ZylEnValueKind getKind() const { return kind_; }
  // The payload of the kind; asking for another kind throws ZylClException 5011.
  bool getBool() const;
  int32_t getInteger() const;
  double getReal() const;
  const ZylClUString &getUString() const;
  const ZylClValue &getValue() const;
  const ZylClPropertyStructure *getPropertyStructure() const;
  const ZylClAttributeDomain *getAttributeDomain() const;
  const ZylClAnnotation *getAnnotation() const;
  const ZylClTableEntry *getTableEntry() const;

private:
  void check(ZylEnValueKind kind) const;
  ZylEnValueKind kind_ = ZYL_VALUE_BOOL;
  union {
    bool b;
    int32_t i;
    double d;
    const void *ref;
  } u_ = {};
  ZylClUString string_;
  std::unique_ptr<ZylClValue> nested_;
};

// A value: its aggregation mode, its value kind and its atoms.
class ZylClValue {
public:
  ZylClValue(ZylEnValueKind kind = ZYL_VALUE_BOOL,
             ZylEnAggregationMode mode = ZYL_AGGREGATION_SINGLE)
      : kind_(kind), mode_(mode) {}
  ZylEnValueKind getKind() const { return kind_; }
  ZylEnAggregationMode getAggregationMode() const { return mode_; }
  // Appends an atom; one of another kind than the value's throws ZylClException 5011, and a
  // second atom in a single value 5011 too.
  void add(const ZylClAtomicValue &atom);
  size_t count() const { return atoms_.size(); }
  const ZylClAtomicValue &at(size_t i) const;
  void clear() { atoms_.clear(); }

private:
  ZylEnValueKind kind_;
  ZylEnAggregationMode mode_;
  std::vector<ZylClAtomicValue> atoms_;
};
