// The n-gram index engine over the n-gram engine itself in a temporary directory: paragraph and
// field boundaries of a part, code-page decisions, the creation block of a new index, attribute
// items, work areas left open, document removal and the reorganisation's collection of deleted
// documents from the kernel's unit records.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/ngram/vltengine.h"
#include "tests/engine/ngram/vltcalls.h"
#include "tests/engine/support/vltfiles.h"
#include "ngram/store/vltmaint.h"
#include "services/config/docinput.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {

using vltcalls::gBase;
using vltcalls::gCalls;
using vltcalls::gFailLast;
using vltcalls::kRecording;

// A directory that cannot be opened gives an empty list, the same as an empty one. The names come
// in the order of readdir, so callers must not rely on their sequence.
std::vector<std::string> listDirectory(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
  }
  closedir(d);
  return out;
}

// The text and item documents of the index (main + supplementary part), -1 when it has none.
long documents(const std::string &dir, const char *name = "NGT") { return ngramDocuments(dir, name); }

// Index files, settings and document table share one temporary directory, with the engine's work
// files in "work" below it. The engine calls go through the recording table, so a test can check
// both what was asked of the n-gram engine and what ended up on disk.
class VltEngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    qsxSetVLTCalls(&kRecording);
    // The recorded calls and the failure switch are globals shared by all tests in the process, so
    // both are reset here.
    gCalls.clear();
    gFailLast = 0;
    ASSERT_FALSE(tmp_.path().empty());
    ::mkdir(tmp_.file("work").c_str(), 0700);
    QSXDocumentInputTable(QSXLocation(tmp_.path().c_str())).create();
  }
  // Takes the recording table out again, so that tests outside this fixture do not go through it.
  void TearDown() override { qsxSetVLTCalls(nullptr); }
  // An engine of index type `type` over CCSID `ccsid`, after the document counter `docs`.
  std::unique_ptr<QSXVLTEngine> engine(unsigned short ccsid, QSXIndexType type = QSX_VLT,
                                       QSXDocumentModel *model = nullptr) {
    // No test here writes "kovsrv.ini", so the engines run with the default settings.
    auto e = std::make_unique<QSXVLTEngine>(QSXLocation(tmp_.path().c_str()), QSXLocation(tmp_.file("work").c_str()),
                                            QSXLocation(tmp_.path().c_str()), "kovsrv.ini",
                                            static_cast<QSXCCSID>(ccsid));
    // The ID "NGT" is also the default name in documents(), which has to find the files this
    // engine writes.
    e->init(QSX_ACTIVE_DB_NONE, QSX_ACTIVE_DB_NONE, type, QSXIndexID("NGT", 3), 1, model, QSXACTIVE);
    return e;
  }
  // Paragraph positions as offsets into `text`.
  static void positions(QSXArrayOfCharPointers &a, const std::string &text, const std::vector<size_t> &at) {
    // The reset allows one array to be filled again for the next part.
    a.reset();
    // A position names the last byte of a paragraph, not the one after it. No range check is made
    // here, so a test can also pass positions that must be refused.
    for (size_t i : at) a.addCharPointer(reinterpret_cast<unsigned char *>(const_cast<char *>(text.data())) + i);
  }
  static const unsigned char *bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }
  std::vector<std::string> callsLike(const char *prefix) const { return vltcalls::callsLike(prefix); }

  KovTempDir tmp_{"kovvlteng"};
};

} // namespace

