// The document models of a models file "kovmodel.ini": QSXDocumentModel, QSXSingleDocumentModel,
// the sections QSXDocumentModelSection and their build tree TemporaryTree, the exchange form
// QSXDocumentModelSectionArray and the value splitter QSXIniFileValueOptions.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "common/fs/dirchanges.h"
#include "common/fs/filename.h"
#include "services/records/attribute.h"
#include "services/records/string.h"

class CoClIniFile;
class QSXLocation;

// An ini value split into tokens: commas and blanks (in any run) separate them; the first token
// and at most 10 further ones are kept, the rest dropped.
class QSXIniFileValueOptions {
public:
  enum { maxOptions = 10 };
  explicit QSXIniFileValueOptions(const char *value = nullptr);
  QSXIniFileValueOptions(const QSXIniFileValueOptions &) = delete;
  QSXIniFileValueOptions &operator=(const QSXIniFileValueOptions &) = delete;
  ~QSXIniFileValueOptions();
  // Replaces the held value by a new one (null: no tokens).
  void init(const char *value);
  // The first token, or null when the value has none.
  const char *getFirst() const { return first_; }
  // The number of further tokens (0..10) and the i-th of them (null when out of range).
  unsigned short getNumOptions() const { return count_; }
  const char *getOption(unsigned short i) const { return i < count_ ? options_[i] : nullptr; }

private:
  char *value_ = nullptr;
  const char *first_ = nullptr;
  unsigned short count_ = 0;
  const char *options_[maxOptions] = {};
};

// The sections of one model as callers pass and receive them: parallel lists of section names,
// tags (owned copies) and section types (0 plain, 1 date, 2 time, 3 integer, 4 float), and the
// code page of the texts (the system code page unless a caller sets another).
class QSXDocumentModelSectionArray {
public:
  enum : unsigned short { growBy = 20 };
  // Empty, capacity 20 (out of storage: QSXException::outOfStorage).
  QSXDocumentModelSectionArray();
  QSXDocumentModelSectionArray(const QSXDocumentModelSectionArray &) = delete;
  QSXDocumentModelSectionArray &operator=(const QSXDocumentModelSectionArray &) = delete;
  ~QSXDocumentModelSectionArray();

  // Appends copies (null texts count as empty) and returns the new count. The lists grow by
  // 20; past 65535 sections the array refuses with QSXException::outOfStorage.
  unsigned short addSection(const char *name, const char *tag, unsigned char type);
  // The i-th text, "" when i is not below the count.
  const char *getSectionName(unsigned short i) const;
  const char *getSectionTag(unsigned short i) const;
  // The i-th type, 0 when out of range; the setter does nothing out of range.
  unsigned char getSectionType(unsigned short i) const;
  void setSectionType(unsigned short i, unsigned char type);
  unsigned short getNumSections() const { return count_; }
  unsigned short getCapacity() const { return capacity_; }
  QSXEnumCCSID get_CCSID() const { return ccsid_; }
  void set_CCSID(QSXEnumCCSID ccsid) { ccsid_ = ccsid; }

private:
  unsigned short capacity_;
  unsigned short count_;
  char **names_;
  char **tags_;
  unsigned char *types_;
  QSXEnumCCSID ccsid_;
};

// One section of one model. Its id is its position in the file's section list plus 2 (1 is the
// whole document, 0 none); its interval is its own position and the last position inside it in
// the tree order of its model. Owned by the QSXDocumentModel's section list; the tables only
// refer to it.
class QSXDocumentModelSection {
public:
  // Model name, section name, tag path (one leading '/' dropped from the section name and the
  // tag path), attribute type, the number of sections already held (id = that + 2) and the
  // model's case flag (not kept). Parent id 1, interval 0..0. Out of storage:
  // QSXException::outOfStorage.
  QSXDocumentModelSection(const char *modelName, const char *sectionName, const char *tagPath,
                          QSXAttrType type, int sectionsHeld, int caseInsensitive);
  QSXDocumentModelSection(const QSXDocumentModelSection &) = delete;
  QSXDocumentModelSection &operator=(const QSXDocumentModelSection &) = delete;
  ~QSXDocumentModelSection();

