// QSXRefCountLink<T>: the engine's counted link to an object that several holders of one process
// share; the count lives in the target (QSXRefCountTarget).
#pragma once

// Throws QSXException 1049 when a target already has 65535 links (the count is 16 bits wide).
[[noreturn]] void qsxRefCountOverflow();

// Base of every link target: the 16-bit reference count, 0 after construction, changed only by
// links. Copying a target does not copy its count.
class QSXRefCountTarget {
public:
  QSXRefCountTarget() = default;
  QSXRefCountTarget(const QSXRefCountTarget &) {}
  QSXRefCountTarget &operator=(const QSXRefCountTarget &) { return *this; }
  unsigned short get_refCount() const { return _refCount; }

private:
  template <class T> friend class QSXRefCountLink;
  unsigned short _refCount = 0;
};

// A pointer that owns its target together with the other links to it: the link that brings the
// count back to 0 deletes the target (through its virtual destructor when it has one). One thread
// only; the count is not atomic. T derives from QSXRefCountTarget.
template <class T> class QSXRefCountLink {
public:
  QSXRefCountLink() = default;
  // Takes the pointer; raises the target's count (1049 when it would pass 65535).
  QSXRefCountLink(T *target) : target_(target) { retain(target_); }
  QSXRefCountLink(const QSXRefCountLink &o) : target_(o.target_) { retain(target_); }
  // Raises the new target's count first, then releases the old one, so assigning a link to
  // itself or to another link of the same target keeps the target alive.
  QSXRefCountLink &operator=(const QSXRefCountLink &o) {
    retain(o.target_);
    T *old = target_;
    target_ = o.target_;
    release(old);
    return *this;
  }
  ~QSXRefCountLink() { release(target_); }

  // The target, unchecked (null for an empty link). Borrowed: hold a link while using it.
  T *operator->() const { return target_; }
  T *get() const { return target_; }
  bool isNull() const { return target_ == nullptr; }

private:
  static void retain(T *t) {
    if (!t) return;
    QSXRefCountTarget &c = *t;
    if (c._refCount == 0xffff) qsxRefCountOverflow();
    ++c._refCount;
  }
  static void release(T *t) {
    if (!t) return;
    QSXRefCountTarget &c = *t;
    if (c._refCount > 0 && --c._refCount == 0) delete t;
  }

  T *target_ = nullptr;
};
