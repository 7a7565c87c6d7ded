// qsxjindd: the index object and the file service of the n-gram index types, and their
// registration with the index factory.
//
// Per document (processDocument): the document's own extraction error, a code page the index
// does not take ("J1004") and every warning raised while indexing it end as exactly one entry of
// the document error table and the state 1503; a document that the engine had started is
// cancelled in the base (its number goes to the deleted list). Every other exception ends the
// run, and resetUpdate then ends a creation the run left open with 'C'.
//
// Files of an n-gram index (all in its data directory unless said otherwise):
//   storage kernel, four copies: "kovdexp1.dat" "kovdexp1.idx" "kovdixp1.dat" "kovdixp1.idx"
//   "kovdoxp1.dat" (main copy 1), the same with p2 (main copy 2), u1 and u2 (update copies);
//   the n-gram engine's text and item index files, named from the index id;
//   the auxiliary files every index type has (the index catalog's list);
//   the work directory's "kov" files, of which "kovkeep.it" stays.
// A file that cannot be removed (a missing one among them) is passed over.
#include "engine/ngram/vltindex.h"

#include <string>

#include "engine/ngram/vltengine.h"
#include "engine/server/catalog.h"
#include "engine/server/controllers.h"
#include "engine/server/environment.h"
#include "engine/server/indexfactory.h"
#include "engine/server/proxy.h"
#include "engine/server/vltcpgsupport.h"
#include "engine/server/vltstatus.h"
#include "engine/update/ixengine.h"
#include "engine/update/qsxup70.h"
#include "formats/document.h"
#include "services/config/docinput.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxjindd";
const unsigned short kComponent = 27;
const unsigned short kIndexClass = 2;
const unsigned short kFileClass = 3;

// The reason id an entry of the error table carries for a code page the index does not take.
const char kIncompatible[] = "J1004";

const char *const kMain1[] = {"kovdexp1.dat", "kovdexp1.idx", "kovdixp1.dat", "kovdixp1.idx", "kovdoxp1.dat", nullptr};
const char *const kMain2[] = {"kovdexp2.dat", "kovdexp2.idx", "kovdixp2.dat", "kovdixp2.idx", "kovdoxp2.dat", nullptr};
const char *const kUpdate1[] = {"kovdexu1.dat", "kovdexu1.idx", "kovdixu1.dat", "kovdixu1.idx", "kovdoxu1.dat", nullptr};
const char *const kUpdate2[] = {"kovdexu2.dat", "kovdexu2.idx", "kovdixu2.dat", "kovdixu2.idx", "kovdoxu2.dat", nullptr};
const char *const kKeep[] = {"kovkeep.it", nullptr};

// The index id's text, at most eight characters.
std::string nameOf(const QSXIndexID &id) {
  return std::string(id.get_value(), id.get_length() > 8 ? 8 : id.get_length());
}

// VLT_deleteIndex 'A' of the index's text and item index; a failure raises.
void deleteNgram(const QSXIndexID &id, const QSXLocation &data) {
  QSXVLTStatus status;
  qsxVLTCalls().deleteIndex('A', nameOf(id).c_str(), data.get_value(), status.get());
  if (status.failed()) status.throwQSXException();
}

