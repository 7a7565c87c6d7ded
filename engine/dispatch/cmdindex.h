// The commands that create, register, deregister, delete and clear an index ("QSXCRIDX",
// "QSXREIDX", "QSXDRIDX", "QSXDLIDX", "QSXCLIDX").
#pragma once
#include "engine/dispatch/command.h"

class QSXSMEnvironment;
class QSXLocation;

// Each Execute returns 0 when done, 65535 when the loop commands (create, register,
// deregister) meet an item they do not take, and 220 (G_DATASTREAM_SYNTAX_ERROR) when the
// request ends before its items do (nothing is created or changed then). Every other failure
// leaves as QSXException.
//
// The data and work paths of create and register are taken only when they are absolute, free
// of NUL bytes, normalised (no empty, "." or ".." component) and lie strictly below the
// instance directory or below one of the index roots of the instance's settings (section
// Instance, key "IndexRoots": absolute directories separated by ','); any other path gives
// QSXException 1021 naming it, before anything is made. So no request writes or deletes
// outside the instance's directories.

// "QSXCRIDX": the description of a new index from its items, then the creation through the
// catalog with the file service of the index type.
class QSXCmdCreateIndex : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXREIDX": registers the index whose files lie in the given paths and replies item 60 with
// the name its administration table holds.
class QSXCmdRegisterIndex : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXDRIDX": the catalog forgets the index; its files stay.
class QSXCmdDeregisterIndex : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXDLIDX": the catalog forgets the index and deletes its files.
class QSXCmdDeleteIndex : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXCLIDX": the index stays registered and loses its indexed content: the index object of its
// type suspends it, has the engine delete its content files, resets its counts and resumes it.
class QSXCmdClearIndex : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// True when `path` (a location's text) lies strictly below the instance directory or below
// one of the index roots that the instance's settings name.
bool qsxIsUnderIndexRoot(QSXSMEnvironment &env, const char *path);
