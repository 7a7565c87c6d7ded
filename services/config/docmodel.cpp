// Document models and the models file.
//
// Purpose: the models file "kovmodel.ini" of an index names its document models and their
// sections. QSXDocumentModel reads it on the first query (up to 50 models) and maintains it:
// adds and removes a model, writes the default marker and copies chosen models into the models
// file of another index.
//
// File content (ini syntax):
//
//   [MODELS]
//   modelname = <model>[, default][, ci]      one line per model
//   [<model>]
//   <section> = <tag path>[, date|time|integer|float]
//
// Design: readDocumentModels runs once (the loaded flag is set first, so a failure is not
// retried by the same object). Each thread keeps the text of the last few models files it read
// with the change stamp of the file's directory, taken before the read: while no change to a
// "kovmodel.ini" of that directory was seen since, the kept text is the file's, and a model of
// an index searched again is built from it without reading the file. readSingleModel adds one
// model: its sections are built, checked through the section tree and registered
// (docmodel_sections.cpp). The current model after reading is the default model, else the
// first one.
//
// Rewrites (createDocumentModel, deleteDocumentModel, commitDefaultModelName): the models file
// is read as text lines (a line longer than the copy limit refuses the rewrite with 1003, so
// the file is never replaced by a shortened copy), the new text is built in memory and the
// models file is replaced as a whole through coReplaceFile (new file beside it, synced, renamed
// over the old one, directory synced). A crash or failure at any step leaves the old file or
// the new one, never none. A new model enters the catalogue before the file is replaced and is
// taken out again when that fails (dropModelsFrom), so a failed create changes neither.
//
// Invariants: (1) models 0 .. modelCount_-1 are made and in use, and modelCount_ <= 50;
// (2) current_ is null or one of them; (3) defaultName_, when set, names a held model at the time
// it was set.
#include "services/config/docmodel.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/base/syscalls.h"
#include "common/console/inifile.h"
#include "common/fs/dirchanges.h"
#include "services/config/secret.h"
#include "services/error/exception.h"
#include "services/error/holders.h"

namespace {
const char *const kModule = "qsxcmodd";
const size_t kCopyLineLimit = 519;
const size_t kCommitLineLimit = 534;
const char *const kTypeWords[] = {"date", "time", "integer", "float"};
const QSXAttrType kTypeAttr[] = {QSX_ATTR_DATE, QSX_ATTR_TIME, QSX_ATTR_INTEGER, QSX_ATTR_FLOAT};

bool isSep(char c) { return c == ',' || c == ' '; }

char *dupText(const char *text) {
  size_t n = std::strlen(text);
  char *p = new (std::nothrow) char[n + 1];
  if (p) std::memcpy(p, text, n + 1);
  return p;
}

// Splits a file text into lines (without their newlines). False when a line is longer than
// `limit` characters.
bool splitLines(const std::string &text, size_t limit, std::vector<std::string> &lines) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    if (end - pos > limit) return false;
    lines.emplace_back(text, pos, end - pos);
    pos = end + 1;
  }
  return true;
}

bool readWholeFile(const char *path, std::string &text) {
  CoUniqueFd fd(coSysOpen(path, 0 /* O_RDONLY */));
  if (!fd.valid()) return false;
  text.clear();
  char buf[8192];
  for (;;) {
    ptrdiff_t n = coSysReadAll(fd.get(), buf, sizeof buf);
    if (n < 0) return false;
    text.append(buf, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buf) return true;
  }
}

int replaceFile(const char *path, const std::string &text) {
  unsigned mode = 0660;
  struct stat st;
  if (::stat(path, &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  CoReplaceResult r = coReplaceFile(path, text.data(), text.size(), mode);
  return r.replaced ? 0 : r.error;  // in place counts as made, even when the sync failed
}

// Type index 1..4 of an exact type word, 0 when the token is none.
unsigned char exactTypeWord(const char *token) {
  for (unsigned i = 0; i < 4; ++i)
    if (std::strcmp(token, kTypeWords[i]) == 0) return static_cast<unsigned char>(i + 1);
  return 0;
}

bool hasControl(const char *s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) < 0x20 || *s == 0x7f) return true;
  return false;
}

