// zprnl27w: the dictionary and morphology library of the linguistic plug-in.
//
// Purpose: answers the plug-in's requests through the control block LX_CB (entry ordinal 1)
// and its token-stream and search-path calls (the other ordinals), over dictionaries of our own
// format (lxdict.cpp) and a text analysis over the Unicode library (lxanalyze.cpp). The library
// exports one C function, zprnl27wEntry, that hands out the entry point of each ordinal.
//
// Design and states: a service is made by the start request (512), which writes its handle
// into LX_CB, and ended by the end request (513). A service holds its search path (";"-separated
// directories; at start the folder "dict/" beside this library, where the build puts a dictionary
// set for every language of the table), its open dictionaries by token number, and the token
// stream of its last text analysis. The open request (9) finds a bare file name along the search
// path (a name with a directory part is opened there only) and answers a 12-byte token: byte 0
// the token number, byte 1 the kind (0 main, 10 secondary, 5 abbreviation list), the rest zero.
// Every later request reads only the fields that the plug-in sets for it.
//
// Invariants: (1) a request never reads or writes outside the reply area it was given: replies
// are built in the service's scratch space and copied only when they fit; (2) a word request
// that fails once its reply area is known leaves an empty reply there (an empty word, no
// paradigms; no decompositions; no synonym elements) when the area holds one; (3) token and
// property handles are checked against the current stream before use; (4) every call checks its
// service handle and output addresses.
//
// Replies (counts and lengths in host order, texts big-endian UCS-2):
//   lemma (17) and forms (18)   word length L (1), word (L), paradigm count P (1), P records of
//                               paradigm code (7, code page 500), part of speech (1), parse code
//                               (2, 0), paradigm number (2), entry count N (1) and a body: lemma
//                               layout N × (length 1, text), mask count 0; form layout N × (form
//                               id 2, spelling count 1 = 1, length 1, spelling), mask count 0
//   decomposition (8)           count D (2), D × (language 2, component count C (1), C ×
//                               (position 1, code 1 = 0, elision 1 = 0, length 1, text: one byte
//                               per character, Latin-1 with "?" for others, so that the text's
//                               byte count is the length))
//   synonyms (5)                elements (type 1, data length 2, data); their count in LX_CB
//   text analysis (259, 257)    one 16-byte entry per token: kind, begin type, content type,
//                               flags, text length, element index (2 each), text byte offset (4);
//                               the tokens themselves are read through the ordinals
// A text-analysis reply that does not fit answers 76; the request sent again with the
// continuation flag on the same element list goes on with the next token.
//
// Threads: the process is single-threaded; the service table is not locked.
#include "platform/dictionary/zprnl27w.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "common/fs/module.h"
#include "common/fs/plainfile.h"
#include "platform/dictionary/lxanalyze.h"
#include "platform/dictionary/lxdict.h"
#include "platform/dictionary/lxlang.h"

