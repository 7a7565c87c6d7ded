// qsxup70: the document-list units of the copy an update collection writes, and the file-removal
// routines used when the files of an index are deleted.
#pragma once

#include "engine/kernel/workarea.h"

class QSXIndexEngineInterface;
class QSXLocation;

// Writes the document-list units (DLUs) of the target copy's DOX (the CWA's target letter): the
// numbers of "kovdlo1" (sorted into "kovsdlo"; update mode only) and of "kovdln1" merged with
// the DLU chains of the previous copy, then the unused numbers after the highest number H (the
// DBD area's). An n-gram engine's DOX (index type 5 or 6) is created here; a native one, which
// the word update made, is appended to; a null engine stands for a native index. Chain starts:
// keyword 12 the units up to the boundary unit (update: the primary's last unit, create: H's),
// 15 the units above it, 13 the tail; -1 when empty. The CSO counters docCount1 (primary
// range), docCount3 (update range), docCount2 (first tail) and docCount4 (second tail) grow by
// the set bits concerned. The list files are removed. The previous copies are only read.
// Returns 0, or the return code (also in rb->rc, the reason in rb->reason, the kernel message
// issued, list files and tables closed): 16 "UP701" storage; 12 "UP702" open, "UP705" read,
// "UP706" close of a list file; the service's result with "UP711" (a table service) or "UP211"
// (creating an n-gram index's DOX); the sort's result with "UP101"-"UP103". Ends through the
// kernel abend (QSXException) for "UP703" (a list file without its header record), "UP713"-
// "UP716" (a DLU read or write returned 8), "UP717"/"UP718" (a record without its marker).
// Buffers are step ('B') entries of ctx->alct: the caller releases them.
[[nodiscard]] int biUp70(QSXIndexEngineInterface *engine, Wubactx *ctx, Wubseqrb *rb);

// Removes location + name for every name of the null-terminated list `names`. Returns 0, or the
// system error number of the first removal that failed (the later ones are still attempted).
[[nodiscard]] int qsxup70_remove_files(const QSXLocation &location, const char *const *names);

// Removes every regular file of `location` whose name begins with "kov" and equals no name of
// the null-terminated list `keep` (both compared with case); directories, links and other
// entries stay. Returns 0, or the system error number of the last removal that failed; a
// location that cannot be listed answers ENOENT.
[[nodiscard]] int qsxup70_find_files(const QSXLocation &location, const char *const *keep);
