// LxDictionary: the dictionary file format of the dictionary library and its lookup tables.
//
// Format: UTF-8 text, one item a line; a line ends with LF (a CR before it is dropped). Blank
// lines and lines starting with "#" are ignored. A dictionary file holds, in this order:
//   secondary                   optional, first line only: the file is a secondary dictionary
//   stemmer NAME                optional, before the first section: words that the lemma table
//                               lacks get their stem as lemma (part of speech 15) through the
//                               stemmer library's algorithm NAME
//   [lemma]                     form<TAB>lemma[|lemma]<TAB>part-of-speech number (0-15, 255)
//   [synonym]                   word<TAB>part of speech<TAB>sense<TAB>word|word[<TAB>context]
//   [compound]                  word<TAB>part+part[;part+part]   (one decomposition per ";")
// Sections may come in any order and more than once. An abbreviation file (".abr") holds one
// abbreviation a line; a trailing "." is dropped.
//
// Invariants: (1) every text is at most kLxMaxWordUnits UTF-16 units (contexts
// kLxMaxContextUnits), so its byte length fits the reply's length byte; (2) the parts of a
// decomposition cover their word exactly, so each component's position and length lie inside
// it; (3) every index key is the case-folded text, and lookups fold their input the same way.
// A line that breaks the format fails the whole parse: a dictionary is loaded whole or not.
#include "platform/dictionary/lxdict.h"

#include <libstemmer.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstring>

#include "platform/textanalysis/latinfold.h"

void lxFromBigEndian(const uint8_t *be, size_t units, std::u16string &out) {
  out.resize(units);
  for (size_t i = 0; i < units; ++i) out[i] = static_cast<char16_t>(be[2 * i] << 8 | be[2 * i + 1]);
}


void lxAppendBigEndian(const std::u16string &text, std::string &out) {
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
}

void lxFold(const char16_t *text, size_t units, std::u16string &out) {
  // Full case folding grows a text by at most three units per unit.
  out.resize(units * 3 + 1);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = u_strFoldCase(reinterpret_cast<UChar *>(&out[0]), static_cast<int32_t>(out.size()),
                            reinterpret_cast<const UChar *>(text), static_cast<int32_t>(units),
                            U_FOLD_CASE_DEFAULT, &err);
  if (U_FAILURE(err) || n < 0) {
    out.assign(text, units);
    return;
  }
  out.resize(static_cast<size_t>(n));
}

