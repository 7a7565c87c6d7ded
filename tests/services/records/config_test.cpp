// Communication records, configuration paths, the UTF-8 decoder and the double-byte table.
#include <cstdlib>
#include <cstring>

#include "services/error/fstream.h"
#include "services/records/config.h"
#include "test_util.h"

namespace {

// A new entry written to "kovsrv.dat" is the status word and the 584-byte block with the
// documented defaults at their offsets; everything else is zero.
TEST(CfgEntry, NewEntryFileLayout) {
  TempDir dir;
  QSXLocation loc(dir.path().c_str());
  {
    QSXCfgFile file(loc, "kovsrv.dat");
    file.create();
    QSXCfgEntry e;
    ASSERT_EQ(1, file.write(e));
    file.close();
  }
  std::string b = readFileBytes(dir.file("kovsrv.dat"));
  ASSERT_EQ(588u, b.size());
  struct { size_t off; uint32_t value; const char *name; } cases[] = {
      {0, 1, "status word"},    {4 + 300, 10, "maxTasks"},   {4 + 304, 3, "availTasks"},
      {4 + 308, 1200, "loopTimeOut"}, {4 + 312, 2, "sleepTimeOut"},
  };
  // expected begins as all zeros and receives the five words, so the full comparison also catches
  // a stray byte at any other offset.
  std::string expected(588, '\0');
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value, le32(b, c.off));
    // Words are stored low byte first: 1200 is 0x4b0 and gives b0 04 00 00.
    for (int i = 0; i < 4; ++i) expected[c.off + i] = char((c.value >> (8 * i)) & 0xFF);
  }
  EXPECT_EQ(hexOf(expected), hexOf(b));

  // Read back through the list file: the same block and the defaults.
  QSXCfgFile file(loc, "kovsrv.dat");
  file.openRO();
  file.skipHeader();
  QSXCfgEntry r;
  r.set_serviceName("garbage");
  ASSERT_EQ(1, file.read(r));
  EXPECT_EQ(1, file.isValid());
  // The read at the end returns 0 and must leave r alone, as the checks below still compare it
  // with the block read before.
  EXPECT_EQ(0, file.read(r)); // end of file
  file.close();
  EXPECT_EQ(0, std::memcmp(r.get_block(), b.data() + 4, 584));
  EXPECT_EQ(10, r.get_maxTasks());
  EXPECT_EQ(3, r.get_availTasks());
  EXPECT_EQ(1200, r.get_loopTimeout());
  EXPECT_EQ(2, r.get_sleepTimeOut());
  EXPECT_EQ(QSX_COMM_LOCAL, r.get_commType());
  EXPECT_STREQ("", r.get_serviceName());
  EXPECT_STREQ("", r.get_instancePath());
}

// Each field lands at its offset; setters keep the bytes behind the terminator.
TEST(CfgEntry, FieldOffsets) {
  QSXCfgEntry e;
  e.set_serviceName("SRV1");
  e.set_functionName("FUNC");
  e.set_moduleName("MOD");
  e.set_commType(QSX_COMM_TCPIP);
  e.set_physicalMachine("host.example");
  e.set_applicationID("5001");
  e.set_maxTasks(-7);
  e.set_instancePath("/srv/inst/");
  e.set_instanceFN("kovsrv.ini");
  struct { unsigned off; const char *text; } texts[] = {
      {0, "SRV1"}, {9, "FUNC"}, {18, "MOD"}, {28, "host.example"}, {285, "5001"},
      {316, "/srv/inst/"}, {568, "kovsrv.ini"}};
  for (const auto &t : texts) {
    SCOPED_TRACE(t.text);
    EXPECT_STREQ(t.text, reinterpret_cast<const char *>(e.get_block() + t.off));
  }
  EXPECT_EQ(2, e.get_block()[27]);
  EXPECT_EQ(-7, e.get_maxTasks());
  e.set_serviceName("AB");
  EXPECT_EQ('1', e.get_block()[3]); // "AB\0" then the old '1' stays
  // applicationID runs from 285 up to maxTasks at 300, so 15 bytes hold the longest text of 14
  // characters and its NUL.
  char id[15];
  e.get_applicationID(id);
  EXPECT_STREQ("5001", id);

  QSXCfgEntry copy(e), assigned;
  assigned = e;
  // All 584 bytes are compared, so the old '1' behind "AB" must be copied too.
  EXPECT_EQ(0, std::memcmp(copy.get_block(), e.get_block(), 584));
  EXPECT_EQ(0, std::memcmp(assigned.get_block(), e.get_block(), 584));
}

