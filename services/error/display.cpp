// The return-code and exception display of the command-line programs.
//
// The two labels are messages of the program's own message table (2640 "A fatal error
// occurred", 2372 "Error code"); the lines go through the console's aligned formatting.
#include "services/error/display.h"

#include "common/console/consoleui.h"
#include "services/error/exception.h"

void qsxDisplayRc(CoClConsoleUI &console, unsigned long rc, const char *text) {
  console.horizontalBar();
  console.format(2640ul, text ? text : "");
  console.format(2372ul, rc);
}

void qsxDisplayException(CoClConsoleUI &console, const QSXException &exc) {
  qsxDisplayRc(console, exc.errorId(), exc.text(0));
}
