// qsxjqand: the n-gram query analysis: words and the search order.
//
// (1) Purpose: turn the criteria, operators and brackets of a parsed query into the n-gram
//     engine's structured words and the order string that combines them by number.
// (2) Design: criteria write their term groups; each kept term becomes one word and one number;
//     blank terms are dropped and the operator or bracket they leave dangling is removed, so
//     the order string stays well formed. Thesaurus terms open a parenthesis whose first word is
//     the term itself (no joining operator before it) and whose further words are its related
//     words (queryanalysis_thesaurus.cpp). Attribute criteria go to the items
//     (queryanalysis_items.cpp).
// (3) Invariants: (1) both order strings stay zero-terminated and within 32768 bytes (778
//     before any write past it); (2) word k of the order string is entry k-1 of the term array;
//     (3) a word's text is owned by the query (term array buffer or thesaurus word information),
//     never by the token list, which may be freed before the query.
// (4) The code pages of the scope's indexes are read once per analysis (they do not change while
//     a query is analysed); the checks against each term's CCSID run for every term.
#include "engine/ngram/queryanalysis.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/codepage/converter.h"
#include "engine/server/administration.h"
#include "engine/server/environment.h"
#include "engine/server/srchindex.h"
#include "engine/server/vltcpgsupport.h"
#include "engine/server/vltstatus.h"
#include "ngram/store/vltmaint.h"
#include "services/error/exception.h"
#include "services/records/config.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxjqand";
const unsigned short kComponent = 26;
const unsigned short kClass = 5;
// The longest text a word record holds (its length is a signed 16-bit field).
const unsigned long kMaxWordLength = 0x7FFF;
// The code page recorded for a scope entry that is not searched.
const int kNotSearched = -2;

void terminate(ReqParms &o) {
  if (o.length < ReqParms::textSize)
    o.text[o.length] = 0;
  else
    o.spare = 0;
}

// Appends `s` (invariant (1)).
void append(ReqParms &o, const char *s) { QSXVLTQueryAnalysis::appendText(o, s); }

void cut(ReqParms &o, size_t n) {
  o.length = static_cast<uint16_t>(n <= o.length ? o.length - n : 0);
  terminate(o);
}

char lastChar(const ReqParms &o) { return o.length ? o.text[o.length - 1] : 0; }

// One byte of `text` converted to UTF-8: the first byte of its form (1202 on failure).
char firstUtf8Byte(CoClCodePage2UTF8Converter &conv, char c, const char *fn) {
  char out[16] = {0};
  conv.convertBytes(out, sizeof out, &c, 1);
  if (conv.getError().isError()) QSX_THROW_WARNING(kModule, fn, 1202);
  return out[0];
}

} // namespace

void QSXVLTQueryAnalysis::appendText(ReqParms &o, const char *s) {
  const size_t n = std::strlen(s);
  o.ensure(n);
  std::memcpy(o.text + o.length, s, n);
  o.length = static_cast<uint16_t>(o.length + n);
  terminate(o);
}

QSXVLTQueryAnalysis::QSXVLTQueryAnalysis(QSXVLTIntQuery &query) : query_(query) {}

QSXVLTQueryAnalysis::~QSXVLTQueryAnalysis() = default;

// ---------------------------------------------------------------------------------------------
// Tokens

void QSXVLTQueryAnalysis::analyze(const QSXSubqueryToken &token) { addOperator(token.getType()); }

void QSXVLTQueryAnalysis::analyze(const QSXOperatorToken &token) { addOperator(token.getType()); }

void QSXVLTQueryAnalysis::analyze(const QSXQueryCriterion &criterion) {
  if (const QSXSearchArgument *group = criterion.get_argument())
    analyze(query_.get_searchOrder(), *group, criterion.get_sections().get());
}

void QSXVLTQueryAnalysis::analyze(const QSXNegatedQueryCriterion &criterion) {
  if (const QSXSearchArgument *group = criterion.get_argument())
    analyze(query_.get_searchOrder(), *group, criterion.get_sections().get());
}

