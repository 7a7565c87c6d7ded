// Loadable modules: OsClDllProcLoaderFile/OsClDllFile and the plain-function loader interface.
#pragma once
#include <string>

#include "common/fs/file.h"

// A module file with its handle; procedures are looked up by name. Not copyable: the object owns
// the loaded module.
class OsClDllProcLoaderFile : public OsClExeFile {
public:
  ~OsClDllProcLoaderFile() override;
  OsClDllProcLoaderFile(const OsClDllProcLoaderFile &) = delete;
  OsClDllProcLoaderFile &operator=(const OsClDllProcLoaderFile &) = delete;

  // The address of the exported procedure, or null when the module is not loaded or has no such
  // export. Valid while this object lives.
  void *getProcedure(const char *procedureName) const;
  // The module handle, null when not loaded.
  void *getHandle() const { return handle_; }
  bool isLoaded() const { return handle_ != nullptr; }
  // The loader's text of the last load failure ("" after success).
  const char *getLoadErrorText() const { return loadError_.c_str(); }

protected:
  explicit OsClDllProcLoaderFile(const OsClFilename &name);

  void *handle_ = nullptr;
  std::string loadError_;
};

// A loadable module, loaded at construction and unloaded at destruction. A module NAME (an
// extension ".DLL" in any case dropped) is the shared object libNAME.so; a name that already ends
// in ".so" is kept. A name with a directory part is loaded from there only; a bare name is looked
// up in the directory of the running program, then in its ../lib, then in the dynamic loader's
// own order. The current directory is never searched.
class OsClDllFile : public OsClDllProcLoaderFile {
public:
  explicit OsClDllFile(const OsClFilename &name);
  ~OsClDllFile() override;

  // Loads the module by its name (does nothing when loaded). Returns the handle; on failure null,
  // with the errno value (ENOENT when the file is missing, ENOEXEC when it cannot be loaded) as
  // error id and class 206 in the error record.
  [[nodiscard]] void *load();
  // Unloads the module when loaded.
  void unload();

  // The module's file name for a module name: libNAME.so (see the class comment).
  static OsClFilename moduleFileName(const OsClFilename &name);
};

// The plain-function interface: open a module by name (null when it cannot be loaded), look up a
// procedure (null when missing or the handle is null), close (null ignored).
void *osDllProcLoaderOpen(const char *moduleName);
void *osDllProcLoaderGetProcedure(void *handle, const char *procedureName);
void osDllProcLoaderClose(void *handle);

// The directory of the loaded module (shared library or program) that holds `address`, an
// address of one of its functions or data, as an absolute path ending with '/'; "" when no loaded
// module holds the address. Lets a library find files installed beside itself.
std::string osGetModuleDirectory(const void *address);