TEST(CfgEntry, ApplicationIdAsNumber) {
  // Parsing works like atol: leading blanks are skipped, a sign is taken, and the first other
  // character ends the number; a text without digits gives 0.
  struct { const char *text; long expected; } cases[] = {
      {"-15", -15}, {"ABC", 0}, {"  +42x", 42}, {"", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    QSXCfgEntry e;
    e.set_applicationID(c.text);
    long v = 99;
    e.get_applicationID(v);
    EXPECT_EQ(c.expected, v);
  }
  QSXCfgEntry e;
  e.set_applicationID(-15L);
  long v = 0;
  e.get_applicationID(v);
  EXPECT_EQ(-15, v);
}

// Texts longer than their field are cut; a record from a file without terminators still gives
// texts bounded by their fields.
TEST(CfgEntry, TextsStayInsideTheirFields) {
  QSXCfgEntry e;
  e.set_serviceName("TOOLONGNAME");
  // The field is nine bytes, 0 to 8, so eight characters and the NUL fit before functionName at 9.
  EXPECT_STREQ("TOOLONGN", e.get_serviceName());
  EXPECT_EQ(0, e.get_block()[9]); // functionName untouched
  std::string longPath(400, 'p');
  e.set_instancePath(longPath.c_str());
  // 316 to 567 is 252 bytes, which leaves 251 characters and the NUL; byte 568 begins instanceFN.
  EXPECT_EQ(251u, std::strlen(e.get_instancePath()));
  EXPECT_EQ(0, e.get_block()[568]);

  TempDir dir;
  std::string raw(588, 'X');
  raw[0] = 1, raw[1] = raw[2] = raw[3] = 0;
  ASSERT_TRUE(writeFileBytes(dir.file("kovcl.dat"), raw));
  QSXCfgFile file(QSXLocation(dir.path().c_str()), "kovcl.dat");
  file.openRO();
  QSXCfgEntry r;
  // No skipHeader call comes first here, yet eight characters are expected in the name, so the
  // block must still start behind the status word, whose zero bytes would cut the name short.
  ASSERT_EQ(1, file.read(r));
  file.close();
  // The block is all 'X' and has no NUL, so the getters have to stop at the field width less one:
  // 8 of 9, 256 of 257, 251 of 252 and 15 of 16.
  EXPECT_EQ(8u, std::strlen(r.get_serviceName()));
  EXPECT_EQ(256u, std::strlen(r.get_physicalMachine()));
  EXPECT_EQ(251u, std::strlen(r.get_instancePath()));
  EXPECT_EQ(15u, std::strlen(r.get_instanceFN()));
  char id[15];
  r.get_applicationID(id);
  EXPECT_EQ(14u, std::strlen(id));
}

// Environment variables are restored after each test.
class ConfigPathTest : public ::testing::Test {
protected:
  void SetUp() override {
    save("KOVCONFIGSRV", srv_, hadSrv_);
    save("KOVCONFIGCL", cl_, hadCl_);
  }
  // TearDown also runs when the test body stops at a failed assertion, so the variables are put
  // back then too.
  void TearDown() override {
    restore("KOVCONFIGSRV", srv_, hadSrv_);
    restore("KOVCONFIGCL", cl_, hadCl_);
  }

private:
  // The pointer from getenv may go stale with a later setenv, so the value is copied; had tells an
  // unset variable from one set to "".
  static void save(const char *n, std::string &v, bool &had) {
    const char *s = getenv(n);
    had = s != nullptr;
    v = s ? s : "";
  }
  static void restore(const char *n, const std::string &v, bool had) {
    if (had)
      setenv(n, v.c_str(), 1);
    else
      unsetenv(n);
  }
  std::string srv_, cl_;
  bool hadSrv_ = false, hadCl_ = false;
};

TEST_F(ConfigPathTest, MissingVariables) {
  unsetenv("KOVCONFIGCL");
  unsetenv("KOVCONFIGSRV");
  QSXConfigPath p;
  EXPECT_STREQ("", p.getMissingVariable());
  EXPECT_EQ(0, p.buildClientPath());
  EXPECT_STREQ("KOVCONFIGCL", p.getMissingVariable());
  EXPECT_EQ(0, p.buildServerPath("abc"));
  EXPECT_STREQ("KOVCONFIGSRV", p.getMissingVariable());
  EXPECT_EQ(0, p.isValid());
}

// The names and numbers every program takes alike: an instance name of 1 to 8 letters, digits or
// '-'; a TCP/IP port from 1 to 9999; a pipes name of 1 to 12 letters, digits, '.', '_' or '-'.
TEST(SharedRules, InstanceNamesPortsAndPipesNames) {
  // The rule functions return an empty text for a good value and otherwise a message that states
  // the rule.
  for (const char *good : {"a", "demo", "NCdemo", "abc-1234"})
    EXPECT_EQ(qsxInstanceNameFault(good), "") << good;
  for (const char *bad : {"", "nbdbg28352", "abcdefghi", "a_b", "a/b", "a b", ".."})
    EXPECT_NE(qsxInstanceNameFault(bad).find("1 to 8 letters, digits or '-'"), std::string::npos) << bad;
  for (const char *good : {"1", "7311", "9999"}) EXPECT_EQ(qsxPortFault(good), "") << good;
  for (const char *bad : {"", "0", "10000", "23411", "-1", "80a", " 80"})
    EXPECT_NE(qsxPortFault(bad).find("from 1 to 9999"), std::string::npos) << bad;
  for (const char *good : {"kdemo123", "a.b_c-d", "abcdefghijkl"})
    EXPECT_EQ(qsxPipesIdFault(good), "") << good;
  for (const char *bad : {"", ".", "..", "abcdefghijklm", "a/b", "a b"})
    EXPECT_NE(qsxPipesIdFault(bad).find("1 to 12 letters"), std::string::npos) << bad;
  // The communication type picks the rule: 23411 is above 9999 and fails as a TCP/IP port, but
  // passes for the local type.
  EXPECT_EQ(qsxApplicationIdFault(QSX_COMM_LOCAL, "23411"), "");
  EXPECT_NE(qsxApplicationIdFault(QSX_COMM_TCPIP, "23411"), "");
  EXPECT_NE(qsxApplicationIdFault(QSX_COMM_PIPES, "a/b"), "");
}

TEST_F(ConfigPathTest, BuildsPathsWithSlash) {
  // The server name is lowercased and cut to eight characters, so LONGSERVERNAME gives longserv. A
  // slash is added even where the value already ends in one, which turns /x/ into /x//abc/.
  struct { const char *value; const char *name; const char *path; const char *server; } cases[] = {
      {"/x/", "ABC", "/x//abc/", "abc"},
      {"/cfg", "Srv1", "/cfg/srv1/", "srv1"},
      {"/cfg", "LONGSERVERNAME", "/cfg/longserv/", "longserv"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    setenv("KOVCONFIGSRV", c.value, 1);
    QSXConfigPath p;
    ASSERT_EQ(1, p.buildServerPath(c.name));
    EXPECT_STREQ(c.path, p.getServerPath().get_value());
    EXPECT_STREQ(c.server, p.getServerName());
    EXPECT_EQ(1, p.isValid());
  }
  setenv("KOVCONFIGCL", "/client", 1);
  QSXConfigPath p;
  ASSERT_EQ(1, p.buildClientPath());
  EXPECT_STREQ("/client/", p.getClientPath().get_value());

  std::string tooLong(300, 'd');
  setenv("KOVCONFIGCL", tooLong.c_str(), 1);
  // An overlong value raises error 1049, whereas a missing variable just returns 0.
  EXPECT_EQ(1049u, errorIdOf([&] { p.buildClientPath(); }));
}

TEST(Utf8Decoder, Cases) {
  struct Case {
    const char *name;
    std::string in;
    size_t room; // units
    std::string out;
    // Status 0 means the input was used up, 1 that it ends inside a character, 2 that the target
    // is full. What was converted before the stop is kept.
    int status;
  } cases[] = {
      {"two-byte", "\xC3\xA4", 8, std::string("\x00\xE4", 2), 0},
      {"truncated", "\xC3", 8, "", 1},
      {"four-byte pair", "\xF0\x9F\x98\x80", 8, std::string("\xD8\x3D\xDE\x00", 4), 0},
      {"ascii", "Ab", 8, std::string("\x00" "A\x00" "b", 4), 0},
      {"bad continuation", "\xC3" "A", 8, std::string("\xFF\xFD\x00" "A", 4), 0},
      {"stray continuation", "\x80", 8, "\xFF\xFD", 0},
      {"above U+10FFFF", "\xF8\x88\x80\x80\x80", 8, "\xFF\xFD", 0},
      {"four-byte above U+10FFFF", "\xF4\x90\x80\x80", 8, "\xFF\xFD", 0},
      {"target full", "AB", 1, std::string("\x00" "A", 2), 2},
      {"pair without room", "\xF0\x9F\x98\x80", 1, "", 2},
      {"truncated after one", "A\xE2\x82", 8, std::string("\x00" "A", 2), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unsigned short buf[8];
    std::memset(buf, 0xEE, sizeof buf);
    // end goes in as the limit of the buffer and comes back pointing behind the last unit written.
    unsigned short *end = buf + c.room;
    // Malformed input yields U+FFFD and the conversion goes on with status 0; after a lone C3 the
    // A is decoded by itself. U+1F600 needs the pair D83D DE00, and with room for one unit neither
    // half is written.
    int st = convertUTF8toUCS2(c.in.data(), c.in.size(), buf, &end);
    EXPECT_EQ(c.status, st);
    // Units are stored high byte first in memory, so they are compared as bytes, not as numbers.
    std::string got(reinterpret_cast<const char *>(buf),
                    static_cast<size_t>(end - buf) * 2);
    EXPECT_EQ(hexOf(c.out), hexOf(got));
  }
}

TEST(DbcsTable, Lookup) {
  EXPECT_EQ(nullptr, isCodePageDbcs(850));
  const QSXDbcsCodePage *e = isCodePageDbcs(5026);
  ASSERT_NE(nullptr, e);
  // The blank is two bytes wide: 40 40 for 5026, while the one for 932 starts with 81.
  EXPECT_EQ(0x40, e->blank[0]);
  EXPECT_EQ(0x40, e->blank[1]);
  EXPECT_EQ(1, e->ebcdicMixed);
  EXPECT_EQ(0, e->asciiMixed);
  e = isCodePageDbcs(932);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(0x81, e->blank[0]);
  EXPECT_EQ(1, e->asciiMixed);
  EXPECT_EQ(935, isCodePageDbcs(935)->codePage);
  EXPECT_EQ(1, isCodePageDbcs(935)->ebcdicMixed);
}

} // namespace