void traceIndex(QSXFunctionTrace &trace, const QSXIndexID &id) {
  trace << "index id: ";
  trace.write(id.get_value(), static_cast<int>(id.get_length()));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// QSXVLTIndex

QSXVLTIndex::QSXVLTIndex(QSXSMEnvironment &env, const QSXIndexID &id, QSX_PROCESS_TYPE type)
    : QSXIndexInterface(env, id, new QSXVLTEngine, type) {
  const QSXSettings &settings = env.get_settings();
  get_vltEngine()->setUp(get_dataPath(), get_workPath(), env.get_instancePath(),
                         settings.get_iniFile().getName(), static_cast<QSXCCSID>(get_pCEP()->get_ccsid()));
}

QSXVLTIndex::~QSXVLTIndex() = default;

QSXVLTEngine *QSXVLTIndex::get_vltEngine() const { return static_cast<QSXVLTEngine *>(get_engine()); }

void QSXVLTIndex::forcedUpdate() {
  QSXFunctionTrace trace(kComponent, kIndexClass, "forcedUpdate");
  traceIndex(trace, get_indexID());
  QSXUpdateCtr *ctr = get_pCEP()->get_updateCtr();
  while (updateIndex(*ctr) != 0) {
  }
  QSXActiveDB primary = QSX_ACTIVE_DB_NONE, secondary = QSX_ACTIVE_DB_NONE;
  ctr->get_currentDB(primary, secondary);
  if (primary == QSX_ACTIVE_DB_NONE && secondary == QSX_ACTIVE_DB_NONE) deleteNgram(get_indexID(), get_dataPath());
}

void QSXVLTIndex::prepareUpdate(QSXUpdateCtr &ctr) { get_vltEngine()->set_updateCtr(&ctr); }

unsigned char QSXVLTIndex::continueUpdate(unsigned long characters, bool) {
  QSXFunctionTrace trace(kComponent, kIndexClass, "continueUpdate");
  return characters > static_cast<unsigned long>(get_vltEngine()->get_updateThreshold() < 0
                                                     ? 0
                                                     : get_vltEngine()->get_updateThreshold())
             ? 1
             : 0;
}

void QSXVLTIndex::resetUpdate() {
  QSXVLTEngine *engine = get_vltEngine();
  engine->endOpenWorkAreas();
  engine->set_updateCtr(nullptr);
}

void QSXVLTIndex::finishUpdate(unsigned long documents) {
  QSXFunctionTrace trace(kComponent, kIndexClass, "finishUpdate");
  traceIndex(trace, get_indexID());
  const uint32_t count = documents > 0xFFFFFFFFul ? 0xFFFFFFFFu : static_cast<uint32_t>(documents);
  if (get_vltEngine()->needsMerge(count)) forcedReorg();
}

void QSXVLTIndex::prepareReorg(QSXReorgCtr &ctr) { get_vltEngine()->set_reorgCtr(&ctr); }

void QSXVLTIndex::resetReorg() {
  QSXVLTEngine *engine = get_vltEngine();
  engine->endOpenWorkAreas();
  engine->set_reorgCtr(nullptr);
}

unsigned short QSXVLTIndex::processDocument(QSXDocument &document, unsigned long *reason) {
  QSXFunctionTrace trace(kComponent, kIndexClass, "processDocument");
  const QSXDocumentID &id = document.get_documentID();
  trace.write(id.get_data(), static_cast<int>(id.get_length()));
  QSXVLTEngine *engine = get_vltEngine();
  bool started = false;
  try {
    // A document without text (an empty file) is a document without words, not a failure.
    const bool withText = document.extractDocumentTextIfAny(get_parserFactory());
    if (withText && document.get_documentState() != 1501) {
      const char *error = document.get_documentError();
      get_errorTable().add(id, nullptr, error);
      *reason = reasexc::getExcID(error);
      return 1503;
    }
    if (!engine->isCompatibleCodepage(static_cast<QSXCCSID>(document.get_CCSID()))) {
      get_errorTable().add(id, nullptr, kIncompatible);
      *reason = reasexc::getExcID(kIncompatible);
      return 1503;
    }
    engine->startDocument(id);
    started = true;
    engine->addDocument(&document, this);
    engine->endDocument();
    return 1501;
  } catch (const QSXWarningException &e) {
    get_errorTable().add(id, nullptr, reasexc::getReasonCode(e.errorId()));
    if (started) engine->cancelDocument();
    *reason = e.errorId();
    return 1503;
  }
}

// ---------------------------------------------------------------------------------------------
// QSXVLTIndexFileService

QSXVLTIndexFileService::QSXVLTIndexFileService(const QSXIndexInfo &info, const QSXLocation &location,
                                               const QSXSettings *settings)
    : QSXIndexFileService(info), location_(location), settings_(settings) {}

void QSXVLTIndexFileService::initFiles() {
  QSXFunctionTrace trace(kComponent, kFileClass, "initFiles");
  const QSXIndexInfo &info = get_indexInfo();
  const QSXCCSID ccsid = static_cast<QSXCCSID>(info.get_ccsid());
  const uint16_t language = QSXVLTCpgSupport::codepageToLang(ccsid);
  QSXDocumentInputTable table(info.get_dataPath());
  QSXDefaultDitEntry general(QSXDefaultDitEntry::generalExtension, 14, ccsid, language);
  (void)table.getIndexingRules(general);
  general.set_ccsid(ccsid);
  general.set_language(language);
  table.setIndexingRules(general);
}

void QSXVLTIndexFileService::deleteNgramIndex() {
  deleteNgram(get_indexInfo().get_indexID(), get_indexInfo().get_dataPath());
}

void QSXVLTIndexFileService::removePrimaryFiles(char copy) {
  QSXFunctionTrace trace(kComponent, kFileClass, "removePrimaryFiles");
  const QSXLocation &data = get_indexInfo().get_dataPath();
  if (copy == 1 || copy == 0) (void)qsxup70_remove_files(data, kMain1);
  if (copy == 2 || copy == 0) (void)qsxup70_remove_files(data, kMain2);
  if (copy == 0) deleteNgramIndex();
}

void QSXVLTIndexFileService::removeUpdateFiles(char copy) {
  QSXFunctionTrace trace(kComponent, kFileClass, "removeUpdateFiles");
  const QSXLocation &data = get_indexInfo().get_dataPath();
  if (copy == 1 || copy == 0) (void)qsxup70_remove_files(data, kUpdate1);
  if (copy == 2 || copy == 0) (void)qsxup70_remove_files(data, kUpdate2);
}

void QSXVLTIndexFileService::removeWorkFiles() {
  QSXFunctionTrace trace(kComponent, kFileClass, "removeWorkFiles");
  (void)qsxup70_find_files(get_indexInfo().get_workPath(), kKeep);
}

void QSXVLTIndexFileService::removeIndexFiles() {
  QSXFunctionTrace trace(kComponent, kFileClass, "removeIndexFiles");
  removePrimaryFiles(0);
  removeUpdateFiles(0);
  removeIndexWorkFiles(get_indexInfo().get_dataPath()); // the fixed auxiliary files
  removeWorkFiles();
}

void QSXVLTIndexFileService::clearDB(int set) {
  QSXFunctionTrace trace(kComponent, kFileClass, "clearDB");
  if (set != 1 && set != 2) return;
  removePrimaryFiles(static_cast<char>(set));
  removeUpdateFiles(static_cast<char>(set));
  // A cleared index starts again with document 1: its n-gram files must not keep the old ones.
  deleteNgramIndex();
}

// ---------------------------------------------------------------------------------------------
// Registration

void qsxRegisterVLTIndexFamily() {
  QSXIndexFamilyMakers makers = QSXIndexFactory::familyMakers(QSX_FAMILY_NGRAM);
  makers.fileService = [](QSXSMEnvironment &env, const QSXIndexInfo &info) {
    return std::unique_ptr<QSXIndexFileService>(
        new QSXVLTIndexFileService(info, env.get_instancePath(), &env.get_settings()));
  };
  makers.index = [](QSXSMEnvironment &env, const QSXIndexID &id, QSX_PROCESS_TYPE type) -> QSXIndexInterface * {
    return new QSXVLTIndex(env, id, type);
  };
  QSXIndexFactory::registerFamily(QSX_FAMILY_NGRAM, makers);
}
