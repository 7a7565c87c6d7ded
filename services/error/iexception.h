// The exception base of all class-based code: IExceptionLocation and IException.
#pragma once
#include <cstddef>
#include <exception>
#include <string>
#include <vector>

// One source location through which an exception passed: file (module) name, function (method
// signature text) and line. Copies are independent.
class IExceptionLocation {
public:
  IExceptionLocation(const char *fileName = nullptr, const char *functionName = nullptr,
                     unsigned long lineNumber = 0);

  // The stored texts; never null (an absent text is empty).
  const char *fileName() const { return file_.c_str(); }
  const char *functionName() const { return function_.c_str(); }
  unsigned long lineNumber() const { return line_; }

private:
  std::string file_;
  std::string function_;
  unsigned long line_;
};

// The base of QSXException: ordered text lines (one after construction), an error id, a severity
// flag and an ordered list of locations. Copyable; copies own their lines and locations. Derives
// from std::exception so that a catch-all ladder can log what() (text line 0).
class IException : public std::exception {
public:
  // Severity flag: 0 marks a severe exception, 1 an ordinary (recoverable) one.
  enum Severity { unrecoverable = 0, recoverable = 1 };

  // Builds the exception with one text line (a null text gives an empty line).
  IException(const char *text, unsigned long errorId = 0, Severity severity = unrecoverable);
  IException(const IException &) = default;
  IException &operator=(const IException &) = default;
  ~IException() override;

  // Text lines: index 0 is the first; null for an index at or beyond the count.
  size_t textCount() const { return texts_.size(); }
  const char *text(size_t index = 0) const;
  // Appends one more text line.
  IException &appendText(const char *text);

  unsigned long errorId() const { return errorId_; }

  // Severity: setter, and the virtual query (true for an ordinary exception).
  IException &setSeverity(Severity severity);
  virtual bool isRecoverable() const;

  // Locations: add appends (index 0 is the first added); locationAtIndex answers null for an
  // index at or beyond the count.
  virtual IException &addLocation(const IExceptionLocation &location);
  size_t locationCount() const { return locations_.size(); }
  const IExceptionLocation *locationAtIndex(size_t index) const;

  // The class name that the description reports.
  virtual const char *name() const;
  // Writes the exception's description; the base writes nothing.
  virtual IException &logExceptionData();

  // std::exception: text line 0.
  const char *what() const noexcept override;

private:
  std::vector<std::string> texts_;
  unsigned long errorId_;
  Severity severity_;
  std::vector<IExceptionLocation> locations_;
};
