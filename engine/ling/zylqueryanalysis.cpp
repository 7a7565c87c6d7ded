// The native query analysis: query-model tokens into internal query tokens.
//
// Purpose: every search term goes through the linguistic services (queryThesaurusSetRelation
// for a thesaurus term that names a relation, then queryProcess and queryRetrieveOutputItemList)
// with at most one expansion task, chosen by its kind; the analysed words become one search-term
// token. Criteria that yield nothing leave no trace: the token list drops the operator before
// them, and brackets that close at once vanish with it.
//
// Design: the tokens go to the main list through its addToken, which owns them from then on and
// cleans the sequence (inttokenlist.h). What a method builds before it appends is held by a
// unique_ptr, so an exception deletes it; what was appended stays.
//
// Invariants:
// (1) Each term sets at most one task bit: plain 3 (inflections) for the match kinds 0 and 6,
//     synonym 1, thesaurus 0, soundex 2.
// (2) A negated criterion appends its closing bracket only when its section token opened the
//     caret group "(^": a token stream never holds a ")" without its "(".
// (3) A proximity group of which nothing survived leaves the main list as it was, less a
//     trailing operator: like an empty criterion, it never leaves an operator that joins nothing.
// (4) A free-text argument goes only to a free-text list: a Boolean query, which has none,
//     refuses it (428) before the term is analysed.
#include "engine/ling/zylqueryanalysis.h"

#include <cstdio>
#include <memory>

#include "engine/index/argument.h"
#include "engine/index/querytoken.h"
#include "engine/ling/intattribute.h"
#include "engine/ling/intsearchterm.h"
#include "engine/ling/lingservices.h"
#include "engine/server/environment.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxqazyl";
const char kAttributeModule[] = "qsxqanad";
const char kAttributeFn[] = "QSXZylQueryAnalysis::analyze(const QSXAttributeCriterion&)";
enum : unsigned short { kComponent = 22, kClass = 21 };

// Task bits (QSXEnExpansionTask).
enum : unsigned { kThesaurusTask = 0, kSynonymTask = 1, kSoundexTask = 2, kInflectionTask = 3 };

// The query-model tokens reach the analysis as const; the analysis marks their terms (mask codes,
// the free-text query type) and the search-term tokens step the terms' separators, as the query
// that owns them expects.
template <class T>
T &mutableTerm(const T &term) {
  return const_cast<T &>(term);
}

bool isLoneMask(const QSXClZylQueryTerm &word) { return word.get_text().length() == 1; }

// The first output item's terms when the term survives the drop rules, else null. `masked`:
// a lone one-unit word is dropped when the mark (plain) or the word's own mark (soundex) is set.
enum class DropRule { NoTerm, MarkedLoneWord, MaskedLoneWord };
bool dropped(const QSXClZylQueryOutputItemList &items, DropRule rule, bool mark) {
  if (items.empty()) return true;
  const QSXClZylQueryTermList &terms = items.at(0).get_terms();
  if (terms.empty()) return true;
  if (terms.size() != 1) return false;
  switch (rule) {
    case DropRule::MarkedLoneWord: return mark && isLoneMask(terms.front());
    case DropRule::MaskedLoneWord: return terms.front().isMasked() && isLoneMask(terms.front());
    case DropRule::NoTerm: break;
  }
  return false;
}

// Runs one term through the services and answers its output items, or null when dropped.
std::unique_ptr<QSXClZylQueryOutputItemList> process(QSXLingServices &ling, const QSXSearchTermBase &term,
                                                     unsigned task, bool taskSet, bool mark,
                                                     DropRule rule) {
  QSXClExpansionTasksBitset tasks;
  if (taskSet) tasks.set(task);
  const QSXString &text = term.get_text();
  ling.queryProcess(text.getData(), text.length(), QSXEnumLanguage(term.get_language()),
                    QSXEnumCCSID(term.get_CCSID()), tasks, mark);
  auto items = std::make_unique<QSXClZylQueryOutputItemList>();
  ling.queryRetrieveOutputItemList(*items);
  if (dropped(*items, rule, mark)) return nullptr;
  return items;
}