void QSXVLTQueryAnalysis::analyze(const QSXProximityQueryCriterion &criterion) {
  for (size_t i = 0; i < criterion.numberOfArguments(); ++i) {
    if (i > 0) addOperator(criterion.getType());
    analyze(query_.get_searchOrder(), criterion.argumentAt(i), criterion.get_sections().get());
  }
}

// ---------------------------------------------------------------------------------------------
// Operators

void QSXVLTQueryAnalysis::addOperator(QSXTokenType type) {
  ReqParms &o = query_.get_searchOrder();
  switch (type) {
  case QSX_TOKEN_PROXIMITY_2:
  case QSX_TOKEN_AND:
    if (o.length) append(o, " *");
    break;
  case QSX_TOKEN_PROXIMITY_3:
    if (o.length) append(o, " *1");
    break;
  case QSX_TOKEN_PROXIMITY_4:
    if (o.length) append(o, " *0");
    break;
  case QSX_TOKEN_OR:
    if (o.length) append(o, " +");
    break;
  case QSX_TOKEN_OPEN:
    append(o, " (");
    break;
  case QSX_TOKEN_CLOSE:
    if (lastChar(o) == '(') {
      cut(o, 2);
      removeTrailingOperator();
    } else {
      append(o, " )");
    }
    break;
  default:
    break;
  }
}

void QSXVLTQueryAnalysis::removeTrailingOperator() {
  QSXFunctionTrace trace(kComponent, kClass, "removeTrailingOperator");
  ReqParms &o = query_.get_searchOrder();
  if (!o.length) return;
  const char c = lastChar(o);
  if (c == '!' || c == '*' || c == '+' || c == '-')
    cut(o, 2);
  else if ((c == '0' || c == '1') && o.length >= 2 && o.text[o.length - 2] == '*')
    cut(o, 3);
}

// ---------------------------------------------------------------------------------------------
// Words

void QSXVLTQueryAnalysis::addToSearchOrderString(const QSXSearchTermBase &term, QSXTokenType type,
                                                 const char *text, uint16_t length,
                                                 QSXSectionNames *sections, char codepage) {
  const char *fn = "QSXVLTQueryAnalysis::addToSearchOrderString(QSXSearchTermBase&,QSXTokenType,"
                   "const char*,unsigned short,QSXSectionNames*,char)";
  QSXFunctionTrace trace(kComponent, kClass, "addToSearchOrderString");
  ReqParms &o = query_.get_searchOrder();
  const QSXSearchTermQualifier &q = term.get_qualifier();
  if (termsInGroup_ != 0) addOperator(type);
  if (q.isNegated()) {
    if (lastChar(o) == '*')
      o.text[o.length - 1] = '-';
    else
      append(o, " !");
  }
  char number[16];
  std::snprintf(number, sizeof number, " %u", static_cast<unsigned>(termNumber_ + 1));
  append(o, number);
  ++termNumber_;
  ++termsInGroup_;

  QSXVLTIntSearchTermArray &words = query_.get_termArray();
  words.addWord();
  const QSXSearchTerm *plain =
      term.getTermType() == QSXSearchTermBase::plain ? static_cast<const QSXSearchTerm *>(&term) : nullptr;
  const unsigned short ccsid = term.get_CCSID();
  if (codepage == 34) {
    CoClCodePage2UTF8Converter conv(CoClCCSID(static_cast<CoClCCSID::CoEnCCSID>(ccsid)));
    if (!conv.isSupported())
      QSX_THROW_WARNING(kModule, fn, 1201, std::to_string(static_cast<unsigned>(ccsid)).c_str());
    const unsigned long room = conv.getMaximumSizeForLength(length);
    char *buffer = new char[room + 1];
    words.addOwnedBuffer(buffer);
    const unsigned long n = conv.convertBytes(buffer, room, text, length);
    if (conv.getError().isError()) QSX_THROW_WARNING(kModule, fn, 1202);
    if (n > kMaxWordLength) QSX_THROW(kModule, fn, 778);
    words.setWord(buffer, static_cast<uint16_t>(n));
    words.setCodepage(34);
    if (plain) {
      const QSXMaskedSrchTermQualifier &m = plain->get_masks();
      if (m.isSingleCharMaskSet()) words.setSingleCharMask(firstUtf8Byte(conv, m.get_singleCharMask(), fn));
      if (m.isMultipleCharMaskSet())
        words.setMultipleCharMask(firstUtf8Byte(conv, m.get_multipleCharMask(), fn));
    }
  } else {
    char *buffer = new char[length + 1u];
    words.addOwnedBuffer(buffer);
    if (length) std::memcpy(buffer, text, length);
    buffer[length] = 0;
    words.setWord(buffer, length);
    words.setCodepage(ccsid);
    if (plain) {
      const QSXMaskedSrchTermQualifier &m = plain->get_masks();
      if (m.isSingleCharMaskSet()) words.setSingleCharMask(m.get_singleCharMask());
      if (m.isMultipleCharMaskSet()) words.setMultipleCharMask(m.get_multipleCharMask());
    }
  }
  static const int16_t kPrecision[] = {100, 50, 60, 70, 80, 90};
  const unsigned char level = q.get_matchingLevel();
  words.setPrecision(level >= 1 && level <= 5 ? kPrecision[level] : 100);
  words.setStartOption(q.isBoundary());
  words.setCaseSensitive(q.isCsens());
  words.setStemming(q.isEstem());
  words.setSectionNames(sections);
}

