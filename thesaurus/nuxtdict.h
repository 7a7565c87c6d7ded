// Dictionary naming and file sets, the header NUXT_DICTHEADER, the records of the four dictionary
// files and the file operations that every thesaurus operation uses.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/fs/plainfile.h"
#include "thesaurus/nuxtstatus.h"

// Byte sizes of the on-disk layouts (big-endian integers throughout).
enum : uint32_t {
  NUXT_HEADER_SIZE = 80,
  NUXT_WORDREC_SIZE = 20,
  NUXT_WORDREL_SIZE = 8,
  NUXT_GROUPREC_SIZE = 20,
  NUXT_GROUPMEMBER_SIZE = 8,
  NUXT_VERSION = 256,
  NUXT_MAX_KEY = 128,        // longest normalised word
  NUXT_MAX_NAME = 8,         // longest dictionary name
  NUXT_MAX_DIRPART = 127,    // longest directory part
};

// Flag bits of word and group records.
enum : uint8_t { NUXT_REMOVED = 0x80 };

// A relation code: class 1 higher, 2 lower, 3 symmetric, 255 member, 0 none; sub-code 1
// synonym/higher/lower, 2 related, 128-255 user relation n + 127. Stored as two bytes.
struct NUXT_RELCODE {
  uint8_t cls = 0;
  uint8_t sub = 0;
  bool operator==(const NUXT_RELCODE &o) const { return cls == o.cls && sub == o.sub; }
  bool operator!=(const NUXT_RELCODE &o) const { return !(*this == o); }
};
// The inverse relation: classes 1 and 2 exchanged, the sub-code kept.
NUXT_RELCODE nuxt_InverseCode(NUXT_RELCODE code);
// True when the class is 0, 1, 2, 3 or 255 and the sub-code 0, 1, 2 or 128-255.
bool nuxt_CodeWellFormed(NUXT_RELCODE code);

// The header of the word file, decoded.
struct NUXT_DICTHEADER {
  uint32_t version = NUXT_VERSION;
  uint32_t words = 0;
  uint32_t groups = 0;
  uint32_t removedWords = 0;
  uint32_t removedGroups = 0;
  uint32_t maxGroupsOfWord = 0;
  uint32_t maxRelationsOfWord = 0;
  uint32_t maxMembersOfGroup = 0;
  uint32_t maxRelWordsOfGroup = 0;
  uint8_t codepage = 0;
};
// Encodes into 80 bytes (magic "NUXT", reserved bytes zero).
void nuxt_EncodeHeader(const NUXT_DICTHEADER &h, uint8_t out[NUXT_HEADER_SIZE]);
// Decodes 80 bytes: 0, or 541/313 for a foreign magic, 542/314 for a version other than 256 or 0.
uint32_t nuxt_DecodeHeader(const uint8_t in[NUXT_HEADER_SIZE], NUXT_DICTHEADER *h,
                           NUXT_STATUS *st);

struct NUXT_WORDREC {
  uint32_t offset = 0;
  uint32_t keyLength = 0;
  uint32_t relations = 0;
  uint32_t groups = 0;
  uint8_t flags = 0;
};
void nuxt_EncodeWordRec(const NUXT_WORDREC &r, uint8_t out[NUXT_WORDREC_SIZE]);
NUXT_WORDREC nuxt_DecodeWordRec(const uint8_t in[NUXT_WORDREC_SIZE]);

struct NUXT_WORDREL {
  uint32_t word = 0;
  NUXT_RELCODE code;
  uint8_t strength = 0;
};

struct NUXT_GROUPREC {
  uint32_t offset = 0;
  uint32_t bytes = 0;
  uint32_t members = 0;
  uint32_t relWords = 0;
  NUXT_RELCODE code;
  uint8_t flags = 0;
};
void nuxt_EncodeGroupRec(const NUXT_GROUPREC &r, uint8_t out[NUXT_GROUPREC_SIZE]);
NUXT_GROUPREC nuxt_DecodeGroupRec(const uint8_t in[NUXT_GROUPREC_SIZE]);

// A group entry: a member (code 255, 0) or a relation word (its relation line's code).
struct NUXT_GROUPMEMBER {
  uint32_t word = 0;
  uint8_t strength = 0;
  NUXT_RELCODE code;
};

// Bytes a word's data takes in the word data file: key rounded up to 4, the group numbers and
// the relations.
uint64_t nuxt_WordDataSize(uint32_t keyLength, uint32_t groups, uint32_t relations);

// The files of a set, by index.
enum NuxtFileIndex { NUXT_WDF = 0, NUXT_WDV = 1, NUXT_GRF = 2, NUXT_GRV = 3, NUXT_FILES = 4 };

// One file of an open set: the file, its name, the remembered position and the kind of the last
// operation (a read and a write need no seek when the next one of the same kind continues).
struct NuxtFile {
  CoPlainFile file;
  std::string name;
  int64_t pos = 0;
  int64_t size = 0;   // at open, grown by writes
  int lastOp = 0;     // 0 none, 'r' read, 'w' write
};

// An open file set with its record buffers. Lists returned by the reads point into the buffers
// and stay valid until the next read of the same kind.
struct NUXT_FILESET {
  NuxtFile f[NUXT_FILES];
  bool headerRead = false;
  NUXT_DICTHEADER header;             // after nuxt_ReadHeader: the limits the reads check
  std::vector<uint8_t> wordData;      // grown in steps of 4096 bytes
  std::vector<uint8_t> groupData;
  std::vector<uint32_t> groupList;    // decoded group numbers of the last word read
  std::vector<NUXT_WORDREL> relList;  // decoded relations of the last word read
  std::vector<NUXT_GROUPMEMBER> entryList;  // decoded entries of the last group read
};

