// The model text and marker text readers: sections marked inline by tags or markers of the
// document model.
//
// Model text grammar (one automaton over units: bytes, or two-byte units for UCS-2):
//   text       tag-open -> tag; line end: the second in a row closes the paragraph (not
//              written), the first is written; anything else resets the count and is written.
//   tag        tag-close: the name is looked up; a section (id above 1) closes the paragraph and
//              becomes current, anything else is written back as "<name>". The directive mark
//              as the first unit -> directive. More units than the model's longest tag + 1:
//              "<" and the units are written, and the unit is read again as text.
//   directive  the units must spell "DOCMOD"; a mismatch writes "<!", the matched part and the
//              unit as text.
//   argument   blanks skipped; tag-close activates the named model (QSXWarningException 448 when
//              there is none); at most 64 units are kept.
// Carriage returns are dropped in every state. At the end a tag or directive in progress is
// written as text and the paragraph is closed with the current section.
//
// Names are looked up in code page 819: single-byte names are converted from the name CCSID to
// the system code page, UCS-2 names to code page 850 (QSXWarningException 1072 when they do not
// convert), UTF-8 names are taken as they are (their tags are ASCII).
#include <cstring>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "formats/parser.h"
#include "formats/parserbuffer.h"
#include "formats/textinput.h"
#include "formats/textreaders.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "services/records/config.h"
#include "services/records/string.h"

namespace {

const char *const kModule = "qsxmodtx";
const unsigned long kMaxArgument = 64;

enum class Form { Ascii, Ebcdic, Utf8, Ucs2 };

struct Charset {
  unsigned open, close, mark, blank, lineEnd;
  unsigned directive[6];
};
const Charset kAsciiChars = {0x3C, 0x3E, 0x21, 0x20, 0x0A, {'D', 'O', 'C', 'M', 'O', 'D'}};
const Charset kEbcdicChars = {0x4C, 0x6E, 0x4F, 0x40, 0x15, {0xC4, 0xD6, 0xC3, 0xD4, 0xD6, 0xC4}};

// Reads units of the document: single bytes, or UCS-2 units in the byte order in force.
class Units {
public:
  Units(QSXBuffer &input, bool ucs2) : in_(input), ucs2_(ucs2) {}
  // The byte-order mark at offset 0 (UCS-2): sets little-endian; returns the CCSID in force.
  QSXEnumCCSID readMark() {
    unsigned long avail = 0;
    const unsigned char *p = in_.lookAhead(2, &avail);
    if (avail == 2 && p[0] == 0xFF && p[1] == 0xFE) {
      little_ = true;
      in_.skip(2);
      return QSX_CCSID_UCS2_LITTLE_ENDIAN;
    }
    if (avail == 2 && p[0] == 0xFE && p[1] == 0xFF) in_.skip(2);
    return QSX_CCSID_UCS2_BIG_ENDIAN;
  }
  // The next unit, or -1 at the end (an odd byte at the end is dropped).
  long get() {
    int a = in_.get();
    if (a < 0 || !ucs2_) return a;
    int b = in_.get();
    if (b < 0) return -1;
    return little_ ? (a | b << 8) : (a << 8 | b);
  }
  void put(QSXParserBuffer &out, unsigned u) const {
    if (!ucs2_) {
      out.putChar(static_cast<unsigned char>(u));
    } else if (little_) {
      out.putChar(static_cast<unsigned char>(u & 0xFF));
      out.putChar(static_cast<unsigned char>(u >> 8));
    } else {
      out.putChar(static_cast<unsigned char>(u >> 8));
      out.putChar(static_cast<unsigned char>(u & 0xFF));
    }
  }
  bool little() const { return little_; }
  // Single-byte forms: the bytes from the current one up to the first tag opening, line end,
  // carriage return or zero byte (or the end of what is readable at once) go to `out` as they
  // are and are consumed; answers how many.
  unsigned long copyPlain(QSXParserBuffer &out, unsigned open, unsigned lineEnd) {
    const unsigned char *p = nullptr;
    const unsigned long n = in_.contiguous(p);
    unsigned long k = 0;
    bool stopped = false;
#if defined(__SSE2__)
    const __m128i o = _mm_set1_epi8(static_cast<char>(open));
    const __m128i l = _mm_set1_epi8(static_cast<char>(lineEnd));
    const __m128i cr = _mm_set1_epi8(0x0D);
    const __m128i zero = _mm_setzero_si128();
    while (!stopped && n - k >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k));
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, o), _mm_cmpeq_epi8(x, l)),
                                        _mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, zero)));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
      stopped = mask != 0;
      k += stopped ? static_cast<unsigned long>(__builtin_ctz(mask)) : 16;
    }
