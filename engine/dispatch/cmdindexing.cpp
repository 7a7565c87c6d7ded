// The indexing message, document input table and indexing rules commands.
//
// Files. The index's document error table "kovdocer.dat" and document input table
// "kovdocin.dat" live in its data path; the default document model is kept in the index's
// models file. The commands keep nothing between requests.
//
// Invariants:
//   (1) Every request item is read and checked before the index is opened or a file touched: a
//       refused request changes nothing (also a "QSXSRCSIDXR" whose closing header is wrong).
//   (2) The document error table is read and emptied only through the index object, under the
//       index's indexing-message lock (administration mutex 4), which the update run takes
//       around its own work on the messages and their count.
//   (3) "QSXSRCHSDIT" stores only a well-formed table (the table's own check), else 116 and the
//       file as it was.
//   (4) A default model name reaches the models file only as the whole text sent: a name with a
//       NUL byte names no model (448).
#include "engine/dispatch/cmdindexing.h"

#include <cstring>
#include <memory>
#include <string>

#include "engine/dispatch/cmdsupport.h"
#include "engine/server/administration.h"
#include "formats/docerrtable.h"
#include "formats/parsers.h"
#include "services/config/docinput.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/records/string.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxdsdit";
const unsigned short kCpRules = 555;
const unsigned short kCpFormat = 556;
const unsigned short kCpCcsid = 115;
const unsigned short kCpLanguage = 116;
const unsigned short kCpModelName = 557;

// The working entry of the rules commands: the general extension, format 14, CCSID 850,
// language 6011.
QSXDefaultDitEntry workingEntry() {
  return QSXDefaultDitEntry(QSXDefaultDitEntry::generalExtension, 14, 850, 6011);
}

bool isNgram(QSXIndexType type) { return type == 5 || type == 6; }

// Formats that an index with structured document support does not take.
bool isUnstructuredFormat(unsigned short format) {
  return format == 2 || format == 11 || format == 14 || (format >= 4097 && format <= 4104);
}

// The rules structure of "QSXSRCSIDXR", read whole.
struct Rules {
  unsigned short format = 0, ccsid = 0, language = 0;
  bool hasModel = false;  // 115 and 557 came
  QSXEnumCCSID modelCcsid = QSX_CCSID_UNKNOWN;
  QSXDsCharItem modelName;
};

// Reads the rules structure: 0 when read, 220 when the request ends inside it (or a number item
// is not 7 bytes); an item out of place throws 116.
unsigned short readRules(QSXRequestItems &items, Rules &rules) {
  static const char fn[] = "QSXCmdSetIndexingRules::Execute(QSXDsBuffer&,QSXDsBuffer&)";
  QSXDsItemHdr hdr;
  if (!items.header(hdr)) return G_DATASTREAM_SYNTAX_ERROR;
  if (hdr.codepoint != kCpRules || hdr.type != QSX_DS_START) QSX_THROW(kModule, fn, 116);
  const unsigned short codepoints[3] = {kCpFormat, kCpCcsid, kCpLanguage};
  unsigned short *fields[3] = {&rules.format, &rules.ccsid, &rules.language};
  for (int i = 0; i < 3; ++i) {
    QSXDsUShortItem item;
    if (!items.ushortItem(item)) return G_DATASTREAM_SYNTAX_ERROR;
    if (item.codepoint != codepoints[i]) QSX_THROW(kModule, fn, 116);
    *fields[i] = item.value;
  }
  if (!items.peek(hdr)) return G_DATASTREAM_SYNTAX_ERROR;
  if (hdr.codepoint == kCpCcsid) {
    QSXDsUShortItem item;
    if (!items.ushortItem(item)) return G_DATASTREAM_SYNTAX_ERROR;
    rules.modelCcsid = static_cast<QSXEnumCCSID>(item.value);
    if (!items.peek(hdr)) return G_DATASTREAM_SYNTAX_ERROR;
    if (hdr.codepoint != kCpModelName) QSX_THROW(kModule, fn, 116);
    if (!items.charItem(rules.modelName)) return G_DATASTREAM_SYNTAX_ERROR;
    rules.hasModel = true;
  }
  if (!items.header(hdr)) return G_DATASTREAM_SYNTAX_ERROR;
  if (hdr.codepoint != kCpRules || hdr.type != QSX_DS_END) QSX_THROW(kModule, fn, 116);
  return 0;
}

} // namespace

unsigned short QSXCmdGetIndexingMsgs::Execute(QSXDsBuffer &in, QSXDsBuffer &out) {
  QSXFunctionTrace trace(10, 11, "Execute");
  QSXRequestItems items(in);
  std::unique_ptr<QSXIndexInterface> index = qsxOpenRequestIndex(environment(), items, trace);
  if (!index) return G_DATASTREAM_SYNTAX_ERROR;
  QSXDETDocEntryList messages;
  index->getIndexingMSGS(messages);  // invariant (2)
  for (const QSXDETDocEntry &m : messages) {
    QSXSwapGuard group(out);
    m.write(out);
    group.close();
  }
  return 0;
}

unsigned short QSXCmdDelIndexingMsgs::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  QSXFunctionTrace trace(10, 5, "Execute");
  QSXRequestItems items(in);
  std::unique_ptr<QSXIndexInterface> index = qsxOpenRequestIndex(environment(), items, trace);
  if (!index) return G_DATASTREAM_SYNTAX_ERROR;
  index->delIndexingMSGS();  // invariant (2)
  return 0;
}

