// QSXRequestControl: the dispatcher of every server request. It reads the request envelope,
// finds the command by its EBCDIC name in the table of 34 commands, creates the command and
// runs it.
#pragma once
#include <memory>

#include "engine/dispatch/command.h"
#include "engine/dispatch/dsbuffer.h"
#include "services/buffer/dsitem.h"

class QSXSMEnvironment;

// The number of commands and the bytes of one name slot (EBCDIC, NUL-padded).
const unsigned QSX_CMD_COUNT = 34;
const unsigned QSX_CMD_SLOT = 12;

// Creates the command of one table row. `connection` and `flag` are the caller's connection
// block and 1 for "QSXSRCHISRC"; null and 0 for every other row.
typedef QSXCmd *(*QSXCmdFactory)(QSXSMEnvironment &env, ComABlockS *connection, int flag);

// The name slot of row `row` (0-based, table order), or null behind the table.
const char *qsxCommandSlot(unsigned row);
// The row whose slot begins with the `length` bytes of `name` (the first such row in table
// order; a name of length 0 selects row 0), or -1. A name longer than a slot matches nothing.
int qsxCommandRow(const char *name, unsigned long length);
// Replaces the factory of a row and answers the one it had (null for a row whose command does
// not exist yet, and behind the table). Tests stand in their own commands with it.
QSXCmdFactory qsxSetCommandFactory(unsigned row, QSXCmdFactory factory);

// Reads the envelope (structure 2001) at the head of the request and answers the last command
// name item 2008 read (null when none came). `complete` (may be null) is set to 0 when the
// request ended, or held a malformed item, before the closing 2001 header, else 1.
QSXDsCharItem *QSXReadRequestHeader(QSXDsBuffer &in, int *complete = nullptr);

// Runs one request: reads the envelope, creates the named command and returns its Execute
// result. A request that ends inside its envelope answers 220 (G_DATASTREAM_SYNTAX_ERROR), a
// request without a name or with a name that matches no command 115 (G_FUNCTION_NOT_SUPPORTED);
// neither writes a reply item. Exceptions of the command pass through; the command object and
// the name item are freed on every path.
unsigned short QSXRequestControl(QSXDsBuffer &in, QSXDsBuffer &out, QSXSMEnvironment &env,
                                 ComABlockS *connection);
