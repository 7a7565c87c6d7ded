// Maintenance exports of a dictionary: clear, information, verification and dump.
#pragma once
#include <cstdint>

#include "thesaurus/nuxtparse.h"
#include "thesaurus/nuxtrefer.h"
#include "thesaurus/nuxtstatus.h"

// 88 bytes, integers in host order.
struct NUXT_DICTINFO {
  char magic[4];  // "NUXT", not terminated
  uint32_t version;
  uint32_t groups;  // minus removed groups
  uint32_t words;   // minus removed words
  uint8_t codepage;
  uint8_t reserved[71];
};
static_assert(sizeof(NUXT_DICTINFO) == 88, "NUXT_DICTINFO layout");

extern "C" {
void vltNUXTclear(const char *name, const char *directory, NUXT_STATUS *st) noexcept;
// The word count minus the removed word count; 0 on failure.
uint32_t vltNUXTgetInfo(const char *name, const char *directory, void *reserved1,
                        NUXT_DICTINFO *info, void *reserved2, NUXT_STATUS *st) noexcept;
void vltNUXTverify(const char *name, const char *directory, const NUXT_OPTION *options,
                   void *reserved1, void *reserved2, NUXT_STATUS *st) noexcept;
void vltNUXTdump(const char *name, const char *directory, const NUXT_WORD *word,
                 const NUXT_FILEPARM *output, const NUXT_OPTION *options, void *reserved,
                 NUXT_STATUS *st) noexcept;
}
