// The engine status block and creation block holders, and the code-page mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/server/vltcpgsupport.h"
#include "engine/server/vltstatus.h"
#include "services/error/exception.h"
#include "tests/support/qsxtest.h"

namespace {

// The tables below hold plain numbers; the cast to the enumeration is made here in one place.
QSXCCSID ccsid(unsigned v) { return static_cast<QSXCCSID>(v); }

// What a status block's exception carries.
struct Raised {
  // Stays 0 when nothing is thrown, so a call that wrongly succeeds fails the comparison with the
  // expected message number.
  unsigned long id = 0;
  bool warning = false;
  std::string module, insert1, insert2;
  bool textLoaded = false;
};

// Runs f and copies what the tests need out of the exception while it still exists. Just
// QSXException and its subclasses are caught; anything else passes through and fails the test.
template <class F> Raised raisedBy(F f) {
  Raised r;
  try {
    f();
  } catch (const QSXException &e) {
    r.id = e.errorId();
    // The catch by reference keeps the real type, and the pointer form of the cast yields null for
    // a plain exception instead of throwing.
    r.warning = dynamic_cast<const QSXWarningException *>(&e) != nullptr;
    // The last recorded location is the one compared with the expected module name.
    const IExceptionLocation *last = e.locationAtIndex(e.locationCount() - 1);
    r.module = last ? last->fileName() : "";
    // An insert that is not there comes back as null, which must not reach std::string; an empty
    // string stands for it in the tables.
    r.insert1 = e.insert(1) ? e.insert(1) : "";
    r.insert2 = e.insert(2) ? e.insert(2) : "";
    // A text starting with "G_" counts as loaded from the message module.
    r.textLoaded = std::strncmp(e.text(), "G_", 2) == 0;
  }
  return r;
}

// Both file names are filled in for every return code. An empty insert in the table therefore
// proves that the message leaves the name out, not that there was none to show.
Raised raiseStatus(int32_t retcode, uint8_t retrieve = 0) {
  QSXVLTStatus st;
  st.get()->retcode = retcode;
  st.get()->retrieve_status = retrieve;
  std::strcpy(st.get()->errfname1, "/ix/IDXN.VTA");
  std::strcpy(st.get()->errfname2, "/ix/IDXN.VTB");
  return raisedBy([&] { st.throwQSXException(); });
}

} // namespace

