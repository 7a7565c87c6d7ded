// The n-gram engine's message catalogues and VLTgetMessage.
#pragma once
#include <cstddef>

#include "ngram/base/vltstatus.h"

// One text of a catalogue: the return code (0 the hit-limit warning, -1 the catch-all text).
struct VltMessageText {
  int code;
  const char *text;
};
extern const VltMessageText vltMsgJapaneseTexts[];
extern const unsigned vltMsgJapaneseCount;
extern const VltMessageText vltMsgEnglishTexts[];
extern const unsigned vltMsgEnglishCount;

// The longest message with its terminator (class 9 in Japanese with two names of 191 bytes).
enum { VLT_MESSAGE_MAX = 452 };

// Writes the message of `gsp` for code-page index `codepage` into `buffer` of `size` bytes,
// always terminated and never past `size` (a longer message is cut). Index 0 or above 36 gives
// "Codepage parameter cannot be interpreted.". Any thread may call it.
void vlt_FormatMessage(unsigned char codepage, const VLT_STATUS *gsp, char *buffer, size_t size);

extern "C" {
// Writes the message of the status block into `buffer`, which must hold VLT_MESSAGE_MAX bytes.
void VLTgetMessage(unsigned char codepage, VLT_STATUS *gsp, char *buffer) noexcept;
}
