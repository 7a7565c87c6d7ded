// The n-gram engine's index calls recorded: a table of calls that writes one line per call and
// passes each on to the real export, for the tests of the index engine and the index object.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "engine/ngram/vltengine.h"

namespace vltcalls {

// Every engine call the engine makes, one line each, then passed on to the real export.
inline std::vector<std::string> gCalls;
// Must point into the same text as the pointers being written, because a difference is defined
// within one array only. Set it before the call to be recorded.
inline const char *gBase = nullptr; // offsets of text pointers are written relative to this
inline int gFailLast = 0;          // VLT_createIndexLast answers return code 17 while this is set

// With gBase at the start of a text, a pointer to its eleventh character becomes "+10". Without a
// base the text is just "set", since raw addresses change from run to run.
inline std::string off(const char *p) {
  if (!p) return "null";
  return gBase ? "+" + std::to_string(p - gBase) : "set";
}

// The entries are matched to the table's members by position, so their order must follow the
// declaration of QSXVLTCalls. None of the lambdas captures anything, which is what lets them
// become plain function pointers; their state lives in the globals above. Each line is stored
// before the real call, so a call that fails is recorded too.
inline const QSXVLTCalls kRecording = {
    [](const char *n, const char *d, VLT_CPARM *c, int32_t *docs, const uint8_t *g, VLT_STATUS *s) {
      gCalls.push_back("info");
      return qsxVLTExports().getIndexInfo(n, d, c, docs, g, s);
    },
    [](void **w, const char *n, const char *o, const char *k, int op, int bo, const VLT_CPARM *c,
       const VLT_SYSPARM *sp, int32_t *m, VLT_STATUS *s) {
      // The operation and the mode arrive as int but carry letters, hence the casts: a creation
      // reads "init AB purpose 0 cp 34 disable 0".
      gCalls.push_back("init " + std::string(1, static_cast<char>(op)) + std::string(1, static_cast<char>(bo)) +
                       " purpose " + std::to_string(c->index_purpose) + " cp " + std::to_string(c->codepage) +
                       " disable " + std::to_string(c->disable));
      qsxVLTExports().createIndexInit(w, n, o, k, op, bo, c, sp, m, s);
    },
    [](void *w, const char *t, int32_t l, int32_t doc, int32_t *sp, const VLT_BOUNDARY *b, VLT_STATUS *s) {
      // A first paragraph of 11 bytes ending at offset 10 reads "doc 1 +0 len 11 bnd +10/1 +10/0",
      // each pair being a position and its delimiter number.
      std::string line = "doc " + std::to_string(doc) + " " + off(t) + " len " + std::to_string(l) + " bnd";
      for (int32_t i = 0; i < b->count; ++i)
        line += " " + off(b->boundary_ptr[i]) + "/" + std::to_string(b->delimiter_NO[i]);
      // Just the first field boundary is written, even if the count is higher.
      if (b->fld_count)
        line += " fld " + std::to_string(b->fld_boundary[0].fld_number) + " " + off(b->fld_boundary[0].fld_start_ptr) +
                ".." + off(b->fld_boundary[0].fld_end_ptr);
      gCalls.push_back(line);
      qsxVLTExports().createIndexOneDoc(w, t, l, doc, sp, b, s);
    },
    [](void *w, int32_t doc, int32_t count, const VLT_ITEM *items, VLT_STATUS *s) {
      std::string line = "items " + std::to_string(doc) + ":";
      // The cast to long drops any fraction of the value, which keeps the line short and stable.
      for (int32_t i = 0; i < count; ++i) line += " " + std::to_string(items[i].item_number) + "=" + std::to_string(static_cast<long>(items[i].num_value));
      gCalls.push_back(line);
      qsxVLTExports().createItemIndexOneDoc(w, doc, count, items, s);
    },
    [](void *w, VLT_STATUS *s) {
      gCalls.push_back("last");
      qsxVLTExports().createIndexLast(w, s);
      // The real call runs first, so its work on the files is done. The code is replaced only
      // after a success; a genuine failure keeps its own code.
      if (gFailLast && s->retcode == 0) s->retcode = 17;
    },
    [](void *w, int p, VLT_STATUS *s) {
      gCalls.push_back("term " + std::string(1, static_cast<char>(p)));
      qsxVLTExports().createIndexTerm(w, p, s);
    },
    [](void **w, const char *n, const char *d, const char *k, const VLT_SYSPARM *sp, VLT_STATUS *s) {
      gCalls.push_back("merge");
      qsxVLTExports().mergeIndex(w, n, d, k, sp, s);
    },
    [](void *w, int p, VLT_STATUS *s) {
      gCalls.push_back("merge finish " + std::string(1, static_cast<char>(p)));
      qsxVLTExports().mergeIndexFinish(w, p, s);
    },
    [](void **w, const char *n, const char *d, const char *k, const int32_t *docs, int32_t count,
       const VLT_SYSPARM *sp, VLT_STATUS *s) {
      std::string line = "delete " + std::to_string(count) + ":";
      // At most four numbers are listed while the count stays complete: 120 documents from 0 on
      // read "delete 120: 0 1 2 3".
      for (int32_t i = 0; i < count && i < 4; ++i) line += " " + std::to_string(docs[i]);
      gCalls.push_back(line);
      qsxVLTExports().deleteDoc(w, n, d, k, docs, count, sp, s);
    },
    [](void *w, int p, VLT_STATUS *s) {
      gCalls.push_back("delete finish " + std::string(1, static_cast<char>(p)));
      qsxVLTExports().deleteDocFinish(w, p, s);
    },
    [](int f, const char *n, const char *d, VLT_STATUS *s) {
      gCalls.push_back("drop");
      qsxVLTExports().deleteIndex(f, n, d, s);
    }};

// The recorded calls that begin with `prefix`.
inline std::vector<std::string> callsLike(const std::string &prefix) {
  // The match is on the bare prefix, so "delete" and even "delete " with its blank also find
  // "delete finish G", and "merge" finds "merge finish G".
  std::vector<std::string> out;
  for (const std::string &c : gCalls)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}
inline size_t count(const std::string &prefix) { return callsLike(prefix).size(); }

}  // namespace vltcalls
