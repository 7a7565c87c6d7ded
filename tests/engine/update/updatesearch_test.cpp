// An update run over a built index from the word update to the document lists, then attribute
// conditions through the search runtime on the copy it wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/kernel/ctlvalues.h"
#include "engine/kernel/qsxup44.h"
#include "engine/kernel/updpath.h"
#include "engine/update/attributehandler.h"
#include "engine/update/attributeprocessor.h"
#include "engine/update/qsxup42.h"
#include "engine/update/qsxup50.h"
#include "engine/update/qsxup70.h"
#include "engine/update/wordhandler.h"
#include "tests/engine/search/attributetest.h"
#include "tests/engine/update/updatetest.h"

namespace {

class UpdatedIndexSearch : public AttributeSession {
protected:
  void SetUp() override {
    SearchSession::SetUp();
    ASSERT_NO_FATAL_FAILURE(loadModel({"price", "pages"}));
    price = ids["m/price"];
    pages = ids["m/pages"];
  }
  // A document with the word "x" and one attribute value, in the model too.
  KovFixtureDocument doc(uint32_t number, uint16_t section, float value) {
    want[section][value].insert(number);
    return attributeDocument(number, section, value);
  }
  Docs modelDocs(uint16_t section, float low, float high) const {
    Docs out;
    auto s = want.find(section);
    if (s == want.end()) return out;
    for (const auto &v : s->second)
      if (v.first >= low && v.first <= high) out.insert(v.second.begin(), v.second.end());
    return out;
  }

