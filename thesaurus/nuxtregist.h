// Registration of a dictionary from a definition file, its n-gram word index, and the crash-safe
// replacement of the old dictionary by the new one.
#pragma once
#include <cstdint>

#include "thesaurus/nuxtparse.h"
#include "thesaurus/nuxtstatus.h"

// 16 bytes: the code-page index of the definition file and of the dictionary.
struct NUXT_CODEPAGE {
  uint8_t codepage;  // 1-36
  uint8_t reserved[15];
};
static_assert(sizeof(NUXT_CODEPAGE) == 16, "NUXT_CODEPAGE layout");

// f(a, b) = (a - 1) * (b - 1) / 99 + 1 in integers: 100 only for two strengths of 100, never 0.
inline uint8_t nuxt_Combine(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>((static_cast<uint32_t>(a) - 1) * (static_cast<uint32_t>(b) - 1) / 99 + 1);
}

// Completes or undoes a replacement that a killed registration left behind ("<name>.rpl" in the
// first directory), when no registration holds the writers' lock; recreates the completeness
// marker afterwards. Answers 0 when nothing was left or it was settled; a registration still
// running is not an error (the readers then see the dictionary as absent).
uint32_t nuxt_SettleReplacement(const NUXT_OPTION *options, const char *name,
                                const char *directory, NUXT_STATUS *st);

// Test hook: called with the number of the replacement step about to run (1 lock level 2 after the
// journal, 2 engine commit, 3 journal advanced, 4-7 the four renames, 8 journal removed). A test program
// ends the process there to show what a kill at that moment leaves. Null removes it.
void nuxt_SetReplaceHook(void (*hook)(int step));

extern "C" {
void vltNUXTregist(const char *name, const char *directory, const NUXT_FILEPARM *definition,
                   const NUXT_CODEPAGE *codepage, const NUXT_OPTION *options, void *reserved,
                   NUXT_STATUS *st) noexcept;
}
