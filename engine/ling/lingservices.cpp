// The linguistic services: the key choice per index and the two halves over the update and
// query bridges.
//
// Design:
//   - A framework code that a bridge answers becomes the QSXException of its message here; the
//     QSXExceptions that the bridges and the key choice throw pass through unchanged.
//   - The update language and the query language are cached: a bridge is told a language only
//     when it changes, so language 0 first keeps the bridge's own (the empty) language.
//
// Invariants:
//   (1) The query location names the index the query bridge was last initialised for without
//       failure: a failed queryInit clears it, so the next search of that index tries again.
#include "engine/ling/lingservices.h"

#include <new>

#include "engine/ling/zylerror.h"
#include "engine/update/indexingengine.h"
#include "platform/textanalysis/resource.h"
#include "services/config/zylconfig.h"
#include "services/error/exception.h"

namespace {

const char kModule[] = "qsxlingserv";

ZylClCCSID ccsidOf(QSXEnumCCSID ccsid) { return mapQsx2ZylCCSID(ccsid); }

// Only these three code pages mark a part's entries with singleByte 1; 1208 and 13488, for
// example, give 0.
bool singleByteCcsid(QSXEnumCCSID ccsid) { return ccsid == 819 || ccsid == 850 || ccsid == 500; }

}  // namespace

// The master location is held as a reference, so the caller's object must outlive this one, while
// the other two are copied. configFile_ starts as the bare file name; chooseZylAppKey puts a
// directory in front of it.
QSXLingServices::QSXLingServices(const QSXLocation &resourceLocation,
                                 const QSXLocation &workLocation,
                                 const QSXLocation &masterLocation)
    : configFile_(QSXZylConfigFile::getZylConfigFileName()),
      resourceLocation_(resourceLocation),
      workLocation_(workLocation),
      masterLocation_(masterLocation) {
  // The manager gets both locations here, before updateInit or queryInit can make a bridge.
  ZylClResourceManager &manager = ZylClResourceManager::createInstance("KWE", "kov");
  manager.setNewLocationData(OsClLocation(resourceLocation.get_value()));
  manager.setNewLocationWork(OsClLocation(workLocation.get_value()));
}

// The bridges are reset by hand because members are destroyed only after this body ends, which
// would be after the resource manager is deleted.
QSXLingServices::~QSXLingServices() {
  update_.reset();
  query_.reset();
  ZylClResourceManager::deleteInstance();
}

// The code is narrowed to 32 bits for the message. A null path means that the failure concerns no
// configuration file, as in the document and query calls; the two init methods pass theirs.
void QSXLingServices::raise(unsigned long rc, const std::string &engineText, const char *path,
                            const char *signature, unsigned long line) const {
  qsxRaiseZylError(static_cast<uint32_t>(rc), engineText.c_str(), path, kModule, signature, line);
}

// Zero is success. The error text is fetched from the bridge only for a nonzero code, so it has to
// be read before another call on that bridge.
void QSXLingServices::checkUpdate(unsigned long rc, const char *signature,
                                  unsigned long line) const {
  if (rc) raise(rc, update_->getErrorInfo().asString(), nullptr, signature, line);
}

const char *QSXLingServices::chooseZylAppKey(const QSXLocation &indexLocation,
                                             QSXIndexType indexType, bool forUpdate) {
  // Both halves share configFile_, so updateInit and queryInit each read it straight after this
  // choice, before a choice for the other half can replace it.
  configFile_ = OsClFilename(indexLocation.get_value(), QSXZylConfigFile::getZylConfigFileName());
  if (configFile_.isExistent())
    return forUpdate ? QSXZylConfigFile::getZylConfigAppKeyForIndexUpdate()
                     : QSXZylConfigFile::getZylConfigAppKeyForIndexQuery();
  // This path is not tested for existence; it goes to the bridge's init as it is. An update of an
  // index without its own file thus gets the master file and the master update key of its type.
  configFile_ = OsClFilename(masterLocation_.get_value(), QSXZylConfigFile::getZylConfigFileName());
  return forUpdate ? QSXZylConfigFile::getZylConfigAppKeyForMasterUpdate(indexType)
                   : QSXZylConfigFile::getZylConfigAppKeyForMasterQuery(indexType);
}

// ---------------------------------------------------------------- update half

