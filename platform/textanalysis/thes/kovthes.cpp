// kovthes: the thesaurus plug-in of the text-analysis framework.
//
// Purpose: relates every term annotation of a document to the words that a thesaurus dictionary
// of the thesaurus library (zprvlc32) relates to its text: each related word becomes a
// "ZYL_ThesaurusEntry" entry of the document, named in the term's "ZYL_TermRelatedTerms". The
// dictionaries are those the n-gram side reads, so one registered thesaurus serves both index
// kinds.
//
// Design:
//   - Settings come from the section "ZYL_AnnotationType:ZYL_ThesaurusEntry" (where the query
//     bridge's thesaurus setters write): ThesBaseName, a base name or a full name with its
//     directory; ThesPath, the directory of a base name (default: the resource manager's data
//     location); Depth (missing or 0: 1); RelationName, read as the n-gram query analysis reads a
//     thesaurus term's relation: empty every relation, "SYNONYM" the synonyms, "RELATED..." with
//     a number n the user relation n (1-128) of the symmetric class, "RELATED..." without a
//     number the related words. Any other name, a number out of range, or a Depth that is not a
//     number fails config (10018) and the plug-in keeps its former settings.
//   - A lookup is vltNUXTrefer with at most 100 words and no strength bound. The term's text is
//     converted into the dictionary's code page (vltNUXTgetInfo gives its code-page index); a
//     text that does not convert or is longer than 64 bytes has no related words, and so has a
//     word the dictionary does not hold. Every other lookup failure ends the document with a
//     plug-in code (10002 for a missing dictionary), logged with the library's message.
//   - Made when the target type "ZYL_ThesaurusEntry" is asked for.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/codepage/converter.h"
#include "common/fs/filename.h"
#include "platform/textanalysis/engine.h"
#include "platform/textanalysis/onetype.h"
#include "platform/textanalysis/plugin.h"
#include "platform/textanalysis/resource.h"
#include "platform/textanalysis/skeleton.h"
#include "thesaurus/nuxtmaint.h"
#include "thesaurus/nuxtrefer.h"
#include "thesaurus/nuxtstatus.h"

namespace {

const char kGenerated[] = "ZYL_ThesaurusEntry";
const char kRequired[] = "ZYL_Token";
const char *const kLanguages[] = {"en", "de", "fr", "es", "it", "nl", "pt", "da", "sv", "no",
                                  "fi", "is", "ca", "pl", "cs", "sk", "sl", "hr", "hu", "ro",
                                  "sq", "et", "lv", "lt", "tr", "vi", "sh", "ja", "ko", "zh"};

enum : uint32_t { kMaxWords = 100, kMaxWordBytes = sizeof(NUXT_WORD{}.text) };

// The CCSID of a dictionary's code-page index (the code pages a dictionary can be written in).
uint16_t ccsidOfCodePage(uint8_t codepage) {
  static const uint16_t kPairs[][2] = {{1, 942}, {2, 950},  {3, 949},  {4, 1381},
                                       {5, 850}, {7, 819},  {8, 1252}, {15, 500},
                                       {34, 1208}};
  for (const auto &p : kPairs)
    if (p[0] == codepage) return p[1];
  return 0;
}

// The plug-in code of a failed lookup.
uint32_t codeOfFailure(uint32_t retcode) {
  switch (retcode) {
    case NUXT_RC_NODICT: return ZYL_PLUGIN_ERR_DICTIONARY_NOT_FOUND;
    case NUXT_RC_MEMORY: return ZYL_PLUGIN_ERR_OUT_OF_MEMORY;
    case NUXT_RC_LOCKERR:
    case NUXT_RC_LOCKED: return ZYL_PLUGIN_ERR_FILE_LOCKED;
    case NUXT_RC_INTEGRITY:
    case NUXT_RC_VERSION: return ZYL_PLUGIN_ERR_FILE_FORMAT;
    case NUXT_RC_NAMELEN: return ZYL_PLUGIN_ERR_CONFIGURATION;
    default: return ZYL_PLUGIN_ERR_PROCESSING;
  }
}

struct Settings {
  std::string name;       // dictionary base name
  std::string directory;  // its directory
  int32_t depth = 1;
  uint8_t relations = 0;
  uint8_t userRelations = 0;
  std::vector<NUXT_CUSTOMREL> custom;
};

// The relation selection of a relation name; false for a name no relation answers to.
bool selectRelations(const std::string &relation, Settings &s) {
  s.custom.clear();
  s.relations = s.userRelations = 0;
  if (relation.empty()) {
    s.relations = NUXT_PATH_SYNONYM | NUXT_PATH_RELATED | NUXT_PATH_HIGHER | NUXT_PATH_LOWER;
    s.userRelations = NUXT_PATH_USER3 | NUXT_PATH_USER1 | NUXT_PATH_USER2;
    return true;
  }
  if (relation.compare(0, 7, "RELATED") == 0) {
    const size_t digit = relation.find_first_of("0123456789");
    if (digit == std::string::npos) {
      s.relations = NUXT_PATH_RELATED;
      return true;
    }
    unsigned n = 0;
    for (size_t i = digit; i < relation.size() && relation[i] >= '0' && relation[i] <= '9' && n <= 128;
         ++i)
      n = n * 10 + static_cast<unsigned>(relation[i] - '0');
    if (n < 1 || n > 128) return false;
    s.custom.push_back(NUXT_CUSTOMREL{5, static_cast<uint8_t>(n)});
    return true;
  }
  if (relation == "SYNONYM") {
    s.relations = NUXT_PATH_SYNONYM;
    return true;
  }
  return false;
}

class ZylClThesPlugin {
public:
  uint32_t init(ZylClEngine &engine, ZylClConfigPlugIn &configuration) {
    engine_ = &engine;
    return config(configuration);
  }

