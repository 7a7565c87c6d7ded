// Helper of the document error table test: prints the sequence digits of the first eleven
// entries a fresh process builds.
#include <cstdio>

#include "formats/docerrtable.h"
#include "services/records/documentid.h"

int main() {
  for (int i = 0; i < 11; ++i)
    std::printf("%d", QSXDETDocEntry(QSXDocumentID("d"), "CD601").get_sequence());
  std::printf("\n");
  return 0;
}
