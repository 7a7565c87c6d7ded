// The annotation dump plug-in kovDUMP: its exports, its configuration, the buffer files and the
// layout of the dump over hand-made annotations, and golden dumps of documents that the framework
// and the linguistic plug-in annotate (run by zylrun in a process of their own).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/textanalysis/config.h"
#include "platform/textanalysis/engine.h"
#include "platform/textanalysis/resource.h"
#include "plugins/dump/plugin.h"
#include "tests/support/testutil.h"

extern "C" {
// These declarations repeat the plug-in's exports by hand. With C linkage the linker does not
// compare parameter types, so a changed signature has to be changed here too. The pointer from
// zylPlugInCreate is the object that the init, configuration, processing and de-init calls receive
// as their last argument.
void *zylPlugInCreate();
uint32_t zylPlugInInit(ZylClEngine &, ZylClConfigPlugIn &, void *);
uint32_t zylPlugInConfig(ZylClConfigPlugIn &, void *);
uint32_t zylPlugInProcessDocData(ZylClEngine &, const ZylClTargetSetAT &, const ZylClTargetSetTT &,
                                 void *);
uint32_t zylPlugInDeInit(ZylClEngine &, void *);
const char *zylPlugInEnumerateInfo(uint32_t);
uint32_t zylPlugInEnumerateLangSupported(uint32_t, const char *);
const char *zylPlugInEnumerateTypesGenerated(uint32_t);
const char *zylPlugInEnumerateTypesRecommended(uint32_t);
const char *zylPlugInEnumerateTypesRequired(uint32_t);
}