  uint32_t config(ZylClConfigPlugIn &configuration) {
    Settings next;
    const uint32_t rc = readSettings(configuration.getConfigCtrl(), next);
    if (rc) {
      if (engine_) engine_->getLogFacility().log(2, rc, "Thesaurus settings refused.");
      return rc;
    }
    settings_ = next;
    return 0;
  }

  uint32_t deInit(ZylClEngine &) { return 0; }

  uint32_t processDocData(ZylClEngine &engine, const ZylClTargetSetAT &,
                          const ZylClTargetSetTT &entryTargets) {
    engine_ = &engine;
    const ZylClATTypeData &types = engine.getATTypeData();
    const ZylClTableEntryType *entryType =
        types.prv_getPredefinedTableEntryType(ZYL_TE_THESAURUS_ENTRY);
    if (!entryTargets.contains(entryType)) return 0;
    const std::vector<ZylClAnnotation *> &terms =
        engine.getATDocData().getAnnotations(*types.prv_getPredefinedAnnotationType(ZYL_AT_TERM));
    if (terms.empty()) return 0;

    NUXT_STATUS st;
    nuxt_StatusClear(&st);
    NUXT_DICTINFO info;
    std::memset(&info, 0, sizeof info);
    (void)vltNUXTgetInfo(settings_.name.c_str(), settings_.directory.c_str(), nullptr, &info,
                         nullptr, &st);
    if (st.retcode) return failed(st);
    const uint16_t ccsid = ccsidOfCodePage(info.codepage);
    if (ccsid == 0) return failed(ZYL_PLUGIN_ERR_FILE_FORMAT, "Thesaurus code page unknown.");
    if (!toCodePage_ || ccsid != ccsid_) {
      toCodePage_.reset(new CoClUnicode2CodePageConverter(
          CoClCCSID(static_cast<CoClCCSID::CoEnCCSID>(ccsid))));
      ccsid_ = ccsid;
    }

    NUXT_PATH path;
    std::memset(&path, 0, sizeof path);
    path.relations = settings_.relations;
    path.userRelations = settings_.userRelations;
    path.customCount = static_cast<int32_t>(settings_.custom.size());
    path.custom = settings_.custom.empty() ? nullptr : settings_.custom.data();
    path.maxWords = kMaxWords;
    path.maxDepth = settings_.depth;
    entries_.resize(kMaxWords);

    NUXT_SEARCHBUF *search = nullptr;
    uint32_t rc = 0;
    ZylClTableEntryContainer &container = engine.getATDocData().getTableEntryContainer();
    for (ZylClAnnotation *term : terms) {
      NUXT_WORD word;
      if (!wordOf(*term, word)) continue;
      NUXT_WORDINF result = {entries_.data(), 0, {}};
      nuxt_StatusClear(&st);
      vltNUXTrefer(&search, settings_.name.c_str(), settings_.directory.c_str(), &word, &path,
                   nullptr, &result, &st);
      if (st.retcode == NUXT_RC_NOTFOUND) continue;  // no related words
      if (st.retcode) {
        rc = failed(st);
        break;
      }
      for (uint32_t i = 0; i < result.count && i < kMaxWords; ++i) {
        const NUXT_WORDENTRY &e = entries_[i];
        const size_t length = e.length < sizeof e.text ? e.length : sizeof e.text;
        if (related_.assign(e.text, length, ZylClCCSID(ccsid)) != 0) continue;
        term->getRelatedTermIds().push_back(container.addEntry(*entryType, related_));
      }
    }
    NUXT_STATUS released;
    nuxt_StatusClear(&released);
    vltNUXTrefer_Release(&search, &released);
    return rc;
  }

private:
  static uint32_t readSettings(ZylClConfigCtrl &ctrl, Settings &s) {
    ZylClConfigTypes section(ctrl, kGenerated);
    if (section.init() != 0) return ZYL_PLUGIN_ERR_CONFIG_ACCESS;
    std::string baseName;
    if (section.extractValue("ThesBaseName", baseName) != 0) return ZYL_PLUGIN_ERR_CONFIG_ACCESS;
    const OsClFilename full(baseName.c_str());
    char part[OS_PATH_BUFSIZE] = "";
    full.extractBaseName(part);
    s.name = part;
    part[0] = 0;
    full.extractPath(part, 1);
    std::string path;
    if (part[0])
      s.directory = part;
    else if (section.extractValue("ThesPath", path) == 0)
      s.directory = path;
    else if (ZylClResourceManager::hasInstance())
      s.directory = ZylClResourceManager::getInstance().getLocationData().getAsCString();
    int32_t depth = 1;
    const uint32_t rc = section.extractValue("Depth", depth);
    if ((rc != 0 && rc != ZYL_ERR_CONFIG_KEY_NOT_FOUND) || depth < 0)
      return ZYL_PLUGIN_ERR_CONFIGURATION;
    s.depth = depth == 0 ? 1 : depth;
    std::string relation;
    (void)section.extractValue("RelationName", relation);
    return selectRelations(relation, s) ? 0u : static_cast<uint32_t>(ZYL_PLUGIN_ERR_CONFIGURATION);
  }