namespace {

constexpr size_t kMaxServices = 256;
constexpr size_t kTokenEntryBytes = 16;
constexpr size_t kTokenBytes = 12;
constexpr size_t kMaxPathLength = 4095;
constexpr size_t kMaxFileBytes = 64u << 20;
constexpr uint16_t kRcMemory = 60, kRcUnexpected = 86, kRcPathTooLong = 123;

struct OpenDictionary {
  uint8_t number;
  std::unique_ptr<LxDictionary> dictionary;
};

struct Service {
  std::string searchPath;
  std::vector<OpenDictionary> open;
  LxAnalyzer analyzer;
  std::vector<const LxDictionary *> abbreviations;
  // Scratch space of the requests.
  std::string reply;
  std::u16string word, folded, text, other;
  std::vector<std::pair<std::u16string, uint8_t>> paradigms;
  std::vector<uint32_t> picked;
};

std::vector<std::unique_ptr<Service>> g_services;

Service *serviceOf(uint16_t handle) {
  if (handle == 0 || handle > g_services.size()) return nullptr;
  return g_services[handle - 1u].get();
}

void putHost16(std::string &out, uint16_t v) {
  char b[2];
  std::memcpy(b, &v, 2);
  out.append(b, 2);
}

void putByte(std::string &out, size_t v) { out.push_back(static_cast<char>(v & 0xFF)); }

void setHost16(std::string &out, size_t at, uint16_t v) { std::memcpy(&out[at], &v, 2); }

// The paradigm code of a part of speech: its name, upper case, in seven code page 500 bytes.
void putParadigmCode(std::string &out, uint8_t pos) {
  static const char *const kNames[16] = {"PRONOUN", "VERB", "NOUN", "ADJECTI", "ADVERB", "PREPOSI",
                                         "INTERJE", "CONJUNC", "MASCNOU", "FEMNOUN", "PRONVER",
                                         "TRANVER", "INTRVER", "PLURNOU", "NEUTNOU", "UNKNOWN"};
  const char *name = pos < 16 ? kNames[pos] : kNames[15];
  for (size_t i = 0; i < 7; ++i) {
    char c = name[std::min(i, std::strlen(name))];
    uint8_t e = 0x40;  // blank
    if (c >= 'A' && c <= 'I') e = static_cast<uint8_t>(0xC1 + (c - 'A'));
    else if (c >= 'J' && c <= 'R') e = static_cast<uint8_t>(0xD1 + (c - 'J'));
    else if (c >= 'S' && c <= 'Z') e = static_cast<uint8_t>(0xE2 + (c - 'S'));
    out.push_back(static_cast<char>(e));
  }
}

void putText8(std::string &out, const std::u16string &text) {  // length byte, big-endian text
  putByte(out, text.size() * 2);
  lxAppendBigEndian(text, out);
}

// ---------------------------------------------------------------------------------------------
// Requests

uint16_t startService(LX_CB &cb) {
  size_t slot = 0;
  while (slot < g_services.size() && g_services[slot]) ++slot;
  if (slot >= kMaxServices) return LX_RC_END_OF_STORAGE;
  auto service = std::make_unique<Service>();
  if (!service->analyzer.usable()) return kRcUnexpected;
  std::string dir = osGetModuleDirectory(reinterpret_cast<const void *>(&zprnl27wEntry));
  if (!dir.empty()) service->searchPath = dir + "dict/";
  if (slot == g_services.size()) g_services.emplace_back();
  g_services[slot] = std::move(service);
  cb.serviceHandle = static_cast<uint16_t>(slot + 1);
  return LX_RC_OK;
}

uint16_t readDictionaryFile(const Service &s, const std::string &name, std::string &source) {
  int rc = ENOENT;
  if (name.find('/') != std::string::npos) {
    rc = CoPlainFile::readWhole(name.c_str(), source, kMaxFileBytes);
  } else {
    size_t start = 0;
    const std::string &path = s.searchPath;
    while (start <= path.size() && (rc == ENOENT || rc == ENOTDIR)) {
      size_t end = path.find(';', start);
      if (end == std::string::npos) end = path.size();
      std::string dir = path.substr(start, end - start);
      start = end + 1;
      if (dir.empty()) continue;
      if (dir.back() != '/') dir += '/';
      rc = CoPlainFile::readWhole((dir + name).c_str(), source, kMaxFileBytes);
    }
  }
  switch (rc) {
  case 0: return LX_RC_OK;
  case ENOENT:
  case ENOTDIR: return LX_RC_FILE_NOT_FOUND;
  case EACCES: return 48;  // File Access Denied
  case EFBIG: return LX_RC_BAD_DICTIONARY;
  default: return LX_RC_FILE_OPEN_FAILED;
  }
}

uint16_t openDictionary(LX_CB &cb, Service &s) {
  auto *token = static_cast<uint8_t *>(cb.replyArea);
  if (!token) return LX_RC_MISSING_REPLY_AREA;
  if (cb.replySize < kTokenBytes) return LX_RC_REPLY_TOO_SMALL;
  std::memset(token, 0, kTokenBytes);
  if (!cb.dictionaryName) return LX_RC_INVALID_DICTIONARY_NAME;
  const size_t nameLength = strnlen(cb.dictionaryName, kMaxPathLength + 1);
  if (nameLength == 0 || nameLength > kMaxPathLength) return LX_RC_INVALID_DICTIONARY_NAME;
  const std::string name(cb.dictionaryName, nameLength);

  uint8_t number = 1;
  while (number != 0 && std::any_of(s.open.begin(), s.open.end(),
                                    [number](const OpenDictionary &d) { return d.number == number; }))
    ++number;
  if (number == 0) return LX_RC_TOO_MANY_DICTIONARIES;

  std::string source;
  uint16_t rc = readDictionaryFile(s, name, source);
  if (rc != LX_RC_OK) return rc;
  const bool abbreviations =
      name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".abr") == 0;
  auto dictionary = std::make_unique<LxDictionary>();
  if (!dictionary->parse(source, abbreviations)) return LX_RC_BAD_DICTIONARY;
  token[0] = number;
  token[1] = dictionary->kind();
  s.open.push_back(OpenDictionary{number, std::move(dictionary)});
  return LX_RC_OK;
}