TEST(VltStatus, NewBlockIsZeroedInFull) {
  QSXVLTStatus st;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(st.get());
  // ASSERT stops at the first byte that is not zero instead of reporting the rest of the block as
  // well.
  for (size_t i = 0; i < sizeof(VLT_STATUS); ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_FALSE(st.failed());
}

// Return codes without a message of their own end in 1197, including negative ones. Codes 101, 108
// and 115 map to the code plus 1080, so 115 gives 1195, and the neighbours 100 and 116 must fall
// back to 1197. The retrieve status matters with return code 0, where 1 gives 402 and 0 gives
// 1197; with code 14 it changes nothing. Code 11 is left to a test of its own.
TEST(VltStatus, EveryReturnCodeRaisesItsMessageWithItsFileNames) {
  struct Case {
    int32_t retcode;
    uint8_t retrieve;
    unsigned long id;
    const char *insert1, *insert2;
  } cases[] = {
      {0, 1, 402, "", ""},       {0, 0, 1197, "", ""},      {1, 0, 1150, "", ""},
      {2, 0, 1151, "", ""},      {3, 0, 1000, "/ix/IDXN.VTA", ""},
      {4, 0, 1002, "/ix/IDXN.VTA", ""},                     {5, 0, 1003, "/ix/IDXN.VTA", ""},
      {6, 0, 1005, "/ix/IDXN.VTA", ""},                     {7, 0, 1003, "/ix/IDXN.VTA", ""},
      {8, 0, 1019, "/ix/IDXN.VTA", ""},
      {9, 0, 1158, "/ix/IDXN.VTA", "/ix/IDXN.VTB"},
      {10, 0, 1009, "/ix/IDXN.VTA", ""},                    {12, 0, 1197, "", ""},
      {14, 1, 1197, "", ""},     {15, 0, 1161, "", ""},     {20, 0, 1166, "", ""},
      {31, 0, 1177, "", ""},     {32, 0, 1197, "", ""},     {33, 0, 1197, "", ""},
      {34, 0, 1178, "", ""},     {35, 0, 1179, "", ""},     {36, 0, 1197, "", ""},
      {49, 0, 1197, "", ""},     {50, 0, 1180, "", ""},     {100, 0, 1197, "", ""},
      {101, 0, 1181, "", ""},    {108, 0, 1188, "", ""},    {115, 0, 1195, "", ""},
      {116, 0, 1197, "", ""},    {9999, 0, 1197, "", ""},   {10000, 0, 1196, "", ""},
      {-1, 0, 1197, "", ""},
  };
  for (const Case &c : cases) {
    // Names the return code in the failure output, since all rows share the same checks.
    SCOPED_TRACE(c.retcode);
    Raised r = raiseStatus(c.retcode, c.retrieve);
    EXPECT_EQ(r.id, c.id);
    EXPECT_FALSE(r.warning);
    EXPECT_EQ(r.module, "qsxjstad");
    EXPECT_EQ(r.insert1, c.insert1);
    EXPECT_EQ(r.insert2, c.insert2);
    // The message module holds a text for every message raised.
    EXPECT_TRUE(r.textLoaded);
  }
}

TEST(VltStatus, FileNamesAreReadWithinTheirFields) {
  QSXVLTStatus st;
  st.get()->retcode = 9;
  // The name fills its field to the last byte. Reading it as an ordinary C string would run on
  // into the bytes behind it, so the insert must stop at 192 characters.
  std::memset(st.get()->errfname1, 'a', sizeof st.get()->errfname1);  // no terminator
  std::strcpy(st.get()->errfname2, "b");
  Raised r = raisedBy([&] { st.throwQSXException(); });
  EXPECT_EQ(r.insert1, std::string(192, 'a'));
  EXPECT_EQ(r.insert2, "b");
}

// Return code 11 must be reported even when the exception for it was not prepared. The unprepared
// round has to come first, because the preparation lasts until the deinitialisation after the
// loop.
TEST(VltStatus, MemoryFailureIsTheOutOfStorageException) {
  // Before the environment prepared it, and with the prepared one.
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared);
    if (prepared) QSXException::initNewException();
    Raised r = raiseStatus(11);
    EXPECT_EQ(r.id, static_cast<unsigned long>(QSX_MSG_OUT_OF_STORAGE));
    // Guards against the constant being equal to the general message 1197, which would make the
    // check above say nothing about memory failures.
    EXPECT_NE(r.id, 1197u);
    EXPECT_FALSE(r.warning);
    EXPECT_EQ(r.module, "qsxjstad");
    EXPECT_TRUE(r.textLoaded);
  }
  // Takes the prepared exception back so that later tests in this process start without it.
  QSXException::deInitNewException();
}

TEST(VltCreateParam, ConstructionAndFillingWriteOnlyTheAdaptersFields) {
  // A default block is compared with fixed values here and serves as the target of the assignment
  // at the end.
  QSXVLTCreateParam def;
  const VLT_CPARM *c = def.get();
  EXPECT_EQ(c->index_type, 2);
  EXPECT_EQ(c->codepage, 34);
  EXPECT_EQ(c->index_purpose, 0);
  EXPECT_EQ(c->disable, 1);
  EXPECT_EQ(c->word_rule, 1);
  EXPECT_EQ(c->vvglength, 0);

  struct Case {
    unsigned ccsid;
    char type;
    int codepage, disable;
  } cases[] = {
      {34, 6, 34, 0},     // 34 is the engine's code page itself, never looked up
      {34, 5, 34, 1},
      {850, 5, 5, 1},
      {1208, 6, 34, 0},
      {954, 5, 35, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.ccsid);
    QSXVLTCreateParam p(ccsid(k.ccsid), k.type);
    // Length and purpose get values that differ from those of a new block, so that the refill
    // shows which one it keeps (-1) and which one it resets (3 to 0).
    p.set_vvgLength(-1);
    p.set_indexPurpose(3);
    p.fill(ccsid(k.ccsid), k.type);  // refilling keeps the block length and sets purpose 0
    // The engine reads this block by position. Checking raw offsets catches a moved field, which
    // access by member name would not notice.
    const unsigned char *b = reinterpret_cast<const unsigned char *>(p.get());
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[1], k.codepage);
    EXPECT_EQ(p.get_codepage(), k.codepage);
    EXPECT_EQ(b[2], 0);
    // The flag follows the type passed in: 6 gives 0 and 5 gives 1, whatever the code page is.
    EXPECT_EQ(b[3], k.disable);
    EXPECT_EQ(p.get()->vvglength, -1);
    EXPECT_EQ(b[8], 1);
    for (int i = 9; i < 40; ++i) EXPECT_EQ(b[i], 0) << i;
  }

  // CCSID 37 has no engine code page, so the constructor itself raises and no half-filled block
  // comes into being.
  Raised r = raisedBy([] { QSXVLTCreateParam p(ccsid(37), 5); });
  EXPECT_EQ(r.id, 1073u);
  EXPECT_TRUE(r.warning);

  QSXVLTCreateParam src(ccsid(850), 5);
  src.set_vvgLength(4096);
  QSXVLTCreateParam copy(src);
  EXPECT_EQ(std::memcmp(copy.get(), src.get(), sizeof(VLT_CPARM)), 0);
  EXPECT_NE(copy.get(), src.get());
  // Before the assignment def holds code page 34 and length 0; afterwards it must match src, with
  // code page 5 and length 4096.
  def = src;
  EXPECT_EQ(std::memcmp(def.get(), src.get(), sizeof(VLT_CPARM)), 0);
}

