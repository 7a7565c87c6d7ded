// The session's temporary-file registry and scratch files.
#pragma once
#include <cstdint>

#include "engine/kernel/fileprim.h"
#include "services/buffer/zebsyscb.h"

class OsClTmpFilename;

// One registry entry. Memory only.
//   byte layout (24 bytes): name (9), record format, temporary flag 'Y', 'E', state, class,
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
  int32_t threadCode;     // the code this session holds in its process (0 .. 1368), -1 none
};

// The number of thread codes of a process: two base-37 digits.
constexpr int QSX_THREAD_CODES = 37 * 37;
// Result of qsx_temp_files_init when every thread code of the process is held by a session.
constexpr int QSX_TEMP_NO_THREAD_CODE = 12;

// Builds the registry for the index of `slot` and stores it in area 51 (an older one is freed
// first). The session gets a thread code of its own for the life of the registry: the calling
// thread's (its id modulo 37²) when no live session of the process holds that one, else the
// next free one, so no two live sessions of a process share a work-file name. Work files of the
// index's work directory whose process no longer exists (killed sessions) are removed. 0; 8 when
// the slot's directories are unknown, a name would not fit or storage is short;
// QSX_TEMP_NO_THREAD_CODE when all 1,369 codes are held (area 51 then null). `search`: a session
// that only searches (its work folder chosen as qsx_temp_file_names says).
// Any thread may call it.
[[nodiscard]] int qsx_temp_files_init(Zebsyscb *cb, uint32_t slot, bool search = false);
// Deletes every temporary ('Y') entry's file in state 'A', frees the registry and its thread
// code, area 51 := null.
void qsx_temp_files_cleanup(Zebsyscb *cb, uint32_t slot);
// Whether a live session of this process holds the thread code (a test and trace aid).
bool qsx_thread_code_held(int32_t code);
// The registry entry of a logical name (lower-cased, cut to 8, the first three characters
// ignored), or null.
[[nodiscard]] QSXTempEntry *qsx_temp_file_entry(Zebsyscb *cb, const char *logicalName);
// Marks the entry active. 0, or 8 when not registered.
[[nodiscard]] int qsx_temp_file_activate(const char *logicalName, Zebsyscb *cb);
// Writes the file name of a registered name into `out` (at least 264 bytes). 0, or 8 when not
// registered (trace "SVFO3" when tracing is on).
[[nodiscard]] int qsx_temp_file_path(char *out, const char *logicalName, Zebsyscb *cb);
// Forms the file name, opens it and marks the entry active. A creating kind creates the file
// exclusively after removing a leftover of the same name (never following a link); a name that
// another live session of this process has open is never removed (EEXIST). Returns the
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
