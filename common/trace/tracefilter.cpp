// The general trace facility's filter and settings record.
//
// Purpose: CoClTraceFilter decides which events are recorded (by the instance) and which
// records are printed (by the formatter); CoClTraceSettings adds the compression, autosave and
// autoclear flags and is read from the environment variables by the environment.
//
// Design: both are plain records (trivially copyable, sizes checked in the header) so that a
// settings object can live in memory given to it. Component ids are one bit each, id i at byte
// i / 8, bit i % 8.
//
// Invariants:
//   (1) after init the filter is detail LOW, process 0 and thread 0 (any), all ids enabled;
//   (2) setComponentIdSet never touches a bit outside 1..255 (id 0 is always traced).
#include "common/trace/tracefilter.h"

#include <cstring>
#include <strings.h>

namespace {

// Leading decimal digits of text, saturating at 2^32 - 1; 0 for none or null.
uint32_t parseDecimal(const char *text) {
  uint64_t v = 0;
  if (text) {
    for (const char *p = text; *p >= '0' && *p <= '9'; ++p) {
      v = v * 10 + static_cast<unsigned>(*p - '0');
      if (v > 0xFFFFFFFFu) return 0xFFFFFFFFu;
    }
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

void CoClTraceFilter::init() {
  m_detail = CO_TRACE_DETAIL_LOW;
  m_processId = 0;
  m_threadId = 0;
  enableAllComponentIds();
}

void CoClTraceFilter::setDetail(const char *text) {
  if (text && strncasecmp(text, "HIGH", 4) == 0) m_detail = CO_TRACE_DETAIL_HIGH;
  else if (text && strncasecmp(text, "MED", 4) == 0) m_detail = CO_TRACE_DETAIL_MED;
  else if (text && strncasecmp(text, "LOW", 4) == 0) m_detail = CO_TRACE_DETAIL_LOW;
  else m_detail = CO_TRACE_DETAIL_OFF;
}

void CoClTraceFilter::setProcessId(const char *text) { m_processId = parseDecimal(text); }
void CoClTraceFilter::setThreadId(const char *text) { m_threadId = parseDecimal(text); }

void CoClTraceFilter::enableComponentId(uint8_t id) {
  m_componentIds[id / 8] |= static_cast<uint8_t>(1u << (id % 8));
}
void CoClTraceFilter::disableComponentId(uint8_t id) {
  m_componentIds[id / 8] &= static_cast<uint8_t>(~(1u << (id % 8)));
}
void CoClTraceFilter::enableAllComponentIds() { std::memset(m_componentIds, 0xFF, sizeof m_componentIds); }
void CoClTraceFilter::disableAllComponentIds() { std::memset(m_componentIds, 0, sizeof m_componentIds); }
bool CoClTraceFilter::isComponentIdEnabled(uint8_t id) const {
  return (m_componentIds[id / 8] >> (id % 8)) & 1u;
}

void CoClTraceFilter::setComponentIdSet(unsigned long first, unsigned long last, bool enable) {
  if (first == 0) return;
  if (last == 0) last = first;
  if (last > 255) last = 255;
  for (unsigned long id = first; id <= last; ++id) {
    if (enable) enableComponentId(static_cast<uint8_t>(id));
    else disableComponentId(static_cast<uint8_t>(id));
  }
}

void CoClTraceFilter::enableComponentIds(const char *text) {
  if (!text) return;
  unsigned long first = 0, last = 0;
  bool enable = true, toLast = false, inNumber = false;
  for (const char *p = text; *p; ++p) {
    char c = *p;
    if (c >= '0' && c <= '9') {
      unsigned long &target = toLast ? last : first;
      if (!inNumber) target = 0;
      if (target < 100000) target = target * 10 + static_cast<unsigned>(c - '0');
      inNumber = true;
      continue;
    }
    inNumber = false;
    switch (c) {
      case '.': toLast = true; break;
      case '*': first = 1; last = 255; break;
      case '+': enable = true; break;
      case '-': enable = false; break;
      case ',':
        setComponentIdSet(first, last, enable);
        first = last = 0;
        toLast = false;
        enable = true;
        break;
      default: break;
    }
  }
  setComponentIdSet(first, last, enable);
}

bool CoClTraceFilter::usesCompIdFilter() const {
  for (unsigned id = 1; id <= 255; ++id)
    if (!isComponentIdEnabled(static_cast<uint8_t>(id))) return true;
  return false;
}

CoClTraceSettings::CoClTraceSettings() : m_own(), m_rec(&m_own) { init(); }

CoClTraceSettings::CoClTraceSettings(void *memory)
    : m_own(), m_rec(memory ? static_cast<CoTraceSettingsRecord *>(memory) : &m_own) {
  init();
}

void CoClTraceSettings::init() {
  m_rec->tag = TAG;
  m_rec->flags = 0;
  m_rec->filter.init();
}

void CoClTraceSettings::setFlag(uint32_t flag, bool on) {
  if (on) m_rec->flags |= flag;
  else m_rec->flags &= ~flag;
}

void CoClTraceSettings::initComponentIds(const char *text) {
  m_rec->filter.disableAllComponentIds();
  m_rec->filter.enableComponentIds(text);
}