const CoClIniFileSection *findSection(const CoClIniFile &ini, const char *name) {
  for (CoClIniFileSectionCursor sc(ini); sc.isValid(); sc.setToNext())
    if (sc.matches(name)) return sc.getSectionObject();
  return nullptr;
}

// ---- models files kept per thread

const char kModelsFileName[] = "kovmodel.ini";
// A models file larger than this is read each time (what is kept stays small).
constexpr size_t kKeptTextLimit = 64 * 1024;
constexpr size_t kKeptFiles = 8;

bool isModelsFileName(const char *name) { return std::strcmp(name, kModelsFileName) == 0; }

struct KeptModelsText {
  std::string path;
  CoDirStamp stamp;
  std::string text;
};

std::vector<KeptModelsText> &keptModelsTexts() {
  thread_local std::vector<KeptModelsText> kept;
  return kept;
}

// Loads `ini` from the models file `path`: from the text this thread kept of it while the
// file's directory is unchanged, else from the file (keeping its text when the directory can
// be watched). Answers as CoClIniFile::load.
// The models file at `path` is refused (1904 naming the fault) when it is a link, of another
// user or writable by others: it decides how every document of the index is read.
void checkModelsFile(const char *path, const char *function) {
  const std::string fault = qsxTrustedFileFault(path);
  if (!fault.empty()) QSX_THROW(kModule, function, 1904, (std::string(path) + " " + fault).c_str());
}

int loadModelsFile(CoClIniFile &ini, const char *path) {
  const char *slash = std::strrchr(path, '/');
  if (!slash || slash == path || !isModelsFileName(slash + 1)) return ini.load();
  std::vector<KeptModelsText> &kept = keptModelsTexts();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].path != path) continue;
    if (coDirUnchanged(kept[i].stamp))
      return ini.loadFromText(kept[i].text.data(), kept[i].text.size());
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  // The stamp comes first: a change made while the file is read is seen at the next look.
  KeptModelsText entry;
  std::string text;
  if (!coDirChangeStamp(std::string(path, static_cast<size_t>(slash - path)), isModelsFileName,
                        &entry.stamp) ||
      !readWholeFile(path, text))
    return ini.load();
  if (text.size() > kKeptTextLimit) return ini.loadFromText(text.data(), text.size());
  entry.path = path;
  entry.text = std::move(text);
  if (kept.size() >= kKeptFiles) kept.erase(kept.begin());
  kept.push_back(std::move(entry));
  const std::string &keptText = kept.back().text;
  return ini.loadFromText(keptText.data(), keptText.size());
}
}  // namespace

// ------------------------------------------------------------------------ QSXIniFileValueOptions

QSXIniFileValueOptions::QSXIniFileValueOptions(const char *value) { init(value); }

QSXIniFileValueOptions::~QSXIniFileValueOptions() { delete[] value_; }

void QSXIniFileValueOptions::init(const char *value) {
  delete[] value_;
  value_ = nullptr;
  first_ = nullptr;
  count_ = 0;
  if (!value) return;
  value_ = dupText(value);
  if (!value_) QSX_OUT_OF_STORAGE(kModule, "QSXIniFileValueOptions::init(const char*)");
  char *p = value_;
  while (*p) {
    while (*p && isSep(*p)) *p++ = 0;
    if (!*p) break;
    if (!first_) first_ = p;
    else if (count_ < maxOptions) options_[count_++] = p;
    while (*p && !isSep(*p)) ++p;
  }
}

// ------------------------------------------------------------------ QSXDocumentModelSectionArray

QSXDocumentModelSectionArray::QSXDocumentModelSectionArray()
    : capacity_(growBy), count_(0), names_(nullptr), tags_(nullptr), types_(nullptr),
      ccsid_(QSX_CCSID_SYSTEM) {
  names_ = new (std::nothrow) char *[growBy];
  tags_ = new (std::nothrow) char *[growBy];
  types_ = new (std::nothrow) unsigned char[growBy];
  if (!names_ || !tags_ || !types_) {
    delete[] names_;
    delete[] tags_;
    delete[] types_;
    QSX_OUT_OF_STORAGE(kModule, "QSXDocumentModelSectionArray::QSXDocumentModelSectionArray()");
  }
}

