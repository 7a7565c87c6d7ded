// LxDictionary: one opened dictionary file of the dictionary library (lemma, synonym and
// compound tables with an optional stemmer, or an abbreviation list), and the text helpers that
// lookups share (big-endian UCS-2 to host order, case folding).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sb_stemmer;

// Texts of a dictionary are at most this many UTF-16 units (their byte length fits one byte).
constexpr size_t kLxMaxWordUnits = 127;
// Sense contexts of the synonym table are at most this many units.
constexpr size_t kLxMaxContextUnits = 1024;

// Converts `units` big-endian UCS-2 units at `be` to host order into `out`.
void lxFromBigEndian(const uint8_t *be, size_t units, std::u16string &out);
// Appends `text` to `out` as big-endian UCS-2.
void lxAppendBigEndian(const std::u16string &text, std::string &out);
// Case-folds `text` (full folding, so lookups ignore letter case) into `out`.
void lxFold(const char16_t *text, size_t units, std::u16string &out);
inline void lxFold(const std::u16string &text, std::u16string &out) { lxFold(text.data(), text.size(), out); }

class LxDictionary {
public:
  // The kind byte of the open reply: its value puts the dictionary into the plug-in's slot 0
  // (main), 1 (secondary) or 2 (abbreviations).
  enum Kind : uint8_t { kMain = 0, kAbbreviations = 5, kSecondary = 10 };

  struct LemmaEntry {               // one line of [lemma]: a form with its lemmas
    std::u16string form;
    std::vector<std::u16string> lemmas;
    uint8_t pos;                    // part-of-speech number
    uint16_t number;                // running number of the line in its table (from 1)
  };
  struct SynonymEntry {             // one line of [synonym]
    uint8_t pos;
    std::u16string sense;           // the sense label: lines of one word, pos and sense form a sense
    std::vector<std::u16string> synonyms;
    std::u16string context;         // sense-level context, or empty
  };
  struct Component {
    uint8_t position, length;       // in UTF-16 units of the word
    std::u16string text;
  };
  struct Decomposition {
    size_t wordUnits;               // length of the dictionary's word
    std::vector<Component> components;
  };

  LxDictionary();
  ~LxDictionary();
  LxDictionary(const LxDictionary &) = delete;
  LxDictionary &operator=(const LxDictionary &) = delete;

  // Parses a dictionary source (UTF-8 text); `abbreviationList` reads it as an abbreviation
  // list (one word a line, a trailing "." dropped). Answers true, or false for a source that is
  // not valid UTF-8, has a malformed line or names a stemmer the stemmer library lacks; the
  // object is then empty.
  [[nodiscard]] bool parse(const std::string &source, bool abbreviationList);

  Kind kind() const { return kind_; }
  bool hasStemmer() const { return stemmer_ != nullptr; }

  // Lookups by case-folded text; null when the table has no entry.
  const std::vector<uint32_t> *formsOf(const std::u16string &folded) const { return find(formIndex_, folded); }
  const std::vector<uint32_t> *entriesWithLemma(const std::u16string &folded) const { return find(lemmaIndex_, folded); }
  const std::vector<uint32_t> *synonymsOf(const std::u16string &folded) const { return find(synonymIndex_, folded); }
  const std::vector<uint32_t> *decompositionsOf(const std::u16string &folded) const { return find(compoundIndex_, folded); }
  bool isAbbreviation(const std::u16string &folded) const { return abbreviations_.count(folded) != 0; }

  const LemmaEntry &lemma(uint32_t i) const { return lemmas_[i]; }
  const SynonymEntry &synonym(uint32_t i) const { return synonyms_[i]; }
  const Decomposition &decomposition(uint32_t i) const { return decompositions_[i]; }

  // The stem of a case-folded word through the stemmer (false without a stemmer, or when the
  // stemmer fails). The stem is at most kLxMaxWordUnits long. The word's Latin letters lose
  // their accents before the stemmer sees it, and the stemmers of the umlaut languages (Danish,
  // German, Norwegian, Swedish) see its umlauts written out ("größe" as "groesse"), as the index
  // stores and finds words: an unaccented word and its accented form have one stem.
  bool stem(const std::u16string &folded, std::u16string &out);

private:
  using Index = std::unordered_map<std::u16string, std::vector<uint32_t>>;
  static const std::vector<uint32_t> *find(const Index &index, const std::u16string &key) {
    auto it = index.find(key);
    return it == index.end() ? nullptr : &it->second;
  }
  bool parseLine(int section, const std::string &line);
  void clear();

  Kind kind_ = kMain;
  sb_stemmer *stemmer_ = nullptr;
  bool umlauts_ = false;            // the stemmer's language writes umlauts out
  std::vector<LemmaEntry> lemmas_;
  std::vector<SynonymEntry> synonyms_;
  std::vector<Decomposition> decompositions_;
  Index formIndex_, lemmaIndex_, synonymIndex_, compoundIndex_;
  std::unordered_set<std::u16string> abbreviations_;
  std::u16string folded_;           // scratch of the parser
  std::string utf8_;                // scratch of stem()
  std::u16string plain_;            // scratch of stem(): the word without accents
};
