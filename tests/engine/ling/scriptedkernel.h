// A scripted storage kernel for request-sequence tests: it stands in for the engine's single
// entry, records every request (code, text, flag byte) and answers each from a script of replies
// per request code (return code and output bytes from the output-length word on).
#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/search/engine.h"

namespace scripted {

struct Call {
  std::string code;
  std::string text;
  char flag;
};

// One reply: the return code, the time-out flag and the output from offset 0 (the output-length
// word, which the script sets to the output's size unless `length` is given).
struct Reply {
  int rc = 0;
  std::string output;  // from offset 0; bytes 0-1 are overwritten with the length
  int length = -1;
  bool timeOut = false;
};

// Builders of reply outputs (little-endian, offsets from the output-length word).
inline void put16(std::string &s, size_t at, uint16_t v) {
  if (s.size() < at + 2) s.resize(at + 2, '\0');
  store_u16le(reinterpret_cast<uint8_t *>(&s[at]), v);
}
inline void put32(std::string &s, size_t at, uint32_t v) {
  if (s.size() < at + 4) s.resize(at + 4, '\0');
  store_u32le(reinterpret_cast<uint8_t *>(&s[at]), v);
}
// QUER/QUEF: query number at 2, first count at 20, found at 24.
inline Reply query(uint16_t number, uint32_t found, uint32_t first = 0) {
  Reply r;
  r.output.assign(28, '\0');
  put16(r.output, 2, number);
  put32(r.output, 20, first);
  put32(r.output, 24, found);
  return r;
}

class Kernel {
public:
  Kernel() {
    current() = this;
    qsx_engine_entry() = &Kernel::entry;
  }
  ~Kernel() {
    qsx_engine_entry_reset();
    current() = nullptr;
  }
  Kernel(const Kernel &) = delete;
  Kernel &operator=(const Kernel &) = delete;

  // Queues a reply for the next request of `code` (unscripted requests answer rc 0, no output).
  void script(const std::string &code, const Reply &reply) { replies_[code].push_back(reply); }

  std::vector<std::string> codes() const {
    std::vector<std::string> r;
    for (const Call &c : calls) r.push_back(c.code);
    return r;
  }
  size_t count(const std::string &code) const {
    size_t n = 0;
    for (const Call &c : calls) n += c.code == code;
    return n;
  }
  const Call *last(const std::string &code) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->code == code) return &*it;
    return nullptr;
  }

  std::vector<Call> calls;
  // Runs inside the request, before the reply is written (e.g. to look at registered blocks).
  void (*inspect)(Zebsyscb *, Wubsreqb *, ReqParms *) = nullptr;

private:
  static Kernel *&current() {
    static Kernel *k = nullptr;
    return k;
  }
  static int entry(Zebsyscb *cb, const char *, Wubsreqb *rb, ReqParms *dp) {
    Kernel &k = *current();
    k.calls.push_back({std::string(rb->code(), 4), std::string(dp->text, dp->length),
                       static_cast<char>(rb->bytes[Wubsreqb::kFirstCall])});
    if (k.inspect) k.inspect(cb, rb, dp);
    // The kernel keeps 'f' only until its reader consumed it.
    rb->bytes[Wubsreqb::kFirstCall] = 0;
    Reply reply;
    auto it = k.replies_.find(std::string(rb->code(), 4));
    if (it != k.replies_.end() && !it->second.empty()) {
      reply = it->second.front();
      it->second.pop_front();
    }
    cb->limFlag1 = reply.timeOut ? 1 : 0;
    rb->setRc(static_cast<int16_t>(reply.rc));
    if (reply.output.size() >= 2) {
      std::memcpy(rb->bytes + Wubsreqb::kOutLength, reply.output.data(), reply.output.size());
      rb->setOutLength(static_cast<int16_t>(reply.length >= 0 ? reply.length : static_cast<int>(reply.output.size())));
    } else {
      rb->setOutLength(0);
    }
    return reply.rc;
  }
  std::map<std::string, std::deque<Reply>> replies_;
};

}  // namespace scripted
