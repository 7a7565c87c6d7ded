// qsxqinpd: the query input scanner and parser.
//
// (1) Purpose: a search request carries its query as data-stream items (2-byte big-endian
//     length including the 5-byte header, 2-byte big-endian codepoint, kind byte). The scanner
//     turns each item into a token with its value; the parser, driven by the LALR(1) tables that
//     queryinput_gen.py makes from queryinput.grammar, checks the structure and builds the query
//     object model into the QSXQuery: scope, processing conditions, thesaurus options and the
//     tokens (criteria, operators, parentheses, free text, attribute criteria) in input order.
// (2) Design: parse is the table loop. A state whose only action is one reduction reduces
//     without a look-ahead; otherwise the scanner is asked for the next token, which is shifted,
//     reduces a rule, accepts or is a syntax error (116). A reduction runs the rule's action
//     (perform), frees the values of the rule's symbols and pushes the rule's symbol.
// (3) Invariants:
//     (a) The state and value stacks never hold more than 180 entries: a push onto a full
//         stack raises 425 (a Boolean query outside a group and an attribute expression keep
//         three entries per criterion-operator pair; see the grammar).
//     (b) Every value on the value stack and the look-ahead value owns what it points to; on
//         any exception parse frees them all, so nothing leaks; objects handed to the query
//         stay in it, objects the parser holds (scopes, criteria, sections) are freed with it.
//     (c) The scanner never reads behind the buffer's end: every item is read through the
//         checked reads of QSXBuffer after peek has checked its header (length at least 5,
//         item inside the data).
//     (d) No unset value reaches a term: the processing level of item 222 is one of the five
//         mapped codes, and items 222, 350, 360, 450 and the number items carry their data or
//         raise 116.
//     (e) The term settings are back at their defaults after every term, free-text argument
//         and section group.
// (4) Single thread: one parser per search request, on the search command's stack.
#include "engine/index/queryinput.h"

#include <algorithm>
#include <new>
#include <string>

#include "engine/index/searchscope.h"
#include "services/buffer/buffer.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxqinpd";
const unsigned short kComponent = 10;
const unsigned short kParserClass = 16;

const char kNextToken[] = "QSXQueryInputScanner::nextToken(QSXBuffer&,QSXSTYPE&)";
const char kParse[] = "QSXQueryInputParser::parse()";

// How the scanner reads an item of each codepoint.
enum class Read : uint8_t {
  group,     // header only; the kind decides opening (0xE2) or closing token
  bytes,     // the data as a QSXVarChar
  text,      // the data as a QSXString; no data is 116
  relation,  // the data as a QSXString; none when the item has no data
  number,    // a 16-bit big-endian number
  real,      // a 16-bit big-endian number as a real number
  skip,      // passed over by its length
  level,     // the processing level code of the first data byte
  character, // the first data byte
  end        // the end of the query input; its header is consumed
};

struct ItemInfo {
  uint16_t codepoint;
  Read read;
  uint8_t token; // the opening token for groups (the closing token follows it)
  uint8_t number; // the value of a skipped operator item
};

