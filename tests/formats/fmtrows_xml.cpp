// The XML row of the reader table: a proxy of the XML module over the row's input.
#include "tests/formats/fmtrows_xml.h"

#include "formats/xmlbridge.h"
#include "services/error/exception.h"
#include "tests/formats/fmtreaders.h"

int fmtRunXml(FmtReaderArgs &a) {
  try {
    QSXXMLParserProxy proxy(a.parser.get_language(), a.parser.get_CCSID(), a.model, "", "");
    proxy.parse(a.input, a.output);
    a.parser.set_reason(proxy.get_reason());
    return 0;
  } catch (const QSXException &e) {
    return static_cast<int>(e.errorId());
  }
}
