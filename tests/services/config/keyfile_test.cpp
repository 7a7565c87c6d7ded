// Which key files are read: only a regular file, of the expected user when one is named, that
// other users cannot write; links, FIFOs, directories and foreign files are refused at once with
// a fault that says what is wrong. The random bytes, the comparison and the name tags of secrets.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/syscalls.h"
#include "services/config/secret.h"
#include "tests/support/testutil.h"

namespace {

TEST(KeyFileKinds, OnlyARegularFileOfTheOwnerThatOthersCannotWriteIsRead) {
  KovTempDir dir("kovkeykind");
  const std::string good = dir.path() + "good.key";
  ASSERT_TRUE(writeFileBytes(good, std::string(64, 'a') + "\n"));
  ASSERT_EQ(::chmod(good.c_str(), 0640), 0);
  const long self = static_cast<long>(::geteuid());

  const std::string link = dir.path() + "link.key";
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  const std::string fifo = dir.path() + "fifo.key";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0640), 0);
  const std::string sub = dir.path() + "dir.key";
  ASSERT_EQ(::mkdir(sub.c_str(), 0750), 0);
  const std::string foreign = dir.path() + "foreign.key";
  ASSERT_TRUE(writeFileBytes(foreign, std::string(64, 'b')));
  ASSERT_EQ(::chmod(foreign.c_str(), 0640), 0);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  const std::string open = dir.path() + "open.key";
  ASSERT_TRUE(writeFileBytes(open, std::string(64, 'c')));
  ASSERT_EQ(::chmod(open.c_str(), 0646), 0);

  const struct {
    const std::string &path;
    long owner;
    int rc;
    const char *fault;
  } cases[] = {
      {good, self, 0, ""},
      {good, -1, 0, ""},
      {link, self, ELOOP, "symbolic link"},
      {link, -1, ELOOP, "symbolic link"},
      {fifo, self, ENODEV, "not a regular file"},
      {sub, self, ENODEV, "not a regular file"},
      {foreign, self, EPERM, "owned by user 65534"},
      {foreign, -1, 0, ""},  // no owner asked for: a copy handed over by another user
      {open, self, EPERM, "writable by other users"},
      {open, -1, EPERM, "writable by other users"},
  };
  for (const auto &c : cases) {
    std::string secret = "old", fault = "old";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qsxReadKeyFile(c.path, secret, c.owner, &fault), c.rc) << c.path << " " << c.owner;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.path;
    if (c.rc == 0) {
      EXPECT_EQ(secret.size(), 32u);
      EXPECT_EQ(fault, "");
    } else {
      EXPECT_EQ(secret, "old") << c.path;
      EXPECT_NE(fault.find(c.fault), std::string::npos) << c.path << ": " << fault;
    }
  }

  // Making sure a key exists neither waits on a FIFO nor replaces it, nor follows a link.
  EXPECT_EQ(qsxEnsureKeyFile(fifo, 0640), 0);
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(qsxEnsureKeyFile(link, 0640), ELOOP);
}

// Processes that make a missing key file at the same moment all end with the same secret, the
// first one made: a later one never replaces it, and no temporary is left beside it.
// Settings files and the folders that hold them get the key files' rules (a link, another
// user's file or one others may write is refused; nothing there is no fault of the file), root's
// files too being trusted.
TEST(KeyFileKinds, SettingsFilesAndFoldersAreTrustedByTheKeyFilesRules) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make another user's files";
  KovTempDir dir("kovtrusted");
  const std::string good = dir.path() + "kovsrv.ini";
  ASSERT_TRUE(writeFileBytes(good, "[Instance]\n"));
  ASSERT_EQ(::chmod(good.c_str(), 0660), 0);
  const std::string link = dir.path() + "link.ini";
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  const std::string foreign = dir.path() + "foreign.ini";
  ASSERT_TRUE(writeFileBytes(foreign, "[Instance]\n"));
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  const std::string open = dir.path() + "open.ini";
  ASSERT_TRUE(writeFileBytes(open, "[Instance]\n"));
  ASSERT_EQ(::chmod(open.c_str(), 0666), 0);
  const std::string openDir = dir.path() + "open/";
  ASSERT_EQ(::mkdir(openDir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(openDir.c_str(), 0777), 0);
  const std::string foreignDir = dir.path() + "foreign/";
  ASSERT_EQ(::mkdir(foreignDir.c_str(), 0750), 0);
  ASSERT_EQ(::chown(foreignDir.c_str(), 65534, 65534), 0);
  const struct {
    std::string path;
    bool directory;
    const char *fault;  // "" trusted
  } cases[] = {
      {good, false, ""},
      {dir.path() + "missing.ini", false, ""},
      {link, false, "is a symbolic link"},
      {foreign, false, "is owned by user 65534"},
      {open, false, "is writable by other users"},
      {openDir, false, "is not a regular file"},
      {dir.path(), true, ""},
      {openDir, true, "is writable by other users"},
      {foreignDir, true, "is owned by user 65534"},
      {good, true, "is not a directory"},
  };
  for (const auto &c : cases) {
    const std::string fault = qsxTrustedFileFault(c.path, c.directory);
    if (!*c.fault) {
      EXPECT_EQ(fault, "") << c.path;
    } else {
      EXPECT_NE(fault.find(c.fault), std::string::npos) << c.path << ": " << fault;
    }
  }
}

