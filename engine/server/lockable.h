// QSXLockable, the interface of every inter-process lock of the server, and QSXLockGuard, the
// scoped guard that gives back exactly the locks it took.
#pragma once

class QSXLockable {
public:
  virtual ~QSXLockable() = default;
  // Takes the lock (throws the lock's QSXException when it cannot).
  virtual void lock() = 0;
  virtual void unlock() = 0;
  // How many locks the object holds now.
  virtual int get_lockCount() const = 0;
};

// Takes the target's lock when built and gives back in its destructor as many locks as it still
// counts. One thread only; the exclusion between processes comes from the target.
class QSXLockGuard : public QSXLockable {
public:
  // Mode 1: an exception of the target's lock passes out of the constructor. Any other mode: it
  // is dropped and the guard holds no lock.
  QSXLockGuard(QSXLockable &target, int mode = 1);
  // Same target, no lock held.
  QSXLockGuard(const QSXLockGuard &o) : count_(0), target_(o.target_) {}
  QSXLockGuard &operator=(const QSXLockGuard &) = delete;
  // Unlocks as often as the count says; an unlock that fails is logged, never thrown.
  ~QSXLockGuard() override;

  void lock() override;
  void unlock() override;
  int get_lockCount() const override { return count_; }

private:
  int count_;
  QSXLockable *target_;
};
