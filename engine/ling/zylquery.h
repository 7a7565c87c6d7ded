// QSXClZylQuery: the search side's bridge to the text-analysis framework. It owns one framework
// engine configured from "kovzyl.tcf" and an application key, runs one query term at a time
// through it with a chosen set of expansion tasks, lets the caller change the thesaurus the
// engine uses (name, depth, relation) and turns the engine's annotations into an output item
// list (zylquery.cpp for the bridge, zylexpand.cpp for the expansion into output items).
//
// Calling order: construct, init, then per query term process, retrieveOutputItemList,
// finishedRetrievingResults; thesaurus setters and cut-off setters between terms; deInit and
// destruction at the end. One thread uses an object; it is never copied.
#pragma once
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/fs/filename.h"
#include "engine/ling/normalize.h"
#include "engine/ling/queryoutput.h"
#include "engine/ling/zylinterface.h"
#include "platform/textanalysis/config.h"
#include "platform/textanalysis/values.h"

class ZylClAnnotation;
class ZylClAnnotationType;
class ZylClDefinedAttribute;
class ZylClEngine;
class ZylClException;
class ZylClTypeBase;

// The expansion tasks of one query term: bit n is task n of QSXEnExpansionTask (0 thesaurus,
// 1 synonym, 2 soundex, 3 inflection, 4 lemma).
class QSXClZylQueryInput {
public:
  typedef std::bitset<5> QSXClExpansionTasksBitset;
};
typedef QSXClZylQueryInput::QSXClExpansionTasksBitset QSXClExpansionTasksBitset;

class QSXClZylQuery {
public:
  // The cut-off of one task: while not disabled, a number above 0 limits each expansion list of
  // the task's kind to that many items.
  struct TaskSetting {
    bool cutoffDisabled = false;
    uint32_t cutoffNumber = 0;
  };

  QSXClZylQuery();
  ~QSXClZylQuery();
  QSXClZylQuery(const QSXClZylQuery &) = delete;
  QSXClZylQuery &operator=(const QSXClZylQuery &) = delete;

  // Reads the configuration, replaces the engine, reads the normalisation options and the
  // thesaurus defaults of the section "ZYL_AnnotationType:ZYL_ThesaurusEntry" and registers the
  // expansion attributes. 0, a framework code, or 10018 for a Depth above 7, below 0 or not a
  // number. A
  // framework exception becomes a QSXException (5002 for one without a code).
  int init(const OsClFilename &configFile, const char *applicationKey);
  // Ends the engine's work (the engine object stays until the next init or the destructor).
  int deInit();
  // Runs `text` (`length` bytes in `ccsid`) in `language` through the engine with the target
  // types of tasks 0-3 switched by `tasks`; with addWholeTextTerm a term annotation over the
  // whole text is added first. The first form also makes `language` the query language.
  int process(const char *text, unsigned length, const ZylClLanguage &language,
              const ZylClCCSID &ccsid, QSXClExpansionTasksBitset tasks, int markMasking,
              int addWholeTextTerm);
  int process(const char *text, size_t length, const ZylClCCSID &ccsid,
              QSXClExpansionTasksBitset tasks, bool markMasking, bool addWholeTextTerm);
  // The analysed query of the last process as output items (zylexpand.cpp); 0.
  int retrieveOutputItemList(QSXClZylQueryOutputItemList &out);
  // Ends the engine's document: its code.
  int finishedRetrievingResults();

  // Thesaurus settings: 1 for success, 0 for failure. A value equal to the current one answers
  // the last result without writing. deferReconfig leaves the engine unreconfigured.
  int thesaurusSetName(const OsClFilename &name, int deferReconfig);
  int thesaurusSetDepth(unsigned depth, int deferReconfig);
  int thesaurusSetRelation(const std::string &relation, int deferReconfig);
  // Back to the configured thesaurus with one reconfiguration: 1, or 0 when a setter or the
  // reconfiguration failed.
  int thesaurusReset();

  void setCutoffNbr(QSXEnExpansionTask task, unsigned number);
  void setCutoffDisabled(QSXEnExpansionTask task, bool disabled);

  // Read access for the linguistic services and diagnostics.
  ZylClEngine *getEngine() const { return engine_.get(); }
  const ZylClLanguage &get_queryLanguage() const { return language_; }
  const OsClFilename &get_configuredThesaurusName() const { return configuredName_; }
  unsigned get_configuredThesaurusDepth() const { return configuredDepth_; }
  const std::string &get_configuredThesaurusRelation() const { return configuredRelation_; }
  int get_engineUsed() const { return engineUsed_; }
  const QSXZylNormalizeOptions &get_normalizeOptions() const { return normalize_; }
  // The text of the engine's last error; empty without an engine.
  std::string engineErrorText() const;

