// Stand-in for the query-result access of a QUER slice with an attribute condition until the
// occurrence classes are built. Without a condition there is nothing to do; with one (which the
// attribute-condition stand-in never builds) no document is added. The built form works on the
// occurrence list of the query being evaluated (the session's last completed number + 1).
#include "engine/search/searchsteps.h"

int qsxsr10_access_query_result(Zebsyscb *) { return 0; }
