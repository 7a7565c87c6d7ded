// Test support of the format readers: the table of readers that kovfmtdump, the fuzz entry and
// the golden-print tests run (one row per reader, in fmtreaders_table.cpp), running a row over
// bytes, and printing a parser buffer's paragraphs.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "formats/parser.h"

class QSXBuffer;
class QSXDocumentModel;
class QSXParserBuffer;

// A parser object for running readers outside the parser classes.
class FmtParser : public QSXParser {
public:
  using QSXParser::QSXParser;
  void parse(QSXBuffer &, QSXParserBuffer &) override {}
};

// What a row's run function gets: the input (at the document's first byte), the output, the
// parser (CCSID, language, reason) and the document model (may be null).
struct FmtReaderArgs {
  QSXBuffer &input;
  QSXParserBuffer &output;
  QSXParser &parser;
  QSXDocumentModel *model;
};

// One reader: its name for kovfmtdump, its format code, the CCSID it reads by default and the
// function that runs it (the parse operation of its parser class). Returns the reader's result.
struct FmtReaderRow {
  const char *name;
  uint16_t format;
  uint16_t ccsid;
  int (*run)(FmtReaderArgs &args);
};

// The rows (fmtreaders_table.cpp).
extern const FmtReaderRow kFmtReaders[];
extern const unsigned kFmtReaderCount;
// The row of a name or a format code ("0x000E", "14"); null when none.
const FmtReaderRow *fmtFindReader(const std::string &nameOrCode);

// The outcome of one run.
struct FmtRunResult {
  int rc = 0;
  std::string reason; // the parser's five reason characters
  std::string print;  // fmtPrint of the output
  std::string items;  // fmtItemStream of the output
};

// Runs a row over `bytes` read from an input of `segmentSize`-byte segments loaded in blocks of
// `blockSize` (0: at once), into a parser buffer of `outSegmentSize`-byte segments. `ccsid` 0
// takes the row's CCSID.
FmtRunResult fmtRun(const FmtReaderRow &row, const std::string &bytes, unsigned long segmentSize,
                    unsigned long blockSize = 0, uint16_t ccsid = 0, uint16_t language = 6011,
                    QSXDocumentModel *model = nullptr, unsigned long outSegmentSize = 50000);

// The paragraphs from the buffer's read position, one a line:
//   0073=<CCSID> 0074=<language> 01B8="<text without its separator>" section=<n>
// Text bytes 0x20-0x7E stand as they are but for '"' and '\', which are escaped with '\';
// any other byte is \xHH.
std::string fmtPrint(QSXParserBuffer &output);
// The same lines written to `out` paragraph by paragraph, as they are read (nothing is kept).
void fmtPrintTo(QSXParserBuffer &output, std::FILE *out);
// The same paragraphs as an item-stream document (format 0x1005): document and text part
// around, per paragraph CCSID, language, paragraph start, text items, paragraph end. Empty when
// there is no paragraph.
std::string fmtItemStream(QSXParserBuffer &output);
// The escaped form of bytes (as in fmtPrint).
std::string fmtEscape(const unsigned char *p, unsigned long n);

// The fuzz entry: runs the reader of row data[0] % rows over data[3...] in segments of
// data[1] % 16 + 1 bytes, loaded in blocks of data[2] % 32 (0: at once). Never crashes; 0.
extern "C" int kovFmtReaderFuzzEntry(const uint8_t *data, size_t size);
// The document model the fuzz runs use (models "fuzz", the default, and "other"); null when
// its file cannot be written.
QSXDocumentModel *fmtFuzzModel();
// The same for one row: bytes plus the library's closing zero byte, in several segment sizes.
void fmtFuzzRow(const FmtReaderRow &row, const std::string &bytes);
