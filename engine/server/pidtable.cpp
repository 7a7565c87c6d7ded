// qsxepcel: the process table of an instance.
//
// Layout: a shared sequence (see shseq.h) with a 16-byte user header {max foreground, max
// background, foreground count, background count} and 40-byte slots (36-byte record + free word):
//   0 position u32 (1-based master slot) | 4 pid i32 | 8 type u8 | 9 pad 3 | 12 index ID 12 |
//   24 process start time u32 low, 28 u32 high (clock ticks since boot) | 32 thread id u32
// Invariant: the foreground count equals the number of type 0 entries, the background count the
// number of type 1 and type 2 entries (a reservation and its take-over are one slot and one
// count). Giving back a reservation lowers the background count.
#include "engine/server/pidtable.h"

#include <ostream>
#include <string>

#include "engine/server/settings.h"
#include "services/error/exception.h"

namespace {
const char kModule[] = "qsxepcel";
const char kAdd[] = "QSXShPidEntryList::add(const QSXShPidEntry&,QSXShSeq<QSXShPidEntry,int>::Cursor&)";
} // namespace

void QSXShPidEntry::reset() {
  position_ = 0;
  pid_ = 0;
  type_ = 0;
  pad_[0] = pad_[1] = pad_[2] = 0;
  indexID_ = QSXIndexID();
  startLow_ = startHigh_ = 0;
  tid_ = 0;
}

QSXShPidEntryList::QSXShPidEntryList(const QSXSettings &settings) : settings_(&settings) {}

QSXShPidEntryList::QSXShPidEntryList(const QSXSharedKey &key, const QSXSettings &settings,
                                     unsigned long capacity)
    : QSXShSeq<QSXShPidEntry, int>(key, capacity), settings_(&settings) {}

void QSXShPidEntryList::init(QSXProxySrvAccessMode mode) {
  maxFore_ = static_cast<uint32_t>(settings_->MaxForegroundProcesses);
  maxBack_ = static_cast<uint32_t>(settings_->MaxBackgroundProcesses);
  set_headerSize(sizeof(QSXShPidHeader));
  QSXShSeq<QSXShPidEntry, int>::init(mode);
  if (mode != QSX_PROXY_SERVER && mode != QSX_PROXY_CLIENT) return;
  if (header() == nullptr || headerSize_ != sizeof(QSXShPidHeader))
    QSX_THROW(kModule, "QSXShPidEntryList::init(QSXProxySrvAccessMode)", 1100, "no process header");
  if (mode == QSX_PROXY_SERVER) {
    header()->maxForeground = maxFore_;
    header()->maxBackground = maxBack_;
    header()->foreground = 0;
    header()->background = 0;
  } else {
    maxFore_ = header()->maxForeground;
    maxBack_ = header()->maxBackground;
  }
}

bool QSXShPidEntryList::add(const QSXShPidEntry &e, Cursor &cursor) {
  requireAttached("add(const QSXShPidEntry&,Cursor&)");
  QSXShPidHeader *h = header();
  switch (e.get_processType()) {
  case QSX_PID_FOREGROUND:
    if (h->foreground >= maxFore_) QSX_THROW(kModule, kAdd, 1110);
    if (!QSXShSeq<QSXShPidEntry, int>::add(e, cursor)) return false;
    h->foreground = h->foreground + 1;
    return true;
  case QSX_PID_BACKGROUND_RESERVED:
    if (h->background >= maxBack_) QSX_THROW(kModule, kAdd, 1111);
    if (!QSXShSeq<QSXShPidEntry, int>::add(e, cursor)) return false;
    h->background = h->background + 1;
    return true;
  case QSX_PID_BACKGROUND: {
    Cursor c(*this);
    for (bool more = setToFirst(c); more; more = setToNext(c)) {
      QSXShPidEntry &slot = elementAt(c);
      if (slot.get_processType() == QSX_PID_BACKGROUND_RESERVED &&
          slot.get_indexID() == e.get_indexID()) {
        slot = e;
        cursor.set_position(c.get_position());
        return true;
      }
    }
    QSX_THROW(kModule, kAdd, 1113);
  }
  default:
    return true;
  }
}

void QSXShPidEntryList::removeAt(const Cursor &cursor) {
  const QSX_PID_PROCESS_TYPE type = elementAt(cursor).get_processType();
  QSXShSeq<QSXShPidEntry, int>::removeAt(cursor);
  QSXShPidHeader *h = header();
  if (type == QSX_PID_FOREGROUND) {
    if (h->foreground > 0) h->foreground = h->foreground - 1;
  } else if (type == QSX_PID_BACKGROUND || type == QSX_PID_BACKGROUND_RESERVED) {
    if (h->background > 0) h->background = h->background - 1;
  }
}

std::ostream &operator<<(std::ostream &os, const QSXShPidEntry &e) {
  os << " index name          : " << std::string(e.get_indexID().get_value(), e.get_indexID().get_length()) << '\n';
  os << " Position            : " << e.get_position() << '\n';
  os << " Pid                 : " << e.get_pid() << '\n';
  os << " Tid                 : " << e.get_tid() << '\n';
  os << " Process type        : " << int(e.get_processType()) << '\n';
  return os;
}
