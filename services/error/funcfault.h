// The cause of an index function that stopped in error, kept beside the instance.
//
// A function's status keeps only a reason code (the administration file's record has room for
// no more); what the operator needs to mend the cause - the file and the system's reason, say -
// is in the failure's message text, which the background program writes into the diagnostic
// log. The same text is kept in a small file in the instance's directory, one for each index:
// "<instance directory>kovfault.<index id in hexadecimal>", one line. A request of the index's
// work that the system's refusal of a file failed (scheduling, a start) keeps its cause there
// too. The function status command sends the kept cause with its age, so that the tools that
// show it (kovfnsta, kovdemo) name the cause over every transport.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class QSXException;

// The most bytes of a kept cause, on the disk and in the function status reply.
const size_t QSX_FAULT_MOST_BYTES = 1024;

// Makes `text` safe to print as one line: its control characters (a line end, a terminal's
// escape) become blanks, and the Unicode format characters and C1 controls of its UTF-8 (a
// right-to-left override, a zero-width space, the one-byte escape) are written as escapes
// "\uXXXX" (or "\UXXXXXXXX"), so that a cause read from a file or a reply neither reorders nor
// hides what the terminal shows.
// With `most`, the text ends before the first character (or escape) that would pass that many
// bytes.
void qsxMakeShowable(std::string &text, size_t most = SIZE_MAX);

// Keeps `text` (made showable, at most 1024 bytes) as the cause of
// the index's stopped function: a whole-file rewrite with mode 0640. 0 or an errno value.
int qsxKeepFunctionFault(const std::string &instanceDir, const char *id, size_t idLength,
                         const std::string &text);
// Removes the kept cause of the index (a new run of a function begins). 0 or an errno value
// (ENOENT when none was kept).
int qsxForgetFunctionFault(const std::string &instanceDir, const char *id, size_t idLength);
// The kept cause of the index, or empty: read only from a regular file (no link followed) of
// the caller's own user (or root) that other users cannot write, at most 1024 bytes, made
// showable. `ageMs`, when given, gets how long ago it was kept in
// milliseconds (by the system's clock; 0 for a time ahead of it).
std::string qsxFunctionFault(const std::string &instanceDir, const char *id, size_t idLength,
                             int64_t *ageMs = nullptr);

// Whether `e` tells a refused open, read, write or create of a file (1000, 1002, 1003, 1007)
// and names the file.
bool qsxIsFileFault(const QSXException &e);
// The text of a failure as it is kept: the message number, then its text with the inserts.
std::string qsxFaultText(const QSXException &e);
// Keeps the cause of `caught` for the index when it is a file fault, as the refusal that
// brought it about (qsxRefusedFileFailure since `serialBefore`) or as it is: the tools then name
// the file and the system's reason of a request or a start that failed without stopping a
// function. Other failures keep nothing. True when a cause was kept.
bool qsxKeepFileFault(const std::string &instanceDir, const char *id, size_t idLength,
                      const QSXException &caught, uint64_t serialBefore);
