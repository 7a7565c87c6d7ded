// kovixdel: deletes an index or, after a confirmation, every index of a service.
#include "programs/tools/indextools.h"

int main(int argc, char **argv) {
  return runTool(argc, argv, kIndexDeleteTexts, true, runIndexDelete);
}