void traceValue(QSXFunctionTrace &trace, const char *label, float value) {
  if (!QSXTrace::_init) return;
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  trace << label << static_cast<const char *>(text);
}

// The value of a condition read as the attribute type `type`; 1804 for a type without values.
float convert(const QSXAttributeCondition &condition, QSXAttrType type) {
  switch (type) {
    case QSX_ATTR_DATE: return condition.analyzeDate();
    case QSX_ATTR_TIME: return condition.analyzeTime();
    case QSX_ATTR_INTEGER: return condition.analyzeInteger();
    case QSX_ATTR_FLOAT: return condition.analyzeFloat();
    default: QSX_THROW(kAttributeModule, kAttributeFn, 1804);
  }
}

}  // namespace

QSXZylQueryAnalysis::QSXZylQueryAnalysis(QSXSMEnvironment &environment, QSXIntQueryTokens *query)
    : ling_(environment.get_lingServices()), query_(query) {}

QSXZylQueryAnalysis::QSXZylQueryAnalysis(QSXLingServices *services, QSXIntQueryTokens *query)
    : ling_(services), query_(query) {}

QSXZylQueryAnalysis::~QSXZylQueryAnalysis() = default;

void QSXZylQueryAnalysis::dropTrailingOperator() const {
  QSXIntQueryTokenList4SM &list = tokens();
  if (!list.empty() && list.at(list.size() - 1).kind() == QSX_INT_OPERATOR) list.removeLast();
}

// ---------------------------------------------------------------------------------------------
// Structure tokens and criteria

void QSXZylQueryAnalysis::analyze(const QSXSubqueryToken &token) {
  tokens().addToken(new QSXIntSubqueryToken(token.getType()));
}

void QSXZylQueryAnalysis::analyze(const QSXOperatorToken &token) {
  tokens().addToken(new QSXIntOperatorToken(token.getType(), 0));
}

void QSXZylQueryAnalysis::analyze(const QSXQueryCriterion &criterion) {
  QSXFunctionTrace trace(kComponent, kClass, "analyze_QSXQueryCriterion");
  std::unique_ptr<QSXIntQueryToken> argument(
      criterion.get_argument() ? analyze(*criterion.get_argument()) : nullptr);
  if (!argument) {
    dropTrailingOperator();
    return;
  }
  if (!criterion.get_sections().isNull())
    tokens().addToken(new QSXIntSectionToken(criterion.get_sections().get()));
  tokens().addToken(argument.release());
}

void QSXZylQueryAnalysis::analyze(const QSXNegatedQueryCriterion &criterion) {
  QSXFunctionTrace trace(kComponent, kClass, "analyze_QSXNegatedQueryCriterion");
  std::unique_ptr<QSXIntQueryToken> argument(
      criterion.get_argument() ? analyze(*criterion.get_argument()) : nullptr);
  if (!argument) {
    dropTrailingOperator();
    return;
  }
  bool caretGroup = false;
  if (!criterion.get_sections().isNull()) {
    auto *section = new QSXIntSectionToken(criterion.get_sections().get());
    caretGroup = section->opensCaretGroup();
    tokens().addToken(section);
  }
  tokens().addToken(argument.release());
  if (caretGroup) tokens().addToken(new QSXIntSubqueryToken(QSX_TOKEN_CLOSE));  // invariant (2)
}

void QSXZylQueryAnalysis::analyze(const QSXProximityQueryCriterion &criterion) {
  QSXFunctionTrace trace(kComponent, kClass, "analyze_QSXProximityQueryCriterion");
  QSXIntQueryTokenList4SM &list = tokens();
  const bool sections = !criterion.get_sections().isNull();
  if (sections) list.addToken(new QSXIntSectionToken(criterion.get_sections().get()));
  list.addToken(new QSXIntSubqueryToken(QSX_TOKEN_OPEN));
  bool added = false;
  for (size_t i = 0; i < criterion.numberOfArguments(); ++i) {
    std::unique_ptr<QSXIntQueryToken> argument(analyze(criterion.argumentAt(i)));
    if (!argument) {
      dropTrailingOperator();
      continue;
    }
    if (added) list.addToken(new QSXIntOperatorToken(criterion.getType(), 0));
    list.addToken(new QSXIntSubqueryToken(QSX_TOKEN_OPEN));
    list.addToken(argument.release());
    list.addToken(new QSXIntSubqueryToken(QSX_TOKEN_CLOSE));
    added = true;
  }
  if (added) {
    list.addToken(new QSXIntSubqueryToken(QSX_TOKEN_CLOSE));
    return;
  }
  // Invariant (3): the opening bracket, and the section token before it; then, as after an
  // empty criterion, the operator that would now join nothing.
  list.removeLast();
  if (sections) list.removeLast();
  dropTrailingOperator();
}

