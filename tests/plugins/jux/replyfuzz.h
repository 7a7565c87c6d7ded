// The fuzz entry of the reply readers: random reply areas through the synonym reader, both
// paradigm views and the decomposition walk, and the dumps over them.
#pragma once
#include <cstddef>
#include <cstdint>

// Input: two bytes of element count (host order), then the reply area. Answers 0; a fault shows
// as a crash or a sanitizer report.
int juxReplyFuzzEntry(const uint8_t *data, size_t size);
