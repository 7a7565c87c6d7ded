// kovfmtdump's factory mode: a file read through the file-serving library module kovdlfs as a
// document, its parser chosen by the parser factory with format recognition on.
#include "tests/formats/fmtfactory.h"

#include <cstdio>
#include <memory>
#include <string>

#include "formats/commlib.h"
#include "formats/document.h"
#include "formats/parserbuffer.h"
#include "formats/parserfactory.h"
#include "services/config/docinput.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "services/records/documentid.h"
#include "tests/formats/fmtreaders.h"

// Splits the path into a root directory and a document id, hands the root to the library module,
// and lets the factory pick the parser while the text is extracted. The library has to be loaded
// and initialised before a document is opened on it. Paragraphs go to standard output, while the
// format, the reason and failures go to standard error.
int fmtRunFactory(const FmtReaderRow &row, const std::string &file, unsigned long ccsid,
                  unsigned long language, const std::string &modelFile,
                  const std::string &modelName) {
  std::string::size_type slash = file.rfind('/');
  // The slash stays with the root: "/tmp/x/a.txt" gives "/tmp/x/" and "a.txt", and a bare "a.txt"
  // is read under "./".
  std::string root = slash == std::string::npos ? "./" : file.substr(0, slash + 1);
  std::string id = slash == std::string::npos ? file : file.substr(slash + 1);
  try {
    QSXCommLibrary lib;
    std::string dit = QSXDefaultDitEntry("\xFF\xFF\xFF", row.format,
                                         static_cast<unsigned short>(ccsid ? ccsid : row.ccsid),
                                         static_cast<unsigned short>(language))
                          .encode();
    // The entry is passed by pointer and length, so it must be a named string that is still alive
    // when init reads it.
    DIT_info info{dit.data(), dit.size()};
    lib.load(OsClFilename("kovdlfs"));
    lib.init(OsClFilename("kovdlfs"), "FMTDUMP", 7, root.data(), root.size(), nullptr, 0, info);
    std::unique_ptr<QSXDocumentModel> model;
    if (!modelFile.empty()) {
      model.reset(new QSXDocumentModel(OsClFilename(modelFile.c_str())));
      // Without a requested name the file's default is used; if that is null too, the run goes on
      // with no model selected.
      const char *name = modelName.empty() ? model->getDefaultModelName() : modelName.c_str();
      if (name && !model->setDocumentModel(name)) {
        std::fprintf(stderr, "kovfmtdump: no model %s\n", name);
        return 2;
      }
    }
    QSXParserFactory factory;
    factory.init(nullptr, model.get());
    QSXDocument doc(lib, QSXDocumentID(id.c_str()));
    unsigned short state = doc.access();
    if (state != 1501) {
      std::fprintf(stderr, "kovfmtdump: document state %u\n", state);
      return 2;
    }
    doc.extractDocumentText(factory);
    if (QSXParserBuffer *out = doc.get_parserBuffer()) fmtPrintTo(*out, stdout);
    std::string reason(doc.get_documentError(), 5);
    std::fprintf(stderr, "format %u reason %s\n", factory.get_format(), reason.c_str());
    return reason == "CD099" ? 0 : 1;
  } catch (const QSXException &e) {
    std::fprintf(stderr, "kovfmtdump: exception %lu\n", e.errorId());
    return 3;
  }
}