  // The term's text in the dictionary's code page; false when it cannot be looked up.
  bool wordOf(const ZylClAnnotation &term, NUXT_WORD &word) {
    term.getDocReference().copyTextToUString(text_);
    if (text_.empty()) return false;
    char bytes[4 * kMaxWordBytes];
    const unsigned long inBytes = 2ul * text_.length();
    if (inBytes > 2ul * sizeof bytes) return false;
    const unsigned long n =
        toCodePage_->convertBytes(bytes, sizeof bytes, reinterpret_cast<const char *>(text_.data()),
                                  inBytes);
    if (toCodePage_->getError().errorId != 0 || n == 0 || n > kMaxWordBytes) return false;
    std::memset(&word, 0, sizeof word);
    std::memcpy(word.text, bytes, n);
    word.length = static_cast<uint16_t>(n);
    word.precision = 100;
    return true;
  }

  uint32_t failed(const NUXT_STATUS &st) {
    char message[NUXT_MESSAGE_MAX];
    NUXT_STATUS copy = st;
    vltNUXTgetMessage(5, &copy, message);
    return failed(codeOfFailure(st.retcode), message);
  }
  uint32_t failed(uint32_t code, const char *text) {
    if (engine_) engine_->getLogFacility().log(2, code, text);
    return code;
  }

  ZylClEngine *engine_ = nullptr;
  Settings settings_;
  std::unique_ptr<CoClUnicode2CodePageConverter> toCodePage_;
  uint16_t ccsid_ = 0;
  std::vector<NUXT_WORDENTRY> entries_;
  ZylClUString text_;
  ZylClUString related_;
};

}  // namespace

PLUG_EXPORT_OBJECT_ENTRIES(ZylClThesPlugin)

ZYL_ONE_TYPE_PLUGIN_EXPORTS("KOV Thesaurus Plugin",
                            "This plugin relates terms to the words of a thesaurus dictionary.",
                            kGenerated, kRequired, kLanguages)