const ItemInfo kItems[] = {
    {50, Read::group, QSX_QI_T50S, 0},     {60, Read::bytes, QSX_QI_T60, 0},
    {101, Read::real, QSX_QI_T101, 0},     {102, Read::number, QSX_QI_T102, 0},
    {103, Read::skip, QSX_QI_T103, 0},     {105, Read::group, QSX_QI_T105S, 0},
    {106, Read::bytes, QSX_QI_T106, 0},    {107, Read::bytes, QSX_QI_T107, 0},
    {115, Read::number, QSX_QI_T115, 0},   {116, Read::number, QSX_QI_T116, 0},
    {120, Read::group, QSX_QI_T120S, 0},   {130, Read::skip, QSX_QI_T130, QSX_TOKEN_AND},
    {140, Read::skip, QSX_QI_T140, QSX_TOKEN_OR}, {151, Read::skip, QSX_QI_T151, 0},
    {170, Read::group, QSX_QI_T170S, 0},   {180, Read::group, QSX_QI_T180S, 0},
    {190, Read::group, QSX_QI_T190S, 0},   {195, Read::group, QSX_QI_T195S, 0},
    {196, Read::bytes, QSX_QI_T196, 0},    {200, Read::group, QSX_QI_T200S, 0},
    {211, Read::text, QSX_QI_T211, 0},     {212, Read::text, QSX_QI_T212, 0},
    {221, Read::skip, QSX_QI_T221, 0},     {222, Read::level, QSX_QI_T222, 0},
    {223, Read::skip, QSX_QI_T223, 0},     {224, Read::relation, QSX_QI_T224, 0},
    {226, Read::skip, QSX_QI_T226, 0},     {227, Read::bytes, QSX_QI_T227, 0},
    {228, Read::number, QSX_QI_T228, 0},   {230, Read::skip, QSX_QI_T230, 0},
    {232, Read::skip, QSX_QI_T232, 0},     {233, Read::skip, QSX_QI_T233, 0},
    {234, Read::skip, QSX_QI_T234, 0},     {235, Read::skip, QSX_QI_T235, 0},
    {240, Read::group, QSX_QI_T240S, 0},   {241, Read::group, QSX_QI_T241S, 0},
    {242, Read::bytes, QSX_QI_T242, 0},    {243, Read::bytes, QSX_QI_T243, 0},
    {244, Read::bytes, QSX_QI_T244, 0},    {245, Read::bytes, QSX_QI_T245, 0},
    {246, Read::bytes, QSX_QI_T246, 0},    {350, Read::character, QSX_QI_T350, 0},
    {360, Read::character, QSX_QI_T360, 0}, {380, Read::group, QSX_QI_T380S, 0},
    {450, Read::character, QSX_QI_T450, 0}, {557, Read::bytes, QSX_QI_T557, 0},
    {900, Read::group, QSX_QI_T900S, 0},   {2007, Read::end, 0, 0},
};

// The entry of the codepoint (kItems is sorted by codepoint), null for any other codepoint.
const ItemInfo *findItem(uint16_t codepoint) {
  const ItemInfo *end = kItems + sizeof kItems / sizeof kItems[0];
  const ItemInfo *i = std::lower_bound(kItems, end, codepoint,
                                       [](const ItemInfo &a, uint16_t cp) { return a.codepoint < cp; });
  return i != end && i->codepoint == codepoint ? i : nullptr;
}

// The closing token of each group follows its opening token in the token enumeration.
static_assert(QSX_QI_T50E == QSX_QI_T50S + 1 && QSX_QI_T105E == QSX_QI_T105S + 1 &&
                  QSX_QI_T120E == QSX_QI_T120S + 1 && QSX_QI_T170E == QSX_QI_T170S + 1 &&
                  QSX_QI_T180E == QSX_QI_T180S + 1 && QSX_QI_T190E == QSX_QI_T190S + 1 &&
                  QSX_QI_T195E == QSX_QI_T195S + 1 && QSX_QI_T200E == QSX_QI_T200S + 1 &&
                  QSX_QI_T240E == QSX_QI_T240S + 1 && QSX_QI_T241E == QSX_QI_T241S + 1 &&
                  QSX_QI_T380E == QSX_QI_T380S + 1 && QSX_QI_T900E == QSX_QI_T900S + 1,
              "closing tokens follow their opening tokens");

