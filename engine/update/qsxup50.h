// g_bi_up50: rebuilds the candidate (CAN) and character-pair (FIX) tables of the copy being
// written from the word list "kovunw", for masked search terms.
#pragma once

#include "engine/kernel/workarea.h"

// Builds the target copy's (CWA target letter) CAN and FIX tables from "kovunw" (removed after
// it was read) and sets the FIX control value 19 from the DBD area's family byte and the 256
// bytes after it. The code space n is the family byte (64, or 222 for index family 1). Returns
// the return code, also in rb->rc with the reason id in rb->reason: 0; 8 with "UP502" to "UP511"
// (a QSXException of 723 to 728 is logged), 16 with "UP501" when storage is short. Every exit
// closes "kovunw" and the session's tables. Buffers are step ('B') entries of ctx->alct: the
// caller releases them.
[[nodiscard]] int g_bi_up50(Wubactx *ctx, Wubseqrb *rb);