// The dictionary of a (count, token number) pair of a request: null for count 0.
uint16_t dictionaryOf(Service &s, uint16_t count, uint8_t number, LxDictionary *&out) {
  out = nullptr;
  if (count == 0) return LX_RC_OK;
  if (count > 1) return LX_RC_INVALID_TOKEN_COUNT;
  for (OpenDictionary &d : s.open)
    if (d.number == number) {
      out = d.dictionary.get();
      return LX_RC_OK;
    }
  return LX_RC_INVALID_DICTIONARY_TOKEN;
}

uint16_t closeDictionary(LX_CB &cb, Service &s) {
  LxDictionary *d = nullptr;
  if (cb.dictionaryCount != 1) return LX_RC_INVALID_TOKEN_COUNT;
  uint16_t rc = dictionaryOf(s, cb.dictionaryCount, cb.dictionaryToken, d);
  if (rc != LX_RC_OK) return rc;
  s.open.erase(std::find_if(s.open.begin(), s.open.end(),
                            [d](const OpenDictionary &o) { return o.dictionary.get() == d; }));
  return LX_RC_OK;
}

// The language and code page of a request that carries text.
uint16_t checkLanguageAndCodePage(const LX_CB &cb) {
  if (cb.codePage != LX_CODE_PAGE_UCS2) return LX_RC_CODE_PAGE;
  if (!lxFindLanguage(cb.language)) return LX_RC_INVALID_LANGUAGE;
  return LX_RC_OK;
}

// The word of a word request into s.word (host order) and s.folded (case folded).
uint16_t readWord(const LX_CB &cb, Service &s) {
  if (!cb.elements) return LX_RC_MISSING_ELEMENTS;
  if (cb.elementCount == 0) return LX_RC_INVALID_ELEMENT_COUNT;
  uint16_t rc = checkLanguageAndCodePage(cb);
  if (rc != LX_RC_OK) return rc;
  const LX_ELEMENT &e = cb.elements[0];
  if (e.length % 2 != 0) return LX_RC_INVALID_ELEMENT_FORMAT;
  if (!e.text && e.length != 0) return LX_RC_INVALID_STRING;
  const auto *p = static_cast<const uint8_t *>(e.text);
  size_t units = e.length / 2u;
  while (units > 0 && p[2 * units - 2] == 0 && p[2 * units - 1] == 0) --units;  // a closing zero
  if (units == 0 || units > kLxMaxWordUnits) return LX_RC_INVALID_WORD;
  lxFromBigEndian(p, units, s.word);
  lxFold(s.word, s.folded);
  return LX_RC_OK;
}

// Begins a word reply: the word and a paradigm count to be set by endWordReply.
void beginWordReply(Service &s) {
  s.reply.clear();
  putText8(s.reply, s.word);
  putByte(s.reply, 0);
}

void endWordReply(Service &s, size_t paradigms) { s.reply[1 + s.word.size() * 2] = static_cast<char>(paradigms); }

void putLemmaRecord(std::string &out, uint8_t pos, uint16_t number, const std::u16string *lemmas, size_t count) {
  putParadigmCode(out, pos);
  putByte(out, pos);
  putHost16(out, 0);
  putHost16(out, number);
  const size_t n = std::min<size_t>(count, 255);
  putByte(out, n);
  for (size_t i = 0; i < n; ++i) putText8(out, lemmas[i]);
  putByte(out, 0);  // no masks
}

