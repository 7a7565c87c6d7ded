// Shared keys, object names, system names and the MD5 digest class.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/shm/msgdigalgo.h"
#include "services/shm/namedobject.h"
#include "services/shm/sharedkey.h"
#include "tests/support/md5vectors.h"
#include "tests/support/testutil.h"

namespace {
// The key of a worker slot's entry mutex: the base key text, "SEM_CL_EMTRY" and the slot.
void toSlotKey(QSXSharedKey &key, int slot) {
  const std::string text = std::string(key.get_key()) + "SEM_CL_EMTRY" + std::to_string(slot);
  key.set_key(text.c_str());
}
}  // namespace

TEST(SharedKey, NamesObjectsFromKeyAndId) {
  struct Case {
    const char *name;
    QSXSharedKey key;
    const char *mapping;
    const char *semaphore;
  } cases[] = {
      {"windows path", QSXSharedKey("d:\\srv\\inst\\kovmastr.dat", 'B'),
       "SHMEM32d:jsrvjinstjkovmastr.datB", "SEM32d:jsrvjinstjkovmastr.datB"},
      {"linux path", QSXSharedKey("/srv/inst/kovmastr.dat", 'B'),
       "SHMEM32jsrvjinstjkovmastr.datB", "SEM32jsrvjinstjkovmastr.datB"},
      {"default id", QSXSharedKey("/srv/inst/base"), "SHMEM32jsrvjinstjbaseA",
       "SEM32jsrvjinstjbaseA"},
      {"empty", QSXSharedKey(), "SHMEM32A", "SEM32A"},
      {"null", QSXSharedKey(nullptr, 'C'), "SHMEM32C", "SEM32C"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.key.mappingName(), c.mapping);
    EXPECT_EQ(c.key.semaphoreName(), c.semaphore);
  }
}

TEST(SharedKey, SetGetCopyAndAssign) {
  QSXSharedKey k("a\\b/c", 'Q');
  EXPECT_STREQ(k.get_key(), "ajbjc");
  EXPECT_EQ(k.get_ID(), 'Q');
  QSXSharedKey copy(k);
  QSXSharedKey assigned;
  assigned = k;
  k.set_key("/x");
  k.set_ID('Z');
  EXPECT_STREQ(k.get_key(), "jx");
  for (const QSXSharedKey *o : {&copy, &assigned}) {
    EXPECT_STREQ(o->get_key(), "ajbjc");
    EXPECT_EQ(o->get_ID(), 'Q');
  }
}

TEST(SystemObjectName, ShortNamesKeptLongNamesShortenedByDigest) {
  EXPECT_EQ(qsxSystemObjectName("SEM32jsrvjbaseA"), "/SEM32jsrvjbaseA");
  EXPECT_EQ(qsxSystemObjectPath("SEM32jsrvjbaseA"), "/dev/shm/SEM32jsrvjbaseA");
  std::string fits(255, 'x');
  EXPECT_EQ(qsxSystemObjectName(fits), "/" + fits);

  std::string longA = "SHMEM32" + std::string(300, 'p') + "A";
  std::string longB = "SHMEM32" + std::string(300, 'p') + "B";  // differs only in the id letter
  std::string a = qsxSystemObjectName(longA), b = qsxSystemObjectName(longB);
  EXPECT_EQ(a.size(), 1 + QSX_OBJECT_NAME_MAX);
  EXPECT_EQ(a.substr(0, 224), "/" + longA.substr(0, 223));
  EXPECT_NE(a, b);
  EXPECT_EQ(a, qsxSystemObjectName(longA));  // the same every time
  // The digest part is the MD5 of the whole name.
  QSXMsgDigAlgo md;
  unsigned char d[16];
  md.md5(longA.data(), static_cast<unsigned int>(longA.size()), d);
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", d[0]);
  EXPECT_EQ(a.substr(224, 2), hex);
}

