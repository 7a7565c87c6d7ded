// Loadable modules: naming, the search order, procedure lookup and missing modules.
#include "common/fs/module.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fstestutil.h"

namespace {

using AnswerFn = int (*)();

int callAnswer(void *proc) { return reinterpret_cast<AnswerFn>(proc)(); }

TEST(ModuleTest, ModuleNamesAreSharedObjects) {
  struct Case {
    const char *name, *file;
  } cases[] = {
      {"msgmod", "libmsgmod.so"},
      {"msgmod.DLL", "libmsgmod.so"},
      {"msgmod.dll", "libmsgmod.so"},
      {"/opt/kov/lib/xport.dll", "/opt/kov/lib/libxport.so"},
      {"name.v2", "libname.v2.so"},
      {"libz.so", "libz.so"},
      {"/usr/lib/libz.so.1", "/usr/lib/libz.so.1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(OsClDllFile::moduleFileName(OsClFilename(c.name)).getAsCString(), c.file);
  }
}

TEST(ModuleTest, BareNameFoundBesideTheProgram) {
  OsClDllFile module{OsClFilename("kovfstestmod")};
  ASSERT_TRUE(module.isLoaded()) << module.getLoadErrorText();
  EXPECT_TRUE(module.isPathDetermined());
  EXPECT_EQ(std::string(module.getName()).find(osGetProgramDirectory()), 0u);
  EXPECT_NE(std::string(module.getName()).find("/libkovfstestmod.so"), std::string::npos);
  EXPECT_FALSE(module.getError().isError());
  void *proc = module.getProcedure("kovFsTestAnswer");
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(callAnswer(proc), 42);
  EXPECT_EQ(module.getProcedure("noSuchProcedure"), nullptr);
  EXPECT_EQ(module.getProcedure(nullptr), nullptr);

  OsClDllFile withExtension{OsClFilename("kovfstestmod.DLL")};
  EXPECT_TRUE(withExtension.isLoaded());
}

TEST(ModuleTest, BareNameFallsBackToTheLoadersOrder) {
  OsClDllFile libc{OsClFilename("libc.so.6")};
  ASSERT_TRUE(libc.isLoaded()) << libc.getLoadErrorText();
  EXPECT_FALSE(libc.isPathDetermined());
  EXPECT_STREQ(libc.getName(), "libc.so.6");
  EXPECT_NE(libc.getProcedure("strlen"), nullptr);
}

TEST(ModuleTest, DirectoryNamesLoadFromThereOnly) {
  // The second module lies in a folder of its own, outside every search place.
  std::string aside = KOV_FS_ASIDE_DIR;
  {
    // Not found by its bare name, even from its own folder as the current directory. (Checked
    // before it is loaded by its full name: the loader would hand out a loaded object again.)
    FsChdir cd(aside);
    OsClDllFile bare{OsClFilename("kovfstestaside")};
    EXPECT_FALSE(bare.isLoaded());
    EXPECT_EQ(bare.getError().errorClass, 206u);
    EXPECT_EQ(osDllProcLoaderOpen("kovfstestaside"), nullptr);
  }
  OsClDllFile full{OsClFilename((aside + "kovfstestaside").c_str())};
  ASSERT_TRUE(full.isLoaded()) << full.getLoadErrorText();
  EXPECT_FALSE(full.isPathDetermined());
  EXPECT_EQ(callAnswer(full.getProcedure("kovFsTestAnswer")), 42);
  // The module knows where it was loaded from, whatever the directory it was named by.
  EXPECT_EQ(osGetModuleDirectory(full.getProcedure("kovFsTestAnswer")), aside);

  // A directory that does not hold the module: no fallback to the search.
  FsTempDir tmp;
  OsClDllFile elsewhere{OsClFilename((tmp / "kovfstestmod").c_str())};
  EXPECT_FALSE(elsewhere.isLoaded());
  EXPECT_EQ(elsewhere.getError().errorId, static_cast<uint32_t>(ENOENT));
}

TEST(ModuleTest, DirectoryOfTheModuleHoldingAnAddress) {
  OsClDllFile beside{OsClFilename("kovfstestmod")};
  ASSERT_TRUE(beside.isLoaded()) << beside.getLoadErrorText();
  EXPECT_EQ(osGetModuleDirectory(beside.getProcedure("kovFsTestAnswer")),
            std::string(KOV_FS_TESTMOD_DIR));
  // The program's own code lies in the program's directory.
  EXPECT_EQ(osGetModuleDirectory(reinterpret_cast<const void *>(&callAnswer)),
            osGetProgramDirectory());
  // No module holds a null or a stack address.
  int onStack = 0;
  EXPECT_EQ(osGetModuleDirectory(nullptr), "");
  EXPECT_EQ(osGetModuleDirectory(&onStack), "");
}

TEST(ModuleTest, MissingAndBrokenModules) {
  struct Case {
    std::string name;
    uint32_t errorId;
  };
  FsTempDir tmp;
  ASSERT_TRUE(fsWriteFile(tmp / "libbroken.so", "not a shared object"));
  const Case cases[] = {
      {"kovfsnosuchmodule", ENOENT},
      {tmp / "kovfsnosuchmodule", ENOENT},
      {tmp / "broken", ENOEXEC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OsClDllFile module{OsClFilename(c.name.c_str())};
    EXPECT_FALSE(module.isLoaded());
    EXPECT_EQ(module.getHandle(), nullptr);
    EXPECT_EQ(module.getError().errorId, c.errorId);
    EXPECT_EQ(module.getError().errorClass, 206u);
    EXPECT_STRNE(module.getLoadErrorText(), "");
    EXPECT_EQ(module.getProcedure("kovFsTestAnswer"), nullptr);
    EXPECT_EQ(osDllProcLoaderOpen(c.name.c_str()), nullptr);
  }
}

TEST(ModuleTest, PlainFunctionInterface) {
  void *handle = osDllProcLoaderOpen("kovfstestmod");
  ASSERT_NE(handle, nullptr);
  void *proc = osDllProcLoaderGetProcedure(handle, "kovFsTestAnswer");
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(callAnswer(proc), 42);
  EXPECT_EQ(osDllProcLoaderGetProcedure(handle, "missing"), nullptr);
  EXPECT_EQ(osDllProcLoaderGetProcedure(nullptr, "kovFsTestAnswer"), nullptr);
  osDllProcLoaderClose(handle);
  osDllProcLoaderClose(nullptr);
  EXPECT_EQ(osDllProcLoaderOpen(nullptr), nullptr);
}

} // namespace