#endif
    while (!stopped && k < n && p[k] != open && p[k] != lineEnd && p[k] != 0x0D && p[k] != 0) ++k;
    if (k == 0) return 0;
    unsigned long room = 0;
    unsigned char *to = out.writeArea(room);
    if (room >= k) {
      std::memcpy(to, p, k);
      out.wrote(k);
    } else {
      (void)out.Put(reinterpret_cast<const char *>(p), k);
    }
    in_.skip(k);
    return k;
  }

private:
  QSXTextInput in_;
  bool ucs2_;
  bool little_ = false;
};

void activateDefault(QSXDocumentModel &model, const char *function) {
  const char *name = model.getDefaultModelName();
  if (!name || !*name) QSX_THROW(kModule, function, 1033);
  std::string copy = name;
  if (!model.setDocumentModel(copy.c_str())) QSX_THROW(kModule, function, 448, copy.c_str());
}

class ModelTextReader {
public:
  ModelTextReader(QSXParser &parser, QSXBuffer &input, QSXParserBuffer &output,
                  QSXDocumentModel &model, Form form, const Charset &cs, uint16_t nameCcsid)
      : parser_(parser), output_(output), model_(model), form_(form), cs_(cs),
        nameCcsid_(nameCcsid), units_(input, form == Form::Ucs2) {}

  int run() {
    static const char *const fn = "readModelText";
    activateDefault(model_, fn);
    if (form_ == Form::Ucs2) parser_.set_CCSID(units_.readMark());
    maxTag_ = model_.getMaxLength() + 1UL;
    const bool bulk = form_ != Form::Ucs2;
    for (;;) {
      // Text between the bytes the automaton looks at goes over in runs.
      if (bulk && state_ == Text && units_.copyPlain(output_, cs_.open, cs_.lineEnd)) {
        lineEnds_ = 0;
        continue;
      }
      const long u = units_.get();
      if (u < 0) break;
      if (u == 0x0D) continue;
      step(static_cast<unsigned>(u));
    }
    flushPending();
    closeParagraph();
    return 0;
  }

private:
  enum State { Text, Tag, Directive, Argument };

  void write(unsigned u) { units_.put(output_, u); }
  void writeAll(const std::vector<unsigned> &v) {
    for (unsigned u : v) write(u);
  }
  void closeParagraph() { output_.endParagraph(parser_.get_language(), parser_.get_CCSID(), section_); }

  // The name of the units in code page 819 (850 for UCS-2).
  std::string nameOf(const std::vector<unsigned> &v) {
    if (form_ == Form::Ucs2) {
      std::string bytes;
      for (unsigned u : v) {
        bytes += static_cast<char>(units_.little() ? u & 0xFF : u >> 8);
        bytes += static_cast<char>(units_.little() ? u >> 8 : u & 0xFF);
      }
      std::string out(v.size(), ' ');
      unsigned long count = 0;
      if (!QSXString::convertUCS2To850(bytes.data(), bytes.size(),
                                       units_.little() ? QSX_CCSID_UCS2_LITTLE_ENDIAN
                                                       : QSX_CCSID_UCS2_BIG_ENDIAN,
                                       &out[0], &count))
        QSX_THROW_WARNING(kModule, "readModelText", 1072, "UCS-2");
      out.resize(count);
      return out;
    }
    std::string bytes;
    for (unsigned u : v) bytes += static_cast<char>(u);
    if (form_ == Form::Utf8) return bytes;
    QSXString s(bytes.data(), static_cast<QSXEnumCCSID>(nameCcsid_), bytes.size());
    s.convertToSystemCompatibleCodepage();
    return s.text();
  }

  void step(unsigned u) {
    switch (state_) {
    case Text:
      if (u == cs_.open) {
        state_ = Tag;
        tag_.clear();
      } else if (u == cs_.lineEnd) {
        if (++lineEnds_ == 2) {
          closeParagraph();
          lineEnds_ = 0;
        } else {
          write(u);
        }
      } else {
        lineEnds_ = 0;
        write(u);
      }
      return;
    case Tag:
      if (u == cs_.close) {
        unsigned short id = model_.getSectionIDTag(nameOf(tag_).c_str(), 1);
        if (id > 1) {
          closeParagraph();
          section_ = id;
        } else {
          write(cs_.open);
          writeAll(tag_);
          write(cs_.close);
        }
        state_ = Text;
      } else if (u == cs_.mark && tag_.empty()) {
        state_ = Directive;
        matched_ = 0;
      } else if (tag_.size() + 1 > maxTag_) {
        write(cs_.open);
        writeAll(tag_);
        state_ = Text;
        step(u);
      } else {
        tag_.push_back(u);
      }
      return;
    case Directive:
      if (u == cs_.directive[matched_]) {
        if (++matched_ == 6) {
          state_ = Argument;
          argument_.clear();
        }
      } else {
        write(cs_.open);
        write(cs_.mark);
        for (unsigned i = 0; i < matched_; ++i) write(cs_.directive[i]);
        write(u);
        state_ = Text;
      }
      return;
    case Argument:
      if (u == cs_.blank) return;
      if (u == cs_.close) {
        std::string name = nameOf(argument_);
        if (!model_.setDocumentModel(name.c_str()))
          QSX_THROW_WARNING(kModule, "readModelText", 448, name.c_str());
        maxTag_ = model_.getMaxLength() + 1UL;
        state_ = Text;
      } else if (argument_.size() < kMaxArgument) {
        argument_.push_back(u);
      }
      return;
    }
  }

