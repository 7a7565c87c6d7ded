/*
 * Writes the pieces of a dump to one shared stream, as HTML or as plain text. The value writers
 * and the covered text are common to both styles: they put out the value and leave the end of the
 * entry to the virtual endEntry. Each record mark starts from the record's serial, which a style
 * turns into a number and passes to its own writeMark with the kind "AN" or "TE". In HTML the
 * begin and end calls must be paired by the caller, since no style object remembers what is open.
 */
#include "plugins/dump/styles.h"

#include <cstdio>
#include <unordered_map>

namespace {

// "%i" of a number.
struct NumberText {
  // The longest result, "-2147483648", takes 11 characters and the terminator, so it fits the 16
  // bytes.
  explicit NumberText(int32_t value) { std::snprintf(text, sizeof text, "%i", value); }
  char text[16];
};

// The HTML number of a record: its serial as a signed 32-bit number.
int32_t htmlNumber(uint64_t serial) { return static_cast<int32_t>(static_cast<uint32_t>(serial)); }

}  // namespace

// Annotations and table entries draw on the same counter. Serials 70, 12 and 70 again give 1, 2
// and 1.
uint32_t textRecordNumber(uint64_t serial) {
  static std::unordered_map<uint64_t, uint32_t> numbers;
  static uint32_t counter = 0;
  const auto found = numbers.find(serial);
  if (found != numbers.end()) return found->second;
  numbers.emplace(serial, ++counter);
  return counter;
}

// A continuous reference yields its text directly; one with gaps is first collected into a string.
// Nothing ends the line after the text, so whatever is written next follows on the same line.
void ZylClDumpOutputStyle::writeCoveredText(const ZylClAnnotation &annotation) {
  writeText("Type: ", false);
  writeUText(annotation.getType().getName(), true);
  const ZylClDocReference &reference = annotation.getDocReference();
  if (reference.isContinuous()) {
    const ZylClULString text = reference.getAsULString();
    for (uint32_t i = 0; i < text.length; ++i) out_ << text.text[i];
  } else {
    ZylClUString text;
    reference.copyTextToUString(text);
    for (size_t i = 0; i < text.length(); ++i) out_ << text[i];
  }
}

void ZylClDumpOutputStyle::writeUText(const ZylClUString &text, bool end) {
  out_ << text;
  endEntry(end);
}
void ZylClDumpOutputStyle::writeText(const char *text, bool end) {
  out_ << text;
  endEntry(end);
}
void ZylClDumpOutputStyle::writeInteger(int32_t value, bool end) {
  out_ << value;
  endEntry(end);
}
void ZylClDumpOutputStyle::writeFloat(double value, bool end) {
  out_ << value;
  endEntry(end);
}

// ---------------------------------------------------------------- HTML

void ZylClDumpHtmlStyle::endEntry(bool end) {
  // Without the flag nothing is written, not even a line end, so a caller can put several values
  // into one entry.
  if (!end) return;
  out_ << "<br>";
  lineEnd();
}

// Leaves the page body open; endDocument closes it, so everything else for the document has to be
// written between the two calls.
void ZylClDumpHtmlStyle::beginDocument(const std::string &sectionName) {
  out_ << "<html>";
  lineEnd();
  out_ << "<title>Annotation Overview</title>";
  lineEnd();
  out_ << "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"><body>";
  lineEnd();
  out_ << "<h2> Section : " << sectionName << "</h2> <br>";
  lineEnd();
}

// Opens the table that endOverview closes. The first column is the covered text and the others
// follow the order of `types`, so each row must deliver its cells in that same order.
void ZylClDumpHtmlStyle::writeOverviewHeader(
    const std::vector<const ZylClAnnotationType *> &types) {
  out_ << "<b> Annotation Overview </b>";
  lineEnd();
  out_ << "<table border>";
  lineEnd();
  out_ << "<th><b> <font color=#0000FF> Covered Text </b></th>";
  lineEnd();
  for (const ZylClAnnotationType *type : types) {
    out_ << "<th><b>" << type->getName() << "</b></th>";
    lineEnd();
  }
}