void QSXZylQueryAnalysis::analyze(const QSXAttributeCriterion &criterion) {
  QSXFunctionTrace trace(kComponent, kClass, "analyzeAttributeCriterion");
  if (criterion.numberOfConditions() == 0) QSX_THROW(kAttributeModule, kAttributeFn, 1802);
  QSXIntQueryTokenList4SM &list = tokens();
  list.addToken(new QSXIntAttributeDelimiter(QSXIntAttributeDelimiter::START));
  for (size_t i = 0; i < criterion.numberOfConditions(); ++i) {
    const QSXAttributeArgument &argument = criterion.conditionAt(i);
    QSXSectionNames *names = argument.get_sections().get();
    if (!names) QSX_THROW(kAttributeModule, kAttributeFn, 1801);
    const QSXAttrType type = names->numberOfGroups() ? names->groupAt(0).get_attributeType() : QSX_ATTR_NONE;
    for (unsigned n = argument.get_openCount(); n; --n) list.addToken(new QSXIntSubqueryToken(QSX_TOKEN_OPEN));
    const QSXAttributeCondition &first = argument.valueAt(0);
    const float value1 = convert(first, type);
    traceValue(trace, " 1st attribute value ", value1);
    list.addToken(new QSXIntSectionToken(names));
    if (argument.get_valueCount() == 1) {
      list.addToken(new QSXIntNumericToken(value1, first.get_comparison()));
    } else if (argument.get_valueCount() == 2) {
      const QSXAttributeCondition &second = argument.valueAt(1);
      const float value2 = convert(second, type);
      traceValue(trace, " 2nd attribute value ", value2);
      list.addToken(new QSXIntNumericToken(value1, first.get_comparison(), value2, second.get_comparison()));
    }
    for (unsigned n = argument.get_closeCount(); n; --n) list.addToken(new QSXIntSubqueryToken(QSX_TOKEN_CLOSE));
    if (argument.isFollowedByOperator()) {
      const QSXTokenType op = argument.get_followingOperator().getType();
      if (op != QSX_TOKEN_AND && op != QSX_TOKEN_OR) QSX_THROW(kAttributeModule, kAttributeFn, 1800);
      list.addToken(new QSXIntOperatorToken(op, 0));
    }
  }
  list.addToken(new QSXIntAttributeDelimiter(QSXIntAttributeDelimiter::END));
}

QSXIntQueryToken *QSXZylQueryAnalysis::analyze(const QSXSearchArgument &argument) {
  QSXFunctionTrace trace(kComponent, kClass, "analyze_QSXSearchArgument");
  auto token = std::make_unique<QSXIntSearchArgument>(argument.get_combination());
  QSXSearchArgument &terms = mutableTerm(argument);
  for (size_t i = 0; i < terms.numberOfTerms(); ++i)
    if (QSXIntZylSearchTerm *term = convert2Int(&terms.termAt(i))) token->addTerm(term);
  return token->numberOfTerms() ? token.release() : nullptr;
}

void QSXZylQueryAnalysis::analyze(const QSXFreeTextArgument &argument) {
  static const char kFn[] = "QSXZylQueryAnalysis::analyze(const QSXFreeTextArgument&)";
  QSXFunctionTrace trace(kComponent, kClass, "analyze_QSXFreeTextArgument");
  QSXIntQueryTokenList4SM *freeText = query_->freeTextTokens();
  if (!freeText) QSX_THROW(kModule, kFn, 428);  // invariant (4)
  QSXSearchTermBase &term = mutableTerm(argument.get_term());
  term.get_qualifier().get_separator().set_queryType(QSX_QUERY_TYPE_FREETEXT);
  QSXIntZylSearchTerm *token = convert2Int(&term);
  if (!token) QSX_THROW(kModule, kFn, 420);
  freeText->addToken(new QSXIntFreeTextArgument(token, argument.get_sections().get()));
}

