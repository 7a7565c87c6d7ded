// QSXFunctionStatus: the read and write view of one function's status record that the
// administration object hands to the commands.
#pragma once
#include "engine/server/atentry.h"

// Remembers in change flags what was changed since the flags were last cleared (bit 0: enabled
// or disabled; bit 1: error reset), so that only those changes are merged into the shared entry.
class QSXFunctionStatus {
public:
  explicit QSXFunctionStatus(QSXAtCtr *record) : record_(record) { clearFlags(); }
  virtual ~QSXFunctionStatus() = default;
  virtual void clearFlags() { flags_ = 0; }

  void enable() {
    record_->_disableTime.init();
    flags_ |= 1;
  }
  void disable() {
    record_->_disableTime.refresh();
    flags_ |= 1;
  }
  // Unsets the error time (the reason keeps its value).
  void resetError() {
    record_->_errorTime.init();
    flags_ |= 2;
  }
  bool isEnabled() const { return record_->_disableTime.isReseted() != 0; }
  bool isInError() const { return record_->_errorTime.isReseted() == 0; }
  bool isInProcess() const { return record_->_startTime.isReseted() == 0; }
  const QSXTime &get_startTime() const { return record_->_startTime; }
  const QSXTime &get_lastStartTime() const { return record_->_lastStartTime; }
  const QSXTime &get_lastStopTime() const { return record_->_lastStopTime; }
  const QSXReason &get_error() const { return record_->_reason; }
  unsigned long get_flags() const { return flags_; }
  QSXAtCtr *get_record() const { return record_; }

private:
  QSXAtCtr *record_;
  unsigned long flags_ = 0;
};