QSXDocumentModelSectionArray::~QSXDocumentModelSectionArray() {
  for (unsigned short i = 0; i < count_; ++i) {
    delete[] names_[i];
    delete[] tags_[i];
  }
  delete[] names_;
  delete[] tags_;
  delete[] types_;
}

unsigned short QSXDocumentModelSectionArray::addSection(const char *name, const char *tag,
                                                        unsigned char type) {
  static const char *const fn =
      "QSXDocumentModelSectionArray::addSection(const char*,const char*,unsigned char)";
  if (count_ == capacity_) {
    if (capacity_ == 65535) QSX_OUT_OF_STORAGE(kModule, fn);
    unsigned grown = capacity_ + growBy;
    unsigned short cap = static_cast<unsigned short>(grown > 65535 ? 65535 : grown);
    std::unique_ptr<char *[]> n(new (std::nothrow) char *[cap]);
    std::unique_ptr<char *[]> t(new (std::nothrow) char *[cap]);
    std::unique_ptr<unsigned char[]> y(new (std::nothrow) unsigned char[cap]);
    if (!n || !t || !y) QSX_OUT_OF_STORAGE(kModule, fn);
    for (unsigned short i = 0; i < count_; ++i) {
      n[i] = names_[i];
      t[i] = tags_[i];
      y[i] = types_[i];
    }
    delete[] names_;
    delete[] tags_;
    delete[] types_;
    names_ = n.release();
    tags_ = t.release();
    types_ = y.release();
    capacity_ = cap;
  }
  char *nc = dupText(name ? name : "");
  char *tc = dupText(tag ? tag : "");
  if (!nc || !tc) {
    delete[] nc;
    delete[] tc;
    QSX_OUT_OF_STORAGE(kModule, fn);
  }
  names_[count_] = nc;
  tags_[count_] = tc;
  types_[count_] = type;
  return ++count_;
}

const char *QSXDocumentModelSectionArray::getSectionName(unsigned short i) const {
  return i < count_ ? names_[i] : "";
}
const char *QSXDocumentModelSectionArray::getSectionTag(unsigned short i) const {
  return i < count_ ? tags_[i] : "";
}
unsigned char QSXDocumentModelSectionArray::getSectionType(unsigned short i) const {
  return i < count_ ? types_[i] : 0;
}
void QSXDocumentModelSectionArray::setSectionType(unsigned short i, unsigned char type) {
  if (i < count_) types_[i] = type;
}

// ------------------------------------------------------------------------------ QSXDocumentModel

QSXDocumentModel::QSXDocumentModel()
    : loaded_(1), defaultName_(nullptr), sections_(nullptr), sectionCount_(0),
      sectionCapacity_(0), table_(), modelCount_(0), current_(nullptr) {}

QSXDocumentModel::QSXDocumentModel(const QSXLocation &directory) : QSXDocumentModel() {
  init(OsClFilename(directory.get_value(), "kovmodel.ini"));
}

QSXDocumentModel::QSXDocumentModel(const OsClFilename &file) : QSXDocumentModel() { init(file); }

QSXDocumentModel::~QSXDocumentModel() { clear(); }

QSXSingleDocumentModel *QSXDocumentModel::takeModel() {
  std::unique_ptr<QSXSingleDocumentModel> &model = models_[modelCount_];
  if (!model) model = std::make_unique<QSXSingleDocumentModel>();
  ++modelCount_;
  return model.get();
}

void QSXDocumentModel::clear() {
  for (uint16_t i = 0; i < sectionCount_; ++i) delete sections_[i];
  delete[] sections_;
  sections_ = nullptr;
  sectionCount_ = sectionCapacity_ = 0;
  delete[] defaultName_;
  defaultName_ = nullptr;
  for (auto &b : table_) b = nullptr;
  for (uint16_t i = 0; i < modelCount_; ++i) modelAt(i).init(nullptr, 0);
  modelCount_ = 0;
  current_ = nullptr;
}

