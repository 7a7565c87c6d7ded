// The function status, suspend and resume commands: "QSXGIDXS", "QSXSIDXS", "QSXSRCHSIDX" and
// "QSXSRCHRIDX".
#pragma once
#include "engine/dispatch/command.h"

// Each Execute reads one item header, the index name and its command's items and returns 220
// (G_DATASTREAM_SYNTAX_ERROR) when the request ends before them, when a number item is not
// exactly 7 bytes, or when a function code lies outside 1 to 5; otherwise 0. Failures of the
// administration view and the catalog pass on as QSXException (1015, 1017, 1018; 1040 while
// the index is suspended; 1047, 1048 for a suspension that is refused; 1003 for a failed write).

// "QSXGIDXS": function code → 81 or 82; 83 and 551 when in error; 84, 85 and 86 when set.
// Behind them, while a cause of a failure of the index's work is kept beside the instance
// (qsxFunctionFault: the file and the system's reason that stopped a function, or refused a
// request or a start), 553 with the milliseconds since it was kept (unsigned 32 bits) and 106
// with its text (1 to 1024 bytes, no control characters); a reader that knows only the items
// before them passes over both.
class QSXCmdGetIndexFunctionStatus : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXSIDXS": function code and action (1 enable, 2 disable, 3 clear the error state; any other
// changes nothing); the administration data are written back in every case.
class QSXCmdSetIndexFunctionStatus : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXSRCHSIDX": a mode item whose first byte is 0 (suspend completely) or 1 (for writing only);
// any other mode, and a mode item without data, change nothing.
class QSXCmdSuspendIndex : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXSRCHRIDX": makes a suspended index active again (an active one stays as it is).
class QSXCmdResumeIndex : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};
