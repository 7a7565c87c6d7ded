// File names, locations, temporary and backup names, and directory expansion.
#include "common/fs/filename.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "common/fs/file.h"
#include "fstestutil.h"

namespace {

// Returns a std::string so that the text outlives the local buffer and EXPECT_EQ compares
// characters, not pointers. A non-zero withSep keeps the separator that ends the path, while 0
// drops it.
std::string pathOf(const OsClFilenameABase &n, int withSep = 1) {
  char buf[OS_PATH_BUFSIZE];
  n.extractPath(buf, withSep);
  return buf;
}
std::string baseOf(const OsClFilenameABase &n) {
  char buf[OS_PATH_BUFSIZE];
  n.extractBaseName(buf);
  return buf;
}
std::string serverOf(const OsClFilenameABase &n) {
  char buf[OS_PATH_BUFSIZE];
  n.extractServer(buf);
  return buf;
}

// The extension starts at the last dot of the name, never of the path, so "/a.b/c" has none and
// ".profile" is all extension with an empty base. Style 1 splits at '/' and style 0 at '\\'. In
// style 0 a '/' is an ordinary character, which makes "b/c" the base of "a\\b/c.txt". An absolute
// style 0 name needs a drive or a full server and share: "\\dir\\a" is not absolute, and "\\\\srv"
// without a share has no server part.
TEST(FilenameTest, AnalysesNames) {
  struct Case {
    const char *text, *server, *path, *base, *ext, *name;
    int style;
    bool absolute;
  } cases[] = {
      {"/usr/lib/libx.so.1", "", "/usr/lib/", "libx.so", ".1", "libx.so.1", 1, true},
      {"a/b/c.txt", "", "a/b/", "c", ".txt", "c.txt", 1, false},
      {"readme", "", "", "readme", "", "readme", 1, false},
      {"/a.b/c", "", "/a.b/", "c", "", "c", 1, true},
      {"/x", "", "/", "x", "", "x", 1, true},
      {".profile", "", "", "", ".profile", ".profile", 1, false},
      {"", "", "", "", "", "", 1, false},
      // Stored Windows forms still parse.
      {"C:\\dir\\sub\\file.tar.gz", "", "C:\\dir\\sub\\", "file.tar", ".gz", "file.tar.gz", 0, true},
      {"a\\b/c.txt", "", "a\\", "b/c", ".txt", "b/c.txt", 0, false},
      {"\\\\srv\\shr\\dir\\a.txt", "\\\\srv\\shr", "\\\\srv\\shr\\dir\\", "a", ".txt", "a.txt", 0, true},
      {"\\\\srv\\shr", "\\\\srv\\shr", "\\\\srv\\shr", "", "", "", 0, true},
      {"\\\\srv", "", "\\\\", "srv", "", "srv", 0, false},
      {"\\dir\\a", "", "\\dir\\", "a", "", "a", 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    OsClFilename n(c.text);
    EXPECT_STREQ(n.getAsCString(), c.text);
    EXPECT_EQ(n.getLength(), std::strlen(c.text));
    EXPECT_EQ(serverOf(n), c.server);
    EXPECT_EQ(pathOf(n), c.path);
    EXPECT_EQ(baseOf(n), c.base);
    EXPECT_STREQ(n.getExtension(), c.ext);
    EXPECT_STREQ(n.getName(), c.name);
    EXPECT_EQ(n.getStyle(), c.style);
    EXPECT_EQ(n.isAbsolute(), c.absolute);
  }
  OsClFilename plain("/a/b/c.txt");
  EXPECT_EQ(pathOf(plain, 0), "/a/b");
  EXPECT_EQ(OsClPathProperty::getPathSep("x/y"), '/');
  EXPECT_EQ(OsClPathProperty::getPathSep("x"), '/');
  // A drive letter is enough to choose the backslash, even when the text holds no separator.
  EXPECT_EQ(OsClPathProperty::getPathSep("C:x"), '\\');
}

// A separator or dot is added only where the parts lack one, so "/dir" and "/dir/" join alike, as
// do "txt" and ".txt". A null or empty extension adds no dot, and a null or empty directory adds
// no separator, since that would turn the relative "x" into "/x".
TEST(FilenameTest, JoinsDirectoryNameAndExtension) {
  struct Case {
    const char *dir, *name, *ext, *expected;
  } cases[] = {
      {"/dir", "x", "txt", "/dir/x.txt"},
      {"/dir/", "x", ".txt", "/dir/x.txt"},
      {"dir", "x", nullptr, "dir/x"},
      {"", "x", nullptr, "x"},
      {nullptr, "x", "log", "x.log"},
      {"/d/", "x", "", "/d/x"},
      {"C:\\dir", "x", "txt", "C:\\dir\\x.txt"},
      {"C:\\dir\\", "x", ".txt", "C:\\dir\\x.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    OsClFilenameABase n(c.dir, c.name, c.ext);
    EXPECT_STREQ(n.getAsCString(), c.expected);
  }
  // The location already ends in a separator, so the join must not produce a second one.
  OsClLocation loc("/data/inst", 0);
  EXPECT_STREQ(OsClFilename(loc, "kovsrv", "ini").getAsCString(), "/data/inst/kovsrv.ini");
}

// Each operation replaces one part and keeps the rest. A new name replaces base and extension
// together, so "b" loses ".txt", while an empty extension also removes the dot.
TEST(FilenameTest, ChangesParts) {
  struct Case {
    const char *start, *op, *arg, *expected, *ext;
  } cases[] = {
      {"a.txt", "ext", "", "a", ""},
      {"a.txt", "ext", "log", "a.log", ".log"},
      {"a.txt", "ext", ".log", "a.log", ".log"},
      {"/d/a", "ext", "txt", "/d/a.txt", ".txt"},
      {"/x/a.txt", "path", "/y", "/y/a.txt", ".txt"},
      {"/x/a.txt", "path", "/y/z/", "/y/z/a.txt", ".txt"},
      {"/x/a.txt", "path", "", "a.txt", ".txt"},
      {"/x/a.txt", "name", "b.dat", "/x/b.dat", ".dat"},
      {"/x/a.txt", "name", "b", "/x/b", ""},
      {"/x/y/a.txt", "removePath", "", "a.txt", ".txt"},
      {"a.txt", "removePath", "", "a.txt", ".txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.op + " " + c.arg);
    OsClFilename n(c.start);
    std::string op = c.op;
    if (op == "ext") {
      EXPECT_TRUE(n.setNewExtension(c.arg));
    }
    if (op == "path") {
      EXPECT_TRUE(n.setNewPath(c.arg));
    }
    if (op == "name") {
      EXPECT_TRUE(n.setNewName(c.arg));
    }
    if (op == "removePath") n.removePath();
    EXPECT_STREQ(n.getAsCString(), c.expected);
    // Extension and length are checked along with the text because both must follow every change:
    // "a.txt" with "log" has to report ".log" at once.
    EXPECT_STREQ(n.getExtension(), c.ext);
    EXPECT_EQ(n.getLength(), std::strlen(c.expected));
  }
  OsClFilename n("/old/a.txt");
  EXPECT_TRUE(n.setNew(OsClLocation("/new", 0), "b.dat"));
  EXPECT_STREQ(n.getAsCString(), "/new/b.dat");
  EXPECT_STREQ(n.getName(), "b.dat");
}

// The style of the name decides how letters compare: slash names match exactly, and backslash
// names ignore case.
TEST(FilenameTest, MatchesByStyle) {
  OsClFilename slash("/d/Report.TXT");
  EXPECT_TRUE(slash.matchesExtension("TXT"));
  EXPECT_TRUE(slash.matchesExtension(".TXT"));
  EXPECT_FALSE(slash.matchesExtension("txt"));  // Linux names are case-sensitive
  // An empty extension matches only a name that has none, as "readme" shows below.
  EXPECT_FALSE(slash.matchesExtension(""));
  EXPECT_TRUE(slash.matchesWildcardPattern("*.TXT"));
  EXPECT_FALSE(slash.matchesWildcardPattern("*.txt"));
  // Directory and extension play no part in a base match, but the whole base must agree, so
  // "Report2" fails.
  EXPECT_TRUE(slash.matchesBase(OsClFilename("/e/Report.doc")));
  EXPECT_FALSE(slash.matchesBase(OsClFilename("/e/report.doc")));
  EXPECT_FALSE(slash.matchesBase(OsClFilename("/e/Report2.doc")));
  // The match has a direction: the path of the object must be the beginning of the argument's
  // path. "/d/" begins "/d/sub/", but "/d/sub/" does not begin "/d/".
  EXPECT_TRUE(OsClFilename("/d/").matchesPath(OsClFilename("/d/sub/x")));
  EXPECT_FALSE(OsClFilename("/d/sub/x").matchesPath(OsClFilename("/d/x")));

  OsClFilename back("C:\\d\\Report.TXT");
  EXPECT_TRUE(back.matchesExtension("txt"));
  EXPECT_TRUE(back.matchesWildcardPattern("*.txt"));
  EXPECT_TRUE(back.matchesBase(OsClFilename("C:\\e\\report.doc")));

  OsClFilename bare("readme");
  EXPECT_TRUE(bare.matchesExtension(""));
  EXPECT_FALSE(bare.matchesExtension("txt"));
}

TEST(FilenameTest, RefusesNamesThatDoNotFit) {
  // The slash makes this OS_MAX_PATH + 1 characters, one more than a name may hold. Such a name is
  // refused as a whole and leaves an empty string, not a shortened path that could point to
  // another file.
  std::string longName = "/" + std::string(OS_MAX_PATH, 'x');
  OsClFilename n(longName.c_str());
  EXPECT_EQ(n.getLength(), 0u);
  EXPECT_STREQ(n.getAsCString(), "");
  EXPECT_FALSE(n.init(longName.c_str()));

  // Exactly OS_MAX_PATH characters, the longest accepted name. Any change that lengthens it must
  // fail and keep the old text.
  std::string fits = "/" + std::string(OS_MAX_PATH - 1, 'y');
  EXPECT_TRUE(n.init(fits.c_str()));
  EXPECT_EQ(n.getLength(), OS_MAX_PATH);
  EXPECT_FALSE(n.setNewExtension("txt"));  // would not fit: unchanged
  EXPECT_EQ(n.getAsCString(), fits);
  EXPECT_FALSE(n.setNewPath("/longer/directory"));
  EXPECT_EQ(n.getAsCString(), fits);

  // The parts are valid on their own, but "/d", a separator and OS_MAX_PATH characters together
  // exceed the limit by three.
  OsClFilenameABase joined("/d", std::string(OS_MAX_PATH, 'z').c_str(), nullptr);
  EXPECT_EQ(joined.getLength(), 0u);

  // Counted strings stop at the length or at a zero byte.
  const char bytes[] = {'/', 'a', '.', 'b', 'X', 'Y'};
  // The array has no terminating zero, so only the count of 4 keeps 'X' and 'Y' out.
  EXPECT_STREQ(OsClFilename(bytes, 4).getAsCString(), "/a.b");
  const char withZero[] = {'a', 0, 'b'};
  EXPECT_STREQ(OsClFilename(withZero, 3).getAsCString(), "a");
  EXPECT_EQ(OsClFilename(longName.c_str(), static_cast<unsigned>(longName.size())).getLength(), 0u);

  OsClLocation loc(fits.c_str(), 0);  // no room for the trailing separator
  EXPECT_EQ(loc.getLength(), 0u);
}

// The source is changed after copying. Copies that kept pointers into its buffer, for the name or
// extension for example, would now show the new text.
TEST(FilenameTest, CopiesAreIndependent) {
  OsClFilename a("/one/first.txt");
  OsClFilename b(a);
  OsClFilename c;
  c = a;
  ASSERT_TRUE(a.setNewName("other.dat"));
  ASSERT_TRUE(a.setNewPath("/two"));
  for (const OsClFilename *n : {&b, &c}) {
    EXPECT_STREQ(n->getAsCString(), "/one/first.txt");
    EXPECT_STREQ(n->getName(), "first.txt");
    EXPECT_STREQ(n->getExtension(), ".txt");
    // getPath points to where the path begins and runs on to the end of the whole text. Use
    // extractPath to get the directory alone.
    EXPECT_STREQ(n->getPath(), "/one/first.txt");
  }
  OsClLocation l1("/x", 0);
  OsClLocation l2(l1);
  ASSERT_TRUE(l1.init("/y", 0));
  EXPECT_STREQ(l2.getAsCString(), "/x/");
  EXPECT_STREQ(l2.getPath(), "/x/");
}

TEST(FilenameTest, BackupName) {
  OsClBakFilename bak(OsClFilename("/d/a.txt"));
  EXPECT_STREQ(bak.getAsCString(), "/d/a.txt.BAK");
  // Unlike a plain name, where only the last dot counts, a backup name keeps the original
  // extension as part of its own.
  EXPECT_STREQ(bak.getExtension(), ".txt.BAK");
  EXPECT_STREQ(bak.getName(), "a.txt.BAK");
}

// A slash name fails however short it is. The others break one limit each: a base of 12
// characters, an extension of 4, and a directory of 9, which shows that the limit of 8 covers
// directories too.
TEST(FilenameTest, FatNames) {
  EXPECT_FALSE(OsClFilename("/a/b.txt").isStyleFAT_8_3());
  EXPECT_TRUE(OsClFilename("C:\\dir\\file.txt").isStyleFAT_8_3());
  EXPECT_FALSE(OsClFilename("C:\\dir\\longfilename.txt").isStyleFAT_8_3());
  EXPECT_FALSE(OsClFilename("C:\\dir\\file.text").isStyleFAT_8_3());
  EXPECT_FALSE(OsClFilename("C:\\directory\\file.txt").isStyleFAT_8_3());
}

// The separator added follows the style of the text. Normalizing also converts those already
// there, towards '\\' after a drive and '/' otherwise. Empty and null texts stay empty, because
// adding a separator would turn them into the root directory.
TEST(LocationTest, EndsWithSeparator) {
  struct Case {
    const char *text;
    int normalize;
    const char *expected;
  } cases[] = {
      {"/tmp", 0, "/tmp/"},
      {"/tmp/", 0, "/tmp/"},
      {"a/b", 1, "a/b/"},
      {"a\\b", 1, "a/b/"},  // the Linux normal form uses '/'
      {"a\\b", 0, "a\\b\\"},
      {"dir", 0, "dir/"},
      {"", 1, ""},
      {nullptr, 0, ""},
      {"C:\\tmp", 0, "C:\\tmp\\"},
      {"C:/tmp", 1, "C:\\tmp\\"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    OsClLocation loc(c.text, c.normalize);
    EXPECT_STREQ(loc.getAsCString(), c.expected);
    if (c.normalize) {
      EXPECT_TRUE(loc.isNormalized());
    }
  }
  EXPECT_STREQ(OsClLocation(OsClFilename("/d/e/f.txt")).getAsCString(), "/d/e/");
  EXPECT_STREQ(OsClLocation(OsClFilename("f.txt")).getAsCString(), "");
  EXPECT_FALSE(OsClLocation("a\\b", 0).isNormalized());
}

// A backslash root needs a drive or a server with its share, so a lone "\\" is not one.
TEST(LocationTest, Roots) {
  struct Case {
    const char *text;
    bool root;
  } cases[] = {
      {"/", true},          {"/a/", false},       {"a/", false},         {"", false},
      {"C:\\", true},       {"\\", false},        {"\\\\srv\\shr\\", true}, {"C:\\a\\", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OsClLocation(c.text, 0).isRoot(), c.root);
  }
}

// Relative here means that expansion is needed: "/a/./b/" counts although it starts at the root,
// and so does "\\a\\", which names no drive.
TEST(ExpandTest, RelativePathTest) {
  struct Case {
    const char *text;
    bool relative;
  } cases[] = {
      {"/a/b/", false}, {"a/b/", true}, {"/a/./b/", true}, {"/a/../b/", true},
      {"", true},       {"C:\\a\\", false}, {"C:\\a\\..\\b\\", true}, {"\\a\\", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OsClFileABase::isRelativePath(c.text), c.relative);
  }
}

TEST(ExpandTest, ExpandsDirectoryPaths) {
  FsTempDir tmp;
  // Declared after tmp, so it is destroyed first and the old directory is restored before the
  // temporary one is removed.
  FsChdir cd(tmp.path());
  char cwd[OS_PATH_BUFSIZE];
  // Read back from the system because getcwd resolves symbolic links and may differ from
  // tmp.path().
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  std::string here = std::string(cwd) + "/";
  // The search starts before the final slash: for "/tmp/k/" it begins at index 5, finds the slash
  // at 4 and keeps "/tmp/".
  std::string parent = here.substr(0, here.rfind('/', here.size() - 2) + 1);
  struct Case {
    std::string text, expected;
    bool ok;
  } cases[] = {
      {"/a/./b/../c/", "/a/c/", true},
      {"/a/b/../../", "/", true},
      {"/../", "", false},
      {"/a/../../", "", false},
      // Only components exactly "." and ".." are special.
      {"/a/b../c./", "/a/b../c./", true},
      {"/a/.../x/", "/a/.../x/", true},
      {"/a//b/", "/a/b/", true},
      {"x/y/", here + "x/y/", true},
      {"./", here, true},
      {"../", parent, true},
      {"C:\\a\\.\\b\\..\\c\\", "C:\\a\\c\\", true},
      {"C:\\..\\", "", false},
      {"\\\\srv\\shr\\a\\..\\b\\", "\\\\srv\\shr\\b\\", true},
      {"\\\\srv\\shr\\..\\", "", false},
  };
  // Expansion rewrites the buffer in place and may lengthen it, hence a full-size array. Climbing
  // above a root, drive or share fails and leaves the buffer empty.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    char buf[OS_PATH_BUFSIZE];
    std::strcpy(buf, c.text.c_str());
    EXPECT_EQ(OsClFileABase::expandRelativePath(buf), c.ok);
    EXPECT_EQ(std::string(buf), c.expected);
  }
}

TEST(TmpFilenameTest, CreatesUniqueNamesExclusively) {
  FsTempDir tmp;
  unsigned pid = static_cast<unsigned>(::getpid());
  // The last three digits of the process id, lowest first: 1234 gives "432", and 7 gives "700".
  std::string pidDigits = {char('0' + pid % 10), char('0' + pid / 10 % 10), char('0' + pid / 100 % 10)};

  OsClTmpFilename a(tmp.path().c_str(), "ABCDEFGHIJ");
  ASSERT_TRUE(a.isCreated()) << a.getCreateErrno();
  std::string name = a.getName();
  // Five characters of prefix, three that vary, a dot and three digits make 12. The longer prefix
  // is cut to "ABCDE".
  EXPECT_EQ(name.size(), 12u);
  EXPECT_EQ(name.substr(0, 5), "ABCDE");
  EXPECT_EQ(name.substr(8), "." + pidDigits);
  EXPECT_EQ(pathOf(a), tmp.path());
  EXPECT_TRUE(a.isExistent());

  OsClTmpFilename b(OsClLocation(tmp.path().c_str(), 0));
  ASSERT_TRUE(b.isCreated());
  std::string bn = b.getName();
  EXPECT_EQ(bn.substr(0, 5), "TMP00");
  EXPECT_NE(std::string(a.getAsCString()), b.getAsCString());

  // Many names in one directory never repeat: each is created before it is handed out.
  std::string seen;
  for (int i = 0; i < 50; ++i) {
    OsClTmpFilename t(tmp.path().c_str(), "kov");
    ASSERT_TRUE(t.isCreated());
    EXPECT_EQ(seen.find(t.getName()), std::string::npos);
    // The bar keeps neighbouring names apart, so a search cannot match across two of them.
    seen += std::string(t.getName()) + "|";
  }

  OsClFilename assigned;
  assigned = a;
  EXPECT_STREQ(assigned.getAsCString(), a.getAsCString());

  OsClTmpFilename missing((tmp / "no/such/dir").c_str(), "x");
  EXPECT_FALSE(missing.isCreated());
  EXPECT_EQ(missing.getCreateErrno(), ENOENT);
  EXPECT_STREQ(missing.getAsCString(), "");  // no name is handed out on failure
}

TEST(TmpFilenameTest, NeverHandsOutATakenNameOrFollowsALink) {
  // Every name the prefix can give is a dangling link: a name test that looks through links
  // would take one, and the caller's open would create the link's target.
  FsTempDir tmp;
  unsigned pid = static_cast<unsigned>(::getpid());
  std::string ext = {'.', char('0' + pid % 10), char('0' + pid / 10 % 10), char('0' + pid / 100 % 10)};
  const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ@#!%_";
  std::string target = tmp / "target";
  // Writes r as three digits in base 41, highest first: 100 gives "02I" and the last value, 32767,
  // gives "JK8". The test holds only while the generator stays within these 32768 names, since a
  // wider range would find a free one.
  for (unsigned r = 0; r < 32768; ++r) {
    std::string name = "ZZZZZ";
    name += alphabet[r / 41 / 41 % 41];
    name += alphabet[r / 41 % 41];
    name += alphabet[r % 41];
    ASSERT_EQ(::symlink(target.c_str(), (tmp / (name + ext)).c_str()), 0);
  }
  OsClTmpFilename t(tmp.path().c_str(), "ZZZZZ");
  EXPECT_FALSE(t.isCreated());
  EXPECT_EQ(t.getCreateErrno(), EEXIST);
  EXPECT_STREQ(t.getAsCString(), "");  // a taken name (here a link) is never handed out
  // The target was never created, so its absence shows that no attempt went through a link.
  EXPECT_FALSE(OsClFilename(target.c_str()).isExistent());
}

} // namespace