void QSXDocumentModel::init(const OsClFilename &file) {
  clear();
  readWhole_ = false;
  fileName_ = file;
  sections_ = new (std::nothrow) QSXDocumentModelSection *[sectionGrowBy];
  if (!sections_) QSX_OUT_OF_STORAGE(kModule, "QSXDocumentModel::init(const OsClFilename&)");
  sectionCapacity_ = sectionGrowBy;
  loaded_ = 0;
}

// ------------------------------------------------------------------------------------ reading

void QSXDocumentModel::readDocumentModels() {
  static const char *const fn = "QSXDocumentModel::readDocumentModels()";
  loaded_ = 1;
  readWhole_ = false;
  checkModelsFile(fileName_.c_str(), fn);
  CoClIniFile ini(fileName_);
  if (!loadModelsFile(ini, fileName_.c_str())) QSX_THROW(kModule, fn, 1904, fileName_.c_str());

  std::string defaultName;
  bool haveDefault = false;
  if (const CoClIniFileSection *models = findSection(ini, "MODELS")) {
    for (CoClIniFileOptionCursor oc(models); oc.isValid(); oc.setToNext()) {
      if (std::strcmp(oc.getOption(), "modelname") != 0 || !oc.getValue()) continue;
      QSXIniFileValueOptions value(oc.getValue());
      if (!value.getFirst()) continue;
      bool ci = false;
      for (unsigned short i = 0; i < value.getNumOptions(); ++i) {
        if (std::strcmp(value.getOption(i), "default") == 0) {
          defaultName = value.getFirst();
          haveDefault = true;
        } else if (std::strcmp(value.getOption(i), "ci") == 0) {
          ci = true;
        }
      }
      if (!readSingleModel(value.getFirst(), ci, ini))
        QSX_THROW(kModule, fn, 1900, oc.getValue());
    }
  }
  if (haveDefault) {
    if (setDefaultModelName(defaultName.c_str())) setDocumentModel(defaultName.c_str());
  } else if (modelCount_ > 0) {
    setDefaultModelName(modelAt(0).getName());
    current_ = &modelAt(0);
  } else {
    current_ = nullptr;
  }
  readModels_ = modelCount_;
  readSections_ = sectionCount_;
  readCurrent_ = current_;
  readDefault_ = defaultName_ ? defaultName_ : "";
  readWhole_ = true;
}

namespace {

constexpr size_t kKeptModels = 4;

std::vector<std::unique_ptr<QSXDocumentModel>> &keptModels() {
  thread_local std::vector<std::unique_ptr<QSXDocumentModel>> kept;
  return kept;
}

} // namespace

std::unique_ptr<QSXDocumentModel> QSXDocumentModel::take(const QSXLocation &directory) {
  const OsClFilename file(directory.get_value(), kModelsFileName);
  std::vector<std::unique_ptr<QSXDocumentModel>> &kept = keptModels();
  for (size_t i = 0; i < kept.size(); ++i) {
    if (std::strcmp(kept[i]->fileName_.c_str(), file.c_str()) != 0) continue;
    std::unique_ptr<QSXDocumentModel> m = std::move(kept[i]);
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
    if (coDirUnchanged(m->stamp_)) return m;
    break;
  }
  std::unique_ptr<QSXDocumentModel> m(new QSXDocumentModel(file));
  // The stamp comes before the read: a change made while the file is read is seen at the next
  // take. A directory that cannot be watched leaves no stamp, and the catalogue is not kept.
  const char *path = file.c_str();
  const char *slash = std::strrchr(path, '/');
  if (slash && slash != path)
    (void)coDirChangeStamp(std::string(path, static_cast<size_t>(slash - path)), isModelsFileName, &m->stamp_);
  return m;
}

void QSXDocumentModel::giveBack(std::unique_ptr<QSXDocumentModel> model) {
  if (!model || !model->readWhole_ || model->stamp_.process == 0) return;
  QSXDocumentModel &m = *model;
  const char *defaultName = m.defaultName_ ? m.defaultName_ : "";
  if (m.modelCount_ != m.readModels_ || m.sectionCount_ != m.readSections_ || m.readDefault_ != defaultName)
    return;
  m.current_ = m.readCurrent_;
  std::vector<std::unique_ptr<QSXDocumentModel>> &kept = keptModels();
  if (kept.size() >= kKeptModels) kept.erase(kept.begin());
  kept.push_back(std::move(model));
}