namespace {

// The search resumes one character after each hit, so overlapping hits count as well: "aa" occurs
// twice in "aaa".
size_t occurrences(const std::string &text, const std::string &piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// True when the pieces stand in the text in this order.
bool inOrder(const std::string &text, const std::vector<std::string> &pieces) {
  size_t at = 0;
  for (const std::string &piece : pieces) {
    at = text.find(piece, at);
    if (at == std::string::npos) return false;
    // Moving past the whole piece stops two expected pieces from sharing characters. Gaps between
    // pieces are allowed, so a test needs to name only the parts it cares about.
    at += piece.size();
  }
  return true;
}

TEST(DumpExports, StaticAnswers) {
  EXPECT_STREQ("AN-Dump Plugin", zylPlugInEnumerateInfo(0));
  EXPECT_STREQ("This plugin dumps ANs and TEs of a particular type(range) out to a streamThe "
               "stream and the structure of the Output are specified by the user",
               zylPlugInEnumerateInfo(1));
  EXPECT_STREQ("1.0", zylPlugInEnumerateInfo(2));
  EXPECT_NE(nullptr, zylPlugInEnumerateInfo(3));
  EXPECT_NE(nullptr, zylPlugInEnumerateInfo(4));
  // The null pointer after index 4 marks the end of the texts.
  EXPECT_EQ(nullptr, zylPlugInEnumerateInfo(5));
  // These answers do not depend on the index. The type lists are empty from index 0 on, and the
  // language query gives the same code even for a string that is no language.
  for (uint32_t i : {0u, 1u, 300u}) {
    EXPECT_EQ(0x0101u, zylPlugInEnumerateLangSupported(i, "ZYL_Token"));
    EXPECT_EQ(nullptr, zylPlugInEnumerateTypesGenerated(i));
    EXPECT_EQ(nullptr, zylPlugInEnumerateTypesRecommended(i));
    EXPECT_EQ(nullptr, zylPlugInEnumerateTypesRequired(i));
  }
}

// An engine without plug-ins, the work location in a temporary folder and one dump object made
// through the exports from the section keys of the test.
class Dump : public ::testing::Test {
protected:
  // The resource manager is one shared instance, so each test creates it and points it at its own
  // folder. This has to happen before init(), because the plug-in resolves its output name against
  // the work location.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ZylClResourceManager::createInstance("KWE", "kov").setNewLocationWork(
        OsClLocation(dir_.path().c_str()));
  }
  void TearDown() override {
    // The handle is null when a test did not reach init() or has released the object itself.
    // De-init comes before the resource manager is deleted, and the engine, being a member, is
    // still alive at this point.
    if (handle_) {
      EXPECT_EQ(0u, zylPlugInDeInit(engine_, handle_));
    }
    ZylClResourceManager::deleteInstance();
  }
  // Returns the code of zylPlugInInit alone; the steps before it are checked here with EXPECT. The
  // keys are appended last so that they fall into the ZYL_DUMP section, and the plug-in sequence
  // is empty so that the dump runs only when a test calls it.
  uint32_t init(const std::string &keys) {
    const std::string app = "[ZYL_Application:T]\nPlugInSequence\t= \n[ZYL_PlugIn:ZYL_DUMP]\n" + keys;
    EXPECT_EQ(0u, ctrl_.initFromText(app.data(), app.size(), "T"));
    EXPECT_EQ(0u, engine_.init(ctrl_));
    section_ = std::make_unique<ZylClConfigPlugIn>(ctrl_, "ZYL_DUMP");
    EXPECT_EQ(0u, section_->init());
    handle_ = zylPlugInCreate();
    return zylPlugInInit(engine_, *section_, handle_);
  }
  // Gives access to the getters and writers that the exports do not offer. The cast relies on
  // zylPlugInCreate having made a ZylClDumpPlugin, so call init() first.
  ZylClDumpPlugin &plugin() { return *static_cast<ZylClDumpPlugin *>(handle_); }
  // Replaces the current document. The length comes from strlen, so the text cannot contain a zero
  // byte, but it may be empty.
  void document(const char *text) {
    ASSERT_EQ(0u, engine_.resetDocData());
    ASSERT_EQ(0u, engine_.getDocData().addDoc(text, std::strlen(text), ZylClLanguage("en-US"),
                                              ZylClCCSID(1208), nullptr));
  }
  // Adds an annotation of a predefined type, given by its number, over length characters from
  // begin. Call document() first, since the position refers to the current buffer.
  ZylClAnnotation *make(uint32_t type, uint32_t begin, uint32_t length) {
    const ZylClAnnotationType *t = engine_.getATTypeData().prv_getPredefinedAnnotationType(type);
    ZylClDocPosition at(engine_.getDocData().getDocBuffer(), begin);
    ZylClAnnotation *a = engine_.getATDocData().createAnnotation(*t, ZylClDocReference(at, length));
    // The number follows from the begin, which makes it predictable in the dump: a token at 0 is
    // number 1, one at 10 is number 11.
    if (a) a->setNumber(begin + 1);
    return a;
  }
  uint32_t process() {
    return zylPlugInProcessDocData(engine_, ZylClTargetSetAT(), ZylClTargetSetTT(), handle_);
  }
  // Type, code and the complete text must all match one entry, so a change of wording in a message
  // fails the test.
  bool logged(uint32_t type, uint32_t code, const std::string &text) {
    for (const auto &e : engine_.getLogFacility().getEntries())
      if (e.type == type && e.code == code && e.text == text) return true;
    return false;
  }
  std::string file(const char *name) { return readFileBytes(dir_.file(name)); }

  // Declared first and therefore destroyed last, after the engine and the configuration.
  KovTempDir dir_{"kovdump"};
  ZylClConfigCtrl ctrl_;
  ZylClEngine engine_;
  std::unique_ptr<ZylClConfigPlugIn> section_;
  void *handle_ = nullptr;
};

