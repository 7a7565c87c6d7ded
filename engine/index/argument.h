// Free-text and attribute tokens of the query model: QSXFreeTextArgument, QSXAttributeCondition,
// QSXAttributeArgument and QSXAttributeCriterion.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/index/querytoken.h"
#include "formats/varchar.h"

// A text given as one piece (type 9): an owned clone of its term (plain, synonym or thesaurus)
// and a shared section restriction (empty for none).
class QSXFreeTextArgument : public QSXQueryToken {
public:
  explicit QSXFreeTextArgument(const QSXSearchTermBase &term);
  QSXFreeTextArgument(const QSXFreeTextArgument &other);
  // Takes a clone of the other's term and shares its section list.
  QSXFreeTextArgument &operator=(const QSXFreeTextArgument &other);
  ~QSXFreeTextArgument() override;

  QSXTokenType getType() const override { return QSX_TOKEN_FREETEXT; }
  void accept(QSXQueryAnalysis &analysis) const override { analysis.analyze(*this); }
  // 439 "FREETEXT" "QSX_VLT" on types 5 and 6; 446 for sections the indexes do not allow; then
  // the term's complies2.
  void complies2(QSXIndexType &type, bool documentModels, QSXDocumentModel **models) override;

  void setSections(const QSXSecNamesLink &sections) { sections_ = sections; }
  const QSXSecNamesLink &get_sections() const { return sections_; }
  QSXSearchTermBase &get_term() { return *term_; }
  const QSXSearchTermBase &get_term() const { return *term_; }

private:
  std::unique_ptr<QSXSearchTermBase> term_;
  QSXSecNamesLink sections_;
};

// The comparison of an attribute value: 0 equal, 1 less, 2 greater, 3 less or equal,
// 4 greater or equal.
enum QSXComparison : uint8_t {
  QSX_COMPARE_EQUAL = 0,
  QSX_COMPARE_LESS = 1,
  QSX_COMPARE_GREATER = 2,
  QSX_COMPARE_LESS_EQUAL = 3,
  QSX_COMPARE_GREATER_EQUAL = 4
};

// One value of an attribute condition: its comparison, the CCSID of its text and the value
// bytes (an owned copy). The analysis converts it to the section's attribute type.
class QSXAttributeCondition {
public:
  QSXAttributeCondition() = default;
  QSXAttributeCondition(QSXComparison comparison, unsigned short ccsid, const QSXVarChar &value);
  QSXAttributeCondition(const QSXAttributeCondition &other);
  QSXAttributeCondition &operator=(const QSXAttributeCondition &other);
  ~QSXAttributeCondition();

  QSXComparison get_comparison() const { return comparison_; }
  unsigned short get_CCSID() const { return ccsid_; }
  // The value bytes (null for a condition without value) and their count.
  const char *get_text() const { return value_ ? value_->get_data() : nullptr; }
  unsigned long get_length() const { return value_ ? value_->get_length() : 0; }

  // The value text read in its CCSID as a list of values of one attribute type; its single
  // value. QSXException 1803 when the text does not give exactly one valid value (a text longer
  // than 65535 bytes included).
  float analyzeFloat() const;
  float analyzeInteger() const;
  float analyzeTime() const;
  float analyzeDate() const;

private:
  QSXComparison comparison_ = QSX_COMPARE_EQUAL;
  uint16_t ccsid_ = 0;
  std::unique_ptr<QSXVarChar> value_;
};

// One condition of an attribute criterion (type 12): the attribute sections it compares (the
// inherited restriction), one or two values, the operator that joins it to the next condition,
// and the parentheses before and after it. Copies share the section list and copy the values.
class QSXAttributeArgument : public QSXGlobalQueryCriterion {
public:
  QSXAttributeArgument() = default;
  QSXAttributeArgument(const QSXAttributeArgument &) = default;
  QSXAttributeArgument &operator=(const QSXAttributeArgument &) = default;
  ~QSXAttributeArgument() override;

  QSXTokenType getType() const override { return QSX_TOKEN_ATTRIBUTE; }
  // Does nothing: the criterion is analysed as a whole.
  void accept(QSXQueryAnalysis &) const override {}
  // Does nothing.
  void add(QSXSearchArgument &) override {}
  // 446 when the indexes do not allow sections; then checkTypes(models) of every section group.
  void complies2(QSXIndexType &type, bool documentModels, QSXDocumentModel **models) override;

  // Appends a value; a third one is refused with 116 (a condition has one or two values).
  void addValue(QSXComparison comparison, unsigned short ccsid, const QSXVarChar &value);
  unsigned char get_valueCount() const { return count_; }
  // Value 0 or 1 (REQUIRES: i < 2).
  const QSXAttributeCondition &valueAt(unsigned i) const { return values_[i]; }
  // Records the operator (5 AND or 6 OR) that follows the condition.
  void setFollowingOperator(QSXTokenType type) {
    followed_ = 1;
    operator_ = QSXOperatorToken(type);
  }
  int isFollowedByOperator() const { return followed_; }
  const QSXOperatorToken &get_followingOperator() const { return operator_; }
  unsigned char get_openCount() const { return open_; }
  void set_openCount(unsigned char n) { open_ = n; }
  unsigned char get_closeCount() const { return close_; }
  void set_closeCount(unsigned char n) { close_ = n; }

private:
  uint8_t count_ = 0;
  QSXAttributeCondition values_[2];
  int32_t followed_ = 0;
  QSXOperatorToken operator_;
  uint8_t open_ = 0;
  uint8_t close_ = 0;
};

// A comparison of typed document attributes: the conditions in order (each with its
// parentheses and following operator) and the count of opening parentheses waiting for the
// next condition while the parser builds it.
class QSXAttributeCriterion : public QSXQueryToken {
public:
  QSXAttributeCriterion();
  QSXAttributeCriterion(const QSXAttributeCriterion &other) = default;
  QSXAttributeCriterion &operator=(const QSXAttributeCriterion &other) = default;
  ~QSXAttributeCriterion() override;

  QSXTokenType getType() const override { return QSX_TOKEN_ATTRIBUTE; }
  void accept(QSXQueryAnalysis &analysis) const override { analysis.analyze(*this); }
  // 446 when the indexes do not allow sections (an attribute criterion always needs them); then
  // complies2 of every condition in order.
  void complies2(QSXIndexType &type, bool documentModels, QSXDocumentModel **models) override;

  // Appends a copy of the condition.
  void add(const QSXAttributeArgument &condition) { conditions_.push_back(condition); }
  // The last condition, null while there is none.
  QSXAttributeArgument *lastCondition() { return conditions_.empty() ? nullptr : &conditions_.back(); }
  size_t numberOfConditions() const { return conditions_.size(); }
  const QSXAttributeArgument &conditionAt(size_t i) const { return conditions_[i]; }
  unsigned char get_pendingOpen() const { return pendingOpen_; }
  void set_pendingOpen(unsigned char n) { pendingOpen_ = n; }

private:
  std::vector<QSXAttributeArgument> conditions_;
  uint8_t pendingOpen_ = 0;
};
