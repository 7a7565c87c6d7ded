// Text-analysis master configuration writer.
//
// Purpose: the text-analysis framework reads one configuration file, "kovzyl.tcf". The server
// instance keeps a master copy written from the template below; each index of a type with text
// analysis (1 LING, 3 PREC, 7 NORM) gets a copy that holds the two application sections of its
// type under the names "ZYL_Application:UPDATE" and "ZYL_Application:QUERY" and every other
// section unchanged.
//
// Design: the template is an ordered table of 137 entries; an entry is a section or an option
// of the section before it. The master is written through CoClIniFileSave, whose close()
// replaces the file as a whole (new file beside it, synced, renamed), so a failed write never
// leaves a truncated configuration. Option values of the template go out character by
// character, exactly as listed (right-aligned numbers keep their leading blanks, "$(DICTPATH)"
// stays unexpanded text), and an option with an empty value produces no line.
//
// File text: every section is an empty line and "[name]"; every option "key<TAB>= value",
// followed by "<TAB>; comment" when it has one. Keys carry their padding blanks; the two
// commented-out options of the PREC sections and "; ThesPath" have keys that begin with "; ",
// so the reader skips them as comment lines.
#include "services/config/zylconfig.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/base/syscalls.h"
#include "common/console/inifile.h"
#include "services/error/exception.h"
#include "services/error/holders.h"