  void flushPending() {
    if (state_ == Tag) {
      write(cs_.open);
      writeAll(tag_);
    } else if (state_ == Directive || state_ == Argument) {
      write(cs_.open);
      write(cs_.mark);
      for (unsigned i = 0; i < matched_; ++i) write(cs_.directive[i]);
    }
    state_ = Text;
  }

  QSXParser &parser_;
  QSXParserBuffer &output_;
  QSXDocumentModel &model_;
  Form form_;
  const Charset &cs_;
  uint16_t nameCcsid_;
  Units units_;
  State state_ = Text;
  unsigned short section_ = 1;
  int lineEnds_ = 0;
  unsigned long maxTag_ = 1;
  unsigned matched_ = 0;
  std::vector<unsigned> tag_, argument_;
};

} // namespace

int readModelText(QSXParser &parser, QSXBuffer &input, QSXParserBuffer &output,
                  QSXDocumentModel &model) {
  uint16_t ccsid = parser.get_CCSID();
  if (ccsid == QSX_CCSID_UCS2 || ccsid == QSX_CCSID_UCS2_BIG_ENDIAN ||
      ccsid == QSX_CCSID_UCS2_LITTLE_ENDIAN) {
    parser.set_CCSID(QSX_CCSID_UCS2_BIG_ENDIAN);
    return ModelTextReader(parser, input, output, model, Form::Ucs2, kAsciiChars, 0).run();
  }
  if (ccsid == QSX_CCSID_UTF8)
    return ModelTextReader(parser, input, output, model, Form::Utf8, kAsciiChars, ccsid).run();
  if (QSXString::isCodepageASCII(ccsid))
    return ModelTextReader(parser, input, output, model, Form::Ascii, kAsciiChars, ccsid).run();
  if (QSXString::isCodepageEBCDIC(ccsid))
    return ModelTextReader(parser, input, output, model, Form::Ebcdic, kEbcdicChars, ccsid).run();
  if (const QSXDbcsCodePage *dbcs = isCodePageDbcs(ccsid)) {
    if (dbcs->ebcdicMixed)
      return ModelTextReader(parser, input, output, model, Form::Ebcdic, kEbcdicChars, 500).run();
    return ModelTextReader(parser, input, output, model, Form::Ascii, kAsciiChars, 819).run();
  }
  std::string text = std::to_string(ccsid);
  QSX_THROW(kModule, "readModelText", 1073, text.c_str());
}

int readMarkerText(QSXParser &parser, QSXBuffer &input, QSXParserBuffer &output,
                   QSXDocumentModel &model) {
  static const char kTail[] = "qzz";
  activateDefault(model, "readMarkerText");
  QSXTextInput in(input);
  unsigned short section = 1;
  int lineEnds = 0;
  std::string marker; // collected marker bytes; empty in the text state
  auto close = [&]() { output.endParagraph(parser.get_language(), parser.get_CCSID(), section); };
  auto flush = [&]() {
    for (char c : marker) output.putChar(static_cast<unsigned char>(c));
    marker.clear();
  };
  for (int c; (c = in.get()) >= 0;) {
    if (c == 0x0D) continue;
    if (c == 0x0A) {
      flush();
      if (++lineEnds == 2) {
        close();
        lineEnds = 0;
      } else {
        output.putChar(0x0A);
      }
      continue;
    }
    lineEnds = 0;
    if (marker.empty()) {
      if (qsxIsAsciiLetter(c)) marker += static_cast<char>(c);
      else output.putChar(static_cast<unsigned char>(c));
      continue;
    }
    if (c != kTail[marker.size() - 1]) {
      marker += static_cast<char>(c);
      flush();
      continue;
    }
    marker += static_cast<char>(c);
    if (marker.size() == 4) {
      unsigned short id = model.getSectionIDTag(marker.c_str(), 1);
      if (id > 1) {
        close();
        section = id;
        marker.clear();
      } else {
        flush();
      }
    }
  }
  flush();
  close();
  return 0;
}