// The text is 32 bytes long. Positions 10, 23 and 31 give paragraphs of 11, 13 and 8 bytes, each
// starting right after the position before it: 0, 11 and 24. A repeated position gives a paragraph
// of length 0 that starts at the position itself, and the next one still begins at 11.
TEST_F(VltEngineTest, PartsBecomeOneCallPerParagraphWithTheirBoundaries) {
  const std::string text = "alpha beta. gamma delta. epsilon";
  struct Case {
    const char *name;
    unsigned short section;
    std::vector<size_t> at;
    std::vector<std::string> expected;
  } cases[] = {
      // Each paragraph ends with the paragraph delimiter 1 and a sentence end (0).
      {"three paragraphs of section 1: no field boundary", 1, {10, 23, 31},
       {"+0 len 11 bnd +10/1 +10/0", "+11 len 13 bnd +23/1 +23/0", "+24 len 8 bnd +31/1 +31/0"}},
      {"section 7: one field boundary numbered 7 per paragraph", 7, {10, 31},
       {"+0 len 11 bnd +10/1 +10/0 fld 7 +0..+11", "+11 len 21 bnd +31/1 +31/0 fld 7 +11..+32"}},
      {"an equal position is an empty paragraph", 1, {10, 10, 31},
       {"+0 len 11 bnd +10/1 +10/0", "+10 len 0 bnd +10/1 +10/0", "+11 len 21 bnd +31/1 +31/0"}},
      {"a part without positions sends nothing", 1, {}, {}},
  };
  // One engine and one open creation serve all cases; each case is a document of its own in the
  // same index.
  auto e = engine(850);
  ASSERT_NO_THROW(e->initUpdate());
  // Turns the recorded pointers into offsets of this text, which is what the expected lines
  // contain.
  gBase = text.data();
  int docno = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gCalls.clear();
    QSXArrayOfCharPointers a;
    positions(a, text, c.at);
    e->set_documentNumber(1 + docno);
    // The running position begins at 0 for each new document.
    int32_t startpos = 0;
    std::vector<std::string> expected;
    // The table leaves out the document number, because it depends on the place of the case in the
    // loop.
    for (const std::string &x : c.expected) expected.push_back("doc " + std::to_string(1 + docno) + " " + x);
    ASSERT_NO_THROW(e->addPart(a, bytes(text), text.size(), static_cast<QSXCCSID>(850), c.section, nullptr, startpos));
    EXPECT_EQ(gCalls, expected);
    ++docno;
  }
  ASSERT_NO_THROW(e->finishUpdate());
  // Four documents were numbered but the last one had no positions and sent nothing, so the index
  // holds three.
  EXPECT_EQ(documents(tmp_.path()), 3);
}

TEST_F(VltEngineTest, PositionsOutsideThePartFailTheDocumentBeforeAnyCall) {
  const std::string text = "one two three";
  auto e = engine(850);
  ASSERT_NO_THROW(e->initUpdate());
  e->set_documentNumber(1);
  QSXArrayOfCharPointers a;
  // The first list goes backwards from 5 to 2; the second points to 13, one past the last byte of
  // a 13-byte text. In the first list position 5 is valid by itself, yet nothing may be sent for
  // it: the whole list is checked before the first call.
  for (auto at : {std::vector<size_t>{5, 2}, std::vector<size_t>{13}}) {
    positions(a, text, at);
    gCalls.clear();
    int32_t startpos = 0;
    try {
      e->addPart(a, bytes(text), text.size(), static_cast<QSXCCSID>(850), 1, nullptr, startpos);
      // Reached when addPart raises nothing; without this line a wrongly accepted part would pass
      // unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const QSXWarningException &w) {
      EXPECT_EQ(w.errorId(), 1079u);
    }
    EXPECT_TRUE(gCalls.empty());
  }
}

// A part in another CCSID is taken or refused depending on the index: 1208 takes 819 and 1200,
// whereas 850 refuses the same two with 441 and 1073. A part in 1208 is taken by the index in 850.
TEST_F(VltEngineTest, CodePagesDecideWhatAnIndexTakes) {
  struct Case {
    unsigned short index, part;
    unsigned long error; // 0 taken
  } cases[] = {{819, 923, 0}, {500, 924, 0}, {850, 850, 0}, {850, 819, 441}, {1208, 819, 0},
               {1208, 1200, 0}, {850, 1200, 1073}, {850, 1208, 0}};
  const std::string text = "word";
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " <- " + std::to_string(c.part));
    // The engine of a case is destroyed with its creation still open, which cancels it, so the
    // next case again begins without index files.
    auto e = engine(c.index);
    ASSERT_NO_THROW(e->initUpdate());
    e->set_documentNumber(1);
    gCalls.clear();
    QSXArrayOfCharPointers a;
    positions(a, text, {3});
    int32_t startpos = 0;
    bool warning = false;
    const unsigned long error = errorIdOf([&] {
      // The inner handler just notes that the exception is a warning. The bare throw passes on the
      // same object, so errorIdOf still sees its number.
      try {
        e->addPart(a, bytes(text), text.size(), static_cast<QSXCCSID>(c.part), 1, nullptr, startpos);
      } catch (const QSXWarningException &) {
        warning = true;
        throw;
      }
    });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(warning, c.error != 0);
    // A refused part must not reach the n-gram engine at all; a taken one makes a single call for
    // its one paragraph.
    EXPECT_EQ(gCalls.size(), c.error ? 0u : 1u);
  }
}

