// Showing a failed call's return code or an exception on a program's console.
#pragma once

class CoClConsoleUI;
class QSXException;

// A horizontal bar, then `text` under the label of message 2640 ("A fatal error occurred") and
// `rc` under the label of message 2372 ("Error code"), through CoClConsoleUI::format.
void qsxDisplayRc(CoClConsoleUI &console, unsigned long rc, const char *text);
// qsxDisplayRc with the exception's error id and its text line 0.
void qsxDisplayException(CoClConsoleUI &console, const QSXException &exc);
