// Document model sections and the section tree.
//
// Purpose: every section option of every model of a models file becomes one
// QSXDocumentModelSection, registered three times: in the section list (position + 2 = id), in
// the model-wide table by full name ("model/section"), and in its model's table by tag name,
// through which the parsers map a tag met inside a parent section to a section id.
//
// Design: while one model is read, a TemporaryTree built from the tag paths checks the nesting
// (a section is declared after the section it lies in; an attribute section has no sections
// inside it) and numbers the model's sections in tree order. New nodes go in front of their
// list, so a section declared later comes earlier in tree order than its siblings. Numbering
// gives each node the next counter value as interval start, numbers its children (whose parent
// id becomes the node's id) and sets the interval end to the counter. The counter starts at the
// number of sections held before the model plus 1, so a model's positions cover the same range
// as its ids; a section lies inside another exactly when its start lies within the other's
// interval.
//
// Tables: 397 buckets by full name (bytes compared as they are), 97 per model by tag name (a
// model declared "ci" folds case for hashing and comparing). Hash: the sum of the bytes, each
// shifted left by 0, 1, ... 19, then again from 0 (32-bit); bucket = hash modulo the size. New
// entries go in front of their chain.
//
// Invariants: (1) sections_[i]->getSectionID() == i + 2; (2) sectionCount_ <= 65533, so every
// id fits 16 bits (the list refuses to grow past that); (3) the tables and models refer only to
// sections of the list, which owns them; (4) a parent node's tag path equals the new tag path
// up to the '/' of its level exactly.
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/util/strings.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"

namespace {
const char *const kModule = "qsxcmodd";
const uint16_t kMaxSections = 65533;  // id = position + 2 must fit 16 bits

char *dupText(const char *text, size_t n) {
  char *p = new (std::nothrow) char[n + 1];
  if (!p) return nullptr;
  if (n) std::memcpy(p, text, n);
  p[n] = 0;
  return p;
}

bool sameText(const char *a, const char *b, int fold) {
  if (!fold) return std::strcmp(a, b) == 0;
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) !=
        std::tolower(static_cast<unsigned char>(*b)))
      return false;
  return *a == *b;
}

bool hasWildcard(const char *s) { return std::strpbrk(s, "*?") != nullptr; }
}  // namespace

uint32_t QSXDocumentModel::hashName(const char *text, int fold) {
  uint32_t sum = 0;
  unsigned shift = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
    unsigned char c = fold ? static_cast<unsigned char>(std::tolower(*p)) : *p;
    sum += static_cast<uint32_t>(c) << shift;
    shift = shift == 19 ? 0 : shift + 1;
  }
  return sum;
}

// ----------------------------------------------------------------------- QSXDocumentModelSection

QSXDocumentModelSection::QSXDocumentModelSection(const char *modelName, const char *sectionName,
                                                 const char *tagPath, QSXAttrType type,
                                                 int sectionsHeld, int)
    : fullName_(nullptr), tagPath_(nullptr), tagName_(""),
      id_(static_cast<uint16_t>(sectionsHeld + 2)), parentId_(1), start_(0), end_(0),
      type_(type) {
  static const char *const fn =
      "QSXDocumentModelSection::QSXDocumentModelSection(const char*,const char*,const char*,"
      "QSXAttrType,int,int)";
  if (!modelName) modelName = "";
  if (!sectionName) sectionName = "";
  if (!tagPath) tagPath = "";
  if (*sectionName == '/') ++sectionName;
  if (*tagPath == '/') ++tagPath;
  std::string full = std::string(modelName) + "/" + sectionName;
  fullName_ = dupText(full.data(), full.size());
  tagPath_ = dupText(tagPath, std::strlen(tagPath));
  if (!fullName_ || !tagPath_) {
    delete[] fullName_;
    delete[] tagPath_;
    QSX_OUT_OF_STORAGE(kModule, fn);
  }
  const char *slash = std::strrchr(tagPath_, '/');
  tagName_ = slash ? slash + 1 : tagPath_;
}

QSXDocumentModelSection::~QSXDocumentModelSection() {
  delete[] fullName_;
  delete[] tagPath_;
}

// ------------------------------------------------------------------------ QSXSingleDocumentModel

QSXSingleDocumentModel::~QSXSingleDocumentModel() { delete[] name_; }

void QSXSingleDocumentModel::init(const char *name, int caseInsensitive) {
  char *copy = name ? dupText(name, std::strlen(name)) : nullptr;
  if (name && !copy) QSX_OUT_OF_STORAGE(kModule, "QSXSingleDocumentModel::init(const char*,int)");
  delete[] name_;
  name_ = copy;
  caseInsensitive_ = caseInsensitive ? 1 : 0;
  for (auto &b : table_) b = nullptr;
  minLength_ = maxLength_ = 0;
}

