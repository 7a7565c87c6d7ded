// Reserved-field checks of the interface records, one case per named field.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ngram/base/vltrecords.h"

namespace {

// Clears the padding and the reserved bytes along with the named fields, so a test changes just
// the byte it is about. T must be a plain record, since memset runs no constructor.
template <typename T> T zero() {
  T t;
  std::memset(&t, 0, sizeof t);
  return t;
}

// The function receives a status that is already zero and runs one check, or several, on it; the
// two codes are what the status must hold afterwards.
struct Case {
  const char *name;
  std::function<void(VLT_STATUS *)> run;
  int retcode, errcode;
};

// The error code tells which record was checked, not which byte was wrong. A bad option byte gives
// 1701 when the option is checked alone, but 1700 when the option is part of a condition.
TEST(VltRecords, ReservedFieldChecks) {
  // Shared by reference among the boundary cases and not cleared between them. The byte set by the
  // first of these cases is still set in the last one, which relies on it, so the order of the
  // cases matters.
  VLT_FLDBOUNDARY entries[2];
  std::memset(entries, 0, sizeof entries);
  Case cases[] = {
      {"clean condition", [](VLT_STATUS *s) { VLT_COND c = zero<VLT_COND>(); vlt_CheckCondReserved(&c, s); }, 0, 0},
      {"option byte inside a condition",
       [](VLT_STATUS *s) { VLT_COND c = zero<VLT_COND>(); c.simple_option.reserved37 = 1; vlt_CheckCondReserved(&c, s); }, 128, 1700},
      {"operator byte inside a condition",
       [](VLT_STATUS *s) { VLT_COND c = zero<VLT_COND>(); c.simple_option.Operator.reserved8[27] = 1; vlt_CheckCondReserved(&c, s); }, 128, 1700},
      {"condition tail",
       [](VLT_STATUS *s) { VLT_COND c = zero<VLT_COND>(); c.reserved176[59] = 9; vlt_CheckCondReserved(&c, s); }, 128, 1700},
      {"option alone",
       [](VLT_STATUS *s) { VLT_OPTION o = zero<VLT_OPTION>(); o.reserved37 = 1; vlt_CheckOptionReserved(&o, s); }, 128, 1701},
      {"option carried bytes pass",
       [](VLT_STATUS *s) { VLT_OPTION o = zero<VLT_OPTION>(); std::memset(o.carried, 0xFF, 4); vlt_CheckOptionReserved(&o, s); }, 0, 0},
      {"rank tail",
       [](VLT_STATUS *s) { VLT_RANKINFO r = zero<VLT_RANKINFO>(); r.reserved10[13] = 1; vlt_CheckRankReserved(&r, s); }, 128, 1702},
      {"result byte 15 and handle fields pass",
       [](VLT_STATUS *s) {
         // The fields in use are all given values here, to show that the check looks at the
         // reserved bytes alone. The array behind the pointer is never filled; only the pointer is
         // of interest.
         VLT_RESULT r = zero<VLT_RESULT>();
         int32_t counts[2];
         r.flags15 = 0x80;
         r.res_handle = &r;
         r.res_handle_memory = 1;
         r.term_count_max = 2;
         r.term_num = 3;
         r.term_count = counts;
         vlt_CheckResultReserved(&r, s);
       }, 0, 0},
      {"result byte before the flag",
       [](VLT_STATUS *s) { VLT_RESULT r = zero<VLT_RESULT>(); r.reserved2[12] = 1; vlt_CheckResultReserved(&r, s); }, 128, 1703},
      {"result byte after the counters",
       [](VLT_STATUS *s) { VLT_RESULT r = zero<VLT_RESULT>(); r.reserved264[0] = 1; vlt_CheckResultReserved(&r, s); }, 128, 1703},
      {"result terminator area",
       [](VLT_STATUS *s) { VLT_RESULT r = zero<VLT_RESULT>(); r.reserved236[0] = 1; vlt_CheckResultReserved(&r, s); }, 128, 1703},
      {"creation parameters",
       [](VLT_STATUS *s) { VLT_CPARM c = zero<VLT_CPARM>(); c.reserved10[29] = 1; vlt_CheckCparmReserved(&c, s); }, 128, 1704},
      {"system parameters",
       [](VLT_STATUS *s) { VLT_SYSPARM p = zero<VLT_SYSPARM>(); p.reserved13[0] = 1; vlt_CheckSysparmReserved(&p, s); }, 128, 1707},
      {"boundary header wins over entries",
       [&](VLT_STATUS *s) {
         // Header and entry are both marked. The expected 1705 shows that the header is examined
         // first; the entry alone gives 1706 in the next case.
         VLT_BOUNDARY b = zero<VLT_BOUNDARY>();
         entries[1].reserved12[3] = 1;
         b.fld_count = 2;
         b.fld_boundary = entries;
         b.reserved13[1] = 1;
         vlt_CheckBoundaryReserved(&b, s);
       }, 128, 1705},
      {"boundary entries",
       [&](VLT_STATUS *s) {
         VLT_BOUNDARY b = zero<VLT_BOUNDARY>();
         // Marks the second of two entries, so a check that stopped after the first would miss it.
         entries[1].reserved12[3] = 1;
         b.fld_count = 2;
         b.fld_boundary = entries;
         vlt_CheckBoundaryReserved(&b, s);
       }, 128, 1706},
      {"boundary entries ignored without a count",
       [&](VLT_STATUS *s) {
         // The count stays 0 while the pointer leads to an array whose second entry is still
         // marked. The entries must be left alone, as the count says how many there are.
         VLT_BOUNDARY b = zero<VLT_BOUNDARY>();
         b.fld_boundary = entries;
         vlt_CheckBoundaryReserved(&b, s);
       }, 0, 0},
      {"item",
       [](VLT_STATUS *s) { VLT_ITEM i = zero<VLT_ITEM>(); i.reserved56[15] = 1; vlt_CheckItemReserved(&i, s); }, 128, 1708},
      {"structured word carried bytes pass",
       [](VLT_STATUS *s) { VLT_STRUCTWORD w = zero<VLT_STRUCTWORD>(); std::memset(w.carried, 7, 4); w.hitcount = 5; vlt_CheckStructWordReserved(&w, s); }, 0, 0},
      {"structured word",
       [](VLT_STATUS *s) { VLT_STRUCTWORD w = zero<VLT_STRUCTWORD>(); w.reserved38[1] = 1; vlt_CheckStructWordReserved(&w, s); }, 128, 1709},
      {"condition item",
       [](VLT_STATUS *s) { VLT_CONDITEM i = zero<VLT_CONDITEM>(); i.reserved82[9] = 1; vlt_CheckCondItemReserved(&i, s); }, 128, 1710},
      {"null records pass",
       [](VLT_STATUS *s) {
         // Three checks in a row on one status: a null record leaves it at zero each time.
         vlt_CheckCondReserved(nullptr, s);
         vlt_CheckBoundaryReserved(nullptr, s);
         vlt_CheckResultReserved(nullptr, s);
       }, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new status for each case, so that an error set by one case cannot show up in the next.
    VLT_STATUS s = zero<VLT_STATUS>();
    c.run(&s);
    EXPECT_EQ(s.retcode, c.retcode);
    EXPECT_EQ(s.errcode, c.errcode);
  }
}

// Callers and library exchange these records as raw memory, so a changed size would shift the
// fields behind it. A failure here points at a member type or at padding.
TEST(VltRecords, FixedSizes) {
  EXPECT_EQ(sizeof(VLT_OCC), 16u);
  EXPECT_EQ(sizeof(VLT_OPERATOR), 36u);
  EXPECT_EQ(sizeof(VLT_CPARM), 40u);
  EXPECT_EQ(sizeof(VLT_SYSPARM), 48u);
  EXPECT_EQ(sizeof(VLT_RANGE), 8u);
}

}  // namespace
