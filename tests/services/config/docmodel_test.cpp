// Document models: reading the models file, the section tree and lookups, the file rewrites
// and their failure behaviour.
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/syscalls.h"
#include "services/config/docmodel.h"
#include "test_util.h"
#include "tests/support/syscallguard.h"

namespace {
// Section ids run on across the models in file order and start at 2, as 1 is the root: a/doc is 2,
// a/title is 3 and b/Head is 4. Model b carries both markers, so the default is not simply the
// first model.
const char *const kTwoModels =
    "[MODELS]\n"
    "modelname = a\n"
    "modelname = b, default, ci\n"
    "\n"
    "[a]\n"
    "doc = doc\n"
    "title = /doc/title, date\n"
    "\n"
    "[b]\n"
    "Head = head\n";

// Gives each test its own directory for the models file, so that rewrites, removals and leftover
// files of one test cannot reach another. The file does not exist until a test calls write().
class DocModel : public ::testing::Test {
protected:
  std::string file() const { return dir.file("kovmodel.ini"); }
  OsClFilename name() const { return OsClFilename(file().c_str()); }
  void write(const std::string &text) { writeFile(file(), text); }
  // Names in the directory other than the models file (leftover temporaries).
  std::vector<std::string> strayFiles() const {
    std::vector<std::string> out;
    for (const std::string &n : dirEntries(dir.path()))
      if (n != "kovmodel.ini") out.push_back(n);
    return out;
  }
  TempDir dir;
};

// The section head is added before head/title because a child listed ahead of its parent is
// refused with 1903. The result points to the caller's own array, which has to outlive its use.
QSXDocumentModelSectionArray *headTitleBody(QSXDocumentModelSectionArray &s) {
  s.addSection("head", "head", 0);
  s.addSection("title", "head/title", 0);
  s.addSection("body", "body", 0);
  return &s;
}
}  // namespace

// The first word is kept apart from the options, and a run of commas and blanks counts as one
// separator. The text here gives the first word a and the three options default, ci and x.
TEST(IniFileValueOptions, SplitsOnCommasAndBlanks) {
  QSXIniFileValueOptions v(" a, default ,,ci  x");
  EXPECT_STREQ("a", v.getFirst());
  ASSERT_EQ(3, v.getNumOptions());
  EXPECT_STREQ("default", v.getOption(0));
  EXPECT_STREQ("x", v.getOption(2));
  EXPECT_EQ(nullptr, v.getOption(3));
  // Thirteen words are one first word and twelve options, of which only ten are kept: 2 to 11, so
  // index 9 holds 11. Calling init again replaces the earlier result.
  v.init("1 2 3 4 5 6 7 8 9 10 11 12 13");
  EXPECT_EQ(10, v.getNumOptions());
  EXPECT_STREQ("11", v.getOption(9));
  // Text made of separators alone has no first word, which is answered with null and not with an
  // empty string.
  v.init(" , ");
  EXPECT_EQ(nullptr, v.getFirst());
}

// addSection returns the new number of sections, so index i gives i + 1. The indexes 0 to 44 are
// then valid and 45 is the first one outside, answered with empty text or type 0 instead of an
// error.
TEST(DocumentModelSectionArray, GrowsAndAnswersOutOfRange) {
  QSXDocumentModelSectionArray a;
  for (int i = 0; i < 45; ++i)
    EXPECT_EQ(i + 1, a.addSection(("s" + std::to_string(i)).c_str(), "t", i % 5));
  EXPECT_EQ(60, a.getCapacity());
  EXPECT_STREQ("s44", a.getSectionName(44));
  EXPECT_STREQ("", a.getSectionName(45));
  EXPECT_STREQ("", a.getSectionTag(45));
  EXPECT_EQ(0, a.getSectionType(45));
  // Section 3 was added with type 3 % 5 = 3, so reading 4 afterwards proves the change.
  a.setSectionType(3, 4);
  EXPECT_EQ(4, a.getSectionType(3));
}

