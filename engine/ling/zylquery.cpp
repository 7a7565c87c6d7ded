// The query-side bridge to the text-analysis framework: configuration, processing of one query
// term and the thesaurus settings.
//
// Purpose: the engine analyses every query term through one framework engine, switching the
// framework types that produce expansions (thesaurus entries, synonyms, soundex strings,
// inflected forms) on or off per term, and lets the search choose the thesaurus.
//
// Design:
//   - The engine works on this object's own configuration control, so a thesaurus key that a
//     setter writes into the section "ZYL_AnnotationType:ZYL_ThesaurusEntry" reaches the plug-in
//     that makes thesaurus entries at the engine's next reconfig().
//   - A plug-in that the configuration delay-loads is loaded by its first document only, and a
//     reconfig passes over a plug-in that is not loaded; so before the first reconfiguration of a
//     fresh engine a dummy document of one code unit is processed.
//   - Every framework exception of init, deInit, process, retrieveOutputItemList and
//     finishedRetrievingResults becomes a QSXException (module "qsxzylquery"), or 5002 for one
//     without a code; other exceptions pass through.
//
// Invariants: (1) the current thesaurus values are those the section holds and the engine was
// last reconfigured with: a key write that fails restores the key's former value and leaves the
// current value and its last result as they were, so the same call tries again; (2) the task
// settings hold an entry for every task value 0-4 from construction on.
#include "engine/ling/zylquery.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "engine/ling/zylerror.h"
#include "platform/textanalysis/annotation.h"
#include "platform/textanalysis/engine.h"
#include "platform/textanalysis/errors.h"
#include "platform/textanalysis/resource.h"
#include "platform/textanalysis/types.h"

namespace {

const char kModule[] = "qsxzylquery";
const char kThesaurusType[] = "ZYL_ThesaurusEntry";

// The target type that each task 0-3 switches.
const char *const kTargetTypes[4] = {"ZYL_ThesaurusEntry", "ZYL_Synonym", "ZYL_TokenSoundexString",
                                     "ZYL_TokenInflectedForms"};

// The expansion attribute table: level (true token, false term), candidate attribute,
// table-entry type (null: the candidate attribute holds the strings), string attribute, kind.
struct ExpansionRow {
  bool token;
  const char *candidate;
  const char *entryType;
  const char *string;
  uint8_t kind;
};
const ExpansionRow kExpansionRows[5] = {
    {true, "ZYL_TokenLemmaCandidates", "ZYL_Lemma", "ZYL_LemmaStrings", 1},
    {true, "ZYL_TokenSynonymCandidates", "ZYL_Synonym", "ZYL_SynonymString", 3},
    {true, "ZYL_TokenInflectedForms", nullptr, "ZYL_TokenInflectedForms", 5},
    {true, "ZYL_SoundexString", nullptr, "ZYL_SoundexString", 4},
    {false, "ZYL_TermRelatedTerms", "ZYL_ThesaurusEntry", "ZYL_ThesaurusEntryString", 2},
};

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Byte for byte, or without regard to ASCII letter case.
bool sameName(const OsClFilename &a, const OsClFilename &b, bool caseSensitive) {
  const char *x = a.getAsCString(), *y = b.getAsCString();
  if (caseSensitive) return std::strcmp(x, y) == 0;
  for (; *x && *y; ++x, ++y)
    if (lowerAscii(*x) != lowerAscii(*y)) return false;
  return *x == *y;
}

// Whether a section of the control was changed since its marks were last cleared.
bool anySectionChanged(const ZylClConfigCtrl &ctrl) {
  for (size_t i = 0; i < ctrl.getSectionCount(); ++i)
    if (ctrl.getSection(i).changed) return true;
  return false;
}

}  // namespace

#define QSX_ZYLQUERY_BARRIER(signature, body)     \
  try {                                           \
    body                                          \
  } catch (const ZylClException &e) {             \
    return convertException(e, signature, __LINE__); \
  }

QSXClZylQuery::QSXClZylQuery() {
  for (uint8_t task = QSX_EXPANSION_THESAURUS; task <= QSX_EXPANSION_LEMMA; ++task)
    tasks_[task] = TaskSetting();
}

QSXClZylQuery::~QSXClZylQuery() {
  if (engine_) {
    try {
      (void)engine_->deInit();
    } catch (const ZylClException &) {
    }
    engine_.reset();
  }
}

QSXClZylQuery::TaskSetting &QSXClZylQuery::settingOf(QSXEnExpansionTask task) {
  return tasks_[static_cast<uint8_t>(task)];
}

void QSXClZylQuery::setCutoffNbr(QSXEnExpansionTask task, unsigned number) {
  settingOf(task).cutoffNumber = number;
}

void QSXClZylQuery::setCutoffDisabled(QSXEnExpansionTask task, bool disabled) {
  settingOf(task).cutoffDisabled = disabled;
}

std::string QSXClZylQuery::engineErrorText() const {
  return engine_ ? engine_->getErrorInfo().asString() : std::string();
}

int QSXClZylQuery::convertZylException(const ZylClException &e, const char *signature,
                                       unsigned long line, const std::string &engineText) {
  return qsxConvertZylException(e, engineText.c_str(), kModule, signature, line);
}

