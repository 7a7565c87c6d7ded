// The bodies of the index tools kovixsta, kovdmget, kovsrch, kovixctl, kovfnsta and kovixdel,
// each run by its program's main through runTool (and callable by a test on its own console).
#pragma once
#include <string>
#include <vector>

#include "programs/tools/toolframe.h"

// The texts each index tool starts with (title, usage, help, tagged lines hidden).
extern const QSXToolTexts kIndexStatusTexts;
extern const QSXToolTexts kDocumentModelTexts;
extern const QSXToolTexts kSearchTexts;
extern const QSXToolTexts kIndexControlTexts;
extern const QSXToolTexts kFunctionStatusTexts;
extern const QSXToolTexts kIndexDeleteTexts;

void runIndexStatus(QSXToolConsole &ui);
void runDocumentModel(QSXToolConsole &ui);
void runSearch(QSXToolConsole &ui);
void runIndexControl(QSXToolConsole &ui);
void runFunctionStatus(QSXToolConsole &ui);
void runIndexDelete(QSXToolConsole &ui);

// An 8-byte function time as "%04d/%02d/%02d  %02d:%02d:%02d:%d" (big-endian year, month,
// day, hour, minute, second, last part); "unavailable" when all eight bytes are 0.
std::string formatTime(const unsigned char (&time)[8]);

// A message text used as a format: each "%%" read as one "%", then each "%d" or "%s" replaced
// in turn by the next of the given values (a placeholder without a value stays as it is).
std::string fillMessageFormat(const std::string &text, const std::vector<std::string> &values);

// The code page in which kovsrch reads a term without -ccsid: that of the user's locale, as a
// console program takes its console's. The first of LC_ALL, LC_CTYPE and LANG (in this order)
// that is set and not empty names it by its character set, the part after '.' up to an '@':
// UTF-8 gives 1208, an ISO 8859 set or another set by the name of a code page of the system
// ("CP1252", "KOI8-R") that code page. A locale without a character set ("C", "POSIX") or with
// one the system has no code page for gives 850. Null stands for an unset variable.
uint16_t localeTermCcsid(const char *lcAll, const char *lcCtype, const char *lang);
