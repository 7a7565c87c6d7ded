// Formatting (fmt) and control flow (flw) of trace records.
//
// Purpose: print the records of the live trace buffer or of a binary trace file, one by one in
// full (fmt) or one line each, indented by call depth (flw).
//
// Record area (circular, a multiple of 64 KB in the live buffer), little-endian:
//   +0      int32  L, the whole record, both length words included
//   +4      int32  id: product << 24 | event type << 16 | component << 8 | function
//   +8      L-12   data; the system's records begin with pid, tid, cpid, time, trace point
//   +L-4    int32  L again
// An int32 0 follows the newest record; position 0 holds the 8-byte empty record after on and
// clear; a filler (length words only) fills a 64 KB segment that a record did not fit into.
//
// Design: the walk (trcWalkArea) finds the end mark from position 0, the oldest record (8 when
// the area has not wrapped, else backwards from the end of the area), counts and indexes the
// real records. It reads only what it has checked: a length word is read only inside the area,
// a record is taken only when it lies wholly inside the area, and a walk that does not advance,
// runs backwards or overshoots the end mark stops with message 421. The area is a private copy;
// the walk never writes to it (a length that runs past the area ends the walk where it stands).
// Record fields are read by the record layout with explicit 32-bit loads; the data formats take
// one 32-bit field per conversion, never the raw bytes as varargs.
//
// Invariants: (1) every record in TrcWalk::records lies in [0, areaSize) with length >= 12;
// (2) the number of walk steps is bounded by areaSize / 8.
#include "programs/trace/trcformat.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/base/coding.h"
#include "programs/trace/trcmask.h"
#include "programs/trace/trcmsg.h"
#include "services/trace/tracebuffer.h"

