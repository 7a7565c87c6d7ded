// Stand-in for the result document list (browse) until it is built: nothing is opened, filled
// or closed.
#include "engine/search/searchsteps.h"

int qsxbr00_release_browse(Zebsyscb *, const char *, char) { return 0; }