TEST_F(VltEngineTest, NewIndexTakesItsBlockFromTheCcsidAndAnExistingOneFromItsFiles) {
  {
    auto e = engine(1208, QSX_VLTC);
    ASSERT_NO_THROW(e->initUpdate());
    // Type QSX_VLTC shows as disable 0, and CCSID 1208 as code page 34. There is no "info" call,
    // since a run that starts at document counter 0 has no block to read back.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"init AB purpose 0 cp 34 disable 0"}));
    EXPECT_EQ(e->get_textParam().get_codepage(), 34);
    const std::string text = "x";
    QSXArrayOfCharPointers a;
    positions(a, text, {0});
    e->set_documentNumber(1);
    int32_t startpos = 0;
    e->addPart(a, bytes(text), 1, static_cast<QSXCCSID>(1208), 1, nullptr, startpos);
    // The finish puts the files in place that the second half reads its block from.
    ASSERT_NO_THROW(e->finishUpdate());
  }
  gCalls.clear();
  // A later run (document counter above 0) reads the block back, here over an engine of another
  // CCSID: the index keeps the code page it was created with.
  auto e = engine(850, QSX_VLTC);
  // Has to come before initUpdate, because the counter above 0 is what makes the run look at the
  // existing files.
  e->set_documentNumber(1);
  ASSERT_NO_THROW(e->initUpdate());
  // CCSID 850 alone would have given code page 5; the 34 in this line can only come from the
  // files.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"info", "init AB purpose 0 cp 34 disable 0"}));
  ASSERT_NO_THROW(e->cancelUpdate());
}

TEST_F(VltEngineTest, AttributeValuesReachTheItemIndexOncePerDocument) {
  // The model must be on disk before the QSXDocumentModel below reads it.
  writeFileBytes(tmp_.file("kovmodel.ini"), "[MODELS]\nmodelname = m, default\n[m]\nd = d, date\nt = t\n");
  QSXDocumentModel model{QSXLocation(tmp_.path().c_str())};
  const unsigned short dateSection = 2, textSection = 3;
  // The test depends on section 2 being the date attribute, so it stops here if the model numbers
  // its sections differently.
  ASSERT_EQ(model.getAttributeType(dateSection), QSX_ATTR_DATE);
  auto e = engine(850, QSX_VLT, &model);
  ASSERT_NO_THROW(e->initUpdate());
  // Drops the "init" of the text index, so that any "init" found later belongs to the item index.
  gCalls.clear();
  const std::string dates = "2024-01-02 2024-03-04", other = "plain words";
  QSXArrayOfCharPointers a;
  // The map starts a new document at 0 and lets the second part of document 1 go on where its
  // first part ended.
  std::map<int, int32_t> startpos; // the running position of each document
  auto part = [&](int doc, const std::string &text, unsigned short section) {
    e->set_documentNumber(doc);
    // The last byte is the single position, so the whole text is one paragraph.
    positions(a, text, {text.size() - 1});
    e->addPart(a, bytes(text), text.size(), static_cast<QSXCCSID>(850), section, &model, startpos[doc]);
  };
  ASSERT_NO_THROW(part(1, dates, dateSection));
  ASSERT_NO_THROW(part(1, other, textSection));
  // Values are held back until the document number changes. This part is what sends document 1's
  // items, while document 2's own wait for the finish.
  ASSERT_NO_THROW(part(2, dates, dateSection));
  EXPECT_EQ(callsLike("init").size(), 1u) << "the item index is opened once";
  ASSERT_EQ(callsLike("items").size(), 1u) << "document 1's values when document 2's come";
  EXPECT_EQ(callsLike("items")[0].substr(0, 11), "items 1: 2=");
  const std::string first = callsLike("items")[0];
  // Both dates of the part arrive in the one call, each written as number and value around a '='.
  EXPECT_EQ(std::count(first.begin(), first.end(), '='), 2);
  EXPECT_EQ(callsLike("doc").size(), 3u) << "attribute text goes into the text index too";
  ASSERT_NO_THROW(e->finishUpdate());
  EXPECT_EQ(callsLike("items").size(), 2u) << "the last document's values at the finish";
  // One end with 'G' for the text index and one for the item index.
  EXPECT_EQ(callsLike("term G").size(), 2u);
  EXPECT_FALSE(e->hasItemWorkArea());
}

