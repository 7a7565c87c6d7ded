/*
 * Writes the annotations and table entries of each processed document to one output file, as text
 * or as HTML. init reads the configuration, opens the file and fixes the selected types and the
 * style; processDocData then writes one document per call, and deInit closes the file. Records are
 * built from the top down: an annotation or entry writes its mark and properties, and property
 * values pass through writeValue and writeAtom, which write referenced records in a short form.
 * The set of table types lives across documents and can grow while annotations are written.
 */
#include "plugins/dump/plugin.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/base/syscalls.h"
#include "common/util/strep.h"
#include "platform/textanalysis/config.h"
#include "platform/textanalysis/engine.h"
#include "platform/textanalysis/resource.h"

namespace {

// Compared in init with the result of reading OutputStyle: this code keeps the default style
// without a log line.
enum : uint32_t { kKeyAbsent = 3006 };
// Characters per line of the hex dump; at two bytes each, a full line covers 16 bytes.
enum : uint32_t { kBlockCharacters = 8 };

// The output name must stay below the output root: relative, not empty, no ".." component.
bool isSafeRelativeName(const std::string &name) {
  // The name is later passed on as a C string, where a zero character would hide everything behind
  // it from the file call.
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    // Whole components are compared, so "a/../b" is refused at its second part while "a..b"
    // passes.
    const std::string part = name.substr(start, slash == std::string::npos ? slash : slash - start);
    if (part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

// ---------------------------------------------------------------- init

uint32_t ZylClDumpPlugin::openOutput(ZylClConfigPlugIn &configuration) {
  // Settles only the root and the name; init creates the file afterwards. engine_ must already be
  // set, because the log comes from it.
  ZylClLogFacility &log = engine_->getLogFacility();
  if (configuration.extractValue("OutputFile", outputValue_) != 0) {
    log.log(2, 100, "Required option 'OutputFile' not found");
    return kErrorConfiguration;
  }
  // Names are resolved below the framework's work location (the working directory when the
  // process has none), so that a configuration cannot write elsewhere.
  outputRoot_ = ".";
  if (ZylClResourceManager::hasInstance()) {
    const char *work = ZylClResourceManager::getInstance().getLocationWork().c_str();
    // A null or empty work location keeps "." as the root.
    if (work && *work) outputRoot_ = work;
  }
  outputFile_ = OsClFilename(outputValue_.c_str());
  // The component check looks at the configured text, but the file is opened under the
  // OsClFilename form. Both must be equal, or the check would say nothing about the name really
  // used.
  if (!isSafeRelativeName(outputValue_) || outputValue_ != outputFile_.c_str()) {
    log.log(2, 100,
            ("Output File must be a relative name below the work location: " + outputValue_)
                .c_str());
    return kErrorConfiguration;
  }
  return 0;
}

// Fills selectedTypes_ with bottom, top and the types found both above bottom and below top; a
// single type is entered once when both are the same. For a chain A below B below C, with A as
// bottom and C as top, the entries A, B, C are sorted to C, B, A. This order gives the columns of
// the HTML table and the index into coverEnd.
void ZylClDumpPlugin::selectTypes(const ZylClAnnotationType &bottom,
                                  const ZylClAnnotationType &top) {
  selectedTypes_.clear();
  selectedTypes_.push_back(&bottom);
  if (&top != &bottom) {
    const ZylClAnnotationTypeSet &set = engine_->getATTypeData().getAnnotationTypes();
    for (uint32_t n = 0; n < set.size(); ++n) {
      const ZylClAnnotationType *type = set.getType(n);
      if (type && type->isAbove(bottom) && type->isBelow(top)) selectedTypes_.push_back(type);
    }
    selectedTypes_.push_back(&top);
  }
  // A type comes before every type it is below.
  std::stable_sort(selectedTypes_.begin(), selectedTypes_.end(),
                   [](const ZylClAnnotationType *a, const ZylClAnnotationType *b) {
                     return b->isBelow(*a);
                   });
}

uint32_t ZylClDumpPlugin::readTableTypes(ZylClConfigPlugIn &configuration) {
  const ZylClTableEntryTypeSet &set = engine_->getATTypeData().getTableEntryTypes();
  const uint32_t count = configuration.countValues("TableTypes");
  std::string name;
  // DUMP_ALL has its special meaning only as the sole value; next to other values it is looked up
  // like any type name.
  if (count == 1 && configuration.extractValue("TableTypes", name, 0) == 0 && name == "DUMP_ALL") {
    for (uint32_t n = 0; n < set.size(); ++n)
      if (const ZylClTableEntryType *type = set.getType(n)) tableTypes_.insert(type);
    return 0;
  }
  for (uint32_t i = 0; i < count; ++i) {
    // A value that cannot be read is passed over, whereas a readable name without a type ends init
    // with an error.
    if (configuration.extractValue("TableTypes", name, i) != 0) continue;
    const ZylClTableEntryType *type = set.prv_findType(ZylClUString(name.c_str()));
    if (!type) {
      engine_->getLogFacility().log(2, 101, "Requested TableEntry Type not found in Type Set.");
      return kErrorConfiguration;
    }
    tableTypes_.insert(type);
  }
  // Values passed over above can leave the set smaller than the count; this is logged but does not
  // fail init.
  if (tableTypes_.size() != count)
    engine_->getLogFacility().log(1, 200, "Some TableEntry Types are not found in the type set.");
  return 0;
}

// engine_ is set first because the helpers log and look up types through it. The flags get their
// defaults before the optional reads, whose results are ignored. AppendFile must be read before
// the file is opened, since it is passed to that call.
uint32_t ZylClDumpPlugin::init(ZylClEngine &engine, ZylClConfigPlugIn &configuration) {
  engine_ = &engine;
  sectionName_ = configuration.getName();
  appendFile_ = false;
  dumpDocBuffer_ = false;
  saveDocBuffer_ = false;
  addTableTypes_ = true;
  outputStyle_ = 1;
  ZylClLogFacility &log = engine.getLogFacility();

  uint32_t rc = openOutput(configuration);
  if (rc != 0) return rc;
  (void)configuration.extractValueAsBool("DumpDocBuffer", dumpDocBuffer_);
  (void)configuration.extractValueAsBool("SaveDocBuffer", saveDocBuffer_);
  (void)configuration.extractValueAsBool("AppendFile", appendFile_);

  // Mode 0600 gives access to the owner alone. A negative descriptor makes open leave the stream
  // bad, which the next test catches.
  output_.open(coSysCreateBeneath(outputRoot_.c_str(), outputFile_.c_str(),
                                  std::strlen(outputFile_.c_str()), appendFile_, 0600));
  if (!output_.good()) {
    log.log(2, 100, ("Failed to open Output File" + outputValue_).c_str());
    output_.close();
    return kErrorOpenOutput;
  }

  // From here on a failure closes the output file again.
  struct CloseOnFailure {
    DumpFdStream &stream;
    // Covers the returns below for a missing type or a bad table type, so none of them needs its
    // own close.
    bool armed = true;
    ~CloseOnFailure() {
      if (armed) stream.close();
    }
  } guard{output_};

  const ZylClAnnotationTypeSet &types = engine.getATTypeData().getAnnotationTypes();
  std::string name;
  // Reset to null so that an unreadable key and an unknown name end in the same test below, and no
  // pointer from an earlier init survives.
  bottomType_ = topType_ = nullptr;
  if (configuration.extractValue("ATbottom", name) == 0)
    bottomType_ = types.prv_findType(ZylClUString(name.c_str()));
  if (!bottomType_) {
    log.log(2, 101, "Requested Bottom Annotation Type not found in Type Set.");
    return kErrorConfiguration;
  }
  if (configuration.extractValue("ATtop", name) == 0)
    topType_ = types.prv_findType(ZylClUString(name.c_str()));
  if (!topType_) {
    log.log(2, 101, "Requested Top Annotation Type not found in Type Set.");
    return kErrorConfiguration;
  }
  selectTypes(*bottomType_, *topType_);
  if ((rc = readTableTypes(configuration)) != 0) return rc;
  (void)configuration.extractValueAsBool("AddTableTypes", addTableTypes_);

  uint32_t style = 1;
  rc = configuration.extractValue("OutputStyle", style);
  // The range is tested before the cast, as 256 would turn into 0 in a uint8_t and pick the text
  // style. A value of 5 is logged and leaves the default 1, the HTML style.
  if (rc == 0 && style <= 1) outputStyle_ = static_cast<uint8_t>(style);
  else if (rc != kKeyAbsent) log.log(0, 300, "Invalid Output Style. Use Default");
  if (outputStyle_ == 0) style_ = std::make_unique<ZylClDumpTextStyle>(output_);
  else style_ = std::make_unique<ZylClDumpHtmlStyle>(output_);
  // Disarmed as the last step: any earlier, a failing return would leave the file open. From here
  // on closing is the task of deInit.
  guard.armed = false;
  return 0;
}

// Closing leaves the stream bad, so a later processDocData returns at once until init has opened a
// file again.
uint32_t ZylClDumpPlugin::deInit(ZylClEngine &) {
  output_.close();
  return 0;
}

// ---------------------------------------------------------------- documents

uint32_t ZylClDumpPlugin::processDocData(ZylClEngine &engine, const ZylClTargetSetAT &,
                                         const ZylClTargetSetTT &) {
  // After a failed write or a close, documents are skipped with 0 instead of an error, so the
  // caller does not learn of it from the result.
  if (!output_.good()) return 0;
  // Done before the style and type test because the buffer goes to files of its own and depends on
  // neither.
  if (dumpDocBuffer_) writeBufferFiles(engine);
  if (!style_ || selectedTypes_.empty()) return 0;
  style_->beginDocument(sectionName_);
  if (outputStyle_ == 0) writeAnnotationList(engine);
  else writeAnnotationTable(engine);
  // Tables follow the annotations because writing those can add table types through
  // addReferencedTableType; types added that way are then covered for this same document.
  writeTables(engine);
  style_->endDocument();
  return 0;
}

// Changes a copy of the output name, so outputFile_ itself stays as init checked it. The -1 needs
// no test by the caller: DumpFdStream::open turns it into a bad stream.
int ZylClDumpPlugin::openCompanion(const char *extension, bool append) {
  OsClFilename name(outputFile_);
  if (!name.setNewExtension(extension)) return -1;
  return coSysCreateBeneath(outputRoot_.c_str(), name.c_str(), std::strlen(name.c_str()), append,
                            0600);
}

void ZylClDumpPlugin::writeBufferFiles(ZylClEngine &engine) {
  const ZylClDocBuffer &buffer = engine.getDocData().getDocBuffer();
  // Counts 16-bit characters. The size in memory below is doubled in 64 bits, since 2147483648
  // characters would give 0 in 32 bits.
  const uint32_t n = buffer.getSize();
  DumpFdStream asc;
  asc.open(openCompanion("asc", appendFile_));
  if (asc.good()) {
    asc << "Document Buffer Status:\n"
        << "=======================\n"
        << "\n"
        << "Document buffer size.............:" << n << '\n'
        << "Document buffer size in memory...:" << uint64_t{n} * 2 << '\n'
        << "Document buffer index first......:" << 0 << '\n'
        << "Document buffer index last.......:" << (n ? n - 1 : 0) << '\n'
        << "Document buffer isValid..........:" << (n > 0 ? 1 : 0) << '\n'
        << "Document buffer isContinuous.....:" << (buffer.isContinuous() ? 1 : 0) << '\n';
    if (n > 0) {
      asc << "\nDumping Document Buffer:\n========================\n";
      uint16_t block[kBlockCharacters];
      // A buffer of 20 characters gives blocks at 0, 8 and 16 with 8, 8 and 4 characters. The
      // position passed to the dump counts characters, the length counts bytes, so the last block
      // passes 16 and 8.
      for (uint32_t at = 0; at < n && asc.good(); at += kBlockCharacters) {
        const uint32_t count = std::min<uint32_t>(kBlockCharacters, n - at);
        for (uint32_t i = 0; i < count; ++i) block[i] = buffer.charAt(at + i).getValue();
        asc << CoClStrepHexDump(at, block, count * 2).c_str() << '\n';
      }
      asc << '\n';
    }
    asc.close();
  }
  // SaveDocBuffer works only together with DumpDocBuffer, because processDocData calls this method
  // for the latter alone.
  if (!saveDocBuffer_) return;
  DumpFdStream bin;
  // Opened without append even when AppendFile is set, as the mark below is meant to stand once,
  // ahead of the text.
  bin.open(openCompanion("bin", false));
  if (!bin.good()) return;
  static const unsigned char kMark[2] = {0xFF, 0xFE};
  bin.write(reinterpret_cast<const char *>(kMark), 2);
  // The text may lie in several pieces, so they are written one after another in index order. A
  // piece's length counts 16-bit characters, hence the doubling for the byte count.
  for (size_t p = 0; p < buffer.getPieceCount() && bin.good(); ++p) {
    const ZylClDocBuffer::Piece &piece = buffer.getPiece(p);
    bin.write(reinterpret_cast<const char *>(piece.text),
              static_cast<std::streamsize>(piece.length) * 2);
  }
  bin.close();
}

// ---------------------------------------------------------------- selection and order

void ZylClDumpPlugin::writeAnnotationList(ZylClEngine &engine) {
  // The range holds the same types as the header, so the iterator delivers nothing that the
  // overview does not announce. Each annotation gets its full record, one after another.
  ZylClTargetSetAT range;
  for (const ZylClAnnotationType *type : selectedTypes_) range.add(type);
  ZylClAnIteratorTypeSet it(engine.getATDocData(), engine.getATTypeData(), range);
  style_->writeOverviewHeader(selectedTypes_);
  for (; it.isValid(); it.next()) writeAnnotation(it.current(), true);
  style_->endOverview();
}

void ZylClDumpPlugin::writeAnnotationTable(ZylClEngine &engine) {
  // For each column, the end of the annotation last written there. -1 stands for none yet and is
  // below any row start, including 0, so such a column is written as empty.
  std::vector<int64_t> coverEnd(selectedTypes_.size(), -1);
  std::deque<const ZylClAnnotation *> row;
  uint32_t rowBegin = 0;
  ZylClTargetSetAT range;
  for (const ZylClAnnotationType *type : selectedTypes_) range.add(type);
  ZylClAnIteratorTypeSet it(engine.getATDocData(), engine.getATTypeData(), range);
  style_->writeOverviewHeader(selectedTypes_);
  for (; it.isValid(); it.next()) {
    const ZylClAnnotation &annotation = it.current();
    // Annotations with the same begin are gathered in row, and a new begin writes out the group
    // before it. This relies on the iterator delivering equal begins next to each other. If the
    // first annotation begins at 5, the call gets an empty row and writes nothing.
    if (annotation.getBegin() != rowBegin) {
      writeTableRow(row, coverEnd, rowBegin);
      rowBegin = annotation.getBegin();
    }
    // Added at the front, so the annotation delivered last for this begin supplies the covered
    // text and is found first for its type.
    row.push_front(&annotation);
  }
  // No new begin follows the last group, so it has to be written here; without annotations the row
  // is empty and nothing happens.
  writeTableRow(row, coverEnd, rowBegin);
  style_->endOverview();
}

// Writes a group as one or more table rows: a cell of covered text, then one cell for each
// selected type. A pass takes out at most one annotation per type, so two of the same type with
// the same begin need two rows. The group is empty on return, ready for the caller to fill again.
void ZylClDumpPlugin::writeTableRow(std::deque<const ZylClAnnotation *> &row,
                                    std::vector<int64_t> &coverEnd, uint32_t rowBegin) {
  while (!row.empty()) {
    const size_t before = row.size();
    style_->beginRow();
    style_->beginCell();
    style_->writeCoveredText(*row.front());
    style_->endCell();
    for (size_t t = 0; t < selectedTypes_.size(); ++t) {
      const auto found = std::find_if(row.begin(), row.end(), [&](const ZylClAnnotation *a) {
        return &a->getType() == selectedTypes_[t];
      });
      if (found != row.end()) {
        const ZylClAnnotation &annotation = **found;
        style_->beginCell();
        writeAnnotation(annotation, true);
        // With an end of 50 stored here, later rows that begin at up to 50 get a continued cell in
        // this column, and rows from 51 on an empty one.
        coverEnd[t] = annotation.getEnd();
        style_->endCell();
        row.erase(found);
      } else if (coverEnd[t] < int64_t{rowBegin}) {
        style_->writeEmptyCell();
      } else {
        style_->writeContinuedCell();
      }
    }
    style_->endRow();
    // A pass that placed nothing would place nothing again: what is left is of no selected type.
    if (row.size() == before) row.clear();
  }
}

// Called for entries that are only referenced, so that their tables are dumped as well. With
// AddTableTypes off, the set stays as configured.
void ZylClDumpPlugin::addReferencedTableType(const ZylClTableEntry &entry) {
  if (addTableTypes_) tableTypes_.insert(&entry.getType());
}

// ---------------------------------------------------------------- records and values

void ZylClDumpPlugin::writeAnnotation(const ZylClAnnotation &annotation, bool full) {
  style_->writeAnnotationMark(annotation, full);
  style_->writeUText(annotation.getType().getName(), true);
  style_->writeInteger(static_cast<int32_t>(annotation.getBegin()), false);
  style_->writeText(":", false);
  style_->writeInteger(static_cast<int32_t>(annotation.getEnd()), true);
  // The short form ends here. Parents, children and discontinuous elements are written this way;
  // since parent and child name each other, full records for them would recurse without end.
  if (!full) return;
  if (annotation.isFiltered()) {
    style_->writeLabel(ZylClUString("Filter"));
    style_->writeUText(ZylClUString("true"), true);
  }
  if (const ZylClAnnotation *parent = annotation.getParent()) {
    style_->writeLabel(ZylClUString("Parent-AN"));
    writeAnnotation(*parent, false);
  }
  auto writeList = [&](const char *label, const std::vector<ZylClAnnotation *> &list) {
    if (list.empty()) return;
    style_->writeLabel(ZylClUString(label));
    writeItems(list, [&](const ZylClAnnotation &item) { writeAnnotation(item, false); });
  };
  writeList("Children-ANs", annotation.getChildren());
  writeList("DiscElem-ANs", annotation.getDiscontinuousElements());
  writeAnnotationProperties(annotation);
}

void ZylClDumpPlugin::writeTableEntry(const ZylClTableEntry &entry, bool full) {
  style_->writeEntryMark(entry, full);
  style_->writeUText(entry.getType().getName(), true);
  // References from writeAtom stop here with mark and type name; the properties are shown where
  // writeTable writes the entry in full.
  if (!full) return;
  if (entry.isFiltered()) {
    style_->writeLabel(ZylClUString("Filter: "));
    style_->writeUText(ZylClUString("true"), true);
  }
  writeEntryProperties(entry);
}

void ZylClDumpPlugin::writeLabelled(const char *label, const ZylClValue &value) {
  style_->writeLabel(ZylClUString(label));
  writeValue(value);
}

// Looks the ids up in the document's container and drops those without an entry; the label is
// written even if none is left. references_ is a reused member and must be cleared first. It does
// not change while it is written, because the short entry records made by writeAtom never come
// back here.
void ZylClDumpPlugin::writeEntryList(const char *label, const std::vector<uint32_t> &ids) {
  const ZylClTableEntryContainer &container = engine_->getATDocData().getTableEntryContainer();
  references_.clear();
  for (uint32_t id : ids)
    if (const ZylClTableEntry *entry = container.getEntry(id))
      references_.add(ZylClAtomicValue(ZYL_VALUE_TABLE_ENTRY_REF, entry));
  writeLabelled(label, references_);
}

namespace {

// This and the next two helpers wrap plain data in a ZylClValue, so built-in properties take the
// same path through writeValue as defined attributes.
ZylClValue integerValue(int32_t n) {
  ZylClValue value(ZYL_VALUE_INTEGER);
  value.add(ZylClAtomicValue(n));
  return value;
}

ZylClValue stringValue(const ZylClUString &s) {
  ZylClValue value(ZYL_VALUE_USTRING);
  value.add(ZylClAtomicValue(s));
  return value;
}

// The count is passed in because a std::vector and a ZylClFixedVector name it differently, while
// both have at(). The result is a sequence even for one string or none, so it is written as a
// list.
template <class List>
ZylClValue stringsValue(const List &list, size_t count) {
  ZylClValue value(ZYL_VALUE_USTRING, ZYL_AGGREGATION_SEQUENCE);
  for (size_t i = 0; i < count; ++i) value.add(ZylClAtomicValue(list.at(i)));
  return value;
}

}  // namespace

// The type is compared by address with the engine's predefined types; one that matches none gets
// just the properties mark. getNumber is a single value whose label depends on the type: token
// number, term type, sentence number or paragraph number.
void ZylClDumpPlugin::writeAnnotationProperties(const ZylClAnnotation &annotation) {
  style_->writePropertiesMark();
  const ZylClATTypeData &types = engine_->getATTypeData();
  const ZylClAnnotationType *type = &annotation.getType();
  const int32_t number = static_cast<int32_t>(annotation.getNumber());
  if (type == types.prv_getPredefinedAnnotationType(ZYL_AT_DOCUMENT)) {
    // The language is taken from the document data, not from the annotation.
    writeLabelled("ZYL_DocumentLanguage",
                  integerValue(engine_->getATDocData().getLanguage().asNumber()));
  } else if (type == types.prv_getPredefinedAnnotationType(ZYL_AT_TOKEN)) {
    writeLabelled("ZYL_TokenNumber", integerValue(number));
    const std::vector<ZylClUString> &forms = annotation.getInflectedForms();
    writeLabelled("ZYL_TokenInflectedForms", stringsValue(forms, forms.size()));
    writeLabelled("ZYL_SoundexString", stringValue(annotation.getString()));
    // Copied into a vector because writeEntryList takes one, as the synonym and related-term ids
    // already are.
    std::vector<uint32_t> lemmas;
    for (size_t i = 0; i < annotation.getLemmaIds().count(); ++i)
      lemmas.push_back(annotation.getLemmaIds().at(i));
    writeEntryList("ZYL_TokenLemmaCandidates", lemmas);
    writeEntryList("ZYL_TokenSynonymCandidates", annotation.getSynonymIds());
    writeEntryList("ZYL_TokenRelatedTerms", annotation.getRelatedTermIds());
  } else if (type == types.prv_getPredefinedAnnotationType(ZYL_AT_TERM)) {
    writeLabelled("ZYL_TermType", integerValue(number));
    writeEntryList("ZYL_TermRelatedTerms", annotation.getRelatedTermIds());
  } else if (type == types.prv_getPredefinedAnnotationType(ZYL_AT_SENTENCE)) {
    writeLabelled("ZYL_SentenceNumber", integerValue(number));
  } else if (type == types.prv_getPredefinedAnnotationType(ZYL_AT_PARAGRAPH)) {
    writeLabelled("ZYL_ParagraphNumber", integerValue(number));
  }
}

void ZylClDumpPlugin::writeEntryProperties(const ZylClTableEntry &entry) {
  style_->writePropertiesMark();
  const ZylClATTypeData &types = engine_->getATTypeData();
  const ZylClTableEntryType *type = &entry.getType();
  const ZylClFixedVector<ZylClUString, 8> &strings = entry.getStrings();
  // An entry without strings yields an empty string here, so at(0) is not called on an empty list
  // and the label is still written.
  const ZylClUString first = strings.count() ? strings.at(0) : ZylClUString();
  if (type == types.prv_getPredefinedTableEntryType(ZYL_TE_LEMMA)) {
    writeLabelled("ZYL_LemmaStrings", stringsValue(strings, strings.count()));
    writeLabelled("ZYL_LemmaPartOfSpeech", integerValue(static_cast<int32_t>(entry.getPartOfSpeech())));
  } else if (type == types.prv_getPredefinedTableEntryType(ZYL_TE_SYNONYM)) {
    writeLabelled("ZYL_SynonymString", stringValue(first));
  } else if (type == types.prv_getPredefinedTableEntryType(ZYL_TE_THESAURUS_ENTRY)) {
    writeLabelled("ZYL_ThesaurusEntryString", stringValue(first));
  }
}

// Works together with writeAtom, which calls back here for a value inside a value. The kind
// belongs to the value as a whole, so all elements of a sequence are written as the same kind.
void ZylClDumpPlugin::writeValue(const ZylClValue &value) {
  switch (value.getAggregationMode()) {
  case ZYL_AGGREGATION_SINGLE:
    writeAtom(value.getKind(), value.at(0));
    break;
  case ZYL_AGGREGATION_SEQUENCE:
    style_->beginList();
    for (size_t i = 0; i < value.count(); ++i) {
      style_->beginListItem();
      writeAtom(value.getKind(), value.at(i));
      style_->endListItem();
    }
    style_->endList();
    break;
  default:
    style_->writeText("Aggregation Mode not found.", true);
  }
}

void ZylClDumpPlugin::writeAtom(ZylEnValueKind kind, const ZylClAtomicValue &atom) {
  switch (kind) {
  case ZYL_VALUE_BOOL: style_->writeText(atom.getBool() ? "true" : "false", true); break;
  case ZYL_VALUE_INTEGER: style_->writeInteger(atom.getInteger(), true); break;
  case ZYL_VALUE_REAL: style_->writeFloat(atom.getReal(), true); break;
  case ZYL_VALUE_USTRING: style_->writeUText(atom.getUString(), true); break;
  case ZYL_VALUE_PROPERTY_STRUCTURE:
  case ZYL_VALUE_PROPERTY_STRUCTURE_REF:
    // A null structure or reference writes nothing, here and in the two reference cases below; a
    // label written before it then stands alone.
    if (const ZylClPropertyStructure *properties = atom.getPropertyStructure())
      writePropertyStructure(*properties);
    break;
  case ZYL_VALUE_VALUE: writeValue(atom.getValue()); break;
  case ZYL_VALUE_ATTRIBUTE_DOMAIN_REF:
    style_->writeText("Ref to Attribute Domain not supported yet.", true);
    break;
  case ZYL_VALUE_ANNOTATION_REF:
    if (const ZylClAnnotation *annotation = atom.getAnnotation()) writeAnnotation(*annotation, false);
    break;
  case ZYL_VALUE_TABLE_ENTRY_REF:
    if (const ZylClTableEntry *entry = atom.getTableEntry()) {
      // Noted before the short record is written, since the full one appears only if the entry's
      // type is among the dumped tables.
      addReferencedTableType(*entry);
      writeTableEntry(*entry, false);
    }
    break;
  default: style_->writeText("Unknown ValueType.", true);
  }
}

void ZylClDumpPlugin::writePropertyStructure(const ZylClPropertyStructure &properties) {
  // Without values even the properties mark is left out.
  if (!properties.hasValues()) return;
  style_->writePropertiesMark();
  for (size_t i = 0; i < properties.count(); ++i) {
    const ZylClDefinedAttribute *definition = properties.definitionAt(i);
    // A position without a definition has neither a name for the label nor a key for getValue.
    if (!definition) continue;
    style_->writeLabel(definition->getName());
    writeValue(properties.getValue(*definition));
  }
}

// ---------------------------------------------------------------- tables

void ZylClDumpPlugin::writeTables(ZylClEngine &engine) {
  const ZylClTableEntryContainer *lists[2] = {&engine.getATInstData().getTableEntryContainer(),
                                              &engine.getATDocData().getTableEntryContainer()};
  const char *headings[2] = {"Instance Tables :", "Doc Tables :"};
  // Instance tables come before document tables. The copy of the types is made anew for each list,
  // so the second list sees what the set holds by then.
  for (int i = 0; i < 2; ++i) {
    if (lists[i]->count() == 0 || tableTypes_.empty()) continue;
    style_->writeHeading(ZylClUString(headings[i]));
    // Types added while a table is written are dumped from the next document on.
    const std::vector<const ZylClTableEntryType *> types(tableTypes_.begin(), tableTypes_.end());
    for (const ZylClTableEntryType *type : types) writeTable(*lists[i], *type);
  }
}

void ZylClDumpPlugin::writeTable(const ZylClTableEntryContainer &container,
                                 const ZylClTableEntryType &type) {
  const std::vector<const ZylClTableEntry *> entries = container.entriesOf(type);
  // A type without entries in this container gets no heading.
  if (entries.empty()) return;
  style_->writeHeading(type.getName());
  writeItems(entries, [&](const ZylClTableEntry &entry) { writeTableEntry(entry, true); });
}