namespace {
const char *const kModule = "qsxtcf";

struct ZylEntry {
  const char *name;
  const char *value;    // null for a section
  const char *comment;  // null when none
};

#define T3 "ZYL_Token, ZYL_Sentence, ZYL_Paragraph"
#define Q4 "ZYL_TokenInflectedForms, ZYL_ThesaurusEntry, ZYL_TokenSoundexString"
#define POOL "(bytes)"
#define NO_NORM "not needed as normalization is disabled"
#define NO_CASE "not needed as case conversion is disabled"
#define SEQ_U "zyl_tok, zyl_jux"
#define SEQ_Q "zyl_tok, zyl_jux, zyl_thes, zyl_soundex"
#define LANGS3 "ar:he:iw:ja:th:ko:zh_traditional:zh_simplified"

// The template, in file order. Padded keys are written out with their blanks.
const ZylEntry kTemplate[] = {
    {"ZYL", nullptr, nullptr},

    {"ZYL_Application:UPDATE:PREC", nullptr, nullptr},
    {"PlugInSequence", SEQ_U, nullptr},
    {"TargetTypesSet", T3, nullptr},
    {"FilterSet", "StwUseAllUpCs", nullptr},
    {"PreventDuplicateTargetTypes", "yes", nullptr},
    {"Normalize", "no", nullptr},
    {"; NormalizeUmlauts", "no", NO_NORM},
    {"ConvertToLowerCase", "no", nullptr},
    {"; ConvertAllUpperCaseToLowerCase", "yes", NO_CASE},
    {"MemPoolInstInitial", " 64000", POOL},
    {"MemPoolInstGrow   ", " 64000", POOL},
    {"MemPoolDocBufferInitial", " 96000", POOL},
    {"MemPoolDocBufferGrow", "128000", POOL},
    {"MemPoolDocMiscInitial", "128000", POOL},
    {"MemPoolDocMiscGrow", "128000", POOL},

    {"ZYL_Application:UPDATE:LING", nullptr, nullptr},
    {"PlugInSequence", SEQ_U, nullptr},
    {"TargetTypesSet", T3 ", ZYL_Lemma, ZYL_CompoundPart", nullptr},
    {"FilterSet", "StwUseAllUpCs", nullptr},
    {"PreventDuplicateTargetTypes", "yes", nullptr},
    {"Normalize", "yes", nullptr},
    {"NormalizeUmlauts", "yes", nullptr},
    {"ConvertToLowerCase", "yes", nullptr},
    {"ConvertAllUpperCaseToLowerCase", "yes", nullptr},
    {"MemPoolInstInitial", " 64000", POOL},
    {"MemPoolInstGrow   ", " 64000", POOL},
    {"MemPoolDocBufferInitial", " 96000", POOL},
    {"MemPoolDocBufferGrow", "128000", POOL},
    {"MemPoolDocMiscInitial", "128000", POOL},
    {"MemPoolDocMiscGrow", "128000", POOL},

    {"ZYL_Application:UPDATE:NORM", nullptr, nullptr},
    {"PlugInSequence", SEQ_U, nullptr},
    {"TargetTypesSet", T3, nullptr},
    {"FilterSet", "StwIgnAllUpCs", nullptr},
    {"PreventDuplicateTargetTypes", "yes", nullptr},
    {"Normalize", "yes", nullptr},
    {"NormalizeUmlauts", "yes", nullptr},
    {"ConvertToLowerCase", "yes", nullptr},
    {"ConvertAllUpperCaseToLowerCase", "no", nullptr},
    {"MemPoolInstInitial", " 64000", POOL},
    {"MemPoolInstGrow   ", " 64000", POOL},
    {"MemPoolDocBufferInitial", " 96000", POOL},
    {"MemPoolDocBufferGrow", "128000", POOL},
    {"MemPoolDocMiscInitial", "128000", POOL},
    {"MemPoolDocMiscGrow", "128000", POOL},

    {"ZYL_Application:QUERY:PREC", nullptr, nullptr},
    {"PlugInSequence", SEQ_Q, nullptr},
    {"TargetTypesSet", T3 ", ZYL_Synonym, " Q4, nullptr},
    {"FilterSet", "StwUseAllUpCs", nullptr},
    {"PreventDuplicateTargetTypes", "yes", nullptr},
    {"Normalize", "no", nullptr},
    {"; NormalizeUmlauts", "no", NO_NORM},
    {"ConvertToLowerCase", "no", nullptr},
    {"; ConvertAllUpperCaseToLowerCase", "yes", NO_CASE},
    {"MemPoolInstInitial", " 64000", POOL},
    {"MemPoolInstGrow   ", " 64000", POOL},
    {"MemPoolDocBufferInitial", "  8000", POOL},
    {"MemPoolDocBufferGrow", " 16000", POOL},
    {"MemPoolDocMiscInitial", " 64000", POOL},
    {"MemPoolDocMiscGrow", " 64000", POOL},

    {"ZYL_Application:QUERY:LING", nullptr, nullptr},
    {"PlugInSequence", SEQ_Q, nullptr},
    {"TargetTypesSet", T3 ", ZYL_Lemma, ZYL_Synonym, " Q4, nullptr},
    {"FilterSet", "StwUseAllUpCs", nullptr},
    {"PreventDuplicateTargetTypes", "yes", nullptr},
    {"Normalize", "yes", nullptr},
    {"NormalizeUmlauts", "yes", nullptr},
    {"ConvertToLowerCase", "yes", nullptr},
    {"ConvertAllUpperCaseToLowerCase", "yes", nullptr},
    {"MemPoolInstInitial", " 64000", POOL},
    {"MemPoolInstGrow   ", " 64000", POOL},
    {"MemPoolDocBufferInitial", "  8000", POOL},
    {"MemPoolDocBufferGrow", " 16000", POOL},
    {"MemPoolDocMiscInitial", " 64000", POOL},
    {"MemPoolDocMiscGrow", " 64000", POOL},

    {"ZYL_Application:QUERY:NORM", nullptr, nullptr},
    {"PlugInSequence", SEQ_Q, nullptr},
    {"TargetTypesSet", T3 ", ZYL_Synonym, " Q4, nullptr},
    {"FilterSet", "StwIgnAllUpCs", nullptr},
    {"PreventDuplicateTargetTypes", "yes", nullptr},
    {"Normalize", "yes", nullptr},
    {"NormalizeUmlauts", "yes", nullptr},
    {"ConvertToLowerCase", "yes", nullptr},
    {"ConvertAllUpperCaseToLowerCase", "no", nullptr},
    {"MemPoolInstInitial", " 64000", POOL},
    {"MemPoolInstGrow   ", " 64000", POOL},
    {"MemPoolDocBufferInitial", "  8000", POOL},
    {"MemPoolDocBufferGrow", " 16000", POOL},
    {"MemPoolDocMiscInitial", " 64000", POOL},
    {"MemPoolDocMiscGrow", " 64000", POOL},

    {"ZYL_PlugIn:ZYL_TOK", nullptr, nullptr},
    {"Filename", "kovtoknz", nullptr},
    {"UseAlternateTerritories", "yes", nullptr},
    {"TokenNumbersIncludeStopwords", "true", "stopwords are counted as token numbers"},
    {"IgnorePunctuationTokens", "true", "ignore punctuation tokens for KWE"},

    {"ZYL_PlugIn:ZYL_JUX", nullptr, nullptr},
    {"Filename                    ", "kovjux", nullptr},
    {"TraceCompId                 ", "201",
     "The trace component id for this plugin (200 < TraceCompId < 255)"},
    {"PreloadLanguages            ", "EN-US",
     "A list of all languages which should be pre-loaded at init-time in the form XX-YY (XX "
     "language, YY sublanguage/territory"},
    {"ReplyBufferSizeKB           ", "64", "The size (in KB) of the JUX reply buffer"},
    {"ScanInputForLines           ", "true",
     "enable/disable the (expensive) line-search pre-processing of input"},
    {"TokenNumbersIncludeStopwords", "true", "enable/disable counting of stopwords as tokens"},
    {"SetOnlyKWERelevantAttributes", "true", "enable/disable annotation of KWE relevant data"},
    {"DelayLoad                   ", "true", nullptr},
    {"GeneratedTypesForDelayedLoad",
     "ZYL_Token, ZYL_Sentence, ZYL_Paragraph, ZYL_Lemma, ZYL_Synonym, ZYL_CompoundPart, "
     "ZYL_TokenInflectedForms",
     nullptr},
    {"RequiredTypesForDelayedLoad ", "", nullptr},
    {"SupportedLanguagesForDelayedLoad",
     "ZYL_Token:" LANGS3 ", ZYL_Sentence:" LANGS3 ", ZYL_Paragraph:" LANGS3, nullptr},

    {"ZYL_PlugIn:ZYL_THES", nullptr, nullptr},
    {"Filename", "kovthes", nullptr},
    {"DelayLoad                   ", "true", nullptr},
    {"GeneratedTypesForDelayedLoad", "ZYL_ThesaurusEntry", nullptr},
    {"RequiredTypesForDelayedLoad ", "ZYL_Token", nullptr},

    {"ZYL_PlugIn:ZYL_SOUNDEX", nullptr, nullptr},
    {"Filename", "kovsndex", nullptr},
    {"DelayLoad                   ", "true", nullptr},
    {"GeneratedTypesForDelayedLoad", "ZYL_TokenSoundexString", nullptr},
    {"RequiredTypesForDelayedLoad ", "ZYL_Token", nullptr},

    {"ZYL_Filter:STWUSEALLUPCS", nullptr, nullptr},
    {"FilterType             ", "ZYL_FILTER_STW", nullptr},
    {"MinTokenLength         ", "3", "anything shorter will be considered stopword"},
    {"MinUpperCaseTokenLength", "3",
     "same as 'MinTokenLength': all uppercase tokens are no exceptions"},
    {"UseAlternateTerritories", "yes", nullptr},

    {"ZYL_Filter:STWIGNALLUPCS", nullptr, nullptr},
    {"FilterType             ", "ZYL_FILTER_STW", nullptr},
    {"MinTokenLength         ", "3", "anything shorter will be considered stopword"},
    {"MinUpperCaseTokenLength", "1", "all uppercase tokens with length >=1 are exceptions"},
    {"UseAlternateTerritories", "yes", nullptr},

    {"ZYL_AnnotationType:ZYL_ThesaurusEntry", nullptr, nullptr},
    {"; ThesPath", "$(DICTPATH)", nullptr},
    {"ThesBaseName", "kovthes", nullptr},
    {"RelationName", "", nullptr},
    {"Depth       ", "1", nullptr},

    {"ZYL_AnnotationType:ZYL_Token", nullptr, nullptr},
    {"GenerateInflectedForms", "false", "must be disabled initially"},
    {"GenerateSoundex       ", "false", "must be disabled initially"},

    {"EndOfFile", nullptr, nullptr},
};
static_assert(sizeof(kTemplate) / sizeof(kTemplate[0]) == 137, "the template has 137 entries");

#undef T3
#undef Q4
#undef POOL
#undef NO_NORM
#undef NO_CASE
#undef SEQ_U
#undef SEQ_Q
#undef LANGS3

const char *const kAppPrefix = "ZYL_Application:";

OsClFilename fileIn(const QSXLocation &dir) {
  return OsClFilename(dir.get_value(), QSXZylConfigFile::getZylConfigFileName());
}
}  // namespace