TEST_F(VltEngineTest, OpenWorkAreasEndWithCancelAndLeaveNoNewCopies) {
  {
    SCOPED_TRACE("an engine destroyed with a creation open");
    auto e = engine(850);
    ASSERT_NO_THROW(e->initUpdate());
    // Destroys the engine without finish or cancel; the destructor has to end the open creation
    // itself.
    e.reset();
    EXPECT_EQ(callsLike("term"), (std::vector<std::string>{"term C"}));
    EXPECT_EQ(documents(tmp_.path()), -1);
  }
  {
    SCOPED_TRACE("a finish that fails leaves its area to the end of the run");
    gCalls.clear();
    auto e = engine(850);
    ASSERT_NO_THROW(e->initUpdate());
    const std::string text = "some words";
    QSXArrayOfCharPointers a;
    positions(a, text, {9});
    e->set_documentNumber(1);
    int32_t startpos = 0;
    e->addPart(a, bytes(text), text.size(), static_cast<QSXCCSID>(850), 1, nullptr, startpos);
    // The real last call succeeds and has done its work before its return code becomes 17, so this
    // is a failure at a point where new copies can already exist.
    gFailLast = 1;
    EXPECT_EQ(errorIdOf([&] { e->finishUpdate(); }), 1163u);
    EXPECT_TRUE(e->hasTextWorkArea());
    e->endOpenWorkAreas();
    EXPECT_FALSE(e->hasTextWorkArea());
    // The list holds the failed finish's calls as well. A single "term C" shows that the finish
    // did not end the area itself and that endOpenWorkAreas did it once.
    EXPECT_EQ(callsLike("term"), (std::vector<std::string>{"term C"}));
    EXPECT_EQ(documents(tmp_.path()), -1);
  }
  // "work" and "kovdocin.dat" may remain. Any other name would be a copy left behind by one of the
  // two abandoned creations.
  std::vector<std::string> left;
  for (const std::string &f : listDirectory(tmp_.path()))
    if (f != "work" && f != "kovdocin.dat") left.push_back(f);
  EXPECT_TRUE(left.empty()) << left.size() << " files, first " << (left.empty() ? "" : left[0]);
}

TEST_F(VltEngineTest, RunKilledWithAnOpenCreationLeavesNoneAndTheNextRunVerifies) {
  const std::string text = "killed words";
  QSXArrayOfCharPointers a;
  positions(a, text, {text.size() - 1});
  // The child shares the directory with the parent but not its memory, so the parent can judge the
  // killed run solely by the files it left.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child needs no record of its calls, since its copy of the list dies with it.
    qsxSetVLTCalls(nullptr);
    auto e = engine(850);
    e->initUpdate();
    for (int d = 1; d <= 3; ++d) {
      e->set_documentNumber(d);
      int32_t startpos = 0;
      e->addPart(a, bytes(text), text.size(), static_cast<QSXCCSID>(850), 1, nullptr, startpos);
    }
    // Killed after the last call wrote the new copies, before they are put in place.
    QSXVLTCalls killing = qsxVLTExports();
    // SIGKILL cannot be caught and runs no destructor, so the engine gets no chance to cancel the
    // creation as it would on an exception. The other calls stay the real ones, which means the
    // new copies have been written by now.
    killing.createIndexTerm = [](void *, int, VLT_STATUS *) { raise(SIGKILL); };
    qsxSetVLTCalls(&killing);
    e->finishUpdate();
    // Reached only if the kill did not happen; the parent then sees a normal exit and fails. _exit
    // also keeps the child from running the parent's exit handlers and cleaning up the shared
    // directory.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(documents(tmp_.path()), -1) << "no creation was put in place";
  // Starts from document counter 0 in the same directory, so it has to cope with whatever files
  // the killed run left there.
  auto e = engine(850);
  ASSERT_NO_THROW(e->initUpdate());
  const std::string next = "next words";
  positions(a, next, {next.size() - 1});
  e->set_documentNumber(1);
  int32_t startpos = 0;
  ASSERT_NO_THROW(e->addPart(a, bytes(next), next.size(), static_cast<QSXCCSID>(850), 1, nullptr, startpos));
  ASSERT_NO_THROW(e->finishUpdate());
  EXPECT_EQ(documents(tmp_.path()), 1);
  VLT_STATUS st{};
  // A file can exist and still be damaged, so the index is verified as well as counted.
  VLTverifyIndex("NGT", tmp_.path().c_str(), nullptr, 0x48, nullptr, &st);
  EXPECT_EQ(st.retcode, 0);
}