TEST_F(Dump, ConfigurationErrors) {
  struct Case {
    const char *keys;
    uint32_t rc;
    // In the rows below, code 100 goes with a problem of the output file and 101 with a type that
    // is not in the type set.
    uint32_t logType, logCode;
    const char *text;
    // The file is opened once its name has passed and before the types are looked up. A wrong type
    // thus leaves an empty file behind, while a refused name leaves none.
    bool created;  // the output file exists afterwards
  } cases[] = {
      {"ATbottom=ZYL_Token\nATtop=ZYL_Token\n", 10018, 2, 100,
       "Required option 'OutputFile' not found", false},
      {"OutputFile=d.txt\nATtop=ZYL_Token\n", 10018, 2, 101,
       "Requested Bottom Annotation Type not found in Type Set.", true},
      {"OutputFile=d.txt\nATbottom=ZYL_Token\nATtop=ZYL_Nothing\n", 10018, 2, 101,
       "Requested Top Annotation Type not found in Type Set.", true},
      {"OutputFile=d.txt\nATbottom=ZYL_Token\nATtop=ZYL_Token\nTableTypes=DUMP_ALL, ZYL_Lemma\n",
       10018, 2, 101, "Requested TableEntry Type not found in Type Set.", true},
      // Names that would leave the work location.
      {"OutputFile=../d.txt\nATbottom=ZYL_Token\nATtop=ZYL_Token\n", 10018, 2, 100,
       "Output File must be a relative name below the work location: ../d.txt", false},
      {"OutputFile=/tmp/d.txt\nATbottom=ZYL_Token\nATtop=ZYL_Token\n", 10018, 2, 100,
       "Output File must be a relative name below the work location: /tmp/d.txt", false},
      {"OutputFile=sub/../d.txt\nATbottom=ZYL_Token\nATtop=ZYL_Token\n", 10018, 2, 100,
       "Output File must be a relative name below the work location: sub/../d.txt", false},
      {"OutputFile=missing/d.txt\nATbottom=ZYL_Token\nATtop=ZYL_Token\n", 10006, 2, 100,
       "Failed to open Output Filemissing/d.txt", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keys);
    // Every case gets a folder of its own, otherwise the d.txt of an earlier row would spoil the
    // check for the created file.
    KovTempDir work("kovdumpw");
    // Redirects the shared instance that SetUp made, so the plug-in of this round writes into the
    // new folder.
    ZylClResourceManager::getInstance().setNewLocationWork(OsClLocation(work.path().c_str()));
    ZylClConfigCtrl ctrl;
    ZylClEngine engine;
    const std::string app =
        std::string("[ZYL_Application:T]\nPlugInSequence\t= \n[ZYL_PlugIn:ZYL_DUMP]\n") + c.keys;
    ASSERT_EQ(0u, ctrl.initFromText(app.data(), app.size(), "T"));
    ASSERT_EQ(0u, engine.init(ctrl));
    ZylClConfigPlugIn section(ctrl, "ZYL_DUMP");
    ASSERT_EQ(0u, section.init());
    void *handle = zylPlugInCreate();
    EXPECT_EQ(c.rc, zylPlugInInit(engine, section, handle));
    bool found = false;
    for (const auto &e : engine.getLogFacility().getEntries())
      found = found || (e.type == c.logType && e.code == c.logCode && e.text == c.text);
    EXPECT_TRUE(found);
    // The row "sub/../d.txt" would end up at this very path, yet it is refused: any step upwards
    // disqualifies the name, even if the result lies inside the folder.
    EXPECT_EQ(c.created, fileExists(work.file("d.txt")));
    // A failed init leaves nothing open: a document writes nothing.
    ASSERT_EQ(0u, engine.resetDocData());
    EXPECT_EQ(0u, zylPlugInProcessDocData(engine, ZylClTargetSetAT(), ZylClTargetSetTT(), handle));
    if (c.created) {
      EXPECT_EQ("", readFileBytes(work.file("d.txt")));
    }
    // The object still has to be released after a failed init, and de-init must succeed in that
    // state.
    EXPECT_EQ(0u, zylPlugInDeInit(engine, handle));
  }
}

TEST_F(Dump, OutputFileIsNeverFollowedThroughALinkAndIsPrivate) {
  const std::string outside = dir_.file("outside.txt");
  ASSERT_TRUE(writeFileBytes(outside, "keep"));
  // The link stands where the output file should be created. Following it would overwrite
  // outside.txt, which must still read "keep" afterwards.
  ASSERT_EQ(0, ::symlink(outside.c_str(), dir_.file("d.txt").c_str()));
  EXPECT_EQ(10006u, init("OutputFile=d.txt\nATbottom=ZYL_Token\nATtop=ZYL_Token\n"));
  EXPECT_EQ("keep", file("outside.txt"));
  EXPECT_EQ(0u, zylPlugInDeInit(engine_, handle_));
  // Cleared at once, so that TearDown does not release the same object again if a later ASSERT
  // ends the test.
  handle_ = nullptr;

  // Removes the link itself, not its target, and frees the name for a regular file.
  ASSERT_EQ(0, ::unlink(dir_.file("d.txt").c_str()));
  handle_ = zylPlugInCreate();
  // The engine, configuration and section of the first attempt are still loaded, so a new object
  // is enough to try again with the same keys.
  ASSERT_EQ(0u, zylPlugInInit(engine_, *section_, handle_));
  struct stat st;
  ASSERT_EQ(0, ::stat(dir_.file("d.txt").c_str(), &st));
  // The mask drops the file type bits; what remains allows reading and writing by the owner alone.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(0u, zylPlugInConfig(*section_, handle_));
}

