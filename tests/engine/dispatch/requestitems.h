// Requests of the dispatcher's commands as the tests build them, run in this process as the
// dispatcher would, and their replies read back item by item.
#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/dispatch/dsbuffer.h"
#include "engine/dispatch/reqctl.h"
#include "platform/transports/frame.h"
#include "tests/support/testutil.h"

namespace requestitems {

// One reply item: codepoint, kind and data.
struct Item {
  unsigned cp;
  unsigned char kind;
  std::string data;
};

inline std::vector<Item> itemsOf(const std::string &bytes) {
  std::vector<Item> items;
  size_t off = 0;
  while (off + 5 <= bytes.size()) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data() + off);
    const size_t length = size_t(p[0]) << 8 | p[1];
    if (length < 5 || off + length > bytes.size()) {
      ADD_FAILURE() << "bad reply item at " << off;
      break;
    }
    items.push_back({unsigned(p[2]) << 8 | p[3], p[4], bytes.substr(off + 5, length - 5)});
    off += length;
  }
  EXPECT_EQ(off, bytes.size()) << "reply ends inside an item";
  return items;
}

// The codepoints of a reply in order; structure headers carry "S" or "E".
inline std::string shapeOf(const std::string &bytes) {
  std::string shape;
  for (const Item &i : itemsOf(bytes)) {
    if (!shape.empty()) shape += ' ';
    shape += std::to_string(i.cp);
    if (i.kind == 0xE2) shape += 'S';
    if (i.kind == 0xC5) shape += 'E';
  }
  return shape;
}

// The data of the n-th item of codepoint cp as hex ("-" when there is none).
inline std::string dataOf(const std::string &bytes, unsigned cp, int n = 0) {
  for (const Item &i : itemsOf(bytes))
    if (i.cp == cp && n-- == 0) return compactHex(i.data);
  return "-";
}
inline std::string textOf(const std::string &bytes, unsigned cp, int n = 0) {
  for (const Item &i : itemsOf(bytes))
    if (i.cp == cp && n-- == 0) return i.data;
  return "-";
}
// The data of every item of codepoint cp, in order.
inline std::vector<std::string> allOf(const std::string &bytes, unsigned cp) {
  std::vector<std::string> out;
  for (const Item &i : itemsOf(bytes))
    if (i.cp == cp) out.push_back(i.data);
  return out;
}

// A request of one command: the envelope, then the parameter structure `params` (without its
// closing header when the caller did not close it, so that it ends where the caller cut it).
inline std::string request(const std::string &name, const QSXRequestWriter &params) {
  return QSXRequestWriter(name).raw(params.bytes()).bytes();
}
// The usual parameters: an item header and the index name.
inline QSXRequestWriter named(const std::string &index) {
  QSXRequestWriter w;
  w.start(2011).item(60, index);
  return w;
}

// Runs a request in this process as the dispatcher would; `reply` gets the reply bytes.
// Exceptions pass.
inline unsigned short run(QSXSMEnvironment &env, const std::string &req, std::string *reply = nullptr) {
  QSXDsBuffer in(nullptr, req.data(), req.size(), 0);
  QSXDsBuffer out(nullptr);
  const unsigned short rc = QSXRequestControl(in, out, env, nullptr);
  const unsigned long n = out.curLength();
  std::string bytes(n, '\0');
  out.setEndToPosition();
  out.resetPosition();
  if (n) out.getBytes(reinterpret_cast<unsigned char *>(&bytes[0]), n);
  if (reply) *reply = bytes;
  EXPECT_EQ(out.get_swapDenyCount(), 0u) << "a reply group was left open";
  return rc;
}

}  // namespace requestitems
