// Registration: definition file -> blocks -> sorted occurrences -> word numbers and duplicate
// blocks -> file set 1 -> n-gram word index -> replacement of set 0 and the old word index.
//
// Replacement and crashes: the new word index is put in place by the engine's own crash-safe
// transition and set 1's four files are renamed over set 0. Both steps are announced in the
// journal "<name>.rpl" (first directory), rewritten atomically before the first step:
//   "NUXTRPL I" + the engine's pending rename sources   before the engine commit
//   "NUXTRPL F"                                         after it, before the renames
// The completeness marker .lk3 is absent throughout, so readers get "Dictionary does not exist."
// and never a mix. A later call that finds the journal while no registration holds .lk2 settles
// it (nuxt_SettleReplacement): in phase I the engine's transition record is completed first;
// when a pending source of the engine is still on disk the commit never began, so the new files
// are dropped (old dictionary, old index); otherwise the index is the new one and the renames are
// completed (new dictionary, new index). Then .lk3 comes back and the journal goes, in that
// order, so a kill between them leaves a readable dictionary and a journal that settles to the
// same state.
#include "thesaurus/nuxtregist.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/base/syscalls.h"
#include "common/fs/plainfile.h"
#include "ngram/build/vltcreate.h"
#include "ngram/store/vltfiles.h"
#include "ngram/store/vltmaint.h"
#include "ngram/text/vltnorm.h"
#include "thesaurus/nuxtdict.h"
#include "thesaurus/nuxtlock.h"
#include "thesaurus/nuxtsort.h"

