// The EBCDIC document-content reader: final-form text streams and revisable-form documents of
// structured fields, built from their byte layouts.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "formats/legacyreaders.h"
#include "formats/parser.h"
#include "formats/parserbuffer.h"
#include "formats/rdrsupport.h"
#include "tests/formats/fmtinput.h"
#include "tests/formats/legacytest.h"

namespace {

// Builds EBCDIC documents byte by byte and checks the paragraphs, return code and reason that the
// two readers give for them. Small builders nest: controls and text go into text units, text units
// into structured fields, and fields into a whole revisable-form document. The tables pair such
// input with an expected print, and a shared runner feeds each row to the named reader. The last
// test calls the revisable-form reader directly, because it also checks the code page handed back
// to the caller.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// A multi-byte control: 0x2B, class, count, function, parameters.
std::string control(int cls, int function, const std::string &params = "") {
  // The count covers itself and the function byte but not 0x2B or the class, so a control is count
  // + 2 bytes long. With four parameter bytes, as in a code-page change, the count is 6 and the
  // control takes 8 bytes.
  return B({0x2B, cls, static_cast<int>(params.size() + 2), function}) + params;
}
// A code-page change (kind 7) to `cp`, its parameter at offset 6.
std::string codePage(int cp) { return control(0xD1, 0x01, B({0, 0, cp >> 8, cp & 0xFF})); }

// A structured field: length, identifier, flags, data.
std::string field(int id, const std::string &data = "") {
  // The length includes its own two bytes, the identifier and the flags, so a field without data
  // has length 5. Lengths 0 and 4 are therefore the malformed cases in the table below.
  int n = static_cast<int>(data.size() + 5);
  return B({n >> 8, n & 0xFF, id >> 8, id & 0xFF, 0}) + data;
}
// A revisable-form document: the document header field, document start, the fields, end.
std::string revisable(const std::string &fields) {
  // The closing E106 is accepted only after a text unit that ended with a page end, so successful
  // cases finish with page(); a plain E807 unit there gives CD256.
  return B({0x00, 0x05, 0xE1, 0x03, 0x00}) + field(0xE104) + fields + field(0xE106);
}
// A text unit that ends with a page end.
std::string page(const std::string &text) { return field(0xE807, text + B({0x0C})); }

const std::string kStart = control(0xD1, 0x8A); // 2B D1 02 8A: an ignored control

struct Case {
  const char *name;
  // Input with zero bytes has to come from B or a sized string, since a plain literal would stop
  // at the first zero.
  std::string in;
  std::string out;    // the expected print when the read succeeds
  const char *reason; // "CD099" or the failure
};

// Passes 0 as the CCSID; successful rows then expect code page 500 until a control or field
// selects another.
void runCases(const char *reader, const Case *cases, size_t n, uint16_t language = 6011) {
  for (size_t i = 0; i < n; ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    FmtRunResult r = legacyRun(reader, c.in, 0, language);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.rc, std::string(c.reason) == "CD099" ? 0 : 6);
    // The print is compared only on success, so a failing row leaves `out` empty and says nothing
    // about text written before the failure.
    if (std::string(c.reason) == "CD099") {
      EXPECT_EQ(r.print, c.out);
    }
  }
}

// One expected paragraph in code page 500; joining two calls means that the reader must close a
// paragraph between them.
std::string p500(const std::string &text) { return legacyPara(text, 500); }

