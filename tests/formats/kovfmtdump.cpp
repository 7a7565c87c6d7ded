// kovfmtdump: runs one format reader over a file (plus the closing zero byte a document library
// adds) and prints the paragraphs, one a line, or writes them as an item-stream document.
//
// Usage: kovfmtdump [-F] [-b] [-n] [-c CCSID] [-l LANGUAGE] [-s SEGMENT] [-k BLOCK]
//                   [-m MODELFILE [-M MODEL]] READER FILE
//   READER  a reader name or format code of the reader table
//   -F      read FILE as a document through the library module kovdlfs and the parser factory
//           (format recognition on; the READER's format is the configured one; -m gives the
//           factory the document model)
//   -b      write the paragraphs as an item-stream document (format 0x1005) to standard output
//   -n      no closing zero byte
//   -c, -l  the document's CCSID (default: the reader's) and language (default 6011)
//   -s, -k  input segment size (default 65535) and block size (default 0: all at once)
//   -m, -M  a document-model file and the model to activate (default: its default model)
// Exit code: the reader's result; its reason goes to standard error when it is not "CD099".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "tests/formats/fmtfactory.h"
#include "tests/formats/fmtreaders.h"

namespace {

// The usage on standard error with exit code 2, or, asked for (-h), on standard output with 0.
int usage(bool asked = false) {
  std::fprintf(asked ? stdout : stderr,
               "usage: kovfmtdump [-F] [-b] [-n] [-c CCSID] [-l LANGUAGE] [-s SEGMENT] [-k BLOCK] "
               "[-m MODELFILE [-M MODEL]] READER FILE\n");
  return asked ? 0 : 2;
}

} // namespace

int main(int argc, char **argv) {
  bool bytesOut = false, zero = true;
  bool viaFactory = false; // -F: the file as a document through kovdlfs and the parser factory
  unsigned long ccsid = 0, language = 6011, segment = 65535, block = 0;
  std::string modelFile, modelName;
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "-?") == 0 || std::strcmp(argv[1], "--help") == 0)) return usage(true);
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1]; ++i) {
    std::string opt = argv[i];
    if (opt == "-b") bytesOut = true;
    else if (opt == "-F") viaFactory = true;
    else if (opt == "-n") zero = false;
    else if (i + 1 < argc && (opt == "-c" || opt == "-l" || opt == "-s" || opt == "-k")) {
      unsigned long v = std::strtoul(argv[++i], nullptr, 0);
      (opt == "-c" ? ccsid : opt == "-l" ? language : opt == "-s" ? segment : block) = v;
    } else if (i + 1 < argc && opt == "-m") modelFile = argv[++i];
    else if (i + 1 < argc && opt == "-M") modelName = argv[++i];
    else return usage();
  }
  if (argc - i != 2 || segment == 0 || segment > 65535) return usage();
  const FmtReaderRow *row = fmtFindReader(argv[i]);
  if (!row) {
    std::fprintf(stderr, "kovfmtdump: no reader %s\n", argv[i]);
    return 2;
  }
  if (viaFactory) return fmtRunFactory(*row, argv[i + 1], ccsid, language, modelFile, modelName);
  std::ifstream in(argv[i + 1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kovfmtdump: cannot read %s\n", argv[i + 1]);
    return 2;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (zero) bytes += '\0';
  try {
    std::unique_ptr<QSXDocumentModel> model;
    if (!modelFile.empty()) {
      model.reset(new QSXDocumentModel(OsClFilename(modelFile.c_str())));
      const char *name = modelName.empty() ? model->getDefaultModelName() : modelName.c_str();
      if (name && !model->setDocumentModel(name)) {
        std::fprintf(stderr, "kovfmtdump: no model %s\n", name);
        return 2;
      }
    }
    FmtRunResult r = fmtRun(*row, bytes, segment, block, static_cast<uint16_t>(ccsid),
                            static_cast<uint16_t>(language), model.get());
    if (bytesOut) std::fwrite(r.items.data(), 1, r.items.size(), stdout);
    else std::fputs(r.print.c_str(), stdout);
    if (r.reason != "CD099") std::fprintf(stderr, "reason %s rc %d\n", r.reason.c_str(), r.rc);
    return r.rc;
  } catch (const QSXException &e) {
    std::fprintf(stderr, "kovfmtdump: exception %lu\n", e.errorId());
    return 3;
  }
}
