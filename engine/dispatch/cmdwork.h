// The document scheduling and index work commands ("QSXSRCHIDOC", "QSXCLRIQ", "QSXUPDAT",
// "QSXREORG", "QSXSACLE") and the search commands ("QSXSRCHSRCH", "QSXSRCHISRC").
#pragma once
#include "engine/dispatch/command.h"
#include "engine/dispatch/frames.h"

// Each Execute reads one item header and the index name first and returns 220
// (G_DATASTREAM_SYNTAX_ERROR), changing nothing, when the request ends before the items it
// needs; otherwise 0 (the search: the result's return code). The index object is made by the
// index factory (1015, 1017, 1018, 1106, 446); its failures pass on as QSXException.

// "QSXSRCHIDOC": document items 510 (index, kind 0xC6) and 520 (remove, kind 0xC4) up to the
// header 2007 'E' become requests appended to the index's request queue, in order, under its
// queue controller. An empty list returns 0 without opening the index; any other codepoint
// throws 424 before anything is queued.
class QSXCmdScheduleDocument : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXCLRIQ": empties the index's request queue (the index object reports every dropped request
// to the library's status file when the library takes status reports).
class QSXCmdClearScheduledDocuments : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXUPDAT", "QSXREORG", "QSXSACLE": start the function in the background program and return
// once it has taken the index over. The update of an index with document models but no default
// model throws 1033 before anything starts.
class QSXCmdUpdateIndex : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};
class QSXCmdReorgIndex : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};
class QSXCmdCleanUpIndex : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXSRCHSRCH" (flag 0) and "QSXSRCHISRC" (flag 1, with the caller's connection block): item
// header, item 2 (ignored), the index name, item 4 (ignored, only when the name is no leading
// part of "$$MSTR$$"), then the query input. A name that is a leading part of "$$MSTR$$"
// (the empty name included) searches every index and returns 0; any other name runs one
// session, whose result (index part and result part) is written also when the session cannot
// start, and returns the result's return code.
class QSXCmdSearch : public QSXCmd {
public:
  QSXCmdSearch(QSXSMEnvironment &env, ComABlockS *connection, int flag)
      : QSXCmd(env), flag_(flag), connection_(connection) {}
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;

private:
  unsigned short search(QSXDsBuffer &in, QSXDsBuffer &out);

  int flag_;
  ComABlockS *connection_;  // not owned; not used by the search itself
};