TEST(FinalForm, LinesParagraphsAndCodePages) {
  // In the expected text '@' is byte 0x40, the EBCDIC blank, and '`' is 0x60, the hyphen. In the
  // unknown code page row, C2 is dropped and C1 and C3 share a paragraph, because the output code
  // page never changed from 500. The short code-page change has count 4 and so ends after offset
  // 5, leaving its parameter at offset 6 outside. The last row claims count 9, or 11 bytes, but
  // supplies 6.
  const Case cases[] = {
      {"one new line is a line feed", kStart + "\xC1\xC2\x15\xC3", p500("\xC1\xC2\n\xC3"), "CD099"},
      {"two new lines close the paragraph", kStart + "\xC1\x15\x15\xC2", p500("\xC1") + p500("\xC2"),
       "CD099"},
      {"a blank after a new line starts a paragraph", kStart + "\xC1\x15\x40\xC2",
       p500("\xC1") + p500("\xC2"), "CD099"},
      {"blanks and tabs are EBCDIC blanks", kStart + "\xC1\x40\xC2\x05\xC3", p500("\xC1@\xC2@\xC3"),
       "CD099"},
      {"a required return closes", kStart + "\xC1\x06\xC2", p500("\xC1") + p500("\xC2"), "CD099"},
      // An ignored control after a new line keeps the new line for the next character.
      {"ignored control after a new line", kStart + "\xC1\x15" + kStart + "\xC2",
       p500("\xC1\n\xC2"), "CD099"},
      {"a hyphen is written", kStart + "\xC1\x60\xC2", p500("\xC1`\xC2"), "CD099"},
      {"control codes write nothing", kStart + "\xC1\x0D\x16\xC2", p500("\xC1\xC2"), "CD099"},
      // A paragraph carries one code page: a change closes it.
      {"code-page change", kStart + "\xC1" + codePage(273) + "\xC2",
       p500("\xC1") + legacyPara("\xC2", 273), "CD099"},
      {"unknown code page stops output until the next one",
       kStart + "\xC1" + codePage(1) + "\xC2" + codePage(500) + "\xC3", p500("\xC1\xC3"), "CD099"},
      {"an unknown control is ignored", kStart + "\xC1" + control(0xD3, 0x99, "xyz") + "\xC2",
       p500("\xC1\xC2"), "CD099"},
      {"empty document", "", "", "CD099"},
      {"class byte 0xD0", kStart + control(0xD0, 0x01), "", "CD253"},
      {"class byte 0xFE", control(0xFE, 0x01), "", "CD253"},
      {"count below 2", B({0x2B, 0xD1, 0x01, 0x8A}), "", "CD253"},
      {"parameter outside the control", "\xC1" + control(0xD1, 0x01, B({0, 0})), "", "CD253"},
      {"data ends inside the header", "\xC1\x2B\xD1", "", "CD252"},
      {"data ends inside the control", "\xC1" + B({0x2B, 0xD1, 0x09, 0x01, 0, 0}), "", "CD252"},
  };
  runCases("finalform", cases, sizeof cases / sizeof cases[0]);
}

TEST(FinalForm, LanguagesAndTheParserCodePage) {
  // Greek text: code page 500 set by a change becomes 998.
  FmtRunResult r = legacyRun("finalform", "\xC1" + codePage(500) + "\xC2", 0, 5942);
  // Only the code page set by the control is mapped to 998; the text before it stays in the
  // starting 500.
  EXPECT_EQ(r.print, legacyPara("\xC1", 500, 5942) + legacyPara("\xC2", 998, 5942));
  r = legacyRun("finalform", codePage(256) + "\xC2", 0, 19621);
  EXPECT_EQ(r.print, legacyPara("\xC2", 999, 19621));
  // Languages that only go with their own code pages start as 6011.
  r = legacyRun("finalform", "\xC1", 0, 10564);
  EXPECT_EQ(r.print, p500("\xC1"));
  // An ASCII-based CCSID is read as 500; a code page the table lacks ends the reader.
  EXPECT_EQ(legacyRun("finalform", "\xC1", 819).print, p500("\xC1"));
  r = legacyRun("finalform", "\xC1", 13488);
  EXPECT_EQ(r.rc, 6);
  EXPECT_EQ(r.reason, "CD250");
}

