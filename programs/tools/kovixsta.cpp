// kovixsta: shows the information and status of an index.
#include "programs/tools/indextools.h"

int main(int argc, char **argv) {
  return runTool(argc, argv, kIndexStatusTexts, true, runIndexStatus);
}
