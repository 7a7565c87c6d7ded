// A scope guard that suspends the operator-new failure handler.
#pragma once
#include <new>

// Suspends the operator-new failure handler for its lifetime, so that an allocation made while an
// out-of-storage exception is being prepared fails plainly instead of re-entering the handler.
class QSXNewHandlerSuspension {
public:
  QSXNewHandlerSuspension() : saved_(std::set_new_handler(nullptr)) {}
  ~QSXNewHandlerSuspension() { std::set_new_handler(saved_); }
  QSXNewHandlerSuspension(const QSXNewHandlerSuspension &) = delete;
  QSXNewHandlerSuspension &operator=(const QSXNewHandlerSuspension &) = delete;

private:
  std::new_handler saved_;
};