namespace {

void (*g_hook)(int) = nullptr;
void hook(int step) {
  if (g_hook) g_hook(step);
}

struct BlockRec {
  uint32_t first = 0;
  uint32_t members = 0;
  uint32_t relWords = 0;
  NUXT_RELCODE code;
  uint32_t headLine = 0;
  int32_t dupOf = -1;
  uint32_t newNumber = 0;
};

struct OccRec {
  int64_t canonical = -1;
  uint32_t word = 0;
  uint8_t strength = 0;
  NUXT_RELCODE code;
};

struct ListEntry {
  uint32_t word = 0;
  int32_t block = 0;  // -1 once removed as a duplicate
  NUXT_RELCODE code;
};

struct Regist {
  const char *name;
  const char *directory;
  std::string firstDir;
  const NUXT_FILEPARM *def;
  uint8_t codepage;
  const NUXT_OPTION *options;
  std::vector<BlockRec> blocks;
  std::vector<OccRec> occ;
  std::vector<ListEntry> list;
  uint32_t words = 0;
  NUXT_SORTER sorter;
};

// ---- Step 1 ------------------------------------------------------------------------------------

uint32_t step1(Regist *R, NUXT_STATUS *st) {
  NUXT_TEXTREADER *r = new (std::nothrow) NUXT_TEXTREADER();
  if (!r) return nuxt_SetError(st, NUXT_RC_MEMORY, 110);
  r->options = R->options;
  uint32_t count = 0;
  if (nuxt_OpenText(r, R->def, R->codepage, "rb", st) == 0 &&
      nuxt_SortOpen(&R->sorter, 'W', st) == 0) {
    for (;;) {
      if (nuxt_ReadBlock(r, R->options, st) != 0) break;
      if (r->members == 0) break;
      BlockRec b;
      b.first = count;
      b.members = r->members;
      b.relWords = r->relWords;
      b.code = r->blockCode;
      b.headLine = r->headLine;
      try {
        if (R->blocks.size() == R->blocks.capacity()) R->blocks.reserve(R->blocks.size() + 4096);
        R->blocks.push_back(b);
      } catch (...) {
        nuxt_SetError(st, NUXT_RC_MEMORY, 110);
        break;
      }
      bool failed = false;
      for (size_t i = 0; i < r->entries.size() && !failed; ++i) {
        const NuxtBlockEntry &e = r->entries[i];
        failed = nuxt_SortAdd(&R->sorter, count++, r->text.data() + e.offset, e.length,
                              e.strength, e.code, st) != 0;
      }
      if (failed) break;
    }
    NUXT_STATUS scratch;
    nuxt_StatusClear(&scratch);
    if (nuxt_SortClose(&R->sorter, &scratch) != 0) nuxt_SetError(st, scratch.retcode, scratch.errcode, scratch.fname1);
    if (!nuxt_Failed(st) && count == 0)
      nuxt_SetInputError(st, NUXT_R_EMPTY, R->def->fname, 0);
  }
  NUXT_STATUS scratch;
  nuxt_StatusClear(&scratch);
  if (nuxt_CloseText(r, &scratch) != 0) nuxt_SetError(st, scratch.retcode, scratch.errcode, scratch.fname1);
  delete r;
  if (!nuxt_Failed(st)) {
    try {
      R->occ.assign(count, OccRec());
    } catch (...) {
      return nuxt_SetError(st, NUXT_RC_MEMORY, 111);
    }
  }
  return st->retcode;
}

// ---- Step 2 ------------------------------------------------------------------------------------

bool entryLess(const ListEntry &a, const ListEntry &b) {
  if (a.word != b.word) return a.word < b.word;
  if (a.code.sub != b.code.sub) return a.code.sub < b.code.sub;
  return a.code.cls < b.code.cls;
}

uint32_t step2(Regist *R, NUXT_STATUS *st) {
  if (nuxt_SortOpen(&R->sorter, 'S', st) != 0) return st->retcode;
  uint8_t key[NUXT_MAX_KEY], prev[NUXT_MAX_KEY];
  uint32_t prevLen = 0;
  int64_t runFirst = -1;
  const uint32_t n = static_cast<uint32_t>(R->occ.size());
  for (;;) {
    uint32_t o = 0, len = 0;
    uint8_t strength = 0;
    NUXT_RELCODE code;
    if (nuxt_SortNext(&R->sorter, &o, key, &len, &strength, &code, st) != 0) return st->retcode;
    if (len == 0) break;
    if (o >= n) return nuxt_SetError(st, NUXT_RC_UNEXPECTED, 114);
    if (runFirst >= 0 && len == prevLen && std::memcmp(key, prev, len) == 0) {
      R->occ[o].canonical = runFirst;
    } else {
      runFirst = o;
      R->occ[o].canonical = o;
      std::memcpy(prev, key, len);
      prevLen = len;
    }
    R->occ[o].strength = strength;
    R->occ[o].code = code;
  }
  for (uint32_t o = 0; o < n; ++o) {
    OccRec &e = R->occ[o];
    if (e.canonical < 0 || e.canonical > o) return nuxt_SetError(st, NUXT_RC_UNEXPECTED, 114);
    e.word = e.canonical == o ? R->words++ : R->occ[static_cast<size_t>(e.canonical)].word;
  }
  if (nuxt_SortClose(&R->sorter, st) != 0) return st->retcode;

  struct Desc {
    uint32_t block, count, first;
  };
  std::vector<Desc> desc;
  try {
    R->list.reserve(n);
    desc.reserve(R->blocks.size());
  } catch (...) {
    return nuxt_SetError(st, NUXT_RC_MEMORY, 112);
  }
  for (uint32_t b = 0; b < R->blocks.size(); ++b) {
    const BlockRec &blk = R->blocks[b];
    const uint32_t cnt = blk.members + blk.relWords;
    desc.push_back(Desc{b, cnt, static_cast<uint32_t>(R->list.size())});
    for (uint32_t k = 0; k < cnt; ++k) {
      const uint32_t o = blk.first + k;
      if (o >= n) return nuxt_SetError(st, NUXT_RC_UNEXPECTED, 114);
      R->list.push_back(ListEntry{R->occ[o].word, static_cast<int32_t>(b), R->occ[o].code});
    }
  }
  if (R->list.size() != n) return nuxt_SetError(st, NUXT_RC_UNEXPECTED, 114);

  auto cmpDesc = [&](const Desc &a, const Desc &b) -> int {
    if (a.count != b.count) return a.count < b.count ? -1 : 1;
    for (uint32_t k = 0; k < a.count; ++k) {
      const ListEntry &x = R->list[a.first + k], &y = R->list[b.first + k];
      if (entryLess(x, y)) return -1;
      if (entryLess(y, x)) return 1;
    }
    return 0;
  };
  std::sort(desc.begin(), desc.end(), [&](const Desc &a, const Desc &b) {
    int c = cmpDesc(a, b);
    return c != 0 ? c < 0 : a.block < b.block;
  });
  uint32_t removed = 0, removedBlocks = 0;
  const Desc *kept = nullptr;
  for (const Desc &d : desc) {
    if (kept && cmpDesc(d, *kept) == 0) {
      BlockRec &blk = R->blocks[d.block];
      nuxt_Message(R->options, R->def->fname,
                   "vltC704W: Warning: line %lu: Equivalent to the block in line %lu.  Discarded.\n",
                   static_cast<unsigned long>(blk.headLine),
                   static_cast<unsigned long>(R->blocks[kept->block].headLine));
      blk.dupOf = static_cast<int32_t>(kept->block);
      for (uint32_t k = 0; k < d.count; ++k) R->list[d.first + k].block = -1;
      removed += d.count;
      ++removedBlocks;
    } else {
      kept = &d;
    }
  }
  // New block numbers in file order; removed blocks leave the table.
  uint32_t next = 0;
  for (BlockRec &b : R->blocks)
    if (b.dupOf < 0) b.newNumber = next++;
  if (removedBlocks) {
    for (ListEntry &e : R->list)
      if (e.block >= 0) e.block = static_cast<int32_t>(R->blocks[static_cast<size_t>(e.block)].newNumber);
    R->blocks.erase(std::remove_if(R->blocks.begin(), R->blocks.end(),
                                   [](const BlockRec &b) { return b.dupOf >= 0; }),
                    R->blocks.end());
  }
  std::sort(R->list.begin(), R->list.end(), [](const ListEntry &a, const ListEntry &b) {
    const bool ra = a.block < 0, rb = b.block < 0;
    if (ra != rb) return rb;
    if (entryLess(a, b)) return true;
    if (entryLess(b, a)) return false;
    return a.block < b.block;
  });
  R->list.resize(n - removed);
  return 0;
}

// ---- Step 3 ------------------------------------------------------------------------------------

bool relLess(const NUXT_WORDREL &a, const NUXT_WORDREL &b) {
  if (a.word != b.word) return a.word < b.word;
  if (a.code.cls != b.code.cls) return a.code.cls < b.code.cls;
  if (a.code.sub != b.code.sub) return a.code.sub < b.code.sub;
  return a.strength < b.strength;
}

// Sorts and deduplicates a word's relations; warns once per word that is both higher and lower.
void checkRelations(Regist *R, std::vector<NUXT_WORDREL> *rels, const uint8_t *key, uint32_t keyLen) {
  std::sort(rels->begin(), rels->end(), relLess);
  rels->erase(std::unique(rels->begin(), rels->end(),
                          [](const NUXT_WORDREL &a, const NUXT_WORDREL &b) {
                            return a.word == b.word && a.code == b.code && a.strength == b.strength;
                          }),
              rels->end());
  for (size_t i = 1; i < rels->size(); ++i) {
    const NUXT_WORDREL &a = (*rels)[i - 1], &b = (*rels)[i];
    if (a.word != b.word || a.code.cls != 1 || b.code.cls != 2) continue;
    char text[NUXT_MAX_KEY + 1];
    int len = 0;
    VLT_STATUS vs;
    VLTunnormalizeWord(R->codepage, reinterpret_cast<const char *>(key), static_cast<int>(keyLen),
                       text, NUXT_MAX_KEY, &len, 3, &vs);
    if (vs.retcode != 0 || len < 0 || len > static_cast<int>(NUXT_MAX_KEY)) continue;
    text[len] = 0;
    nuxt_Message(R->options, R->def->fname,
                 "vltC706W: Warning: Inconsistent definition of `%s' is found.\n", text);
  }
}

uint32_t step3(Regist *R, const std::string set1[NUXT_FILES], NUXT_STATUS *st) {
  NUXT_FILESET fs;
  NUXT_DICTHEADER h;
  h.codepage = 0;
  if (nuxt_OpenFiles(&fs, set1, "wb", st) == 0 && nuxt_WriteHeader(&fs, h, st) == 0 &&
      nuxt_SortOpen(&R->sorter, 'R', st) == 0) {
    // Largest groups of a word and relations it can have, for the buffers.
    uint32_t maxGroups = 0;
    uint64_t maxRels = 0;
    for (size_t i = 0; i < R->list.size();) {
      size_t j = i;
      uint64_t rels = 0;
      while (j < R->list.size() && R->list[j].word == R->list[i].word) {
        const BlockRec &b = R->blocks[static_cast<size_t>(R->list[j].block)];
        rels += b.members + b.relWords;
        ++j;
      }
      maxGroups = std::max(maxGroups, static_cast<uint32_t>(j - i));
      maxRels = std::max(maxRels, rels);
      i = j;
    }
    if (maxGroups == 0 || maxRels == 0) {
      nuxt_SetInputError(st, NUXT_R_EMPTY, R->def->fname, 0);
    } else {
      std::vector<uint32_t> groups;
      std::vector<NUXT_WORDREL> rels;
      std::vector<NUXT_GROUPMEMBER> entries;
      try {
        groups.reserve(maxGroups);
        rels.reserve(static_cast<size_t>(maxRels));
      } catch (...) {
        nuxt_SetError(st, NUXT_RC_MEMORY, 115);
      }
      // Block number -> first occurrence (blocks are in file order, so is this table).
      size_t li = 0;
      uint32_t nextWord = 0;
      while (!nuxt_Failed(st)) {
        uint32_t o = 0, len = 0;
        uint8_t key[NUXT_MAX_KEY], strength = 0;
        NUXT_RELCODE code;
        if (nuxt_SortNextInput(&R->sorter, &o, key, &len, &strength, &code, st) != 0) break;
        if (len == 0) break;
        if (o >= R->occ.size()) {
          nuxt_SetError(st, NUXT_RC_UNEXPECTED, 116);
          break;
        }
        if (R->occ[o].canonical != o) continue;
        const uint32_t w = R->occ[o].word;
        const uint8_t sw = R->occ[o].strength;
        if (w != nextWord) {
          nuxt_SetError(st, NUXT_RC_UNEXPECTED, 116);
          break;
        }
        while (li < R->list.size() && R->list[li].word < w) ++li;
        if (li >= R->list.size() || R->list[li].word != w) {
          nuxt_SetError(st, NUXT_RC_UNEXPECTED, 116);
          break;
        }
        groups.clear();
        rels.clear();
        for (; li < R->list.size() && R->list[li].word == w; ++li) {
          const ListEntry &e = R->list[li];
          const BlockRec &b = R->blocks[static_cast<size_t>(e.block)];
          groups.push_back(static_cast<uint32_t>(e.block));
          const OccRec *bo = &R->occ[b.first];
          if (e.code.cls == 255) {
            if (b.code.cls != 0)
              for (uint32_t m = 0; m < b.members; ++m)
                if (bo[m].word != w)
                  rels.push_back(NUXT_WORDREL{bo[m].word, b.code, nuxt_Combine(bo[m].strength, sw)});
            for (uint32_t k = 0; k < b.relWords; ++k) {
              const OccRec &rw = bo[b.members + k];
              rels.push_back(NUXT_WORDREL{rw.word, nuxt_InverseCode(rw.code), nuxt_Combine(rw.strength, sw)});
            }
          } else {
            for (uint32_t m = 0; m < b.members; ++m)
              rels.push_back(NUXT_WORDREL{bo[m].word, e.code, nuxt_Combine(bo[m].strength, sw)});
          }
        }
        checkRelations(R, &rels, key, len);
        if (nuxt_WriteWord(&fs, groups.data(), static_cast<uint32_t>(groups.size()), rels.data(),
                           static_cast<uint32_t>(rels.size()), key, len, 0, st) != 0)
          break;
        h.maxGroupsOfWord = std::max(h.maxGroupsOfWord, static_cast<uint32_t>(groups.size()));
        h.maxRelationsOfWord = std::max(h.maxRelationsOfWord, static_cast<uint32_t>(rels.size()));
        ++nextWord;
      }
      if (!nuxt_Failed(st) && nextWord != R->words) nuxt_SetError(st, NUXT_RC_UNEXPECTED, 116);
      for (size_t b = 0; b < R->blocks.size() && !nuxt_Failed(st); ++b) {
        const BlockRec &blk = R->blocks[b];
        const uint32_t cnt = blk.members + blk.relWords;
        try {
          entries.resize(cnt);
        } catch (...) {
          nuxt_SetError(st, NUXT_RC_MEMORY, 117);
          break;
        }
        for (uint32_t k = 0; k < cnt; ++k) {
          const OccRec &e = R->occ[blk.first + k];
          entries[k] = NUXT_GROUPMEMBER{e.word, e.strength, e.code};
        }
        NUXT_GROUPREC rec;
        rec.members = blk.members;
        rec.relWords = blk.relWords;
        rec.code = blk.code;
        if (nuxt_WriteGroup(&fs, rec, entries.data(), st) != 0) break;
        h.maxMembersOfGroup = std::max(h.maxMembersOfGroup, blk.members);
        h.maxRelWordsOfGroup = std::max(h.maxRelWordsOfGroup, blk.relWords);
      }
      if (!nuxt_Failed(st)) {
        h.words = R->words;
        h.groups = static_cast<uint32_t>(R->blocks.size());
        h.codepage = R->codepage;
        (void)nuxt_WriteHeader(&fs, h, st);
      }
    }
  }
  NUXT_STATUS scratch;
  nuxt_StatusClear(&scratch);
  (void)nuxt_SortClose(&R->sorter, &scratch);
  if (!nuxt_Failed(st) && scratch.retcode) nuxt_SetError(st, scratch.retcode, scratch.errcode, scratch.fname1);
  nuxt_StatusClear(&scratch);
  (void)nuxt_CloseFiles(&fs, &scratch);
  if (!nuxt_Failed(st) && scratch.retcode) nuxt_SetError(st, scratch.retcode, scratch.errcode, scratch.fname1);
  return st->retcode;
}

uint32_t nuxtRegist(Regist *R, const std::string set1[NUXT_FILES], NUXT_STATUS *st) {
  std::string names[3][2];
  const char *ext[3][2] = {{"$00", "$01"}, {"$10", "$11"}, {"$20", "$21"}};
  for (int p = 0; p < 3; ++p)
    for (int k = 0; k < 2; ++k) names[p][k] = nuxt_MakeName(R->name, R->directory, ext[p][k]);
  nuxt_SortSetNames(&R->sorter, names);
  nuxt_Log(R->options, "Step1 start...");
  if (step1(R, st) == 0) {
    nuxt_Log(R->options, "Step2 start...");
    if (step2(R, st) == 0) {
      nuxt_Log(R->options, "Step3 start...");
      (void)step3(R, set1, st);
    }
  }
  (void)nuxt_SortRemove(&R->sorter, nullptr);
  std::vector<BlockRec>().swap(R->blocks);
  std::vector<OccRec>().swap(R->occ);
  std::vector<ListEntry>().swap(R->list);
  return st->retcode;
}

// ---- Word index --------------------------------------------------------------------------------

uint32_t buildWordIndex(Regist *R, const std::string set1[NUXT_FILES], void **handle, NUXT_STATUS *st) {
  *handle = nullptr;
  NUXT_FILESET fs;
  NUXT_DICTHEADER h;
  void *cw = nullptr;
  VLT_STATUS vs;
  if (nuxt_OpenFiles(&fs, set1, "rb", st) == 0 && nuxt_ReadHeader(&fs, &h, st) == 0) {
    VLT_CPARM cp;
    std::memset(&cp, 0, sizeof cp);
    cp.index_type = 2;
    cp.codepage = h.codepage;
    cp.index_purpose = 3;
    cp.disable = 1;
    VLT_SYSPARM sp;
    std::memset(&sp, 0, sizeof sp);
    sp.poolsize = 2097152;
    sp.poolsizedelta = 1048576;
    sp.filemax = 24;
    sp.displaylog = 'D';
    int32_t last = -1;
    VLTcreateIndexInit(&cw, R->name, R->firstDir.c_str(), R->firstDir.c_str(), 'N', 'B', &cp, &sp, &last, &vs);
    if (vs.retcode != 0) {
      nuxt_CopyEngineStatus(st, &vs);
      cw = nullptr;
    }
    for (uint32_t n = 0; cw && n < h.words && !nuxt_Failed(st); ++n) {
      NuxtWord word;
      const int got = nuxt_ReadWord(&fs, n, NUXT_WANT_KEY, &word, st);
      if (got < 0) break;
      if (got == 1) continue;
      char text[NUXT_MAX_KEY + 1];
      int len = 0;
      VLTunnormalizeWord(h.codepage, reinterpret_cast<const char *>(word.key),
                         static_cast<int>(word.rec.keyLength), text, NUXT_MAX_KEY, &len, 3, &vs);
      if (vs.retcode != 0) {
        nuxt_CopyEngineStatus(st, &vs);
        break;
      }
      VLT_ITEM item;
      std::memset(&item, 0, sizeof item);
      item.item_number = 1;
      item.item_type = 'C';
      item.char_ptr = text;
      item.char_len = static_cast<int16_t>(len);
      VLTcreateItemIndexOneDoc(cw, static_cast<int32_t>(n), 1, &item, &vs);
      nuxt_CopyEngineStatus(st, &vs);
    }
    if (cw && !nuxt_Failed(st)) {
      VLT_createIndexLast(cw, &vs);
      nuxt_CopyEngineStatus(st, &vs);
    }
    if (cw && nuxt_Failed(st)) {
      // A failed creation is ended with 'C' in every case, which also frees a work area that
      // the engine kept after a failed last call.
      VLT_STATUS scratch;
      VLT_createIndexTerm(cw, 'C', &scratch);
      cw = nullptr;
    }
  }
  NUXT_STATUS scratch;
  nuxt_StatusClear(&scratch);
  (void)nuxt_CloseFiles(&fs, &scratch);
  if (!nuxt_Failed(st) && scratch.retcode) {
    nuxt_SetError(st, scratch.retcode, scratch.errcode, scratch.fname1);
    if (cw) {
      VLT_STATUS vscratch;
      VLT_createIndexTerm(cw, 'C', &vscratch);
      cw = nullptr;
    }
  }
  *handle = cw;
  return st->retcode;
}

// ---- Replacement -------------------------------------------------------------------------------

std::string journalName(const char *name, const char *directory) {
  return nuxt_MakeName(name, directory, "rpl");
}

// The files the engine's commit will rename away: present on disk until the commit ran.
std::vector<std::string> pendingSources(void *handle) {
  std::vector<std::string> out;
  VLT_CREATWRK *cw = static_cast<VLT_CREATWRK *>(handle);
  if (!cw || cw->built != 'Y') return out;
  for (int file = 0; file < 2; ++file) out.push_back(vlt_MakeFileName(&cw->sets[3], file));
  if (cw->xOutcome == 'R')
    for (int file = 0; file < 2; ++file) out.push_back(vlt_MakeFileName(&cw->sets[7], file));
  return out;
}

uint32_t writeJournal(const std::string &jname, char phase, const std::vector<std::string> &sources,
                      NUXT_STATUS *st) {
  std::string text = std::string("NUXTRPL ") + phase + "\n";
  for (const std::string &s : sources) text += s + "\n";
  text += "END\n";
  if (!coReplaceFile(jname, text.data(), text.size(), 0600).replaced)
    return nuxt_SetError(st, NUXT_RC_WRITE, 381, jname.c_str());
  return 0;
}

// Syncs the finished files of set 1 so that the renames can be completed after a crash.
uint32_t syncSet(const std::string names[NUXT_FILES], NUXT_STATUS *st) {
  for (int i = 0; i < NUXT_FILES; ++i) {
    CoPlainFile f;
    if (f.open(names[i].c_str(), CoPlainFile::kRead) != 0 || f.sync() != 0)
      return nuxt_SetError(st, NUXT_RC_WRITE, 382, names[i].c_str());
    (void)f.close();
  }
  return 0;
}

// Renames each set-1 file that is still there over its set-0 file (POSIX rename replaces the
// target atomically), then syncs the directories. Running it again does no harm.
uint32_t renameForward(const std::string set1[NUXT_FILES], const std::string set0[NUXT_FILES],
                       NUXT_STATUS *st) {
  for (int i = 0; i < NUXT_FILES; ++i) {
    hook(4 + i);
    if (!CoPlainFile::exists(set1[i].c_str())) continue;
    if (CoPlainFile::rename(set1[i].c_str(), set0[i].c_str()) != 0)
      return nuxt_SetError(st, NUXT_RC_RENAME, 360, set1[i].c_str(), set0[i].c_str());
  }
  for (int i = 0; i < NUXT_FILES; ++i) {
    const std::string &n = set0[i];
    const size_t slash = n.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : n.substr(0, slash);
    (void)CoPlainFile::syncDirectory(dir.c_str());
  }
  return 0;
}

uint32_t removeJournal(const std::string &jname, const std::string &firstDir, NUXT_STATUS *st) {
  if (CoPlainFile::remove(jname.c_str()) != 0 && CoPlainFile::exists(jname.c_str()))
    return nuxt_SetError(st, NUXT_RC_DELETE, 383, jname.c_str());
  (void)CoPlainFile::syncDirectory(firstDir.c_str());
  return 0;
}

// Settles a journal found on disk; the caller holds lock levels 1 and 2.
uint32_t settle(const char *name, const char *directory, const std::string &jname, NUXT_STATUS *st) {
  std::string text;
  coRemoveReplaceLeftovers(jname);
  if (CoPlainFile::readWhole(jname.c_str(), text, 1 << 16) != 0) return 0;  // none left
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    const size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) break;
    lines.push_back(text.substr(pos, eol - pos));
    pos = eol + 1;
  }
  if (lines.size() < 2 || lines.back() != "END" ||
      (lines[0] != "NUXTRPL I" && lines[0] != "NUXTRPL F"))
    return nuxt_SetError(st, NUXT_RC_INTEGRITY, 384, jname.c_str());
  std::string set0[NUXT_FILES], set1[NUXT_FILES];
  nuxt_MakePaths(name, directory, 0, set0);
  nuxt_MakePaths(name, directory, 1, set1);
  const std::string firstDir = nuxt_SplitDirectory(directory).first;
  bool forward = lines[0] == "NUXTRPL F";
  if (!forward) {
    // An engine transition that began is completed by the engine's next call on the index.
    VLT_STATUS vs;
    VLT_CPARM cp;
    int32_t docs[2] = {0, 0};
    const uint8_t itemIndex = 3;
    (void)VLTgetIndexInfo(name, firstDir.c_str(), &cp, docs, &itemIndex, &vs);
    forward = true;
    for (size_t i = 1; i + 1 < lines.size(); ++i)
      if (CoPlainFile::exists(lines[i].c_str())) forward = false;
    if (!forward) {
      // The commit never began: the old dictionary and index stay; the new files go, set 1
      // first, so that a kill in between is settled the same way again (a pending source is
      // still there) or finds nothing left to rename.
      (void)nuxt_RemoveSet(set1, nullptr);
      for (size_t i = 1; i + 1 < lines.size(); ++i) (void)CoPlainFile::remove(lines[i].c_str());
    }
  }
  if (forward && renameForward(set1, set0, st) != 0) return st->retcode;
  return 0;
}

