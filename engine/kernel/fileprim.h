// File primitives of the storage kernel: opens with sharing, counted and plain reads, writes with
// 32-bit offsets, the index directory resolver and the session's temporary names.
#pragma once
#include <cstdint>
#include <string>

#include "common/base/fileops.h"

// Result codes of the primitives besides 0 and the runtime's error numbers.
enum : int {
  QSX_FILE_SHORT_WRITE = 796,
  QSX_FILE_SHORT_COUNTED = 797,
  QSX_FILE_SHORT_READ = 798,
  QSX_FILE_EOF = 799
};

// Kernel file handles are 16-bit; -1 means closed.
typedef int16_t QSXFileHandle;

// Where the files of an index live: a one-based master-table slot gives the index's data and
// work directories, each ending with '/'. The index catalog installs one over the master table;
// tests install their own.
class QSXDirectoryResolver {
public:
  virtual ~QSXDirectoryResolver();
  // True and both directories for a known slot; false for a slot that names no index.
  [[nodiscard]] virtual bool directories(uint32_t slot, std::string *dataDir,
                                         std::string *workDir) = 0;
};
// Installs the resolver (null: none; every path then fails with ENOENT). Not owned. Process
// wide; set before kernel sessions start.
void qsx_set_directory_resolver(QSXDirectoryResolver *resolver);
[[nodiscard]] QSXDirectoryResolver *qsx_directory_resolver();

// The size of the path buffer: a path that does not fit (with its terminator) fails with
// ENAMETOOLONG, never cut.
constexpr int QSX_PATH_BUFFER = 276;

// Full path of a file of the index's data directory (false: unknown slot or too long; *err set).
[[nodiscard]] bool qsx_index_file_path(const char *fileName, uint32_t slot, std::string *path,
                                       int *err);

// Opens of a file in the index's data directory. Each stores the handle (also -1 on failure) and
// returns 0 or the runtime's error number (ENAMETOOLONG, ENOENT, EACCES when another writer holds
// the file, EMFILE when the descriptor does not fit a 16-bit handle). Create, append, update,
// exclusive and text create take the write lock of a writer; read takes none.
[[nodiscard]] int qsx_file_create(const char *fileName, uint32_t slot, QSXFileHandle *handle);
[[nodiscard]] int qsx_file_open_read(const char *fileName, uint32_t slot, QSXFileHandle *handle);
[[nodiscard]] int qsx_file_open_append(const char *fileName, uint32_t slot, QSXFileHandle *handle);
[[nodiscard]] int qsx_file_open_update(const char *fileName, uint32_t slot, QSXFileHandle *handle);
[[nodiscard]] int qsx_file_open_exclusive(const char *fileName, uint32_t slot,
                                          QSXFileHandle *handle);
[[nodiscard]] int qsx_file_create_text(const char *fileName, uint32_t slot, QSXFileHandle *handle);
// The same for a full path (work files).
[[nodiscard]] int qsx_file_open_path(const char *path, CoKernelOpenKind kind,
                                     QSXFileHandle *handle);

// Reads *length bytes at `offset` (-1: the current position). 0; 798 with *length the count read
// when fewer were there; 799 with *length 0 at the end; a runtime error number otherwise.
[[nodiscard]] int qsx_file_read(int32_t offset, int32_t *length, void *buffer, QSXFileHandle h);
// The same read at `offset` (0 or more) as one positioned read that leaves the file position as
// it was; the same results.
[[nodiscard]] int qsx_file_read_at(int32_t offset, int32_t *length, void *buffer, QSXFileHandle h);
// Seeks to `offset` when seekFlag is 1, reads a 16-bit little-endian length n into the buffer and
// n bytes behind it. 0; 799 nothing there; 797 when the record is cut short or 2 + n exceeds
// `capacity` (never written past the buffer).
[[nodiscard]] int qsx_file_read_counted(int32_t offset, int seekFlag, void *buffer,
                                        uint32_t capacity, QSXFileHandle h);
// Writes `length` bytes at *offset, or with *offset -1 at the end, storing that offset in
// *offset. A write that would reach 2^31 bytes fails with EFBIG and writes nothing; a failed or
// short write answers 796.
[[nodiscard]] int qsx_file_write(int32_t *offset, uint16_t length, const void *data,
                                 QSXFileHandle h);
// Seeks to the end and stores the size (EFBIG when it is not a 32-bit offset).
[[nodiscard]] int qsx_file_size(int32_t *size, QSXFileHandle h);
// The current position (EFBIG when it is not a 32-bit offset).
[[nodiscard]] int qsx_file_tell(int32_t *position, QSXFileHandle h);
// Cuts the file to `size` bytes. 0 or the runtime's error number.
[[nodiscard]] int qsx_file_truncate(int32_t size, QSXFileHandle h);
// Closes and sets the handle to -1. 0 or the runtime's error number (a closed handle: 0).
[[nodiscard]] int qsx_file_close(QSXFileHandle *h);
// Deletes a file of the index's data directory; renames within it.
[[nodiscard]] int qsx_file_remove(const char *fileName, uint32_t slot);
[[nodiscard]] int qsx_file_rename(const char *oldName, uint32_t slot, const char *newName);

// The temporary-name block: the work pattern (work directory, "$$$fn$$$.", the process id as 5
// base-37 digits), the data pattern (data directory, "$$$fn$$$.dat") and the thread code (2
// base-37 digits). Every generated character is lower case. Memory only.
struct QSXTempNames {
  char first[262];
  char second[262];
  char threadCode[3];
  bool privateFolder;  // `first` names a private folder of the session (its index's work folder
                       // could not be written); qsx_temp_file_names_release removes it
};
// Builds the names for the index of `slot`; returns the thread code, or null when the slot has
// no directories or a name would not fit (never cut). `search`: the session only searches, so
// its few work files go to a private folder too when the work folder's file system is full
// (an update's, which may be large, stay on the index's file system).
[[nodiscard]] char *qsx_temp_file_names(QSXTempNames *names, uint32_t slot, bool search = false);
// Removes the private folder the names were given, once it is empty (nothing else).
void qsx_temp_file_names_release(QSXTempNames *names);
// `digits` base-37 digits of value in lower case (no terminator).
void qsx_lower_base37(char *out, uint32_t value, int digits);
