// The session's temporary-file registry and scratch files.
#pragma once
#include <cstdint>

#include "engine/kernel/fileprim.h"
#include "services/buffer/zebsyscb.h"

class OsClTmpFilename;

// One registry entry. Memory only.
//   specified layout (24 bytes): name (9), record format, temporary flag 'Y', 'E', state, class,
//   2 zero bytes, suffix position (int32), record length (int32).
struct QSXTempEntry {
  char name[9];           // logical name, zero-terminated
  char format;            // 'F' or 'V' (carried, not read)
  char temporary;         // 'Y': deleted at clean-up when active
  char e;                 // 'E'
  char state;             // ' ' registered, 'A' active, 'E' erased
  char cls;               // class letter (carried, not read)
  int32_t suffixPosition; // 4: the thread code replaces the name's characters 4 and 5
  int32_t recordLength;   // carried, not read
};

// The registry of one engine (storage area 51).
struct QSXTempRegistry {
  static constexpr int kEntries = 58;
  int32_t count;          // 58
  QSXTempNames names;     // work pattern, data pattern, thread code
  QSXTempEntry entries[kEntries];
};

// Builds the registry for the index of `slot` and stores it in area 51 (an older one is freed
// first). 0, or 8 when the slot's directories are unknown, a name would not fit or storage is
// short (area 51 then null).
[[nodiscard]] int qsx_temp_files_init(Zebsyscb *cb, uint32_t slot);
// Deletes every temporary ('Y') entry's file in state 'A', frees the registry, area 51 := null.
void qsx_temp_files_cleanup(Zebsyscb *cb, uint32_t slot);
// The registry entry of a logical name (lower-cased, cut to 8, the first three characters
// ignored), or null.
[[nodiscard]] QSXTempEntry *qsx_temp_file_entry(Zebsyscb *cb, const char *logicalName);
// Marks the entry active. 0, or 8 when not registered.
[[nodiscard]] int qsx_temp_file_activate(const char *logicalName, Zebsyscb *cb);
// Writes the file name of a registered name into `out` (at least 264 bytes). 0, or 8 when not
// registered (trace "SVFO3" when tracing is on).
[[nodiscard]] int qsx_temp_file_path(char *out, const char *logicalName, Zebsyscb *cb);
// Forms the file name, opens it and marks the entry active. A creating kind creates the file
// exclusively after removing a leftover of the same name (never following a link). Returns the
// handle, or -1 when the name is not registered or the open fails (*err, when given, tells).
[[nodiscard]] QSXFileHandle qsx_temp_file_open(const char *logicalName, CoKernelOpenKind kind,
                                               Zebsyscb *cb, int *err = nullptr);
// When the entry exists, is temporary and active: deletes its file and sets the state 'E'.
void qsx_temp_file_remove(const char *logicalName, Zebsyscb *cb);

// A scratch file: an open handle and its unique name.
struct QSXScratchFile {
  QSXFileHandle handle;
  OsClTmpFilename *name;
};
// Creates a unique "kov$$" file in the work directory of the index of `slot` (0 is taken as 1),
// opens it for reading and writing and stores the object. Returns the handle, or -1 (nothing
// left behind).
[[nodiscard]] QSXFileHandle qsx_scratch_file_create(QSXScratchFile **scratch, uint32_t slot);
// The same in a given directory (ending with '/').
[[nodiscard]] QSXFileHandle qsx_scratch_file_create_in(QSXScratchFile **scratch,
                                                       const char *directory);
// Closes the file, deletes it and frees the object; null does nothing. 0 or the first error.
int qsx_scratch_file_free(QSXScratchFile *scratch);
