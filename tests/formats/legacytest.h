// Helpers of the legacy reader tests: running a row of the reader table over bytes in several
// segment and block sizes, and the expected print of one paragraph.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "tests/formats/fmtreaders.h"

// Runs `reader` over bytes plus the closing zero byte a document library adds: in one segment,
// in 1-byte segments loaded in 2-byte blocks and in 3-byte segments with 61-byte output segments.
// Every way must give the same result, reason and paragraphs; returns the first.
inline FmtRunResult legacyRun(const char *reader, const std::string &bytes, uint16_t ccsid = 0,
                              uint16_t language = 6011) {
  const FmtReaderRow *row = fmtFindReader(reader);
  EXPECT_NE(row, nullptr);
  if (!row) return FmtRunResult();
  std::string doc = bytes + std::string(1, '\0');
  FmtRunResult whole = fmtRun(*row, doc, 65535, 0, ccsid, language);
  FmtRunResult tiny = fmtRun(*row, doc, 1, 2, ccsid, language);
  FmtRunResult small = fmtRun(*row, doc, 3, 0, ccsid, language, nullptr, 61);
  for (const FmtRunResult *r : {&tiny, &small}) {
    EXPECT_EQ(r->rc, whole.rc);
    EXPECT_EQ(r->reason, whole.reason);
    EXPECT_EQ(r->print, whole.print);
  }
  return whole;
}

// The print line of one paragraph (text escaped as fmtPrint does).
inline std::string legacyPara(const std::string &text, unsigned ccsid, unsigned language = 6011) {
  return "0073=" + std::to_string(ccsid) + " 0074=" + std::to_string(language) + " 01B8=\"" +
         fmtEscape(reinterpret_cast<const unsigned char *>(text.data()), text.size()) +
         "\" section=1\n";
}
