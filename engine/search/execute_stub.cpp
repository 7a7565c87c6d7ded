// Stand-in for the query execution driver until it is built: a slice yields no document.
#include "engine/search/searchsteps.h"

void qsxsr40_execute(Zebsyscb *) {}
