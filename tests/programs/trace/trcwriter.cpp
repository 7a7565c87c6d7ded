// Test helper: writes known records into the running trace through the function-trace classes.
// Exit code 0 after writing, 2 when tracing is not on.
#include "services/trace/trace.h"

int main() {
  if (!QSXTrace::init()) return 2;
  {
    QSXFunctionTrace outer(10, 23, "QSXCmdSearch::Execute");
    outer.writeFncEntry();
    {
      QSXFunctionTrace inner(6, 21, "QSXException::QSXException");
      inner << "index id: " << "IDX00001";
      inner.flush();
    }
    outer.writeFncExit(0);
  }
  QSXTrace::deinit();
  return 0;
}