uint16_t lemmaReply(Service &s, LxDictionary *first, LxDictionary *second) {
  beginWordReply(s);
  size_t records = 0;
  for (LxDictionary *d : {first, second}) {
    const std::vector<uint32_t> *entries = d ? d->formsOf(s.folded) : nullptr;
    if (!entries) continue;
    for (uint32_t i : *entries) {
      if (records == 255) break;
      const LxDictionary::LemmaEntry &e = d->lemma(i);
      putLemmaRecord(s.reply, e.pos, e.number, e.lemmas.data(), e.lemmas.size());
      ++records;
    }
  }
  if (records == 0) {  // the stem, from the first dictionary with a stemmer
    for (LxDictionary *d : {first, second}) {
      if (!d || !d->stem(s.folded, s.text)) continue;
      putLemmaRecord(s.reply, 15, 0, &s.text, 1);
      records = 1;
      break;
    }
  }
  if (records == 0) return LX_RC_WORD_NOT_FOUND;
  endWordReply(s, records);
  return LX_RC_OK;
}

uint16_t formsReply(Service &s, LxDictionary *d) {
  if (!d) return LX_RC_WORD_NOT_FOUND;
  // The paradigms of the word: (lemma, part of speech) of the lines that have it as form or lemma.
  s.paradigms.clear();
  auto addParadigm = [&s](const std::u16string &lemma, uint8_t pos) {
    for (const auto &p : s.paradigms)
      if (p.second == pos && p.first == lemma) return;
    s.paradigms.emplace_back(lemma, pos);
  };
  if (const std::vector<uint32_t> *entries = d->formsOf(s.folded))
    for (uint32_t i : *entries)
      for (const std::u16string &l : d->lemma(i).lemmas) {
        lxFold(l, s.text);
        addParadigm(s.text, d->lemma(i).pos);
      }
  if (const std::vector<uint32_t> *entries = d->entriesWithLemma(s.folded))
    for (uint32_t i : *entries) addParadigm(s.folded, d->lemma(i).pos);
  if (s.paradigms.empty()) return LX_RC_WORD_NOT_FOUND;

  beginWordReply(s);
  size_t records = 0;
  for (const auto &p : s.paradigms) {
    if (records == 255) break;
    // The lines of this paradigm, one form each, distinct ignoring case.
    s.picked.clear();
    for (uint32_t i : *d->entriesWithLemma(p.first)) {
      if (d->lemma(i).pos != p.second || s.picked.size() == 255) continue;
      lxFold(d->lemma(i).form, s.text);
      bool seen = false;
      for (uint32_t j : s.picked) {
        lxFold(d->lemma(j).form, s.other);
        seen = seen || s.other == s.text;
      }
      if (!seen) s.picked.push_back(i);
    }
    putParadigmCode(s.reply, p.second);
    putByte(s.reply, p.second);
    putHost16(s.reply, 0);
    putHost16(s.reply, d->lemma(s.picked.front()).number);
    putByte(s.reply, s.picked.size());
    uint16_t formId = 0;
    for (uint32_t i : s.picked) {
      putHost16(s.reply, ++formId);
      putByte(s.reply, 1);
      putText8(s.reply, d->lemma(i).form);
      putByte(s.reply, 0);  // no masks
    }
    ++records;
  }
  endWordReply(s, records);
  return LX_RC_OK;
}