namespace {

constexpr size_t kFormatBuffer = 524288;
constexpr size_t kFlowBuffer = 131072;
constexpr int kFlowStack = 1024;
constexpr size_t kMaxPairs = 50;

// The int32 at `pos`, when all four bytes lie inside the area.
bool readWord(const uint8_t *area, uint32_t size, int64_t pos, int32_t *value) {
  if (pos < 0 || pos + 4 > static_cast<int64_t>(size)) return false;
  *value = static_cast<int32_t>(load_u32le(area + pos));
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool passesMask(const uint8_t mask[128], uint32_t id) {
  return trcBitIsSet(mask, (id >> 24) & 0xFF) && trcBitIsSet(mask + 32, (id >> 16) & 0xFF) &&
         trcBitIsSet(mask + 64, (id >> 8) & 0xFF) && trcBitIsSet(mask + 96, id & 0xFF);
}

bool recordPid(const TrcRecord &r, int32_t *pid, int32_t *tid) {
  if (r.dataLength < 8) return false;
  *pid = static_cast<int32_t>(load_u32le(r.data));
  *tid = static_cast<int32_t>(load_u32le(r.data + 4));
  return true;
}

bool passesFilter(const TrcRecord &r, const TrcSelection &sel) {
  if (!passesMask(sel.mask, r.id)) return false;
  if (sel.pid == -1) return true;
  int32_t pid = 0, tid = 0;
  if (!recordPid(r, &pid, &tid) || pid != sel.pid) return false;
  return sel.tid == -1 || tid == sel.tid;
}

// Walks [start, end) once with the counting rules; calls `take` for each real record.
// Returns false when the walk met a record that does not fit (it stops there).
template <typename Take>
bool walkRecords(const uint8_t *area, uint32_t size, uint32_t segMask, uint32_t start,
                 uint32_t end, Take take) {
  if (start == end) return true;
  // The bytes from start to end (through the wrap).
  uint64_t distance = end >= start ? end - start : uint64_t(size) - start + end;
  uint64_t walked = 0;
  int64_t previous = -1;
  uint32_t pos = start;
  while (pos != end) {
    if (static_cast<int64_t>(pos) == previous) return false;
    int32_t L = 0;
    if (!readWord(area, size, pos, &L) || L < 8 || uint64_t(pos) + uint64_t(L) > size) {
      return false;
    }
    walked += static_cast<uint64_t>(L);
    if (walked > distance) return false;  // it runs over the end mark
    uint32_t next = pos + static_cast<uint32_t>(L);
    if (next & segMask) {
      if (L < static_cast<int32_t>(TRC_RECORD_OVERHEAD)) return false;  // no room for an id
      take(pos);
    }
    if (next >= size) next = 0;
    previous = pos;
    pos = next;
  }
  return true;
}

// The flow classes of event types.
enum class FlowKind { inside, entry, exit };
FlowKind flowKind(unsigned type) {
  if (type <= 4 || type == 15 || type == 25 || type == 35 || type >= 40) return FlowKind::inside;
  if (type >= 10 && type <= 38 && type % 2 == 0) return FlowKind::entry;
  return FlowKind::exit;
}

void writeOrFail(TrcSink &out, const char *data, size_t length, const char *outName) {
  if (!out.write(data, length)) trcFatal(trcMessageText(TRC_MSG_WRITE), outName);
}

}  // namespace

TrcSelection::TrcSelection() { std::memset(mask, 0xFF, sizeof mask); }

TrcWalk trcWalkArea(const uint8_t *area, uint32_t size, uint32_t headerAreaSize,
                    bool keepInitial, bool full, TrcSink &diag) {
  TrcWalk w;
  uint32_t segMask = headerAreaSize < TRC_SEGMENT_SIZE ? headerAreaSize - 1 : TRC_SEGMENT_SIZE - 1;
  diag.print("%s", trcMessageText(keepInitial ? 300 : 301));

  // End position: follow the length words from 0 while they are positive and stay inside.
  int64_t pos = 0;
  for (;;) {
    int32_t L = 0;
    if (!readWord(area, size, pos, &L) || L < 8 || pos + L > static_cast<int64_t>(size)) break;
    pos += L;
  }
  w.end = static_cast<uint32_t>(pos);

  // Start position.
  int32_t first = 0;
  if (size < TRC_RECORD_OVERHEAD || (readWord(area, size, 0, &first) && first == 8)) {
    diag.print("%s\n", trcMessageText((keepInitial && full) ? 323 : 324));
    w.start = size < TRC_RECORD_OVERHEAD ? w.end : 8;
    w.wrapped = keepInitial && full;
  } else {
    diag.print("%s\n", trcMessageText(323));
    w.wrapped = true;
    int64_t p = static_cast<int64_t>(size) - 4;
    int64_t remembered = p;
    for (;;) {
      remembered = p;
      int32_t L = 0;
      if (!readWord(area, size, p, &L) || L <= 0) break;
      p -= L;
      if (p <= static_cast<int64_t>(w.end)) break;
    }
    int64_t start = remembered + 4;
    w.start = start >= static_cast<int64_t>(size) ? 0 : static_cast<uint32_t>(start);
  }
  if (w.start > size) w.start = w.end;  // an area too small to hold the empty record

  int64_t traceSize = static_cast<int64_t>(w.end) - static_cast<int64_t>(w.start);
  if (traceSize < 0) traceSize += size;
  diag.print(trcMessageText(302), static_cast<long>(traceSize));
  diag.print("\n");

  bool ok = walkRecords(area, size, segMask, w.start, w.end,
                        [&](uint32_t p) { w.records.push_back(p); });
  if (!ok) {
    w.corrupt = true;
    diag.print("%s", trcMessageText(TRC_MSG_CORRUPT_RECORDS));
  }
  diag.print("%s%ld\n", trcMessageText(303), static_cast<long>(w.records.size()));
  return w;
}

TrcRecord trcRecordAt(const uint8_t *area, uint32_t position) {
  TrcRecord r;
  r.length = load_u32le(area + position);
  r.id = load_u32le(area + position + 4);
  r.data = area + position + 8;
  r.dataLength = r.length - TRC_RECORD_OVERHEAD;
  return r;
}

size_t trcHexDumpSize(size_t length) {
  size_t full = length / 16, rest = length % 16;
  return full * 58 + (rest ? 42 + rest : 0);
}

size_t trcHexDump(size_t length, const uint8_t *data, TrcOut &out) {
  std::string s = "\t";
  char pair[8];
  for (size_t line = 0; line < length; line += 16) {
    size_t n = length - line < 16 ? length - line : 16;
    for (size_t j = 0; j < 16; ++j) {
      if (j < n) {
        std::snprintf(pair, sizeof pair, (j % 2) ? "%02x " : "%02x", data[line + j]);
        s += pair;
      } else {
        s += (j % 2) ? "   " : "  ";
      }
    }
    for (size_t j = 0; j < n; ++j) {
      uint8_t c = data[line + j];
      s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    s += "\n\t";
  }
  s.pop_back();  // the last tab
  return out.append(s);
}

size_t trcFormatRecord(const TrcRecord &rec, unsigned long number, TrcOut &out) {
  size_t before = out.text.size();
  unsigned product = (rec.id >> 24) & 0xFF, type = (rec.id >> 16) & 0xFF;
  unsigned component = (rec.id >> 8) & 0xFF, function = rec.id & 0xFF;
  int pi = trcProductIndex(product);
  char line[1024];
  if (pi < 0) {
    std::snprintf(line, sizeof line, "undefined product ID %u\n", product);
    out.append(line);
    trcHexDump(rec.dataLength, rec.data, out);
    return out.text.size() - before;
  }
  std::snprintf(line, sizeof line, "\n%lu\t%s %s %s %s (%u.%u.%u.%u)\n", number,
                trcProductName(pi), trcEventTypeName(pi, type).c_str(),
                trcComponentName(pi, component).c_str(),
                trcFunctionName(pi, component, function).c_str(), product, type, component,
                function);
  out.append(line);
  size_t consumed = 0;
  const TrcDataFormat levels[4] = {trcProductFormat(pi), trcEventFormat(pi, type),
                                   TrcDataFormat(), TrcDataFormat()};
  for (const TrcDataFormat &f : levels) {
    size_t left = rec.dataLength - consumed;
    if (f.length > 0 && static_cast<size_t>(f.length) > left) {
      trcHexDump(left, rec.data + consumed, out);
      return out.text.size() - before;
    }
    if (f.length > 0) {
      trcFormatFields(f.format, rec.data + consumed, static_cast<size_t>(f.length), out);
      consumed += static_cast<size_t>(f.length);
    } else if (f.length == -1) {
      out.append(f.format);
      const uint8_t *text = rec.data + consumed;
      size_t n = 0;
      while (n < left && text[n]) ++n;
      out.append(reinterpret_cast<const char *>(text), n);
      out.append("\n", 1);
      return out.text.size() - before;
    }
  }
  if (trcHasCallback(pi, component)) {
    int32_t tracePoint = rec.dataLength >= 20 ? static_cast<int32_t>(load_u32le(rec.data + 16)) : 0;
    size_t left = rec.dataLength - consumed;
    size_t used = trcFunctionData(type, function, tracePoint, rec.data + consumed, left, out);
    consumed += used < left ? used : left;
  }
  size_t left = rec.dataLength - consumed;
  if (trcHexDumpSize(left) <= out.remaining()) trcHexDump(left, rec.data + consumed, out);
  else out.append("\n\t...");
  return out.text.size() - before;
}

void trcFlowLine(const TrcRecord &rec, TrcOut &out) {
  unsigned product = (rec.id >> 24) & 0xFF, type = (rec.id >> 16) & 0xFF;
  unsigned component = (rec.id >> 8) & 0xFF, function = rec.id & 0xFF;
  int pi = trcProductIndex(product);
  if (pi < 0) {
    out.append("\n", 1);
    return;
  }
  char line[1024];
  std::snprintf(line, sizeof line, "%-10s %s", trcFunctionName(pi, component, function).c_str(),
                trcEventTypeName(pi, type).c_str());
  out.append(line);
  switch (type) {
    case 5: case 6: case 7: case 13: case 23: case 33: {
      if (rec.dataLength < 24) {
        out.append("\n", 1);
        break;
      }
      int32_t rc = static_cast<int32_t>(load_u32le(rec.data + 20));
      if (rc == 0) std::snprintf(line, sizeof line, "0\n");
      else std::snprintf(line, sizeof line, "%#06x = %d\n", static_cast<unsigned>(rc), rc);
      out.append(line);
      break;
    }
    default:
      out.append(rec.length > 32 ? "...\n" : "\n");
      break;
  }
}

namespace {

// The flow of one process and thread over the whole index.
void flowOne(const uint8_t *area, const std::vector<uint32_t> &index, int32_t pid, int32_t tid,
             const TrcSelection &sel, long first, long last, TrcSink &out, const char *outName,
             TrcSink &diag) {
  std::vector<int> depth(index.size(), 0);
  std::vector<bool> belongs(index.size(), false);
  uint16_t stack[kFlowStack];
  int top = -1, current = 0, minimum = 1;
  auto search = [&](uint16_t key) {
    for (int k = top; k >= 0; --k) {
      if (stack[k] == key) return k;
    }
    return -1;
  };
  for (size_t i = 0; i < index.size(); ++i) {
    TrcRecord r = trcRecordAt(area, index[i]);
    unsigned product = (r.id >> 24) & 0xFF;
    int32_t p = 0, t = 0;
    if ((product != 2 && product != 3) || !recordPid(r, &p, &t) || p != pid || t != tid) continue;
    belongs[i] = true;
    uint16_t key = static_cast<uint16_t>(r.id & 0xFFFF);
    FlowKind kind = flowKind((r.id >> 16) & 0xFF);
    int k = search(key);
    if (kind == FlowKind::inside && k >= 0) {
      current -= top - k;
      depth[i] = current;
      if (current < minimum) minimum = current;
      top = k;
    } else if (kind == FlowKind::entry || kind == FlowKind::inside) {
      depth[i] = ++current;
      if (top + 1 < kFlowStack) stack[++top] = key;
    } else if (k >= 0) {
      current -= top - k;
      depth[i] = current;
      if (current < minimum) minimum = current;
      current -= 1;
      top = k - 1;
    } else {
      depth[i] = current;
    }
  }
  TrcOut line(kFlowBuffer);
  long count = 0;
  for (long n = sel.backward ? last : first; sel.backward ? n >= first : n <= last;
       n += sel.backward ? -1 : 1) {
    size_t i = static_cast<size_t>(n - 1);
    if (!belongs[i]) continue;
    TrcRecord r = trcRecordAt(area, index[i]);
    if (!passesMask(sel.mask, r.id)) continue;
    line.text.clear();
    char number[32];
    std::snprintf(number, sizeof number, "%ld\t", n);
    line.append(number);
    for (int d = depth[i] - minimum; d > 0 && line.remaining() > 0; --d) line.append(" |", 2);
    trcFlowLine(r, line);
    writeOrFail(out, line.text.data(), line.text.size(), outName);
    ++count;
  }
  std::string summary;
  trcSprintf(summary, trcMessageText(306), count, static_cast<int>(pid), static_cast<int>(tid));
  diag.write(summary);
  diag.print("\n");
}

}  // namespace

void trcFormatLoaded(const TrcLoaded &loaded, const TrcSelection &sel, bool flow, TrcSink &out,
                     const char *outName, TrcSink &diag) {
  const uint8_t *h = loaded.header();
  uint32_t flags = static_cast<uint32_t>(trcHeaderField(h, offsetof(TrcHeader, flags)));
  uint32_t headerArea = static_cast<uint32_t>(trcHeaderField(h, offsetof(TrcHeader, areaSize)));
  bool full = trcHeaderField(h, offsetof(TrcHeader, fullFlag)) != 0;
  TrcWalk walk = trcWalkArea(loaded.area(), loaded.areaSize, headerArea,
                             (flags & TRC_FLAG_KEEPFIRST) != 0, full, diag);
  // A dump cut short ends inside the area its header names: the records up to the cut are
  // shown, and the cut is reported as a corrupt record (once).
  if (!(flags & TRC_FLAG_FILE) && loaded.areaSize < headerArea && !walk.corrupt) {
    walk.corrupt = true;
    diag.print("%s", trcMessageText(TRC_MSG_CORRUPT_RECORDS));
  }
  long count = static_cast<long>(walk.records.size());
  long last = sel.last;
  long first = sel.first;
  if (last < 0 || last > count) last = count;
  if (first <= 0) first = 1;
  if (last < first || count == 0) {
    diag.print("%s0\n", trcMessageText(304));
    return;
  }
  const uint8_t *area = loaded.area();
  if (!flow) {
    TrcOut text(kFormatBuffer);
    long formatted = 0;
    for (long n = sel.backward ? last : first; sel.backward ? n >= first : n <= last;
         n += sel.backward ? -1 : 1) {
      TrcRecord r = trcRecordAt(area, walk.records[static_cast<size_t>(n - 1)]);
      if (!passesFilter(r, sel)) continue;
      if (r.length > TRC_RECORD_OVERHEAD) {
        text.text.clear();
        trcFormatRecord(r, static_cast<unsigned long>(n), text);
        writeOrFail(out, text.text.data(), text.text.size(), outName);
      }
      ++formatted;
    }
    diag.print("%s%ld\n", trcMessageText(304), formatted);
    return;
  }
  if (sel.pid != -1 && sel.tid != -1) {
    flowOne(area, walk.records, sel.pid, sel.tid, sel, first, last, out, outName, diag);
    return;
  }
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (long n = first; n <= last; ++n) {
    TrcRecord r = trcRecordAt(area, walk.records[static_cast<size_t>(n - 1)]);
    int32_t p = 0, t = 0;
    if (!trcBitIsSet(sel.mask, (r.id >> 24) & 0xFF) || !recordPid(r, &p, &t)) continue;
    if (sel.pid != -1 && p != sel.pid) continue;
    bool known = false;
    for (const auto &pr : pairs) known = known || (pr.first == p && pr.second == t);
    if (!known && pairs.size() < kMaxPairs) pairs.emplace_back(p, t);
  }
  for (const auto &pr : pairs) {
    char heading[96];
    int n = std::snprintf(heading, sizeof heading, "\n\npid = %d; tid = %d;\n\n", pr.first,
                          pr.second);
    writeOrFail(out, heading, static_cast<size_t>(n), outName);
    flowOne(area, walk.records, pr.first, pr.second, sel, first, last, out, outName, diag);
  }
}

int trcParseSelection(const char *text, long *first, long *last) {
  int state = 1;
  long a = 1, b = -1;
  constexpr long kLimit = 0x7FFFFFFF;
  for (const char *p = text; *p; ++p) {
    char c = *p;
    switch (state) {
      case 1:
        if (isDigit(c)) {
          a = c - '0';
          state = 2;
        } else if (c == '-') {
          state = 3;
        } else {
          return std::strchr(p, '-') ? TRC_MSG_INCORRECT_FIRSTREC : TRC_MSG_INCORRECT_ONLYREC;
        }
        break;
      case 2:
        if (isDigit(c)) {
          a = a < kLimit / 10 ? a * 10 + (c - '0') : kLimit;
        } else if (c == '-') {
          state = 3;
        } else {
          return std::strchr(p, '-') ? TRC_MSG_INCORRECT_FIRSTREC : TRC_MSG_INCORRECT_ONLYREC;
        }
        break;
      case 3:
        if (!isDigit(c)) return TRC_MSG_INCORRECT_LASTREC;
        b = c - '0';
        state = 4;
        break;
      default:
        if (!isDigit(c)) return TRC_MSG_INCORRECT_LASTREC;
        b = b < kLimit / 10 ? b * 10 + (c - '0') : kLimit;
        break;
    }
  }
  if (state == 2) b = a;
  *first = a;
  *last = b;
  return 0;
}

int trcFormat(int argc, char **argv, bool flow) {
  const int usage = flow ? 4 : 5;
  if (argc == 2 && std::strcmp(argv[1], "-u") == 0) trcUsage(usage, -1);
  TrcSelection sel;
  const char *source = nullptr;
  const char *dest = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    auto value = [&]() -> const char * {
      if (i + 1 >= argc) trcUsage(usage, TRC_MSG_UNEXPECTED_END);
      return argv[++i];
    };
    if (std::strcmp(arg, "-p") == 0) {
      int32_t tid = -1;
      int fault = trcParsePidTid(value(), &sel.pid, &tid);
      if (fault) trcUsage(usage, fault);
      sel.tid = tid;
    } else if (std::strcmp(arg, "-m") == 0) {
      if (trcParseMask(value(), sel.mask) != 0) trcUsage(usage, TRC_MSG_INCORRECT_MASK);
    } else if (std::strcmp(arg, "-x") == 0) {
      int fault = trcParseSelection(value(), &sel.first, &sel.last);
      if (fault) trcUsage(usage, fault);
    } else if (std::strcmp(arg, "-r") == 0) {
      sel.backward = true;
    } else if (arg[0] == '-' && arg[1] != 0) {
      trcUsage(usage, TRC_MSG_INCORRECT_OPTION);
    } else if (!source) {
      source = arg;
    } else if (!dest) {
      dest = arg;
    } else {
      trcUsage(usage, TRC_MSG_TOO_MANY_ARGS);
    }
  }
  TrcLoaded loaded = trcReadTrace(source ? source : "-", true);
  FILE *stream = trcOpenOutput(dest);
  const char *outName = dest ? dest : "standard output";
  struct Closer {
    FILE *f;
    ~Closer() {
      if (f) std::fclose(f);
    }
  } closer{dest ? stream : nullptr};
  if (trcLoadTranslation() != 0) trcFatal("%s", trcMessageText(TRC_MSG_TRANSLATION));
  TrcFileSink out(stream);
  TrcFileSink diag(stderr);
  try {
    trcFormatLoaded(loaded, sel, flow, out, outName, diag);
  } catch (const std::bad_alloc &) {
    trcFatal("%s", trcMessageText(flow ? TRC_MSG_NOMEM_ASCII : TRC_MSG_NOMEM_INDEX));
  }
  if (std::fflush(stream) != 0 || std::ferror(stream)) {
    trcFatal(trcMessageText(TRC_MSG_WRITE), outName);
  }
  if (dest) {
    closer.f = nullptr;
    if (std::fclose(stream) != 0) trcFatal(trcMessageText(TRC_MSG_WRITE), outName);
  }
  return 0;
}

int trcFuzzTraceFile(const uint8_t *data, size_t size) {
  if (trcCheckImage(data, size, nullptr) != 0) return 0;
  TrcLoaded loaded;
  loaded.image.assign(data, data + size);
  loaded.areaSize = static_cast<uint32_t>(size - TRC_HEADER_SIZE);
  TrcNullSink out, diag;
  trcInfo(loaded.header(), out);
  TrcSelection sel;
  try {
    trcFormatLoaded(loaded, sel, false, out, "fuzz", diag);
    trcFormatLoaded(loaded, sel, true, out, "fuzz", diag);
  } catch (const TrcExit &) {
  }
  return 0;
}
