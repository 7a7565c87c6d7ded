// The fuzz entries of the document layer and the replay of their corpora: the attribute items a
// library returns with a document, format recognition over a document's first bytes, and XML
// documents through the module kovxml. Only crashes and hangs count (run them under the
// sanitizers with -DSANITIZE=ON).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "formats/commlib.h"
#include "formats/document.h"
#include "formats/parserbuffer.h"
#include "formats/parserfactory.h"
#include "formats/xmlbridge.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "services/records/documentid.h"
#include "tests/formats/fmtinput.h"
#include "tests/formats/fmtreaders.h"
#include "tests/support/fuzzreplay.h"

// Attribute items and recognition over the same bytes: data[0] and data[1] give the configured
// format for recognition, the rest are the bytes.
extern "C" int kovDocAttrFuzzEntry(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  QSXCommLibrary lib;
  QSXDocument doc(lib, QSXDocumentID("fuzz"));
  doc.applyAttributes(data + 2, size - 2);
  bool wrong = false;
  (void)QSXParserFactory::recognise(data + 2, size - 2,
                                    static_cast<unsigned short>(data[0] << 8 | data[1]), &wrong);
  return 0;
}

// An XML document through the module, in three input shapes (segment size, block size, with or
// without the document model); the library's closing zero byte is added.
extern "C" int kovXmlFuzzEntry(const uint8_t *data, size_t size) {
  struct Shape {
    unsigned long segment, block;
    bool model;
  };
  static const Shape kShapes[] = {{65535, 0, true}, {3, 5, true}, {1, 0, false}};
  std::string doc(reinterpret_cast<const char *>(data), size);
  doc += '\0';
  for (const Shape &shape : kShapes) {
    try {
      QSXDocumentModel *model = shape.model ? fmtFuzzModel() : nullptr;
      if (model) (void)model->setDocumentModel(model->getDefaultModelName());
      QSXXMLParserProxy proxy(static_cast<QSXEnumLanguage>(6011), static_cast<QSXEnumCCSID>(819),
                              model, "", "");
      FmtBlockInput input(doc, shape.segment, shape.block);
      QSXParserBuffer output(61, 3, nullptr);
      proxy.parse(input, output);
      output.setEndToPosition();
      output.resetPosition();
      (void)fmtPrint(output);
    } catch (const QSXException &) {
      // Malformed documents raise their warnings; only crashes and hangs count here.
    }
  }
  return 0;
}

namespace {

// Keeps the module loaded while a test runs many documents.
struct ModuleHolder {
  ModuleHolder()
      : proxy(static_cast<QSXEnumLanguage>(6011), static_cast<QSXEnumCCSID>(819), nullptr, "",
              "") {}
  QSXXMLParserProxy proxy;
};

TEST(DocumentFuzz, AttributeAndRecognitionCorpusReplays) {
  EXPECT_GE(kovReplayCorpus(std::string(KOV_FIXTURE_DIR) + "/fuzz/docattr/", kovDocAttrFuzzEntry,
                            KovReplayCuts::Every),
            2u);
}

TEST(DocumentFuzz, XmlCorpusReplays) {
  ModuleHolder hold;
  std::string dir = std::string(KOV_FIXTURE_DIR) + "/fuzz/xml/";
  EXPECT_GE(kovReplayCorpus(dir, kovXmlFuzzEntry), 4u);
  // Cuts of every file.
  for (const std::string &file : corpusFiles(dir)) {
    std::string bytes = readFileBytes(file);
    for (size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 8)
      EXPECT_EQ(kovXmlFuzzEntry(reinterpret_cast<const uint8_t *>(bytes.data()), cut), 0);
  }
}

TEST(DocumentFuzz, MutatedXmlAndAttributes) {
  ModuleHolder hold;
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  std::vector<std::string> files = corpusFiles(std::string(KOV_FIXTURE_DIR) + "/fuzz/xml/");
  ASSERT_FALSE(files.empty());
  for (int round = 0; round < 200; ++round) {
    std::string doc = readFileBytes(files[gen() % files.size()]);
    for (int f = 0, flips = 1 + gen() % 6; f < flips && !doc.empty(); ++f)
      doc[gen() % doc.size()] =
          static_cast<char>(gen() % 3 ? "<>&;:/!?\"'=[]%\n\x00\xC3"[gen() % 17] : gen());
    doc.resize(gen() % (doc.size() + 1));
    EXPECT_EQ(kovXmlFuzzEntry(reinterpret_cast<const uint8_t *>(doc.data()), doc.size()), 0);
    EXPECT_EQ(kovDocAttrFuzzEntry(reinterpret_cast<const uint8_t *>(doc.data()), doc.size()), 0);
  }
}

} // namespace
