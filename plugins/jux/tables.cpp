// The message and name tables of the dictionary library's replies: return-code texts,
// part-of-speech names and bits, token-flag and property names, and the translation of paradigm
// codes from EBCDIC to the PC code page.
#include "plugins/jux/tables.h"

#include <algorithm>
#include <iterator>

#include "common/codepage/tables.h"

namespace {

// Turns numbers from the library's replies into texts. Return codes and property identifiers lie
// in tables sorted by code and go through the same binary search, findText; a missing return code
// gets a general text, a missing property null. Parts of speech are indexed directly by number,
// and token flags are matched by a switch. Paradigm codes are converted byte by byte, from EBCDIC
// to UCS-2 and on to the PC code page. The names are string constants, so callers need not free
// them.
struct CodeText {
  uint16_t code;
  const char *text;
};

// Ascending by code (binary search).
const CodeText kReturnCodes[] = {
    {2, "Flag change not allowed"},
    {5, "Invalid address"},
    {9, "Bad Dictionary"},
    {10, "Invalid Dictionary Name"},
    {11, "Invalid Dictionary Token"},
    {12, "Invalid Dictionary Token Count"},
    {13, "Invalid element count"},
    {14, "Invalid data element format"},
    {15, "Invalid element type"},
    {17, "Invalid first token"},
    {19, "Invalid function code"},
    {22, "Invalid language code"},
    {23, "Invalid last token"},
    {25, "Missing or Illegal input Value"},
    {26, "Invalid lx_pos_f value"},
    {27, "Invalid request type"},
    {28, "Invalid service handle input"},
    {29, "Invalid lx_sent_f value"},
    {30, "Invalid lx_stopw_f value"},
    {31, "Invalid string address provided"},
    {32, "Invalid lx_synonym_f value"},
    {33, "Invalid lx_wordde_f value"},
    {34, "Invalid lx_wordex_f value"},
    {35, "Invalid pointer to a token"},
    {36, "Invalid lx_word_mod_f value"},
    {37, "Invalid word"},
    {38, "Invalid lx_wordre_f value"},
    {39, "Aid was for Base Form of Word"},
    {40, "Error loading Dynamic-Link Lib."},
    {41, "Values changed on continue reply"},
    {42, "Dictionary is Not Updateable"},
    {43, "Duplicate Dictionary"},
    {44, "Missing element list"},
    {45, "End of input reached"},
    {46, "End of property list reached"},
    {47, "End of system storage reached"},
    {48, "File Access Denied"},
    {49, "File Not Found"},
    {50, "File Open Failed"},
    {51, "File Sharing Violation"},
    {52, "A text-seg delim has been found"},
    {53, "Change of func_code in LX_CB not allowed"},
    {54, "Change of lx_elt_format in LX_CB not allowed"},
    {57, "Illegal Number of Dictionaries"},
    {58, "I/O error"},
    {60, "Memory Allocation Error"},
    {62, "No Aid Available"},
    {64, "No lex. analysis for this lang."},
    {65, "No Data Available"},
    {69, "Missing reply area"},
    {71, "Output goal reached before end of input"},
    {72, "Word is variant spelling (Hebrew)"},
    {73, "Processing successfully completed"},
    {74, "Processing successful; input unchanged"},
    {75, "Processing successful; non-Hangeul stem returned from Korean morphology"},
    {76, "Reply area is full"},
    {81, "(De)hyphenation Changed Spelling"},
    {83, "Spell verify flag change not allowed on continue reply"},
    {84, "Unable to split a token"},
    {85, "String buffer must be allocated"},
    {86, "Unknown or unexpected condition"},
    {87, "Word not found in dictionary"},
    {89, "Invalid zero size"},
    {90, "Too Many Dictionaries Open"},
    {93, "Reply area is too small to allow any output"},
    {95, "Synonym inflection not supported"},
    {96, "Null character is not acceptable"},
    {97, "Target character is a delimiter"},
    {98, "Target character is NOT a delim."},
    {100, "Duplicate word added to addenda"},
    {101, "No Bit mask table in dictionary"},
    {102, "No Bit mask entry for this PCODE"},
    {104, "No decompositions from CWCI"},
    {106, "No data satifies input request"},
    {107, "Unexpected block spanning attempt"},
    {108, "Character should produce join flag"},
    {109, "Code page not supported"},
    {113, "access given for existing shared segment"},
    {118, "invalid shared memory name"},
    {123, "NLPS path length exceeds limit"},
    {124, "SHIFT IN/OUT in invalid sequence"},
    {125, "Dictionary version incompatible with the code"},
    {126, "SBCS not found in trans. table"},
    {127, "reply areas different"},
    {128, "Fology error in Synonym Aid output not inflected"},
    {129, "Word has no successor"},
};
// Catches a row lost or added by accident; a deliberate change has to adjust the number. It does
// not check the order: a new row must go in at its sorted place, or the binary search can miss it
// and its neighbours.
static_assert(std::size(kReturnCodes) == 86, "86 return-code texts");

// Ascending by identifier.
const CodeText kProperties[] = {
    {0x1028, "NXTL"},
    {0x2001, "ABBREV"},
    {0x2031, "FRAGMENT"},
    {0x3002, "ALLCAP"},
    {0x3003, "CENTSERR"},
    {0x3007, "CNTRAUX"},
    {0x3008, "CNTRNEG"},
    {0x3009, "CPXHEAD"},
    {0x300A, "CPXWORD"},
    {0x300D, "DATE"},
    {0x300E, "DAY"},
    {0x300F, "DAYERR"},
    {0x3010, "DAYLEN"},
    {0x3011, "DOLLARERR"},
    {0x3012, "FIRSTELEM"},
    {0x3013, "FRAC"},
    {0x3014, "FRACERR"},
    {0x3015, "FRACLEN"},
    {0x3016, "HOUR"},
    {0x3017, "HOURERR"},
    {0x3018, "HOURLEN"},
    {0x3019, "HYPHEN"},
    {0x301A, "INITCAP"},
    {0x301B, "MIN"},
    {0x301C, "MINERR"},
    {0x301D, "MINLEN"},
    {0x301E, "MONEY"},
    {0x301F, "MONTH"},
    {0x3020, "MONTHERR"},
    {0x3021, "MONTHLEN"},
    {0x3022, "NOLOOKUP"},
    {0x3023, "NUM"},
    {0x3024, "NUMDEC"},
    {0x3025, "NUMERR"},
    {0x3026, "NUMGROUP"},
    {0x3027, "NUMRANGE"},
    {0x3029, "ORD"},
    {0x302A, "ORDD"},
    {0x302B, "ORDERR"},
    {0x302C, "ORDLEN"},
    {0x302D, "PHONE"},
    {0x302E, "PHONEAC"},
    {0x302F, "PREFIX"},
    {0x3030, "ROMNUM"},
    {0x3032, "SEC"},
    {0x3033, "SECERR"},
    {0x3034, "SECLEN"},
    {0x3035, "SLASH"},
    {0x3036, "TIME"},
    {0x3037, "USCENTS"},
    {0x3038, "USDOLLARS"},
    {0x3039, "YEAR"},
    {0x303A, "YEARERR"},
    {0x303B, "YEARLEN"},
    {0x303E, "SUBTERM"},
    {0x4004, "CINF"},
    {0x4005, "CKWD"},
    {0x4006, "CLEM"},
    {0x400B, "CSEN"},
    {0x400C, "CSYN"},
    {0x403D, "PHON"},
    {0x503C, "FEATLIST"},
};

// Finds the first row whose code is not below the one wanted, then tests for equality. In the
// return codes, 3 lands on the row of 5 and yields null, and 130 lies beyond the last row, 129.
// The code stays 32 bits wide in the comparison, so 0x10002 is not mistaken for 2.
const char *findText(const CodeText *begin, const CodeText *end, uint32_t code) {
  const CodeText *at = std::lower_bound(begin, end, code,
                                        [](const CodeText &row, uint32_t c) { return row.code < c; });
  // The end test has to come first, because a code above the last row leaves `at` on no row at
  // all.
  return at != end && at->code == code ? at->text : nullptr;
}

// The bit names a broad class, so several numbers share one: the nouns 2, 8, 9, 13 and 14 all have
// 0x40, the verbs 1, 10, 11 and 12 all have 0x20. The last row has every bit set.
struct PartOfSpeech {
  const char *name;
  uint8_t bit;
};

// Numbers 0-15; 255 shares the last row.
const PartOfSpeech kPartsOfSpeech[16] = {
    {"Pronoun", 0x04},
    {"Verb", 0x20},
    {"Noun", 0x40},
    {"Adjective", 0x10},
    {"Adverb", 0x08},
    {"Preposition", 0x80},
    {"Interjection", 0x01},
    {"Conjunction", 0x02},
    {"Masculine noun", 0x40},
    {"Feminine noun", 0x40},
    {"Pronominal verb", 0x20},
    {"Transitive verb", 0x20},
    {"Intransitive verb", 0x20},
    {"Plural noun", 0x40},
    {"Neuter noun", 0x40},
    {"Unknown", 0xFF},
};

}  // namespace

