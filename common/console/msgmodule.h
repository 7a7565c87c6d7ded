// The contract between the message catalogue and the message modules: the table that every
// message module exports (numbered message texts with %1 ... %10 inserts) and its entry point.
#pragma once
#include <cstdint>

// One message of a module. Entries are sorted by number, ascending and unique.
struct QlbMessageModuleEntry {
  uint32_t number;
  const char *text;
};

// The single entry point of a message module (libNAME.so): returns the table and stores its
// entry count. The table is static data of the module, valid while the module is loaded.
extern "C" const QlbMessageModuleEntry *qlbGetMessageTable(uint32_t *count);

// Name of the entry point, for dlsym.
#define QLB_MESSAGE_TABLE_SYMBOL "qlbGetMessageTable"
