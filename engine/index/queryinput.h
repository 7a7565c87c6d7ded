// The query input of a search request: the scanner QSXQueryInputScanner, which turns the query
// items into tokens, and the LALR(1) parser QSXQueryInputParser, which builds them into a QSXQuery.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/index/intquery.h"
#include "engine/index/query.h"
#include "engine/index/queryinput_tables.h"
#include "formats/varchar.h"
#include "services/buffer/dsitem.h"

class QSXBuffer;
class QSXSMEnvironment;

// The value of a token or of a reduced symbol: nothing, an owned QSXVarChar or QSXString, a
// 16-bit number, a character or a real number. The kind says which member is live, so a value
// left on the parser's stacks can always be freed.
struct QSXSTYPE {
  enum Kind : uint8_t { none, varChar, string, number, character, real };
  Kind kind = none;
  union {
    QSXVarChar *varCharValue;
    QSXString *stringValue;
    uint16_t numberValue;
    char characterValue;
    double realValue;
  };
  QSXSTYPE() : varCharValue(nullptr) {}
  // Deletes an owned string; the value becomes none.
  void clear();
};

// Reads the query items of a request buffer one by one. Every read goes through the checked item
// reads of QSXBuffer: an item whose length is below 5 or runs past the data raises
// QSXException 116 and nothing is read beyond the buffer. One thread.
class QSXQueryInputScanner {
public:
  // The end of the query input.
  static constexpr int endOfInput = -1;

  // The token of the next item, its value in `value` (which the caller owns from then on and
  // frees with clear), and the position behind the item. endOfInput, without consuming
  // anything, when fewer than 5 bytes remain or the codepoint is not one of the query items;
  // endOfInput after consuming the header of item 2007. Raises 116 for a bad item: a length
  // below 5 or past the data, a number item whose length is not 7, a term, free-text or first-
  // byte item (211, 212, 222, 350, 360, 450) without data, a processing level other than 1, 2,
  // 3, 7 or 8.
  int nextToken(QSXBuffer &buffer, QSXSTYPE &value);
  // Reads a character item into a new QSXString (system CCSID, the item's bytes) in `value`;
  // an item without data raises 116.
  void processStringItem(QSXBuffer &buffer, QSXSTYPE &value);

private:
  // Reads the next character item into item_ (whose data area is reused from item to item).
  void readCharItem(QSXBuffer &buffer);
  // The first data byte of the character item; 116 when it has none.
  unsigned char firstDataByte(QSXBuffer &buffer);

  QSXDsCharItem item_;
};

// Builds the query object model of one search request from its query items. Constructed on the
// stack of the search command for one call of parse; not copyable; one thread.
class QSXQueryInputParser {
public:
  // The depth of the state and value stacks.
  static constexpr int stackSize = 180;

  // Term settings at their defaults, no current index, default CCSID 819 and language 6011.
  // The query and the buffer (positioned at the first query item) must outlive the parser.
  QSXQueryInputParser(QSXSMEnvironment &env, QSXQuery &query, QSXBuffer &input);
  QSXQueryInputParser(const QSXQueryInputParser &) = delete;
  QSXQueryInputParser &operator=(const QSXQueryInputParser &) = delete;
  ~QSXQueryInputParser();

  // Makes the name (`length` bytes) the current index; QSXException 1049 for a name longer
  // than 8 bytes (the current index is then unchanged).
  void setIndexID(const char *name, unsigned short length);
  // The command flag that the processing conditions carry to the query.
  void setCommandFlag(int flag) { conditions_.commandFlag = flag; }

  // Reads items until the end of the query input and fills the query. Returns 0 when the input
  // matches the grammar. Raises 116 for input that does not, 425 when the state stack would
  // grow past 180 entries, 991 for equal mask characters, and passes on the errors of the
  // scanner and of the objects built. What was handed to the query before a failure stays
  // there; every value on the stacks is freed.
  int parse();

  // The greatest number of state stack entries the last parse used.
  int get_maxDepth() const { return maxDepth_; }

private:
  void push(int state, QSXSTYPE &value);
  void freeStacks();
  // Runs the action of a rule of `length` symbols whose values are v[1] .. v[length] (v[0] is
  // the value below them); `result` receives the value of the rule's symbol.
  void perform(QSXQueryInputAction action, unsigned length, QSXSTYPE *v, QSXSTYPE &result);
  const QSXIndexID &currentIndex();
  void resetSettings();
  // The current language, CCSID and options onto a term (SUBT only when `plain`).
  void applySettings(QSXSearchTermBase &term, bool plain);
  // The term of a term or free-text item: text with the current CCSID, of the kind given.
  void addTerm(QSXSearchTermBase::TermType kind, const QSXSTYPE &text, const QSXSTYPE *relation);
  void addFreeText(QSXSearchTermBase::TermType kind, const QSXSTYPE &text, const QSXSTYPE *relation);
  // The pending section list to the criterion, then empties the list.
  void takeSections(QSXGlobalQueryCriterion &criterion);
  void handOverScope();

  QSXSMEnvironment &env_;
  QSXQuery &query_;
  QSXBuffer &input_;

  // The term settings, reset after every term, free-text argument and section group.
  uint16_t ccsid_;
  uint16_t language_;
  char singleMask_ = 0;
  bool singleMaskSet_ = false;
  char multipleMask_ = 0;
  bool multipleMaskSet_ = false;
  bool subt_ = false;
  uint8_t level_ = QSXSearchTermQualifier::levelNone;
  char precision_ = 'F';
  uint8_t matching_ = QSXSearchTermQualifier::matchingNone;
  bool boundary_ = false;
  bool csens_ = false;
  bool estem_ = false;

  std::unique_ptr<QSXIndexID> indexID_;
  // The scope being filled and the common scope of a multi-index list.
  std::unique_ptr<QSXScopeEntryBase> scope_;
  std::unique_ptr<QSXScopeEntryBase> commonScope_;
  QSXProcessingConditions conditions_;
  // The criterion of the argument being read (negated_: a QSXNegatedQueryCriterion, else a
  // QSXQueryCriterion) and the proximity criterion being read.
  std::unique_ptr<QSXSingleArgumentCriterion> criterion_;
  bool negated_ = false;
  std::unique_ptr<QSXProximityQueryCriterion> proximity_;
  QSXSearchArgument argument_;
  QSXSecNamesLink pendingSections_;
  uint16_t defaultCcsid_;
  uint16_t defaultLanguage_;
  std::unique_ptr<QSXAttributeCriterion> attribute_;
  QSXAttributeArgument condition_;
  // The CCSID and model name of the section group whose items are being read.
  bool sectionCcsidGiven_ = false;
  uint16_t sectionCcsid_ = 0;
  std::unique_ptr<QSXVarChar> sectionModel_;

  QSXQueryInputScanner scanner_;
  int16_t states_[stackSize];
  QSXSTYPE values_[stackSize];
  int top_ = -1;
  int maxDepth_ = 0;
};

// The libFuzzer-shaped entry of the query input: parses the bytes as query items into a query
// and survives every input (a thrown QSXException counts as survived). Returns 0. Needs the
// environment only as the query's and parser's reference; it is not used.
int qsxQueryInputFuzzEntry(QSXSMEnvironment &env, const uint8_t *data, size_t size);
