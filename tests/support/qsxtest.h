// Helpers of the engine-service tests: what a call throws.
#pragma once
#include <string>

#include "services/error/exception.h"
#include "services/error/reason.h"

// Runs f and answers the error id of the QSXException it throws (0 when it throws none).
template <class F> unsigned long errorIdOf(F f) {
  try {
    f();
  } catch (const QSXException &e) {
    return e.errorId();
  }
  return 0;
}

// Runs f and answers the reason code of the QSXException it throws ("" when it throws none).
template <class F> std::string reasonOf(F f) {
  try {
    f();
  } catch (const QSXException &e) {
    return reasexc::getReasonCode(e.errorId());
  }
  return "";
}

// Runs f and answers the exception it throws (error id 0 when none).
template <class F> QSXException exceptionOf(F f) {
  try {
    f();
  } catch (const QSXException &e) {
    return e;
  }
  return QSXException(0);
}

// The first insert of the QSXException f throws ("" when none or no throw).
template <class F> std::string insertOf(F f) {
  try {
    f();
  } catch (const QSXException &e) {
    return e.insert(1) ? e.insert(1) : "";
  }
  return "";
}
