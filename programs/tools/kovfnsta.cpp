// kovfnsta: shows the status of the functions of an index.
#include "programs/tools/indextools.h"

int main(int argc, char **argv) {
  return runTool(argc, argv, kFunctionStatusTexts, true, runFunctionStatus);
}