  // Model name, '/', section name.
  const char *getSectionAliasName() const { return fullName_; }
  const char *getTagPath() const { return tagPath_; }
  // The part of the tag path behind its last '/'.
  const char *getTagName() const { return tagName_; }
  unsigned short getSectionID() const { return id_; }
  unsigned short getParentID() const { return parentId_; }
  void setParentID(unsigned short id) { parentId_ = id; }
  unsigned long getIntervalStart() const { return start_; }
  unsigned long getIntervalEnd() const { return end_; }
  void setIntervalStart(unsigned long v) { start_ = static_cast<uint32_t>(v); }
  void setIntervalEnd(unsigned long v) { end_ = static_cast<uint32_t>(v); }
  QSXAttrType getAttributeType() const { return type_; }

  // Chains of the model-wide table and of the model's table.
  QSXDocumentModelSection *nextInTable = nullptr;
  QSXDocumentModelSection *nextInModel = nullptr;

private:
  char *fullName_;
  char *tagPath_;
  const char *tagName_;  // points into tagPath_
  uint16_t id_;
  uint16_t parentId_;
  uint32_t start_;
  uint32_t end_;
  QSXAttrType type_;
};

// One model: name, case flag and its sections by tag name (97 buckets).
class QSXSingleDocumentModel {
public:
  enum { buckets = 97 };
  QSXSingleDocumentModel() = default;
  QSXSingleDocumentModel(const QSXSingleDocumentModel &) = delete;
  QSXSingleDocumentModel &operator=(const QSXSingleDocumentModel &) = delete;
  ~QSXSingleDocumentModel();

  // Keeps a copy of the name and the case flag; the table starts empty.
  void init(const char *name, int caseInsensitive);
  // Enters the section (null: nothing). A section of the same tag path (by the model's case
  // rule) throws QSXException 457 with the tag path. Updates the shortest and longest tag name.
  void addNewSection(QSXDocumentModelSection *section);
  // The section with that tag name (by the model's case rule) and parent id, or null.
  QSXDocumentModelSection *getSection(const char *tag, unsigned short parentId) const;

  const char *getName() const { return name_ ? name_ : ""; }
  int isCaseInsensitive() const { return caseInsensitive_; }
  unsigned short getMinLength() const { return minLength_; }
  unsigned short getMaxLength() const { return maxLength_; }

private:
  char *name_ = nullptr;
  // Cleared by init, which runs before a model is used: the catalogue holds 50 models, most of
  // them unused, so creating one does not clear its table.
  QSXDocumentModelSection *table_[buckets];
  unsigned short minLength_ = 0;
  unsigned short maxLength_ = 0;
  int32_t caseInsensitive_ = 0;
};

// One node of the tree that checks the nesting of a model's sections while the model is read.
struct TemporaryTreeNode {
  explicit TemporaryTreeNode(QSXDocumentModelSection *s) : section(s) {}
  QSXDocumentModelSection *section;
  TemporaryTreeNode *firstChild = nullptr;
  TemporaryTreeNode *nextSibling = nullptr;
};

// The nesting tree of one model: top-level list and position counter. New nodes go in front of
// their list. Deletes its nodes, not their sections.
class TemporaryTree {
public:
  // Counter starts at sectionsHeld + 1.
  explicit TemporaryTree(unsigned long sectionsHeld);
  TemporaryTree(const TemporaryTree &) = delete;
  TemporaryTree &operator=(const TemporaryTree &) = delete;
  ~TemporaryTree();

  // Adds the section under the node of its parent tag path: 1903 with the tag path when a
  // parent level is missing; 1903 with "Nesting with attribute section <full name> not allowed"
  // when the parent is an attribute section.
  void addNode(QSXDocumentModelSection *section);
  // Numbers the list that starts at `node` (positions and parent ids), see the design comment.
  void numbering(TemporaryTreeNode *node, unsigned long &counter);
  // Numbers the whole tree.
  void numbering() { numbering(top_, counter_); }
  TemporaryTreeNode *getTop() const { return top_; }
  unsigned long getCounter() const { return counter_; }

  // The first node of the list at `list` whose tag path equals `path` over its first `n`
  // characters, or null.
  static TemporaryTreeNode *findNode(TemporaryTreeNode *list, const char *path, size_t n);
  // Puts a new node for `section` in front of the children of `parent`.
  static void insertChild(TemporaryTreeNode *parent, QSXDocumentModelSection *section);
  // Puts a new node for `section` in front of the top-level list.
  void insertRight(QSXDocumentModelSection *section);

private:
  static void freeList(TemporaryTreeNode *node);
  TemporaryTreeNode *top_ = nullptr;
  unsigned long counter_;
};