uint16_t synonymReply(Service &s, LxDictionary *d, uint16_t &elements) {
  const std::vector<uint32_t> *entries = d ? d->synonymsOf(s.folded) : nullptr;
  if (!entries) return LX_RC_NO_AID;
  s.reply.clear();
  size_t count = 0;
  auto element = [&s, &count](uint8_t type, const std::string &data) {
    putByte(s.reply, type);
    putHost16(s.reply, static_cast<uint16_t>(data.size()));
    s.reply += data;
    ++count;
  };
  std::string data;
  lxAppendBigEndian(s.word, data);
  element(1, data);
  // Parts of speech in order of first appearance; in each, senses in order of first appearance.
  for (size_t a = 0; a < entries->size(); ++a) {
    const LxDictionary::SynonymEntry &pa = d->synonym((*entries)[a]);
    bool posSeen = false;
    for (size_t b = 0; b < a; ++b) posSeen = posSeen || d->synonym((*entries)[b]).pos == pa.pos;
    if (posSeen) continue;
    element(2, std::string(1, static_cast<char>(pa.pos)));
    for (size_t c = a; c < entries->size(); ++c) {
      const LxDictionary::SynonymEntry &sc = d->synonym((*entries)[c]);
      if (sc.pos != pa.pos) continue;
      bool senseSeen = false;
      for (size_t b = a; b < c; ++b) {
        const LxDictionary::SynonymEntry &sb = d->synonym((*entries)[b]);
        senseSeen = senseSeen || (sb.pos == sc.pos && sb.sense == sc.sense);
      }
      if (senseSeen) continue;
      element(3, std::string());
      for (size_t e = c; e < entries->size(); ++e) {
        const LxDictionary::SynonymEntry &se = d->synonym((*entries)[e]);
        if (se.pos == sc.pos && se.sense == sc.sense && !se.context.empty()) {
          data.assign("\x01" "C", 2);
          data.push_back('\0');
          lxAppendBigEndian(se.context, data);
          element(6, data);
          break;
        }
      }
      for (size_t e = c; e < entries->size(); ++e) {
        const LxDictionary::SynonymEntry &se = d->synonym((*entries)[e]);
        if (se.pos != sc.pos || se.sense != sc.sense) continue;
        for (const std::u16string &syn : se.synonyms) {
          data.clear();
          lxAppendBigEndian(syn, data);
          element(7, data);
        }
      }
    }
  }
  if (count > 0xFFFF) return LX_RC_REPLY_TOO_SMALL;
  elements = static_cast<uint16_t>(count);
  return LX_RC_OK;
}

uint16_t decompositionReply(Service &s, LxDictionary *d, uint16_t language) {
  const std::vector<uint32_t> *entries = d ? d->decompositionsOf(s.folded) : nullptr;
  s.reply.clear();
  putHost16(s.reply, 0);
  uint16_t count = 0;
  if (entries)
    for (uint32_t i : *entries) {
      const LxDictionary::Decomposition &dec = d->decomposition(i);
      if (dec.wordUnits != s.word.size()) continue;  // spelled otherwise: positions would not fit
      putHost16(s.reply, language);
      putByte(s.reply, dec.components.size());
      for (const LxDictionary::Component &c : dec.components) {
        putByte(s.reply, c.position);
        putByte(s.reply, 0);
        putByte(s.reply, 0);
        putByte(s.reply, c.length);
        for (char16_t u : c.text) s.reply.push_back(static_cast<char>(u < 0x100 ? u : u'?'));
      }
      ++count;
    }
  if (count == 0) return LX_RC_NO_DECOMPOSITIONS;
  setHost16(s.reply, 0, count);
  return LX_RC_OK;
}

uint16_t checkReplyArea(const LX_CB &cb) {
  if (!cb.replyArea) return LX_RC_MISSING_REPLY_AREA;
  if (cb.replySize == 0) return LX_RC_ZERO_SIZE;
  return LX_RC_OK;
}

