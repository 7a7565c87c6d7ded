// Helpers of the n-gram query analysis tests: query tokens from plain texts, n-gram index files
// of a chosen CCSID, and a builder whose analysis finds the scope's indexes in the test's
// directories instead of their administration entries.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/index/argument.h"
#include "engine/index/intquery.h"
#include "engine/ngram/dbcssettings.h"
#include "engine/ngram/internalqb.h"
#include "engine/server/indexinfo.h"
#include "engine/server/vltstatus.h"
#include "ngram/build/vltcreate.h"
#include "tests/support/testutil.h"

namespace ngramquery {

// A term of CCSID `ccsid` (default 850).
inline QSXSearchTerm term(const std::string &text, unsigned short ccsid = 850) {
  QSXSearchTerm t(QSXString(text.data(), static_cast<QSXEnumCCSID>(ccsid), text.size()));
  t.set_CCSID(ccsid);
  return t;
}

inline QSXThesaurusSearchTerm thesaurusTerm(const std::string &text, const char *relation) {
  QSXString r(relation ? relation : "");
  QSXThesaurusSearchTerm t(QSXString(text.data(), static_cast<QSXEnumCCSID>(850), text.size()),
                           relation ? &r : nullptr);
  t.set_CCSID(850);
  return t;
}

inline QSXSearchArgument group(const std::vector<QSXSearchTerm> &terms) {
  QSXSearchArgument a;
  for (const QSXSearchTerm &t : terms) a.add(t);
  return a;
}

inline std::unique_ptr<QSXQueryToken> criterion(QSXSearchArgument a) {
  auto c = std::make_unique<QSXQueryCriterion>();
  c->add(a);
  return c;
}
inline std::unique_ptr<QSXQueryToken> criterion(const std::vector<std::string> &texts) {
  std::vector<QSXSearchTerm> terms;
  for (const std::string &s : texts) terms.push_back(term(s));
  return criterion(group(terms));
}
inline std::unique_ptr<QSXQueryToken> negated(const std::vector<std::string> &texts) {
  std::vector<QSXSearchTerm> terms;
  for (const std::string &s : texts) terms.push_back(term(s));
  QSXSearchArgument a = group(terms);
  auto c = std::make_unique<QSXNegatedQueryCriterion>();
  c->add(a);
  return c;
}
inline std::unique_ptr<QSXQueryToken> proximity(QSXTokenType kind,
                                                const std::vector<std::string> &texts) {
  auto c = std::make_unique<QSXProximityQueryCriterion>(kind);
  for (const std::string &s : texts) {
    QSXSearchArgument a = group({term(s)});
    c->add(a);
  }
  return c;
}
inline std::unique_ptr<QSXQueryToken> op(QSXTokenType type) {
  if (type == QSX_TOKEN_OPEN || type == QSX_TOKEN_CLOSE)
    return std::make_unique<QSXSubqueryToken>(type);
  return std::make_unique<QSXOperatorToken>(type);
}

// Builds the n-gram text index `name` in `dir` from one document, created for text of `ccsid`.
inline void buildIndex(const std::string &dir, const std::string &name, QSXCCSID ccsid,
                       const std::string &text = "text of one document") {
  QSXVLTCreateParam cparm(ccsid, QSX_VLT);
  QSXVLTSysParam sys;
  QSXVLTStatus st;
  void *cw = nullptr;
  int32_t current = -1;
  VLTcreateIndexInit(&cw, name.c_str(), dir.c_str(), dir.c_str(), 'N', 'B', cparm.get(), sys.get(),
                     &current, st.get());
  ASSERT_FALSE(st.failed()) << st.get()->errcode;
  int32_t start = 0;
  VLTcreateIndexOneDoc(cw, text.data(), static_cast<int32_t>(text.size()), 1, &start, nullptr, st.get());
  ASSERT_FALSE(st.failed()) << st.get()->errcode;
  VLT_createIndexLast(cw, st.get());
  ASSERT_FALSE(st.failed()) << st.get()->errcode;
  VLT_createIndexTerm(cw, 'G', st.get());
  ASSERT_FALSE(st.failed()) << st.get()->errcode;
}

// The administration info and library of the n-gram index `id` (type 5, CCSID 850, data and
// work directories under `dir`) over the file-serving library module with its documents in
// `root`; `flags` are the index flags (1: with document models).
inline void ngramIndexInfo(const std::string &dir, const std::string &id, const std::string &root,
                           QSXIndexInfo &info, QSXLibraryInfo &lib, unsigned short flags = 0) {
  info = QSXIndexInfo(QSXIndexID(id.data(), id.size()));
  info.set_dataPath(QSXLocation((dir + id + "/data/").c_str()));
  info.set_workPath(QSXLocation((dir + id + "/work/").c_str()));
  info.set_indexType(QSX_VLT);
  info.set_indexFlags(flags);
  info.set_ccsid(850);
  lib.set_serverLS(QSXLibraryService("kovdlfs", 7));
  lib.set_id(QSXLibID(root.data(), root.size()));
}

// Index id -> data directory; an id without an entry names an empty directory (no index files,
// so no code page is determined).
typedef std::map<std::string, std::string> IndexDirs;

class DirAnalysis : public QSXVLTQueryAnalysis {
public:
  DirAnalysis(QSXVLTIntQuery &q, const IndexDirs &dirs, const std::string &empty)
      : QSXVLTQueryAnalysis(q), dirs_(dirs), empty_(empty) {}

protected:
  void locateIndex(const QSXIndexID &id, std::string &name, std::string &path) override {
    name.assign(id.get_value(), id.get_length());
    auto it = dirs_.find(name);
    path = it == dirs_.end() ? empty_ : it->second;
  }

private:
  const IndexDirs &dirs_;
  std::string empty_;
};

class DirBuilder : public QSXVLTInternalQB {
public:
  DirBuilder(QSXSearchScope *scope, QSXThesaurusOptions *thesaurus, const IndexDirs &dirs,
             const std::string &empty)
      : QSXVLTInternalQB(scope, nullptr, thesaurus, 0), dirs_(dirs), empty_(empty) {}

protected:
  QSXVLTQueryAnalysis *createAnalysis(QSXVLTIntQuery &q) override {
    return new DirAnalysis(q, dirs_, empty_);
  }

private:
  const IndexDirs &dirs_;
  std::string empty_;
};

// The search order text of a query.
inline std::string searchOrder(QSXVLTIntQuery &q) {
  return std::string(q.get_searchOrder().text, q.get_searchOrder().length);
}
inline std::string itemOrder(QSXVLTIntQuery &q) {
  return std::string(q.get_itemOrder().text, q.get_itemOrder().length);
}

} // namespace ngramquery
