// The linguistic passes of the indexing benchmark: the corpus through the linguistic services
// into the native indexing engine under "UPDATE:PREC" and "UPDATE:LING" (see lingmode.cpp).
#pragma once
#include <cstddef>
#include <filesystem>
#include <vector>

// One pass per key over `files` (document ids: the paths less their first `prefix` characters),
// each into a fresh temporary index; prints per pass documents/s and MB/s. 0, or 1 when a pass
// could not run (its message on stderr).
int kov_run_ling_passes(const std::vector<std::filesystem::path> &files, size_t prefix);
