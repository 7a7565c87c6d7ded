// The index information commands ("QSXGIXIF", "QSXSRCHGIXE", "QSXSRCHGIXN", "QSXGIXMF") and the
// administration table query "QSXQADMT" with its writer QSXGetIndexInfo. None changes anything.
#pragma once
#include "engine/dispatch/command.h"

class QSXSrchIndex;

// Each Execute reads one item header and the index name item (none for "QSXSRCHGIXN") and
// returns 220 (G_DATASTREAM_SYNTAX_ERROR) without a reply item when the request ends before
// them; otherwise 0. Failures of the catalog and the administration view pass on as
// QSXException (1015, 1017, 1018 for an index the catalog does not give; 1106 for a type
// without an index class).

// "QSXGIXIF": the description of one index: type items (62, 72, 69), 70, 63, 64, 67, 68, then
// 65, 115 + 61 and 115 + 66 when not empty.
class QSXCmdGetIndexInfo : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXSRCHGIXE": 73 access status (2 active, 3 read-only, 0 suspended), 74 queue length, 75
// and 76 document counts, 77 indexing messages. A suspended index is answered from its
// administration file, whose element cannot be attached while it is suspended.
class QSXCmdGetIndexStatus : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXSRCHGIXN": per registered index of the master file 50 'S', 60, 65 (not empty), 50 'E'.
class QSXCmdListIndexes : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXGIXMF": 2075 'S', 115 = 850, one 2076 per line of the index's models file, 2075 'E'. A
// missing file, and an index without structured document support, give no line; a line of 512
// characters or more is sent cut to 511; a last line without line feed is not sent.
class QSXCmdGetModelFile : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXQADMT": the administration data as the opened index sees them (QSXGetIndexInfo).
class QSXCmdQueryAT : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// Writes 60 (index name), 62 (1, 3, 6 for type 7, 5 for types 5 and 6; none for other types),
// 70 = 1 with structured document support, 64 (server library service), 63 (client library
// service) and 65 (library id), the last three also when empty. The index is not owned.
class QSXGetIndexInfo {
public:
  explicit QSXGetIndexInfo(QSXSrchIndex *index) : index_(index) {}
  void write(QSXDsBuffer &out);

private:
  QSXSrchIndex *index_;
};