// Settles the journal under lock level 2, then releases that level (.lk3 comes back) before the
// journal goes, so that no kill leaves neither of them.
uint32_t settleAndRelease(const NUXT_OPTION *options, const char *name, const char *directory,
                          const std::string &jname, NuxtLockState *lk, NUXT_STATUS *st) {
  if (nuxt_Lock(options, NUXT_LOCK_REPLACE, name, directory, lk, st) == 0 &&
      settle(name, directory, jname, st) == 0 &&
      nuxt_Unlock(options, NUXT_LOCK_REPLACE, name, directory, lk, st) == 0)
    (void)removeJournal(jname, nuxt_SplitDirectory(directory).first, st);
  (void)nuxt_Unlock(options, NUXT_LOCK_REPLACE, name, directory, lk, nullptr);
  return st ? st->retcode : 0;
}

}  // namespace

void nuxt_SetReplaceHook(void (*h)(int step)) { g_hook = h; }

uint32_t nuxt_SettleReplacement(const NUXT_OPTION *options, const char *name,
                                const char *directory, NUXT_STATUS *st) {
  const std::string jname = journalName(name, directory);
  if (!CoPlainFile::exists(jname.c_str())) return 0;
  NuxtLockState lk;
  NUXT_STATUS ls;
  nuxt_StatusClear(&ls);
  if (nuxt_Lock(options, NUXT_LOCK_REGIST, name, directory, &lk, &ls) != 0) {
    (void)nuxt_Unlock(options, NUXT_LOCK_REGIST, name, directory, &lk, nullptr);
    return 0;  // a registration is running: it settles its own replacement
  }
  (void)settleAndRelease(options, name, directory, jname, &lk, st);
  (void)nuxt_Unlock(options, NUXT_LOCK_REGIST, name, directory, &lk, nullptr);
  return st ? st->retcode : 0;
}

