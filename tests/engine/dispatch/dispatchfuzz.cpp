// The wire core's fuzz entries.
#include "tests/engine/dispatch/dispatchfuzz.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/dispatch/reqctl.h"
#include "services/error/exception.h"
#include "tests/engine/dispatch/fakewire.h"

namespace {
// Borrowed pointers shared by both entries, whose signature has no room for a context argument;
// the caller clears them before the objects go away.
FakeConnection *g_connection = nullptr;
QSXSMEnvironment *g_environment = nullptr;
}  // namespace

void qsxDispatchFuzzSetup(FakeConnection *connection, QSXSMEnvironment *environment) {
  g_connection = connection;
  g_environment = environment;
}

extern "C" int qsxFrameFuzzEntry(const uint8_t *data, size_t size) {
  if (!g_connection) return 0;
  FakeWire &w = g_connection->wire;
  w = FakeWire();
  w.in.assign(reinterpret_cast<const char *>(data), size);
  // The bound ends an input that keeps yielding good receives after 64 rounds.
  for (int i = 0; i < 64; ++i) {
    int32_t got = 0, cont = 0, kind = 0, code = 0;
    char *buffer = nullptr;
    const int rc = CsRecvData(g_connection->block(), &got, &buffer, &cont, &kind, &code);
    // Released before rc is tested, so the failing round also gives back whatever buffer it got.
    csReleaseBuffer(g_connection->block(), buffer);
    if (rc != 0) break;
  }
  return 0;
}

extern "C" int qsxRequestFuzzEntry(const uint8_t *data, size_t size) {
  if (!g_connection || !g_environment || size == 0) return 0;
  const size_t cuts = data[0] & 3;
  // Two cuts need 5 leading bytes; checking here keeps the offset reads and the length subtraction
  // in range.
  if (size < 1 + 2 * cuts) return 0;
  const std::string request(reinterpret_cast<const char *>(data) + 1 + 2 * cuts,
                            size - 1 - 2 * cuts);
  std::vector<size_t> at;
  for (size_t i = 0; i < cuts; ++i) {
    const size_t v = size_t(data[1 + 2 * i]) << 8 | data[2 + 2 * i];
    // The modulo keeps a cut inside the request: 258 in a 100-byte request becomes 58, while 200
    // becomes 0 and ends the run below.
    at.push_back(request.empty() ? 0 : v % request.size());
  }
  // Ascending order keeps the part lengths from underflowing; equal cuts give an empty
  // transmission.
  std::sort(at.begin(), at.end());
  at.push_back(request.size());
  // The first part builds the buffer (an empty one is refused before a buffer exists).
  const size_t first = at[0];
  if (first == 0) return 0;
  FakeWire &w = g_connection->wire;
  w = FakeWire();
  // Cuts 10 and 30 of 50 bytes leave 10 for the buffer and queue 20 flagged 1, then 20 flagged 0.
  for (size_t i = 1; i < at.size(); ++i)
    w.in += transmission(request.substr(at[i - 1], at[i] - at[i - 1]), i + 1 < at.size() ? 1 : 0);
  try {
    QSXDsBuffer in(g_connection->block(), request.data(), first, at.size() > 1 ? 1 : 0);
    QSXDsBuffer out(g_connection->block());
    const unsigned short rc = QSXRequestControl(in, out, *g_environment, g_connection->block());
    out.send(0, rc);
  } catch (const QSXException &) {
    // A command's or the buffer's error: the frame answers it with its return code.
  }
  return 0;
}
