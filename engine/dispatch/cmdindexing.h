// The indexing message commands ("QSXSRCGIDXM", "QSXSRCDIDXM") and the document input table and
// indexing rules commands ("QSXSRCHGDIT", "QSXSRCHSDIT", "QSXSRCGIDXR", "QSXSRCSIDXR").
#pragma once
#include "engine/dispatch/command.h"

// Each Execute reads one item header and the index name first and returns 220
// (G_DATASTREAM_SYNTAX_ERROR), changing nothing, when the request ends before the items it
// needs; otherwise 0. The index is opened as the index factory does (1015, 1017, 1018, 1040,
// 1106); the table files raise their own errors (1000, 1002, 1003, 1009).

// "QSXSRCGIDXM": per message of the index's document error table, in file order: 550 'S', 551,
// 552, 106 (108 for reason "AD210"), 550 'E'. Under the index's indexing-message lock.
class QSXCmdGetIndexingMsgs : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXSRCDIDXM": empties the document error table and sets the document error count to 0,
// under the index's indexing-message lock.
class QSXCmdDelIndexingMsgs : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXSRCHGDIT": the entries of the document input table as stored, in one item 2065 (kind 0x41).
class QSXCmdGetDIT : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXSRCHSDIT": the data of the item after the index name become the table's entries; without
// that item 220. Entries that do not form a well-formed table are refused with QSXException 116
// and the table stays as it was.
class QSXCmdSetDIT : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXSRCGIDXR": 555 'S', 556, 115, 116 of the general default entry (14, 850, 6011 when the
// table has none), 115 = 819 and 557 for the default model of an index with structured document
// support, 555 'E'.
class QSXCmdGetIndexingRules : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};

// "QSXSRCSIDXR": the rules structure 555 'S', 556, 115, 116, optionally 115 + 557, 555 'E' is
// read whole and checked (116 for an item out of place) before the index is opened; then the
// rules are checked against the index (1073, 441, 491, 447, 448, 449), the default model is set
// and the general default entry stored.
class QSXCmdSetIndexingRules : public QSXCmd {
public:
  using QSXCmd::QSXCmd;
  unsigned short Execute(QSXDsBuffer &in, QSXDsBuffer &out) override;
};