int QSXDocumentModel::readSingleModel(const char *name, bool caseInsensitive, CoClIniFile &file) {
  static const char *const fn =
      "QSXDocumentModel::readSingleModel(const char*,bool,CoClIniFile&)";
  if (modelCount_ >= maxModels) return 0;
  const CoClIniFileSection *section = findSection(file, name);
  if (!section) return 0;

  QSXSingleDocumentModel *model = takeModel();
  current_ = model;
  model->init(name, caseInsensitive ? 1 : 0);

  TemporaryTree tree(sectionCount_);
  for (CoClIniFileOptionCursor oc(section); oc.isValid(); oc.setToNext()) {
    QSXIniFileValueOptions value(oc.getValue());
    if (!value.getFirst()) continue;
    QSXAttrType type = QSX_ATTR_NONE;
    if (value.getNumOptions() > 1) QSX_THROW(kModule, fn, 1804);
    if (value.getNumOptions() == 1) {
      unsigned char t = exactTypeWord(value.getOption(0));
      if (!t) QSX_THROW(kModule, fn, 1804);
      type = kTypeAttr[t - 1];
    }
    std::unique_ptr<QSXDocumentModelSection> s(new QSXDocumentModelSection(
        name, oc.getOption(), value.getFirst(), type, sectionCount_, caseInsensitive ? 1 : 0));
    tree.addNode(s.get());
    addNewSection(s.release());  // the list owns the section from here, also on a throw
  }
  tree.numbering();
  return 1;
}

// --------------------------------------------------------------------------------- model list

unsigned short QSXDocumentModel::getNumDocumentModels() {
  ensureLoaded();
  return modelCount_;
}

const char *QSXDocumentModel::getDocumentModelName(unsigned short n) {
  ensureLoaded();
  return n < modelCount_ ? modelAt(n).getName() : nullptr;
}

QSXSingleDocumentModel *QSXDocumentModel::getSingleDocumentModel(const char *name) {
  ensureLoaded();
  if (!name) return nullptr;
  for (uint16_t i = 0; i < modelCount_; ++i)
    if (std::strcmp(modelAt(i).getName(), name) == 0) return &modelAt(i);
  return nullptr;
}

int QSXDocumentModel::setDocumentModel(const char *name) {
  QSXSingleDocumentModel *m = getSingleDocumentModel(name);
  if (!m) return 0;
  current_ = m;
  return 1;
}

const char *QSXDocumentModel::getCurrentDocumentModelName() {
  ensureLoaded();
  return current_ ? current_->getName() : "";
}

int QSXDocumentModel::hasDocumentModel(const char *name, unsigned short length) {
  ensureLoaded();
  if (!name) return 0;
  char buf[32];
  size_t n = length < 31 ? length : 31;
  size_t i = 0;
  for (; i < n && name[i] && name[i] != '/'; ++i) buf[i] = name[i];
  buf[i] = 0;
  return getSingleDocumentModel(buf) ? 1 : 0;
}

int QSXDocumentModel::setDefaultModelName(const char *name) {
  ensureLoaded();
  delete[] defaultName_;
  defaultName_ = nullptr;
  if (!name) return 1;
  if (!getSingleDocumentModel(name)) return 0;
  defaultName_ = dupText(name);
  if (!defaultName_)
    QSX_OUT_OF_STORAGE(kModule, "QSXDocumentModel::setDefaultModelName(const char*)");
  return 1;
}

const char *QSXDocumentModel::getDefaultModelName() {
  ensureLoaded();
  return defaultName_;
}

unsigned short QSXDocumentModel::getMaxLength() {
  ensureLoaded();
  return current_ ? current_->getMaxLength() : 0;
}

unsigned short QSXDocumentModel::getMinLength() {
  ensureLoaded();
  return current_ ? current_->getMinLength() : 0;
}

int QSXDocumentModel::isValidIdentifier(const char *name) {
  // An empty name would write a declaration without a model and a section "[]".
  if (!name || !*name) return 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
    if (!(std::isalnum(*p) && *p < 0x80) && *p != '.' && *p != '/' && *p != '_') return 0;
  return 1;
}