// Definitions and references convert the serial alike, which keeps links and anchors matching.
// Serial 4294967295 becomes -1 in both.
void ZylClDumpHtmlStyle::writeAnnotationMark(const ZylClAnnotation &annotation, bool definition) {
  writeMark(NumberText(htmlNumber(annotation.getSerial())).text, "AN", definition);
}
void ZylClDumpHtmlStyle::writeEntryMark(const ZylClTableEntry &entry, bool definition) {
  writeMark(NumberText(htmlNumber(entry.getSerial())).text, "TE", definition);
}
void ZylClDumpHtmlStyle::writeHeading(const ZylClUString &text) {
  out_ << "<br> <b>" << text << "</b> <br><br>";
  lineEnd();
}
void ZylClDumpHtmlStyle::endOverview() {
  out_ << "</table>";
  lineEnd();
}
void ZylClDumpHtmlStyle::endDocument() {
  out_ << "</body> </html>";
  lineEnd();
}
void ZylClDumpHtmlStyle::beginList() { out_ << "<ol>"; }
void ZylClDumpHtmlStyle::beginListItem() { out_ << "<li>"; }
void ZylClDumpHtmlStyle::endList() { out_ << "</ol>"; }
void ZylClDumpHtmlStyle::endListItem() { out_ << "</li>"; }
void ZylClDumpHtmlStyle::beginRow() { out_ << "<tr>"; }
void ZylClDumpHtmlStyle::endRow() {
  out_ << "</tr>";
  lineEnd();
}
void ZylClDumpHtmlStyle::beginCell() { out_ << "<td>"; }
void ZylClDumpHtmlStyle::endCell() {
  out_ << "</td>";
  lineEnd();
}
// Draws a downward arrow from two bars and a "\/" tip. It writes the complete cell, so it is not
// to be wrapped in beginCell and endCell.
void ZylClDumpHtmlStyle::writeContinuedCell() {
  out_ << "<th> || <br> || <br> \\/ </th>";
  lineEnd();
}
// The non-breaking space gives the cell some content, as browsers may leave out the border of an
// empty one.
void ZylClDumpHtmlStyle::writeEmptyCell() {
  out_ << "<td> &#160;</td>";
  lineEnd();
}
void ZylClDumpHtmlStyle::writePropertiesMark() {
  out_ << "<font color=#00C000> PS </font> <br>";
  lineEnd();
}
void ZylClDumpHtmlStyle::writeLabel(const ZylClUString &label) {
  out_ << "<i>" << label << "</i> :";
}
// A definition names an anchor and a reference links to it: for number 42 the name is 42 and the
// link target #42. The kind is visible text only and takes no part in the anchor.
void ZylClDumpHtmlStyle::writeMark(const char *number, const char *kind, bool definition) {
  out_ << (definition ? "<a name=" : "<a href=#") << number << ">";
  out_ << "<font color=#FF0000>" << kind << "</font> </a>";
  lineEnd();
  // The break puts the record's details below its mark, while a reference stays within the running
  // text.
  if (definition) {
    out_ << "<br>";
    lineEnd();
  }
}

// ---------------------------------------------------------------- plain text

void ZylClDumpTextStyle::beginDocument(const std::string &sectionName) {
  out_ << "Section : " << sectionName;
  lineEnd();
}
// The number is given at the first mention, so a reference written before the definition fixes the
// number that the definition later shows.
void ZylClDumpTextStyle::writeAnnotationMark(const ZylClAnnotation &annotation, bool definition) {
  const uint32_t number = textRecordNumber(annotation.getSerial());
  writeMark(NumberText(static_cast<int32_t>(number)).text, "AN", definition);
}
void ZylClDumpTextStyle::writeEntryMark(const ZylClTableEntry &entry, bool definition) {
  const uint32_t number = textRecordNumber(entry.getSerial());
  writeMark(NumberText(static_cast<int32_t>(number)).text, "TE", definition);
}
// The leading line end closes a line left open, such as one with covered text; after a finished
// line it gives a blank one.
void ZylClDumpTextStyle::writeHeading(const ZylClUString &text) {
  lineEnd();
  out_ << text;
  lineEnd();
}
void ZylClDumpTextStyle::writePropertiesMark() {
  out_ << "PS:";
  lineEnd();
}
// The line stays open so that the value follows its label.
void ZylClDumpTextStyle::writeLabel(const ZylClUString &label) { out_ << label << ": "; }
// Number 3 with kind "TE" gives the line "3:TE"; a definition adds an empty line after it.
void ZylClDumpTextStyle::writeMark(const char *number, const char *kind, bool definition) {
  out_ << number << ":" << kind;
  lineEnd();
  if (definition) lineEnd();
}
