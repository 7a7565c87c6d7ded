// Fuzz entries of the wire core, kept with the tests: the frame reader over a fake transport
// that serves the bytes, and the envelope reader with the dispatcher over a whole request split
// into transmissions at chosen points. Both need a connection (and the second an environment)
// set up by the caller first; without them they do nothing.
#pragma once
#include <cstddef>
#include <cstdint>

class FakeConnection;
class QSXSMEnvironment;

void qsxDispatchFuzzSetup(FakeConnection *connection, QSXSMEnvironment *environment);

// Receives transmissions from the bytes until a receive fails. Returns 0.
extern "C" int qsxFrameFuzzEntry(const uint8_t *data, size_t size);
// Byte 0 (low two bits) gives the number of cuts, then one big-endian 16-bit offset per cut;
// the rest is the request, cut there into transmissions: the first builds the request buffer,
// the others arrive through the fake transport while the dispatcher reads. Returns 0.
extern "C" int qsxRequestFuzzEntry(const uint8_t *data, size_t size);
