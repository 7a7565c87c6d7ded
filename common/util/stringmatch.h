// Pattern matchers behind one interface: Boyer-Moore-Horspool search (CoClStringSearch),
// wildcard match (CoClStringMatchWildcards) and POSIX regular expressions (CoClGrep).
#pragma once
#include <memory>
#include <string>

// A matcher: getPattern answers a pointer into the searched text, or null.
class CoClStringMatchABase {
public:
  CoClStringMatchABase(const char *pattern, int flag);
  virtual ~CoClStringMatchABase();
  // The first match in the terminated `text`, or null.
  virtual const char *getPattern(const char *text) = 0;
  const char *getPatternText() const { return pattern_.c_str(); }

protected:
  std::string pattern_;
  int flag_;  // case-insensitive (search, grep) / case-sensitive (wildcards) as each class says
};

// Boyer-Moore-Horspool search for a fixed pattern; case-insensitive mode upper-cases both sides.
class CoClStringSearch : public CoClStringMatchABase {
public:
  CoClStringSearch(const char *pattern, int caseInsensitive);
  // Start of the first match in text[0..length), or null. An empty pattern answers `text`.
  const char *getPattern(const char *text, unsigned long length);
  const char *getPattern(const char *text) override;

private:
  unsigned long skip_[256];
  std::string upper_;  // the upper-cased pattern in case-insensitive mode
};

// Whole-text wildcard match through coMatchesWildcardPattern.
class CoClStringMatchWildcards : public CoClStringMatchABase {
public:
  CoClStringMatchWildcards(const char *pattern, int caseSensitive);
  // `text` itself when the whole text matches, else null.
  const char *getPattern(const char *text) override;
};

// POSIX regular expression (regcomp flags: 1 extended, 2 ignore case, 4 newline, 8 no sub).
class CoClGrep : public CoClStringMatchABase {
public:
  CoClGrep(int flags, const char *pattern);
  CoClGrep(const char *pattern, int flags);
  ~CoClGrep() override;
  CoClGrep(const CoClGrep &) = delete;
  CoClGrep &operator=(const CoClGrep &) = delete;

  // Start of the first match, or `text` itself when execFlags contain 8 (or the expression was
  // compiled without sub-matches) and the text matches; null when nothing matches or the
  // pattern did not compile. execFlags 1 and 2 are "not at line start/end".
  const char *getPattern(const char *text, int execFlags);
  const char *getPattern(const char *text) override { return getPattern(text, 0); }
  // regcomp's result: 0 when the pattern compiled.
  int getCompileResult() const { return compileResult_; }

private:
  void compile(int flags);
  struct Compiled;
  std::unique_ptr<Compiled> regex_;
  int compileResult_ = -1;
  int cflags_ = 0;
};