TEST_F(VltEngineTest, ThresholdsAndRemovals) {
  auto e = engine(850);
  // Without a settings file the defaults apply: 10000000 as update threshold and 10000 as the
  // limit for merging, which already counts as reached at exactly 10000.
  EXPECT_EQ(e->get_updateThreshold(), 10000000);
  EXPECT_FALSE(e->needsMerge(9999));
  EXPECT_TRUE(e->needsMerge(10000));
  gCalls.clear();
  // An empty removal returns 0 without opening anything, so a null array is fine as long as the
  // count is 0.
  EXPECT_EQ(e->deleteDocumentsFromIndex(nullptr, 0), 0);
  EXPECT_TRUE(gCalls.empty());
  // Three documents, the second removed: the index keeps two, and both steps ended with 'G'.
  ASSERT_NO_THROW(e->initUpdate());
  const std::string text = "words";
  QSXArrayOfCharPointers a;
  positions(a, text, {4});
  for (int d = 1; d <= 3; ++d) {
    e->set_documentNumber(d);
    int32_t startpos = 0;
    e->addPart(a, bytes(text), text.size(), static_cast<QSXCCSID>(850), 1, nullptr, startpos);
  }
  ASSERT_NO_THROW(e->finishUpdate());
  const uint32_t gone[] = {2};
  gCalls.clear();
  ASSERT_NO_THROW(e->deleteDocumentsFromIndex(gone, 1));
  EXPECT_EQ(gCalls, (std::vector<std::string>{"delete 1: 2", "delete finish G"}));
  EXPECT_EQ(documents(tmp_.path()), 2);
  gCalls.clear();
  // The merge brings the parts of the index together and must not change how many documents it
  // holds.
  ASSERT_NO_THROW(e->mergeMainAndSupplementaryIndex());
  EXPECT_EQ(gCalls, (std::vector<std::string>{"merge", "merge finish G"}));
  EXPECT_EQ(documents(tmp_.path()), 2);
}

// ---------------------------------------------------------------------------------------------
// The reorganisation's collection of deleted documents

namespace {

// Unit records as the document-list phase publishes them, served like the dataset service's
// exclusive read (the first record at or above the key within its list).
struct Lists {
  // The map is sorted by list name and then by block, which makes lower_bound the "first record at
  // or above the key".
  std::map<std::pair<std::string, uint32_t>, std::vector<uint8_t>> records;
  // Keyed by the block asked for, so a read can fail whether or not a record exists there.
  std::map<std::pair<std::string, uint32_t>, int> failures; // (list, block asked) -> return code
  // Builds an empty record of 284 bytes: its length at offset 0, the list name at 8 and the block
  // number at both 16 and 20. The bitmap starts at 28 and has 256 bytes, one bit for each of 2048
  // documents. The reference lets a case set bits or spoil a field afterwards; asking for the same
  // block again clears the record.
  std::vector<uint8_t> &unit(const char *list, uint32_t block) {
    std::vector<uint8_t> &r = records[{list, block}];
    r.assign(284, 0);
    store_u16le(r.data(), 284);
    std::memcpy(r.data() + 8, list, 8);
    store_u32le(r.data() + 16, block);
    store_u32le(r.data() + 20, block);
    return r;
  }
  int read(const uint8_t key[12], uint8_t *area) {
    // The key is the list name in 8 bytes followed by the block number as 4 bytes, low byte first.
    const std::string list(reinterpret_cast<const char *>(key), 8);
    const uint32_t block = load_u32le(key + 8);
    auto f = failures.find({list, block});
    if (f != failures.end()) return f->second;
    auto it = records.lower_bound({list, block});
    // The check on the name is needed because lower_bound runs on into the next list when this one
    // is exhausted. Return code 4 means that there are no more records, not that the read failed.
    if (it == records.end() || it->first.first != list) return 4;
    std::memcpy(area, it->second.data(), 284);
    return 0;
  }
};

} // namespace

