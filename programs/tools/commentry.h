// The client communication entries of "kovcl.dat": the option checks that fill a QSXCfgEntry
// from the command line or from prompts, and writing, erasing, finding and showing entries.
#pragma once

#include "programs/tools/toolframe.h"
#include "services/records/config.h"

// Message numbers of the communication options and their checks.
enum : unsigned long {
  QSX_COMM_MSG_D = 2169, QSX_COMM_MSG_P = 2170, QSX_COMM_MSG_C = 2171, QSX_COMM_MSG_E = 2172,
  QSX_COMM_MSG_I = 2173, QSX_COMM_MSG_R = 2174, QSX_COMM_MSG_N = 2175, QSX_COMM_MSG_M = 2176,
  QSX_COMM_MSG_LOCAL = 2197, QSX_COMM_MSG_TCPIP = 2198, QSX_COMM_MSG_PIPES = 2199,
  QSX_COMM_MSG_SAVED = 2416
};

// The value checks. Each failed check is fatal (exit 1) with its message; on success the
// entry's field is set.
// Service name: not empty, at most 8 characters, upper-cased, letters, digits and '-' only.
void takeServiceName(QSXToolConsole &console, QSXCfgEntry &entry, const char *value);
// "tcpip" (2), "local" (0) or "pipes" (1) without regard to case.
void takeCommType(QSXToolConsole &console, QSXCfgEntry &entry, const char *value);
// Server instance of a local service: not empty, at most 8 characters, lower-cased, letters,
// digits and '-' only; the instance path becomes the instance's server configuration path
// (KOVCONFIGSRV missing: fatal 2415).
void takeLocalInstance(QSXToolConsole &console, QSXCfgEntry &entry, const char *value);
// Server instance of a named-pipes service: at most 12 characters, kept as the application id.
void takePipeInstance(QSXToolConsole &console, QSXCfgEntry &entry, const char *value);
// Machine name: 1 to 256 characters.
void takeMachineName(QSXToolConsole &console, QSXCfgEntry &entry, const char *value);
// Port number 0 to 9999, kept as the application id's decimal text.
void takePortNumber(QSXToolConsole &console, QSXCfgEntry &entry, long value);

// -c with `typeWord`, then the switches of that type (local: -i; named pipes: -m, then -i;
// TCP/IP: -n, then -m). A missing required switch ends the program with 202.
void readCommArgs(QSXToolConsole &console, QSXCfgEntry &entry, const char *typeWord);
// The same values asked one by one on the console.
void promptCommEntry(QSXToolConsole &console, QSXCfgEntry &entry);

// Reads the open entry file from its first record; true with the position of the first valid
// record whose service name equals `serviceName` without regard to case, else false with the
// position behind the last record read.
bool findCLEntry(QSXCfgFile &file, const char *serviceName, long &position);
// Backs the file up (when it exists; "Backup created"), then replaces the entry of the same
// service ("Existing entry is being overwritten") or appends it, and compresses the file.
// Failures throw QSXException (1003 when the record cannot be written).
void writeCLEntry(QSXToolConsole &console, const QSXLocation &location, const char *fileName,
                  const QSXCfgEntry &entry);
// Removes the service's entry ("Entry removed"); no entry: fatal 2426 with the name.
void eraseCLEntry(QSXToolConsole &console, const QSXLocation &location, const char *fileName,
                  const char *serviceName);
// Shows every valid entry of the file.
void showCLEntries(QSXToolConsole &console, const QSXLocation &location, const char *fileName);

// The client configuration directory; KOVCONFIGCL missing: fatal 2415 with its name.
QSXLocation requireClientPath(QSXToolConsole &console);
