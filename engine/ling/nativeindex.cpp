// qsxindex: the native index object, its document analysis and its update values.
//
// Invariants:
//   (1) A per-document problem never ends the update run: a failed extraction, a parser failure
//       and every warning of extraction or analysis become an error-table entry and state 1503;
//       a document whose word entries had begun is cancelled in the engine.
//       The linguistic services' refusal of a document's text as invalid input (1509) is such a
//       per-document problem too: passed on, it would end every update run at the same document
//       and the queue behind it would never be indexed.
//   (2) The linguistic services' document bracket is closed for every document it was opened
//       for (updateDocEnd on success and on every failure after updateDocStart succeeded).
//   (3) A document started in the engine is ended or cancelled on every path: every failure
//       after startDocument succeeded, updateDocStart, updateDocEnd and endDocument included,
//       cancels it, so the engine never keeps a started document.
//   (4) A document without text (an empty file) or without a word the analysis keeps (only
//       words of one or two letters, only punctuation) is indexed as a document without words:
//       it replaces what the index held for it and leaves no message, so an update over it
//       fails neither now nor on every later run.
#include "engine/ling/nativeindex.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/console/inifile.h"
#include "common/fs/filename.h"
#include "engine/ling/lingservices.h"
#include "engine/server/controllers.h"
#include "engine/server/environment.h"
#include "engine/server/settings.h"
#include "engine/update/indexingengine.h"
#include "formats/document.h"
#include "formats/parsers.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/records/attribute.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxindex";
const unsigned short kComponent = 20;

enum : unsigned long { kIllegalLength = 2042, kInternal = 996, kInvalidInput = 1509 };

QSXLingServices *lingOf(QSXSMEnvironment &env, const char *fn) {
  QSXLingServices *ling = env.get_lingServices();
  if (!ling) QSX_THROW(kModule, fn, kInternal, "linguistic services");
  return ling;
}

// The typed attribute of a section type, or null for a text section.
std::unique_ptr<QSXAttribute> makeAttribute(QSXAttrType type, const char *text, unsigned short length,
                                            QSXEnumCCSID ccsid) {
  switch (type) {
  case QSX_ATTR_DATE: return std::unique_ptr<QSXAttribute>(new QSXAttributeDate(text, length, ccsid));
  case QSX_ATTR_TIME: return std::unique_ptr<QSXAttribute>(new QSXAttributeTime(text, length, ccsid));
  case QSX_ATTR_INTEGER: return std::unique_ptr<QSXAttribute>(new QSXAttributeInteger(text, length, ccsid));
  case QSX_ATTR_FLOAT: return std::unique_ptr<QSXAttribute>(new QSXAttributeFloat(text, length, ccsid));
  default: return nullptr;
  }
}

} // namespace

// ---------------------------------------------------------------- document analysis

unsigned long QSXDocumentAnalysis::analyzeDocumentPart(QSXDocument *document, QSXIndex *index) {
  static const char fn[] = "QSXDocumentAnalysis::analyzeDocumentPart(QSXDocument*,QSXIndex*)";
  QSXFunctionTrace trace(kComponent, 3, "analyzeDocumentPart");
  QSXEnumLanguage language = static_cast<QSXEnumLanguage>(6011);
  QSXEnumCCSID ccsid = static_cast<QSXEnumCCSID>(850);
  unsigned char *text = nullptr;
  unsigned long length = 0;
  unsigned short section = 0;
  document->getConsistentDocumentPart(text, &length, language, ccsid, section);
  QSXIndexingEngine &engine = *index->get_indexingEngine();

  if (section > 1 && index->get_documentModel()) {
    const QSXAttrType type = index->get_documentModel()->getAttributeType(section);
    const unsigned short n = static_cast<unsigned short>(std::min<unsigned long>(length, 0xFFFF));
    const char *t = text ? reinterpret_cast<const char *>(text) : "";
    std::unique_ptr<QSXAttribute> attribute = makeAttribute(type, t, n, ccsid);
    if (attribute && !attribute->isInvalid()) (void)engine.writeAttribute(*attribute, section);
  }
  if (isCodePageUnicode(ccsid) == 13488 && (length & 1) != 0) QSX_THROW_WARNING(kModule, fn, kIllegalLength);
  if (!lingServices_) QSX_THROW(kModule, fn, kInternal, "linguistic services");
  return lingServices_->updateDocProcessAndGenerateWordEntries(
      reinterpret_cast<const char *>(text), length, language, ccsid, section,
      static_cast<unsigned long>(engine.get_documentNumber()), engine);
}

// ---------------------------------------------------------------- update values

QSXSBCSSettings::QSXSBCSSettings(const QSXSettings &settings)
    : fileName_(settings.get_settingsFileName()) {}

void QSXSBCSSettings::readUpdateValues() {
  QSXFunctionTrace trace(kComponent, 8, "readUpdateValues");
  if (!fileName_ || !*fileName_) return;
  CoClIniFile ini{OsClFilename(fileName_)};
  if (!ini.load() || !ini.getSection("LINGPREC")) return;
  (void)ini.getOption("UpdateThreshold", updateThreshold_);
  (void)ini.getOption("UpdateSlice", updateSlice_);
}