// ---------------------------------------------------------------------------------------------
// Terms

QSXIntZylSearchTerm *QSXZylQueryAnalysis::convert2Int(QSXSearchTermBase *term) {
  QSXFunctionTrace trace(kComponent, kClass, "convert2Int");
  // A term of precision 'S' (the any-order option) finds its words in one sentence in any order:
  // its words are joined by the same-sentence operator where a phrase has the distance operator.
  QSXSentenceSeparator &separator = term->get_qualifier().get_separator();
  if (term->get_qualifier().get_precision() == 'S' &&
      separator.get_queryType() == QSX_QUERY_TYPE_ADJACENT)
    separator.set_queryType(QSX_QUERY_TYPE_SENTENCE);
  switch (term->getTermType()) {
    case QSXSearchTermBase::plain: return analyzeSearchTerm(static_cast<QSXSearchTerm &>(*term));
    case QSXSearchTermBase::synonym: return analyzeSynonymSearchTerm(static_cast<QSXSynonymSearchTerm &>(*term));
    case QSXSearchTermBase::thesaurus:
      return analyzeThesaurusSearchTerm(static_cast<QSXThesaurusSearchTerm &>(*term));
    case QSXSearchTermBase::soundex: return analyzeSoundexSearchTerm(static_cast<QSXSoundexSearchTerm &>(*term));
  }
  QSX_THROW(kModule, "QSXZylQueryAnalysis::convert2Int(QSXSearchTermBase*)", 428);
}

QSXIntZylSearchTerm *QSXZylQueryAnalysis::analyzeSearchTerm(QSXSearchTerm &term) {
  QSXFunctionTrace trace(kComponent, kClass, "analyzeSearchTerm");
  term.encodeMasks();
  const unsigned char level = term.get_qualifier().get_processingLevel();
  const bool inflect = level == QSXSearchTermQualifier::levelLemma || level == QSXSearchTermQualifier::levelInflect;
  const bool mark = term.get_masks().isSingleCharMaskSet() || term.get_masks().isMultipleCharMaskSet();
  auto items = process(*ling_, term, kInflectionTask, inflect, mark, DropRule::MarkedLoneWord);
  return items ? new QSXIntZylSearchTerm(items.release(), term) : nullptr;
}

QSXIntZylSearchTerm *QSXZylQueryAnalysis::analyzeSynonymSearchTerm(QSXSynonymSearchTerm &term) {
  QSXFunctionTrace trace(kComponent, kClass, "analyzeSynonymSearchTerm");
  auto items = process(*ling_, term, kSynonymTask, true, false, DropRule::NoTerm);
  return items ? new QSXIntZylSearchTerm(items.release(), term) : nullptr;
}

QSXIntZylSearchTerm *QSXZylQueryAnalysis::analyzeThesaurusSearchTerm(QSXThesaurusSearchTerm &term) {
  QSXFunctionTrace trace(kComponent, kClass, "analyzeThesaurusSearchTerm");
  const QSXString *relation = term.get_relation();
  if (relation && relation->length() != 0) {
    const std::string name(relation->getData(), relation->length());
    if (ling_->queryThesaurusSetRelation(name.c_str()) == 0)
      QSX_THROW(kModule, "QSXZylQueryAnalysis::analyzeThesaurusSearchTerm(const QSXThesaurusSearchTerm&) const",
                804);
  }
  auto items = process(*ling_, term, kThesaurusTask, true, false, DropRule::NoTerm);
  return items ? new QSXIntZylSearchTerm(items.release(), term) : nullptr;
}

QSXIntZylSearchTerm *QSXZylQueryAnalysis::analyzeSoundexSearchTerm(QSXSoundexSearchTerm &term) {
  auto items = process(*ling_, term, kSoundexTask, true, false, DropRule::MaskedLoneWord);
  return items ? new QSXIntZylSearchTerm(items.release(), term) : nullptr;
}