// ---------------------------------------------------------------- init

int QSXClZylQuery::init(const OsClFilename &configFile, const char *applicationKey) {
  QSX_ZYLQUERY_BARRIER("QSXClZylQuery::init(const OsClFilename&,const TCHAR*)", {
    configFile_ = configFile;
    applicationKey_ = applicationKey ? applicationKey : "";
    // The old engine goes first: its plug-ins are ended while the control still holds the
    // configuration they were made from.
    engine_.reset();
    uint32_t rc = configCtrl_.init(configFile_.getAsCString(), applicationKey_.c_str());
    if (rc) return static_cast<int>(rc);
    engine_.reset(new ZylClEngine);
    reconfigured_ = false;
    for (const ZylClTypeBase *&t : targetTypes_) t = nullptr;
    rc = engine_->init(configCtrl_);
    if (rc) return static_cast<int>(rc);
    normalize_ = QSXZylNormalizeOptions();
    qsxReadNormalizeOptions(configCtrl_, normalize_);
    rc = readThesaurusConfiguration();
    if (rc) return static_cast<int>(rc);
    registerAttributes();
    return 0;
  })
}

uint32_t QSXClZylQuery::readThesaurusConfiguration() {
  ZylClConfigTypes section(configCtrl_, kThesaurusType);
  uint32_t rc = section.init();
  if (rc) return rc;
  std::string baseName;
  rc = section.extractValue("ThesBaseName", baseName);
  if (rc) return rc;
  std::string path;
  OsClLocation directory;
  if (section.extractValue("ThesPath", path) == 0)
    directory = OsClLocation(path.c_str());
  else
    directory = ZylClResourceManager::getInstance().getLocationData();
  int32_t depth = 1;
  // Missing: 1. Not a number, above 7 or below 0: refused.
  rc = section.extractValue("Depth", depth);
  if ((rc != 0 && rc != ZYL_ERR_CONFIG_KEY_NOT_FOUND) || depth > 7 || depth < 0)
    return ZYL_PLUGIN_ERR_CONFIGURATION;
  std::string relation;
  (void)section.extractValue("RelationName", relation);
  configuredName_ = OsClFilename(directory, baseName.c_str());
  configuredDepth_ = static_cast<unsigned>(depth);
  configuredRelation_ = relation;
  return 0;
}

void QSXClZylQuery::registerAttributes() {
  tokenRows_.clear();
  termRows_.clear();
  ZylClATTypeData &types = engine_->getATTypeData();
  for (const ExpansionRow &row : kExpansionRows) {
    const ZylClAnnotationType *level =
        types.prv_getPredefinedAnnotationType(row.token ? ZYL_AT_TOKEN : ZYL_AT_TERM);
    if (!level) continue;
    const ZylClDefinedAttribute *candidate =
        level->getAttributeDomain().findDefinedAttribute(ZylClUString(row.candidate));
    if (!candidate) continue;
    const ZylClDefinedAttribute *string = candidate;
    if (row.entryType) {
      // A row whose table-entry type the engine does not know is skipped.
      const ZylClTableEntryType *entryType =
          types.getTableEntryTypes().prv_findType(ZylClUString(row.entryType));
      if (!entryType) continue;
      string = entryType->getAttributeDomain().findDefinedAttribute(ZylClUString(row.string));
      if (!string) continue;
    }
    AttributeRegistry &registry = row.token ? tokenRows_ : termRows_;
    registry.candidates.push_back(candidate);
    registry.strings.push_back(string);
    registry.kinds.push_back(row.kind);
  }
}

int QSXClZylQuery::deInit() {
  QSX_ZYLQUERY_BARRIER("QSXClZylQuery::deInit()", {
    reconfigured_ = false;  // an ended engine refuses reconfig until init
    return engine_ ? static_cast<int>(engine_->deInit()) : 0;
  })
}

// ---------------------------------------------------------------- processing

int QSXClZylQuery::process(const char *text, unsigned length, const ZylClLanguage &language,
                           const ZylClCCSID &ccsid, QSXClExpansionTasksBitset tasks,
                           int markMasking, int addWholeTextTerm) {
  language_ = language;
  return process(text, static_cast<size_t>(length), ccsid, tasks, markMasking != 0,
                 addWholeTextTerm != 0);
}

int QSXClZylQuery::process(const char *text, size_t length, const ZylClCCSID &ccsid,
                           QSXClExpansionTasksBitset tasks, bool markMasking,
                           bool addWholeTextTerm) {
  QSX_ZYLQUERY_BARRIER(
      "QSXClZylQuery::process(const char*,size_t,const ZylClCCSID&,::QSXClExpansionTasksBitset,"
      "bool,bool)",
      {
        if (!engine_) return ZYL_ERR_ENGINE_NOT_INITIALIZED;
        markMasking_ = markMasking;
        switchTargetTypes(tasks);
        uint32_t rc = engine_->resetDocData();
        if (rc) return static_cast<int>(rc);
        rc = engine_->getDocData().addDoc(text, length, language_, ccsid, nullptr);
        if (rc) return static_cast<int>(rc);
        if (addWholeTextTerm && (rc = this->addWholeTextTerm()) != 0) return static_cast<int>(rc);
        rc = engine_->processDocData();
        engineUsed_ = 1;
        return static_cast<int>(rc);
      })
}

