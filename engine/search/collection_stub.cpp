// Stand-in for the result collection building until it is built: a QUEF pass ranks no document.
#include "engine/search/searchsteps.h"

void qsxgu00_build_collection(Zebsyscb *) {}