// The result is not null for any code, so it can go straight into a message. Gaps in the
// numbering, such as 1 or 3, get the general text.
const char *returnCodeText(uint32_t code) {
  const char *text = findText(std::begin(kReturnCodes), std::end(kReturnCodes), code);
  return text ? text : "Unknown JUX error code";
}

// Null for 16 to 254 and for anything above 255, so callers must test the result before using it
// as a string.
const char *posName(uint32_t number) {
  // Maps the special number 255 to row 15, "Unknown", before the range test would turn it away.
  if (number == 255) number = 15;
  return number < 16 ? kPartsOfSpeech[number].name : nullptr;
}

// Gives the class bit of a number, for instance 0x40 for 9, a feminine noun. 255 gives all eight
// bits, the same as number 15, and numbers outside the table give 0, which matches no class.
uint32_t posBits(uint32_t number) {
  if (number == 255) return 255;
  return number < 16 ? kPartsOfSpeech[number].bit : 0;
}

// Names one flag at a time: a combination such as 6 (2 and 4) matches no case and gives null, so a
// caller has to split a flag byte into its bits first. Zero has a name of its own; 1 and 128 have
// none.
const char *tokenFlagName(uint32_t value) {
  switch (value) {
  case 0: return "LEFT2RIGHT";
  case 2: return "DBCS";
  case 4: return "JOIN";
  case 8: return "NO_DICT_LOOK";
  case 16: return "HAS_CPXWORD";
  case 32: return "HAS_CPXHEAD";
  case 64: return "HOSTDBCS";
  default: return nullptr;
  }
}