TEST_F(Dump, KeysAndDefaults) {
  // Without the switches and the style: no buffer files, HTML, the one type of the range.
  ASSERT_EQ(0u, init("OutputFile=d.txt\nATbottom=ZYL_Token\nATtop=ZYL_Token\nOutputStyle=7\n"
                     "TableTypes=ZYL_Lemma, ZYL_Lemma\n"));
  // An unknown style is only logged and the default, HTML, takes over; init still succeeds.
  EXPECT_TRUE(logged(0, 300, "Invalid Output Style. Use Default"));
  // ZYL_Lemma is listed twice but selected once. The two counts then differ, which gives this
  // warning rather than an error.
  EXPECT_TRUE(logged(1, 200, "Some TableEntry Types are not found in the type set."));
  EXPECT_TRUE(plugin().isHtml());
  EXPECT_FALSE(plugin().getDumpDocBuffer());
  EXPECT_FALSE(plugin().getSaveDocBuffer());
  // Bottom and top are the same type, and the range includes both ends, so exactly one type is
  // selected.
  ASSERT_EQ(1u, plugin().getSelectedTypes().size());
  EXPECT_EQ("ZYL_Token", plugin().getSelectedTypes()[0]->getName().asUTF8());
  EXPECT_EQ(1u, plugin().getTableTypes().size());
}

TEST_F(Dump, TypeRangeAndAllTables) {
  ASSERT_EQ(0u, init("OutputFile=d\nATbottom=ZYL_Token\nATtop=ZYL_Paragraph\nTableTypes=DUMP_ALL\n"));
  std::vector<std::string> names;
  for (const ZylClAnnotationType *t : plugin().getSelectedTypes()) names.push_back(t->getName().asUTF8());
  // The range is delivered from top to bottom, the reverse of the key order above. The overview
  // table takes its columns in this order.
  EXPECT_EQ((std::vector<std::string>{"ZYL_Paragraph", "ZYL_Sentence", "ZYL_Term", "ZYL_Token"}),
            names);
  // DUMP_ALL stands for the whole set of table entry types, so no single names are needed.
  EXPECT_EQ(engine_.getATTypeData().getTableEntryTypes().size(), plugin().getTableTypes().size());
}

// The ".asc" status and hex blocks, the ".bin" copy; names from an output name with and without
// an extension; a switch left off writes no file.
TEST_F(Dump, BufferFiles) {
  ASSERT_EQ(0u, init("OutputFile=dump.html\nATbottom=ZYL_Token\nATtop=ZYL_Token\n"
                     "DumpDocBuffer=true\nSaveDocBuffer=true\n"));
  // An empty document is still reported: the status block is written with zeros, without a hex
  // block, and the binary copy consists of the two leading bytes alone.
  document("");
  ASSERT_EQ(0u, process());
  EXPECT_EQ("Document Buffer Status:\n=======================\n\n"
            "Document buffer size.............:0\n"
            "Document buffer size in memory...:0\n"
            "Document buffer index first......:0\n"
            "Document buffer index last.......:0\n"
            "Document buffer isValid..........:0\n"
            "Document buffer isContinuous.....:1\n",
            file("dump.asc"));
  EXPECT_EQ(std::string("\xFF\xFE"), file("dump.bin"));

  document("abcdefghijklmnopqrst");  // 20 characters: blocks at 0, 8 and 16
  ASSERT_EQ(0u, process());
  const std::string asc = file("dump.asc");  // rewritten: this document only
  EXPECT_EQ(1u, occurrences(asc, "Document Buffer Status:"));
  EXPECT_NE(std::string::npos, asc.find("Document buffer size.............:20\n"));
  EXPECT_NE(std::string::npos, asc.find("Document buffer index last.......:19\n"));
  // Each line covers 8 characters of two bytes, and its label is the index of the first character
  // in hexadecimal. "a" appears as 61 00, so this expectation assumes a host with the low byte
  // first.
  EXPECT_NE(std::string::npos, asc.find("\nDumping Document Buffer:\n========================\n00000000: 61 00 62 00"));
  EXPECT_NE(std::string::npos, asc.find("\n00000008: 69 00"));
  EXPECT_NE(std::string::npos,
            asc.find("\n00000010: 71 00 72 00 73 00 74 00 | __ __ __ __ __ __ __ __ | q.r.s.t.________\n\n"));
  // A further line would start at 0x18, which is 24 and beyond the last index 19.
  EXPECT_EQ(std::string::npos, asc.find("00000018"));
  const std::string bin = file("dump.bin");
  // Two leading bytes plus 20 characters of two bytes each make 42.
  ASSERT_EQ(42u, bin.size());
  const uint16_t first = static_cast<uint16_t>('a');
  EXPECT_EQ(0, std::memcmp(bin.data() + 2, &first, 2));  // host order
}