TEST(RevisableForm, FieldsAndTextUnits) {
  // The language is two EBCDIC digits, F0 F4 for "04", which the expected print shows as 14034.
  const std::string e205 = field(0xE205, B({0x01, 0x11, 0xF0, 0xF4})); // 273, language 04
  // E202 gives set 2 its code page (01 15 is 277) and E302 selects it; selecting it unset drops
  // text until E301, while E303 makes the first character fail. E601 holds its code page after
  // nine other data bytes. The D8 A1 control carries its own text: 03 60 is code page 864, C2 C3
  // are the characters, and 500 returns afterwards. In "control past its text unit" the page end
  // byte falls where the count belongs.
  const Case cases[] = {
      {"header, start, text unit with page end, end", revisable(page("\xC1\x15\xC2")),
       p500("\xC1\n\xC2"), "CD099"},
      {"two text units", revisable(field(0xE807, "\xC1") + page("\xC2")), p500("\xC1\xC2"),
       "CD099"},
      {"a new document after a page end", revisable(page("\xC1") + field(0xE104) + page("\x06\xC2")),
       p500("\xC1") + p500("\xC2"), "CD099"},
      {"document code page and language", revisable(e205 + page("\xC1")),
       legacyPara("\xC1", 273, 14034), "CD099"},
      {"set 2 chosen", revisable(field(0xE202, B({0x01, 0x15})) + field(0xE302) + page("\xC1")),
       legacyPara("\xC1", 277), "CD099"},
      {"unset set 2 stops output", revisable(field(0xE302) + page("\xC1") + field(0xE301) + page("\xC2")),
       p500("\xC2"), "CD099"},
      {"no code page: a character fails", revisable(field(0xE303) + page("\xC1")), "", "CD250"},
      {"code page field E601", revisable(field(0xE601, std::string(9, '\0') + B({0x01, 0x11})) + page("\xC1")),
       legacyPara("\xC1", 273), "CD099"},
      {"suspended text is not written",
       revisable(page("\xC1" + control(0xD4, 0x7A) + "\xC2\xC3" + control(0xD4, 0x7E) + "\xC4")),
       p500("\xC1\xC4"), "CD099"},
      {"a new line ends suspended text",
       revisable(page("\xC1" + control(0xD4, 0x7A) + "\xC2\x15\xC3")), p500("\xC1\n\xC3"),
       "CD099"},
      {"text in another code page",
       revisable(page("\xC1" + control(0xD8, 0xA1, B({0, 0, 0x03, 0x60, 0xC2, 0xC3})) + "\xC4")),
       p500("\xC1") + legacyPara("\xC2\xC3", 864, 11438) + p500("\xC4"), "CD099"},
      {"misplaced document start", revisable(field(0xE104) + page("\xC1")), "", "CD251"},
      {"document start after a unit without page end",
       revisable(field(0xE807, "\xC1") + field(0xE104) + page("\xC2")), "", "CD251"},
      {"page end not last", revisable(page("\xC1\x0C\xC2")), "", "CD251"},
      {"control past its text unit", revisable(page("\xC1" + control(0xD1, 0x8A).substr(0, 2))), "",
       "CD251"},
      {"control longer than its text unit",
       revisable(field(0xE807, "\xC1" + B({0x2B, 0xD1, 0x06, 0x01})) + page("\xC2")), "", "CD251"},
      {"second document code page", revisable(e205 + e205 + page("\xC1")), "", "CD255"},
      {"unknown document code page", revisable(field(0xE205, B({0x00, 0x01})) + page("\xC1")), "",
       "CD250"},
      {"end without a page end", revisable(field(0xE807, "\xC1")), "", "CD256"},
      {"identifier of an unknown class", revisable(field(0x4001) + page("\xC1")), "", "CD202"},
      {"field of length 0", B({0x00, 0x00, 0xE1, 0x03, 0x00}) + revisable(page("\xC1")), "",
       "CD254"},
      {"field of length 4", B({0x00, 0x04, 0xE1, 0x03, 0x00}), "", "CD254"},
      {"field past the data", B({0x00, 0x05, 0xE1, 0x03, 0x00, 0x00, 0x40, 0xE8, 0x07, 0x00, 0xC1}), "",
       "CD254"},
      {"no document end", B({0x00, 0x05, 0xE1, 0x03, 0x00}) + field(0xE104) + page("\xC1"), "",
       "CD254"},
      {"empty document", "", "", "CD254"},
  };
  runCases("revisable", cases, sizeof cases / sizeof cases[0]);
}

