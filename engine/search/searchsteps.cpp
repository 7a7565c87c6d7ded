// The table through which the query set-up calls the later steps of the search runtime.
#include "engine/search/searchsteps.h"

namespace {
QSXSearchSteps defaults() {
  return {qsxsr12_lookup_words,   qsxsr40_execute,         qsxsr10_access_query_result,
          qsxbr00_release_browse, qsxgu00_build_collection, qsxsr20_get_words};
}
QSXSearchSteps gSteps = defaults();
} // namespace

QSXSearchSteps &qsx_search_steps() { return gSteps; }
void qsx_search_steps_reset() { gSteps = defaults(); }