void QSXSingleDocumentModel::addNewSection(QSXDocumentModelSection *section) {
  if (!section) return;
  uint32_t bucket = QSXDocumentModel::hashName(section->getTagName(), caseInsensitive_) % buckets;
  for (QSXDocumentModelSection *s = table_[bucket]; s; s = s->nextInModel)
    if (sameText(s->getTagPath(), section->getTagPath(), caseInsensitive_))
      QSX_THROW(kModule, "QSXSingleDocumentModel::addNewSection(QSXDocumentModelSection*)", 457,
                section->getTagPath());
  section->nextInModel = table_[bucket];
  table_[bucket] = section;
  size_t len = std::strlen(section->getTagName());
  unsigned short n = static_cast<unsigned short>(len > 65535 ? 65535 : len);
  if (minLength_ == 0 || n < minLength_) minLength_ = n;
  if (n > maxLength_) maxLength_ = n;
}

QSXDocumentModelSection *QSXSingleDocumentModel::getSection(const char *tag,
                                                            unsigned short parentId) const {
  if (!tag) return nullptr;
  uint32_t bucket = QSXDocumentModel::hashName(tag, caseInsensitive_) % buckets;
  for (QSXDocumentModelSection *s = table_[bucket]; s; s = s->nextInModel)
    if (s->getParentID() == parentId && sameText(s->getTagName(), tag, caseInsensitive_)) return s;
  return nullptr;
}

// --------------------------------------------------------------------------------- TemporaryTree

TemporaryTree::TemporaryTree(unsigned long sectionsHeld) : counter_(sectionsHeld + 1) {}

TemporaryTree::~TemporaryTree() { freeList(top_); }

void TemporaryTree::freeList(TemporaryTreeNode *node) {
  while (node) {
    freeList(node->firstChild);
    TemporaryTreeNode *next = node->nextSibling;
    delete node;
    node = next;
  }
}

TemporaryTreeNode *TemporaryTree::findNode(TemporaryTreeNode *list, const char *path, size_t n) {
  for (TemporaryTreeNode *node = list; node; node = node->nextSibling) {
    const char *p = node->section->getTagPath();
    if (std::strncmp(p, path, n) == 0 && p[n] == '\0') return node;
  }
  return nullptr;
}

void TemporaryTree::insertChild(TemporaryTreeNode *parent, QSXDocumentModelSection *section) {
  TemporaryTreeNode *node = new TemporaryTreeNode(section);
  node->nextSibling = parent->firstChild;
  parent->firstChild = node;
}

void TemporaryTree::insertRight(QSXDocumentModelSection *section) {
  TemporaryTreeNode *node = new TemporaryTreeNode(section);
  node->nextSibling = top_;
  top_ = node;
}

void TemporaryTree::addNode(QSXDocumentModelSection *section) {
  static const char *const fn = "TemporaryTree::addNode(QSXDocumentModelSection*)";
  if (!section) return;
  const char *path = section->getTagPath();
  const char *slash = std::strchr(path, '/');
  if (!slash) {
    insertRight(section);
    return;
  }
  TemporaryTreeNode *list = top_;
  TemporaryTreeNode *parent = nullptr;
  while (slash) {
    parent = findNode(list, path, static_cast<size_t>(slash - path));
    if (!parent) QSX_THROW(kModule, fn, 1903, path);
    list = parent->firstChild;
    slash = std::strchr(slash + 1, '/');
  }
  if (parent->section->getAttributeType() != QSX_ATTR_NONE) {
    // Built as a string: the full name has no length bound, and the insert keeps it whole.
    std::string text = std::string("Nesting with attribute section ") +
                       parent->section->getSectionAliasName() + " not allowed";
    QSX_THROW(kModule, fn, 1903, text.c_str());
  }
  insertChild(parent, section);
}

void TemporaryTree::numbering(TemporaryTreeNode *node, unsigned long &counter) {
  for (; node; node = node->nextSibling) {
    node->section->setIntervalStart(++counter);
    for (TemporaryTreeNode *c = node->firstChild; c; c = c->nextSibling)
      c->section->setParentID(node->section->getSectionID());
    if (node->firstChild) numbering(node->firstChild, counter);
    node->section->setIntervalEnd(counter);
  }
}

// ------------------------------------------------------------------- QSXDocumentModel: sections

void QSXDocumentModel::addNewSection(QSXDocumentModelSection *section) {
  static const char *const fn = "QSXDocumentModel::addNewSection(QSXDocumentModelSection*)";
  if (!section) return;
  std::unique_ptr<QSXDocumentModelSection> owned(section);
  if (sectionCount_ == sectionCapacity_) {
    if (sectionCount_ >= kMaxSections) QSX_OUT_OF_STORAGE(kModule, fn);
    unsigned grown = sectionCapacity_ + sectionGrowBy;
    uint16_t cap = static_cast<uint16_t>(grown > kMaxSections ? kMaxSections : grown);
    QSXDocumentModelSection **list = new (std::nothrow) QSXDocumentModelSection *[cap];
    if (!list) QSX_OUT_OF_STORAGE(kModule, fn);
    for (uint16_t i = 0; i < sectionCount_; ++i) list[i] = sections_[i];
    delete[] sections_;
    sections_ = list;
    sectionCapacity_ = cap;
  }
  sections_[sectionCount_++] = owned.release();

  uint32_t bucket = hashName(section->getSectionAliasName(), 0) % tableBuckets;
  for (QSXDocumentModelSection *s = table_[bucket]; s; s = s->nextInTable)
    if (std::strcmp(s->getSectionAliasName(), section->getSectionAliasName()) == 0)
      QSX_THROW(kModule, fn, 456, s->getSectionAliasName());
  section->nextInTable = table_[bucket];
  table_[bucket] = section;

  if (current_) current_->addNewSection(section);
}