// Covers the catalogue as read from the file, then the switch of the current model, whose case
// rule decides how tags are compared.
TEST_F(DocModel, ReadsModelsDefaultAndCase) {
  write(kTwoModels);
  QSXDocumentModel m(dir.location());
  ASSERT_EQ(2, m.getNumDocumentModels());
  EXPECT_STREQ("a", m.getDocumentModelName(0));
  EXPECT_EQ(nullptr, m.getDocumentModelName(2));
  EXPECT_STREQ("b", m.getDefaultModelName());
  EXPECT_STREQ("b", m.getCurrentDocumentModelName());
  EXPECT_EQ(1, m.getSingleDocumentModel("b")->isCaseInsensitive());
  EXPECT_EQ(0, m.getSingleDocumentModel("a")->isCaseInsensitive());
  // The ci marker covers the tags inside a model and not the model's name, so B does not find b.
  EXPECT_EQ(nullptr, m.getSingleDocumentModel("B"));

  // The section title of a: tag path doc/title, attribute type date.
  unsigned short ids[4];
  // The name is the model and the section's alias joined by a slash; the tag path doc/title plays
  // no part in this lookup.
  ASSERT_EQ(1, m.getSectionID("a/title", ids, 4));
  EXPECT_EQ(3, ids[0]);
  EXPECT_EQ(QSX_ATTR_DATE, m.getAttributeType(ids[0]));
  EXPECT_EQ(QSX_ATTR_DATE, m.getAttributeType("a/title"));
  EXPECT_EQ(4, m.getSectionIDTag("head", 1));  // b is current: Head, id 4

  // Case rule of the current model.
  EXPECT_EQ(4, m.getSectionIDTag("HEAD", 1));
  // From here on tags are looked up in model a, which compares them exactly: doc is found and DOC
  // is not.
  ASSERT_EQ(1, m.setDocumentModel("a"));
  EXPECT_EQ(2, m.getSectionIDTag("doc", 1));
  EXPECT_EQ(1, m.getSectionIDTag("DOC", 1));
  // The second argument is the id of the parent. The tag title lies below doc, so it is found
  // under 2, while under the root the miss is answered with 1.
  EXPECT_EQ(3, m.getSectionIDTag("title", 2));
  EXPECT_EQ(1, m.getSectionIDTag("title", 1));
  // An unknown name returns 0 and leaves the current model as it was.
  EXPECT_EQ(0, m.setDocumentModel("zz"));
  EXPECT_STREQ("a", m.getCurrentDocumentModelName());
  // The lengths are those of single names, title with 5 characters and doc with 3; the whole path
  // doc/title would be 9.
  EXPECT_EQ(5, m.getMaxLength());
  EXPECT_EQ(3, m.getMinLength());

  // The length is an upper limit for the text. Only the part before the slash names the model, it
  // has to match in full (ab is not a), and a limit of 200 does not carry the comparison past the
  // end of b.
  EXPECT_EQ(1, m.hasDocumentModel("a/title", 7));
  EXPECT_EQ(0, m.hasDocumentModel("ab", 2));
  EXPECT_EQ(1, m.hasDocumentModel("b", 200));
  // Unlike setDocumentModel, a failed call here loses the old value: the default is null
  // afterwards. Passing null is accepted and returns 1.
  EXPECT_EQ(0, m.setDefaultModelName("nope"));
  EXPECT_EQ(nullptr, m.getDefaultModelName());
  EXPECT_EQ(1, m.setDefaultModelName(nullptr));

  // Without a default marker the first model is default and current.
  write("[MODELS]\nmodelname = x\nmodelname = y\n[x]\ns = s\n[y]\nt = t\n");
  QSXDocumentModel n(name());
  EXPECT_STREQ("x", n.getDefaultModelName());
  EXPECT_STREQ("x", n.getCurrentDocumentModelName());
}

