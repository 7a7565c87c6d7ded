// kovvl: the thesaurus lookup records of the n-gram query analysis.
//
// (1) Purpose: the analysis works with plain values; these classes lay them out as the thesaurus
//     library's records (thesaurus/nuxtrefer.h, nuxtstatus.h) in this 64-bit build: NUXT_WORD
//     80 bytes, NUXT_PATH 56 bytes with the relation pointer at its natural alignment,
//     NUXT_WORDENTRY 192 bytes, NUXT_STATUS 544 bytes. Every reserved byte stays zero, as the
//     library checks.
// (2) Invariants: (1) a NUXT_WORD never holds a cut text: a text over 64 bytes leaves the text
//     empty and the real length, which the library refuses; (2) the path's custom pointer and
//     count describe custom_ whenever the record is handed out; (3) a word information's entry
//     pointer addresses its own entries and its count never reads past them.
#include "platform/kovvl/kovvl.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "services/error/exception.h"
#include "services/error/reason.h"

namespace {
const char kModule[] = "kovvlnux";
} // namespace

QSXVLTNUXTBase::QSXVLTNUXTBase(const char *text, uint16_t length) {
  std::memset(&word_, 0, sizeof word_);
  word_.length = length;
  word_.precision = 100;
  if (text && length <= sizeof word_.text) std::memcpy(word_.text, text, length);
}

QSXVLTNUXTPath::QSXVLTNUXTPath(int32_t depth, uint8_t relations, uint32_t maxWords,
                               uint8_t tolerance) {
  std::memset(&path_, 0, sizeof path_);
  path_.maxDepth = depth;
  path_.relations = relations & 0xF0;
  path_.maxWords = maxWords;
  path_.minStrength = tolerance >= 100 ? 0 : static_cast<uint8_t>(100 - tolerance);
}

void QSXVLTNUXTPath::setAllRelations() {
  path_.relations = NUXT_PATH_SYNONYM | NUXT_PATH_RELATED | NUXT_PATH_HIGHER | NUXT_PATH_LOWER;
  path_.userRelations = NUXT_PATH_USER3 | NUXT_PATH_USER1 | NUXT_PATH_USER2;
}

void QSXVLTNUXTPath::setNuxtRelationBit(uint8_t bits) { path_.relations = bits & 0xF0; }

void QSXVLTNUXTPath::unsetNuxtCustomRelationBit() { path_.userRelations = 0; }

void QSXVLTNUXTPath::addNuxtCustomRelation(uint8_t kind, uint8_t number) {
  custom_.push_back(NUXT_CUSTOMREL{kind, number});
}

NUXT_PATH *QSXVLTNUXTPath::getNuxtPathPointer() {
  path_.customCount = static_cast<int32_t>(custom_.size());
  path_.custom = custom_.empty() ? nullptr : custom_.data();
  return &path_;
}

QSXVLTNUXTWordInf::QSXVLTNUXTWordInf(uint32_t count) {
  try {
    entries_.resize(count);
  } catch (const std::bad_alloc &) {
    QSX_THROW(kModule, "QSXVLTNUXTWordInf::QSXVLTNUXTWordInf(unsigned long)", QSX_MSG_OUT_OF_STORAGE);
  }
  std::memset(&info_, 0, sizeof info_);
  if (count) std::memset(entries_.data(), 0, sizeof(NUXT_WORDENTRY) * count);
  info_.entries = entries_.empty() ? nullptr : entries_.data();
}

QSXVLTNUXTWordInf::QSXVLTNUXTWordInf(const QSXVLTNUXTWordInf &other)
    : entries_(other.entries_), info_(other.info_) {
  info_.entries = entries_.empty() ? nullptr : entries_.data();
}

uint32_t QSXVLTNUXTWordInf::getNuxtWordNum() const {
  return info_.count < entries_.size() ? info_.count : static_cast<uint32_t>(entries_.size());
}

QSXVLTNUXTStatus::QSXVLTNUXTStatus() : gsp(new NUXT_STATUS) { nuxt_StatusClear(gsp); }

QSXVLTNUXTStatus::~QSXVLTNUXTStatus() { delete gsp; }

void QSXVLTNUXTStatus::throwQSXException(const char *fileName) const {
  const char *fn = "QSXVLTNUXTStatus::throwQSXException(const char*)";
  if (gsp->retcode == NUXT_RC_MEMORY) {
    if (QSXException::_pNewException) QSX_OUT_OF_STORAGE(kModule, fn);
    QSX_THROW(kModule, fn, QSX_MSG_OUT_OF_STORAGE);
  }
  char codes[32];
  std::snprintf(codes, sizeof codes, "%u/%u", static_cast<unsigned>(gsp->retcode),
                static_cast<unsigned>(gsp->errcode));
  char text[NUXT_MESSAGE_MAX];
  vltNUXTgetMessage(5, gsp, text);
  QSX_THROW(kModule, fn, 440, fileName ? fileName : "", codes, text);
}
