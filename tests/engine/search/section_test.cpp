// Section restrictions of a query: ids from the document model, their errors and abends, and a
// restriction pushed down into a coarser operand.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/fs/filename.h"
#include "services/error/reason.h"
#include "services/config/docmodel.h"
#include "tests/engine/search/searchtest.h"

namespace {

// Runs queries with section restrictions through the engine and checks the parsed tree, the return
// code, the message or the exception. The lists exist while a query runs, so seeTree takes the
// place of the word lookup and renders the tree from inside the call. It is a plain function
// without context, which is why the expression and the text travel through gSeen. An empty text
// therefore means that the query ended before the lookup.
struct Seen {
  std::string expr;
  std::string tree;
};
Seen *gSeen = nullptr;

void seeTree(Zebsyscb *cb, QSXParseResult *) { gSeen->tree = ListReader(cb, gSeen->expr).tree(); }

class Sections : public SearchSession {
protected:
  void SetUp() override {
    // The base SetUp provides cb and installs its own empty lookup, so the replacement below has
    // to follow it.
    SearchSession::SetUp();
    ASSERT_EQ(loadTitleBodyModel(engine.dirs.dir.file("kovmodel.ini"), &model, &title, &body), "");
    cb->docModel = model.get();
    gSeen = &seen;
    qsx_search_steps().lookupWords = seeTree;
  }
  void TearDown() override {
    // The control block holds a bare pointer to a model that the fixture owns, so it is cleared
    // before sign-off and before the model is destroyed.
    cb->docModel = nullptr;
    gSeen = nullptr;
    SearchSession::TearDown();
  }
  std::string shape(const std::string &expr) {
    seen = Seen();
    seen.expr = expr;
    (void)query(expr);
    return seen.tree;
  }
  std::unique_ptr<QSXDocumentModel> model;
  unsigned short title = 0, body = 0;
  Seen seen;
};

TEST_F(Sections, RestrictionsBecomeSectionNodes) {
  std::string t = std::to_string(title), b = std::to_string(body);
  // The ids come from the loaded model, so the expected order is worked out here: title 7 and body
  // 5 would give Q[5,7], with the repeated m/title listed once.
  std::string lo = std::to_string(std::min(title, body)), hi = std::to_string(std::max(title, body));
  std::string a = W("a"), c = W("c");
  struct Case {
    const char *name;
    std::string expr;
    std::string tree;
  } cases[] = {
      {"one name", "PN(m/title) (" + a + ")", "L(P[" + t + "](a),D)"},
      {"ids sorted and once", "QN(m/title, m/body,m/title) (" + a + ")", "L(Q[" + lo + "," + hi + "](a),D)"},
      {"pushed into a coarser operand", "PN(m/title) (" + a + " + " + c + ")",
       "^(+(P[" + t + "](a),P[" + t + "](c)),D)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(c.expr), c.tree);
    EXPECT_LE(rc(), 4);
  }
}

TEST_F(Sections, RestrictionErrors) {
  struct Case {
    const char *name;
    std::string expr;
    const char *id;
  } cases[] = {
      {"no operand behind it", "PN(m/title)", "SR107"},
      {"P at the end", "P", "SR114"},
      {"N missing", "PX(m/title) (" + W("a") + ")", "SR111"},
      {"( missing", "PN m/title", "SR115"},
      {"empty list", "PN() (" + W("a") + ")", "SR121"},
      {") missing", "PN(m/title", "SR114"},
      {"word token right behind", "PN(m/title) " + W("a"), "SR102"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shape(c.expr), "");
    EXPECT_EQ(rc(), 8);
    EXPECT_EQ(msgId(), c.id);
  }
}

TEST_F(Sections, NamesWithoutSectionIdsAbend) {
  struct Case {
    const char *name;
    std::string section;
    unsigned long error;
  } cases[] = {{"unknown name", "nothing", reasexc::getExcID("QA448")},
               {"a document model's name", "m", reasexc::getExcID("SR651")}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)query("PN(" + c.section + ") (" + W("a") + ")");
      ADD_FAILURE() << "no abend";
    } catch (const QSXException &e) {
      EXPECT_EQ(e.errorId(), c.error);
    }
  }
  // Without a document model the same kind of query ends in exception 446 instead.
  cb->docModel = nullptr;
  try {
    (void)query("PN(m/title) (" + W("a") + ")");
    ADD_FAILURE() << "no exception";
  } catch (const QSXException &e) {
    EXPECT_EQ(e.errorId(), 446u);
  }
}

} // namespace
