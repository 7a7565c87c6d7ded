// QSXCmd: the base of the server command classes.
#pragma once

class QSXDsBuffer;
class QSXSMEnvironment;

// A server command: created per request by the dispatcher with the process's environment,
// executed once and deleted. Execute reads the command's parameter items from `in` (after the
// envelope), writes its reply items into `out` and returns the request's return code; failures
// other than a return code leave as QSXException, which the command does not catch.
class QSXCmd {
public:
  explicit QSXCmd(QSXSMEnvironment &env) : environment_(&env) {}
  QSXCmd(const QSXCmd &) = delete;
  QSXCmd &operator=(const QSXCmd &) = delete;
  virtual unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) = 0;
  virtual ~QSXCmd() = default;

protected:
  QSXSMEnvironment &environment() const { return *environment_; }

private:
  QSXSMEnvironment *environment_;  // not owned
};
