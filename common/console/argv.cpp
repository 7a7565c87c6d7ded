// Command-line argument cursors.
//
// Purpose: the console reads its command line through cursors over the argument vector; the


//
// Invariant: (1) a cursor is valid while 1 <= position < count; argument 0 is never visited.
#include "common/console/argv.h"

#include <cstdio>
#include <cstring>

#include "common/console/consoleui.h"
#include "common/console/usage.h"

namespace {
// Only the first character counts, so a lone "-" or a negative number such as "-5" is a switch
// too.
bool isSwitchText(const char *a) { return a && a[0] == '-'; }

// Positions a usage cursor on the first switch item that matches `arg`; false when none does.
bool findUsageSwitch(CoClUsageCursor &u, const char *arg) {
  // On a match the cursor stays on the item found, so the caller can go on to query it.
  for (u.setToFirst(); u.isValid(); u.setToNext())
    if (u.isSwitch() && u.matchesSwitch(arg)) return true;
  return false;
}
}  // namespace

CoClArgvCursor::CoClArgvCursor(CoClConsoleUI &console)
    : argc_(console.getArgc()), argv_(console.getArgv()) {}

// A null vector forces the count to 0, which makes every position invalid and keeps argv_ from
// being read.
CoClArgvCursor::CoClArgvCursor(int argc, const char **argv)
    : argc_(argv ? argc : 0), argv_(argv) {}

int CoClArgvCursor::setToFirst() { pos_ = 1; return isValid(); }
// Stops at argc_, one past the last argument, so that setToPrevious from there lands on the last
// one again.
int CoClArgvCursor::setToNext() { if (pos_ < argc_) ++pos_; return isValid(); }
int CoClArgvCursor::setToPrevious() { if (pos_ > 0) --pos_; return isValid(); }
int CoClArgvCursor::setToLast() { pos_ = argc_ - 1; return isValid(); }
int CoClArgvCursor::isValid() const { return pos_ >= 1 && pos_ < argc_; }

const char *CoClArgvCursor::getAsCString() const { return isValid() ? argv_[pos_] : nullptr; }
const char *CoClArgvCursor::getArgv0() const { return argc_ > 0 ? argv_[0] : nullptr; }

int CoClArgvCursor::isSwitch() const { return isValid() && isSwitchText(argv_[pos_]); }

int CoClArgvCursor::matches(const char *text) const {
  if (!text || !isSwitch()) return 0;
  // One leading dash of the text is optional: "x" and "-x" both match the argument "-x", while the
  // argument "--help" needs the text "--help".
  if (*text == '-') ++text;
  return std::strcmp(argv_[pos_] + 1, text) == 0;
}

int CoClArgvCursor::positionTo(const char *text) {
  for (setToFirst(); isValid(); setToNext())
    if (matches(text)) return 1;
  return 0;
}

CoClArgvCheckCursor::CoClArgvCheckCursor(CoClConsoleUI &console)
    : CoClArgvCursor(console), usage_(console.getUsage() ? console.getUsage() : "") {}

CoClArgvCheckCursor::CoClArgvCheckCursor(int argc, const char **argv, const char *usage)
    : CoClArgvCursor(argc, argv), usage_(usage ? usage : "") {}

int CoClArgvCheckCursor::isLegal() const {
  if (!isValid()) return 0;
  CoClUsageCursor u(usage_);
  if (isSwitch()) return findUsageSwitch(u, argv_[pos_]);
  if (isBound()) return 1;
  // A free argument is accepted once the usage has a non-switch item outside any group; neither
  // its text nor the number of free arguments is compared.
  for (u.setToFirst(); u.isValid(); u.setToNext())
    if (!u.isSwitch() && u.getGroupDepth() == 0) return 1;
  return 0;
}

int CoClArgvCheckCursor::isBound() const {
  if (!isValid() || isSwitch() || pos_ < 2) return 0;
  // The step back is made on a copy, so this cursor does not move. The copy is a plain check
  // cursor, so it goes back exactly one argument even when this object is a free cursor. For "prog
  // -f out" at position 2 it lands on "-f", and "out" is bound if the usage gives "-f" a required
  // argument.
  CoClArgvCheckCursor prev(*this);
  prev.setToPrevious();
  return prev.reqArg();
}

int CoClArgvCheckCursor::isFree() const { return isValid() && !isSwitch() && !isBound(); }

int CoClArgvCheckCursor::isTagged() const {
  if (!isValid()) return 0;
  CoClUsageCursor u(usage_);
  for (u.setToFirst(); u.isValid(); u.setToNext())
    if (u.isTagged() && u.matches(argv_[pos_])) return 1;
  return 0;
}

// Looks at the command line alone, whereas reqArg asks the usage; in "-n -5" the second word is a
// switch, so the answer is 0.
int CoClArgvCheckCursor::hasArg() const {
  return isSwitch() && pos_ + 1 < argc_ && !isSwitchText(argv_[pos_ + 1]);
}

int CoClArgvCheckCursor::reqArg() const {
  if (!isSwitch()) return 0;
  CoClUsageCursor u(usage_);
  return findUsageSwitch(u, argv_[pos_]) && u.reqArg();
}

int CoClArgvFreeCursor::setToFirst() {
  CoClArgvCheckCursor::setToFirst();
  while (isValid() && !isFree()) CoClArgvCheckCursor::setToNext();
  return isValid();
}

// The qualified calls move one argument at a time; an unqualified setToNext would call this method
// again.
int CoClArgvFreeCursor::setToNext() {
  CoClArgvCheckCursor::setToNext();
  while (isValid() && !isFree()) CoClArgvCheckCursor::setToNext();
  return isValid();
}

int CoClArgvFreeCursor::setToPrevious() {
  CoClArgvCheckCursor::setToPrevious();
  while (isValid() && !isFree()) CoClArgvCheckCursor::setToPrevious();
  return isValid();
}

int CoClArgvFreeCursor::setToLast() {
  CoClArgvCheckCursor::setToLast();
  while (isValid() && !isFree()) CoClArgvCheckCursor::setToPrevious();
  return isValid();
}

bool coIsHelpSwitch(const char *arg) {
  return arg && (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "-H") == 0 ||
                 std::strcmp(arg, "-?") == 0 || std::strcmp(arg, "--help") == 0);
}

// Help is answered only when the switch is the sole argument: "prog -h x" prints nothing and
// returns false.
bool coAnswerHelp(int argc, char **argv, const char *usage) {
  if (argc != 2 || !coIsHelpSwitch(argv[1])) return false;
  std::fputs(usage, stdout);
  return true;
}