// ------------------------------------------------------------------------------ file rewrites

void QSXDocumentModel::readModelsText(std::string &text) const {
  if (!readWholeFile(fileName_.c_str(), text))
    QSX_THROW(kModule, "QSXDocumentModel::readModelsText(std::string&)const", 1000,
              fileName_.c_str());
}

void QSXDocumentModel::replaceModelsFile(const std::string &text) const {
  if (replaceFile(fileName_.c_str(), text) != 0)
    QSX_THROW(kModule, "QSXDocumentModel::replaceModelsFile(const std::string&)const", 1007,
              fileName_.c_str());
}

void QSXDocumentModel::createDocumentModel(const char *name, bool caseInsensitive,
                                           const QSXDocumentModelSectionArray &sections) {
  static const char *const fn =
      "QSXDocumentModel::createDocumentModel(const char*,bool,const "
      "QSXDocumentModelSectionArray&)";
  if (!name) return;
  ensureLoaded();
  if (getSingleDocumentModel(name)) QSX_THROW(kModule, fn, 455, name);
  if (!isValidIdentifier(name)) QSX_THROW(kModule, fn, 458, name);
  // Section names and tags become lines of the file: no text may bring line ends or other
  // control characters into it.
  for (unsigned short i = 0; i < sections.getNumSections(); ++i) {
    if (hasControl(sections.getSectionName(i)) || !*sections.getSectionName(i))
      QSX_THROW(kModule, fn, 458, sections.getSectionName(i));
    if (hasControl(sections.getSectionTag(i)))
      QSX_THROW(kModule, fn, 458, sections.getSectionTag(i));
  }

  std::string text;
  readModelsText(text);
  std::vector<std::string> lines;
  if (!splitLines(text, kCopyLineLimit, lines)) QSX_THROW(kModule, fn, 1003, fileName_.c_str());

  std::string declaration = std::string("modelname = ") + name;
  if (caseInsensitive) declaration += ", ci";
  declaration += "\n";

  std::string out;
  bool passedModels = false, declared = false;
  for (const std::string &line : lines) {
    if (passedModels && !declared && !line.empty() && line.compare(0, 9, "modelname") != 0) {
      out += declaration;
      out += "\n";
      declared = true;
    }
    out += line;
    out += "\n";
    if (line.find("[MODELS]") != std::string::npos) passedModels = true;
  }
  // The declarations run to the end of the file, or there is no "[MODELS]" line: the
  // declaration goes at the end of the section, or into a new one.
  if (!declared) {
    if (!passedModels) out += "[MODELS]\n";
    out += declaration;
  }
  out += "[";
  out += name;
  out += "]\n";
  for (unsigned short i = 0; i < sections.getNumSections(); ++i) {
    out += sections.getSectionName(i);
    out += " = ";
    out += sections.getSectionTag(i);
    unsigned char t = sections.getSectionType(i);
    if (t >= 1 && t <= 4) {
      out += ", ";
      out += kTypeWords[t - 1];
    }
    out += "\n";
  }

  // Read the new model from the new text, then replace the file. The sections are checked on
  // a scratch catalogue first (nesting, equal names and tag paths are checks within the model),
  // so a refused model leaves neither the file nor this catalogue changed.
  CoClIniFile ini(fileName_);
  if (!ini.loadFromText(out.data(), out.size())) QSX_THROW(kModule, fn, 1904, fileName_.c_str());
  {
    QSXDocumentModel scratch;
    (void)scratch.readSingleModel(name, caseInsensitive, ini);
  }
  // The model joins the catalogue and the file as a whole: a failure of either step takes it
  // out of the catalogue again, and the file is replaced last.
  const uint16_t heldModels = modelCount_, heldSections = sectionCount_;
  QSXSingleDocumentModel *const heldCurrent = current_;
  try {
    if (!readSingleModel(name, caseInsensitive, ini)) QSX_THROW(kModule, fn, 1900, name);
    replaceModelsFile(out);
  } catch (...) {
    dropModelsFrom(heldModels, heldSections, heldCurrent);
    throw;
  }
}