// Requests 5, 8, 17 and 18.
uint16_t wordRequest(LX_CB &cb, Service &s) {
  uint16_t rc = checkReplyArea(cb);
  if (rc != LX_RC_OK) return rc;
  LxDictionary *first = nullptr, *second = nullptr;
  uint16_t elements = 0;
  rc = readWord(cb, s);
  if (rc == LX_RC_OK) rc = dictionaryOf(s, cb.dictionaryCount, cb.dictionaryToken, first);
  if (rc == LX_RC_OK && cb.func_code == LX_FUNC_LEMMAS)
    rc = dictionaryOf(s, cb.secondDictionaryCount, cb.secondDictionaryToken, second);
  if (rc == LX_RC_OK) {
    switch (cb.func_code) {
    case LX_FUNC_LEMMAS: rc = lemmaReply(s, first, second); break;
    case LX_FUNC_FORMS: rc = formsReply(s, first); break;
    case LX_FUNC_SYNONYMS: rc = synonymReply(s, first, elements); break;
    default: rc = decompositionReply(s, first, cb.language); break;
    }
  }
  if (rc == LX_RC_OK && s.reply.size() > cb.replySize) rc = LX_RC_REPLY_TOO_SMALL;
  if (rc == LX_RC_OK) {
    std::memcpy(cb.replyArea, s.reply.data(), s.reply.size());
  } else if (cb.func_code != LX_FUNC_SYNONYMS && cb.replySize >= 2) {
    std::memset(cb.replyArea, 0, 2);  // invariant (2)
  }
  if (cb.func_code == LX_FUNC_SYNONYMS) cb.replyElementCount = rc == LX_RC_OK ? elements : 0;
  return rc;
}

// Requests 259 and 257. Request 257 carries neither language nor dictionaries: it reads
// neither field (the block may hold those of an earlier request), and no abbreviation list holds
// back a sentence end.
uint16_t analyzeText(LX_CB &cb, Service &s) {
  uint16_t rc = checkReplyArea(cb);
  if (rc != LX_RC_OK) return rc;
  if (cb.replySize < kTokenEntryBytes) return LX_RC_REPLY_TOO_SMALL;
  if (!cb.elements) return LX_RC_MISSING_ELEMENTS;
  const bool plain = cb.func_code == LX_FUNC_ANALYZE1;
  if (plain) {
    if (cb.codePage != LX_CODE_PAGE_UCS2) return LX_RC_CODE_PAGE;
  } else {
    rc = checkLanguageAndCodePage(cb);
    LxDictionary *d = nullptr;
    if (rc == LX_RC_OK) rc = dictionaryOf(s, cb.dictionaryCount, cb.dictionaryToken, d);
    if (rc == LX_RC_OK)
      rc = dictionaryOf(s, cb.secondDictionaryCount, cb.secondDictionaryToken, d);
    if (rc != LX_RC_OK) return rc;
  }
  if (cb.continuation != 0) {
    if (!s.analyzer.canContinue(cb.elements, cb.elementCount)) return LX_RC_VALUES_CHANGED;
  } else {
    for (uint16_t i = 0; i < cb.elementCount; ++i) {
      const LX_ELEMENT &e = cb.elements[i];
      if (e.kind != LX_ELT_TEXT && e.kind != LX_ELT_LINE_END && e.kind != LX_ELT_PARAGRAPH_END)
        return LX_RC_INVALID_ELEMENT_TYPE;
      if (e.kind == LX_ELT_TEXT && e.length % 2 != 0) return LX_RC_INVALID_ELEMENT_FORMAT;
      if (e.kind == LX_ELT_TEXT && !e.text && e.length != 0) return LX_RC_INVALID_STRING;
    }
    s.analyzer.start(cb.elements, cb.elementCount);
  }
  s.abbreviations.clear();
  for (const OpenDictionary &o : s.open)
    if (!plain && o.dictionary->kind() == LxDictionary::kAbbreviations)
      s.abbreviations.push_back(o.dictionary.get());
  const bool more = s.analyzer.fill(std::min<size_t>(cb.replySize / kTokenEntryBytes, 0xFFFF), s.abbreviations);
  auto *out = static_cast<uint8_t *>(cb.replyArea);
  for (const LxToken &t : s.analyzer.tokens()) {
    const uint16_t fields[6] = {t.kind, static_cast<uint16_t>(t.beginType), t.contentType, t.flags, t.length, t.element};
    std::memcpy(out, fields, sizeof fields);
    std::memcpy(out + sizeof fields, &t.offset, 4);
    out += kTokenEntryBytes;
  }
  cb.firstToken = s.analyzer.tokens().empty() ? 0 : 1;
  return more ? LX_RC_REPLY_FULL : LX_RC_OK;
}

