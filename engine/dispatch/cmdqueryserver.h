// QSXCmdQueryServer ("QSXQSERV"): answers the version and release of the master table header,
// a cheap probe of a running server.
#pragma once
#include "engine/dispatch/command.h"

class QSXCmdQueryServer : public QSXCmd {
public:
  explicit QSXCmdQueryServer(QSXSMEnvironment &env) : QSXCmd(env) {}
  // Reads nothing from `in`; writes item 2002 (version) and item 2003 (release), both unsigned
  // 16 bits, and returns 0.
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};