void QSXDocumentModel::dropModelsFrom(uint16_t models, uint16_t sections,
                                      QSXSingleDocumentModel *current) {
  auto isDropped = [&](const QSXDocumentModelSection *s) {
    for (uint16_t i = sections; i < sectionCount_; ++i)
      if (sections_[i] == s) return true;
    return false;
  };
  // Sections join the name table at the head of their chain, so the later ones lead it.
  for (auto &head : table_)
    while (head && isDropped(head)) head = head->nextInTable;
  for (uint16_t i = sections; i < sectionCount_; ++i) delete sections_[i];
  sectionCount_ = sections;
  for (uint16_t i = models; i < modelCount_; ++i) modelAt(i).init(nullptr, 0);
  modelCount_ = models;
  current_ = current;
}

void QSXDocumentModel::deleteDocumentModel(const char *name) {
  static const char *const fn = "QSXDocumentModel::deleteDocumentModel(const char*)";
  if (!name) return;
  ensureLoaded();
  if (!getSingleDocumentModel(name)) QSX_THROW(kModule, fn, 448, name);

  std::string text;
  readModelsText(text);
  std::vector<std::string> lines;
  if (!splitLines(text, kCopyLineLimit, lines)) QSX_THROW(kModule, fn, 1003, fileName_.c_str());

  enum { kFindDeclaration, kFindSection, kDropSection, kCopyRest } state = kFindDeclaration;
  const std::string header = std::string("[") + name + "]";
  std::string out;
  for (const std::string &line : lines) {
    switch (state) {
      case kFindDeclaration:
        if (line.compare(0, 9, "modelname") == 0) {
          size_t eq = line.find('=');
          if (eq != std::string::npos) {
            QSXIniFileValueOptions value(line.c_str() + eq + 1);
            if (value.getFirst() && std::strcmp(value.getFirst(), name) == 0) {
              state = kFindSection;
              continue;
            }
          }
        }
        break;
      case kFindSection:
        if (line.compare(0, header.size(), header) == 0) {
          state = kDropSection;
          continue;
        }
        break;
      case kDropSection:
        if (!line.empty() && line[0] == '[' && line.find(']') != std::string::npos) {
          out += "\n";
          state = kCopyRest;
          break;
        }
        continue;
      case kCopyRest:
        break;
    }
    out += line;
    out += "\n";
  }
  replaceModelsFile(out);
}

void QSXDocumentModel::commitDefaultModelName() {
  static const char *const fn = "QSXDocumentModel::commitDefaultModelName()";
  ensureLoaded();
  std::string text;
  readModelsText(text);
  std::vector<std::string> lines;
  if (!splitLines(text, kCommitLineLimit, lines)) QSX_THROW(kModule, fn, 1003, fileName_.c_str());

  std::string out;
  for (std::string line : lines) {
    size_t eq = line.find('=');
    if (line.find("modelname") != std::string::npos && eq != std::string::npos) {
      size_t start = eq + 1;
      while (start < line.size() && line[start] == ' ') ++start;
      size_t comma = line.find(',', start);
      if (comma != std::string::npos) {
        size_t cut = comma;
        while (cut > start && line[cut - 1] == ' ') --cut;
        line.erase(cut);
      }
      std::string model = line.substr(start);
      if (defaultName_ && model == defaultName_) line += ", default";
      QSXSingleDocumentModel *m = getSingleDocumentModel(model.c_str());
      if (m && m->isCaseInsensitive()) line += ", ci";
    }
    out += line;
    out += "\n";
  }
  replaceModelsFile(out);
}

