// kovfmtdump's factory mode (test support).
#pragma once
#include <string>

struct FmtReaderRow;

// Reads `file` as a document of the row's format through kovdlfs and the parser factory
// (recognition on; the document model of `modelFile` when not empty, its model `modelName` or
// default model active) and prints its paragraphs; the chosen format and the reason go to
// standard error. Returns 0 for "CD099", 1 for another reason, 2 or 3 when the document cannot
// be read.
int fmtRunFactory(const FmtReaderRow &row, const std::string &file, unsigned long ccsid,
                  unsigned long language, const std::string &modelFile = "",
                  const std::string &modelName = "");
