// The kernel storage manager: eye-catched, guarded storage blocks chained to a system control
// block, the numbered areas of the control block and its query-limit fields.
#pragma once
#include <cstdint>

#include "services/buffer/zebsyscb.h"

// Allocates size bytes for the pool of control block `pool`: a block with header (links, size,
// guard 0x1234, 8-byte eye-catcher; "**Area**" for a null or empty one) and a trailing guard,
// appended to the pool's list. Returns the data address, or null when storage is short.
void *g_eye_allocate(Zebsyscb *pool, unsigned long size, const char *eye);
// g_eye_allocate of count x size bytes, zero-filled; null on failure or when count x size
// overflows.
void *g_eye_calloc(Zebsyscb *pool, unsigned long count, unsigned long size, const char *eye);
// A zeroed block of `size` bytes from the pool of env's area 52, stored at *out; returns 0.
// When storage is short: *out = null, and with noAbend set returns 12, else ends through
// g_abend_func with "SV004".
int g_eye_get_stor(Zebsyscb *env, void **out, const char *eye, int noAbend, unsigned long size);
template <class T>
int g_eye_get_stor(Zebsyscb *env, T **out, const char *eye, int noAbend, unsigned long size) {
  void *p = nullptr;
  int rc = g_eye_get_stor(env, &p, eye, noAbend, size);
  *out = static_cast<T *>(p);
  return rc;
}
// g_free on the pool of env's area 52; returns 0.
int rel_stor(Zebsyscb *env, void *data);
// Frees a block of the pool; null does nothing. A header guard other than 0x1234 ends through
// g_abend_func with "SV001", a trailing guard other than 0x1234 (an overwrite behind the data)
// with "SV002"; the block then stays in the list.
void g_free(Zebsyscb *pool, void *data);
// Frees every block of the pool; the anchor then points to itself.
void g_free_all(Zebsyscb *pool);
// The address of a field of the control block: 1 the block, 2 a word holding its address,
// 12, 51-55, 60-64 the areas; any other id ends with "SV003".
void *g_get_addr_of(Zebsyscb *env, int id);
// *a = area 63, *b = area 62, *c = area 64.
void g_get_client_version(Zebsyscb *env, short *a, short *b, char *c);
// Start time = g_lim_now(), time limit 0.0, selection limit 0.
void g_lim_start(Zebsyscb *env);
// Now in whole seconds of CLOCK_MONOTONIC, the clock that g_lim_start stores (the search's
// elapsed time is now minus the start time; setting the system clock does not move it).
int32_t g_lim_now();
void g_lim_settime(Zebsyscb *env, double seconds);
void g_lim_setsel(Zebsyscb *env, long count);
// Stores the second limit flag through first, the first limit flag through second.
void g_lim_check(Zebsyscb *env, char *first, char *second);
void g_flag_slice(Zebsyscb *env, short flag, long value);

// Bytes a block needs beyond the caller's size: header plus trailing guard.
unsigned long qsxStorOverhead();