// A document number is block * 2048 + byte * 8 + bit, the highest bit being 0. Block 3, byte 1,
// value 0x01 is 6144 + 8 + 7 = 6159. In the main list bit 0 of block 0 is passed over, so 0xC0
// there yields document 1 alone, while the update list does deliver document 0. Both lists are
// merged, sorted and freed of duplicates before the one delete call.
TEST_F(VltEngineTest, DeletedListsBecomeOneRemoval) {
  struct Case {
    const char *name;
    std::function<void(Lists &)> setUp;
    int result;
    const char *reason;
    std::vector<std::string> calls;
  } cases[] = {
      {"two empty lists", [](Lists &) {}, 0, "     ", {}},
      {"main block 0 byte 0 = 0xC0: document 1 only", [](Lists &l) { l.unit("WUBPDLU ", 0)[28] = 0xC0; }, 0, "     ",
       {"delete 1: 1"}},
      {"update block 3 byte 1 = 0x01", [](Lists &l) { l.unit("WUBUDLU ", 3)[29] = 0x01; }, 0, "     ",
       {"delete 1: 6159"}},
      {"both lists, a number marked in both once, ascending",
       [](Lists &l) {
         // The main list marks 2048 and the update list marks 1 and 2048, so the common number
         // must appear once and after the smaller one.
         l.unit("WUBPDLU ", 1)[28] = 0x80;
         l.unit("WUBUDLU ", 0)[28] = 0x40;
         l.unit("WUBUDLU ", 1)[28] = 0x80;
       },
       0, "     ", {"delete 2: 1 2048"}},
      {"a record of another name ends its list",
       [](Lists &l) {
         l.unit("WUBPDLU ", 0)[28] = 0x20;
         std::vector<uint8_t> &r = l.unit("WUBPDLU ", 1);
         r[28] = 0x80;
         // The record is still served under the key of the main list; its own name field is what
         // has to stop the reading, so its 2048 is not removed.
         std::memcpy(r.data() + 8, "WUBXDLU ", 8);
       },
       0, "     ", {"delete 1: 2"}},
      {"a record whose block number is out of order or too large ends its list",
       [](Lists &l) {
         l.unit("WUBUDLU ", 0)[28] = 0x80;
         std::vector<uint8_t> &r = l.unit("WUBUDLU ", 1);
         r[28] = 0x80;
         // Block 2^21 times 2048 is 2^32, one more than a 32-bit document number can hold. If it
         // were accepted, the number would wrap around to 0.
         store_u32le(r.data() + 16, 1u << 21);
       },
       0, "     ", {"delete 1: 0"}},
      {"a short record ends its list",
       [](Lists &l) { store_u16le(l.unit("WUBPDLU ", 0).data(), 200); }, 0, "     ", {}},
      {"the first main read fails", [](Lists &l) { l.failures[{"WUBPDLU ", 0}] = 8; }, 8, "RI608", {}},
      {"a later main read fails",
       [](Lists &l) {
         // Document 1 is collected before block 1 fails, yet no delete may follow: a failed read
         // gives up the whole removal.
         l.unit("WUBPDLU ", 0)[28] = 0x40;
         l.failures[{"WUBPDLU ", 1}] = 12;
       },
       12, "RI609", {}},
      {"an update read fails", [](Lists &l) { l.failures[{"WUBUDLU ", 0}] = 8; }, 8, "RI609", {}},
  };
  auto e = engine(850);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Lists lists;
    c.setUp(lists);
    QSXVLTReorgRequest request;
    uint8_t work[8] = {};
    request.workRecord = work;
    // Captures the lists by reference; they are declared in the same pass of the loop and so
    // outlive the request.
    request.read = [&](const uint8_t key[12], uint8_t *area) { return lists.read(key, area); };
    // Five blanks and a terminator. The reason stays blank unless a read fails: RI608 for the
    // first main read, RI609 for a later one or one of the update list.
    char reason[6] = "     ";
    gCalls.clear();
    int result = -1;
    // With no index files a removal raises "index does not exist": the calls are what counts.
    (void)errorIdOf([&] { result = e->reorgDeleteDocument(request, reason); });
    // When a removal is expected it raises before result is assigned, so the return value can be
    // checked only for cases without calls.
    if (c.calls.empty()) {
      EXPECT_EQ(result, c.result);
    }
    EXPECT_STREQ(reason, c.reason);
    std::vector<std::string> deletes = callsLike("delete ");
    // The prefix also matches a "delete finish" line, so just the first entry, the removal itself,
    // is compared.
    if (!deletes.empty()) deletes.resize(1);
    EXPECT_EQ(deletes, c.calls);
  }
  EXPECT_EQ(reasexc::getExcID("RI608"), 612u);
}