void QSXDocumentModel::getDocumentModel(const char *name, bool &caseInsensitive,
                                        QSXDocumentModelSectionArray &sections) {
  static const char *const fn =
      "QSXDocumentModel::getDocumentModel(const char*,bool&,QSXDocumentModelSectionArray&)";
  if (!name) return;
  ensureLoaded();
  QSXSingleDocumentModel *m = getSingleDocumentModel(name);
  if (!m) QSX_THROW(kModule, fn, 448, name);
  caseInsensitive = m->isCaseInsensitive() != 0;

  checkModelsFile(fileName_.c_str(), fn);
  CoClIniFile ini(fileName_);
  if (!ini.load()) QSX_THROW(kModule, fn, 1904, fileName_.c_str());
  const CoClIniFileSection *section = findSection(ini, name);
  if (!section) return;
  for (CoClIniFileOptionCursor oc(section); oc.isValid(); oc.setToNext()) {
    QSXIniFileValueOptions value(oc.getValue());
    if (!value.getFirst()) continue;
    unsigned char type = 0;
    if (value.getNumOptions() > 1) QSX_THROW(kModule, fn, 1804);
    if (value.getNumOptions() == 1) {
      for (unsigned i = 0; i < 4 && !type; ++i)
        if (std::strstr(value.getOption(0), kTypeWords[i])) type = static_cast<unsigned char>(i + 1);
      if (!type) QSX_THROW(kModule, fn, 1804);
    }
    sections.addSection(oc.getOption(), value.getFirst(), type);
  }
}

void QSXDocumentModel::getDocumentModel(const char *name, int &caseInsensitive,
                                        QSXDocumentModelSectionArray &sections) {
  bool ci = caseInsensitive != 0;
  getDocumentModel(name, ci, sections);
  caseInsensitive = ci ? 1 : 0;
}

void QSXDocumentModel::copyDocumentModelFile(const OsClFilename &from, const OsClFilename &to) {
  static const char *const fn =
      "QSXDocumentModel::copyDocumentModelFile(OsClFilename&,OsClFilename&)";
  std::string text;
  if (!readWholeFile(from.c_str(), text)) QSX_THROW(kModule, fn, 1904, from.c_str());
  std::vector<std::string> lines;
  if (!splitLines(text, kCopyLineLimit, lines)) QSX_THROW(kModule, fn, 1003, to.c_str());
  std::string out;
  for (const std::string &line : lines) {
    out += line;
    out += "\n";
  }
  if (replaceFile(to.c_str(), out) != 0) QSX_THROW(kModule, fn, 1007, to.c_str());
}

void QSXDocumentModel::copyDocumentModelFile(const OsClFilename &from, const OsClFilename &to,
                                             unsigned short count, QSXCCSID ccsid,
                                             const char *const *names) {
  static const char *const fn =
      "QSXDocumentModel::copyDocumentModelFile(OsClFilename&,OsClFilename&,unsigned "
      "short,QSXCCSID,char*const*)";
  if (count == 0) {
    copyDocumentModelFile(from, to);
    return;
  }
  CoClIniFile ini(from);
  if (!ini.load()) QSX_THROW(kModule, fn, 1904, from.c_str());
  const CoClIniFileSection *models = findSection(ini, "MODELS");
  if (!models) return;

  std::string out = "[MODELS]\n";
  for (unsigned short i = 0; i < count; ++i) {
    const char *requested = names ? names[i] : nullptr;
    if (!requested) QSX_THROW(kModule, fn, 448, "");
    QSXString converted(requested, ccsid, std::strlen(requested));
    converted.convertToSystemCompatibleCodepage();
    bool found = false;
    for (CoClIniFileOptionCursor oc(models); oc.isValid() && !found; oc.setToNext()) {
      if (std::strcmp(oc.getOption(), "modelname") != 0 || !oc.getValue()) continue;
      QSXIniFileValueOptions value(oc.getValue());
      if (!value.getFirst() || converted.text() != value.getFirst()) continue;
      found = true;
      out += "modelname = ";
      out += value.getFirst();
      for (unsigned short k = 0; k < value.getNumOptions(); ++k) {
        if (std::strcmp(value.getOption(k), "default") == 0) continue;
        out += ", ";
        out += value.getOption(k);
      }
      out += "\n";
    }
    if (!found) QSX_THROW(kModule, fn, 448, requested);
  }
  for (unsigned short i = 0; i < count; ++i) {
    out += "[";
    out += names[i];
    out += "]\n";
    if (const CoClIniFileSection *section = findSection(ini, names[i])) {
      for (CoClIniFileOptionCursor oc(section); oc.isValid(); oc.setToNext()) {
        out += oc.getOption();
        out += " = ";
        out += oc.getValue() ? oc.getValue() : "";
        out += "\n";
      }
    }
  }
  if (replaceFile(to.c_str(), out) != 0) QSX_THROW(kModule, fn, 1007, to.c_str());
}
