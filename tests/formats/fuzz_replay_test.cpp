// Replays each reader's fuzz corpus (tests/fixtures/fuzz/<reader>/) through the fuzz entry in
// several segment and block sizes, and feeds every reader random and mutated documents: only
// crashes and hangs count (run under the sanitizers with -DSANITIZE=ON).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "formats/xmlbridge.h"
#include "tests/formats/fmtreaders.h"
#include "tests/support/testutil.h"

namespace {

// Keeps the XML module loaded while a test runs many documents through the XML row.
struct XmlModuleHolder {
  QSXXMLParserProxy proxy{static_cast<QSXEnumLanguage>(6011), static_cast<QSXEnumCCSID>(819),
                          nullptr, "", ""};
};

TEST(ReaderFuzz, EveryReaderHasACorpusThatReplays) {
  XmlModuleHolder hold;
  for (unsigned i = 0; i < kFmtReaderCount; ++i) {
    const FmtReaderRow &row = kFmtReaders[i];
    SCOPED_TRACE(row.name);
    std::vector<std::string> files =
        corpusFiles(std::string(KOV_FIXTURE_DIR) + "/fuzz/" + row.name + "/");
    EXPECT_GE(files.size(), 2u);
    for (const std::string &f : files) {
      SCOPED_TRACE(f);
      std::string bytes = readFileBytes(f);
      fmtFuzzRow(row, bytes);
      for (size_t cut = 0; cut < bytes.size() && cut < 300; cut += 1 + cut / 16)
        fmtFuzzRow(row, bytes.substr(0, cut));
    }
  }
}

TEST(ReaderFuzz, RandomAndMutatedDocuments) {
  XmlModuleHolder hold;
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  for (unsigned i = 0; i < kFmtReaderCount; ++i) {
    std::vector<std::string> files =
        corpusFiles(std::string(KOV_FIXTURE_DIR) + "/fuzz/" + kFmtReaders[i].name + "/");
    for (int round = 0; round < 300; ++round) {
      std::string bytes(3, '\0');
      bytes[0] = static_cast<char>(i);
      bytes[1] = static_cast<char>(gen());
      bytes[2] = static_cast<char>(gen());
      if (!files.empty() && round % 2) {
        std::string doc = readFileBytes(files[gen() % files.size()]);
        for (int f = 0, flips = 1 + gen() % 6; f < flips && !doc.empty(); ++f)
          doc[gen() % doc.size()] = static_cast<char>(gen() % 3 ? "<>&;:*#\n\r\x0e\x0f "[gen() % 13] : gen());
        doc.resize(gen() % (doc.size() + 1));
        bytes += doc;
      } else {
        size_t n = gen() % 200;
        for (size_t k = 0; k < n; ++k) bytes += static_cast<char>(gen() % 2 ? gen() % 128 : gen());
      }
      kovFmtReaderFuzzEntry(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
  }
}

} // namespace
