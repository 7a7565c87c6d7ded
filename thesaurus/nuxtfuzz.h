// Fuzz entries of the thesaurus's parsers of outside input (libFuzzer-shaped; each answers 0).
#pragma once
#include <cstddef>
#include <cstdint>

// The input split into the four files of a dictionary (three u16 big-endian lengths first), read
// through the header, every word and every group.
int nuxtDictFuzzEntry(const uint8_t *data, size_t size);
// The input as a definition file, read block by block.
int nuxtDefinitionFuzzEntry(const uint8_t *data, size_t size);
