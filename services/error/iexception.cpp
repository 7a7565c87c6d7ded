// The exception base: text lines, error id, severity flag and locations.
//
// IException keeps everything by value (std::string, std::vector), so copies are independent
// and an exception can be thrown by value. Nothing here writes anywhere: describing and tracing
// an exception is the derived class's logExceptionData.
#include "services/error/iexception.h"

IExceptionLocation::IExceptionLocation(const char *fileName, const char *functionName,
                                       unsigned long lineNumber)
    : file_(fileName ? fileName : ""), function_(functionName ? functionName : ""),
      line_(lineNumber) {}

IException::IException(const char *text, unsigned long errorId, Severity severity)
    : texts_(1, std::string(text ? text : "")), errorId_(errorId), severity_(severity) {}

IException::~IException() = default;

const char *IException::text(size_t index) const {
  return index < texts_.size() ? texts_[index].c_str() : nullptr;
}

IException &IException::appendText(const char *text) {
  texts_.emplace_back(text ? text : "");
  return *this;
}

IException &IException::setSeverity(Severity severity) {
  severity_ = severity;
  return *this;
}

bool IException::isRecoverable() const { return severity_ == recoverable; }

IException &IException::addLocation(const IExceptionLocation &location) {
  locations_.push_back(location);
  return *this;
}

const IExceptionLocation *IException::locationAtIndex(size_t index) const {
  return index < locations_.size() ? &locations_[index] : nullptr;
}

const char *IException::name() const { return "IException"; }

IException &IException::logExceptionData() { return *this; }

const char *IException::what() const noexcept {
  return texts_.empty() ? "" : texts_[0].c_str();
}