void QSXLingServices::updateInit(const QSXLocation &indexLocation, QSXIndexType indexType) {
  static const char kSignature[] = "QSXLingServices::updateInit(const QSXLocation&,QSXIndexType)";
  const char *key = chooseZylAppKey(indexLocation, indexType, true);
  // The old bridge goes first: a single reset with the new object would construct the second
  // bridge while the first was still alive.
  update_.reset();
  update_.reset(new (std::nothrow) QSXClZylUpdate);
  updateLanguage_ = QSX_LANGUAGE_NONE;  // a new bridge starts with the empty language
  if (!update_)
    QSX_THROW(kModule, kSignature, QSX_MSG_ZYL_UPDATE_COULD_NOT_CREATE, key);
  // A failed init leaves this bridge in update_, but the next updateInit replaces it in any case.
  const unsigned long rc = update_->init(configFile_.getAsCString(), key);
  if (rc)
    raise(rc, update_->getErrorInfo().asString(), configFile_.getAsCString(), kSignature, __LINE__);
}

// Needs an earlier updateInit, since update_ is null until then; the other document calls rely on
// the same.
void QSXLingServices::updateDocStart() {
  checkUpdate(update_->docStart(), "QSXLingServices::updateDocStart()", __LINE__);
}

unsigned long QSXLingServices::updateDocProcessAndGenerateWordEntries(
    const char *text, size_t length, QSXEnumLanguage language, QSXEnumCCSID ccsid,
    unsigned short section, unsigned long documentNumber, QSXIndexingEngine &engine) {
  // The adapter lives on the stack for this one call, so engine and writer callers share the
  // overload below.
  QSXIndexingEngineWordWriter writer(engine);
  return updateDocProcessAndGenerateWordEntries(text, length, language, ccsid, section,
                                                documentNumber, writer);
}

unsigned long QSXLingServices::updateDocProcessAndGenerateWordEntries(
    const char *text, size_t length, QSXEnumLanguage language, QSXEnumCCSID ccsid,
    unsigned short section, unsigned long documentNumber, QSXWordEntryWriter &writer) {
  const ZylClCCSID zylCcsid = ccsidOf(ccsid);
  // The entry carries what is the same for the whole part: document, section, language and code
  // page class. The bridge receives it together with the writer.
  QSXWordEntry entry;
  entry.Doc = static_cast<uint32_t>(documentNumber);
  entry.SecId = section;
  entry.Lang = language;
  entry.singleByte = singleByteCcsid(ccsid) ? 1 : 0;
  // After updateInit, parts in languages 4841, 4841 and 6011 cause two calls, for the first and
  // the third. The cache is written after the call, so if that throws, the next part sets the
  // language again.
  if (language != updateLanguage_) {
    update_->setDocumentLanguage(mapQsx2ZylLanguage(language));
    updateLanguage_ = language;
  }
  unsigned long count = 0;
  checkUpdate(update_->docProcessAndGenerateWordEntries(text, length, zylCcsid, entry, writer, count),
              "QSXLingServices::updateDocProcessAndGenerateWordEntries(const char*,size_t,"
              "QSXEnumLanguage,QSXEnumCCSID,unsigned short,unsigned long,QSXIndexingEngine&)",
              __LINE__);
  return count;
}

// May throw like the start. QSXIndex::processDocument clears its lingStarted flag before calling
// this, so a failure here does not close the bracket twice.
void QSXLingServices::updateDocEnd() {
  checkUpdate(update_->docEnd(), "QSXLingServices::updateDocEnd()", __LINE__);
}

// ---------------------------------------------------------------- query half

void QSXLingServices::queryInit(const QSXLocation &indexLocation, QSXIndexType indexType) {
  static const char kSignature[] = "QSXLingServices::queryInit(const QSXLocation&,QSXIndexType)";
  // Only the location is compared, not the index type. The early return also skips the key choice,
  // so a configuration file added to the same index is not noticed until another index has been
  // served.
  if (indexLocation == queryLocation_) return;
  queryLocation_ = indexLocation;
  try {
    const char *key = chooseZylAppKey(indexLocation, indexType, false);
    // One query bridge is kept and initialised again for each new index, whereas updateInit makes
    // a new bridge every time.
    if (!query_) {
      query_.reset(new (std::nothrow) QSXClZylQuery);
      if (!query_) QSX_THROW(kModule, kSignature, QSX_MSG_ZYL_QUERY_COULD_NOT_CREATE, key);
    } else {
      (void)query_->deInit();
    }
    const int rc = query_->init(OsClFilename(configFile_.getAsCString()), key);
    if (rc)
      raise(static_cast<unsigned long>(rc), query_->engineErrorText(), configFile_.getAsCString(),
            kSignature, __LINE__);
  } catch (...) {
    // The catch takes every exception type, and the plain rethrow keeps the original. If init
    // failed, the bridge object remains, so the retry passes through deInit before init.
    queryLocation_ = QSXLocation();  // invariant (1)
    throw;
  }
}