void QSXClZylQuery::switchTargetTypes(QSXClExpansionTasksBitset tasks) {
  const ZylClATTypeData &types = engine_->getATTypeData();
  for (size_t task = 0; task < 4; ++task) {
    if (!targetTypes_[task]) targetTypes_[task] = types.findType(kTargetTypes[task]);
    engine_->enableTargetType(targetTypes_[task], tasks.test(task));
  }
}

uint32_t QSXClZylQuery::addWholeTextTerm() {
  ZylClDocData &doc = engine_->getDocData();
  const uint32_t size = doc.getDocBuffer().getSize();
  if (size == 0) return 0;  // nothing to cover
  const ZylClAnnotationType *term =
      engine_->getATTypeData().prv_getPredefinedAnnotationType(ZYL_AT_TERM);
  if (!term) return ZYL_ERR_TYPE_UNKNOWN;
  const ZylClDocReference whole(doc.getStartPosition(), size);
  if (!engine_->getATDocData().createAnnotation(*term, whole)) return ZYL_ERR_ANNOTATION_ALLOCATION;
  return 0;
}

int QSXClZylQuery::finishedRetrievingResults() {
  QSX_ZYLQUERY_BARRIER("QSXClZylQuery::finishedRetrievingResults()", {
    if (!engine_) return ZYL_ERR_ENGINE_NOT_INITIALIZED;
    return static_cast<int>(engine_->resetDocData());
  })
}

// ---------------------------------------------------------------- thesaurus settings

int QSXClZylQuery::writeThesaurusKey(const char *key, const std::string &value,
                                     int deferReconfig) {
  if (!engine_) return 0;
  ZylClConfigTypes section(configCtrl_, kThesaurusType);
  if (section.init() != 0) return 0;
  std::string former;
  const bool hadFormer = section.extractValue(key, former) == 0;
  if (section.assignValue(key, value.c_str()) != 0) return 0;
  if (deferReconfig) return 1;
  if (!engineUsed_) {
    // A delay-loaded plug-in is loaded by its first document: process one before reconfig().
    static const char kDummy[2] = {0x20, 0x20};
    if (engine_->getDocData().addDoc(kDummy, sizeof kDummy, ZylClLanguage(31, 1),
                                     ZylClCCSID(ZylClCCSID::UCS2), nullptr) == 0)
      (void)engine_->processDocData();
    (void)engine_->resetDocData();
    engineUsed_ = 1;
  }
  reconfigured_ = engine_->reconfig() == 0;
  if (reconfigured_) return 1;
  // Invariant (1): the key takes its former value again; the section stays marked changed, so
  // the next reconfig hands the plug-in the former settings.
  if (hadFormer) {
    (void)section.assignValue(key, former.c_str());
  } else if (ZylClConfigCtrl::Section *s = configCtrl_.findSection(section.getName())) {
    for (size_t i = 0; i < s->options.size(); ++i) {
      if (ZylClConfigCtrl::sameName(s->options[i].key, key)) {
        s->options.erase(s->options.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  return 0;
}

int QSXClZylQuery::thesaurusSetName(const OsClFilename &name, int deferReconfig) {
  if (sameName(name, currentName_, name.isCaseSensitive())) return nameResult_;
  if (!writeThesaurusKey("ThesBaseName", name.getAsCString(), deferReconfig)) return 0;
  currentName_ = name;
  nameResult_ = 1;
  relationResult_ = 1;
  depthResult_ = 1;
  return nameResult_;
}

int QSXClZylQuery::thesaurusSetDepth(unsigned depth, int deferReconfig) {
  if (depth == currentDepth_) return depthResult_;
  char text[16];
  std::snprintf(text, sizeof text, "%i", static_cast<int>(depth));
  if (!writeThesaurusKey("Depth", text, deferReconfig)) return 0;
  currentDepth_ = depth;
  depthResult_ = 1;
  return depthResult_;
}

int QSXClZylQuery::thesaurusSetRelation(const std::string &relation, int deferReconfig) {
  if (relation == currentRelation_) return relationResult_;
  if (!writeThesaurusKey("RelationName", relation, deferReconfig)) return 0;
  currentRelation_ = relation;
  relationResult_ = 1;
  return relationResult_;
}

int QSXClZylQuery::thesaurusReset() {
  if (!thesaurusSetName(configuredName_, 1) || !thesaurusSetDepth(configuredDepth_, 1) ||
      !thesaurusSetRelation(configuredRelation_, 1))
    return 0;
  if (!engine_) return 0;
  // A reconfig hands the plug-ins the sections changed since the last one and reads the filters
  // again from the control: with nothing changed since a successful one it changes nothing.
  if (reconfigured_ && !anySectionChanged(configCtrl_)) return 1;
  reconfigured_ = engine_->reconfig() == 0;
  return reconfigured_ ? 1 : 0;
}
