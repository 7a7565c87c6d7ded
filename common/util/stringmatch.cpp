// Pattern matchers: Boyer-Moore-Horspool search, whole-text wildcard match and POSIX regular
// expressions (regcomp/regexec/regfree).
//
// Search design: skip[c] is the pattern length for every byte c, and for each pattern character
// but the last the distance from its last occurrence to the pattern's end. The window is compared
// from its end backwards; after a mismatch at text position k the window end moves to
// k + skip[text[k]], and always at least one position right. This never skips a match: every
// window end between the old end and the new one would put text[k] under a pattern position after
// the last occurrence of that character. Invariant (1): no byte outside text[0..length) is read.
#include "common/util/stringmatch.h"

#include <regex.h>

#include <cctype>
#include <cstring>

#include "common/util/strings.h"

CoClStringMatchABase::CoClStringMatchABase(const char *pattern, int flag)
    : pattern_(pattern ? pattern : ""), flag_(flag) {}

CoClStringMatchABase::~CoClStringMatchABase() = default;

// --- Boyer-Moore-Horspool ---

CoClStringSearch::CoClStringSearch(const char *pattern, int caseInsensitive)
    : CoClStringMatchABase(pattern, caseInsensitive) {
  const std::string *p = &pattern_;
  if (flag_) {
    upper_ = pattern_;
    for (char &c : upper_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    p = &upper_;
  }
  const unsigned long m = p->size();
  for (unsigned long &s : skip_) s = m;
  for (unsigned long i = 0; i + 1 < m; ++i) skip_[static_cast<unsigned char>((*p)[i])] = m - 1 - i;
}

const char *CoClStringSearch::getPattern(const char *text) {
  return text ? getPattern(text, std::strlen(text)) : nullptr;
}

const char *CoClStringSearch::getPattern(const char *text, unsigned long length) {
  if (!text) return nullptr;
  const std::string &p = flag_ ? upper_ : pattern_;
  const unsigned long m = p.size();
  if (m == 0) return text;
  if (m > length) return nullptr;
  auto at = [&](unsigned long k) -> unsigned char {
    unsigned char c = static_cast<unsigned char>(text[k]);
    return flag_ ? static_cast<unsigned char>(std::toupper(c)) : c;
  };
  unsigned long end = m - 1;  // text index of the window's last character
  while (end < length) {
    unsigned long k = end;
    unsigned long j = m - 1;
    for (;;) {
      if (at(k) != static_cast<unsigned char>(p[j])) break;
      if (j == 0) return text + k;
      --k;
      --j;
    }
    unsigned long next = k + skip_[at(k)];
    end = next > end ? next : end + 1;
  }
  return nullptr;
}

// --- Wildcards ---

CoClStringMatchWildcards::CoClStringMatchWildcards(const char *pattern, int caseSensitive)
    : CoClStringMatchABase(pattern, caseSensitive) {}

const char *CoClStringMatchWildcards::getPattern(const char *text) {
  if (!text) return nullptr;
  return coMatchesWildcardPattern(pattern_.c_str(), text, flag_) ? text : nullptr;
}

// --- POSIX regular expressions ---

struct CoClGrep::Compiled {
  regex_t re;
};

CoClGrep::CoClGrep(int flags, const char *pattern)
    : CoClStringMatchABase(pattern, (flags & REG_ICASE) ? 1 : 0) {
  compile(flags);
}

CoClGrep::CoClGrep(const char *pattern, int flags)
    : CoClStringMatchABase(pattern, (flags & REG_ICASE) ? 1 : 0) {
  compile(flags);
}

void CoClGrep::compile(int flags) {
  cflags_ = flags;
  regex_.reset(new Compiled);
  compileResult_ = regcomp(&regex_->re, pattern_.c_str(), flags);
  if (compileResult_ != 0) regex_.reset();
}

CoClGrep::~CoClGrep() {
  if (regex_) regfree(&regex_->re);
}

const char *CoClGrep::getPattern(const char *text, int execFlags) {
  if (!text || !regex_) return nullptr;
  const int eflags = execFlags & (REG_NOTBOL | REG_NOTEOL);
  if ((execFlags & 8) || (cflags_ & REG_NOSUB)) {
    return regexec(&regex_->re, text, 0, nullptr, eflags) == 0 ? text : nullptr;
  }
  regmatch_t match;
  if (regexec(&regex_->re, text, 1, &match, eflags) != 0) return nullptr;
  return match.rm_so >= 0 ? text + match.rm_so : text;
}

// The flag values callers pass are those of the interface: 1 extended, 2 ignore case, 4 newline,
// 8 no sub-matches; 1 and 2 at execution are "not at line start/end".
static_assert(REG_EXTENDED == 1 && REG_ICASE == 2 && REG_NEWLINE == 4 && REG_NOSUB == 8,
              "regcomp flag values");
static_assert(REG_NOTBOL == 1 && REG_NOTEOL == 2, "regexec flag values");
