// The query tokens that carry search terms: QSXQueryToken, QSXSubqueryToken, QSXOperatorToken,
// the criteria QSXGlobalQueryCriterion, QSXQueryCriterion, QSXNegatedQueryCriterion and
// QSXProximityQueryCriterion, and the QSXSearchArgument that holds their terms.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/index/queryanalysis.h"
#include "engine/index/searchterm.h"
#include "engine/index/sectionnames.h"
#include "services/config/indextype.h"

class QSXDocumentModel;

// The type of a query token; also the combination operator inside a search argument.
enum QSXTokenType : uint8_t {
  QSX_TOKEN_CRITERION = 0,
  QSX_TOKEN_NEGATED = 1,
  QSX_TOKEN_PROXIMITY_2 = 2,
  QSX_TOKEN_PROXIMITY_3 = 3,
  QSX_TOKEN_PROXIMITY_4 = 4,
  QSX_TOKEN_AND = 5,
  QSX_TOKEN_OR = 6,
  QSX_TOKEN_OPEN = 7,
  QSX_TOKEN_CLOSE = 8,
  QSX_TOKEN_FREETEXT = 9,
  QSX_TOKEN_ATTRIBUTE = 12
};

// Base of every query token. A token answers its type, dispatches to the analysis (accept) and
// checks itself against an index type (complies2: the index type, whether every index of the
// scope uses a document model, and the null-terminated array of those models). The base
// complies2 accepts every type. Tokens belong to one thread.
class QSXQueryToken {
public:
  virtual ~QSXQueryToken() = default;
  virtual QSXTokenType getType() const = 0;
  virtual void accept(QSXQueryAnalysis &analysis) const = 0;
  virtual void complies2(QSXIndexType &type, bool documentModels, QSXDocumentModel **models);
};

// An opening (7) or closing (8) parenthesis of a subquery.
class QSXSubqueryToken : public QSXQueryToken {
public:
  explicit QSXSubqueryToken(QSXTokenType type) : type_(type) {}
  QSXTokenType getType() const override { return type_; }
  void accept(QSXQueryAnalysis &analysis) const override { analysis.analyze(*this); }

private:
  QSXTokenType type_;
};

// A Boolean operator between criteria: 5 AND or 6 OR.
class QSXOperatorToken : public QSXQueryToken {
public:
  explicit QSXOperatorToken(QSXTokenType code = QSX_TOKEN_OR) : code_(code) {}
  QSXTokenType getType() const override { return code_; }
  void accept(QSXQueryAnalysis &analysis) const override { analysis.analyze(*this); }

private:
  QSXTokenType code_;
};

// The terms of one argument (owned copies, in the order added), the operator that combines them
// (6 OR after construction and reset, 5 AND in a negated criterion) and the flag that a negated
// term was added. Copies are deep.
class QSXSearchArgument {
public:
  QSXSearchArgument();
  QSXSearchArgument(const QSXSearchArgument &other);
  QSXSearchArgument &operator=(const QSXSearchArgument &other);
  ~QSXSearchArgument();

  // Each appends a copy of the term; the plain-term form also sets the negated-term flag when
  // the term is negated.
  void add(const QSXSearchTerm &term);
  void add(const QSXSynonymSearchTerm &term);
  void add(const QSXThesaurusSearchTerm &term);
  void add(const QSXSoundexSearchTerm &term);
  // complies2 of every term in order; the first failure propagates.
  void complies2(QSXIndexType &type);
  // Negates every term in order; a term of precision 'S' raises 452 (the terms before it stay
  // negated).
  void setNegated();
  // Clears the negated flag of every term.
  void resetNegated();
  // Deletes the terms; combination 6, flag 0.
  void reset();

  QSXTokenType get_combination() const { return combination_; }
  void set_combination(QSXTokenType type) { combination_ = type; }
  int hasNegatedTerm() const { return negatedTerm_; }
  size_t numberOfTerms() const { return terms_.size(); }
  QSXSearchTermBase &termAt(size_t i) { return *terms_[i]; }
  const QSXSearchTermBase &termAt(size_t i) const { return *terms_[i]; }

private:
  void append(const QSXSearchTermBase &term);

