// kovdmget: prints the sections of a document model of an index or of the service.
#include "programs/tools/indextools.h"

int main(int argc, char **argv) {
  return runTool(argc, argv, kDocumentModelTexts, true, runDocumentModel);
}
