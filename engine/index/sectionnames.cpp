// Section restrictions: section groups, their qualification with a document model, the pattern
// rewrite of their names and the attribute-type check.
//
// (1) Purpose: a restriction names sections of document models; the compliance pass checks the
//     types of attribute sections, and the n-gram analysis reads the names as patterns.
// (2) Design: a group is unqualified (no model name given) or qualified (qualifier "model/").
//     qualifyWithDefaultModel qualifies a default group, unqualify takes that back. makePattern
//     rewrites once (pattern-made flag):
//       a. the single-character mask becomes '?' and the multiple-character mask '*', in the
//          qualifier and in every name;
//       b. a name beginning with '/' is a path: "/" alone becomes "*"; otherwise the new name
//          starts with the qualifier without its final '/' when the name begins with "//" (and
//          the scan starts at the first character), else it starts empty (and the scan starts
//          behind the leading '/'); while scanning, "//" becomes "/*/", a run of two or more
//          '.' becomes "?*" followed by the character after the run as it is, every other
//          character (a single '.' too) is copied.
//     Names not beginning with '/' stay relative to the qualifier.
// (3) Invariants: (a) qualifier and names are in code page 819 and the group's CCSID says so
//     once a name or model name was converted; (b) a qualifier is empty or ends with '/';
//     (c) makePattern has no length limit (the names are strings).
// (4) Single thread. A QSXSectionNames is shared through counted links within one process.
#include "engine/index/sectionnames.h"

#include <string>

#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxqsecd";
const unsigned short kComponent = 16;
const unsigned short kClassSectionNames = 38;

// `bytes` in code page `ccsid`, brought to code page 819.
QSXString systemText(const char *bytes, unsigned long length, unsigned short ccsid) {
  QSXString s(bytes, static_cast<QSXEnumCCSID>(ccsid), length);
  s.convertToSystemCompatibleCodepage();
  return s;
}

void replaceAll(std::string &text, char from, char to) {
  for (char &c : text)
    if (c == from) c = to;
}

// Step b of the pattern rewrite for one name that begins with '/'.
std::string pathPattern(const std::string &name, const std::string &qualifier) {
  if (name == "/") return "*";
  std::string out;
  size_t i = 1;
  if (name.size() >= 2 && name[1] == '/') {
    out = qualifier;
    if (!out.empty() && out.back() == '/') out.pop_back();
    i = 0;
  }
  out.reserve(out.size() + name.size() + 8);
  while (i < name.size()) {
    if (name[i] == '/' && i + 1 < name.size() && name[i + 1] == '/') {
      out += "/*/";
      i += 2;
    } else if (name[i] == '.' && i + 1 < name.size() && name[i + 1] == '.') {
      while (i < name.size() && name[i] == '.') ++i;
      out += "?*";
      if (i < name.size()) out += name[i++]; // the character after the run, taken as it is
    } else {
      out += name[i++];
    }
  }
  return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// QSXQualifiedSectionNames

QSXQualifiedSectionNames::QSXQualifiedSectionNames(unsigned short ccsid, const char *modelName,
                                                   unsigned long length)
    : ccsid_(ccsid), qualified_(1), defaultModel_(0) {
  names_.reserve(100);
  setQualifier(modelName, length, ccsid);
}

QSXQualifiedSectionNames::QSXQualifiedSectionNames(unsigned short ccsid)
    : ccsid_(ccsid), qualified_(0), defaultModel_(1) {
  names_.reserve(100);
}

QSXQualifiedSectionNames::~QSXQualifiedSectionNames() = default;

// The name is converted before the '/' is appended, so the separator is the system code page's
// '/' whatever page the name came in.
void QSXQualifiedSectionNames::setQualifier(const char *name, unsigned long length,
                                            unsigned short ccsid) {
  QSXString q = systemText(name, length, ccsid);
  q += "/";
  qualifier_ = q;
  ccsid_ = q.get_CCSID();
}

void QSXQualifiedSectionNames::addSectionName(const char *bytes, unsigned long length) {
  QSXString name = systemText(bytes, length, ccsid_);
  ccsid_ = name.get_CCSID();
  names_.push_back(name);
}

void QSXQualifiedSectionNames::qualifyWithDefaultModel(QSXDocumentModel &model) {
  if (!defaultModel_ || qualified_) return;
  const char *name = model.getDefaultModelName();
  setQualifier(name ? name : "", name ? std::string(name).size() : 0, QSX_CCSID_SYSTEM);
  qualified_ = 1;
}

void QSXQualifiedSectionNames::makePattern() {
  QSXFunctionTrace trace(kComponent, kClassSectionNames, "makePattern");
  if (patternMade_) return;
  std::string qualifier = qualifier_.text();
  std::vector<std::string> names;
  names.reserve(names_.size());
  for (const QSXString &n : names_) names.push_back(n.text());
  if (singleSet_) {
    replaceAll(qualifier, single_, '?');
    for (std::string &n : names) replaceAll(n, single_, '?');
  }
  if (multipleSet_) {
    replaceAll(qualifier, multiple_, '*');
    for (std::string &n : names) replaceAll(n, multiple_, '*');
  }
  for (std::string &n : names)
    if (!n.empty() && n[0] == '/') n = pathPattern(n, qualifier);
  qualifier_ = QSXString(qualifier, qualifier_.get_CCSID());
  for (size_t i = 0; i < names.size(); ++i) names_[i] = QSXString(names[i], names_[i].get_CCSID());
  patternMade_ = 1;
}

void QSXQualifiedSectionNames::checkTypes(QSXDocumentModel **models) {
  QSXFunctionTrace trace(kComponent, kClassSectionNames, "checkTypes");
  if (!models) return;
  for (QSXDocumentModel **m = models; *m; ++m) {
    QSXDocumentModel &model = **m;
    if (!qualified_) {
      const char *name = model.getDefaultModelName();
      setQualifier(name ? name : "", name ? std::string(name).size() : 0, QSX_CCSID_SYSTEM);
    }
    if (!patternMade_) {
      const int32_t qualified = qualified_;
      qualified_ = 1;
      makePattern();
      qualified_ = qualified;
    }
    for (const QSXString &n : names_) {
      const std::string full = qualifier_.text() + n.text();
      const QSXAttrType type = model.checkAttributeType(full.c_str());
      if (!typeSeen_) {
        type_ = type;
        typeSeen_ = 1;
      } else if (type != type_) {
        QSX_THROW(kModule, "QSXQualifiedSectionNames::checkTypes(QSXDocumentModel**)", 1805);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// QSXSectionNames

QSXSectionNames::QSXSectionNames(unsigned short ccsid, const char *modelName, unsigned long length) {
  addGroup(ccsid, modelName, length);
}

QSXSectionNames::QSXSectionNames(unsigned short ccsid) { addGroup(ccsid); }

QSXSectionNames::~QSXSectionNames() = default;

void QSXSectionNames::addGroup(unsigned short ccsid, const char *modelName, unsigned long length) {
  groups_.push_back(std::make_unique<QSXQualifiedSectionNames>(ccsid, modelName, length));
}

void QSXSectionNames::addGroup(unsigned short ccsid) {
  groups_.push_back(std::make_unique<QSXQualifiedSectionNames>(ccsid));
}

void QSXSectionNames::qualifyAll(QSXDocumentModel &model) {
  for (auto &g : groups_) g->qualifyWithDefaultModel(model);
}

void QSXSectionNames::resetResolved() {
  for (auto &g : groups_) g->unqualify();
}