TEST(KeyFileKinds, ProcessesMakingOneKeyAtOnceAllReadTheSameSecret) {
  KovTempDir dir("kovkeyrace");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::string path = dir.path() + "race" + std::to_string(round) + ".key";
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    std::vector<std::string> reports;
    for (int i = 0; i < 8; ++i) {
      const std::string report = dir.path() + "report" + std::to_string(i);
      reports.push_back(report);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        char go;
        ::close(start[1]);
        if (::read(start[0], &go, 1) != 0) ::_exit(2);  // all start when the pipe closes
        std::string secret;
        if (qsxEnsureKeyFile(path, 0600) != 0 || qsxReadKeyFile(path, secret) != 0) ::_exit(3);
        ::_exit(writeFileBytes(report, secret) ? 0 : 4);
      }
      children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (pid_t child : children) {
      int status = -1;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::string first;
    ASSERT_EQ(qsxReadKeyFile(path, first), 0);
    for (const std::string &report : reports) EXPECT_EQ(readFileBytes(report), first) << report;
  }
  for (const std::string &name : dirEntries(dir.path()))
    EXPECT_EQ(name.find(".race"), std::string::npos) << name;  // no temporary left
}

}  // namespace

// A name tag is the HMAC of the text under the secret, however often it is asked for: the tags a
// process keeps are found only under the secret they were made with, so a renewed secret names
// every object anew, and the tags kept for one secret never answer for another.
TEST(NameTags, ATagFollowsItsSecretAndTextWhenAskedAgain) {
  const std::string a(32, 'a'), b(32, 'b');
  const std::string tagA = qsxNameTag(a, "SEM32jsrvjdemoj1A");
  ASSERT_EQ(tagA.size(), 1 + 2 * QSX_NAME_TAG_BYTES);
  EXPECT_EQ(tagA[0], '.');
  unsigned char mac[QSX_MAC_SIZE];
  const std::string text = "SEM32jsrvjdemoj1A";
  ASSERT_TRUE(qsxHmacSha256(a, text.data(), text.size(), mac));
  static const char hex[] = "0123456789abcdef";
  std::string expected = ".";
  for (size_t i = 0; i < QSX_NAME_TAG_BYTES; ++i) {
    expected += hex[mac[i] >> 4];
    expected += hex[mac[i] & 15];
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(qsxNameTag(a, text), expected);
    EXPECT_NE(qsxNameTag(b, text), expected);
    EXPECT_NE(qsxNameTag(a, text + "B"), expected);
  }
  EXPECT_EQ(qsxNameTag("", text), "");
  // Past the tags a process keeps, the first ones are made again alike.
  for (int i = 0; i < 5000; ++i) (void)qsxNameTag(b, "name" + std::to_string(i));
  EXPECT_EQ(qsxNameTag(a, text), expected);
}

// A tag made today is the tag made before: the names of shared objects that running processes
// hold stay the same.
TEST(NameTags, ATagKeepsItsValue) {
  EXPECT_EQ(qsxNameTag(std::string(32, 'a'), "SEM32jsrvjdemoj1A"), ".aa1bbb75723bd7539c4a7178");
}

namespace {
// A random source that answers in turn: an interruption, then at most 5 bytes a call, then
// (when `failAfter` calls are used up) the error `failWith`.
int gRandomCalls = 0, gRandomFailAfter = 0, gRandomFailWith = 0;
ptrdiff_t scriptedRandom(void *buf, size_t n, unsigned) {
  const int call = gRandomCalls++;
  if (call == 0) return errno = EINTR, -1;
  if (call > gRandomFailAfter) return gRandomFailWith ? (errno = gRandomFailWith, -1) : 0;
  const size_t give = n < 5 ? n : 5;
  std::memset(buf, 0x40 + call, give);
  return static_cast<ptrdiff_t>(give);
}
}  // namespace

// Random bytes are read on through interruptions and short reads; a source that fails is a
// failure, never bytes from elsewhere.
TEST(RandomBytes, ShortReadsAreReadOnAndAFailingSourceFails) {
  const CoSysCalls saved = coSysCalls();
  coSysCalls().getrandom = scriptedRandom;
  const struct {
    int failAfter, failWith;
    bool ok;
  } cases[] = {{100, 0, true}, {2, ENOSYS, false}, {2, 0, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.failWith);
    gRandomCalls = 0;
    gRandomFailAfter = c.failAfter;
    gRandomFailWith = c.failWith;
    unsigned char out[12];
    std::memset(out, 0, sizeof out);
    errno = 0;
    EXPECT_EQ(qsxRandomBytes(out, sizeof out), c.ok);
    if (c.ok) {
      EXPECT_EQ(gRandomCalls, 4);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(out), sizeof out), "AAAAABBBBBCC");
    } else {
      EXPECT_EQ(errno, c.failWith ? c.failWith : EIO);
    }
  }
  coSysCalls() = saved;
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_TRUE(qsxRandomBytes(a, sizeof a));
  ASSERT_TRUE(qsxRandomBytes(b, sizeof b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  EXPECT_TRUE(qsxRandomBytes(nullptr, 0));
}

TEST(SameBytes, EqualUnequalAndEmpty) {
  const std::string a = "0123456789abcdef", b = a;
  EXPECT_TRUE(qsxSameBytes(a.data(), b.data(), a.size()));
  for (size_t at : {size_t(0), size_t(7), a.size() - 1}) {
    std::string c = a;
    c[at] ^= 0x01;
    EXPECT_FALSE(qsxSameBytes(a.data(), c.data(), a.size())) << at;
  }
  EXPECT_TRUE(qsxSameBytes("x", "y", 0));
}