[[noreturn]] void syntaxError(const char *function, unsigned long line) {
  ::qsxRaise(QSXException(116), kModule, function, line);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Values

void QSXSTYPE::clear() {
  if (kind == varChar) delete varCharValue;
  else if (kind == string) delete stringValue;
  kind = none;
  varCharValue = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Scanner

void QSXQueryInputScanner::readCharItem(QSXBuffer &buffer) { buffer.get(item_); }

unsigned char QSXQueryInputScanner::firstDataByte(QSXBuffer &buffer) {
  readCharItem(buffer);
  if (item_.dataLength() == 0) syntaxError(kNextToken, __LINE__);
  return static_cast<unsigned char>(item_.data[0]);
}

void QSXQueryInputScanner::processStringItem(QSXBuffer &buffer, QSXSTYPE &value) {
  readCharItem(buffer);
  if (item_.dataLength() == 0)
    syntaxError("QSXQueryInputScanner::processStringItem(QSXBuffer&,QSXSTYPE&)", __LINE__);
  value.stringValue = new QSXString(item_.data, item_.dataLength());
  value.kind = QSXSTYPE::string;
}

int QSXQueryInputScanner::nextToken(QSXBuffer &buffer, QSXSTYPE &value) {
  value.clear();
  QSXDsItemHdr hdr;
  if (buffer.getRemainingLength() < QSX_DS_HDR_SIZE) return endOfInput;
  (void)buffer.peek(hdr); // 116 for a length below 5 or past the data
  const ItemInfo *info = findItem(hdr.codepoint);
  if (!info) return endOfInput; // left in the buffer for the caller
  switch (info->read) {
  case Read::group:
    buffer.skip(QSX_DS_HDR_SIZE);
    return hdr.type == QSX_DS_START ? info->token : info->token + 1;
  case Read::bytes:
    readCharItem(buffer);
    value.varCharValue = new QSXVarChar(item_.data, item_.dataLength());
    value.kind = QSXSTYPE::varChar;
    return info->token;
  case Read::text:
    processStringItem(buffer, value);
    return info->token;
  case Read::relation:
    readCharItem(buffer);
    if (item_.dataLength()) {
      value.stringValue = new QSXString(item_.data, item_.dataLength());
      value.kind = QSXSTYPE::string;
    }
    return info->token;
  case Read::number:
  case Read::real: {
    QSXDsUShortItem item;
    buffer.get(item); // 116 unless the item is exactly header and two bytes
    if (info->read == Read::real) {
      value.realValue = item.value;
      value.kind = QSXSTYPE::real;
    } else {
      value.numberValue = item.value;
      value.kind = QSXSTYPE::number;
    }
    return info->token;
  }
  case Read::skip:
    buffer.skip(hdr.length);
    if (info->number) {
      value.numberValue = info->number;
      value.kind = QSXSTYPE::number;
    }
    return info->token;
  case Read::level: {
    uint16_t code;
    switch (firstDataByte(buffer)) {
    case 1: code = 0; break;
    case 2: code = 1; break;
    case 3: code = 2; break;
    case 7: code = 3; break;
    case 8: code = 4; break;
    default: syntaxError(kNextToken, __LINE__);
    }
    value.numberValue = code;
    value.kind = QSXSTYPE::number;
    return info->token;
  }
  case Read::character:
    value.characterValue = static_cast<char>(firstDataByte(buffer));
    value.kind = QSXSTYPE::character;
    return info->token;
  case Read::end:
    buffer.skip(QSX_DS_HDR_SIZE);
    return endOfInput;
  }
  return endOfInput;
}

// ---------------------------------------------------------------------------------------------
// Parser: construction and the table loop

QSXQueryInputParser::QSXQueryInputParser(QSXSMEnvironment &env, QSXQuery &query, QSXBuffer &input)
    : env_(env), query_(query), input_(input), ccsid_(QSXString().get_CCSID()), language_(6011),
      defaultCcsid_(ccsid_), defaultLanguage_(6011) {}

QSXQueryInputParser::~QSXQueryInputParser() { freeStacks(); }

void QSXQueryInputParser::setIndexID(const char *name, unsigned short length) {
  QSXFunctionTrace trace(kComponent, kParserClass, "setIndexID");
  std::unique_ptr<QSXIndexID> id(new QSXIndexID(qsxRequestedIndexID(name, length)));
  indexID_ = std::move(id);
}

const QSXIndexID &QSXQueryInputParser::currentIndex() {
  if (!indexID_) indexID_.reset(new QSXIndexID());
  return *indexID_;
}

void QSXQueryInputParser::freeStacks() {
  for (int i = 0; i <= top_; ++i) values_[i].clear();
  top_ = -1;
}

void QSXQueryInputParser::push(int state, QSXSTYPE &value) {
  if (top_ + 1 >= stackSize) // invariant (a)
    ::qsxRaise(QSXException(425), kModule, kParse, __LINE__);
  ++top_;
  states_[top_] = static_cast<int16_t>(state);
  values_[top_] = value; // the stack owns it now
  value.kind = QSXSTYPE::none;
  if (top_ + 1 > maxDepth_) maxDepth_ = top_ + 1;
}

int QSXQueryInputParser::parse() {
  QSXFunctionTrace trace(kComponent, kParserClass, "parse");
  freeStacks();
  maxDepth_ = 0;
  QSXSTYPE lookahead;
  QSXSTYPE result;
  bool haveToken = false;
  int token = QSX_QI_END;
  try {
    QSXSTYPE initial;
    push(0, initial);
    for (;;) {
      const int state = states_[top_];
      int act = qsxQueryInputDefault[state] >= 0 ? -(qsxQueryInputDefault[state] + 1) : 0;
      if (act == 0) {
        if (!haveToken) {
          token = scanner_.nextToken(input_, lookahead);
          if (token < 0) token = QSX_QI_END;
          haveToken = true;
        }
        act = qsxQueryInputAction[state][token];
      }
      if (act == 0) syntaxError(kParse, __LINE__);
      if (act > 0) {
        push(act - 1, lookahead);
        haveToken = false;
        continue;
      }
      const unsigned ruleNumber = static_cast<unsigned>(-act - 1);
      if (ruleNumber == 0) break; // accepted
      const QSXQueryInputRule &rule = qsxQueryInputRules[ruleNumber];
      const int base = top_ - rule.length; // the entry below the rule's symbols
      perform(static_cast<QSXQueryInputAction>(rule.action), rule.length, &values_[base], result);
      for (int i = base + 1; i <= top_; ++i) values_[i].clear();
      top_ = base;
      const int next = qsxQueryInputGoto[states_[top_]][rule.lhs];
      if (next < 0) syntaxError(kParse, __LINE__); // cannot happen with consistent tables
      push(next, result);
    }
  } catch (...) {
    lookahead.clear();
    result.clear();
    freeStacks(); // invariant (b)
    throw;
  }
  lookahead.clear();
  freeStacks();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Parser: actions

void QSXQueryInputParser::resetSettings() {
  ccsid_ = defaultCcsid_;
  language_ = defaultLanguage_;
  singleMaskSet_ = false;
  multipleMaskSet_ = false;
  subt_ = false;
  level_ = QSXSearchTermQualifier::levelNone;
  precision_ = 'F';
  matching_ = QSXSearchTermQualifier::matchingNone;
  boundary_ = false;
  csens_ = false;
  estem_ = false;
}

void QSXQueryInputParser::applySettings(QSXSearchTermBase &term, bool plain) {
  term.set_language(language_);
  term.set_CCSID(ccsid_);
  QSXSearchTermQualifier &q = term.get_qualifier();
  if (plain && subt_) q.set_subt(1);
  if (level_ != QSXSearchTermQualifier::levelNone) q.set_processingLevel(level_);
  if (precision_ == 'T') q.set_precision('S');
  if (matching_ != QSXSearchTermQualifier::matchingNone) q.set_matchingLevel(matching_);
  if (boundary_) q.set_boundary(1);
  if (csens_) q.set_csens(1);
  if (estem_) q.set_estem(1);
}

namespace {

// The term of the kind over `text` (relation: the thesaurus relation, or null).
std::unique_ptr<QSXSearchTermBase> makeTerm(QSXSearchTermBase::TermType kind, const QSXString &text,
                                            const QSXString *relation) {
  switch (kind) {
  case QSXSearchTermBase::synonym: return std::make_unique<QSXSynonymSearchTerm>(text);
  case QSXSearchTermBase::thesaurus: return std::make_unique<QSXThesaurusSearchTerm>(text, relation);
  case QSXSearchTermBase::soundex: return std::make_unique<QSXSoundexSearchTerm>(text);
  default: return std::make_unique<QSXSearchTerm>(text);
  }
}

// The text of a value, tagged with the CCSID (a value without text: none).
std::unique_ptr<QSXString> textOf(const QSXSTYPE *value, uint16_t ccsid) {
  if (!value || value->kind != QSXSTYPE::string) return nullptr;
  std::unique_ptr<QSXString> s(new QSXString(*value->stringValue));
  s->set_CCSID(static_cast<QSXEnumCCSID>(ccsid));
  return s;
}

[[noreturn]] void sameMasks(const char *text, char c, const char *function) {
  const char insert[2] = {c, 0};
  ::qsxRaise(QSXException(991, text, insert), kModule, function, __LINE__);
}

} // namespace

void QSXQueryInputParser::addTerm(QSXSearchTermBase::TermType kind, const QSXSTYPE &textValue,
                                  const QSXSTYPE *relationValue) {
  std::unique_ptr<QSXString> text = textOf(&textValue, ccsid_);
  if (!text) syntaxError(kParse, __LINE__); // the scanner gives every term its text
  std::unique_ptr<QSXString> relation = textOf(relationValue, ccsid_);
  std::unique_ptr<QSXSearchTermBase> term = makeTerm(kind, *text, relation.get());
  if (kind == QSXSearchTermBase::plain) {
    QSXMaskedSrchTermQualifier &masks = static_cast<QSXSearchTerm &>(*term).get_masks();
    if (singleMaskSet_ && multipleMaskSet_ && singleMask_ == multipleMask_)
      sameMasks("Same character used for RCM CSM", singleMask_, "QSXQueryInputParser::setMask()");
    if (singleMaskSet_) masks.setSingleCharMask(singleMask_);
    if (multipleMaskSet_) masks.setMultipleCharMask(multipleMask_);
  }
  applySettings(*term, kind == QSXSearchTermBase::plain);
  switch (kind) {
  case QSXSearchTermBase::synonym: argument_.add(static_cast<QSXSynonymSearchTerm &>(*term)); break;
  case QSXSearchTermBase::thesaurus: argument_.add(static_cast<QSXThesaurusSearchTerm &>(*term)); break;
  case QSXSearchTermBase::soundex: argument_.add(static_cast<QSXSoundexSearchTerm &>(*term)); break;
  default: argument_.add(static_cast<QSXSearchTerm &>(*term)); break;
  }
  resetSettings();
}

void QSXQueryInputParser::addFreeText(QSXSearchTermBase::TermType kind, const QSXSTYPE &textValue,
                                      const QSXSTYPE *relationValue) {
  std::unique_ptr<QSXString> text = textOf(&textValue, ccsid_);
  if (!text) syntaxError(kParse, __LINE__);
  std::unique_ptr<QSXString> relation = textOf(relationValue, ccsid_);
  std::unique_ptr<QSXSearchTermBase> term = makeTerm(kind, *text, relation.get());
  applySettings(*term, false);
  QSXFreeTextArgument argument(*term);
  argument.setSections(pendingSections_);
  pendingSections_ = QSXSecNamesLink();
  query_.add(argument);
  resetSettings();
}

void QSXQueryInputParser::takeSections(QSXGlobalQueryCriterion &criterion) {
  if (pendingSections_.isNull()) return;
  criterion.setSections(pendingSections_);
  pendingSections_ = QSXSecNamesLink();
}

void QSXQueryInputParser::handOverScope() {
  if (!scope_) return;
  query_.add(scope_.get());
  scope_.reset();
}

namespace {

// The scope entry as the class the grammar guarantees for its ids.
QSXDocScope &docScope(QSXScopeEntryBase &e) { return static_cast<QSXDocScope &>(e); }
QSXDocGroupScope &groupScope(QSXScopeEntryBase &e) { return static_cast<QSXDocGroupScope &>(e); }

const QSXVarChar &bytesOf(const QSXSTYPE &v) {
  static const QSXVarChar empty(static_cast<unsigned long>(0));
  return v.kind == QSXSTYPE::varChar ? *v.varCharValue : empty;
}

uint16_t numberOf(const QSXSTYPE &v) { return v.kind == QSXSTYPE::number ? v.numberValue : 0; }
char characterOf(const QSXSTYPE &v) { return v.kind == QSXSTYPE::character ? v.characterValue : 0; }

} // namespace

void QSXQueryInputParser::perform(QSXQueryInputAction action, unsigned length, QSXSTYPE *v,
                                  QSXSTYPE &result) {
  result.clear();
  switch (action) {
  case QSX_QIA_NONE: break;

  // Processing conditions.
  case QSX_QIA_OPT101:
    conditions_.timeLimit = v[1].kind == QSXSTYPE::real ? v[1].realValue : 0;
    conditions_.conditionsGiven = 1;
    break;
  case QSX_QIA_OPT102:
    conditions_.maxDocuments = numberOf(v[1]);
    conditions_.conditionsGiven = 1;
    break;
  case QSX_QIA_OPT103:
    conditions_.ranking = 1;
    conditions_.probes = 1;
    conditions_.conditionsGiven = 1;
    break;
  case QSX_QIA_OPTIONS:
    if (conditions_.conditionsGiven) query_.add(conditions_);
    break;

  // Scopes.
  case QSX_QIA_SCOPE_NONE: {
    QSXDocScope empty(currentIndex());
    query_.add(&empty);
    break;
  }
  case QSX_QIA_SCOPE_FIRST_DOC:
  case QSX_QIA_SCOPE_DOC:
  case QSX_QIA_SCOPE_FIRST_GROUP:
  case QSX_QIA_SCOPE_GROUP:
  case QSX_QIA_COMMON_FIRST_DOC:
  case QSX_QIA_COMMON_DOC:
  case QSX_QIA_COMMON_FIRST_GROUP:
  case QSX_QIA_COMMON_GROUP: {
    // The first id of a list makes the scope: of the current index, or of no index for the
    // common scope of a multi-index list. The id is the rule's last symbol.
    const bool common = action == QSX_QIA_COMMON_FIRST_DOC || action == QSX_QIA_COMMON_DOC ||
                        action == QSX_QIA_COMMON_FIRST_GROUP || action == QSX_QIA_COMMON_GROUP;
    const bool group = action == QSX_QIA_SCOPE_FIRST_GROUP || action == QSX_QIA_SCOPE_GROUP ||
                       action == QSX_QIA_COMMON_FIRST_GROUP || action == QSX_QIA_COMMON_GROUP;
    const bool first = action == QSX_QIA_SCOPE_FIRST_DOC || action == QSX_QIA_SCOPE_FIRST_GROUP ||
                       action == QSX_QIA_COMMON_FIRST_DOC || action == QSX_QIA_COMMON_FIRST_GROUP;
    std::unique_ptr<QSXScopeEntryBase> &scope = common ? commonScope_ : scope_;
    if (first) {
      const QSXIndexID index = common ? QSXIndexID() : currentIndex();
      if (group) scope.reset(new QSXDocGroupScope(index));
      else scope.reset(new QSXDocScope(index));
    }
    if (group) groupScope(*scope).addDocGroupID(bytesOf(v[length]));
    else docScope(*scope).addDocID(bytesOf(v[length]));
    break;
  }
  case QSX_QIA_SCOPE_CLOSE: handOverScope(); break;
  case QSX_QIA_INDEX_NAME: {
    handOverScope();
    const QSXVarChar &name = bytesOf(v[1]);
    setIndexID(name.get_data(), static_cast<unsigned short>(name.get_length() > 0xFFFF ? 0xFFFF : name.get_length()));
    break;
  }
  case QSX_QIA_ENTRY_WITHOUT_IDS:
    if (commonScope_) {
      scope_.reset(commonScope_->clone());
      scope_->set_indexID(currentIndex());
    } else {
      scope_.reset(new QSXDocScope(currentIndex()));
    }
    break;
  case QSX_QIA_INDEX_LIST_CLOSE:
    handOverScope();
    commonScope_.reset();
    break;

  // Thesaurus options and defaults.
  case QSX_QIA_THESAURUS_NAME: {
    const QSXVarChar &name = bytesOf(v[1]);
    query_.setThesaurusName(QSXString(name.get_data(), name.get_length()));
    break;
  }
  case QSX_QIA_THESAURUS_DEPTH: query_.setThesaurusDepth(numberOf(v[1])); break;
  case QSX_QIA_DEFAULTS:
    defaultCcsid_ = ccsid_ = numberOf(v[3]);
    defaultLanguage_ = language_ = numberOf(v[4]);
    break;

  // Operators, groups and criteria.
  case QSX_QIA_OPERATOR:
    result.numberValue = numberOf(v[1]);
    result.kind = QSXSTYPE::number;
    break;
  case QSX_QIA_QUERY_OPERATOR: query_.add(static_cast<QSXTokenType>(numberOf(v[0]))); break;
  case QSX_QIA_GROUP_OPEN: query_.startSubquery(); break;
  case QSX_QIA_GROUP_CLOSE: query_.endSubquery(); break;
  case QSX_QIA_ARGUMENT_OPEN:
  case QSX_QIA_NEGATED_OPEN:
    negated_ = action == QSX_QIA_NEGATED_OPEN;
    if (negated_) criterion_.reset(new QSXNegatedQueryCriterion());
    else criterion_.reset(new QSXQueryCriterion());
    takeSections(*criterion_);
    break;
  case QSX_QIA_ARGUMENT_CLOSE:
    criterion_->add(argument_);
    if (negated_) query_.add(static_cast<QSXNegatedQueryCriterion &>(*criterion_));
    else query_.add(static_cast<QSXQueryCriterion &>(*criterion_));
    criterion_.reset();
    argument_.reset();
    break;
  case QSX_QIA_PROXIMITY_OPEN2:
  case QSX_QIA_PROXIMITY_OPEN3:
  case QSX_QIA_PROXIMITY_OPEN4:
    proximity_.reset(new QSXProximityQueryCriterion(
        action == QSX_QIA_PROXIMITY_OPEN2   ? QSX_TOKEN_PROXIMITY_2
        : action == QSX_QIA_PROXIMITY_OPEN3 ? QSX_TOKEN_PROXIMITY_3
                                            : QSX_TOKEN_PROXIMITY_4));
    takeSections(*proximity_);
    break;
  case QSX_QIA_PROXIMITY_ARGUMENT:
    proximity_->add(argument_);
    argument_.reset();
    break;
  case QSX_QIA_PROXIMITY_CLOSE:
    query_.add(*proximity_);
    proximity_.reset();
    break;

  // Attribute criteria.
  case QSX_QIA_ATTRIBUTE_OPEN: attribute_.reset(new QSXAttributeCriterion()); break;
  case QSX_QIA_ATTRIBUTE_CLOSE:
    query_.add(*attribute_);
    attribute_.reset();
    break;
  case QSX_QIA_ATTRIBUTE_OPERATOR:
    if (QSXAttributeArgument *last = attribute_->lastCondition())
      last->setFollowingOperator(static_cast<QSXTokenType>(numberOf(v[0])));
    break;
  case QSX_QIA_ATTRIBUTE_PAREN_OPEN:
    attribute_->set_pendingOpen(static_cast<unsigned char>(attribute_->get_pendingOpen() + 1));
    break;
  case QSX_QIA_ATTRIBUTE_PAREN_CLOSE:
    if (QSXAttributeArgument *last = attribute_->lastCondition())
      last->set_closeCount(static_cast<unsigned char>(last->get_closeCount() + 1));
    break;
  case QSX_QIA_CONDITION_OPEN:
    condition_ = QSXAttributeArgument();
    takeSections(condition_);
    break;
  case QSX_QIA_VALUE_EQUAL: condition_.addValue(QSX_COMPARE_EQUAL, defaultCcsid_, bytesOf(v[1])); break;
  case QSX_QIA_VALUE_GREATER_EQUAL:
    condition_.addValue(QSX_COMPARE_GREATER_EQUAL, defaultCcsid_, bytesOf(v[1]));
    break;
  case QSX_QIA_VALUE_LESS_EQUAL:
    condition_.addValue(QSX_COMPARE_LESS_EQUAL, defaultCcsid_, bytesOf(v[1]));
    break;
  case QSX_QIA_VALUE_GREATER: condition_.addValue(QSX_COMPARE_GREATER, defaultCcsid_, bytesOf(v[1])); break;
  case QSX_QIA_VALUE_LESS: condition_.addValue(QSX_COMPARE_LESS, defaultCcsid_, bytesOf(v[1])); break;
  case QSX_QIA_CONDITION_CLOSE:
    condition_.set_openCount(attribute_->get_pendingOpen());
    attribute_->set_pendingOpen(0);
    attribute_->add(condition_);
    break;

  // Term settings.
  case QSX_QIA_TERM_CCSID: ccsid_ = numberOf(v[1]); break;
  case QSX_QIA_TERM_LANGUAGE: language_ = numberOf(v[1]); break;
  case QSX_QIA_INFLECT: level_ = QSXSearchTermQualifier::levelInflect; break;
  case QSX_QIA_SINGLE_MASK:
    singleMask_ = characterOf(v[1]);
    singleMaskSet_ = true;
    break;
  case QSX_QIA_MULTIPLE_MASK:
    multipleMask_ = characterOf(v[1]);
    multipleMaskSet_ = true;
    break;
  case QSX_QIA_BOTH_MASKS:
    singleMask_ = characterOf(v[1]);
    singleMaskSet_ = true;
    multipleMask_ = characterOf(v[2]);
    multipleMaskSet_ = true;
    break;
  case QSX_QIA_LEVEL: level_ = static_cast<uint8_t>(numberOf(v[1])); break;
  case QSX_QIA_SUBT_LEVEL:
    subt_ = true;
    level_ = static_cast<uint8_t>(numberOf(v[2]));
    break;
  case QSX_QIA_SUBT: subt_ = true; break;
  case QSX_QIA_PRECISION: precision_ = 'T'; break;
  case QSX_QIA_MATCHING:
  case QSX_QIA_MATCHING_ESTEM:
  case QSX_QIA_MATCHING_CSENS:
  case QSX_QIA_MATCHING_BOUNDARY:
  case QSX_QIA_MATCHING_BOUNDARY_CSENS:
  case QSX_QIA_MATCHING_BOUNDARY_CSENS_ESTEM:
    matching_ = static_cast<uint8_t>(characterOf(v[1]));
    estem_ = action == QSX_QIA_MATCHING_ESTEM || action == QSX_QIA_MATCHING_BOUNDARY_CSENS_ESTEM;
    csens_ = action == QSX_QIA_MATCHING_CSENS || action == QSX_QIA_MATCHING_BOUNDARY_CSENS ||
             action == QSX_QIA_MATCHING_BOUNDARY_CSENS_ESTEM;
    boundary_ = action == QSX_QIA_MATCHING_BOUNDARY || action == QSX_QIA_MATCHING_BOUNDARY_CSENS ||
                action == QSX_QIA_MATCHING_BOUNDARY_CSENS_ESTEM;
    break;
  case QSX_QIA_BOUNDARY:
  case QSX_QIA_BOUNDARY_CSENS:
  case QSX_QIA_BOUNDARY_ESTEM:
  case QSX_QIA_BOUNDARY_CSENS_ESTEM:
    boundary_ = true;
    csens_ = action == QSX_QIA_BOUNDARY_CSENS || action == QSX_QIA_BOUNDARY_CSENS_ESTEM;
    estem_ = action == QSX_QIA_BOUNDARY_ESTEM || action == QSX_QIA_BOUNDARY_CSENS_ESTEM;
    break;
  case QSX_QIA_CSENS: csens_ = true; break;
  case QSX_QIA_CSENS_ESTEM:
    csens_ = true;
    estem_ = true;
    break;
  case QSX_QIA_ESTEM: estem_ = true; break;

  // Terms and free text: the text is the rule's last symbol (free text: before the closing
  // item), a 224 relation the symbol before the text.
  case QSX_QIA_PLAIN_TERM: addTerm(QSXSearchTermBase::plain, v[length], nullptr); break;
  case QSX_QIA_SYNONYM_TERM: addTerm(QSXSearchTermBase::synonym, v[length], nullptr); break;
  case QSX_QIA_THESAURUS_TERM: addTerm(QSXSearchTermBase::thesaurus, v[length], &v[1]); break;
  case QSX_QIA_SOUNDEX_TERM: addTerm(QSXSearchTermBase::soundex, v[length], nullptr); break;
  case QSX_QIA_PLAIN_FREE_TEXT: addFreeText(QSXSearchTermBase::plain, v[length - 1], nullptr); break;
  case QSX_QIA_SYNONYM_FREE_TEXT:
    addFreeText(QSXSearchTermBase::synonym, v[length - 1], nullptr);
    break;
  case QSX_QIA_THESAURUS_FREE_TEXT:
    addFreeText(QSXSearchTermBase::thesaurus, v[length - 1], &v[length - 2]);
    break;

  // Section groups.
  case QSX_QIA_SECTION_CCSID:
    sectionCcsidGiven_ = true;
    sectionCcsid_ = numberOf(v[1]);
    break;
  case QSX_QIA_SECTION_MODEL: sectionModel_.reset(new QSXVarChar(bytesOf(v[1]))); break;
  case QSX_QIA_SECTION_OPEN: {
    const uint16_t ccsid = sectionCcsidGiven_ ? sectionCcsid_ : defaultCcsid_;
    std::unique_ptr<QSXVarChar> model = std::move(sectionModel_);
    sectionCcsidGiven_ = false;
    if (pendingSections_.isNull()) {
      pendingSections_ = QSXSecNamesLink(
          model ? new QSXSectionNames(ccsid, model->get_data(), model->get_length())
                : new QSXSectionNames(ccsid));
    } else if (model) {
      pendingSections_->addGroup(ccsid, model->get_data(), model->get_length());
    } else {
      pendingSections_->addGroup(ccsid);
    }
    break;
  }
  case QSX_QIA_SECTION_NAME: {
    const QSXVarChar &name = bytesOf(v[length]);
    pendingSections_->addSectionName(name.get_data(), name.get_length());
    break;
  }
  case QSX_QIA_SECTION_CLOSE: {
    QSXQualifiedSectionNames &group = pendingSections_->lastGroup();
    if (singleMaskSet_ && multipleMaskSet_ && singleMask_ == multipleMask_)
      sameMasks("Same character used for section RCM CSM", singleMask_,
                "QSXQueryInputParser::setSectionMask()");
    if (singleMaskSet_) group.setSingleCharMask(singleMask_);
    if (multipleMaskSet_) group.setMultipleCharMask(multipleMask_);
    resetSettings();
    break;
  }
  }
}

// ---------------------------------------------------------------------------------------------
// Fuzz entry

int qsxQueryInputFuzzEntry(QSXSMEnvironment &env, const uint8_t *data, size_t size) {
  try {
    // A small segment size, so that headers and data cross segment borders.
    QSXNormalBuffer input(7);
    if (size) input.Put(reinterpret_cast<const char *>(data), static_cast<unsigned long>(size));
    input.setEndToPosition();
    input.resetPosition();
    QSXQuery query(env);
    QSXQueryInputParser parser(env, query, input);
    parser.setIndexID("FUZZ", 4);
    (void)parser.parse();
  } catch (const QSXException &) {
  } catch (const std::bad_alloc &) {
  }
  return 0;
}
