// The definition-file parser: the file parameter record NUXT_FILEPARM, the line reader and the
// block reader that yields one valid group definition block at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/fs/plainfile.h"
#include "thesaurus/nuxtdict.h"
#include "thesaurus/nuxtstatus.h"

// Names the definition file (or a dump's output file). A 48-byte record with a 4-byte pointer at
// 28 in its byte layout; this 64-bit build keeps the fields' order and widths, puts the pointer at its
// natural alignment and names every reserved area, which the checks read field by field.
struct NUXT_FILEPARM {
  uint8_t kind;             // 2: a file
  uint8_t format;           // 0: the only format
  uint8_t reserved2[14];
  uint8_t unexamined16[8];  // not examined
  uint8_t reserved24[4];
  const char *fname;        // non-empty, shorter than 256 characters
  uint8_t reserved40[16];
};
static_assert(sizeof(NUXT_FILEPARM) == 56 && offsetof(NUXT_FILEPARM, fname) == 32,
              "NUXT_FILEPARM layout");

enum : uint8_t { NUXT_FILE_KIND = 2, NUXT_FORMAT_DEFAULT = 0 };
enum : uint32_t { NUXT_MAX_WORD = 64, NUXT_LINE_MAX = 255 };

// Reasons of return code 567.
enum : uint32_t {
  NUXT_R_EMPTY = 1,
  NUXT_R_HEAD = 2,
  NUXT_R_RELATION = 3,
  NUXT_R_USERSTART = 4,
  NUXT_R_USEREND = 5,
  NUXT_R_USERRANGE = 6,
  NUXT_R_EMPTYWORD = 7,
  NUXT_R_LONGWORD = 8,
  NUXT_R_STRENGTH = 9,
  NUXT_R_STRENGTHRANGE = 10,
};

// Checks a file parameter record: null, a kind other than 2 or a format other than 0 is 503; a
// non-zero reserved field 504; a missing, empty or too long name 502; each with `ec`.
bool nuxt_CheckFileParm(const NUXT_FILEPARM *fp, uint32_t ec, NUXT_STATUS *st);

// One word of a block: its normalised form in the reader's text buffer.
struct NuxtBlockEntry {
  uint32_t offset = 0;  // in the text buffer
  uint32_t length = 0;  // normalised length, 1-128
  uint32_t line = 0;
  uint8_t strength = 100;
  NUXT_RELCODE code;    // (255, 0) for a member
};

// The reader of a definition file and the block it read last.
struct NUXT_TEXTREADER {
  CoPlainFile file;
  std::string fname;
  uint8_t codepage = 0;
  const NUXT_OPTION *options = nullptr;  // where warnings go
  // Input buffering.
  uint8_t in[8192];
  size_t inPos = 0;
  size_t inLen = 0;
  int64_t filePos = 0;
  bool atEnd = false;
  // The current line: text at line + start, `length` bytes; length 0 at the end of the file.
  char line[NUXT_LINE_MAX + 1];
  size_t start = 0;
  size_t length = 0;
  bool pending = false;
  bool prevCR = false;   // the previous physical line ended with a carriage return
  uint32_t lineNo = 0;
  uint32_t headLine = 0;
  // The block.
  NUXT_RELCODE blockCode;
  uint32_t members = 0;
  uint32_t relWords = 0;
  std::vector<NuxtBlockEntry> entries;  // members first, then relation words, each sorted
  std::vector<uint8_t> text;            // the normalised words
  size_t textUsed = 0;
};

// Opens the definition file for reading ("rb"): 510/450 with its name on failure.
uint32_t nuxt_OpenText(NUXT_TEXTREADER *r, const NUXT_FILEPARM *fp, uint8_t codepage,
                       const char *mode, NUXT_STATUS *st);
// Closes the file (517/401 with the name) and frees the buffers.
uint32_t nuxt_CloseText(NUXT_TEXTREADER *r, NUXT_STATUS *st);
// Reads the next valid block; members 0 on return means the end of the definition. Syntax errors
// are 567 with the reason, the file's name and the line. Warnings go to standard error.
uint32_t nuxt_ReadBlock(NUXT_TEXTREADER *r, const NUXT_OPTION *options, NUXT_STATUS *st);

// The steps, visible for tests.
// Makes the next line current unless one is pending (comments and empty lines skipped).
uint32_t nuxt_ReadLine(NUXT_TEXTREADER *r, NUXT_STATUS *st);
// Which keyword table to match.
enum NuxtKeywordTable { NUXT_KW_HEAD, NUXT_KW_RELATION };
// Matches the keyword at the start of `text` (`length` bytes). Answers 0 with the code (left
// unchanged for a token of blanks) and the bytes the token took in *used, or 567 with reason 3,
// 4, 5 or 6.
uint32_t nuxt_ParseKeyword(NUXT_TEXTREADER *r, NuxtKeywordTable table, const char *text,
                           size_t length, NUXT_RELCODE *code, size_t *used, NUXT_STATUS *st);
// Parses a user number "(n)" at the start of `text`: 0 with n, or 567 with reason 4, 5 or 6;
// *used is the bytes up to and including ")".
uint32_t nuxt_ParseUserNumber(NUXT_TEXTREADER *r, const char *text, size_t length, uint32_t *n,
                              size_t *used, NUXT_STATUS *st);
// Parses a word entry and appends it with `code`.
uint32_t nuxt_ParseWord(NUXT_TEXTREADER *r, const char *text, size_t length, NUXT_RELCODE code,
                        NUXT_STATUS *st);
// Removes repeated words of the block, keeping the latest line.
uint32_t nuxt_DedupBlock(NUXT_TEXTREADER *r, NUXT_STATUS *st);
// True for the blank bytes 0x00-0x20 and 0x7F.
inline bool nuxt_IsBlank(unsigned char c) { return c <= 0x20 || c == 0x7F; }
