// Usage-text cursor.
//
// Purpose: a program states its syntax once as a usage text; the console shows it and checks
// every argument against it. This cursor walks the items of such a text.
//
// Design: locateNext() scans from the current position to the next item (switch '-' or '/',
// placeholder '<', ellipsis "..", plain word after a blank) and keeps the depth of '[' ']' and
// '(' ')', the tagged flag ('!' up to the end of its line) and the argument flag ('<' to '>')
// up to that position; skipCurrent() steps over the item.
//
// Invariants: (1) pos_ always lies within the text (at its terminator at the latest); (2) every
// setToNext() advances pos_ by at least one character or reaches the end, so a walk ends.
#include "common/console/usage.h"

#include <cctype>
#include <cstring>

namespace {
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
}  // namespace

bool coUsageIsBoundary(char c) {
  // The notation's boundaries "[]<>(){}-| "; the end of a line, a tab and the end of the text
  // end an item as well, so a switch written last on its line still matches.
  return c == '\0' || std::strchr("[]<>(){}-| \n\r\t", c) != nullptr;
}

CoClUsageCursor::CoClUsageCursor(const char *usage)
    : start_(usage ? usage : ""), pos_(start_) {}

int CoClUsageCursor::setToFirst() {
  pos_ = start_;
  bracketDepth_ = groupDepth_ = 0;
  tagged_ = inArgument_ = false;
  locateNext();
  return isValid();
}

int CoClUsageCursor::setToNext() {
  if (!isValid()) return 0;
  skipCurrent();
  locateNext();
  return isValid();
}

int CoClUsageCursor::isValid() const { return *pos_ != '\0'; }

int CoClUsageCursor::isSwitch() const { return *pos_ == '-'; }

int CoClUsageCursor::isArgEllipsis() const { return *pos_ == '.'; }

int CoClUsageCursor::matches(const char *text) const {
  if (!text || !isValid()) return 0;
  size_t n = std::strlen(text);
  if (n == 0 || std::strncmp(pos_, text, n) != 0) return 0;
  return coUsageIsBoundary(pos_[n]);
}

int CoClUsageCursor::matchesSwitch(const char *text) const {
  if (!text || !isSwitch()) return 0;
  if (*text == '-') ++text;
  size_t n = std::strlen(text);
  if (n == 0 || std::strncmp(pos_ + 1, text, n) != 0) return 0;
  return coUsageIsBoundary(pos_[1 + n]);
}

int CoClUsageCursor::reqArg() const {
  if (groupDepth_ <= 0 || !isValid()) return 0;
  CoClUsageCursor next(*this);
  if (!next.setToNext()) return 0;
  return next.groupDepth_ == groupDepth_ && !next.isSwitch();
}

int CoClUsageCursor::reqArgEllipsis() const {
  if (groupDepth_ <= 0 || !isValid()) return 0;
  CoClUsageCursor next(*this);
  while (next.setToNext()) {
    if (next.groupDepth_ != groupDepth_ || next.isSwitch()) return 0;
    if (next.isArgEllipsis()) return 1;
  }
  return 0;
}

int CoClUsageCursor::isToBeDisplayed(char c) { return c != '"' && c != '(' && c != ')'; }

void CoClUsageCursor::skipCurrent() {
  const char *before = pos_;
  if (*pos_ == '-' || *pos_ == '<' || *pos_ == '/') ++pos_;
  while (*pos_ != '\0' &&
         (isAlnum(*pos_) || *pos_ == '.' || (inArgument_ && *pos_ == ' ')))
    ++pos_;
  // Invariant (2): an item always consumes at least its first character.
  if (pos_ == before && *pos_ != '\0') ++pos_;
}

void CoClUsageCursor::locateNext() {
  bool afterBlank = false;
  while (*pos_ != '\0') {
    char c = *pos_;
    switch (c) {
      case '\n':
        tagged_ = false;
        afterBlank = false;
        ++pos_;
        continue;
      case ' ':
        afterBlank = true;
        ++pos_;
        continue;
      case '!':
        tagged_ = true;
        break;
      case '"': {
        const char *close = std::strchr(pos_ + 1, '"');
        if (!close) {  // an unterminated quote ends the search
          pos_ += std::strlen(pos_);
          return;
        }
        pos_ = close + 1;
        afterBlank = false;
        continue;
      }
      case '[': ++bracketDepth_; break;
      case ']': --bracketDepth_; break;
      case '(': ++groupDepth_; break;
      case ')': --groupDepth_; break;
      case '-':
      case '/':
        return;
      case '<':
        inArgument_ = true;
        return;
      case '>':
        inArgument_ = false;
        break;
      case '.':
        if (pos_[1] == '.') {
          while (pos_[1] == '.') ++pos_;  // stays on the last dot
          return;
        }
        break;
      default:
        if (isAlnum(c) && afterBlank) return;
        break;
    }
    afterBlank = false;
    ++pos_;
  }
}