// What nuxt_ReadWord and nuxt_ReadGroup return.
enum : uint32_t { NUXT_WANT_KEY = 1, NUXT_WANT_GROUPS = 2, NUXT_WANT_RELATIONS = 4,
                  NUXT_WANT_ENTRIES = 8 };

// A parsed directory string: one directory, or two joined by a TAB; a part "/" is empty.
struct NuxtDirs {
  std::string first;
  std::string second;
  bool two = false;
};
// Splits `directory` (not checked; see nuxt_CheckNames).
NuxtDirs nuxt_SplitDirectory(const char *directory);
// Name 1-8 characters; directory present and non-empty; each part under 128 characters.
bool nuxt_CheckNames(const char *name, const char *directory);
// The four names "<dir>/<name>.<ext>" of set 0, 1 or 2. With two directories each name is formed
// with the second directory when that file exists, else with the first.
void nuxt_MakePaths(const char *name, const char *directory, int set,
                    std::string names[NUXT_FILES]);
// The lock or index name "<first dir>/<name>.<ext>".
std::string nuxt_MakeName(const char *name, const char *directory, const char *ext);

// Set 0 present: 1 when all four files exist; 0 when none (absent) or one to three (absent, 541
// with error code 304 in the status).
int nuxt_Exists(const char *name, const char *directory, NUXT_STATUS *st);

// Names the files of `set` (names from nuxt_MakePaths) and opens them with "rb" or "wb" (created
// or truncated): 0, or 510/357 with the failing file's name.
uint32_t nuxt_OpenFiles(NUXT_FILESET *set, const std::string names[NUXT_FILES], const char *mode,
                        NUXT_STATUS *st);
// Closes every open file (517/358 with the name of the first that failed; each is closed) and
// frees the buffers.
uint32_t nuxt_CloseFiles(NUXT_FILESET *set, NUXT_STATUS *st);

// Reads or writes `length` bytes at `offset` (-1: the remembered position). A short read is 519
// at the end of the file, else 511; a failed write 512; each with `ec` and the file's name.
uint32_t nuxt_ReadAt(NuxtFile *file, int64_t offset, void *buffer, uint32_t length, uint32_t ec,
                     NUXT_STATUS *st);
uint32_t nuxt_WriteAt(NuxtFile *file, int64_t offset, const void *buffer, uint32_t length,
                      uint32_t ec, NUXT_STATUS *st);

// Reads and checks the header (read error code 365); also checks that the word and group files
// are large enough for the counts (541/366). Keeps it in the set for the reads below.
uint32_t nuxt_ReadHeader(NUXT_FILESET *set, NUXT_DICTHEADER *out, NUXT_STATUS *st);
// Writes the header at offset 0 of the word file (error code 364).
uint32_t nuxt_WriteHeader(NUXT_FILESET *set, const NUXT_DICTHEADER &h, NUXT_STATUS *st);

// A word as read: the key points into the set's buffer, the lists into its list vectors.
struct NuxtWord {
  NUXT_WORDREC rec;
  const uint8_t *key = nullptr;
  const uint32_t *groups = nullptr;
  const NUXT_WORDREL *relations = nullptr;
};
// Reads word `n` (REQUIRES: nuxt_ReadHeader succeeded). Answers 0 with the wanted parts, 1 when
// the word is removed (no data read), -1 on failure: 541/379 for a word number or record that the
// header and file sizes do not allow, 541/380 for data that names words or groups outside the
// dictionary, the read's 519/511 with 379 or 380, 520/306 for the buffer.
int nuxt_ReadWord(NUXT_FILESET *set, uint32_t n, uint32_t wants, NuxtWord *out, NUXT_STATUS *st);

struct NuxtGroup {
  NUXT_GROUPREC rec;
  const NUXT_GROUPMEMBER *entries = nullptr;  // members, then relation words
};
// Reads group `g` as nuxt_ReadWord does: 541/362 for a bad record, 541/363 for bad entries,
// reads with 362 and 363, 520/307 for the buffer.
int nuxt_ReadGroup(NUXT_FILESET *set, uint32_t g, uint32_t wants, NuxtGroup *out,
                   NUXT_STATUS *st);

// Appends a word's data to the word data file (key padded to 4: 373, groups: 374, relations: 375)
// and its record to the word file (376). Words go in word-number order.
uint32_t nuxt_WriteWord(NUXT_FILESET *set, const uint32_t *groups, uint32_t groupCount,
                        const NUXT_WORDREL *relations, uint32_t relationCount,
                        const uint8_t *key, uint32_t keyLength, uint8_t flags, NUXT_STATUS *st);
// Appends a group's entries (377) and its record with that offset and length (378).
uint32_t nuxt_WriteGroup(NUXT_FILESET *set, NUXT_GROUPREC rec, const NUXT_GROUPMEMBER *entries,
                         NUXT_STATUS *st);

// Removes every file of the names that exists: the first failure is 515/361; the others are still
// removed. A null status ignores failures.
uint32_t nuxt_RemoveSet(const std::string names[NUXT_FILES], NUXT_STATUS *st);
// Renames each file of `from` over the one of `to`, in order (the target removed first, a failure
// of that ignored); a failed rename is 516/360 with both names and stops.
uint32_t nuxt_RenameSet(const std::string from[NUXT_FILES], const std::string to[NUXT_FILES],
                        NUXT_STATUS *st);