// Ids follow the file order while intervals follow the tree order, so the two numberings have to
// be checked apart. All models share one tree: the top sections of p and m alike hang below the
// root, id 1.
TEST_F(DocModel, SectionTreeIdsIntervalsAndLookups) {
  // n = 2 sections are held before the model m.
  write("[MODELS]\nmodelname = p\nmodelname = m\n[p]\nx = x\ny = y\n"
        "[m]\nhead = head\ntitle = head/title\nbody = body\n");
  QSXDocumentModel dm(name());
  unsigned short ids[8];
  ASSERT_EQ(1, dm.getSectionID("m/head", ids, 8));
  EXPECT_EQ(4, ids[0]);
  ASSERT_EQ(1, dm.getSectionID("m/title", ids, 8));
  EXPECT_EQ(5, ids[0]);
  ASSERT_EQ(1, dm.getSectionID("m/body", ids, 8));
  EXPECT_EQ(6, ids[0]);

  // Tree order: body, head, head/title.
  struct Interval {
    unsigned short id;
    unsigned long start, end;
    unsigned short parent;
  } expected[] = {{6, 4, 4, 1}, {4, 5, 6, 1}, {5, 6, 6, 4}, {2, 3, 3, 1}, {3, 2, 2, 1}};
  // An interval runs from a section's own position to the last position in its subtree. Among
  // siblings the one added last comes first: y gets 2, x 3, body 4, head 5 and head/title 6, so
  // head spans 5 to 6 and thereby contains its child.
  for (const Interval &e : expected) {
    SCOPED_TRACE(e.id);
    unsigned long s = 0, en = 0;
    ASSERT_EQ(1, dm.getSectionIntervall(e.id, s, en));
    EXPECT_EQ(e.start, s);
    EXPECT_EQ(e.end, en);
    EXPECT_EQ(1, dm.isParentSection(e.id, e.parent));
  }
  // The start values are wrong on purpose, so that the results must come from the call.
  unsigned long s = 9, en = 9;
  // The root's interval is only its own position and does not span the sections below it. Code
  // that tests containment by interval cannot use it for the root.
  EXPECT_EQ(1, dm.getSectionIntervall(1, s, en));
  EXPECT_EQ(1u, s);
  EXPECT_EQ(1u, en);
  // The ids 0 and 7 lie just outside the valid range 1 to 6; a refused id also resets the start to
  // 0.
  EXPECT_EQ(0, dm.getSectionIntervall(0, s, en));
  EXPECT_EQ(0u, s);
  EXPECT_EQ(0, dm.getSectionIntervall(7, s, en));

  // Five sections and the root make six, so the ids 1 to 6 fill the array and the last one lands
  // at index 5.
  EXPECT_EQ(6, dm.getNumSections());
  unsigned short all[8] = {0};
  EXPECT_EQ(6, dm.fillValidSectionIDs(all, 8));
  EXPECT_EQ(6, all[5]);
  EXPECT_EQ(3, dm.fillValidSectionIDs(all, 3));  // never past the caller's room
  EXPECT_EQ(0, dm.fillValidSectionIDs(nullptr, 3));

  // The wildcard collects the sections of one model, here 4, 5 and 6. Without a model name it
  // covers all models, leaves out the root and starts at 2; the count returned is then cut to the
  // caller's room.
  EXPECT_EQ(3, dm.getSectionID("m/*", ids, 8));
  EXPECT_EQ(4, ids[0]);
  EXPECT_EQ(2, dm.getSectionID("*", ids, 2));
  EXPECT_EQ(2, ids[0]);
  EXPECT_EQ(0, dm.getSectionID("m/none", ids, 8));
  EXPECT_STREQ("m/title", dm.getSectionAliasName(5));
  // The root has an id but no alias, so it gets the same null as an id past the end.
  EXPECT_EQ(nullptr, dm.getSectionAliasName(1));
  EXPECT_EQ(nullptr, dm.getSectionAliasName(7));
  // An unknown name is an exception here, whereas getSectionID answers it with 0.
  // checkAttributeType takes a wildcard too, but still refuses one for a model that does not
  // exist.
  EXPECT_EQ(108u, errorIdOf([&] { dm.getAttributeType("m/none"); }));
  EXPECT_EQ(QSX_ATTR_NONE, dm.checkAttributeType("m/*"));
  EXPECT_EQ(108u, errorIdOf([&] { dm.checkAttributeType("q/*"); }));
}