extern "C" void vltNUXTregist(const char *name, const char *directory, const NUXT_FILEPARM *def,
                              const NUXT_CODEPAGE *cp, const NUXT_OPTION *options, void *reserved,
                              NUXT_STATUS *st) noexcept {
  nuxt_StatusClear(st);
  if (!nuxt_CheckNames(name, directory)) {
    nuxt_SetError(st, NUXT_RC_NAMELEN, 100);
    return;
  }
  if (!def || !cp) {
    nuxt_SetError(st, NUXT_RC_PARM, 101);
    return;
  }
  if (def->kind == 1) {
    nuxt_SetError(st, NUXT_RC_PARM, 103);
    return;
  }
  if (def->kind != NUXT_FILE_KIND) {
    nuxt_SetError(st, NUXT_RC_PARM, 105);
    return;
  }
  if (!def->fname || !*def->fname) {
    nuxt_SetError(st, NUXT_RC_PARM, 104);
    return;
  }
  if (def->format != NUXT_FORMAT_DEFAULT) {
    nuxt_SetError(st, NUXT_RC_PARM, 106);
    return;
  }
  if (std::strlen(def->fname) >= 256) {
    nuxt_SetError(st, NUXT_RC_PARM, 135);
    return;
  }
  if (cp->codepage < 1 || cp->codepage > 36) {
    nuxt_SetError(st, NUXT_RC_PARM, 107);
    return;
  }
  bool zero = reserved == nullptr;
  for (uint8_t b : def->reserved2) zero = zero && b == 0;
  for (uint8_t b : def->reserved24) zero = zero && b == 0;
  for (uint8_t b : def->reserved40) zero = zero && b == 0;
  for (uint8_t b : cp->reserved) zero = zero && b == 0;
  if (!zero || !nuxt_CheckOption(options, 102, nullptr)) {
    nuxt_SetError(st, NUXT_RC_RESERVED, 102);
    return;
  }
  if (!options || !(options->flags & NUXT_OPT_OVERWRITE)) {
    // A replacement left unfinished is settled first, so that the check sees what is there.
    if (nuxt_SettleReplacement(options, name, directory, st) != 0) return;
    if (nuxt_Exists(name, directory, st)) nuxt_SetError(st, NUXT_RC_DICTEXISTS, 109);
    if (nuxt_Failed(st)) return;
  }
  nuxt_Log(options, "Regist start...");
  nuxt_Message(options, def->fname, "Regist start...\n");
  std::string set0[NUXT_FILES], set1[NUXT_FILES], set2[NUXT_FILES];
  nuxt_MakePaths(name, directory, 0, set0);
  nuxt_MakePaths(name, directory, 1, set1);
  nuxt_MakePaths(name, directory, 2, set2);
  const std::string firstDir = nuxt_SplitDirectory(directory).first;
  const std::string jname = journalName(name, directory);
  NuxtLockState lk;
  void *handle = nullptr;
  Regist *R = nullptr;
  bool settled = true;
  bool markerRemoved = false;  // lock level 2 taken: .lk3 is gone
  if (nuxt_Lock(options, NUXT_LOCK_REGIST, name, directory, &lk, st) == 0) {
    // Holding .lk2: a replacement left by a killed registration is settled before a new one.
    if (CoPlainFile::exists(jname.c_str())) (void)settleAndRelease(options, name, directory, jname, &lk, st);
    // Temporaries of a journal rewrite that a kill interrupted.
    coRemoveReplaceLeftovers(jname);
    R = new (std::nothrow) Regist();
    if (!R) nuxt_SetError(st, NUXT_RC_MEMORY, 110);
  }
  if (R && !nuxt_Failed(st)) {
    R->name = name;
    R->directory = directory;
    R->firstDir = firstDir;
    R->def = def;
    R->codepage = cp->codepage;
    R->options = options;
    if (nuxtRegist(R, set1, st) == 0) {
      nuxt_Log(options, "Indexing start...");
      nuxt_Message(options, def->fname, "Indexing start...\n");
      // The journal is written before lock level 2 removes .lk3, so that a kill from here on
      // always leaves something the next call can settle.
      if (buildWordIndex(R, set1, &handle, st) == 0 && syncSet(set1, st) == 0 &&
          writeJournal(jname, 'I', pendingSources(handle), st) == 0) {
        settled = false;
        hook(1);
        markerRemoved = true;
        if (nuxt_Lock(options, NUXT_LOCK_REPLACE, name, directory, &lk, st) == 0) {
          hook(2);
          VLT_STATUS vs;
          VLT_createIndexTerm(handle, 'G', &vs);
          handle = nullptr;
          nuxt_CopyEngineStatus(st, &vs);
          // A commit that failed part-way is left to the journal: the engine completes its
          // transition on its next call and the dictionary follows it then.
          if (!nuxt_Failed(st)) {
            hook(3);
            if (writeJournal(jname, 'F', {}, st) == 0 && renameForward(set1, set0, st) == 0) {
              hook(8);
              // .lk3 comes back before the journal goes: a kill between them leaves a readable
              // dictionary and a journal whose settling renames nothing.
              if (nuxt_Unlock(options, NUXT_LOCK_REPLACE, name, directory, &lk, st) == 0) {
                hook(9);
                if (removeJournal(jname, firstDir, st) == 0) settled = true;
                hook(10);
              }
            }
          }
        } else {
          // Nothing ran: the journal goes again.
          NUXT_STATUS scratch;
          nuxt_StatusClear(&scratch);
          if (removeJournal(jname, firstDir, &scratch) == 0) settled = true;
          if (settled && !nuxt_Failed(st))
            (void)nuxt_Unlock(options, NUXT_LOCK_REPLACE, name, directory, &lk, st);
        }
      }
    }
  }
  if (!nuxt_Failed(st)) {
    nuxt_Log(options, "Regist end");
    nuxt_Message(options, def->fname, "Regist end\n");
    (void)nuxt_RemoveSet(set1, nullptr);
    (void)nuxt_RemoveSet(set2, nullptr);
    (void)nuxt_Unlock(options, NUXT_LOCK_REGIST, name, directory, &lk, nullptr);
  } else {
    if (handle) {
      VLT_STATUS scratch;
      VLT_createIndexTerm(handle, 'C', &scratch);
    }
    if (settled) (void)nuxt_RemoveSet(set1, nullptr);
    (void)nuxt_RemoveSet(set2, nullptr);
    if (settled) {
      NUXT_STATUS scratch;
      nuxt_StatusClear(&scratch);
      // Nothing was replaced: the old dictionary, when there is one, stays readable.
      if (markerRemoved && nuxt_Exists(name, directory, nullptr))
        (void)nuxt_Unlock(options, NUXT_LOCK_REPLACE, name, directory, &lk, &scratch);
      nuxt_StatusClear(&scratch);
      (void)nuxt_Unlock(options, NUXT_LOCK_CLEAR, name, directory, &lk, &scratch);
    }
    (void)nuxt_Unlock(options, NUXT_LOCK_REPLACE, name, directory, &lk, nullptr);
    (void)nuxt_Unlock(options, NUXT_LOCK_REGIST, name, directory, &lk, nullptr);
  }
  delete R;
}