TEST_F(Dump, AppendKeepsEveryDocumentAndSaveNeedsDump) {
  ASSERT_EQ(0u, init("OutputFile=dump\nATbottom=ZYL_Token\nATtop=ZYL_Token\nAppendFile=on\n"
                     "DumpDocBuffer=yes\nOutputStyle=0\n"));
  document("ab");
  ASSERT_EQ(0u, process());
  // Processing the same document again is enough: in append mode each call adds its own status
  // block and its own section heading.
  ASSERT_EQ(0u, process());
  EXPECT_EQ(2u, occurrences(file("dump.asc"), "Document Buffer Status:"));
  EXPECT_EQ(2u, occurrences(file("dump"), "Section : ZYL_PlugIn:ZYL_DUMP\n"));
  // The copy has its own switch, SaveDocBuffer, which is not set here.
  EXPECT_FALSE(fileExists(dir_.file("dump.bin")));
}

TEST_F(Dump, SaveWithoutDumpWritesNoFile) {
  // SaveDocBuffer takes effect only together with DumpDocBuffer; by itself it produces neither
  // file.
  ASSERT_EQ(0u, init("OutputFile=dump.txt\nATbottom=ZYL_Token\nATtop=ZYL_Token\nSaveDocBuffer=1\n"));
  document("ab");
  ASSERT_EQ(0u, process());
  EXPECT_FALSE(fileExists(dir_.file("dump.asc")));
  EXPECT_FALSE(fileExists(dir_.file("dump.bin")));
}

// Two tokens of one begin make two rows of that begin, the shorter first; a column whose last
// annotation still covers the row shows the continuation cell, one that ended the empty cell.
TEST_F(Dump, OverviewRows) {
  ASSERT_EQ(0u, init("OutputFile=d.html\nATbottom=ZYL_Token\nATtop=ZYL_Sentence\n"));
  document("Abcd efg. Hi");
  // The sentence covers characters 0 to 9 and is printed as 0:9, since the dump shows the last
  // character and not the length.
  make(5, 0, 10);  // sentence "Abcd efg. "
  make(3, 0, 4);   // "Abcd"
  // Made after the longer token of the same begin, yet its row has to come first.
  make(3, 0, 2);   // "Ab"
  make(3, 5, 3);   // "efg"
  make(3, 10, 2);  // "Hi", after the sentence
  ASSERT_EQ(0u, process());
  const std::string html = file("d.html");
  // The columns are sentence, term and token. "Ab" opens the sentence with a full cell; "Abcd" and
  // "efg" at 5 still lie within 0:9 and get the continuation cell. "Hi" begins at 10, after the
  // sentence has ended, so its cell is empty. There are no terms, so that column stays empty
  // throughout.
  EXPECT_TRUE(inOrder(html, {
      "<th><b>ZYL_Sentence</b></th>\n<th><b>ZYL_Term</b></th>\n<th><b>ZYL_Token</b></th>\n",
      "<tr><td>Type: ZYL_Token<br>\nAb</td>\n<td>", "ZYL_Sentence<br>\n0:9<br>\n",
      "<td> &#160;</td>\n<td>", "ZYL_Token<br>\n0:1<br>\n", "</tr>\n",
      "<tr><td>Type: ZYL_Token<br>\nAbcd</td>\n<th> || <br> || <br> \\/ </th>\n"
      "<td> &#160;</td>\n<td>", "ZYL_Token<br>\n0:3<br>\n", "</tr>\n",
      "<tr><td>Type: ZYL_Token<br>\nefg</td>\n<th> || <br> || <br> \\/ </th>\n",
      "<tr><td>Type: ZYL_Token<br>\nHi</td>\n<td> &#160;</td>\n<td> &#160;</td>\n<td>",
      "</table>\n</body> </html>\n"}))
      << html;
  // One row for each of the four tokens; the sentence adds none, because rows come from the lowest
  // type of the range.
  EXPECT_EQ(4u, occurrences(html, "<tr>"));
}