TEST_F(DocModel, ReadErrors) {
  // Each case pairs a damaged text with the error number and the first insert of its message. The
  // insert quotes what the file says, for a model without section even the whole value with its
  // options.
  struct Case {
    const char *name;
    std::string text;
    unsigned long error;
    std::string insert;
  } cases[] = {
      {"child before parent", "[MODELS]\nmodelname = m\n[m]\nt = head/title\nh = head\n", 1903,
       "head/title"},
      {"below a date section", "[MODELS]\nmodelname = m\n[m]\nd = d, date\nx = d/x\n", 1903,
       "Nesting with attribute section m/d not allowed"},
      {"same section twice", "[MODELS]\nmodelname = m\n[m]\ns = a\ns = b\n", 456, "m/s"},
      {"same tag path twice", "[MODELS]\nmodelname = m\n[m]\ns = a\nt = a\n", 457, "a"},
      {"two words", "[MODELS]\nmodelname = m\n[m]\ns = a, date, time\n", 1804, ""},
      {"type word in capitals", "[MODELS]\nmodelname = m\n[m]\ns = a, DATE\n", 1804, ""},
      {"model without section", "[MODELS]\nmodelname = m, default\n", 1900, "m, default"},
      {"prefix is not a parent", "[MODELS]\nmodelname = m\n[m]\nabc = abc\nx = ab/x\n", 1903,
       "ab/x"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    QSXDocumentModel m(name());
    // The file is read by the first query and not by the constructor, so only the query belongs in
    // the try block.
    try {
      m.getNumDocumentModels();
      ADD_FAILURE() << "no exception";
    } catch (const QSXException &e) {
      EXPECT_EQ(c.error, e.errorId());
      // A missing insert may come back as null, which cannot be compared as a string, so it counts
      // as empty text.
      EXPECT_EQ(c.insert, e.insert(1) ? e.insert(1) : "");
    }
    EXPECT_NO_THROW(m.getNumDocumentModels());  // the file is not read again
  }

  // The same tag path in two models is allowed; a 51st model is refused.
  std::string text = "[MODELS]\n";
  // Models m0 to m49 fill the limit of 50, and m50 is the one named in the error. The 50 read
  // before it stay available afterwards.
  for (int i = 0; i < 51; ++i) text += "modelname = m" + std::to_string(i) + "\n";
  for (int i = 0; i < 51; ++i) text += "[m" + std::to_string(i) + "]\ns = same\n";
  write(text);
  QSXDocumentModel many(name());
  EXPECT_EQ("m50", insertOf([&] { many.getNumDocumentModels(); }));
  EXPECT_EQ(50, many.getNumDocumentModels());

  TempDir empty;
  QSXDocumentModel missing(empty.location());
  // Constructing a model for a directory without the file succeeds; the missing file shows up at
  // the first query.
  EXPECT_EQ(1904u, errorIdOf([&] { missing.getNumDocumentModels(); }));
}

TEST(DocumentModelTree, NestingTextNamesTheWholeAttributeSection) {
  // The insert names the attribute section in full, however long its full name is.
  struct Case {
    const char *name;
    std::string model, section;
  } cases[] = {
      {"short", "m", "d"},
      {"longer than any fixed line", std::string(300, 'm'), std::string(200, 's')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The section d has an attribute type, so nothing may be nested below it, and d/x has to be
    // refused. In the long case the full name has 300 + 1 + 200 = 501 characters.
    QSXDocumentModelSection date(c.model.c_str(), c.section.c_str(), "d", QSX_ATTR_DATE, 0, 0);
    QSXDocumentModelSection below("m", "x", "d/x", QSX_ATTR_NONE, 1, 0);
    // The tree is handed the addresses of both sections. It is declared after them and is
    // therefore destroyed first.
    TemporaryTree tree(0);
    tree.addNode(&date);
    // The refused node is added twice, once for the error number and once for the text. This works
    // because a refusal leaves the tree unchanged.
    EXPECT_EQ(1903u, errorIdOf([&] { tree.addNode(&below); }));
    EXPECT_EQ("Nesting with attribute section " + c.model + "/" + c.section + " not allowed",
              insertOf([&] { tree.addNode(&below); }));
  }
}

TEST_F(DocModel, CreateModelWritesTheFileAndReadsItBack) {
  write("[MODELS]\nmodelname = p, default\n\n[p]\nx = x\ny = y\n");
  QSXDocumentModel dm(name());
  QSXDocumentModelSectionArray s;
  headTitleBody(s);
  s.addSection("when", "/when", 1);
  dm.createDocumentModel("m", true, s);
  // The declaration goes to the end of the [MODELS] part, just ahead of [p], and the new section
  // to the end of the file. Type 1 is written as the word date, and the leading slash of /when is
  // kept as given.
  EXPECT_EQ("[MODELS]\nmodelname = p, default\n\nmodelname = m, ci\n\n[p]\nx = x\ny = y\n"
            "[m]\nhead = head\ntitle = head/title\nbody = body\nwhen = /when, date\n",
            readFile(file()));
  // The new model becomes the current one in memory, while the default in the file remains p.
  EXPECT_STREQ("m", dm.getCurrentDocumentModelName());
  EXPECT_TRUE(strayFiles().empty());

  // A second object has to get everything from the file, so what follows tests the written text
  // and not the memory of dm.
  QSXDocumentModel back(name());
  ASSERT_EQ(2, back.getNumDocumentModels());
  EXPECT_STREQ("p", back.getDefaultModelName());
  unsigned short ids[2];
  const char *names[] = {"m/head", "m/title", "m/body", "m/when"};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(1, back.getSectionID(names[i], ids, 2));
    EXPECT_EQ(4 + i, ids[0]);  // n = 2 held before: n+2, n+3, n+4, ...
  }
  unsigned long st, en;
  // The root and the sections y and x take the positions 1 to 3, then when 4 and body 5, which
  // leaves 6 and 7 for head and its child.
  back.getSectionIntervall(4, st, en);  // head covers itself and head/title
  EXPECT_EQ(6u, st);
  EXPECT_EQ(7u, en);
  EXPECT_EQ(QSX_ATTR_DATE, back.getAttributeType(static_cast<unsigned short>(7)));

  bool ci = false;
  QSXDocumentModelSectionArray got;
  back.getDocumentModel("m", ci, got);
  EXPECT_TRUE(ci);
  ASSERT_EQ(4, got.getNumSections());
  EXPECT_STREQ("/when", got.getSectionTag(3));
  EXPECT_EQ(1, got.getSectionType(3));
  int ici = 0;
  QSXDocumentModelSectionArray got2;
  // The same query with an int for the case flag instead of a bool; p has no ci marker, so it
  // gives 0.
  back.getDocumentModel("p", ici, got2);
  EXPECT_EQ(0, ici);
  EXPECT_EQ(2, got2.getNumSections());
  EXPECT_EQ(448u, errorIdOf([&] { back.getDocumentModel("zz", ci, got); }));
}

TEST_F(DocModel, CreateModelErrorsLeaveTheFile) {
  const std::string text = "[MODELS]\nmodelname = p\n[p]\nx = x\n";
  // Sections are pairs of name and tag. A line end in a tag has to be refused because the tag is
  // written into the file as it stands: a followed by [evil] would start a section of its own.
  struct Case {
    const char *name;
    const char *model;
    std::vector<std::vector<const char *>> sections;
    unsigned long error;
  } cases[] = {
      {"exists", "p", {}, 455},
      {"invalid name", "a-b", {}, 458},
      {"line end in a tag", "q", {{"s", "a\n[evil]"}}, 458},
      {"child before parent", "q", {{"t", "head/title"}, {"h", "head"}}, 1903},
      {"same section twice", "q", {{"s", "a"}, {"s", "b"}}, 456},
      {"same tag path twice", "q", {{"s", "a"}, {"t", "a"}}, 457},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write(text);
    // Each case gets a fresh object after the file is rewritten, so a failed creation cannot
    // influence the next case.
    QSXDocumentModel dm(name());
    QSXDocumentModelSectionArray s;
    for (const auto &sec : c.sections) s.addSection(sec[0], sec[1], 0);
    EXPECT_EQ(c.error, errorIdOf([&] { dm.createDocumentModel(c.model, false, s); }));
    EXPECT_EQ(text, readFile(file()));
    // In the case 455 the model p does exist in the file, so only the other cases can expect null.
    if (c.error != 455) {
      EXPECT_EQ(nullptr, dm.getSingleDocumentModel(c.model));
    }
    EXPECT_TRUE(strayFiles().empty());
  }

  // No "[MODELS]" line at all: the section is made so the model is declared.
  write("");
  QSXDocumentModel dm(name());
  QSXDocumentModelSectionArray s;
  s.addSection("s", "s", 3);
  dm.createDocumentModel("q", false, s);
  // Type 3 is written as the word integer, and the missing [MODELS] line is put in front of the
  // declaration.
  EXPECT_EQ("[MODELS]\nmodelname = q\n[q]\ns = s, integer\n", readFile(file()));
  QSXDocumentModel back(name());
  EXPECT_EQ(1, back.getNumDocumentModels());
}

TEST_F(DocModel, FailedRewriteKeepsTheOldFile) {
  const std::string text = "[MODELS]\nmodelname = p\n\n[p]\nx = x\n";
  write(text);
  // Fail the data sync of the new file: the rewrite must report it and leave the old file.
  KovSysCallsGuard saved;
  // The replacement goes into a table of plain function pointers, so the lambda cannot capture
  // anything.
  coSysCalls().fdatasync = [](int) -> int {
    errno = EIO;
    return -1;
  };
  QSXDocumentModel dm(name());
  QSXDocumentModelSectionArray s;
  s.addSection("s", "s", 0);
  // The error numbers are collected first and compared after the restore, so the real calls are
  // back before anything else uses them. Creating, deleting and committing the default all report
  // a failed sync as 1007.
  unsigned long e1 = errorIdOf([&] { dm.createDocumentModel("q", false, s); });
  unsigned long e2 = errorIdOf([&] { dm.deleteDocumentModel("p"); });
  unsigned long e3 = errorIdOf([&] { dm.commitDefaultModelName(); });
  saved.restore();
  EXPECT_EQ(1007u, e1);
  EXPECT_EQ(1007u, e2);
  EXPECT_EQ(1007u, e3);
  EXPECT_EQ(text, readFile(file()));
  EXPECT_TRUE(strayFiles().empty());
  // The model that could not be written is not in the catalogue either, and its section name is
  // free: creating it again once writing works succeeds.
  EXPECT_EQ(1, dm.getNumDocumentModels());
  EXPECT_EQ(nullptr, dm.getSingleDocumentModel("q"));
  EXPECT_STREQ("p", dm.getDocumentModelName(0));
  // The same object and the same section array are used again. Had the failed attempt left q in
  // the catalogue, this call would raise 455.
  dm.createDocumentModel("q", false, s);
  EXPECT_EQ(2, dm.getNumDocumentModels());
  EXPECT_NE(nullptr, dm.getSingleDocumentModel("q"));
  EXPECT_EQ(2, QSXDocumentModel(name()).getNumDocumentModels());

  // A line too long to copy refuses the rewrite instead of shortening the file.
  const std::string longText = text + "; " + std::string(600, 'c') + "\n";
  write(longText);
  QSXDocumentModel dm2(name());
  // This refusal has its own number, 1003, and differs from the failed sync above.
  EXPECT_EQ(1003u, errorIdOf([&] { dm2.deleteDocumentModel("p"); }));
  EXPECT_EQ(longText, readFile(file()));
}

// The name ab is also the end of xab, so a search that matches only part of a name would remove
// the wrong line or section.
TEST_F(DocModel, DeleteModel) {
  const char *text =
      "[MODELS]\nmodelname = xab\nmodelname = ab\nmodelname = c\n"
      "[xab]\ns = s\n[ab]\nt = t\nu = u\n[c]\nv = v\n";
  write(text);
  QSXDocumentModel dm(name());
  dm.deleteDocumentModel("ab");
  // Both the declaration and the section with its two lines are gone, and an empty line stands
  // where the section was.
  EXPECT_EQ("[MODELS]\nmodelname = xab\nmodelname = c\n[xab]\ns = s\n\n[c]\nv = v\n",
            readFile(file()));
  // Creating a model updates the object, deleting one does not: this catalogue still lists three
  // models while the file has two. Only an object that reads the file afterwards sees the
  // deletion.
  EXPECT_EQ(3, dm.getNumDocumentModels());  // memory is unchanged
  EXPECT_EQ(448u, errorIdOf([&] { dm.deleteDocumentModel("zz"); }));
  QSXDocumentModel back(name());
  EXPECT_EQ(2, back.getNumDocumentModels());
}

TEST_F(DocModel, CommitDefaultModelName) {
  write("[MODELS]\nmodelname = a, default\nmodelname = b, ci\nmodelname = c  \n"
        "[a]\ns = s\n[b]\nt = t\n[c]\nu = u\n");
  QSXDocumentModel dm(name());
  EXPECT_STREQ("a", dm.getDefaultModelName());
  // This changes the default in memory only; the file follows with the commit.
  ASSERT_EQ(1, dm.setDefaultModelName("b"));
  dm.commitDefaultModelName();
  // Only the lines of a and b change. The marker is placed ahead of ci, and the line of c keeps
  // its trailing blanks.
  EXPECT_EQ("[MODELS]\nmodelname = a\nmodelname = b, default, ci\nmodelname = c  \n"
            "[a]\ns = s\n[b]\nt = t\n[c]\nu = u\n",
            readFile(file()));
}

TEST_F(DocModel, CopyChosenModels) {
  write("[MODELS]\nmodelname = a, default, ci\nmodelname = b\n[a]\ns = s, date\n[b]\nt = t\n");
  TempDir other;
  OsClFilename to(other.file("kovmodel.ini").c_str());
  const char *names[] = {"b", "a"};
  // The copy follows the order of the names array, in the declarations as well as in the sections.
  // The ci marker goes along, but the default marker of a is dropped.
  QSXDocumentModel::copyDocumentModelFile(name(), to, 2, QSX_CCSID_SYSTEM, names);
  EXPECT_EQ("[MODELS]\nmodelname = b\nmodelname = a, ci\n[b]\nt = t\n[a]\ns = s, date\n",
            readFile(other.file("kovmodel.ini")));
  const char *unknown[] = {"zz"};
  EXPECT_EQ(448u, errorIdOf([&] {
              QSXDocumentModel::copyDocumentModelFile(name(), to, 1, QSX_CCSID_SYSTEM, unknown);
            }));
  // A count of 0 with no names copies the whole file byte for byte, default marker included, over
  // the earlier copy.
  QSXDocumentModel::copyDocumentModelFile(name(), to, 0, QSX_CCSID_SYSTEM, nullptr);
  EXPECT_EQ(readFile(file()), readFile(other.file("kovmodel.ini")));
  TempDir empty;
  EXPECT_EQ(1904u, errorIdOf([&] {
              QSXDocumentModel::copyDocumentModelFile(
                  OsClFilename(empty.file("none.ini").c_str()), to);
            }));
}

namespace {
// The replacement for open must convert to a plain function pointer and so cannot capture a local
// counter; this one is reachable without a capture.
int g_opens = 0;
}  // namespace

// A models file read again answers as the file is now: a model built while nothing changed
// does not open the file, and every kind of change is seen by the next model.
TEST_F(DocModel, AModelOfAFileReadBeforeAnswersAsTheFileIsNow) {
  write(kTwoModels);
  EXPECT_EQ(2, QSXDocumentModel(dir.location()).getNumDocumentModels());
  {
    KovSysCallsGuard guard;
    auto saved = coSysCalls().open;
    // Static for the same reason: the lambda can use it without capturing it. The value is
    // assigned separately because a static initializer would run only once.
    static decltype(saved) real;
    real = saved;
    g_opens = 0;
    coSysCalls().open = [](const char *path, int flags, unsigned mode) {
      ++g_opens;
      return real(path, flags, mode);
    };
    QSXDocumentModel again(dir.location());
    // The queries have to come before the counter is checked, since a constructor alone does not
    // read the file and would prove nothing.
    EXPECT_EQ(2, again.getNumDocumentModels());
    EXPECT_STREQ("b", again.getDefaultModelName());
    EXPECT_EQ(0, g_opens);
  }
  // Rewritten in place with the same length, replaced by a new file, removed.
  std::string sameLength = kTwoModels;
  // Exchanging single letters keeps the file size, so the size alone cannot reveal the change. The
  // section header must change along with the declaration, or model c would have no section and
  // fail with 1900.
  sameLength.replace(sameLength.find("b, default"), 1, "c");
  sameLength.replace(sameLength.find("[b]"), 3, "[c]");
  write(sameLength);
  QSXDocumentModel inPlace(dir.location());
  EXPECT_STREQ("c", inPlace.getDefaultModelName());

  QSXDocumentModelSectionArray s;
  // The creation replaces the file through a temporary object, and the next object must count
  // three models.
  QSXDocumentModel(dir.location()).createDocumentModel("d", false, *headTitleBody(s));
  EXPECT_EQ(3, QSXDocumentModel(dir.location()).getNumDocumentModels());

  ASSERT_EQ(0, ::unlink(file().c_str()));
  QSXDocumentModel gone(dir.location());
  EXPECT_EQ(1904u, errorIdOf([&] { gone.getNumDocumentModels(); }));
}

// A catalogue given back serves the next take of the same file as it was read (the current model
// back to the one the read left) until the file changes; one changed in memory is not kept.
TEST_F(DocModel, TakenCatalogueServesAgainUntilTheFileChanges) {
  write(kTwoModels);
  std::unique_ptr<QSXDocumentModel> m = QSXDocumentModel::take(dir.location());
  ASSERT_EQ(2, m->getNumDocumentModels());
  // Switching the current model does not count as a change to the catalogue, so it may be kept,
  // but the switch must not show at the next take.
  ASSERT_EQ(1, m->setDocumentModel("a"));
  // The catalogue is handed over here, so m has to be assigned from a new take before it is used
  // again.
  QSXDocumentModel::giveBack(std::move(m));

  m = QSXDocumentModel::take(dir.location());
  EXPECT_STREQ("b", m->getCurrentDocumentModelName());
  // The lookup confirms the reset: head has id 4 in model b and does not exist in a.
  EXPECT_EQ(4, m->getSectionIDTag("head", 1));
  QSXDocumentModel::giveBack(std::move(m));

  // Rewritten in place with the same length: a new catalogue reads the new file.
  std::string sameLength = kTwoModels;
  sameLength.replace(sameLength.find("b, default"), 1, "c");
  sameLength.replace(sameLength.find("[b]"), 3, "[c]");
  write(sameLength);
  m = QSXDocumentModel::take(dir.location());
  EXPECT_STREQ("c", m->getDefaultModelName());

  // A new default set in memory: not kept.
  ASSERT_EQ(1, m->setDefaultModelName("a"));
  QSXDocumentModel::giveBack(std::move(m));
  m = QSXDocumentModel::take(dir.location());
  // The default a existed only in the object given back; c is what the file still says.
  EXPECT_STREQ("c", m->getDefaultModelName());
  QSXDocumentModel::giveBack(std::move(m));

  // A file that no longer reads: the catalogue taken next fails as a new one does.
  ASSERT_EQ(0, ::unlink(file().c_str()));
  // Taking succeeds even without the file, and the error comes with the first query, as for a
  // constructed model.
  m = QSXDocumentModel::take(dir.location());
  EXPECT_EQ(1904u, errorIdOf([&] { m->getNumDocumentModels(); }));
  // A catalogue whose read failed is given back too. It must not serve the next take, which has to
  // find the file written again and answer with b.
  QSXDocumentModel::giveBack(std::move(m));
  write(kTwoModels);
  m = QSXDocumentModel::take(dir.location());
  EXPECT_STREQ("b", m->getDefaultModelName());
}