// The system names of objects whose keys come from an instance's directories carry a part that
// only readers of the directory's name secret can compute: two instances' objects of the same
// relative key differ, nothing in the names of one object tells another's, and a directory
// without a secret keeps the plain names. The secret is made once and kept.
TEST(SystemObjectName, KeysOfADirectoryWithANameSecretGetAPartOnlyItsReadersKnow) {
  KovTempDir one("kovnames"), two("kovnames"), plain("kovnames");
  ASSERT_EQ(qsxMakeNameKey(one.path()), 0);
  ASSERT_EQ(qsxMakeNameKey(two.path()), 0);
  struct stat st;
  ASSERT_EQ(::stat((one.path() + QSX_NAME_KEY_FILE).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const std::string keptText = readFileBytes(one.path() + QSX_NAME_KEY_FILE);
  ASSERT_EQ(qsxMakeNameKey(one.path()), 0);  // kept, not renewed
  EXPECT_EQ(readFileBytes(one.path() + QSX_NAME_KEY_FILE), keptText);

  auto names = [](const std::string &dir) {
    std::vector<std::string> out;
    for (int slot : {0, 1}) {
      QSXSharedKey key(dir.c_str());
      toSlotKey(key, slot);
      out.push_back(key.semaphoreName());
    }
    out.push_back(QSXSharedKey((dir + "kovsrv.dat").c_str(), 'A').mappingName());
    return out;
  };
  const std::vector<std::string> a = names(one.path()), b = names(two.path()), p = names(plain.path());
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string sa = qsxSystemObjectName(a[i]), sb = qsxSystemObjectName(b[i]);
    // The plain name, '.', 24 hexadecimal digits.
    ASSERT_EQ(sa.size(), 1 + a[i].size() + 25) << sa;
    EXPECT_EQ(sa.substr(1, a[i].size()), a[i]);
    EXPECT_EQ(sa[1 + a[i].size()], '.');
    EXPECT_EQ(sa.find_first_not_of("0123456789abcdef", 2 + a[i].size()), std::string::npos) << sa;
    // The same instance-relative name in the other instance has another secret part.
    EXPECT_NE(sa.substr(sa.size() - 24), sb.substr(sb.size() - 24));
    // A name that already carries its secret part is kept as it is.
    EXPECT_EQ(qsxSystemObjectName(sa.substr(1)), sa);
    EXPECT_EQ(qsxSystemObjectName(p[i]), "/" + p[i]);
  }
  // Slot 0's and slot 1's names differ in more than the slot number.
  const std::string s0 = qsxSystemObjectName(a[0]), s1 = qsxSystemObjectName(a[1]);
  EXPECT_NE(s0.substr(s0.size() - 24), s1.substr(s1.size() - 24));
}

TEST(MsgDigAlgo, RfcTestSuite) {
  for (const KovMd5Vector &c : kKovMd5Vectors) {
    SCOPED_TRACE(c.input);
    unsigned char d[16];
    QSXMsgDigAlgo md;
    md.md5(c.input, static_cast<unsigned int>(std::strlen(c.input)), d);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    EXPECT_STREQ(hex, c.digest);
    // The same through the streaming calls, one byte at a time.
    md.MD5Init();
    for (const char *p = c.input; *p; ++p)
      md.MD5Update(reinterpret_cast<const unsigned char *>(p), 1);
    unsigned char d2[16];
    md.MD5Final(d2);
    EXPECT_EQ(std::memcmp(d, d2, 16), 0);
  }
}

TEST(MsgDigAlgo, EncodeDecodeLowByteFirst) {
  uint32_t words[2] = {0x04030201u, 0xddccbbaau};
  unsigned char bytes[8];
  QSXMsgDigAlgo::Encode(bytes, words, 8);
  const unsigned char want[8] = {1, 2, 3, 4, 0xaa, 0xbb, 0xcc, 0xdd};
  EXPECT_EQ(std::memcmp(bytes, want, 8), 0);
  uint32_t back[2] = {0, 0};
  QSXMsgDigAlgo::Decode(back, bytes, 8);
  EXPECT_EQ(back[0], words[0]);
  EXPECT_EQ(back[1], words[1]);
}
