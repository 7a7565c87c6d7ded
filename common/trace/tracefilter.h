// The general trace facility's filter (CoClTraceFilter) and settings record (CoClTraceSettings).
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/trace/traceentry.h"

// What is traced: detail (initially LOW), process id and thread id (0 = any), and one bit per
// component id 0..255 (initially all set). A plain record (trivially copyable), so that a
// settings object can keep it in memory given to it.
class CoClTraceFilter {
public:
  CoClTraceFilter() { init(); }
  // Detail LOW, any process and thread, every component id enabled.
  void init();

  // "HIGH", "MED" or "LOW" (the first four characters, any letter case) give 3, 2, 1; any other
  // text (or null) gives 0, OFF.
  void setDetail(const char *text);
  void setDetail(CoEnTraceDetail detail) { m_detail = detail; }
  CoEnTraceDetail getDetail() const { return static_cast<CoEnTraceDetail>(m_detail); }

  // A decimal text (leading digits; none or null gives 0 = any). Values saturate at 2^32 - 1.
  void setProcessId(const char *text);
  void setThreadId(const char *text);
  void setProcessId(uint32_t id) { m_processId = id; }
  void setThreadId(uint32_t id) { m_threadId = id; }
  uint32_t getProcessId() const { return m_processId; }
  uint32_t getThreadId() const { return m_threadId; }

  void enableComponentId(uint8_t id);
  void disableComponentId(uint8_t id);
  void enableAllComponentIds();
  void disableAllComponentIds();
  bool isComponentIdEnabled(uint8_t id) const;
  // Sets or clears the bits first..last: nothing for first 0; last 0 means first; last above 255
  // means 255; nothing when last < first.
  void setComponentIdSet(unsigned long first, unsigned long last, bool enable);
  // Applies a component-id set text: digits form the current first id (after '.' the last);
  // '*' the range 1..255; '+' enables, '-' disables; ',' applies the range and starts a new one
  // in enabling mode; other characters are skipped; the last range is applied at the end.
  void enableComponentIds(const char *text);
  // True when any id 1..255 is disabled.
  bool usesCompIdFilter() const;

private:
  uint32_t m_detail;
  uint32_t m_processId;
  uint32_t m_threadId;
  uint8_t m_componentIds[32];
};
static_assert(std::is_trivially_copyable<CoClTraceFilter>::value, "filter is a plain record");
static_assert(sizeof(CoClTraceFilter) == 44, "filter record size");

// The settings record: tag 17231, flags (bit 0 compression, bit 1 autosave, bit 2 autoclear)
// and the filter.
struct CoTraceSettingsRecord {
  uint32_t tag;
  uint32_t flags;
  CoClTraceFilter filter;
};
static_assert(std::is_trivially_copyable<CoTraceSettingsRecord>::value, "plain record");
static_assert(sizeof(CoTraceSettingsRecord) == 52, "settings record size");

// The trace settings of one environment, kept in the object's own storage or in memory that
// the caller gives (and keeps alive longer than the object).
class CoClTraceSettings {
public:
  static constexpr uint32_t TAG = 17231;
  enum : uint32_t { FLAG_COMPRESSION = 1, FLAG_AUTOSAVE = 2, FLAG_AUTOCLEAR = 4 };

  CoClTraceSettings();
  // REQUIRES: memory holds sizeof(CoTraceSettingsRecord) bytes, aligned for it.
  explicit CoClTraceSettings(void *memory);
  CoClTraceSettings(const CoClTraceSettings &) = delete;
  CoClTraceSettings &operator=(const CoClTraceSettings &) = delete;

  // Writes the tag, clears the flags and sets the filter to its initial state.
  void init();
  void enableCompression(bool on) { setFlag(FLAG_COMPRESSION, on); }
  void enableAutosave(bool on) { setFlag(FLAG_AUTOSAVE, on); }
  void enableAutoclear(bool on) { setFlag(FLAG_AUTOCLEAR, on); }
  bool isCompressionEnabled() const { return (m_rec->flags & FLAG_COMPRESSION) != 0; }
  bool isAutosaveEnabled() const { return (m_rec->flags & FLAG_AUTOSAVE) != 0; }
  bool isAutoclearEnabled() const { return (m_rec->flags & FLAG_AUTOCLEAR) != 0; }
  uint32_t getFlags() const { return m_rec->flags; }
  uint32_t getTag() const { return m_rec->tag; }

  void setDetailLevel(const char *text) { m_rec->filter.setDetail(text); }
  // Disables every component id, then applies the set text.
  void initComponentIds(const char *text);

  CoClTraceFilter &getFilter() { return m_rec->filter; }
  const CoClTraceFilter &getFilter() const { return m_rec->filter; }

private:
  void setFlag(uint32_t flag, bool on);
  CoTraceSettingsRecord m_own;
  CoTraceSettingsRecord *m_rec;
};
