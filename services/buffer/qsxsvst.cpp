// qsxsvst: the kernel storage manager.
//
// Purpose. The procedural kernel modules take their working storage from here: every block is
// labelled with an 8-character eye-catcher, guarded before and after the caller's data, and
// chained into a circular doubly linked list anchored in the system control block that owns the
// pool, so all storage of one control block can be checked when a block is freed and released
// at once.
//
// Block layout (memory only; never stored or shared, so real pointers; 64-bit sizes shown):
//   offset 0   8  next       next block, or the pool's anchor
//   offset 8   8  prev       previous block, or the anchor
//   offset 16  4  size       bytes of the whole block: caller's size + header + trailing guard
//   offset 20  4  guard      0x1234
//   offset 24  8  eye        eye-catcher, "**Area**" when none is given (NUL-padded)
//   offset 32  n  data       the address handed out
//   offset 32+n 4 guard      0x1234 (unaligned; read and written with memcpy)
//
// Invariants:
//   (1) Every block of a pool is in its anchor's list exactly once; an empty list's anchor points
//       to itself (a zeroed anchor counts as empty and is made to point to itself on first use).
//   (2) A block is handed back only after both guards read 0x1234; a broken header guard is
//       "SV001", a broken trailing guard (an overwrite behind the data) "SV002". Neither frees.
//   (3) The pool of a control block is that of its area 52, or its own when area 52 is null.
//
// Errors end the kernel call through g_abend_func (a QSXException); no locks (a pool belongs to
// one control block of one single-threaded process).
#include "services/buffer/qsxsvst.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "services/error/reason.h"

namespace {

const uint32_t kGuard = 0x1234;
const char kModule[] = "qsxsvst";

struct BlockHeader : QSXStorLink {
  uint32_t size;
  uint32_t guard;
  char eye[8];
};
static_assert(sizeof(BlockHeader) % 16 == 0, "the data behind the header stay 16-byte aligned");

const unsigned long kOverhead = sizeof(BlockHeader) + sizeof(uint32_t);

QSXStorLink *anchorOf(Zebsyscb *pool) {
  QSXStorLink *a = &pool->storAnchor;
  if (!a->next || !a->prev) a->next = a->prev = a; // invariant (1)
  return a;
}

Zebsyscb *poolOf(Zebsyscb *env) { return env->area52 ? env->area52 : env; } // invariant (3)

BlockHeader *headerOf(void *data) {
  return reinterpret_cast<BlockHeader *>(static_cast<char *>(data) - sizeof(BlockHeader));
}

} // namespace

unsigned long qsxStorOverhead() { return kOverhead; }

void *g_eye_allocate(Zebsyscb *pool, unsigned long size, const char *eye) {
  if (size > std::numeric_limits<uint32_t>::max() - kOverhead) return nullptr;
  unsigned long total = size + kOverhead;
  char *raw = static_cast<char *>(std::malloc(total));
  if (!raw) return nullptr;
  BlockHeader *h = reinterpret_cast<BlockHeader *>(raw);
  h->size = static_cast<uint32_t>(total);
  h->guard = kGuard;
  if (eye && *eye) {
    // The eye-catcher field holds up to eight characters, unterminated, zero-padded.
    size_t n = 0;
    while (n < sizeof h->eye && eye[n]) ++n;
    std::memset(h->eye, 0, sizeof h->eye);
    std::memcpy(h->eye, eye, n);
  } else std::memcpy(h->eye, "**Area**", 8);
  std::memcpy(raw + total - sizeof(uint32_t), &kGuard, sizeof kGuard);
  QSXStorLink *a = anchorOf(pool);
  h->next = a;
  h->prev = a->prev;
  a->prev->next = h;
  a->prev = h;
  return raw + sizeof(BlockHeader);
}

void *g_eye_calloc(Zebsyscb *pool, unsigned long count, unsigned long size, const char *eye) {
  if (size && count > std::numeric_limits<unsigned long>::max() / size) return nullptr;
  void *p = g_eye_allocate(pool, count * size, eye);
  if (p) std::memset(p, 0, count * size);
  return p;
}

int g_eye_get_stor(Zebsyscb *env, void **out, const char *eye, int noAbend, unsigned long size) {
  void *p = g_eye_calloc(poolOf(env), 1, size, eye);
  *out = p;
  if (p) return 0;
  if (noAbend) return 12;
  g_abend_func(env, "SV004", nullptr, kModule, 361);
}

int rel_stor(Zebsyscb *env, void *data) {
  g_free(poolOf(env), data);
  return 0;
}

void g_free(Zebsyscb *pool, void *data) {
  if (!data) return;
  BlockHeader *h = headerOf(data);
  if (h->guard != kGuard || h->size < kOverhead) g_abend_func(pool, "SV001", nullptr, kModule, 128);
  uint32_t trailer;
  std::memcpy(&trailer, reinterpret_cast<char *>(h) + h->size - sizeof trailer, sizeof trailer);
  if (trailer != kGuard) g_abend_func(pool, "SV002", nullptr, kModule, 130);
  h->prev->next = h->next;
  h->next->prev = h->prev;
  h->guard = 0;
  std::free(h);
}

void g_free_all(Zebsyscb *pool) {
  QSXStorLink *a = anchorOf(pool);
  while (a->next != a)
    g_free(pool, reinterpret_cast<char *>(static_cast<BlockHeader *>(a->next)) + sizeof(BlockHeader));
}

void *g_get_addr_of(Zebsyscb *env, int id) {
  switch (id) {
  case 1: return env;
  case 2: env->selfWord = env; return &env->selfWord;
  case 12: return &env->area12;
  case 51: return &env->area51;
  case 52: return &env->area52;
  case 53: return &env->area53;
  case 54: return &env->area54;
  case 55: return &env->area55;
  case 60: return &env->area60;
  case 61: return &env->area61;
  case 62: return &env->area62;
  case 63: return &env->area63;
  case 64: return &env->area64;
  default: g_abend_func(env, "SV003", nullptr, kModule, 262);
  }
}

void g_get_client_version(Zebsyscb *env, short *a, short *b, char *c) {
  *a = env->area63;
  *b = env->area62;
  *c = env->area64;
}

int32_t g_lim_now() {
  // The monotonic clock: a search's elapsed time must not jump when the system clock is set.
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int32_t>(now.tv_sec);
}

void g_lim_start(Zebsyscb *env) {
  env->limStartTime = g_lim_now();
  env->limTime = 0.0;
  env->limSelection = 0;
}

void g_lim_settime(Zebsyscb *env, double seconds) { env->limTime = seconds; }

void g_lim_setsel(Zebsyscb *env, long count) { env->limSelection = static_cast<int32_t>(count); }

void g_lim_check(Zebsyscb *env, char *first, char *second) {
  *first = env->limFlag2;
  *second = env->limFlag1;
}

void g_flag_slice(Zebsyscb *env, short flag, long value) {
  env->sliceFlag = flag;
  env->sliceValue = static_cast<int32_t>(value);
}
