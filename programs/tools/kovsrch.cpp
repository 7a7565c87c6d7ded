// kovsrch: searches an index and lists the found documents.
#include "programs/tools/indextools.h"

int main(int argc, char **argv) {
  return runTool(argc, argv, kSearchTexts, true, runSearch);
}
