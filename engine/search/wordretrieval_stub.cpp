// Stand-in for the word retrieval GETW, GETX, GETY until it is built: no word is returned.
#include "engine/search/searchsteps.h"

int qsxsr20_get_words(Zebsyscb *) { return 0; }