TEST(RevisableForm, EmbeddedObjects) {
  const std::string name = "\xD7\xC9\xC3"; // "PIC"
  auto object = [&](int function, int type, const std::string &extra = "") {
    // Each sub-parameter starts with a length that counts itself and the kind byte: 5 is 2 plus
    // the three name bytes, so a longer name needs a larger value. `extra` goes first so that a
    // bad entry hides the name and type behind it.
    return control(0xD9, function, extra + B({5, 2}) + name + B({4, 3, 0, type}));
  };
  // The marks are the ASCII bytes of <* and *>, while the label between them is EBCDIC for "IMAGE:
  // ".
  const std::string image = "<*\xC9\xD4\xC1\xC7\xC5\x7A\x40" + name + "*>";
  // Function 0x80 breaks the paragraph even for type 0, which writes no text; 0x79 leaves the
  // object in the line. In the last row the entry claims 9 bytes where only 5 remain.
  const Case cases[] = {
      {"an image in its own paragraph", revisable(page("\xC1" + object(0x80, 1) + "\xC2")),
       p500("\xC1") + p500(image) + p500("\xC2"), "CD099"},
      {"object type 0 writes nothing", revisable(page("\xC1" + object(0x80, 0) + "\xC2")),
       p500("\xC1") + p500("\xC2"), "CD099"},
      {"audio in the line", revisable(page("\xC1" + object(0x79, 6) + "\xC2")),
       p500("\xC1<*\x40\xC1\xE4\xC4\xC9\xD6\x7A\x40" + name + "\x40*>\xC2"), "CD099"},
      {"unknown type", revisable(page(object(0x79, 9))),
       p500("<*\xE4\xD5\xD2\xD5\xD6\xE6\xD5\x7A\x40" + name + "*>"), "CD099"},
      {"a sub-parameter below 2 bytes ends the list", revisable(page(object(0x79, 1, B({1, 7})))),
       "", "CD099"},
      {"a sub-parameter past the control ends the list",
       revisable(page(control(0xD9, 0x79, B({9, 2}) + name))), "", "CD099"},
  };
  runCases("revisable", cases, sizeof cases / sizeof cases[0]);
}

TEST(RevisableForm, GreekDocumentCodePageIsHandedBack) {
  // Document code page 500 with language 15 (Greek) is 998, and the parser learns it.
  std::string doc = revisable(field(0xE205, B({0x01, 0xF4, 0xF1, 0xF5})) + page("\xC1")) +
                    std::string(1, '\0');
  // Segments of 7 bytes make fields straddle boundaries: the second field covers bytes 5 to 9.
  FmtBlockInput in(doc, 7);
  QSXParserBuffer out(100, 2, nullptr);
  unsigned char cell = ' ', *scratch = &cell;
  unsigned char *cursor = rdrStartCursor(in);
  char reason[6] = "CD000";
  // Passed in as 500 and overwritten by the reader, so it must be a variable of its own and not a
  // constant.
  uint16_t ccsid = 500;
  EXPECT_EQ(readRevisableFormDocument(in, out, &cursor, &scratch, ccsid, 6011,
                                      QSX_RDR_SECTION_NAME, 20, reason),
            0);
  EXPECT_EQ(ccsid, 998);
  // The end is taken from the position where writing stopped, so this has to come before the
  // position is reset for printing.
  out.setEndToPosition();
  out.resetPosition();
  EXPECT_EQ(fmtPrint(out), legacyPara("\xC1", 998, 5942));
}

} // namespace
