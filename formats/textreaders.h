// The readers of text formats: plain single-byte text, UTF-8, UCS-2 and double-byte text, and
// the model text and marker text formats whose sections are marked inline.
#pragma once
#include <cstdint>

class QSXBuffer;
class QSXDocumentModel;
class QSXParser;
class QSXParserBuffer;

// Plain text in a single-byte ASCII-based or EBCDIC code page (format 0x000E): the reader entry
// of the reader contract. Lines joined by one line end stay in one paragraph (joined by the new
// line character); an empty line ends the paragraph; a blank after 80 written bytes of a line
// becomes a line break; bytes below the blank become blanks; property markers "<*Name: v*>"
// pass through whole. Returns 0, or 4 when the data ends inside a step; sets no reason.
int readPlainText(QSXBuffer &input, QSXParserBuffer &output, unsigned char **cursor,
                  unsigned char **scratch, uint16_t ccsid, uint16_t language,
                  const char *sectionName, int sectionNameLength, char *reason);

// UTF-8 text (CCSID 1208). A second line feed in a row closes the paragraph and starts the next
// one; CR is dropped; other control bytes become blanks; a lead byte (0xC0 and above) takes the
// next byte unexamined, but never reads past the data. Returns 0.
int readUtf8Text(QSXParser &parser, QSXBuffer &input, QSXParserBuffer &output);
// UCS-2 text (13488, 65500, 65501; the parser's CCSID is 65500 unless a byte-order mark at
// offset 0 says otherwise, and the mark sets it). The same line rules over two-byte units; an
// odd byte at the end is dropped. Returns 0.
int readUcs2Text(QSXParser &parser, QSXBuffer &input, QSXParserBuffer &output);
// Double-byte text (a CCSID with a double-byte description). In an EBCDIC-based code page,
// bytes between shift-out and shift-in are written unchanged (a line end there ends nothing).
// Returns 1 with the reason "CD250" for a CCSID without a description, else 0.
int readDbcsText(QSXParser &parser, QSXBuffer &input, QSXParserBuffer &output);

// Model text (format 0x0010): sections opened by tags "<name>" of the document model, the model
// switched by "<!DOCMOD name>". The default model is activated first (QSXException 1033 without
// one, 448 when it cannot be activated); a directive naming an unknown model raises
// QSXWarningException 448; an unsupported CCSID raises QSXException 1073, a UCS-2 name that
// does not convert QSXWarningException 1072. Returns 0.
int readModelText(QSXParser &parser, QSXBuffer &input, QSXParserBuffer &output,
                  QSXDocumentModel &model);
// Marker text (format 0x0011): sections opened by markers of a letter and "qzz". The default
// model as for model text. Returns 0.
int readMarkerText(QSXParser &parser, QSXBuffer &input, QSXParserBuffer &output,
                   QSXDocumentModel &model);

// Letters and case by the ASCII table, whatever the locale.
inline bool qsxIsAsciiLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool qsxIsAsciiDigit(int c) { return c >= '0' && c <= '9'; }