bool QSXVLTQueryAnalysis::prepareTerm(const QSXSearchTermBase &term, char &codepage) {
  const QSXCCSID ccsid = static_cast<QSXCCSID>(term.get_CCSID());
  const QSXString &text = term.get_text();
  if (text.length() > kMaxWordLength)
    QSX_THROW(kModule, "QSXVLTQueryAnalysis::analyzeSearchTerm(QSXSearchTermBase&,QSXTokenType,QSXSectionNames*)", 778);
  checkCodepage(ccsid, codepage);
  checkBoundaryFlag(term.get_qualifier().isBoundary(), ccsid);
  if (checkForBlankSearchTerm(ccsid, text.getData(), static_cast<uint16_t>(text.length()))) {
    if (termsInGroup_ != 0) removeTrailingOperator();
    return false;
  }
  return true;
}

void QSXVLTQueryAnalysis::analyzeSearchTerm(const QSXSearchTermBase &term, QSXTokenType type,
                                            QSXSectionNames *sections) {
  QSXFunctionTrace trace(kComponent, kClass, "analyzeSearchTerm");
  char codepage = 0;
  if (!prepareTerm(term, codepage)) return;
  const QSXString &text = term.get_text();
  addToSearchOrderString(term, type, text.getData(), static_cast<uint16_t>(text.length()), sections,
                         codepage);
}

void QSXVLTQueryAnalysis::analyzeSearchTerm(const QSXThesaurusSearchTerm &term, QSXTokenType type,
                                            QSXSectionNames *sections) {
  QSXFunctionTrace trace(kComponent, kClass, "analyzeSearchTerm");
  char codepage = 0;
  if (!prepareTerm(term, codepage)) return;
  if (termsInGroup_ != 0) addOperator(type);
  addOperator(QSX_TOKEN_OPEN);
  // The term is the first word of its parenthesis: no operator joins it to the open bracket.
  const int16_t outer = termsInGroup_;
  termsInGroup_ = 0;
  const QSXString &text = term.get_text();
  addToSearchOrderString(term, type, text.getData(), static_cast<uint16_t>(text.length()), sections,
                         codepage);
  doThesaurusExpansion(&term, type, sections, codepage);
  addOperator(QSX_TOKEN_CLOSE);
  termsInGroup_ = static_cast<int16_t>(outer + termsInGroup_);
}

// ---------------------------------------------------------------------------------------------
// Checks

void QSXVLTQueryAnalysis::locateIndex(const QSXIndexID &id, std::string &name, std::string &dataPath) {
  QSXAdministration admin(query_.get_environment(), id);
  admin.init();
  admin.refresh();
  name.assign(id.get_value(), id.get_length());
  dataPath = admin.get_indexInfo().get_dataPath().get_value();
}