// An annotation that is its own child is written once in full and once as a reference with the
// same number; the parent of a parent is not followed.
TEST_F(Dump, SelfChildAndParentsInPlainText) {
  ASSERT_EQ(0u, init("OutputFile=d.txt\nATbottom=ZYL_Token\nATtop=ZYL_Token\nOutputStyle=0\n"));
  document("Abcd");
  ZylClAnnotation *token = make(3, 0, 4);
  // Makes the token its own parent and child, the shortest possible cycle. A writer that followed
  // relatives in full would not come to an end.
  ZylClAnnotation::linkAsParentChild(*token, *token);
  ASSERT_EQ(0u, process());
  const std::string text = file("d.txt");
  // The number printed before ":AN" is not known in advance, so it is taken from the start of the
  // second line, just after the section heading.
  const std::string number = text.substr(text.find('\n') + 1, text.find(":AN") - text.find('\n') - 1);
  // A reference has a single line break after ":AN", the full form has a blank line there. The
  // count at the end uses this difference to prove that the full form appears once.
  const std::string reference = number + ":AN\nZYL_Token\n0:3\n";
  EXPECT_TRUE(inOrder(text, {"Section : ZYL_PlugIn:ZYL_DUMP\n", number + ":AN\n\nZYL_Token\n0:3\n",
                             "Parent-AN: " + reference, "Children-ANs: " + reference, "PS:\n",
                             "ZYL_TokenNumber: 1\n"}))
      << text;
  EXPECT_EQ(1u, occurrences(text, ":AN\n\n"));
}

}  // namespace

namespace {

// zylrun over one small document with a sequence that ends in the dump plug-in, in either style;
// the dump must equal its golden file byte for byte.
TEST(DumpGolden, PlainTextAndHtml) {
  struct Case {
    const char *style, *output, *golden;
  } cases[] = {{"0", "dump.txt", "golden.txt"}, {"1", "dump.html", "golden.html"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.golden);
    KovTempDir dir("kovdumpg");
    ASSERT_FALSE(dir.path().empty());
    // The dump comes last in the sequence because it can only show what the plug-ins before it
    // have annotated.
    const std::string config =
        std::string("[ZYL_Application:DUMP]\n"
                    "PlugInSequence\t= zyl_tok, zyl_jux, zyl_dump\n"
                    "TargetTypesSet\t= ZYL_Token, ZYL_Sentence, ZYL_Paragraph, ZYL_Lemma\n"
                    "FilterSet\t= stw\n"
                    "[ZYL_PlugIn:ZYL_TOK]\nFilename\t= kovtoknz\n"
                    "[ZYL_PlugIn:ZYL_JUX]\nFilename\t= kovjux\n"
                    "[ZYL_PlugIn:ZYL_DUMP]\nFilename\t= kovdump\n"
                    "ATbottom\t= ZYL_Token\nATtop\t= ZYL_Paragraph\nOutputStyle\t= ") +
        c.style + "\nOutputFile\t= " + c.output +
        "\n[ZYL_Filter:STW]\nFilterType\t= ZYL_FILTER_STW\nMinTokenLength\t= 3\n"
        "MinUpperCaseTokenLength\t= 3\n";
    ASSERT_TRUE(writeFileBytes(dir.file("kovzyl.tcf"), config));
    // The work folder passed with -w is where the relative OutputFile ends up, so the result is
    // read from there. The output of zylrun itself goes to "out" and is shown if the run fails.
    const std::string cmd = std::string(ZYLRUN_PATH) + " -d " KOV_FIXTURE_DIR "/dictionary/ -w " +
                            dir.path() + " " + dir.file("kovzyl.tcf") +
                            " DUMP en-US 'Mice were running. Big dogs.' > " + dir.file("out");
    ASSERT_EQ(0, std::system(cmd.c_str())) << readFileBytes(dir.file("out"));
    const std::string golden = std::string(KOV_FIXTURE_DIR) + "/dump/" + c.golden;
    EXPECT_EQ(readFileBytes(golden), readFileBytes(dir.file(c.output)));
  }
}

}  // namespace

