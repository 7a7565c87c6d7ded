// Helpers of the tool tests: data-stream items written and read back, and a tool console over
// given arguments with its output captured.
#pragma once
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "programs/tools/toolframe.h"

// One item's bytes.
inline std::string item(uint16_t cp, uint8_t type, const std::string &data) {
  const size_t n = data.size() + 5;
  std::string s;
  s += static_cast<char>(n >> 8);
  s += static_cast<char>(n & 0xFF);
  s += static_cast<char>(cp >> 8);
  s += static_cast<char>(cp & 0xFF);
  s += static_cast<char>(type);
  return s + data;
}
inline std::string atom(uint16_t cp, const std::string &data) { return item(cp, 0xC1, data); }
inline std::string num16(uint16_t v) {
  return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}
inline std::string num32(uint32_t v) {
  return num16(static_cast<uint16_t>(v >> 16)) + num16(static_cast<uint16_t>(v & 0xFFFF));
}

// The code points and types of a request, as "cp" for atomic items, "cpS" / "cpE" for
// structures, joined by blanks; with `texts`, the data of the items listed there follows a
// colon ("211:red car ").
inline std::string shape(const std::string &request, const std::vector<uint16_t> &texts = {}) {
  std::string s;
  walkReplyItems(request.data(), static_cast<int32_t>(request.size()), [&](const QSXToolItem &i) {
    s += (s.empty() ? "" : " ") + std::to_string(i.codepoint);
    if (i.type == QSX_ITEM_START) s += "S";
    if (i.type == QSX_ITEM_END) s += "E";
    for (uint16_t cp : texts)
      if (cp == i.codepoint && i.type == QSX_ITEM_ATOMIC) s += ":" + std::string(i.data, i.length);
    return true;
  });
  return s;
}

// A tool console over the arguments (the program name first), its output captured.
struct Console {
  explicit Console(std::vector<const char *> args, const char *module = "kovwmsg.dll")
      : argv(args), ui(static_cast<int>(argv.size()), argv.data(), module) {
    ui.init(static_cast<const char *>(nullptr));
    ui.setOutputStream(out);
  }
  std::vector<const char *> argv;
  std::ostringstream out;  // outlives the console, which flushes its stream when it ends
  QSXToolConsole ui;
};