unsigned short QSXCmdGetDIT::Execute(QSXDsBuffer &in, QSXDsBuffer &out) {
  QSXFunctionTrace trace(10, 9, "Execute");
  QSXRequestItems items(in);
  std::unique_ptr<QSXSrchIndex> index = qsxOpenRequestIndex(environment(), items, trace);
  if (!index) return G_DATASTREAM_SYNTAX_ERROR;
  QSXDocumentInputTable table(index->get_dataPath());
  QSXSwapGuard group(out);
  table.write(out);
  group.close();
  return 0;
}

unsigned short QSXCmdSetDIT::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  QSXFunctionTrace trace(10, 21, "Execute");
  QSXRequestItems items(in);
  QSXIndexID id;
  QSXDsItemHdr table;
  // The table item must be there whole before anything is opened.
  if (!items.headerAndIndexName(id, trace) || !items.peek(table)) return G_DATASTREAM_SYNTAX_ERROR;
  std::unique_ptr<QSXSrchIndex> index = qsxOpenCommandIndex(environment(), id);
  QSXDocumentInputTable(index->get_dataPath()).set(in);  // invariant (3)
  return 0;
}

unsigned short QSXCmdGetIndexingRules::Execute(QSXDsBuffer &in, QSXDsBuffer &out) {
  QSXFunctionTrace trace(10, 12, "Execute");
  QSXRequestItems items(in);
  std::unique_ptr<QSXSrchIndex> index = qsxOpenRequestIndex(environment(), items, trace);
  if (!index) return G_DATASTREAM_SYNTAX_ERROR;
  QSXDefaultDitEntry entry = workingEntry();
  (void)QSXDocumentInputTable(index->get_dataPath()).getIndexingRules(entry);
  const char *model = nullptr;
  if (index->isIndexFlagSet(0) && index->get_documentModel())
    model = index->get_documentModel()->getDefaultModelName();

  QSXSwapGuard group(out);
  (void)out.put(QSXDsItemHdr(kCpRules, QSX_DS_START));
  entry.write(out);
  if (model) {
    qsxPutUShort(out, kCpCcsid, QSXString::getSystemCCSID());
    qsxPutChars(out, kCpModelName, model, std::strlen(model));
  }
  (void)out.put(QSXDsItemHdr(kCpRules, QSX_DS_END));
  group.close();
  return 0;
}

unsigned short QSXCmdSetIndexingRules::Execute(QSXDsBuffer &in, QSXDsBuffer &) {
  static const char fn[] = "QSXCmdSetIndexingRules::Execute(QSXDsBuffer&,QSXDsBuffer&)";
  QSXFunctionTrace trace(10, 22, "Execute");
  QSXRequestItems items(in);
  QSXIndexID id;
  if (!items.headerAndIndexName(id, trace)) return G_DATASTREAM_SYNTAX_ERROR;
  Rules rules;
  const unsigned short rc = readRules(items, rules);  // invariant (1)
  if (rc != 0) return rc;

  std::unique_ptr<QSXSrchIndex> index = qsxOpenCommandIndex(environment(), id);
  QSXDocumentInputTable table(index->get_dataPath());
  QSXDefaultDitEntry entry = workingEntry();
  entry.set_format(rules.format);
  entry.set_ccsid(rules.ccsid);
  entry.set_language(rules.language);

  if (rules.format == 4162 && isCodePageUnicode(rules.ccsid) != 0) QSX_THROW(kModule, fn, 1073);
  const QSXIndexType type = index->get_indexType();
  if (isNgram(type)) {
    QSXDefaultDitEntry current = workingEntry();
    (void)table.getIndexingRules(current);
    QSXAdministration admin(environment(), id);
    admin.init();
    admin.refresh();
    const unsigned short own = admin.get_indexInfo().get_ccsid();
    if (rules.ccsid != current.get_ccsid() && own != 1208 && own != 100)
      QSX_THROW(kModule, fn, 441);
  }
  if (type == 1 && !bLinguisticLanguageSupport(rules.language)) QSX_THROW(kModule, fn, 491);
  if (!isNgram(type) && (rules.language == 8554 || rules.language == 21164))
    QSX_THROW(kModule, fn, 491);

  if (index->isIndexFlagSet(0)) {
    if (isUnstructuredFormat(rules.format)) QSX_THROW(kModule, fn, 447);
    if (rules.hasModel) {
      if (rules.modelName.dataLength() > 32) QSX_THROW(kModule, fn, 116);
      QSXString name(rules.modelName.data, rules.modelCcsid, rules.modelName.dataLength());
      name.convertToSystemCompatibleCodepage();
      QSXDocumentModel &models = qsxIndexModels(*index, kModule, fn);
      // Invariant (4).
      if (name.text().find('\0') != std::string::npos || !models.setDefaultModelName(name.getData()))
        QSX_THROW(kModule, fn, 448);
      models.commitDefaultModelName();
    }
  } else {
    if (rules.format == 16 || rules.format == 17) QSX_THROW(kModule, fn, 449);
    if (rules.hasModel) QSX_THROW(kModule, fn, 449);
  }
  table.setIndexingRules(entry);
  return 0;
}
