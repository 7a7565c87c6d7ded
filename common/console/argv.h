// CoClArgvCursor, CoClArgvCheckCursor, CoClArgvFreeCursor: cursors over a program's arguments.
#pragma once
#include "common/console/cursor.h"

class CoClConsoleUI;

// A help switch (-h, -H, -? or --help): the programs that take no switches of their own answer it
// with their usage and exit code 0.
bool coIsHelpSwitch(const char *arg);
// When the only argument is a help switch, writes `usage` to standard output and answers true
// (the program then ends with exit code 0).
bool coAnswerHelp(int argc, char **argv, const char *usage);

// Steps over the arguments after the program name (position 1 to count - 1). A switch is an
// argument whose first character is '-'. The vector is not owned and must outlive the cursor.
class CoClArgvCursor : public CoClCursorABase {
public:
  explicit CoClArgvCursor(CoClConsoleUI &console);
  CoClArgvCursor(int argc, const char **argv);
  CoClArgvCursor(const CoClArgvCursor &) = default;
  CoClArgvCursor &operator=(const CoClArgvCursor &) = default;

  // Position 1; valid when there is at least one argument.
  int setToFirst() override;
  int setToNext() override;
  int isValid() const override;
  virtual int setToPrevious();
  virtual int setToLast();

  // The current argument (null when the cursor is not valid).
  const char *getAsCString() const;
  // Argument 0, the program (null when the vector is empty).
  const char *getArgv0() const;
  int isSwitch() const;
  // The current argument is a switch whose text after the '-' equals `text` exactly (a leading
  // '-' of `text` is ignored).
  int matches(const char *text) const;
  // From the first argument on, stops at the first one that matches; 1, or 0 when none does.
  int positionTo(const char *text);

  int getPosition() const { return pos_; }
  void setPosition(int pos) { pos_ = pos; }

protected:
  int argc_;
  const char **argv_;
  int pos_ = 1;
};

// Adds the program's usage text: tells legal, bound, free and tagged arguments apart. The usage
// text is not owned.
class CoClArgvCheckCursor : public CoClArgvCursor {
public:
  explicit CoClArgvCheckCursor(CoClConsoleUI &console);
  CoClArgvCheckCursor(int argc, const char **argv, const char *usage);
  CoClArgvCheckCursor(const CoClArgvCheckCursor &) = default;
  CoClArgvCheckCursor &operator=(const CoClArgvCheckCursor &) = default;

  // A switch: some switch item of the usage text matches it. Otherwise: it is bound, or the
  // usage text has a non-switch item outside every group.
  int isLegal() const;
  // Not a switch, and the argument before it is a switch that takes a value.
  int isBound() const;
  // Neither a switch nor bound.
  int isFree() const;
  // Some item on a tagged line of the usage text matches the argument ('-' included).
  int isTagged() const;
  // The argument is a switch and the next argument exists and is not a switch.
  int hasArg() const;
  // The argument is a switch and the first matching switch item of the usage takes a value.
  int reqArg() const;

protected:
  const char *usage_;
};

// Visits only the free arguments (neither switches nor switch values).
class CoClArgvFreeCursor : public CoClArgvCheckCursor {
public:
  explicit CoClArgvFreeCursor(CoClConsoleUI &console) : CoClArgvCheckCursor(console) {}
  CoClArgvFreeCursor(int argc, const char **argv, const char *usage)
      : CoClArgvCheckCursor(argc, argv, usage) {}

  int setToFirst() override;
  int setToNext() override;
  int setToPrevious() override;
  int setToLast() override;
};