// The catalogue of one models file: up to 50 models, their sections (all models, in the order
// read; ids run across the models), a current and a default model. The file is read on the
// first query. One thread at a time.
class QSXDocumentModel {
public:
  enum : unsigned short { maxModels = 50, sectionGrowBy = 100, tableBuckets = 397 };

  // No file: nothing is ever read; all lists empty.
  QSXDocumentModel();
  // "kovmodel.ini" in that directory.
  explicit QSXDocumentModel(const QSXLocation &directory);
  explicit QSXDocumentModel(const OsClFilename &file);
  QSXDocumentModel(const QSXDocumentModel &) = delete;
  QSXDocumentModel &operator=(const QSXDocumentModel &) = delete;
  ~QSXDocumentModel();

  // Takes the file name, empties everything and marks the file as not read.
  void init(const OsClFilename &file);

  // The catalogue of "kovmodel.ini" in that directory for one use (a search): the one this
  // thread gave back last for that file, when nothing counted happened to the file since it
  // was read (common/fs/dirchanges.h), else a new one, read on its first query as usual.
  static std::unique_ptr<QSXDocumentModel> take(const QSXLocation &directory);
  // Gives a catalogue taken with take() back to this thread, as it was read: its current model
  // back to the one the read left. One that was not read whole, was changed otherwise in memory,
  // or whose directory cannot be watched is freed. The thread keeps a few, the latest.
  static void giveBack(std::unique_ptr<QSXDocumentModel> model);

  // Model list (each reads the file first when it was not read).
  unsigned short getNumDocumentModels();
  // Name of the n-th model (0-based), null when n is not below the count.
  const char *getDocumentModelName(unsigned short n);
  // The model with exactly that name, or null (also for a null name).
  QSXSingleDocumentModel *getSingleDocumentModel(const char *name);
  // Makes that model current: 1; 0 and the current model kept when there is none.
  int setDocumentModel(const char *name);
  // The current model's name, "" when none.
  const char *getCurrentDocumentModelName();
  // Whether a model named by at most `length` (and never more than 31) characters of `name`,
  // cut at the first '/', exists.
  int hasDocumentModel(const char *name, unsigned short length);
  // Memory only: a null name leaves no default (1); a known name becomes the default (1); an
  // unknown one leaves no default (0).
  int setDefaultModelName(const char *name);
  const char *getDefaultModelName();
  // Longest and shortest tag name of the current model, 0 without one.
  unsigned short getMaxLength();
  unsigned short getMinLength();
  // 1 when every character is a letter, a digit, '.', '/' or '_'.
  static int isValidIdentifier(const char *name);

  // File maintenance. Each rewrite builds the new file in memory and replaces the models file
  // through a crash-safe rewrite (1007 with the file name when that fails; the old file is
  // kept). 1000 when the models file cannot be read.
  //
  // Adds the model to the file and reads it into memory (it becomes current). 455 when it
  // exists, 458 for an invalid name, 1003 for a line too long to copy. Null name: nothing.
  void createDocumentModel(const char *name, bool caseInsensitive,
                           const QSXDocumentModelSectionArray &sections);
  void createDocumentModel(const char *name, int caseInsensitive,
                           const QSXDocumentModelSectionArray &sections) {
    createDocumentModel(name, caseInsensitive != 0, sections);
  }
  // Removes the model's declaration and section from the file (448 when unknown); memory keeps
  // the models as they were.
  void deleteDocumentModel(const char *name);
  // The model's case flag, and its sections as the file has them appended to `sections`. 448
  // for an unknown model, 1904 when the file cannot be loaded, 1804 for a bad option.
  void getDocumentModel(const char *name, bool &caseInsensitive,
                        QSXDocumentModelSectionArray &sections);
  void getDocumentModel(const char *name, int &caseInsensitive,
                        QSXDocumentModelSectionArray &sections);
  // Rewrites the "modelname" lines so that only the default model carries "default".
  void commitDefaultModelName();
  // Copies a models file line by line (1904 / 1007 when a file cannot be opened, 1003 when
  // the copy is incomplete).
  static void copyDocumentModelFile(const OsClFilename &from, const OsClFilename &to);
  // Writes to `to` a models file with only the named models (names in code page `ccsid`); a
  // count of 0 copies the whole file. 1904, 448, 1007, 1003.
  static void copyDocumentModelFile(const OsClFilename &from, const OsClFilename &to,
                                    unsigned short count, QSXCCSID ccsid,
                                    const char *const *names);

