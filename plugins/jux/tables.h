// The message and name tables of the dictionary library's replies and token streams.
#pragma once
#include <cstddef>
#include <cstdint>

// The text of a return code, or "Unknown JUX error code".
const char *returnCodeText(uint32_t code);
// Part-of-speech name and bit of a number 0-15 or 255 ("Unknown", 0xFF); null and 0 otherwise.
const char *posName(uint32_t number);
uint32_t posBits(uint32_t number);
// The name of a token flag value or a property identifier; null when it has none.
const char *tokenFlagName(uint32_t value);
const char *propertyName(uint32_t identifier);
// Translates `count` bytes of code page 500 into code page 850 (to show paradigm codes).
void toPcText(const uint8_t *ebcdic, char *buffer, size_t count);