void QSXLingServices::queryProcess(const char *text, size_t length, QSXEnumLanguage language,
                                   QSXEnumCCSID ccsid,
                                   QSXClZylQueryInput::QSXClExpansionTasksBitset tasks, bool flag) {
  const ZylClCCSID zylCcsid = ccsidOf(ccsid);
  int rc;
  // An unchanged language takes the overload without a language argument. That includes language 0
  // before any other has been passed.
  if (language == queryLanguage_) {
    rc = query_->process(text, length, zylCcsid, tasks, flag, true);
  } else {
    queryLanguage_ = language;
    rc = query_->process(text, static_cast<unsigned>(length), mapQsx2ZylLanguage(language),
                         zylCcsid, tasks, flag ? 1 : 0, 1);
  }
  if (rc)
    raise(static_cast<unsigned long>(rc), query_->engineErrorText(), nullptr,
          "QSXLingServices::queryProcess(const char*,size_t,QSXEnumLanguage,QSXEnumCCSID,"
          "QSXClZylQueryInput::QSXClExpansionTasksBitset,bool)",
          __LINE__);
}

// The bridge is told that retrieval has finished only after the list was filled without error.
void QSXLingServices::queryRetrieveOutputItemList(QSXClZylQueryOutputItemList &list) {
  const int rc = query_->retrieveOutputItemList(list);
  if (rc)
    raise(static_cast<unsigned long>(rc), query_->engineErrorText(), nullptr,
          "QSXLingServices::queryRetrieveOutputItemList(QSXClZylQueryOutputItemList&)", __LINE__);
  (void)query_->finishedRetrievingResults();
}

void QSXLingServices::queryThesaurusReset() { (void)query_->thesaurusReset(); }

// The result is dropped, as for reset and depth; of the thesaurus calls, only
// queryThesaurusSetRelation reports a refusal to its caller.
void QSXLingServices::queryThesaurusSetName(const OsClFilename &name) {
  (void)query_->thesaurusSetName(name, 0);
}

void QSXLingServices::queryThesaurusSetDepth(unsigned int depth) {
  (void)query_->thesaurusSetDepth(depth, 0);
}

int QSXLingServices::queryThesaurusSetRelation(const char *relation) {
  // Building a std::string from a null pointer is undefined, so null is passed on as an empty
  // relation.
  return query_->thesaurusSetRelation(std::string(relation ? relation : ""), 0);
}

void QSXLingServices::querySetCutoffNbr(QSXEnExpansionTask task, unsigned int number) {
  query_->setCutoffNbr(task, number);
}

namespace {

class QSXCheckingWordWriter : public QSXWordEntryWriter {
public:
  void writeWordEntry(QSXWordEntry &e) override {
    // Sentence and word numbers are checked against an upper bound only: 255 passes and 256 sets
    // bad. The paragraph number must also not be 0.
    if (e.WLen > QSXWordEntry::kMaxWord || e.paragraphCounter == 0 ||
        e.paragraphCounter > kQSXUnplacedParagraph || e.sentenceCounter > 0xFF || e.wordCounter > 0xFF)
      bad = true;
  }
  // Never set back to false, so one bad entry decides the result of the whole run.
  bool bad = false;
};

}  // namespace

// The services must have passed updateInit. A QSXException is no finding: the result depends only
// on the entries that reached the writer.
int qsxLingUpdateFuzzEntry(QSXLingServices &services, const uint8_t *data, size_t size) {
  static const uint16_t kCcsids[5] = {819, 850, 500, 1208, 13488};
  // Guards the read of data[0]. A size of 1 is allowed and gives a part of length 0.
  if (size == 0) return 0;
  // Declared outside the try blocks so that entries written before an exception still count.
  QSXCheckingWordWriter writer;
  try {
    // If the start throws, the text is skipped. A first byte of 7 would choose 7 % 5 = 2, code
    // page 500.
    services.updateDocStart();
    (void)services.updateDocProcessAndGenerateWordEntries(
        reinterpret_cast<const char *>(data + 1), size - 1, QSXEnumLanguage(4841),
        QSXEnumCCSID(kCcsids[data[0] % 5]), 1, 1, writer);
  } catch (const QSXException &) {
  }
  // The end has its own try so that it runs even after the text was refused; otherwise the
  // document would stay open for the next input on the same services.
  try {
    services.updateDocEnd();
  } catch (const QSXException &) {
  }
  return writer.bad ? 1 : 0;
}
