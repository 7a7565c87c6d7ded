// The fuzz entry of the dictionary library: dictionary sources through the loader and the word
// requests, and element lists through the text analysis and its token calls.
#pragma once
#include <cstddef>
#include <cstdint>

// Input: a first byte whose low bit selects the mode. 0: the rest is a dictionary source, opened
// as a dictionary and as an abbreviation list, then asked about words; 1: a reply-size byte,
// then elements of (kind byte, length byte, that many text bytes) analysed with continuations.
// Answers 0; a fault shows as a crash or a sanitizer report.
int lxDictionaryFuzzEntry(const uint8_t *data, size_t size);
