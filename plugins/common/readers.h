// Configuration readers of the text-analysis plug-ins (a value from the configuration, or from
// the key's default text when reading fails), the value texts of dumps and logs, text helpers
// and the search of an annotation list in the framework's annotation order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/textanalysis/annotation.h"
#include "platform/textanalysis/config.h"
#include "platform/textanalysis/values.h"

// One row of a plug-in's key table.
struct PlugKeyDescriptor {
  enum : uint32_t { kUnsigned = 0, kTextList = 2, kBoolean = 3 };
  const char *name;
  uint32_t valueType;
  uint32_t listFlag;       // 1 for a key that may hold several values
  uint32_t minimumCount;   // values that must be present
  const char *defaultText; // null: no default; a list default separates its values by ","
  const char *helpText;
};

// Reader results: 0, a code of ZylClConfigBase unchanged, or this one.
enum : uint32_t { kPlugTooFewValues = 3007 };

// Appends the key's values to the list. When an extraction fails and the key has a default text
// and minimum count 0, the default's pieces are appended and the answer is 0 (as the other two
// readers answer after using their defaults). A key without values leaves the list as it is.
// 3007 when fewer values than the minimum count were read.
uint32_t readTextList(const ZylClConfigBase &config, const PlugKeyDescriptor &key,
                      std::vector<std::string> &list);
// The same over any configuration with countValues and extractValue (name, text, index).
template <class Config>
uint32_t readTextListFrom(const Config &config, const PlugKeyDescriptor &key,
                          std::vector<std::string> &list);
uint32_t readBoolean(const ZylClConfigBase &config, const PlugKeyDescriptor &key,
                     ZylClBoolValue &value);
uint32_t readUnsigned(const ZylClConfigBase &config, const PlugKeyDescriptor &key,
                      uint32_t &value);

// True for "1" and "+", and for "true", "on", "yes", "t", "y" in any case; false otherwise.
bool parseBoolean(const std::string &text);
// The decimal number at the start (after white space, optional sign); 0 without digits. Values
// beyond the 32-bit range are held at its ends.
int32_t parseSigned(const std::string &text);
double parseReal(const std::string &text);

const char *booleanText(bool value);
std::string integerText(int32_t value);  // "%i"
std::string realText(double value);      // "%g"
// The text extended with `fill` to at least `width` characters (never cut).
std::string padText(const std::string &text, size_t width, char fill = ' ');
// Without leading and trailing blanks, tabs, line feeds, vertical tabs, form feeds and returns.
std::string trimText(const std::string &text);
// The pieces between characters of `separators`; trimmed when asked; empty ones dropped unless
// keepEmpty. An empty text gives no piece.
std::vector<std::string> splitText(const std::string &text, const char *separators, bool trim,
                                   bool keepEmpty);

// Writes the bytes one by one; a failing write leaves the stream failed and bad.
void writeBytes(std::ostream &out, const void *bytes, size_t length);
// The strings (as UTF-8) separated by ", ".
template <size_t N>
void writeTextList(std::ostream &out, const ZylClFixedVector<ZylClUString, N> &list);
void writeTextList(std::ostream &out, const std::vector<ZylClUString> &list);

// The first position of the list whose annotation is not ordered before `annotation`.
size_t findAnnotationPosition(const std::vector<ZylClAnnotation *> &list,
                              const ZylClAnnotation &annotation);

template <size_t N>
void writeTextList(std::ostream &out, const ZylClFixedVector<ZylClUString, N> &list) {
  for (size_t i = 0; i < list.count(); ++i) {
    if (i) out << ", ";
    out << list.at(i);
  }
}

template <class Config>
uint32_t readTextListFrom(const Config &config, const PlugKeyDescriptor &key,
                          std::vector<std::string> &list) {
  uint32_t result = 0;
  size_t read = 0;
  std::string text;
  for (unsigned index = 0; index < config.countValues(key.name); ++index) {
    result = config.extractValue(key.name, text, index);
    if (result != 0) break;
    list.push_back(text);
    ++read;
  }
  if (result != 0) {
    if (key.minimumCount != 0 || key.defaultText == nullptr) return result;
    const std::vector<std::string> pieces = splitText(key.defaultText, ",", true, false);
    list.insert(list.end(), pieces.begin(), pieces.end());
    read = pieces.size();
    result = 0;
  }
  if (read < key.minimumCount) return kPlugTooFewValues;
  return result;
}