// A round trip can change the CCSID: 932 maps to 1, and 1 maps back to 942. Some entries exist in
// one direction alone: 954 maps to 35 but 35 maps to nothing, while 10 maps to 5026 and 5026 has
// no forward entry.
TEST(VltCpgSupport, TheThreeTablesAreFixedAndNotInverse) {
  struct Forward {
    unsigned ccsid;
    // 0 marks a CCSID without a code page, for which the lookup must raise.
    int codepage;
  } forward[] = {{932, 1},   {942, 1},   {943, 1},   {5039, 1},  {950, 2},  {949, 3},
                 {970, 3},   {1363, 3},  {1381, 4},  {1383, 4},  {850, 5},  {819, 7},
                 {1252, 8},  {500, 15},  {1208, 34}, {954, 35},  {5026, 0}, {937, 0},
                 {1200, 0},  {37, 0},    {0, 0}};
  for (const Forward &f : forward) {
    SCOPED_TRACE(f.ccsid);
    if (f.codepage) {
      EXPECT_EQ(QSXVLTCpgSupport::mapVLTCodepage(ccsid(f.ccsid)), f.codepage);
    } else {
      Raised r = raisedBy([&] { QSXVLTCpgSupport::mapVLTCodepage(ccsid(f.ccsid)); });
      EXPECT_EQ(r.id, 1073u);
      EXPECT_TRUE(r.warning);
      EXPECT_EQ(r.module, "qsxjcpgd");
    }
  }
  struct Back {
    int codepage;
    unsigned ccsid;
  } back[] = {{1, 942},   {2, 950},   {3, 949},   {4, 1381}, {5, 850},  {7, 819},  {8, 1252},
              {10, 5026}, {11, 5035}, {12, 937},  {13, 933}, {14, 1388}, {15, 500}, {34, 1208},
              {0, 0},     {6, 0},     {9, 0},     {16, 0},   {33, 0},   {35, 0},   {36, 0},
              {200, 0}};
  for (const Back &b : back) {
    SCOPED_TRACE(b.codepage);
    // The lookup takes a char. Where char is signed, 200 arrives as -56, and it must be refused
    // just like the too large 36.
    char cp = static_cast<char>(b.codepage);
    if (b.ccsid) {
      EXPECT_EQ(QSXVLTCpgSupport::mapFromVLTCodepage(cp), b.ccsid);
    } else {
      Raised r = raisedBy([&] { QSXVLTCpgSupport::mapFromVLTCodepage(cp); });
      EXPECT_EQ(r.id, 1073u);
      EXPECT_TRUE(r.warning);
    }
  }
  struct Lang {
    unsigned ccsid;
    unsigned lang;
  } langs[] = {{500, 6011},   {819, 6011},   {850, 6011},   {1208, 6011},  {1252, 6011},
               {932, 10564},  {942, 10564},  {943, 10564},  {954, 10564},  {5026, 10564},
               {5035, 10564}, {5039, 10564}, {933, 11438},  {949, 11438},  {970, 11438},
               {1363, 11438}, {937, 4030},   {950, 4030},   {1381, 4029},  {1383, 4029},
               {1388, 4029}};
  // The language lookup also knows CCSIDs the forward table refuses, such as 937 and 5026, so it
  // cannot be built on top of that table.
  for (const Lang &l : langs) EXPECT_EQ(QSXVLTCpgSupport::codepageToLang(ccsid(l.ccsid)), l.lang) << l.ccsid;
  Raised r = raisedBy([] { QSXVLTCpgSupport::codepageToLang(ccsid(1200)); });
  EXPECT_EQ(r.id, 1073u);
  EXPECT_FALSE(r.warning);  // a failed language lookup fails the index operation
  EXPECT_TRUE(r.textLoaded);
}