// ---------------------------------------------------------------- the index

QSXIndex::QSXIndex(QSXSMEnvironment &env, const QSXIndexID &id, QSX_PROCESS_TYPE type)
    : QSXIndex(env, id, type, new QSXIndexingEngine) {}

QSXIndex::QSXIndex(QSXSMEnvironment &env, const QSXIndexID &id, QSX_PROCESS_TYPE type,
                   QSXIndexingEngine *engine)
    : QSXIndexInterface(env, id, engine, type) {}

QSXIndex::~QSXIndex() = default;

QSXIndexingEngine *QSXIndex::get_indexingEngine() const {
  return static_cast<QSXIndexingEngine *>(get_engine());
}

void QSXIndex::forcedUpdate() {
  static const char fn[] = "QSXIndex::forcedUpdate()";
  QSXFunctionTrace trace(kComponent, 1, "forcedUpdate");
  trace << "index id: ";
  trace.write(get_indexID().get_value(), static_cast<int>(get_indexID().get_length()));
  try {
    QSXLingServices *ling = lingOf(*get_environment(), fn);
    ling->updateInit(get_dataPath(), get_indexType());
    documentAnalysis_.reset(new QSXDocumentAnalysis(ling));

    QSXSBCSSettings values(get_environment()->get_settings());
    values.readUpdateValues();
    updateSlice_ = values.get_updateSlice() == 0 ? 1 : values.get_updateSlice();
    updateThreshold_ = values.get_updateThreshold();

    QSXUpdateCtr *ctr = get_pCEP()->get_updateCtr();
    unsigned long thresholdRuns = 0;
    for (;;) {
      const unsigned char r = updateIndex(*ctr);
      if (r == 0) break;
      if (r == 1 && ++thresholdRuns % updateSlice_ == 0) forcedReorg();
    }
  } catch (const QSXException &e) {
    QSX_PASS_ON(e, kModule, fn);
  }
}

void QSXIndex::prepareUpdate(QSXUpdateCtr &) {
  QSXFunctionTrace trace(kComponent, 1, "prepareUpdate");
  get_indexingEngine()->set_lingServices(get_environment()->get_lingServices());
}

void QSXIndex::prepareReorg(QSXReorgCtr &) {
  QSXFunctionTrace trace(kComponent, 1, "prepareReorg");
  get_indexingEngine()->set_lingServices(get_environment()->get_lingServices());
}

unsigned char QSXIndex::continueUpdate(unsigned long total, bool flag) {
  if (updateThreshold_ >= total) return 0;
  return flag ? 1 : 2;
}

unsigned short QSXIndex::failDocument(const QSXDocumentID &id, unsigned long message,
                                      unsigned long *reason) {
  get_errorTable().add(id, nullptr, reasexc::getReasonCode(message));
  if (reason) *reason = message;
  return 1503;
}

unsigned short QSXIndex::processDocument(QSXDocument &document, unsigned long *reason) {
  static const char fn[] = "QSXIndex::processDocument(QSXDocument&,unsigned long*)";
  QSXFunctionTrace trace(kComponent, 1, "processDocument");
  const QSXDocumentID &id = document.get_documentID();
  trace.write(id.get_data(), static_cast<int>(id.get_length()));
  QSXIndexingEngine *engine = get_indexingEngine();
  QSXLingServices *ling = lingOf(*get_environment(), fn);
  if (!documentAnalysis_) documentAnalysis_.reset(new QSXDocumentAnalysis(ling));
  // What has been begun for the document, so that every failure after it ends it again.
  bool engineStarted = false, lingStarted = false;
  try {
    // Invariant (1): a warning of the extraction is the document's failure like one of the
    // analysis, but for a document without text (invariant (4)).
    const bool withText = document.extractDocumentTextIfAny(get_parserFactory());
    if (withText && document.get_documentState() != 1501) {
      const char *id5 = document.get_documentError();
      get_errorTable().add(id, nullptr, id5);
      if (reason) *reason = reasexc::getExcID(id5);
      return 1503;
    }
    engine->startDocument(id);
    engineStarted = true;
    ling->updateDocStart();
    lingStarted = true;
    while (!document.isAnalysisReady()) (void)documentAnalysis_->analyzeDocumentPart(&document, this);
    lingStarted = false;
    ling->updateDocEnd();
    engine->endDocument();
    engineStarted = false;
    return 1501;
  } catch (const QSXException &e) {
    const bool warning = dynamic_cast<const QSXWarningException *>(&e) != nullptr;
    const bool perDocument = warning || e.errorId() == kInvalidInput;
    // Invariants (2) and (3): the bracket and the engine's document are closed on every path;
    // a failure of that clean-up does not hide the first one.
    try {
      if (engineStarted) engine->cancelDocument();
    } catch (const QSXException &) {
      if (perDocument) throw;
    }
    try {
      if (lingStarted) ling->updateDocEnd();
    } catch (const QSXException &) {
      if (perDocument) throw;
    }
    if (!perDocument) throw;
    return failDocument(id, e.errorId(), reason);
  }
}