  // A framework exception caught in the method of `signature` at `line`: 5002 for one without a
  // code; otherwise throws the QSXException of its code (module "qsxzylquery"; inserts the
  // code's name, the exception's text and `engineText`), traced and logged first.
  static int convertZylException(const ZylClException &e, const char *signature,
                                 unsigned long line, const std::string &engineText);

private:
  // The registered rows of the expansion attribute table of one annotation level.
  struct AttributeRegistry {
    std::vector<const ZylClDefinedAttribute *> candidates;
    std::vector<const ZylClDefinedAttribute *> strings;
    std::vector<uint8_t> kinds;
    void clear() {
      candidates.clear();
      strings.clear();
      kinds.clear();
    }
  };

  TaskSetting &settingOf(QSXEnExpansionTask task);
  uint32_t readThesaurusConfiguration();
  void registerAttributes();
  void switchTargetTypes(QSXClExpansionTasksBitset tasks);
  uint32_t addWholeTextTerm();
  // Writes one key of the thesaurus section: 1 written (and the engine reconfigured unless
  // deferred), 0 failed (the key keeps its former value).
  int writeThesaurusKey(const char *key, const std::string &value, int deferReconfig);
  int convertException(const ZylClException &e, const char *signature, unsigned long line) {
    return convertZylException(e, signature, line, engineErrorText());
  }

  // Expansion into output items (zylexpand.cpp).
  void reParseString(const QSXClUString &text, QSXClZylQueryOutputItemList &out);
  void collectOutputItems(QSXClZylQueryOutputItemList &out, bool reParsing);
  void addExpansionItems(const ZylClAnnotation &annotation, QSXClZylQueryOutputItem *compound,
                         TaskSetting &setting, uint8_t kind, QSXClZylQueryTerm *term,
                         uint32_t tokenNumber, uint32_t sentenceNumber, uint32_t paragraphNumber);
  bool addExpansionItem(const ZylClUString &text, QSXClZylQueryOutputItemList &list,
                        uint32_t tokenNumber, uint32_t sentenceNumber, uint32_t paragraphNumber,
                        const TaskSetting &setting);
  void readExpansionValues(const ZylClAnnotation &annotation, uint8_t kind);
  void postProcessList(QSXClZylQueryOutputItemList &list);
  bool postProcessTerm(QSXClZylQueryTerm &term, uint8_t kind,
                       QSXClZylQueryOutputItem &replacement);

  std::map<uint8_t, TaskSetting> tasks_;
  AttributeRegistry tokenRows_;
  AttributeRegistry termRows_;
  std::unique_ptr<ZylClEngine> engine_;
  ZylClLanguage language_;
  OsClFilename configFile_;
  std::string applicationKey_;
  ZylClConfigCtrl configCtrl_;
  // The last thesaurus values handed to the engine.
  OsClFilename currentName_;
  std::string currentRelation_;
  unsigned currentDepth_ = 0;
  // The configured thesaurus (read by init).
  OsClFilename configuredName_;
  std::string configuredRelation_;
  unsigned configuredDepth_ = 0;
  int engineUsed_ = 0;
  int nameResult_ = 0;
  int relationResult_ = 1;
  int depthResult_ = 0;
  QSXZylNormalizeOptions normalize_;
  bool markMasking_ = false;
  // True when the last reconfig of the engine succeeded (false after init and deInit): the engine
  // then holds every setting of the control but those of sections marked changed since.
  bool reconfigured_ = false;
  // The engine's target types of tasks 0-3, found by name once: types are never removed from
  // the engine, a name never comes to name a second type, and a type a plug-in defines later is
  // looked for again while it is missing.
  const ZylClTypeBase *targetTypes_[4] = {nullptr, nullptr, nullptr, nullptr};
  // Reused by the expansion: the strings of one annotation's values, and a word's text.
  std::vector<ZylClUString> values_;
  ZylClUString word_;
  ZylClUString capitals_;  // a masked word of capitals as typed (qsxMaskKeepsCapitals)
};

// libFuzzer-shaped entry over an initialised bridge: byte 0 chooses a CCSID of a fixed list,
// byte 1 a language, byte 2 the task bits (low five bits) and the masking mark (bit 7); the rest
// is the query text, run through process, retrieveOutputItemList and finishedRetrievingResults.
// QSXExceptions are caught. Never crashes; returns 0.
int qsxZylQueryFuzzEntry(QSXClZylQuery &bridge, const uint8_t *data, size_t size);
