// Encoding names of XML declarations → CCSIDs.
//
// Design: three steps, each case-insensitive. (1) A table of the registered names and aliases
// that are words (latin2, cyrillic, iso-ir-144, ebcdic-cp-us, TIS-620 …). (2) Name patterns with
// a number: the ISO 8859 part (ISO-8859-n, ISO_8859-n; the registered ISO_8859-n:year cannot
// stand in a declaration, whose encoding names have no ':'), windows-n, and the
// vendor forms IBMn, IBM-n, CPn, CCSIDn, csIBMn and a bare n, which name CCSID n. (3) The names
// of the code-page table (CoClCCSID), taken only on an exact match: the table's own fallback
// (the first digits of any name) would read "ISO-8859-5" as 8859.
#include "platform/xml/encodings.h"

#include <strings.h>

#include <cstring>

#include "common/codepage/ccsid.h"

namespace {

struct Alias {
  const char *name;
  uint16_t ccsid;
};

// Registered names and aliases without a pattern of their own.
const Alias kAliases[] = {
    {"latin1", 819},         {"l1", 819},               {"iso-ir-100", 819},
    {"csISOLatin1", 819},    {"latin2", 912},           {"l2", 912},
    {"iso-ir-101", 912},     {"csISOLatin2", 912},      {"latin3", 913},
    {"l3", 913},             {"iso-ir-109", 913},       {"csISOLatin3", 913},
    {"latin4", 914},         {"l4", 914},               {"iso-ir-110", 914},
    {"csISOLatin4", 914},    {"cyrillic", 915},         {"iso-ir-144", 915},
    {"csISOLatinCyrillic", 915}, {"arabic", 1089},      {"iso-ir-127", 1089},
    {"ECMA-114", 1089},      {"ASMO-708", 1089},        {"csISOLatinArabic", 1089},
    {"greek", 813},          {"greek8", 813},           {"iso-ir-126", 813},
    {"ELOT_928", 813},       {"ECMA-118", 813},         {"csISOLatinGreek", 813},
    {"hebrew", 916},         {"iso-ir-138", 916},       {"csISOLatinHebrew", 916},
    {"latin5", 920},         {"l5", 920},               {"iso-ir-148", 920},
    {"csISOLatin5", 920},    {"latin6", 919},           {"l6", 919},
    {"iso-ir-157", 919},     {"csISOLatin6", 919},      {"Latin-9", 923},
    {"csISO885915", 923},    {"TIS-620", 874},          {"csTIS620", 874},
    {"KOI8-R", 878},         {"csKOI8R", 878},          {"cp-is", 861},
    {"cp-gr", 869},          {"csPC8CodePage437", 437}, {"csPC850Multilingual", 850},
    {"csPCp852", 852},       {"csPC862LatinHebrew", 862}, {"PC-Multilingual-850+euro", 858},
    {"ebcdic-cp-us", 37},    {"ebcdic-cp-ca", 37},      {"ebcdic-cp-wt", 37},
    {"ebcdic-cp-nl", 37},    {"ebcdic-cp-dk", 277},     {"ebcdic-cp-no", 277},
    {"ebcdic-cp-fi", 278},   {"ebcdic-cp-se", 278},     {"ebcdic-cp-it", 280},
    {"ebcdic-cp-es", 284},   {"ebcdic-cp-gb", 285},     {"ebcdic-cp-fr", 297},
    {"ebcdic-cp-ar1", 420},  {"ebcdic-cp-he", 424},     {"ebcdic-cp-be", 500},
    {"ebcdic-cp-ch", 500},   {"ebcdic-cp-roece", 870},  {"ebcdic-cp-yu", 870},
    {"ebcdic-cp-is", 871},   {"ebcdic-Latin9--euro", 924},
};

// The CCSIDs of the ISO 8859 parts (index: the part number; 0: none held).
const uint16_t kIso8859[] = {0, 819, 912, 913, 914, 915, 1089, 813, 916, 920, 919, 874, 0, 921,
                             0, 923, 0};

// A run of 1 to 5 digits from s, its value into *n; the end of the run, or null.
const char *number(const char *s, unsigned long *n) {
  const char *p = s;
  *n = 0;
  while (*p >= '0' && *p <= '9' && p - s < 5) *n = *n * 10 + unsigned(*p++ - '0');
  return p == s || (*p >= '0' && *p <= '9') ? nullptr : p;
}

// The rest of s after a prefix matched without case, or null.
const char *after(const char *s, const char *prefix) {
  size_t n = std::strlen(prefix);
  return strncasecmp(s, prefix, n) == 0 ? s + n : nullptr;
}

// Step (2): the patterns with a number.
uint16_t byPattern(const char *name) {
  unsigned long n = 0;
  const char *rest;
  if ((rest = after(name, "ISO-8859-")) || (rest = after(name, "ISO_8859-"))) {
    const char *end = number(rest, &n);
    return end && *end == '\0' && n < sizeof kIso8859 / sizeof kIso8859[0] ? kIso8859[n] : 0;
  }
  static const char *const kVendor[] = {"windows-", "IBM-", "IBM", "CP", "CCSID", "csIBM", ""};
  for (const char *prefix : kVendor) {
    if (!(rest = after(name, prefix))) continue;
    const char *end = number(rest, &n);
    if (end && *end == '\0' && n > 0 && n <= 0xFFFF) return static_cast<uint16_t>(n);
  }
  return 0;
}

} // namespace

uint16_t kovXmlEncodingCcsid(const char *name) {
  if (!name || !*name) return 0;
  for (const Alias &a : kAliases)
    if (strcasecmp(name, a.name) == 0) return a.ccsid;
  if (uint16_t ccsid = byPattern(name)) return ccsid;
  CoClCCSID table(name); // step (3): an exact name of the code-page table
  if (table.isValid() && strcasecmp(table.getName(), name) == 0) return table.getCCSID();
  return 0;
}