// Null for an identifier without a row: 0x3028 lands on 0x3029 in the search and fails the
// equality test.
const char *propertyName(uint32_t identifier) {
  return findText(std::begin(kProperties), std::end(kProperties), identifier);
}

// Writes exactly `count` bytes, one for each input byte, and adds no terminator; a caller that
// wants a C string reserves one more byte and sets it. Both areas must hold `count` bytes.
void toPcText(const uint8_t *ebcdic, char *buffer, size_t count) {
  // The tables are looked up on the first call and kept for later ones. A lookup that yields null
  // is kept as well and is not tried again.
  static const CoSbcsTable *const from = coFindSbcsTable(500);
  static const CoUcs2SbcsTable *const to = coFindUcs2SbcsTable(850);
  for (size_t i = 0; i < count; ++i) {
    // Without the EBCDIC table every byte becomes U+FFFD, the Unicode replacement character, and
    // still goes through the second step.
    const uint16_t unit = from ? from->toUcs2[ebcdic[i]] : 0xFFFD;
    // Two-stage lookup: the high byte of the unit selects a row of 256 entries, the low byte the
    // entry in it. EBCDIC 0xC1 is U+0041, "A", so entry 0x41 of the row for high byte 0 is taken.
    // Without this table each output byte is a question mark.
    buffer[i] = static_cast<char>(to ? to->rows[to->rowIndex[unit >> 8] * 256u + (unit & 0xFF)] : '?');
  }
}