const char *QSXZylConfigFile::getZylConfigFileName() { return "kovzyl.tcf"; }
const char *QSXZylConfigFile::getZylConfigAppKeyForIndexUpdate() { return "UPDATE"; }
const char *QSXZylConfigFile::getZylConfigAppKeyForIndexQuery() { return "QUERY"; }

const char *QSXZylConfigFile::getTypeWord(QSXIndexType type) {
  switch (static_cast<unsigned>(type)) {
    case 1: return "LING";
    case 3: return "PREC";
    case 7: return "NORM";
    case 2:
    case 4:
      QSX_THROW(kModule, "QSXZylConfigFile::getTypeWord(QSXIndexType)", 118);
    default: return nullptr;
  }
}

const char *QSXZylConfigFile::getZylConfigAppKeyForMasterUpdate(QSXIndexType type) {
  switch (static_cast<unsigned>(type)) {
    case 1: return "UPDATE:LING";
    case 3: return "UPDATE:PREC";
    case 7: return "UPDATE:NORM";
    case 2:
    case 4:
      QSX_THROW(kModule, "QSXZylConfigFile::getZylConfigAppKeyForMasterUpdate(QSXIndexType)",
                118);
    default: return nullptr;
  }
}

const char *QSXZylConfigFile::getZylConfigAppKeyForMasterQuery(QSXIndexType type) {
  switch (static_cast<unsigned>(type)) {
    case 1: return "QUERY:LING";
    case 3: return "QUERY:PREC";
    case 7: return "QUERY:NORM";
    case 2:
    case 4:
      QSX_THROW(kModule, "QSXZylConfigFile::getZylConfigAppKeyForMasterQuery(QSXIndexType)",
                118);
    default: return nullptr;
  }
}