int QSXVLTQueryAnalysis::indexCodepage(size_t i) {
  if (i < codepages_.size()) return codepages_[i];
  const QSXScopeEntryBase &entry = query_.get_scope()->entryAt(i);
  if (!entry.isAccessible() && entry.get_returnCode() != 0) {
    // An index the builder found unusable is not searched: it has no code page to agree with.
    codepages_.push_back(kNotSearched);
    return kNotSearched;
  }
  std::string name, path;
  const QSXIndexID &id = entry.get_indexID();
  if (opened_ && i < opened_->size() && !(*opened_)[i].isNull() &&
      (*opened_)[i]->get_indexID() == id) {
    name.assign(id.get_value(), id.get_length());
    path = (*opened_)[i]->get_dataPath().get_value();
  } else {
    locateIndex(id, name, path);
  }
  QSXVLTCreateParam cparm;
  QSXVLTStatus status;
  int32_t docnum[2] = {0, 0};
  VLTgetIndexInfo(name.c_str(), path.c_str(), cparm.get(), docnum, nullptr, status.get());
  int codepage = static_cast<unsigned char>(cparm.get_codepage());
  if (status.failed()) {
    if (docnum[0] != 0 || docnum[1] != 0) status.throwQSXException();
    codepage = -1;  // an index without documents: no code page to check against
  }
  codepages_.push_back(codepage);
  return codepage;
}

void QSXVLTQueryAnalysis::checkCodepage(QSXCCSID ccsid, char &codepage) {
  QSXFunctionTrace trace(kComponent, kClass, "checkCodepage");
  codepage = 0;
  const size_t n = query_.get_scope()->numberOfEntries();
  for (size_t i = 0; i < n; ++i) {
    const int cp = indexCodepage(i);
    if (cp == kNotSearched) continue;
    if (cp < 0) return;
    codepage = static_cast<char>(cp);
    if (cp != 34 && QSXVLTCpgSupport::mapVLTCodepage(ccsid) != codepage)
      QSX_THROW(kModule, "QSXVLTQueryAnalysis::checkCodepage(QSXCCSID,char&)", 441);
  }
}

void QSXVLTQueryAnalysis::checkBoundaryFlag(int flag, QSXCCSID ccsid) {
  if (flag && ccsid != 949 && ccsid != 970 && ccsid != 1363)
    QSX_THROW(kModule, "QSXVLTQueryAnalysis::checkBoundaryFlag(int,QSXCCSID)", 444);
}

bool QSXVLTQueryAnalysis::checkForBlankSearchTerm(QSXCCSID ccsid, const char *text, uint16_t length) {
  QSXFunctionTrace trace(kComponent, kClass, "checkForBlankSearchTerm");
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  const QSXDbcsCodePage *dbcs = isCodePageDbcs(ccsid);
  for (uint16_t i = 0; i < length;) {
    if (p[i] == 0x20) {
      ++i;
    } else if (dbcs && i + 1 < length && p[i] == dbcs->blank[0] && p[i + 1] == dbcs->blank[1]) {
      i = static_cast<uint16_t>(i + 2);
    } else {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Term groups

void QSXVLTQueryAnalysis::analyze(ReqParms &order, const QSXSearchArgument &group,
                                  QSXSectionNames *sections) {
  QSXFunctionTrace trace(kComponent, kClass, "analyze");
  termsInGroup_ = 0;
  const size_t n = group.numberOfTerms();
  if (n > 1) append(order, " (");
  for (size_t i = 0; i < n; ++i) {
    const QSXSearchTermBase &term = group.termAt(i);
    if (term.getTermType() == QSXSearchTermBase::thesaurus)
      analyzeSearchTerm(static_cast<const QSXThesaurusSearchTerm &>(term), group.get_combination(),
                        sections);
    else
      analyzeSearchTerm(term, group.get_combination(), sections);
  }
  if (n > 1) {
    if (termsInGroup_ != 0) {
      append(order, " )");
    } else {
      cut(order, 2);
      removeTrailingOperator();
    }
  } else if (termsInGroup_ == 0) {
    removeTrailingOperator();
  }
}
