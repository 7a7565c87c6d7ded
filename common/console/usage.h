// CoClUsageCursor: walks the items of a usage text written in the console's usage notation.
#pragma once
#include "common/console/cursor.h"

// Usage notation (one text, lines separated by '\n'):
//   -word        a switch ('/' also starts an item, but only '-' items are switches)
//   <name>       an argument placeholder (the name may contain blanks)
//   ..           two or more dots after an argument: it may repeat
//   word         a plain word of letters and digits that follows a blank
//   [ ]          an optional part            ( )  a group: an item after a switch is its value
//   "..."        skipped when items are sought
//   !            tags the rest of its line (internal switches that can be hidden or forbidden)
// Every other character is layout.
//
// The cursor does not own the text; the text must outlive it. Not thread-safe (one user).
class CoClUsageCursor : public CoClCursorABase {
public:
  // Over `usage` (null counts as the empty text), positioned at its start (not on an item yet).
  explicit CoClUsageCursor(const char *usage);
  CoClUsageCursor(const CoClUsageCursor &) = default;
  CoClUsageCursor &operator=(const CoClUsageCursor &) = default;

  // Back to the start, then to the first item. Returns isValid().
  int setToFirst() override;
  // Past the current item, then to the next one. Returns isValid().
  int setToNext() override;
  // True while the position is not the end of the text.
  int isValid() const override;

  // The current item begins with '-'.
  int isSwitch() const;
  // The current item is an ellipsis (two or more dots).
  int isArgEllipsis() const;
  // `text` equals the usage text from the current position on ('-' or '<' included), and the
  // usage character after it ends the text or is a boundary character.
  int matches(const char *text) const;
  // The current item is a switch whose word equals `text` (a leading '-' of `text` is ignored),
  // followed by the end or a boundary character.
  int matchesSwitch(const char *text) const;
  // Inside a group only: the next item exists, lies at the same group depth and is not a switch.
  int reqArg() const;
  // Inside a group only: among the following items of the same group, before a switch or a
  // change of depth, there is an ellipsis.
  int reqArgEllipsis() const;
  // Whether a character of a usage text is shown in usage mode (not '"', '(' or ')').
  static int isToBeDisplayed(char c);

  // State of the walk, for the argument check and the tests.
  int getBracketDepth() const { return bracketDepth_; }
  int getGroupDepth() const { return groupDepth_; }
  int isTagged() const { return tagged_; }
  // The current position in the usage text.
  const char *getPosition() const { return pos_; }

private:
  void skipCurrent();
  void locateNext();

  const char *start_;
  const char *pos_;
  int bracketDepth_ = 0;
  int groupDepth_ = 0;
  bool tagged_ = false;
  bool inArgument_ = false;
};

// Boundary characters that end a switch word or an argument name when items are compared.
bool coUsageIsBoundary(char c);