uint16_t runRequest(LX_CB &cb) {
  if (cb.func_code == LX_FUNC_START) return startService(cb);
  Service *s = serviceOf(cb.serviceHandle);
  switch (cb.func_code) {
  case LX_FUNC_END:
  case LX_FUNC_OPEN:
  case LX_FUNC_CLOSE:
  case LX_FUNC_SYNONYMS:
  case LX_FUNC_DECOMPOSE:
  case LX_FUNC_LEMMAS:
  case LX_FUNC_FORMS:
  case LX_FUNC_ANALYZE:
  case LX_FUNC_ANALYZE1:
    break;
  default:
    return LX_RC_INVALID_FUNCTION;
  }
  if (!s) return LX_RC_INVALID_SERVICE;
  switch (cb.func_code) {
  case LX_FUNC_END:
    g_services[cb.serviceHandle - 1u].reset();
    return LX_RC_OK;
  case LX_FUNC_OPEN: return openDictionary(cb, *s);
  case LX_FUNC_CLOSE: return closeDictionary(cb, *s);
  case LX_FUNC_ANALYZE:
  case LX_FUNC_ANALYZE1: {
    uint16_t rc = analyzeText(cb, *s);
    if (rc != LX_RC_OK && rc != LX_RC_REPLY_FULL) {
      s->analyzer.reset();
      cb.firstToken = 0;
    }
    return rc;
  }
  default: return wordRequest(cb, *s);
  }
}

// ---------------------------------------------------------------------------------------------
// Entry points

uint16_t lxRequest(LX_CB *cb) noexcept {
  if (!cb) return LX_RC_INVALID_ADDRESS;
  uint16_t rc;
  try {
    rc = runRequest(*cb);
  } catch (const std::bad_alloc &) {
    rc = kRcMemory;
  } catch (...) {
    rc = kRcUnexpected;
  }
  cb->returnCode = rc;
  return rc;
}

// The token of a stream call, or null (with the code in rc).
const LxToken *tokenOf(uint16_t handle, uint16_t token, const void *out, uint16_t &rc, Service **service = nullptr) {
  Service *s = serviceOf(handle);
  rc = LX_RC_OK;
  if (!s) rc = LX_RC_INVALID_SERVICE;
  else if (!out) rc = LX_RC_INVALID_ADDRESS;
  else if (token == 0 || token > s->analyzer.tokens().size()) rc = LX_RC_INVALID_TOKEN;
  if (service) *service = s;
  return rc == LX_RC_OK ? &s->analyzer.tokens()[token - 1u] : nullptr;
}

// The token calls that answer one number of the token (begin type, components, content type,
// flags, kind); 0 for a bad token.
template <typename T, T LxToken::*Field>
uint16_t lxTokenValue(uint16_t handle, uint16_t token, T *value) noexcept {
  uint16_t rc;
  const LxToken *t = tokenOf(handle, token, value, rc);
  if (value) *value = t ? t->*Field : 0;
  return rc;
}

uint16_t lxTokenText(uint16_t handle, uint16_t token, const void **text) noexcept {
  uint16_t rc;
  const LxToken *t = tokenOf(handle, token, text, rc);
  if (text) *text = t ? t->text : nullptr;
  return rc;
}

uint16_t lxTokenLength(uint16_t handle, uint16_t token, uint16_t option, uint16_t *length) noexcept {
  uint16_t rc;
  const LxToken *t = tokenOf(handle, token, length, rc);
  if (t && option != 1) rc = LX_RC_ILLEGAL_VALUE;
  if (length) *length = t && rc == LX_RC_OK ? t->length : 0;
  return rc;
}

uint16_t lxNextToken(uint16_t handle, uint16_t token, uint16_t *next) noexcept {
  uint16_t rc;
  Service *s = nullptr;
  const LxToken *t = tokenOf(handle, token, next, rc, &s);
  if (!t) return rc;
  if (token >= s->analyzer.tokens().size()) return LX_RC_END_OF_INPUT;
  *next = static_cast<uint16_t>(token + 1);
  return LX_RC_OK;
}

// Properties: a word token has one, 0x4005 "CKWD"; its handle is the token's.
uint16_t lxFirstProperty(uint16_t handle, uint16_t token, uint16_t id, uint16_t *property) noexcept {
  uint16_t rc;
  const LxToken *t = tokenOf(handle, token, property, rc);
  if (!t) return rc;
  if (t->kind != LX_TOKEN_WORD || (id != 0 && id != LX_PROP_CKWD)) return LX_RC_END_OF_PROPERTIES;
  *property = token;
  return LX_RC_OK;
}