namespace {

// Values of every kind in plain text, and a payload of another kind than its value's.
TEST_F(Dump, ValuesOfEveryKind) {
  ASSERT_EQ(0u, init("OutputFile=v.txt\nATbottom=ZYL_Token\nATtop=ZYL_Token\nOutputStyle=0\n"));
  ZylClValue flag(ZYL_VALUE_BOOL);
  flag.add(ZylClAtomicValue(true));
  ZylClValue real(ZYL_VALUE_REAL);
  real.add(ZylClAtomicValue(1.5));
  ZylClValue nested(ZYL_VALUE_VALUE);
  // A value that holds another value is written as the inner one, which is why 1.5 appears twice
  // in the expected text.
  nested.add(ZylClAtomicValue(real));
  ZylClValue domain(ZYL_VALUE_ATTRIBUTE_DOMAIN_REF);
  // Only a fixed message is written for this kind; the value behind the pointer does not show up
  // in the output.
  domain.add(ZylClAtomicValue(ZYL_VALUE_ATTRIBUTE_DOMAIN_REF, &flag));
  // The elements of a sequence are written in order, each on its own line.
  ZylClValue sequence(ZYL_VALUE_INTEGER, ZYL_AGGREGATION_SEQUENCE);
  sequence.add(ZylClAtomicValue(int32_t{7}));
  sequence.add(ZylClAtomicValue(int32_t{-8}));
  // The cast makes a mode that the writer does not handle, so it writes a message instead of
  // elements.
  ZylClValue oddMode(ZYL_VALUE_INTEGER, static_cast<ZylEnAggregationMode>(2));
  ZylClDefinedAttribute attribute(ZylClUString("Weight"), 0, ZYL_VALUE_REAL, 1, nullptr, nullptr);
  ZylClPropertyStructure properties;
  properties.set(attribute, real);
  ZylClValue structure(ZYL_VALUE_PROPERTY_STRUCTURE);
  // The atom is given the address of properties, which therefore has to live until the value has
  // been written.
  structure.add(ZylClAtomicValue(ZYL_VALUE_PROPERTY_STRUCTURE, &properties));
  for (const ZylClValue *v : {&flag, &real, &nested, &domain, &sequence, &oddMode, &structure})
    plugin().writeValue(*v);
  // The kind decides, not the payload: 12 is reported as unknown although the atom holds a valid
  // boolean.
  plugin().writeAtom(static_cast<ZylEnValueKind>(12), ZylClAtomicValue(true));
  // Closes the output so that the file is complete before it is read. TearDown releases the same
  // handle later, so de-init through the export must also succeed on a plug-in that is already
  // closed.
  ASSERT_EQ(0u, plugin().deInit(engine_));
  EXPECT_EQ("true\n1.5\n1.5\nRef to Attribute Domain not supported yet.\n7\n-8\n"
            "Aggregation Mode not found.\nPS:\nWeight: 1.5\nUnknown ValueType.\n",
            file("v.txt"));
  try {
    // Here the kind is known but the atom holds a boolean, so reading it as an integer throws
    // instead of writing a converted value.
    plugin().writeAtom(ZYL_VALUE_INTEGER, ZylClAtomicValue(true));
    ADD_FAILURE() << "no exception";
  } catch (const ZylClException &e) {
    EXPECT_EQ(5011u, e.getErrorCode());
  }
}

}  // namespace
