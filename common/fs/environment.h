// Environment variables of the process: OsClEnvironmentVariableABase and its two kinds.
#pragma once

// A variable by name. Nothing is cached: every query reads the environment. The environment is
// process-wide state: set variables only while no other thread reads or sets any.
class OsClEnvironmentVariableABase {
public:
  enum { MAX_NAME = 40, ASSIGNMENT_SIZE = 303 };

  // Keeps the name. A name longer than MAX_NAME characters (or containing '=') is refused: the
  // object then reads as unset and every setter fails.
  explicit OsClEnvironmentVariableABase(const char *name);
  virtual ~OsClEnvironmentVariableABase() = default;

  // The current value, or null when the variable is not set. The text belongs to the environment.
  const char *getValue() const;
  bool hasValue() const { return getValue() != nullptr; }
  // The value is "ON", "YES", "TRUE" or "1", ignoring letter case; false when not set.
  bool hasValueEnabled() const;
  // Replaces the name (same rule as the constructor).
  void initName(const char *name);
  const char *getName() const { return name_; }

  // Sets the variable to `value` for this process and the programs it starts; a null value
  // removes it. The assignment text "name=value" is kept in the object. False when the name was
  // refused, name and value together exceed 301 characters, or the environment refuses.
  [[nodiscard]] bool setNewValue(const char *value);
  // The current value (empty when unset) followed directly by `text`.
  [[nodiscard]] bool appendValue(const char *text);
  // Removes the variable.
  [[nodiscard]] bool resetValue() { return setNewValue(nullptr); }
  // The last assignment text handed to the environment ("" when none).
  const char *getAssignment() const { return assignment_; }

protected:
  char name_[MAX_NAME + 1];
  char assignment_[ASSIGNMENT_SIZE];
  bool nameValid_ = false;
};

// A variable that is set as it is built.
class OsClEnvironmentVariable : public OsClEnvironmentVariableABase {
public:
  explicit OsClEnvironmentVariable(const char *name) : OsClEnvironmentVariableABase(name) {}
  OsClEnvironmentVariable(const char *name, const char *value);
};

// A variable only read.
class OsClEnvironmentVariableQueryOnly : public OsClEnvironmentVariableABase {
public:
  OsClEnvironmentVariableQueryOnly() : OsClEnvironmentVariableABase("?") {}
  explicit OsClEnvironmentVariableQueryOnly(const char *name) : OsClEnvironmentVariableABase(name) {}
  explicit OsClEnvironmentVariableQueryOnly(const OsClEnvironmentVariableABase &other)
      : OsClEnvironmentVariableABase(other.getName()) {}
  void setNewName(const char *name) { initName(name); }
};