  // Sections and lookups.
  // Registers a section (null: nothing): list, model-wide table (456 for an equal full name)
  // and the current model's table (457). Takes ownership of the section, also when it throws
  // (after 456 or 457 the section stays in the list). Past 65533 sections (ids are 16-bit) the
  // list refuses with QSXException::outOfStorage and deletes the section.
  void addNewSection(QSXDocumentModelSection *section);
  // The number of sections held plus 1.
  unsigned short getNumSections();
  // Writes 1, 2, ... getNumSections() (at most `max`) and returns the count written.
  unsigned short fillValidSectionIDs(unsigned short *ids, unsigned short max);
  // Ids of the section with that full name, or of every section matching the pattern ('*',
  // '?'), at most `max`; returns the count written.
  unsigned short getSectionID(const char *name, unsigned short *ids, unsigned short max);
  // The id of the current model's section with that tag name and parent id; 1 when none.
  unsigned short getSectionIDTag(const char *tag, unsigned short parentId);
  // Attribute type by full name (108 when unknown); by pattern every match must agree (1804)
  // and something must match (108).
  QSXAttrType getAttributeType(const char *name);
  QSXAttrType checkAttributeType(const char *name);
  // Attribute type by id, 0 for ids that name no section.
  QSXAttrType getAttributeType(unsigned short id);
  // Id 1: 1..1 and 1; a held section: its interval and 1; otherwise 0..0 and 0.
  int getSectionIntervall(unsigned short id, unsigned long &start, unsigned long &end);
  int isParentSection(unsigned short id, unsigned short parentId);
  // Full name of the section with that id, null when none.
  const char *getSectionAliasName(unsigned short id);

  // The hash of the tables: the sum of the bytes, each shifted left by 0, 1, ... 19, 0, 1, ...
  // (32-bit). With `fold` each byte is folded to lower case first.
  static uint32_t hashName(const char *text, int fold);

protected:
  void readDocumentModels();
  // 0 when 50 models are held or the file has no section of that name; else 1.
  int readSingleModel(const char *name, bool caseInsensitive, CoClIniFile &file);

private:
  void ensureLoaded() {
    if (!loaded_) readDocumentModels();
  }
  void clear();
  // Takes back what reading models added after the catalogue held `models` models and
  // `sections` sections: the later models and sections are dropped and `current` is restored.
  void dropModelsFrom(uint16_t models, uint16_t sections, QSXSingleDocumentModel *current);
  QSXDocumentModelSection *findFullName(const char *name) const;
  QSXDocumentModelSection *sectionById(unsigned short id) const;
  // Reads the models file as text (1000 when it cannot be opened).
  void readModelsText(std::string &text) const;
  void replaceModelsFile(const std::string &text) const;

  int32_t loaded_;
  // What the last whole read left (take/giveBack): the stamp taken before it, and the counts,
  // current model and default name it made. readWhole_ is false until a read ends well.
  bool readWhole_ = false;
  CoDirStamp stamp_;
  uint16_t readModels_ = 0, readSections_ = 0;
  QSXSingleDocumentModel *readCurrent_ = nullptr;
  std::string readDefault_;
  OsClFilename fileName_;
  char *defaultName_;
  QSXDocumentModelSection **sections_;
  uint16_t sectionCount_;
  uint16_t sectionCapacity_;
  QSXDocumentModelSection *table_[tableBuckets];
  uint16_t modelCount_;
  // The models, each made the first time it is taken into use and kept with the catalogue: a
  // model never used holds no memory.
  std::unique_ptr<QSXSingleDocumentModel> models_[maxModels];
  QSXSingleDocumentModel *current_;
  QSXSingleDocumentModel &modelAt(uint16_t i) { return *models_[i]; }
  // Model modelCount_, made when it is new, counted in.
  QSXSingleDocumentModel *takeModel();
};