TEST(VltDelDocNums, GrowsByFiftyAndReachesTheEngineInOneCall) {
  QSXVLTdelDocNums n;
  // Starts with the capacity of an empty list, 50. The 51st number raises it to 100 and the 101st
  // to 150, so 120 numbers leave three entries.
  std::vector<uint32_t> capacities{n.get_capacity()};
  for (uint32_t i = 0; i < 120; ++i) {
    n.add(i * 3 + 1);
    if (n.get_capacity() != capacities.back()) capacities.push_back(n.get_capacity());
  }
  EXPECT_EQ(capacities, (std::vector<uint32_t>{50, 100, 150}));
  // 4 is in the list already (1 * 3 + 1), so there are 121 entries until makeUnique brings them
  // back to 120. The last is 119 * 3 + 1 = 358.
  n.add(4);
  n.makeUnique();
  ASSERT_EQ(n.get_count(), 120u);
  EXPECT_EQ(n.get_numbers()[119], 358u);
}

TEST_F(VltEngineTest, OneHundredTwentyDeletedDocumentsInOneCall) {
  Lists lists;
  std::vector<uint8_t> &r = lists.unit("WUBUDLU ", 0);
  // 15 bytes of 8 bits are 120 documents. The update list is used because the main list would
  // leave out document 0.
  for (int i = 0; i < 15; ++i) r[28 + i] = 0xFF; // documents 0 .. 119
  auto e = engine(850);
  QSXVLTReorgRequest request;
  request.read = [&](const uint8_t key[12], uint8_t *area) { return lists.read(key, area); };
  char reason[6] = "     ";
  (void)errorIdOf([&] { (void)e->reorgDeleteDocument(request, reason); });
  // 120 numbers make the list grow twice, and they must still go to the engine together, not in
  // portions of 50.
  ASSERT_EQ(callsLike("delete ").size(), 1u);
  EXPECT_EQ(callsLike("delete ")[0], "delete 120: 0 1 2 3");
}

