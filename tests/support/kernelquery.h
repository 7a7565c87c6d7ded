// The internal query text of one term for the tests' direct kernel searches (QUER).
#pragma once
#include <string>

// A word as the operand "WC'<length><units>'", or, when it ends in '*' after at least one other
// character, a prefix as the mask operand "M'<length><units>'" with the '*' as the mask unit
// 0x0002. The text goes in 2-byte units (a zero byte before each single-byte character); the
// length byte counts the units' bytes. REQUIRES: a term of at most 127 single-byte characters
// (the length must fit its byte).
inline std::string kov_kernel_term(const std::string &term) {
  const bool mask = term.size() > 1 && term.back() == '*';
  std::string units;
  for (char c : term) {
    units += '\0';
    units += c;
  }
  if (mask) units.back() = '\x02';
  return std::string(mask ? "M'" : "WC'") + static_cast<char>(units.size()) + units + "'";
}
