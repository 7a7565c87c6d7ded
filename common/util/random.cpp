// The pseudo-random number generator.
//
// Design: one process-wide 32-bit state, as the runtime library keeps it, advanced by the linear
// congruential rule state = state * 1103515245 + 12345 (mod 2^32); the value is bits 16..30 of
// the new state. The state is an atomic advanced by compare-and-swap, so concurrent draws never
// lose an update.
#include "common/util/random.h"

#include <atomic>

#include "common/os/system.h"

namespace {
std::atomic<uint32_t> g_state{1};

uint32_t nextState(uint32_t s) { return s * 1103515245u + 12345u; }
}  // namespace

CoClRandomNumberGenerator::CoClRandomNumberGenerator() { setSeed(osGetTimeStamp()); }

void CoClRandomNumberGenerator::setSeed(uint32_t state) { g_state.store(state); }

unsigned int CoClRandomNumberGenerator::getRandomNumber() {
  uint32_t s = g_state.load();
  uint32_t n = nextState(s);
  while (!g_state.compare_exchange_weak(s, n)) n = nextState(s);
  return (n >> 16) & 0x7FFF;
}

unsigned int CoClRandomNumberGenerator::getRandomNumber(unsigned int n) {
  return static_cast<unsigned int>(getRandomNumber() / 32767.0 * n);
}
