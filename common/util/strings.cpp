// String and number helpers on terminated byte strings.
//
// Purpose: the small text services every part of the library leans on: bounded copy up to a stop
// character, counting, substring search with or without case, the wildcard matcher, decimal
// conversions and the build identification.
// Design: plain functions without state; case-insensitive comparisons map both characters
// through tolower() of the current C locale (unsigned char first, so bytes above 127 are safe).
// Invariant (1): coStrCopyUntil never writes more than targetSize bytes.
#include "common/util/strings.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {
inline int fold(char c) { return std::tolower(static_cast<unsigned char>(c)); }
inline bool sameChar(char a, char b, bool caseSensitive) {
  return caseSensitive ? a == b : fold(a) == fold(b);
}

// Matches pattern p against the whole text t (see coMatchesWildcardPattern).
// Iterative, with one back-track point: the last '*' seen and the text position it was tried at.
// On a mismatch the star takes one more text character and matching resumes after it. An earlier
// star never needs to be retried (the later star can absorb whatever the earlier one would), so
// the match takes O(n*m) steps for a text of n and a pattern of m characters, never exponential.
bool wildcardMatch(const char *p, const char *t, bool cs) {
  const char *afterStar = nullptr;  // the pattern right after the last '*' seen
  const char *starText = nullptr;   // the text position the last '*' is tried from
  while (*t != '\0') {
    if (*p == '*') {
      while (*p == '*') ++p;
      afterStar = p;
      starText = t;
    } else if (*p != '\0' && (*p == '?' || sameChar(*p, *t, cs))) {
      ++p;
      ++t;
    } else if (afterStar) {
      p = afterStar;
      t = ++starText;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}
}  // namespace

extern "C" int coStrCopyUntil(char *target, const char *source, char stop, size_t targetSize) {
  if (targetSize == 0 || target == nullptr) return 0;
  size_t n = 0;
  if (source) {
    while (source[n] != '\0' && source[n] != stop && n + 1 < targetSize) {
      target[n] = source[n];
      ++n;
    }
  }
  target[n] = '\0';
  return static_cast<int>(n);
}

extern "C" int coStrCount(const char *text, char c) {
  if (!text || c == '\0') return 0;
  int count = 0;
  for (; *text; ++text)
    if (*text == c) ++count;
  return count;
}

extern "C" char *coStrFind(const char *text, const char *pattern, int ignoreCase) {
  if (!text || !pattern) return nullptr;
  if (!ignoreCase) return const_cast<char *>(std::strstr(text, pattern));
  if (*pattern == '\0') return const_cast<char *>(text);
  for (const char *start = text; *start; ++start) {
    const char *t = start;
    const char *p = pattern;
    while (*p && *t && fold(*t) == fold(*p)) {
      ++t;
      ++p;
    }
    if (*p == '\0') return const_cast<char *>(start);
    if (*t == '\0') return nullptr;  // the rest of the text is shorter than the pattern
  }
  return nullptr;
}

extern "C" int coMatchesWildcardPattern(const char *pattern, const char *text, int caseSensitive) {
  if (!pattern || !text) return 0;
  return wildcardMatch(pattern, text, caseSensitive != 0) ? 1 : 0;
}

extern "C" char *coItoa(int value, char *buffer) { return coLtoa(value, buffer); }

extern "C" char *coLtoa(long value, char *buffer) {
  if (value < 0) {
    buffer[0] = '-';
    // The magnitude as unsigned, so the most negative value is converted correctly.
    coULtoa(0UL - static_cast<unsigned long>(value), buffer + 1);
  } else {
    coULtoa(static_cast<unsigned long>(value), buffer);
  }
  return buffer;
}

extern "C" int coULtoa(unsigned long value, char *buffer) {
  char digits[CO_NUMBER_BUFFER_SIZE];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i) buffer[i] = digits[n - 1 - i];
  buffer[n] = '\0';
  return n;
}

extern "C" int coLibraryIsShipCode(void) { return 1; }
extern "C" const char *coLibraryGetTod(void) { return __DATE__; }
extern "C" const char *coLibraryGetLevel(void) { return "QLBLibR3-30"; }
