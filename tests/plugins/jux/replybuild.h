// Builders of dictionary replies for the readers' tests and the fuzz entry: elements, word replies
// and decomposition replies in the library's layouts (host-order counts, big-endian UCS-2 texts).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// ASCII text as big-endian UCS-2.
inline std::string ucs2be(const std::string &ascii) {
  std::string out;
  for (char c : ascii) {
    out += '\0';
    out += c;
  }
  return out;
}

inline void put16(Bytes &b, uint16_t v) {
  uint8_t raw[2];
  std::memcpy(raw, &v, 2);
  b.insert(b.end(), raw, raw + 2);
}

inline void putText(Bytes &b, const std::string &text) { b.insert(b.end(), text.begin(), text.end()); }

// A synonym element.
inline void element(Bytes &b, uint8_t type, const std::string &data) {
  b.push_back(type);
  put16(b, static_cast<uint16_t>(data.size()));
  putText(b, data);
}

// The data of a context element: level, kind, a byte not read, text.
inline std::string context(uint8_t level, char kind, const std::string &ascii) {
  return std::string{static_cast<char>(level), kind, '\0'} + ucs2be(ascii);
}

// A word reply's head: the word and the paradigm count.
inline Bytes wordReply(const std::string &ascii, uint8_t paradigms) {
  Bytes b;
  const std::string w = ucs2be(ascii);
  b.push_back(static_cast<uint8_t>(w.size()));
  putText(b, w);
  b.push_back(paradigms);
  return b;
}

// A paradigm header: code "\xD5\xD6\xE4\xD5\x40\x40\x40" ("NOUN   " in code page 500).
inline void paradigmHeader(Bytes &b, uint8_t pos, uint16_t number, uint8_t entries) {
  putText(b, "\xD5\xD6\xE4\xD5\x40\x40\x40");
  b.push_back(pos);
  put16(b, 0);
  put16(b, number);
  b.push_back(entries);
}

inline void lengthText(Bytes &b, const std::string &ascii) {
  const std::string t = ucs2be(ascii);
  b.push_back(static_cast<uint8_t>(t.size()));
  putText(b, t);
}

// A lemma-layout record.
inline void lemmaRecord(Bytes &b, uint8_t pos, const std::vector<std::string> &lemmas,
                        const std::vector<uint32_t> &masks = {}) {
  paradigmHeader(b, pos, 7, static_cast<uint8_t>(lemmas.size()));
  for (const std::string &l : lemmas) lengthText(b, l);
  b.push_back(static_cast<uint8_t>(masks.size()));
  for (uint32_t m : masks)
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(m >> (8 * i)));
}

// A form-layout record: per form its spellings.
inline void formRecord(Bytes &b, uint8_t pos, const std::vector<std::vector<std::string>> &forms) {
  paradigmHeader(b, pos, 9, static_cast<uint8_t>(forms.size()));
  uint16_t id = 0;
  for (const auto &spellings : forms) {
    put16(b, ++id);
    b.push_back(static_cast<uint8_t>(spellings.size()));
    for (const std::string &s : spellings) lengthText(b, s);
    b.push_back(0);
  }
}