  uint16_t price = 0, pages = 0;
  std::map<uint16_t, std::map<float, Docs>> want;  // section -> value -> documents
};

// Primary and update copy 1 of a built index, then a run that writes update copy 2 with three
// new documents: the word update, the attribute update, the id indexes, the candidate and pair
// tables, the document lists and the document counts. A search access of A and 2 finds every
// attribute value of the three copies' documents, 0.0 and negative values included.
TEST_F(UpdatedIndexSearch, AttributeConditionsOnTheWrittenUpdateCopy) {
  KovFixtureIndex fx;
  fx.add(doc(1, price, 9.5f));
  fx.add(doc(2, price, 0.0f));
  fx.add(doc(3, price, -4.25f));
  fx.add(doc(2047, pages, 10.0f));
  fx.addUpdate(doc(0, price, 10.0f));  // numbered 2048
  want[price][10.0f] = {2048};
  ASSERT_EQ(fx.build(1), "");
  const uint32_t updateHighest = fx.updateHighest();
  ASSERT_EQ(updateHighest, 2048u);

  // The update run: copy 2 from copy 1 and the new documents 2049-2051.
  qsx_dbar_free(cb);
  Wubalct *table = nullptr;
  QSXCWA *cwa = nullptr;
  Wubactx ctx{};
  ASSERT_TRUE(startUpdateRun(cb, '1', '2', &table, &cwa, &ctx));
  QSXDBAR *d = cb->dbar;
  d->docIdLength = -1;
  d->coxUsed = 'Y';
  d->primaryHighest = static_cast<int32_t>(fx.primaryHighest());
  d->updateHighest = static_cast<int32_t>(updateHighest);
  cwa->dbd->highest = 2051;
  cwa->dbd->family = 0x40;
  cwa->cso->candidateRecords = 1;
  struct New {
    uint32_t number;
    uint16_t section;
    float value;
  } fresh[] = {{2049, price, -0.0f}, {2050, price, 10.0f}, {2051, pages, -7.5f}};
  QSXWordHandler words;
  words.openAndInitWordFiles(cb);
  QSXAttributeHandler attributes;
  attributes.openAndInitAttributeFiles(cb);
  std::string exin("kovexin\0              ", 22);
  for (const New &n : fresh) {
    words.putWord(wordEntry("x", true, 1, n.number));
    attributes.writeAttributeEntry({n.value, n.section, n.number});
    want[n.section][n.value == 0.0f ? 0.0f : n.value].insert(n.number);
    const std::string key = "d" + std::to_string(n.number);
    uint8_t fixed[10];
    store_u32le(fixed, n.number);
    store_u32le(fixed + 4, 1);
    store_u16le(fixed + 8, static_cast<uint16_t>(key.size() + 2));
    exin += std::string(reinterpret_cast<char *>(fixed), 10) + key;
  }
  words.sortWords(cb);
  Wubseqrb rb{};
  ASSERT_EQ(qsxup42_update_words(&ctx, &words, &rb), 0) << std::string(rb.reason, 5);
  qsx_alct_release(table, QSX_ALLOC_STEP);
  cb->docListUnits = 2051 / 2048 + 1;
  attributes.sortAttributes(cb);
  {
    QSXAttributeProcessor processor(cb, &attributes, 2);
    processor.updateAttributes();
  }
  char path[300];
  ASSERT_EQ(qsx_temp_file_path(path, "kovexin", cb), 0);
  ASSERT_TRUE(writeFileBytes(path, exin));
  ASSERT_EQ(qsx_temp_file_activate("kovexin", cb), 0);
  ASSERT_EQ(qsxup44_update(&ctx, &rb), 0) << std::string(rb.reason, 5);
  ASSERT_EQ(g_bi_up50(&ctx, &rb), 0) << std::string(rb.reason, 5);
  for (const char *list : {"kovdlo1", "kovdln1"}) {
    ASSERT_EQ(qsx_temp_file_path(path, list, cb), 0);
    ASSERT_TRUE(writeFileBytes(path, std::string(list, 7) + std::string(1, '\0') + std::string(8, ' ')));
    ASSERT_EQ(qsx_temp_file_activate(list, cb), 0);
  }
  ASSERT_EQ(biUp70(nullptr, &ctx, &rb), 0) << std::string(rb.reason, 5);
  qsx_update_dox_stats(cb, &rb, cwa, d);
  ASSERT_EQ(rb.rc, 0) << std::string(rb.reason, 5);
  qsx_alct_free(table);
  uint8_t r = 0;
  qsxdsa03_close_table(cb, &r);
  qsx_dbar_free(cb);

  ASSERT_EQ(engine.call("ACCS", "S IDX1 A 2 -1 Y"), 0) << msgId();
  EXPECT_EQ(cb->dbar->updateHighest, 2051);
  EXPECT_EQ(cb->dbar->cv17, 8) << "documents of the three copies";
  const struct {
    const char *lo;
    float l;
    const char *hi;
    float h;
    bool price;
  } conditions[] = {
      {"==", 10.0f, "==", 10.0f, true},   {"==", 0.0f, "==", 0.0f, true},   {"==", -4.25f, "==", -4.25f, true},
      {">=", -5.0f, "<=", 9.5f, true},    {">>", 0.0f, "<=", 100.0f, true}, {">=", -100.0f, "<<", 0.0f, true},
      {"==", -7.5f, "==", -7.5f, false},  {">=", -8.0f, "<=", 10.0f, false}, {">=", 11.0f, "<=", 20.0f, true},
  };
  for (const auto &c : conditions) {
    SCOPED_TRACE(std::string(c.lo) + std::to_string(c.l) + " " + c.hi + std::to_string(c.h));
    const uint16_t section = c.price ? price : pages;
    const float low = c.lo[0] == '>' && c.lo[1] == '>' ? std::nextafter(c.l, INFINITY) : c.l;
    const float high = c.hi[0] == '<' && c.hi[1] == '<' ? std::nextafter(c.h, -INFINITY) : c.h;
    EXPECT_EQ(conditionDocs(cmp(c.price ? "m/price" : "m/pages", c.lo, c.l, c.hi, c.h)),
              modelDocs(section, low, high));
    qsxsr10_release_attribute_part(cb);
  }
}

} // namespace
