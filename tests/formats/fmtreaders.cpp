// Test support of the format readers: running a table row and printing its paragraphs.
#include "tests/formats/fmtreaders.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "common/base/coding.h"
#include "formats/parserbuffer.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "tests/formats/fmtinput.h"

// Looks up a reader row, runs it over bytes in memory and renders the output paragraphs as text
// lines or as an item stream. The renderers share eachParagraph, which moves the buffer's read
// position, so a second rendering needs a reset first. The fuzz functions drive the same fmtRun
// with small, uneven segment and block sizes and one shared document model, and swallow
// QSXException.
const FmtReaderRow *fmtFindReader(const std::string &nameOrCode) {
  for (unsigned i = 0; i < kFmtReaderCount; ++i)
    if (nameOrCode == kFmtReaders[i].name) return &kFmtReaders[i];
  char *end = nullptr;
  unsigned long code = std::strtoul(nameOrCode.c_str(), &end, 0);
  // The whole string must be a number, so "14x" finds nothing. Base 0 accepts decimal, 0x and
  // octal forms.
  if (nameOrCode.empty() || !end || *end) return nullptr;
  // Rows can share a format code and the first in table order wins: "14" finds "text", while
  // "utf8" is reachable by name only.
  for (unsigned i = 0; i < kFmtReaderCount; ++i)
    if (kFmtReaders[i].format == code) return &kFmtReaders[i];
  return nullptr;
}

FmtRunResult fmtRun(const FmtReaderRow &row, const std::string &bytes, unsigned long segmentSize,
                    unsigned long blockSize, uint16_t ccsid, uint16_t language,
                    QSXDocumentModel *model, unsigned long outSegmentSize) {
  FmtBlockInput input(bytes, segmentSize, blockSize);
  QSXParserBuffer output(outSegmentSize, 3, nullptr);
  FmtParser parser(static_cast<QSXEnumLanguage>(language),
                   static_cast<QSXEnumCCSID>(ccsid ? ccsid : row.ccsid), row.format);
  FmtReaderArgs args{input, output, parser, model};
  FmtRunResult r;
  r.rc = row.run(args);
  r.reason.assign(parser.reasonField(), 5);
  // The end has to be taken from the write position before the reset moves that position back to
  // the start.
  output.setEndToPosition();
  output.resetPosition();
  r.print = fmtPrint(output);
  // fmtPrint has read up to the end, so without this second reset the item stream would come out
  // empty.
  output.resetPosition();
  r.items = fmtItemStream(output);
  return r;
}

std::string fmtEscape(const unsigned char *p, unsigned long n) {
  std::string s;
  for (unsigned long i = 0; i < n; ++i) {
    unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      s += static_cast<char>(c);
    } else {
      char b[8];
      // Backslash, x, two digits and the closing zero take 5 of the 8 bytes, since `c` cannot
      // exceed 0xFF.
      std::snprintf(b, sizeof b, "\\x%02X", c);
      s += b;
    }
  }
  return s;
}

namespace {

// The paragraph's length without its separator.
unsigned long textLength(const unsigned char *text, unsigned long length, unsigned short ccsid) {
  unsigned char sep[4];
  unsigned n = QSXParserBuffer::separatorFor(ccsid, sep);
  // Only a complete separator at the very end is cut, and only one; a paragraph shorter than the
  // separator keeps its full length.
  if (n && length >= n && std::string(reinterpret_cast<const char *>(text) + length - n, n) ==
                              std::string(reinterpret_cast<const char *>(sep), n))
    return length - n;
  return length;
}

// Calls f(text, length without the separator, language, ccsid, section) for each paragraph
// left in `output`.
template <class F> void eachParagraph(QSXParserBuffer &output, F f) {
  for (;;) {
    unsigned char *text = nullptr;
    unsigned long length = 0;
    QSXEnumLanguage language;
    QSXEnumCCSID ccsid;
    unsigned short section = 0;
    output.getNextParagraph(text, length, language, ccsid, section);
    // The null pointer marks the end, not the length, so an empty paragraph with a non-null
    // pointer still reaches `f`.
    if (!text) break;
    f(text, textLength(text, length, ccsid), language, ccsid, section);
  }
}

} // namespace

std::string fmtPrint(QSXParserBuffer &output) {
  std::string s;
  eachParagraph(output, [&](const unsigned char *text, unsigned long n, QSXEnumLanguage language,
                            QSXEnumCCSID ccsid, unsigned short section) {
    s += "0073=" + std::to_string(ccsid) + " 0074=" + std::to_string(language) + " 01B8=\"" +
         fmtEscape(text, n) + "\" section=" + std::to_string(section) + "\n";
  });
  return s;
}

void fmtPrintTo(QSXParserBuffer &output, std::FILE *out) {
  eachParagraph(output, [&](const unsigned char *text, unsigned long n, QSXEnumLanguage language,
                            QSXEnumCCSID ccsid, unsigned short section) {
    std::fprintf(out, "0073=%u 0074=%u 01B8=\"", unsigned(ccsid), unsigned(language));
    const unsigned long kPiece = 4096; // a long paragraph goes out piece by piece
    // Escaping treats each byte by itself, so cutting between bytes cannot split an escape. 5000
    // bytes go out as 4096 and 904.
    for (unsigned long at = 0; at < n; at += kPiece) {
      std::string piece = fmtEscape(text + at, n - at < kPiece ? n - at : kPiece);
      std::fwrite(piece.data(), 1, piece.size(), out);
    }
    std::fprintf(out, "\" section=%u\n", unsigned(section));
  });
}

