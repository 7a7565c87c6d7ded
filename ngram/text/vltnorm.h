// Text and word normalisation of the n-gram engine: document text, words and queries into the
// internal form and back, the item keys, and the word-normalisation exports.
#pragma once
#include <cstdint>

#include "ngram/base/vltstatus.h"
#include "ngram/text/vltchar.h"

// Document text to internal form. *outbuf is (re)allocated with realloc to length x width + 16
// bytes (the caller frees it with free); answers the internal length (also in *outlen), 0 for a
// text without content or on failure (11/1123 when the buffer cannot be had or its size would not
// fit). Offset-vector entries the conversion does not reach receive the end of the output.
int vlt_NormalizeText(const vlt_uchar *text, int length, VLT_CPDESC desc, int flags,
                      vlt_uchar **outbuf, int *outlen, VLT_OFFVEC *v1, VLT_OFFVEC *v2,
                      VLT_STATUS *gsp);
// One word or query text into `out` of `cap` bytes: trimmed with `flags`; with 0x10 through the
// second converter table. An empty result is an empty string. Not fitting: 101/1124.
int vlt_NormalizeWord(VLT_CPDESC desc, const vlt_uchar *word, int length, vlt_uchar *out, int cap,
                      int *outlen, int flags, VLT_STATUS *gsp);
// Internal form back to code-page text; a host text that ends double-byte gets its 0x0F. Not
// fitting: 101/`errcode` (1125 inside the engine).
int vlt_UnnormalizeWord(VLT_CPDESC desc, const vlt_uchar *in, int length, vlt_uchar *out, int cap,
                        int *outlen, int flags, VLT_STATUS *gsp, int errcode = 1125);

// Item keys.
int vlt_PutItemHead(int itemNo, int width, vlt_uchar *out);  // answers the width
int vlt_PutItemTail(int itemNo, int width, vlt_uchar *out);
int vlt_PutNumItemHead(int itemNo, int width, vlt_uchar *out);  // 2 or 3 bytes; 0 for width != 2
int vlt_MakeCharItemKey(int itemNo, const vlt_uchar *text, int length, VLT_CPDESC desc,
                        vlt_uchar *buf, int bufsize, int *keylen, VLT_STATUS *gsp);
// The key of the 8-byte IEEE value at `value`; answers its length (0 for a width other than 2).
// `buf` must hold 12 bytes.
int vlt_MakeNumItemKey(const void *value, int itemNo, int width, vlt_uchar *buf);

extern "C" {
void VLTnormalizeWord(unsigned char codepage, const char *word, int wordlen, char *outbuf,
                      int outsize, int *outlen, int mode, VLT_STATUS *gsp) noexcept;
void VLTunnormalizeWord(unsigned char codepage, const char *word, int wordlen, char *outbuf,
                        int outsize, int *outlen, int mode, VLT_STATUS *gsp) noexcept;
}
