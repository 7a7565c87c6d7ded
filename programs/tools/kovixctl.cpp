// kovixctl: resets the function status of an index, suspends or resumes it.
#include "programs/tools/indextools.h"

int main(int argc, char **argv) {
  return runTool(argc, argv, kIndexControlTexts, true, runIndexControl);
}