// The n-gram files of a run are put in place before the kernel's new copy becomes active: a run
// stopped or killed between the two leaves documents above the number the next run starts from
// (its requests stay queued). The next run removes them from both indexes before it numbers
// those documents again, instead of failing with "document numbers not ascending" (1161).
TEST_F(VltEngineTest, DocumentsLeftAboveTheRunsFirstNumberGoBeforeTheRunNumbersThemAgain) {
  writeFileBytes(tmp_.file("kovmodel.ini"), "[MODELS]\nmodelname = m, default\n[m]\nd = d, date\n");
  QSXDocumentModel model{QSXLocation(tmp_.path().c_str())};
  const unsigned short dateSection = 2;
  ASSERT_EQ(model.getAttributeType(dateSection), QSX_ATTR_DATE);
  // One run after the kernel's highest number `highest`: documents first..last, each with text
  // and a date item.
  auto run = [&](int32_t highest, int first, int last) {
    // Each run gets a new engine, as a separate run of the index would, so nothing but the files
    // carries over.
    auto e = engine(850, QSX_VLT, &model);
    // The number must be known before initUpdate; documents in the files above it are the
    // leftovers of an earlier run.
    e->set_documentNumber(highest);
    e->initUpdate();
    for (int doc = first; doc <= last; ++doc) {
      e->set_documentNumber(doc);
      int32_t startpos = 0;
      QSXArrayOfCharPointers a;
      // The date has room for one digit, so the document numbers of this test must stay between 1
      // and 9.
      const std::string words = "words of document " + std::to_string(doc), date = "2024-01-0" + std::to_string(doc);
      positions(a, words, {words.size() - 1});
      e->addPart(a, bytes(words), words.size(), static_cast<QSXCCSID>(850), 1, &model, startpos);
      positions(a, date, {date.size() - 1});
      // Uses the same startpos as the words before it, since both parts belong to one document.
      e->addPart(a, bytes(date), date.size(), static_cast<QSXCCSID>(850), dateSection, &model, startpos);
    }
    e->finishUpdate();
  };
  // Counts the documents of the item index, which the helper documents() cannot tell apart:
  // purpose 3 is asked for and both counts are added. An error gives -1, so a missing index is not
  // mistaken for an empty one.
  auto items = [&] {
    QSXVLTCreateParam cparm;
    VLT_STATUS st{};
    int32_t docs[2] = {0, 0};
    const uint8_t gip[80] = {3};
    VLTgetIndexInfo("NGT", tmp_.path().c_str(), cparm.get(), docs, gip, &st);
    return st.retcode ? -1L : static_cast<long>(docs[0] + docs[1]);
  };
  auto verified = [&] {
    VLT_STATUS st{};
    VLTverifyIndex("NGT", tmp_.path().c_str(), nullptr, 0x48, nullptr, &st);
    return st.retcode;
  };
  {
    SCOPED_TRACE("the copies in use hold documents 1 and 2, the n-gram indexes 1 to 4");
    ASSERT_NO_THROW(run(0, 1, 2));
    ASSERT_NO_THROW(run(2, 3, 4));
    ASSERT_EQ(documents(tmp_.path()), 4);
    gCalls.clear();
    // The run is told that 2 is the highest number while the files go up to 4. Documents 3 and 4
    // are removed first, then 3 is added again: 4 - 2 + 1 = 3.
    ASSERT_NO_THROW(run(2, 3, 3));
    EXPECT_EQ(callsLike("delete"), (std::vector<std::string>{"delete 2: 3 4", "delete finish G"}));
    EXPECT_EQ(documents(tmp_.path()), 3);
    EXPECT_EQ(items(), 3);
    EXPECT_EQ(verified(), 0);
    gCalls.clear();
    // The highest number now agrees with the files, so nothing may be removed before document 4 is
    // added.
    ASSERT_NO_THROW(run(3, 4, 4)) << "the next run goes on from there";
    EXPECT_TRUE(callsLike("delete").empty());
    EXPECT_EQ(documents(tmp_.path()), 4);
  }
  VLT_STATUS st{};
  // Called directly, so it leaves no "drop" in the record. It clears the index for the second
  // half, which has to begin without files.
  VLT_deleteIndex('A', "NGT", tmp_.path().c_str(), &st);
  ASSERT_EQ(st.retcode, 0);
  {
    SCOPED_TRACE("no copy holds a document, the n-gram indexes hold 1 and 2");
    ASSERT_NO_THROW(run(0, 1, 2));
    gCalls.clear();
    // With 0 as the highest number everything in the files is left over. The index is then dropped
    // as a whole with one call and created anew, instead of having its documents removed.
    ASSERT_NO_THROW(run(0, 1, 1));
    EXPECT_EQ(callsLike("drop").size(), 1u);
    EXPECT_EQ(documents(tmp_.path()), 1);
    EXPECT_EQ(items(), 1);
    EXPECT_EQ(verified(), 0);
  }
}