namespace {

enum Section { kNone, kLemma, kSynonym, kCompound };

// Converts UTF-8 to UTF-16; false for invalid UTF-8, an empty text or one longer than `max`.
bool toUtf16(const std::string &utf8, size_t max, std::u16string &out) {
  if (utf8.empty() || utf8.size() > max * 4) return false;
  out.resize(utf8.size());
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = 0;
  u_strFromUTF8(reinterpret_cast<UChar *>(&out[0]), static_cast<int32_t>(out.size()), &n,
                utf8.data(), static_cast<int32_t>(utf8.size()), &err);
  if (U_FAILURE(err) || n <= 0 || static_cast<size_t>(n) > max) return false;
  out.resize(static_cast<size_t>(n));
  return true;
}

std::vector<std::string> split(const std::string &text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// A part-of-speech number: 0 to 15, or 255.
bool parsePos(const std::string &text, uint8_t &pos) {
  if (text.empty() || text.size() > 3 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  int v = std::stoi(text);
  if (v > 15 && v != 255) return false;
  pos = static_cast<uint8_t>(v);
  return true;
}

std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

} // namespace

LxDictionary::LxDictionary() = default;

LxDictionary::~LxDictionary() { clear(); }

void LxDictionary::clear() {
  if (stemmer_) sb_stemmer_delete(stemmer_);
  stemmer_ = nullptr;
  umlauts_ = false;
  kind_ = kMain;
  lemmas_.clear();
  synonyms_.clear();
  decompositions_.clear();
  formIndex_.clear();
  lemmaIndex_.clear();
  synonymIndex_.clear();
  compoundIndex_.clear();
  abbreviations_.clear();
}

bool LxDictionary::parse(const std::string &source, bool abbreviationList) {
  clear();
  if (abbreviationList) kind_ = kAbbreviations;
  int section = kNone;
  size_t pos = 0, lineNumber = 0;
  while (pos < source.size()) {
    size_t end = source.find('\n', pos);
    if (end == std::string::npos) end = source.size();
    std::string line = source.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('\0') != std::string::npos || line.find('\r') != std::string::npos) {
      clear();
      return false;
    }
    if (trim(line).empty() || line[0] == '#') continue;
    bool ok = true;
    if (abbreviationList) {
      std::string word = trim(line);
      if (!word.empty() && word.back() == '.') word.pop_back();
      std::u16string text;
      ok = toUtf16(word, kLxMaxWordUnits, text);
      if (ok) {
        lxFold(text, folded_);
        abbreviations_.insert(folded_);
      }
    } else if (lineNumber == 1 && line == "secondary") {
      kind_ = kSecondary;
    } else if (line == "[lemma]") {
      section = kLemma;
    } else if (line == "[synonym]") {
      section = kSynonym;
    } else if (line == "[compound]") {
      section = kCompound;
    } else if (section == kNone && line.compare(0, 8, "stemmer ") == 0 && !stemmer_) {
      std::string name = trim(line.substr(8));
      stemmer_ = name.empty() ? nullptr : sb_stemmer_new(name.c_str(), "UTF_8");
      umlauts_ = name == "danish" || name == "german" || name == "norwegian" || name == "swedish";
      ok = stemmer_ != nullptr;
    } else {
      ok = section != kNone && parseLine(section, line);
    }
    if (!ok) {
      clear();
      return false;
    }
  }
  return true;
}

bool LxDictionary::parseLine(int section, const std::string &line) {
  std::vector<std::string> fields = split(line, '\t');
  if (section == kLemma) {
    LemmaEntry e;
    if (fields.size() != 3 || !toUtf16(fields[0], kLxMaxWordUnits, e.form) || !parsePos(fields[2], e.pos))
      return false;
    for (const std::string &l : split(fields[1], '|')) {
      e.lemmas.emplace_back();
      if (!toUtf16(l, kLxMaxWordUnits, e.lemmas.back())) return false;
    }
    if (e.lemmas.size() > 255 || lemmas_.size() >= 0xFFFFFFFEu) return false;
    e.number = static_cast<uint16_t>(std::min<size_t>(lemmas_.size() + 1, 0xFFFF));
    const uint32_t index = static_cast<uint32_t>(lemmas_.size());
    lxFold(e.form, folded_);
    formIndex_[folded_].push_back(index);
    std::vector<std::u16string> seen;
    for (const std::u16string &l : e.lemmas) {
      lxFold(l, folded_);
      if (std::find(seen.begin(), seen.end(), folded_) != seen.end()) continue;
      seen.push_back(folded_);
      lemmaIndex_[folded_].push_back(index);
    }
    lemmas_.push_back(std::move(e));
    return true;
  }
  if (section == kSynonym) {
    SynonymEntry e;
    std::u16string word;
    if ((fields.size() != 4 && fields.size() != 5) || !toUtf16(fields[0], kLxMaxWordUnits, word) ||
        !parsePos(fields[1], e.pos) || !toUtf16(fields[2], kLxMaxWordUnits, e.sense))
      return false;
    for (const std::string &s : split(fields[3], '|')) {
      e.synonyms.emplace_back();
      if (!toUtf16(s, kLxMaxWordUnits, e.synonyms.back())) return false;
    }
    if (fields.size() == 5 && !toUtf16(fields[4], kLxMaxContextUnits, e.context)) return false;
    lxFold(word, folded_);
    synonymIndex_[folded_].push_back(static_cast<uint32_t>(synonyms_.size()));
    synonyms_.push_back(std::move(e));
    return true;
  }
  // [compound]
  std::u16string word, partFolded, whole;
  if (fields.size() != 2 || !toUtf16(fields[0], kLxMaxWordUnits, word)) return false;
  lxFold(word, folded_);
  for (const std::string &alternative : split(fields[1], ';')) {
    Decomposition d;
    d.wordUnits = word.size();
    size_t position = 0;
    whole.clear();
    for (const std::string &part : split(alternative, '+')) {
      Component c;
      if (!toUtf16(part, kLxMaxWordUnits, c.text)) return false;
      c.position = static_cast<uint8_t>(position);
      c.length = static_cast<uint8_t>(c.text.size());
      position += c.text.size();
      if (position > word.size()) return false;
      lxFold(c.text, partFolded);
      whole += partFolded;
      d.components.push_back(std::move(c));
    }
    // Invariant (2): the parts spell the word, ignoring case.
    if (d.components.size() < 2 || position != word.size() || whole != folded_) return false;
    compoundIndex_[folded_].push_back(static_cast<uint32_t>(decompositions_.size()));
    decompositions_.push_back(std::move(d));
  }
  return true;
}

bool LxDictionary::stem(const std::u16string &folded, std::u16string &out) {
  if (!stemmer_ || folded.empty()) return false;
  const ZylClLatinFold &fold = zylLatinFold();
  plain_.clear();
  for (char16_t c : folded) {
    const ZylClLatinFold::Row *row = fold.find(c);
    if (row && umlauts_ && row->umlaut[0]) plain_.append(row->umlaut, 2);
    else if (row && row->accent) plain_.push_back(row->accent);
    else plain_.push_back(c);
  }
  utf8_.resize(plain_.size() * 3 + 1);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = 0;
  u_strToUTF8(&utf8_[0], static_cast<int32_t>(utf8_.size()), &n,
              reinterpret_cast<const UChar *>(plain_.data()), static_cast<int32_t>(plain_.size()), &err);
  if (U_FAILURE(err) || n <= 0) return false;
  const sb_symbol *s = sb_stemmer_stem(stemmer_, reinterpret_cast<const sb_symbol *>(utf8_.data()), n);
  if (!s) return false;
  int len = sb_stemmer_length(stemmer_);
  if (len <= 0) return false;
  out.resize(static_cast<size_t>(len));
  err = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar *>(&out[0]), static_cast<int32_t>(out.size()), &n,
                reinterpret_cast<const char *>(s), len, &err);
  if (U_FAILURE(err) || n <= 0 || static_cast<size_t>(n) > kLxMaxWordUnits) return false;
  out.resize(static_cast<size_t>(n));
  return true;
}
