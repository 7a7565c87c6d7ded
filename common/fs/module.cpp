// Loadable modules: OsClDllProcLoaderFile, OsClDllFile and the plain-function loader interface.
//
// Purpose: load a shared object by module name, look up its procedures, release it with the
// object that loaded it.
//
// Linux calls: dlopen(RTLD_NOW | RTLD_NODELETE), dlsym, dlclose, dlerror; stat; readlink of
// /proc/self/exe (the program's directory); dladdr and realpath (the directory of the module that
// holds an address: dladdr names the file as the loader opened it, possibly relative, so
// realpath makes it absolute).
//
// Naming and search: a module NAME (".DLL" in any case dropped) is the file libNAME.so; a name
// that already ends in ".so" (or holds ".so.") is kept. A name with a directory part is loaded
// from that path only. A bare name is looked up in the directory of the running program, then in
// its ../lib (where the build puts shared libraries beside bin/), then handed bare to the dynamic
// loader, which searches its own order (run paths, LD_LIBRARY_PATH, its cache, the system
// directories) and never the current directory.
//
// Errors: a load failure keeps the loader's text (getLoadErrorText) and stores an errno value as
// error id with class 206: ENOENT when the module file is missing, ENOEXEC when it exists but
// cannot be loaded (bad format, missing dependency, unresolved symbol).
//
// Ownership: the object owns the handle; procedure addresses are valid while it lives. Copying is
// deleted so a handle is never closed twice.
//
// Lifetime: a module, once loaded, stays in the process until it ends (RTLD_NODELETE); closing
// the handle only drops the reference. A worker loads the same plug-ins for every conversation;
// what a module builds once (its character tables, the data of the libraries it uses) then
// serves the next conversation instead of being built again each time.
#include "common/fs/module.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>

namespace {

bool endsWithNoCase(const char *text, const char *suffix) {
  size_t n = std::strlen(text), m = std::strlen(suffix);
  return n >= m && ::strcasecmp(text + n - m, suffix) == 0;
}

bool isRegularFile(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The object behind a handle of the plain-function interface.
class OsClDllProcLoaderHandle : public OsClDllFile {
public:
  explicit OsClDllProcLoaderHandle(const OsClFilename &name) : OsClDllFile(name) {}
};

} // namespace

// ---------------------------------------------------------------------------------------------
// OsClDllProcLoaderFile

OsClDllProcLoaderFile::OsClDllProcLoaderFile(const OsClFilename &name) : OsClExeFile(name, NoSearch{}) {}

OsClDllProcLoaderFile::~OsClDllProcLoaderFile() {
  if (handle_) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

void *OsClDllProcLoaderFile::getProcedure(const char *procedureName) const {
  if (!handle_ || !procedureName) return nullptr;
  return ::dlsym(handle_, procedureName);
}

// ---------------------------------------------------------------------------------------------
// OsClDllFile

OsClFilename OsClDllFile::moduleFileName(const OsClFilename &name) {
  OsClFilename file(name);
  const char *base = file.getName();
  if (base[0] == 0) return file;
  if (endsWithNoCase(base, ".so") || std::strstr(base, ".so.") != nullptr) return file;
  if (::strcasecmp(file.getExtension(), ".dll") == 0) (void)file.setNewExtension("");
  std::string lib = std::string("lib") + file.getName() + ".so";
  if (!file.setNewName(lib.c_str())) (void)file.init("");  // does not fit: no name at all
  return file;
}

OsClDllFile::OsClDllFile(const OsClFilename &name) : OsClDllProcLoaderFile(moduleFileName(name)) {
  bool hasDirectory = name_.getName() != name_.getAsCString();
  if (!hasDirectory && name_.getLength() > 0) {
    std::string programDir = osGetProgramDirectory();
    if (!programDir.empty()) {
      for (const std::string &dir : {programDir, programDir + "../lib/"}) {
        std::string full = dir + name_.getAsCString();
        if (full.size() <= OS_MAX_PATH && isRegularFile(full) && name_.init(full.c_str())) {
          pathDetermined_ = true;
          break;
        }
      }
    }
  }
  (void)load();
}

OsClDllFile::~OsClDllFile() { unload(); }

void *OsClDllFile::load() {
  if (handle_) return handle_;
  const char *file = name_.getAsCString();
  if (file[0] == 0) {
    loadError_ = "no module name";
    error_.set(ENOENT, CO_ERRCLASS_RESOURCE_MISSING);
    return nullptr;
  }
  (void)::dlerror();
  handle_ = ::dlopen(file, RTLD_NOW | RTLD_NODELETE);
  if (handle_) {
    loadError_.clear();
    error_.clear();
    return handle_;
  }
  const char *text = ::dlerror();
  loadError_ = text ? text : "cannot load module";
  int code;
  if (std::strchr(file, '/')) {
    struct stat st;
    code = ::stat(file, &st) != 0 ? errno : ENOEXEC;
  } else {
    code = loadError_.find("No such file") != std::string::npos ? ENOENT : ENOEXEC;
  }
  error_.set(static_cast<uint32_t>(code), CO_ERRCLASS_RESOURCE_MISSING);
  return nullptr;
}

void OsClDllFile::unload() {
  if (handle_) {
    ::dlclose(handle_);
    handle_ = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// Plain-function interface

void *osDllProcLoaderOpen(const char *moduleName) {
  if (!moduleName) return nullptr;
  OsClFilename name(moduleName);
  auto *module = new OsClDllProcLoaderHandle(name);
  if (!module->isLoaded()) {
    delete module;
    return nullptr;
  }
  return static_cast<OsClDllFile *>(module);
}

void *osDllProcLoaderGetProcedure(void *handle, const char *procedureName) {
  if (!handle) return nullptr;
  return static_cast<OsClDllFile *>(handle)->getProcedure(procedureName);
}

void osDllProcLoaderClose(void *handle) {
  if (handle) delete static_cast<OsClDllFile *>(handle);
}

// ---------------------------------------------------------------------------------------------
// Directory of a loaded module

std::string osGetModuleDirectory(const void *address) {
  Dl_info info;
  if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname || !info.dli_fname[0]) return "";
  char resolved[PATH_MAX];
  if (!::realpath(info.dli_fname, resolved)) return "";
  std::string path(resolved);
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  path.resize(slash + 1);
  return path;
}
