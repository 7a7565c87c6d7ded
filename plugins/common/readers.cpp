/*
 * Turns configuration values and plain text into typed values and back. readBoolean and
 * readUnsigned ask the configuration first and, when that fails for an optional key, parse its
 * default text, so the parsers here decide what a default means. The other functions keep no
 * state: they format, pad, trim, split and write text, and one searches an ordered annotation
 * list.
 */
#include "plugins/common/readers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <strings.h>

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether a failed read may take the key's default.
bool usesDefault(const PlugKeyDescriptor &key) {
  return key.minimumCount == 0 && key.defaultText != nullptr;
}

}  // namespace

uint32_t readTextList(const ZylClConfigBase &config, const PlugKeyDescriptor &key,
                      std::vector<std::string> &list) {
  return readTextListFrom(config, key, list);
}

uint32_t readBoolean(const ZylClConfigBase &config, const PlugKeyDescriptor &key,
                     ZylClBoolValue &value) {
  const uint32_t result = config.extractValue(key.name, value);
  if (result == 0) return 0;
  if (!usesDefault(key)) return result;
  value.setValue(parseBoolean(key.defaultText));
  return 0;
}

uint32_t readUnsigned(const ZylClConfigBase &config, const PlugKeyDescriptor &key,
                      uint32_t &value) {
  const uint32_t result = config.extractValue(key.name, value);
  if (result == 0) return 0;
  if (!usesDefault(key)) return result;
  // The default goes through the signed parser, so one above 2147483647 is held at that value.
  value = static_cast<uint32_t>(parseSigned(key.defaultText));
  return 0;
}

bool parseBoolean(const std::string &text) {
  if (text == "1" || text == "+") return true;
  // strcasecmp stops at a zero character; the length test rejects a text such as "yes" followed by
  // a zero and more characters.
  for (const char *word : {"true", "on", "yes", "t", "y"})
    if (strcasecmp(text.c_str(), word) == 0 && text.size() == std::strlen(word)) return true;
  return false;
}

int32_t parseSigned(const std::string &text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Held one above INT32_MAX rather than at it, so that "-2147483648" comes out exact while
    // "2147483648" is clamped below to 2147483647. It also keeps a long row of digits from
    // overflowing the 64-bit value.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

double parseReal(const std::string &text) { return std::strtod(text.c_str(), nullptr); }

const char *booleanText(bool value) { return value ? "true" : "false"; }

std::string integerText(int32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%i", value);
  return buffer;
}

std::string realText(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

std::string padText(const std::string &text, size_t width, char fill) {
  std::string out = text;
  if (out.size() < width) out.append(width - out.size(), fill);
  return out;
}

std::string trimText(const std::string &text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  // In an all-blank text begin reaches end, and the result is empty.
  return text.substr(begin, end - begin);
}

std::vector<std::string> splitText(const std::string &text, const char *separators, bool trim,
                                   bool keepEmpty) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  size_t start = 0;
  for (;;) {
    const size_t stop = text.find_first_of(separators, start);
    std::string piece = text.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    // Trimming comes before the empty test: "a, ,b" split at "," gives "a" and "b", with an empty
    // piece between them only under keepEmpty.
    if (trim) piece = trimText(piece);
    if (!piece.empty() || keepEmpty) pieces.push_back(std::move(piece));
    if (stop == std::string::npos) break;
    // After a separator at the very end, start equals the size; substr accepts that and yields a
    // last empty piece.
    start = stop + 1;
  }
  return pieces;
}

void writeBytes(std::ostream &out, const void *bytes, size_t length) {
  const char *p = static_cast<const char *>(bytes);
  for (size_t i = 0; i < length; ++i) {
    if (!out.put(p[i])) {
      out.setstate(std::ios::failbit | std::ios::badbit);
      return;
    }
  }
}

void writeTextList(std::ostream &out, const std::vector<ZylClUString> &list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) out << ", ";
    out << list[i];
  }
}

size_t findAnnotationPosition(const std::vector<ZylClAnnotation *> &list,
                              const ZylClAnnotation &annotation) {
  // A binary search, so the list must already be ordered by isBefore. The answer is list.size()
  // when every element comes before the annotation; compare before indexing.
  const auto at = std::lower_bound(
      list.begin(), list.end(), &annotation,
      [](const ZylClAnnotation *element, const ZylClAnnotation *given) {
        return element->isBefore(*given);
      });
  return static_cast<size_t>(at - list.begin());
}