uint16_t lxNextProperty(uint16_t handle, uint16_t property, uint16_t, uint16_t *next) noexcept {
  uint16_t rc;
  const LxToken *t = tokenOf(handle, property, next, rc);
  return t ? static_cast<uint16_t>(LX_RC_END_OF_PROPERTIES) : rc;
}

uint16_t lxPropertyValue(uint16_t handle, uint16_t property, uint16_t *id, const void **value) noexcept {
  uint16_t rc;
  Service *s = nullptr;
  const LxToken *t = tokenOf(handle, property, value, rc, &s);
  if (t && !id) rc = LX_RC_INVALID_ADDRESS;
  if (t && rc == LX_RC_OK && t->kind != LX_TOKEN_WORD) rc = LX_RC_END_OF_PROPERTIES;
  if (rc != LX_RC_OK) return rc;
  *id = LX_PROP_CKWD;
  *value = &s->analyzer.keyword(property - 1u);
  return LX_RC_OK;
}

uint16_t lxGetSearchPath(uint16_t handle, const char **path) noexcept {
  Service *s = serviceOf(handle);
  if (!s) return LX_RC_INVALID_SERVICE;
  if (!path) return LX_RC_INVALID_ADDRESS;
  *path = s->searchPath.empty() ? nullptr : s->searchPath.c_str();
  return LX_RC_OK;
}

uint16_t lxSetSearchPath(uint16_t handle, const char *path) noexcept {
  Service *s = serviceOf(handle);
  if (!s) return LX_RC_INVALID_SERVICE;
  if (!path) return LX_RC_INVALID_STRING;
  const size_t n = strnlen(path, kMaxPathLength + 1);
  if (n > kMaxPathLength) return kRcPathTooLong;
  try {
    s->searchPath.assign(path, n);
  } catch (...) {
    return kRcMemory;
  }
  return LX_RC_OK;
}

template <typename F> LxProc proc(F f) { return reinterpret_cast<LxProc>(f); }

} // namespace

extern "C" __attribute__((visibility("default"))) LxProc zprnl27wEntry(unsigned ordinal) {
  switch (ordinal) {
  case LX_ORD_REQUEST: return proc<LxRequestFn>(lxRequest);
  case LX_ORD_BEGIN_TYPE: return proc<LxTokenU32Fn>(lxTokenValue<uint32_t, &LxToken::beginType>);
  case LX_ORD_CONTENT_TYPE: return proc<LxTokenU16Fn>(lxTokenValue<uint16_t, &LxToken::contentType>);
  case LX_ORD_FIRST_PROPERTY: return proc<LxFirstPropertyFn>(lxFirstProperty);
  case LX_ORD_NEXT_PROPERTY: return proc<LxNextPropertyFn>(lxNextProperty);
  case LX_ORD_NEXT_TOKEN: return proc<LxNextTokenFn>(lxNextToken);
  case LX_ORD_COMPONENTS: return proc<LxTokenU32Fn>(lxTokenValue<uint32_t, &LxToken::components>);
  case LX_ORD_PROPERTY_VALUE: return proc<LxPropertyValueFn>(lxPropertyValue);
  case LX_ORD_TOKEN_TEXT: return proc<LxTokenTextFn>(lxTokenText);
  case LX_ORD_TOKEN_FLAGS: return proc<LxTokenU16Fn>(lxTokenValue<uint16_t, &LxToken::flags>);
  case LX_ORD_TOKEN_LENGTH: return proc<LxTokenLengthFn>(lxTokenLength);
  case LX_ORD_TOKEN_KIND: return proc<LxTokenU16Fn>(lxTokenValue<uint16_t, &LxToken::kind>);
  case LX_ORD_GET_PATH: return proc<LxGetPathFn>(lxGetSearchPath);
  case LX_ORD_SET_PATH: return proc<LxSetPathFn>(lxSetSearchPath);
  default: return nullptr;
  }
}
