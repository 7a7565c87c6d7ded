// qsxsvmsg: kernel messages.
//
// Purpose: the kernel reports to its caller through messages, not exceptions. A module builds a
// message record (reason id, severity, typed inserts) and issues it; the formatter turns the
// inserts into text, raises the request's return code to the message's severity when that is
// higher, keeps the message id and the start of the text in the request block, and traces it.
//
// Invariants:
//   (1) The insert text limit is tested before each insert is appended; the buffer is a string
//       that grows for the longest insert, so a long insert is never written past a buffer.
//   (2) Only a strictly higher severity replaces the request block's return code and id: the
//       first message of the highest severity is the one the caller sees.
//   (3) Insert lengths below 0 count as 0; nothing is read beyond an insert's length.
// One control block belongs to one thread; nothing here locks.
#include "engine/kernel/qsxsvmsg.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/kernel/tempfiles.h"
#include "engine/kernel/wubsreqb.h"
#include "services/error/reason.h"
#include "services/trace/trcplain.h"

namespace {

const char kModule[] = "qsxsvmsg";

void appendInsert(std::string &text, const QSXMsgInsert &in) {
  int n = in.length < 0 ? 0 : in.length; // invariant (3)
  const uint8_t *v = static_cast<const uint8_t *>(in.value);
  switch (in.kind) {
  case 'C':
  case 'c':
    if (n == 0 || !v) text.push_back(' ');
    else text.append(reinterpret_cast<const char *>(v), static_cast<size_t>(n));
    break;
  case 'H':
  case 'h': {
    static const char kHex[] = "0123456789ABCDEF";
    text.push_back('\'');
    for (int i = 0; v && i < n; ++i) {
      text.push_back(kHex[v[i] >> 4]);
      text.push_back(kHex[v[i] & 15]);
    }
    text += "'X";
    break;
  }
  case 'N':
  case 'n': {
    long long value = 0;
    if (v && n == 1) value = v[0];
    else if (v && n == 2) value = static_cast<int16_t>(v[0] | v[1] << 8);
    else if (v && n >= 4) value = static_cast<int32_t>(load_u32le(v));
    text += std::to_string(value);
    break;
  }
  default:
    break;
  }
}

// Builds the text; false when inserts were left over.
bool buildText(const QSXMsgRecord *r, std::string &text) {
  int count = r->count < 0 ? 0 : r->count;
  if (count > QSXMsgRecord::kMaxInserts) return false;
  for (int i = 0; i < count; ++i) {
    if (text.size() > static_cast<size_t>(QSX_MSG_TEXT_LIMIT)) return false; // invariant (1)
    appendInsert(text, r->inserts[i]);
    if (i + 1 < count) text.push_back(',');
  }
  return true;
}

} // namespace

bool qsxsvmsg_text(const QSXMsgRecord *record, char *out, int32_t capacity, int32_t *length) {
  std::string text;
  bool ok = buildText(record, text);
  int32_t n = static_cast<int32_t>(text.size());
  if (n > capacity) n = capacity;
  if (n > 0) std::memcpy(out, text.data(), static_cast<size_t>(n));
  *length = n;
  return ok;
}

int qsxsvmsg_format(const char *module, Zebsyscb *cb, const QSXMsgRecord *record) {
  std::string text;
  if (!buildText(record, text)) g_abend_func(cb, "MSG10", record->id, kModule, __LINE__);
  Wubsreqb *rb = cb ? cb->requestBlock : nullptr;
  if (rb && record->severity > rb->rc()) { // invariant (2)
    rb->setRc(record->severity);
    std::memcpy(rb->bytes + Wubsreqb::kMsgId, record->id, 5);
    std::memset(rb->bytes + Wubsreqb::kMsgText, ' ', 16);
    size_t n = text.size() < 16 ? text.size() : 16;
    std::memcpy(rb->bytes + Wubsreqb::kMsgText, text.data(), n);
  }
  char id[6] = {};
  std::memcpy(id, record->id, 5);
  g_trace_write(cb, id, text.data(), text.size(), module, __LINE__,
                record->severity >= 8 ? 137 : 128);
  return 0;
}

int qsx_issue_message(const char *module, Zebsyscb *cb, QSXMsgRecord *record, const char *id,
                      int16_t severity, char action, std::initializer_list<QSXMsgInsert> inserts) {
  QSXMsgRecord local;
  QSXMsgRecord *r = record ? record : &local;
  if (id || !record) {
    if (inserts.size() > static_cast<size_t>(QSXMsgRecord::kMaxInserts))
      g_abend_func(cb, "MSG10", id, kModule, __LINE__);
    std::memset(r, 0, sizeof *r);
    if (id) std::memcpy(r->id, id, strnlen(id, 5));
    r->action = action;
    r->severity = severity;
    r->count = static_cast<int16_t>(inserts.size());
    int i = 0;
    for (const QSXMsgInsert &in : inserts) r->inserts[i++] = in;
  }
  if (action == 0) return 0;
  return qsxsvmsg_format(module, cb, r);
}

int16_t QSXSVFO(const char *logicalName, const char *mode, Zebsyscb *cb) {
  char path[264];
  if (qsx_temp_file_path(path, logicalName, cb) != 0) return -1; // traced "SVFO3"
  CoKernelOpenKind kind = CO_KOPEN_READ;
  bool plus = mode && std::strchr(mode, '+');
  switch (mode ? mode[0] : 'r') {
  case 'w': kind = CO_KOPEN_CREATE; break;
  case 'a': kind = CO_KOPEN_APPEND; break;
  default: kind = plus ? CO_KOPEN_UPDATE : CO_KOPEN_READ; break;
  }
  int err = 0;
  QSXFileHandle h = qsx_temp_file_open(logicalName, kind, cb, &err);
  char trace[280];
  int n = std::snprintf(trace, sizeof trace, "%s,%s", path, mode ? mode : "");
  size_t len = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof trace ? static_cast<size_t>(n) : sizeof trace - 1);
  if (h < 0) {
    if (qsx_tracing(cb)) g_trace_write(cb, "SVFO2", trace, len, kModule, __LINE__, 137);
    return -1;
  }
  if (qsx_tracing(cb)) g_trace_write(cb, "SVFO1", trace, len, kModule, __LINE__, 128);
  return h;
}