  std::vector<std::unique_ptr<QSXSearchTermBase>> terms_;
  QSXTokenType combination_ = QSX_TOKEN_OR;
  int32_t negatedTerm_ = 0;
};

// Base of the term criteria: the section restriction, shared by counted link (empty: whole
// documents). Copies share the restriction.
class QSXGlobalQueryCriterion : public QSXQueryToken {
public:
  virtual void add(QSXSearchArgument &argument) = 0;
  // Makes the criterion share the given restriction (the link is copied, not the list).
  virtual void setSections(const QSXSecNamesLink &sections) { sections_ = sections; }
  const QSXSecNamesLink &get_sections() const { return sections_; }

protected:
  // 446 when the criterion has sections but the indexes do not allow them.
  void checkSections(bool documentModels) const;

  QSXSecNamesLink sections_;
};

// Base of the two criteria with one argument: the argument, owned, absent until add. Copies and
// assignment copy the argument (none when the other has none) and share the section list.
class QSXSingleArgumentCriterion : public QSXGlobalQueryCriterion {
public:
  QSXSingleArgumentCriterion() = default;
  QSXSingleArgumentCriterion(const QSXSingleArgumentCriterion &other);
  QSXSingleArgumentCriterion &operator=(const QSXSingleArgumentCriterion &other);
  ~QSXSingleArgumentCriterion() override;

  // The argument, null until add.
  const QSXSearchArgument *get_argument() const { return argument_.get(); }
  QSXSearchArgument *get_argument() { return argument_.get(); }

protected:
  std::unique_ptr<QSXSearchArgument> argument_;
};

// A criterion with one argument (type 0).
class QSXQueryCriterion : public QSXSingleArgumentCriterion {
public:
  QSXTokenType getType() const override { return QSX_TOKEN_CRITERION; }
  void accept(QSXQueryAnalysis &analysis) const override { analysis.analyze(*this); }
  // 451 when the argument holds a negated term or the criterion has an argument already;
  // otherwise keeps a copy whose combination is 6.
  void add(QSXSearchArgument &argument) override;
  // 446 for sections where the indexes allow none; then the argument's complies2.
  void complies2(QSXIndexType &type, bool documentModels, QSXDocumentModel **models) override;
};

// A criterion none of whose terms may occur (type 1): every term negated, joined by AND.
class QSXNegatedQueryCriterion : public QSXSingleArgumentCriterion {
public:
  QSXTokenType getType() const override { return QSX_TOKEN_NEGATED; }
  void accept(QSXQueryAnalysis &analysis) const override { analysis.analyze(*this); }
  // 452 when the criterion has an argument already; otherwise keeps a copy, negates its terms
  // (452 for a term of precision 'S') and sets its combination to 5.
  void add(QSXSearchArgument &argument) override;
  // The 446 check and the argument's complies2; then, on a native index with sections that the
  // indexes allow, the negation moves from the terms to the sections: terms not negated,
  // combination 6, section list negated.
  void complies2(QSXIndexType &type, bool documentModels, QSXDocumentModel **models) override;
};

// A proximity criterion over several arguments; its type is its kind 2, 3 or 4.
class QSXProximityQueryCriterion : public QSXGlobalQueryCriterion {
public:
  explicit QSXProximityQueryCriterion(QSXTokenType kind) : kind_(kind) {}
  QSXProximityQueryCriterion(const QSXProximityQueryCriterion &other);
  QSXProximityQueryCriterion &operator=(const QSXProximityQueryCriterion &other);
  ~QSXProximityQueryCriterion() override;

  QSXTokenType getType() const override { return kind_; }
  void accept(QSXQueryAnalysis &analysis) const override { analysis.analyze(*this); }
  // Sets the caller's argument's combination to 6 and appends a copy of it.
  void add(QSXSearchArgument &argument) override;
  // The 446 check, then every argument's complies2 in order.
  void complies2(QSXIndexType &type, bool documentModels, QSXDocumentModel **models) override;

  size_t numberOfArguments() const { return arguments_.size(); }
  const QSXSearchArgument &argumentAt(size_t i) const { return *arguments_[i]; }
  QSXSearchArgument &argumentAt(size_t i) { return *arguments_[i]; }

private:
  std::vector<std::unique_ptr<QSXSearchArgument>> arguments_;
  QSXTokenType kind_;
};