QSXDocumentModelSection *QSXDocumentModel::findFullName(const char *name) const {
  if (!name) return nullptr;
  uint32_t bucket = hashName(name, 0) % tableBuckets;
  for (QSXDocumentModelSection *s = table_[bucket]; s; s = s->nextInTable)
    if (std::strcmp(s->getSectionAliasName(), name) == 0) return s;
  return nullptr;
}

QSXDocumentModelSection *QSXDocumentModel::sectionById(unsigned short id) const {
  if (id < 2 || id - 2u >= sectionCount_) return nullptr;
  return sections_[id - 2];
}

unsigned short QSXDocumentModel::getNumSections() {
  ensureLoaded();
  return static_cast<unsigned short>(sectionCount_ + 1);
}

unsigned short QSXDocumentModel::fillValidSectionIDs(unsigned short *ids, unsigned short max) {
  ensureLoaded();
  if (!ids || max == 0) return 0;
  unsigned short n = static_cast<unsigned short>(sectionCount_ + 1);
  if (n > max) n = max;  // never written past the caller's room
  for (unsigned short i = 0; i < n; ++i) ids[i] = static_cast<unsigned short>(i + 1);
  return n;
}

unsigned short QSXDocumentModel::getSectionID(const char *name, unsigned short *ids,
                                              unsigned short max) {
  ensureLoaded();
  if (!name || !ids || max == 0) return 0;
  if (!hasWildcard(name)) {
    QSXDocumentModelSection *s = findFullName(name);
    if (!s) return 0;
    ids[0] = s->getSectionID();
    return 1;
  }
  unsigned short n = 0;
  for (uint16_t i = 0; i < sectionCount_ && n < max; ++i)
    if (coMatchesWildcardPattern(name, sections_[i]->getSectionAliasName(), 1))
      ids[n++] = sections_[i]->getSectionID();
  return n;
}

unsigned short QSXDocumentModel::getSectionIDTag(const char *tag, unsigned short parentId) {
  ensureLoaded();
  if (!current_) return 1;
  QSXDocumentModelSection *s = current_->getSection(tag, parentId);
  return s ? s->getSectionID() : 1;
}

QSXAttrType QSXDocumentModel::getAttributeType(const char *name) {
  ensureLoaded();
  QSXDocumentModelSection *s = findFullName(name);
  if (!s) QSX_THROW(kModule, "QSXDocumentModel::getAttributeType(const char*)", 108,
                    name ? name : "");
  return s->getAttributeType();
}

QSXAttrType QSXDocumentModel::checkAttributeType(const char *name) {
  static const char *const fn = "QSXDocumentModel::checkAttributeType(const char*)";
  ensureLoaded();
  if (!name || !hasWildcard(name)) return getAttributeType(name);
  bool found = false;
  QSXAttrType type = QSX_ATTR_NONE;
  for (uint16_t i = 0; i < sectionCount_; ++i) {
    if (!coMatchesWildcardPattern(name, sections_[i]->getSectionAliasName(), 1)) continue;
    if (found && sections_[i]->getAttributeType() != type) QSX_THROW(kModule, fn, 1804, name);
    type = sections_[i]->getAttributeType();
    found = true;
  }
  if (!found) QSX_THROW(kModule, fn, 108, name);
  return type;
}

QSXAttrType QSXDocumentModel::getAttributeType(unsigned short id) {
  ensureLoaded();
  QSXDocumentModelSection *s = sectionById(id);
  return s ? s->getAttributeType() : QSX_ATTR_NONE;
}

int QSXDocumentModel::getSectionIntervall(unsigned short id, unsigned long &start,
                                          unsigned long &end) {
  ensureLoaded();
  if (id == 1) {
    start = end = 1;
    return 1;
  }
  QSXDocumentModelSection *s = sectionById(id);
  if (!s) {
    start = end = 0;
    return 0;
  }
  start = s->getIntervalStart();
  end = s->getIntervalEnd();
  return 1;
}

int QSXDocumentModel::isParentSection(unsigned short id, unsigned short parentId) {
  ensureLoaded();
  QSXDocumentModelSection *s = sectionById(id);
  return s && s->getParentID() == parentId ? 1 : 0;
}

const char *QSXDocumentModel::getSectionAliasName(unsigned short id) {
  ensureLoaded();
  QSXDocumentModelSection *s = sectionById(id);
  return s ? s->getSectionAliasName() : nullptr;
}
