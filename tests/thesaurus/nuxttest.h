// Helpers of the thesaurus tests: registering a dictionary from a definition text and reading
// its words and relations back as text.
#pragma once
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ngram/text/vltnorm.h"
#include "tests/support/testutil.h"
#include "thesaurus/nuxtdict.h"
#include "thesaurus/nuxtmaint.h"
#include "thesaurus/nuxtregist.h"

namespace nuxttest {

constexpr uint8_t kCodepage = 5;

inline NUXT_STATUS cleared() {
  NUXT_STATUS st;
  nuxt_StatusClear(&st);
  return st;
}

// The block keeps only a pointer into `fname`, so the string has to outlive it: pass a named
// variable, not a temporary.
inline NUXT_FILEPARM fileParm(const std::string &fname) {
  NUXT_FILEPARM fp = {};
  fp.kind = NUXT_FILE_KIND;
  fp.fname = fname.c_str();
  return fp;
}

// Registers `text` as dictionary `name` in `dir`; warnings (standard error) into *warnings.
inline NUXT_STATUS regist(const std::string &dir, const char *name, const std::string &text,
                          uint16_t flags = NUXT_OPT_STDERR, std::string *warnings = nullptr) {
  const std::string def = dir + "/" + name + ".def";
  EXPECT_TRUE(writeFileBytes(def, text));
  NUXT_FILEPARM fp = fileParm(def);
  NUXT_CODEPAGE cp = {};
  cp.codepage = kCodepage;
  NUXT_OPTION opt = {};
  opt.flags = flags;
  NUXT_STATUS st = cleared();
  // The capture covers just this one call, and must be ended by GetCapturedStderr before another
  // can start, as GoogleTest allows one capture of a stream at a time.
  testing::internal::CaptureStderr();
  vltNUXTregist(name, dir.c_str(), &fp, &cp, &opt, nullptr, &st);
  std::string err = testing::internal::GetCapturedStderr();
  // Warnings start with the definition path, which differs for each temporary directory; "F" makes
  // them comparable. The loop ends because "F" cannot contain the longer path.
  for (size_t at; (at = err.find(def)) != std::string::npos;) err.replace(at, def.size(), "F");
  if (warnings) *warnings = err;
  return st;
}

// Normalised words come back in capitals: the tests compare in small letters.
inline std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

inline std::string textOf(const uint8_t *key, uint32_t len) {
  char out[NUXT_MAX_KEY + 1];
  int n = 0;
  VLT_STATUS vs;
  VLTunnormalizeWord(kCodepage, reinterpret_cast<const char *>(key), static_cast<int>(len), out,
                     NUXT_MAX_KEY, &n, 3, &vs);
  // The "?" stands for a key that cannot be turned back into text, so a bad key shows up as a
  // mismatch in a test rather than ending the read.
  if (vs.retcode != 0 || n < 0) return "?";
  return lower(std::string(out, static_cast<size_t>(n)));
}

// Pairs without a name here come back as figures, so a user relation such as class 3, sub 130
// reads "3.130".
inline std::string codeText(NUXT_RELCODE c) {
  if (c.cls == 255) return "member";
  if (c.cls == 3 && c.sub == 1) return "synonym";
  if (c.cls == 3 && c.sub == 2) return "related";
  if (c.cls == 1 && c.sub == 1) return "higher";
  if (c.cls == 2 && c.sub == 1) return "lower";
  return std::to_string(c.cls) + "." + std::to_string(c.sub);
}

// The dictionary as text: header figures, and per word "word: rel word:strength, ...".
struct DictView {
  uint32_t rc = 0;
  NUXT_DICTHEADER header;
  std::vector<std::string> words;                 // by word number
  std::map<std::string, std::string> relations;   // word -> "other kind strength; ..."
  std::map<std::string, uint32_t> groupCount;
};

// Reads in two passes because a relation names its other word by number, and that number may lie
// beyond the word being read. A failure leaves what was read so far, with the code in `rc`.
inline DictView readDict(const std::string &dir, const char *name) {
  DictView v;
  std::string names[NUXT_FILES];
  nuxt_MakePaths(name, dir.c_str(), 0, names);
  NUXT_FILESET fs;
  NUXT_STATUS st = cleared();
  if (nuxt_OpenFiles(&fs, names, "rb", &st) == 0 && nuxt_ReadHeader(&fs, &v.header, &st) == 0) {
    for (uint32_t n = 0; n < v.header.words; ++n) {
      NuxtWord w;
      if (nuxt_ReadWord(&fs, n, NUXT_WANT_KEY, &w, &st) != 0) break;
      v.words.push_back(textOf(w.key, w.rec.keyLength));
    }
    // A failure in the first pass leaves `st` set, which skips this pass altogether.
    for (uint32_t n = 0; n < v.words.size() && st.retcode == 0; ++n) {
      NuxtWord w;
      if (nuxt_ReadWord(&fs, n, NUXT_WANT_RELATIONS | NUXT_WANT_GROUPS, &w, &st) != 0) break;
      std::string r;
      for (uint32_t k = 0; k < w.rec.relations; ++k) {
        const NUXT_WORDREL &x = w.relations[k];
        if (!r.empty()) r += "; ";
        r += (x.word < v.words.size() ? v.words[x.word] : "?") + " " + codeText(x.code) + " " +
             std::to_string(x.strength);
      }
      // The key is the lowered text, so words that differ only in ASCII case would share one
      // entry, the higher word number winning.
      v.relations[v.words[n]] = r;
      v.groupCount[v.words[n]] = w.rec.groups;
    }
  }
  // Closing gets its own status so that it cannot overwrite the outcome of the reading, which
  // becomes `rc`.
  NUXT_STATUS closing = cleared();
  (void)nuxt_CloseFiles(&fs, &closing);
  v.rc = st.retcode;
  return v;
}

// Runs the verification quietly: "rc/ec".
inline std::string verify(const std::string &dir, const char *name) {
  // Zero flags leave out NUXT_OPT_STDERR, which regist() sets by default.
  NUXT_OPTION quiet = {};
  NUXT_STATUS st = cleared();
  vltNUXTverify(name, dir.c_str(), &quiet, nullptr, nullptr, &st);
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
}

}  // namespace nuxttest