std::string fmtItemStream(QSXParserBuffer &output) {
  std::string body;
  auto header = [&](uint16_t length, uint16_t cp, uint8_t kind) {
    // The length counts the five header bytes themselves (2 + 2 + 1), so an item with a two-byte
    // value has length 7.
    put_u16be(body, length);
    put_u16be(body, cp);
    put_u8(body, kind);
  };
  eachParagraph(output, [&](const unsigned char *text, unsigned long n, QSXEnumLanguage language,
                            QSXEnumCCSID ccsid, unsigned short) {
    header(7, 0x0073, 0xC1);
    put_u16be(body, ccsid);
    header(7, 0x0074, 0xC1);
    put_u16be(body, language);
    header(5, 0x01AE, 0xE2);
    for (unsigned long at = 0; at < n;) {
      // 65530 bytes plus the header make 65535, the largest 16-bit length. A text of 70000 bytes
      // becomes items of 65530 and 4470; an empty one gets a start and an end with no text item
      // between.
      unsigned long piece = n - at > 65530 ? 65530 : n - at;
      header(static_cast<uint16_t>(piece + 5), 0x01B8, 0xC1);
      body.append(reinterpret_cast<const char *>(text) + at, piece);
      at += piece;
    }
    header(5, 0x01AE, 0xC5);
  });
  if (body.empty()) return body;
  std::string doc;
  put_u16be(doc, 5), put_u16be(doc, 0x019A), put_u8(doc, 0xE2);
  put_u16be(doc, 5), put_u16be(doc, 0x01A4), put_u8(doc, 0xE2);
  doc += body;
  put_u16be(doc, 5), put_u16be(doc, 0x01A4), put_u8(doc, 0xC5);
  put_u16be(doc, 5), put_u16be(doc, 0x019A), put_u8(doc, 0xC5);
  return doc;
}

QSXDocumentModel *fmtFuzzModel() {
  // Built once and kept for the life of the process, so callers must not delete the returned
  // pointer. If mkdtemp fails it stays null and the next call tries again.
  static std::unique_ptr<QSXDocumentModel> model;
  if (!model) {
    const char *base = getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/kovfmtfuzzXXXXXX";
    // mkdtemp replaces the trailing X characters in place, which is why it gets a pointer into the
    // string's own storage.
    if (!mkdtemp(&dir[0])) return nullptr;
    std::string file = dir + "/kovmodel.ini";
    std::ofstream(file) << "[MODELS]\nmodelname = fuzz, default\nmodelname = other\n\n"
                           "[fuzz]\ntitle = title\nTITLE = TITLE\nbody = body\nTqzz = Tqzz\n\n"
                           "[other]\nhead = head\n";
    model.reset(new QSXDocumentModel(OsClFilename(file.c_str())));
    (void)model->getNumDocumentModels(); // read now; the file may go
    std::remove(file.c_str());
    // Removing the directory works only once it is empty, so the file goes first.
    std::remove(dir.c_str());
  }
  return model.get();
}

void fmtFuzzRow(const FmtReaderRow &row, const std::string &bytes) {
  std::string doc = bytes + std::string(1, '\0');
  static const unsigned long kSegments[] = {1, 2, 3, 7, 64, 65535};
  // Segment size 3 is the one loaded on demand, in blocks of 5 that do not line up with the
  // segments. Input segments below 64 also get 61-byte output segments, so the output crosses
  // segment borders early.
  for (unsigned long seg : kSegments) {
    try {
      QSXDocumentModel *model = fmtFuzzModel();
      // The model object is shared between runs, so the default is selected again before each one.
      if (model) (void)model->setDocumentModel(model->getDefaultModelName());
      (void)fmtRun(row, doc, seg, seg == 3 ? 5 : 0, 0, 6011, model, seg < 64 ? 61 : 50000);
    } catch (const QSXException &) {
      // A reader may raise its warnings; only crashes and hangs count here.
    }
  }
}

extern "C" int kovFmtReaderFuzzEntry(const uint8_t *data, size_t size) {
  // Three bytes choose the row and the sizes; exactly three give an empty document. The row count
  // check keeps the modulo below from dividing by zero.
  if (size < 3 || kFmtReaderCount == 0) return 0;
  const FmtReaderRow &row = kFmtReaders[data[0] % kFmtReaderCount];
  std::string doc(reinterpret_cast<const char *>(data) + 3, size - 3);
  try {
    QSXDocumentModel *model = fmtFuzzModel();
    if (model) (void)model->setDocumentModel(model->getDefaultModelName());
    (void)fmtRun(row, doc, data[1] % 16 + 1, data[2] % 32, 0, 6011, model, 61);
  } catch (const QSXException &) {
  }
  return 0;
}
