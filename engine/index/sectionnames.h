// Section restrictions of the query model: QSXSectionNames, a list of section groups
// QSXQualifiedSectionNames, shared by counted links (QSXSecNamesLink).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/server/refcountlink.h"
#include "services/records/attribute.h"
#include "services/records/string.h"

class QSXDocumentModel;

// One section group: section names of one document model, with the group's masks. The model
// qualifier is the model name followed by '/', empty until the group is qualified. Names and
// qualifier are held in the system code page 819. One thread at a time.
class QSXQualifiedSectionNames {
public:
  // A group of the named model (`length` bytes in code page `ccsid`): qualified, not default.
  // Throws QSXException 1073 when the name cannot be brought to code page 819.
  QSXQualifiedSectionNames(unsigned short ccsid, const char *modelName, unsigned long length);
  // A group without a model name: unqualified, uses the default model.
  explicit QSXQualifiedSectionNames(unsigned short ccsid);
  QSXQualifiedSectionNames(const QSXQualifiedSectionNames &) = delete;
  QSXQualifiedSectionNames &operator=(const QSXQualifiedSectionNames &) = delete;
  ~QSXQualifiedSectionNames();

  // Appends a section name of `length` bytes in the group's CCSID, brought to code page 819 (the
  // group's CCSID follows the converted name). 1073 as above.
  void addSectionName(const char *bytes, unsigned long length);
  void setSingleCharMask(char c) {
    singleSet_ = 1;
    single_ = c;
  }
  void setMultipleCharMask(char c) {
    multipleSet_ = 1;
    multiple_ = c;
  }

  // A group that uses the default model and is not yet qualified takes the model's default
  // model name followed by '/' as its qualifier and becomes qualified. Others are unchanged.
  void qualifyWithDefaultModel(QSXDocumentModel &model);
  // A group that uses the default model becomes unqualified again, so that it can be qualified
  // for another model; its qualifier stays until then.
  void unqualify() {
    if (defaultModel_) qualified_ = 0;
  }

  // Rewrites the masks and path forms of the names into patterns of '*' and '?' (see the
  // module comment); runs once, later calls return at once. Names of any length.
  void makePattern();
  // For each model of the null-terminated array: qualifies an unqualified group with the
  // model's default model name (without marking it qualified), makes the pattern when none is
  // made yet, and reads the attribute type of every qualified name (checkAttributeType, whose
  // errors propagate). A type that differs from the group's first raises 1805.
  void checkTypes(QSXDocumentModel **models);

  unsigned short get_CCSID() const { return ccsid_; }
  int isQualified() const { return qualified_; }
  int usesDefaultModel() const { return defaultModel_; }
  const QSXString &get_qualifier() const { return qualifier_; }
  int isSingleCharMaskSet() const { return singleSet_; }
  char get_singleCharMask() const { return single_; }
  int isMultipleCharMaskSet() const { return multipleSet_; }
  char get_multipleCharMask() const { return multiple_; }
  int isPatternMade() const { return patternMade_; }
  size_t numberOfNames() const { return names_.size(); }
  const QSXString &nameAt(size_t i) const { return names_[i]; }
  // The attribute type of the names, QSX_ATTR_NONE until checkTypes has read one.
  QSXAttrType get_attributeType() const { return type_; }

private:
  // The qualifier becomes `name` + '/' in code page 819.
  void setQualifier(const char *name, unsigned long length, unsigned short ccsid);

  uint16_t ccsid_;
  int32_t qualified_;
  int32_t defaultModel_;
  QSXString qualifier_;
  int32_t singleSet_ = 0;
  char single_ = 0;
  int32_t multipleSet_ = 0;
  char multiple_ = 0;
  int32_t patternMade_ = 0;
  std::vector<QSXString> names_;
  QSXAttrType type_ = QSX_ATTR_NONE;
  int32_t typeSeen_ = 0;
};

// A section restriction: an ordered list of section groups and the negated flag (set when a
// negated criterion moves its negation onto the sections). Shared through QSXSecNamesLink by the
// parser and every token that carries it; the last link deletes it with its groups.
class QSXSectionNames : public QSXRefCountTarget {
public:
  // A list with one first group of the named model, or one without a model name.
  QSXSectionNames(unsigned short ccsid, const char *modelName, unsigned long length);
  explicit QSXSectionNames(unsigned short ccsid);
  QSXSectionNames(const QSXSectionNames &) = delete;
  QSXSectionNames &operator=(const QSXSectionNames &) = delete;
  ~QSXSectionNames();

  void addGroup(unsigned short ccsid, const char *modelName, unsigned long length);
  void addGroup(unsigned short ccsid);
  // Appends a section name to the last group.
  void addSectionName(const char *bytes, unsigned long length) {
    groups_.back()->addSectionName(bytes, length);
  }
  // qualifyWithDefaultModel of every group, and unqualify of every group.
  void qualifyAll(QSXDocumentModel &model);
  void resetResolved();

  size_t numberOfGroups() const { return groups_.size(); }
  QSXQualifiedSectionNames &groupAt(size_t i) { return *groups_[i]; }
  const QSXQualifiedSectionNames &groupAt(size_t i) const { return *groups_[i]; }
  QSXQualifiedSectionNames &lastGroup() { return *groups_.back(); }
  unsigned short get_value() const { return value_; }
  int isNegated() const { return negated_; }
  void setNegated() { negated_ = 1; }

private:
  uint16_t value_ = 0;
  std::vector<std::unique_ptr<QSXQualifiedSectionNames>> groups_;
  int32_t negated_ = 0;
};

// The counted link by which tokens share a section restriction; empty for none.
typedef QSXRefCountLink<QSXSectionNames> QSXSecNamesLink;
