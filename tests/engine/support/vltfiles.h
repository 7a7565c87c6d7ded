// The n-gram engine's own view of an index's files, for the tests of the n-gram index layers.
#pragma once
#include <cstdint>
#include <string>

#include "engine/server/vltstatus.h"
#include "ngram/store/vltmaint.h"

// Documents of the n-gram index `name` in the data directory `data` (main + supplementary
// part); -1 without an index.
inline long ngramDocuments(const std::string &data, const char *name) {
  QSXVLTCreateParam cparm;
  VLT_STATUS st{};
  int32_t docs[2] = {0, 0};
  VLTgetIndexInfo(name, data.c_str(), cparm.get(), docs, nullptr, &st);
  return st.retcode ? -1 : docs[0] + docs[1];
}
