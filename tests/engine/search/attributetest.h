// Helpers of the tests of attribute conditions: bound tokens, condition texts, the documents a
// producer delivers, and a search session with a document model of attribute sections.
#pragma once
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "engine/search/browse.h"
#include "engine/search/occurrences.h"
#include "engine/search/tokparm.h"
#include "services/config/docmodel.h"
#include "tests/engine/search/searchtest.h"
#include "tests/support/fixtureindex.h"
#include "tests/support/testutil.h"

using Docs = std::set<uint32_t>;

// A bound token: two comparison characters and the little-endian single.
inline std::string bound(const char *op, float v) {
  uint32_t w;
  std::memcpy(&w, &v, 4);
  std::string s(op, 2);
  for (int i = 0; i < 4; ++i) s += static_cast<char>((w >> (8 * i)) & 0xFF);
  return s;
}
inline std::string cmp(const std::string &names, const char *lo, float l, const char *hi, float h) {
  return "PN(" + names + ") " + bound(lo, l) + " " + bound(hi, h);
}
inline std::string part(const std::string &condition) { return "FS(" + condition + ")FE"; }

// Every document a producer delivers, until it ends (at most `limit` slices).
inline Docs drain(QSXOccurrences &occ, int *slices = nullptr, int limit = 64) {
  Docs out;
  QSXBitString s;
  int n = 0;
  while (n < limit && occ.getNextSpan(s) == 1) {
    for (int d = 0; d < QSX_PAGE_DOCS; ++d)
      if (s.test(d)) out.insert(static_cast<uint32_t>(n * QSX_PAGE_DOCS + d));
    ++n;
  }
  if (slices) *slices = n;
  return out;
}

// A document of the word "x" and one attribute value (id "d" + number).
inline KovFixtureDocument attributeDocument(uint32_t number, uint16_t section, float value) {
  KovFixtureDocument d;
  d.id = "d" + std::to_string(number);
  d.number = number;
  d.words = {{"x", 1}};
  d.attributes = {{section, value}};
  return d;
}

// A search session whose control block carries the document model "m" with the given sections
// (each section named as its tag); `ids` maps "m/<section>" to the section's id. The attribute
// part and the index access are released at the end.
class AttributeSession : public SearchSession {
protected:
  void loadModel(std::initializer_list<const char *> sections) {
    std::string ini = "[MODELS]\nmodelname = m\n\n[m]\n";
    for (const char *s : sections) ini += std::string(s) + " = " + s + "\n";
    const std::string file = engine.dirs.dir.file("kovmodel.ini");
    ASSERT_TRUE(writeFileBytes(file, ini));
    model = std::make_unique<QSXDocumentModel>(OsClFilename(file.c_str()));
    for (const char *s : sections) {
      const std::string name = std::string("m/") + s;
      unsigned short id[2];
      ASSERT_EQ(model->getSectionID(name.c_str(), id, 2), 1) << name;
      ids[name] = id[0];
    }
    cb->docModel = model.get();
    cb->sectionIds = static_cast<int16_t>(model->getNumSections());
    cb->sixTimesSectionIds = static_cast<int16_t>(6 * cb->sectionIds);
  }
  void TearDown() override {
    qsxsr10_release_attribute_part(cb);
    (void)engine.call("LEAV", "IDX1");
    cb->docModel = nullptr;
    SearchSession::TearDown();
  }
  // Parses an attribute part (the cursor on its first token, as the query scan leaves it).
  QSXOccurrences *parse(const std::string &text) {
    if (!sc()) (void)query(W("x"));
    text_ = text;
    Tokparm tok(cb, sc());
    tok.start(text_.data(), text_.data() + text_.size());
    tok.next();
    QSXOccurrences *c = qsxsr10_parse_attribute_part(cb, &tok);
    EXPECT_EQ(c, cb->attributeCondition);
    return c;
  }
  Docs conditionDocs(const std::string &condition) {
    QSXOccurrences *c = parse(part(condition));
    return c ? drain(*c) : Docs{};
  }

  std::unique_ptr<QSXDocumentModel> model;
  std::map<std::string, uint16_t> ids;
  std::string text_;
};