int QSXZylConfigFile::createZylMasterConfigFile(const OsClFilename &file) {
  CoClIniFileSave out(file);
  int ok = 1;
  for (const ZylEntry &e : kTemplate) {
    if (!e.value) {
      ok &= out.saveSection(e.name, nullptr);
      continue;
    }
    if (*e.value == '\0') continue;  // an empty value produces no line
    // The value goes out as listed, character by character (no quoting, no expansion).
    ok &= out.saveOption(e.name);
    for (const char *p = e.value; *p; ++p) ok &= out.saveChar(*p);
    ok &= out.saveComment(e.comment);
  }
  ok &= out.close();
  return ok ? 1 : 0;
}

int QSXZylConfigFile::createZylMasterConfigFile(const QSXLocation &directory) {
  return createZylMasterConfigFile(fileIn(directory));
}

int QSXZylConfigFile::createZylMasterConfigFileIfRequired(const QSXLocation &directory) {
  OsClFilename name = fileIn(directory);
  if (name.isExistent()) return 0;
  return createZylMasterConfigFile(name);
}

int QSXZylConfigFile::deleteZylConfigFile(const QSXLocation &directory) {
  OsClFilename name = fileIn(directory);
  if (coSysCalls().unlink(name.c_str()) != 0) return errno ? errno : -1;
  return 0;
}

int QSXZylConfigFile::copyZylMasterConfigFile(const QSXLocation &target, const QSXLocation &master,
                                              QSXIndexType type) {
  const char *word = getTypeWord(type);
  if (!word) return 1;

  CoClIniFile in(fileIn(master));
  CoClIniFileSave out(fileIn(target));
  if (!in.load()) {
    (void)out.close();  // the target is left as an empty file
    return 0;
  }

  const size_t prefixLen = std::strlen(kAppPrefix);
  bool updateDone = false, queryDone = false;
  int ok = 1;
  for (CoClIniFileSectionCursor sc(in); sc.isValid(); sc.setToNext()) {
    std::string name = sc.getSection();
    if (name.compare(0, prefixLen, kAppPrefix) == 0) {
      std::string rest = name.substr(prefixLen);
      bool *done = nullptr;
      if (rest.compare(0, 6, "UPDATE") == 0) done = &updateDone;
      else if (rest.compare(0, 5, "QUERY") == 0) done = &queryDone;
      if (done) {
        size_t at = name.find(word);
        if (*done || at == std::string::npos || at <= prefixLen) continue;
        *done = true;
        name.erase(at - 1);  // cut before the character that precedes the type word
      }
    }
    ok &= out.saveSection(name.c_str(), nullptr);
    for (CoClIniFileOptionCursor oc(sc); oc.isValid(); oc.setToNext())
      ok &= out.saveOption(oc.getOption(), oc.getValue(), oc.getComment());
  }
  ok &= out.close();
  return ok ? 1 : 0;
}
