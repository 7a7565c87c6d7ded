// The pseudo-random number generator CoClRandomNumberGenerator.
#pragma once
#include <cstdint>

// The linear congruential generator of the runtime library: state = state * 1103515245 + 12345
// (mod 2^32), value = (state / 65536) mod 32768. The state is one per process, shared by every
// generator object; updates are atomic, so threads may draw at once.
class CoClRandomNumberGenerator {
public:
  // Seeds the process's state with the millisecond tick count (osGetTimeStamp's clock).
  CoClRandomNumberGenerator();
  // The next value, 0 to 32767.
  unsigned int getRandomNumber();
  // The next value scaled to 0..n: trunc(value / 32767.0 * n) (n only for the value 32767).
  unsigned int getRandomNumber(unsigned int n);
  // Sets the process's state (as the runtime library's srand does).
  static void setSeed(uint32_t state);
};
