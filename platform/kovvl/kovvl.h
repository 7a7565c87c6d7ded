// KOVvl: QSXVLTNUXTBase, QSXVLTNUXTPath, QSXVLTNUXTWordInf and QSXVLTNUXTStatus, the records of
// the thesaurus library's lookup (vltNUXTrefer) built from plain values, and the exception of a
// failed lookup.
#pragma once
#include <cstdint>
#include <vector>

#include "thesaurus/nuxtrefer.h"
#include "thesaurus/nuxtstatus.h"

// The word to look up (NUXT_WORD): text, length, precision 100, no masks. A text longer than the
// record's 64 bytes is never cut: the record keeps the real length and no text, so the lookup
// refuses it (503) and the caller raises that failure.
class QSXVLTNUXTBase {
public:
  QSXVLTNUXTBase(const char *text, uint16_t length);
  NUXT_WORD *getNuxtBasePointer() { return &word_; }

private:
  NUXT_WORD word_;
};

// What a lookup follows (NUXT_PATH). The four constructor values are: the maximum depth; the
// relation bits (only 0xF0 are relation bits: 255 selects synonym, related, higher and lower);
// the maximum number of words a result may hold; the strength tolerance in points below full
// strength 100: relations of strength 100 - tolerance and above are followed, so 100 (and more)
// sets no strength bound. The record points into this object: it is not copyable.
class QSXVLTNUXTPath {
public:
  QSXVLTNUXTPath(int32_t depth, uint8_t relations, uint32_t maxWords, uint8_t tolerance);
  QSXVLTNUXTPath(const QSXVLTNUXTPath &) = delete;
  QSXVLTNUXTPath &operator=(const QSXVLTNUXTPath &) = delete;

  uint32_t getMaxWordNum() const { return path_.maxWords; }
  // Every relation: the four relation bits and every user relation of the three classes.
  void setAllRelations();
  // The relation bits become `bits` (0x80 synonym, 0x40 related, 0x20 higher, 0x10 lower).
  void setNuxtRelationBit(uint8_t bits);
  // No class-wide user relations any more (named ones stay).
  void unsetNuxtCustomRelationBit();
  // Follows user relation `number` of the class of `kind` (5 class 3, 6 class 1, 7 class 2);
  // the lookup refuses a number outside 1-128 or another kind (503).
  void addNuxtCustomRelation(uint8_t kind, uint8_t number);
  // The record, valid until the next change of this object.
  NUXT_PATH *getNuxtPathPointer();

private:
  NUXT_PATH path_;
  std::vector<NUXT_CUSTOMREL> custom_;
};

// The result of one lookup (NUXT_WORDINF) with room for a fixed number of entries, owned.
// Copies own their own entries.
class QSXVLTNUXTWordInf {
public:
  // Room for `count` entries (QSXException out of storage when it cannot be had).
  explicit QSXVLTNUXTWordInf(uint32_t count);
  QSXVLTNUXTWordInf(const QSXVLTNUXTWordInf &other);
  QSXVLTNUXTWordInf &operator=(const QSXVLTNUXTWordInf &) = delete;

  NUXT_WORDINF *getNuxtWordInfPointer() { return &info_; }
  // The first entry (null when there is no room).
  const NUXT_WORDENTRY *getNuxtWord() const { return info_.entries; }
  // The entries the lookup filled, never more than the room.
  uint32_t getNuxtWordNum() const;
  uint32_t get_capacity() const { return static_cast<uint32_t>(entries_.size()); }

private:
  std::vector<NUXT_WORDENTRY> entries_;
  NUXT_WORDINF info_;
};

// One thesaurus status block, owned; `gsp` is its first member, as callers read it directly.
class QSXVLTNUXTStatus {
public:
  QSXVLTNUXTStatus();
  QSXVLTNUXTStatus(const QSXVLTNUXTStatus &) = delete;
  QSXVLTNUXTStatus &operator=(const QSXVLTNUXTStatus &) = delete;
  ~QSXVLTNUXTStatus();

  NUXT_STATUS *get() const { return gsp; }
  uint32_t get_retcode() const { return gsp->retcode; }
  // Raises the exception of the block: out of storage for 520; otherwise QSXException 440
  // (return code G_THESAURUS_PROBLEM) with the dictionary `fileName`, "rc/ec" and the library's
  // message text as inserts.
  [[noreturn]] void throwQSXException(const char *fileName) const;

  NUXT_STATUS *gsp;
};
