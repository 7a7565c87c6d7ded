// The client configuration tools kovclcfg, kovcrcl and kovcfgcl as an administrator uses them:
// the built programs run as child processes in a temporary client configuration directory
// (KOVCONFIGCL), prompts answered through standard input; the settings-file change in-process,
// with a kill at every step of its rewrite.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "engine/server/settings.h"
#include "programs/tools/clientini.h"
#include "services/config/secret.h"
#include "services/error/exception.h"
#include "services/records/config.h"
#include "tests/support/killstep.h"
#include "tests/support/testutil.h"

#ifndef KOVCLCFG_PATH
#error "the paths of the built tools must be given"
#endif

namespace {

struct ToolRun {
  int code = -1;
  std::string out, err;
};

bool has(const std::string &text, const std::string &what) {
  return text.find(what) != std::string::npos;
}

// A command line that a tool refuses: its exit code and a text of its message.
struct RefusedCase {
  const char *name;
  std::string args;
  int code;
  const char *message;
};

int count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ClientToolsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    client_ = dir_.file("cl/");
    server_ = dir_.file("srv");
    resources_ = dir_.file("res");
    ASSERT_EQ(mkdir(client_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(resources_.c_str(), 0700), 0);
    ASSERT_TRUE(writeFileBytes(resources_ + "/us.dic", "x"));
  }

  // Runs `program args` in the test directory, standard input from `input`.
  ToolRun run(const char *program, const std::string &args, const std::string &input = "",
          bool withClientPath = true) {
    const std::string in = dir_.file("in.txt"), out = dir_.file("out.txt"),
                      err = dir_.file("err.txt");
    EXPECT_TRUE(writeFileBytes(in, input));
    std::string env = withClientPath ? "KOVCONFIGCL='" + client_ + "' " : "";
    std::string cmd = "cd '" + dir_.path() + "' && env -u KOVCONFIGCL " + env + "KOVCONFIGSRV='" +
                      server_ + "' '" + program + "' " + args + " <'" + in + "' >'" + out +
                      "' 2>'" + err + "'";
    const int status = std::system(cmd.c_str());
    ToolRun r;
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = readFileBytes(out);
    r.err = readFileBytes(err);
    return r;
  }
  ToolRun clcfg(const std::string &args) { return run(KOVCLCFG_PATH, args); }
  ToolRun crcl(const std::string &args) { return run(KOVCRCL_PATH, args); }
  ToolRun cfgcl(const std::string &args, const std::string &input = "") {
    return run(KOVCFGCL_PATH, args, input);
  }

  // The valid records of "kovcl.dat".
  std::vector<QSXCfgEntry> entries() {
    std::vector<QSXCfgEntry> list;
    QSXCfgFile file(QSXLocation(client_.c_str()), "kovcl.dat");
    file.openRO();
    QSXCfgEntry e;
    while (file.read(e))
      if (file.isValid()) list.push_back(e);
    file.get_fstream().clear();
    file.close();
    return list;
  }

  std::string ini() { return readFileBytes(client_ + "kovcl.ini"); }

  // The "kovsrv.dat" of an instance in `instance` (an existing folder): a service of `type` with
  // the application id `id`, naming the instance directory `path`.
  void writeServiceRecord(const std::string &instance, QSXCommType type, const char *id,
                          const std::string &path) {
    QSXCfgEntry record;
    record.set_commType(type);
    record.set_applicationID(id);
    record.set_instancePath(path.c_str());
    QSXCfgFile file(QSXLocation(instance.c_str()), "kovsrv.dat");
    file.create();
    ASSERT_EQ(file.write(record), 1);
    file.close();
  }

  KovTempDir dir_{"kovtools_test_"};
  std::string client_, server_, resources_;
};

// ------------------------------------------------------------------- kovcrcl

// A TCP/IP profile gets the client's copy of the service's key, owner only: from the file that
// -k names, else - for a profile of this machine only - from the instance under KOVCONFIGSRV
// whose service listens on the profile's port. A named file that cannot be read is an error; without any key the profile is made and
// the user is told where the key belongs.
TEST_F(ClientToolsTest, TcpProfileCopiesTheServiceKey) {
  const std::string instance = server_ + "/inst1/";
  ASSERT_EQ(system(("mkdir -p '" + instance + "'").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(writeServiceRecord(instance, QSX_COMM_TCPIP, "4712", ""));
  ASSERT_EQ(qsxEnsureKeyFile(instance + "kovsrv.key", 0640), 0);
  std::string serviceKey, otherKey(32, '\x33'), copy;
  ASSERT_EQ(qsxReadKeyFile(instance + "kovsrv.key", serviceKey), 0);
  ASSERT_EQ(qsxWriteKeyFile(dir_.file("other.key"), otherKey, 0600), 0);
  const std::string res = " -r '" + resources_ + "'";
  const struct {
    const char *args;
    int code;
    const std::string *key;  // the copy expected as "<SERVICE>.key" (null: none)
    const char *service;
  } cases[] = {
      {"-c tcpip -s svc3 -n 4712 -m 127.0.0.1", 0, &serviceKey, "SVC3"},
      {"-c tcpip -s svc4 -n 4799 -m host -k other.key", 0, &otherKey, "SVC4"},
      {"-c tcpip -s svc5 -n 4799 -m host -k missing.key", 1, nullptr, "SVC5"},
      {"-c tcpip -s svc6 -n 4799 -m host", 0, nullptr, "SVC6"},
      {"-c tcpip -s svc7 -n 4712 -m localhost", 0, &serviceKey, "SVC7"},
      {"-c tcpip -s svc10 -n 4712 -m localhost.", 0, &serviceKey, "SVC10"},
      // Another machine on the local service's port: the local key is not handed to it.
      {"-c tcpip -s svc8 -n 4712 -m 192.0.2.7", 0, nullptr, "SVC8"},
      {"-c tcpip -s svc9 -n 4712 -m other.example.org", 0, nullptr, "SVC9"},
      // This machine at an address the service does not listen on (it listens on 127.0.0.1):
      // anyone may listen there, so no profile is made and no key copied.
      {"-c tcpip -s svc11 -n 4712 -m ::1", 1, nullptr, "SVC11"},
      {"-c tcpip -s svc12 -n 4712 -m 127.0.0.2", 1, nullptr, "SVC12"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = crcl(c.args + res);
    EXPECT_EQ(r.code != 0, c.code != 0) << r.out << r.err;
    const std::string path = client_ + c.service + ".key";
    if (c.key) {
      ASSERT_EQ(qsxReadKeyFile(path, copy), 0);
      EXPECT_EQ(copy, *c.key);
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      EXPECT_NE(qsxReadKeyFile(path, copy), 0);
    }
    if (!c.key && c.code == 0) {
      EXPECT_TRUE(has(r.out + r.err, path)) << r.out << r.err;
    }
  }
  // The profiles of this machine name the address the service listens on; the refused ones
  // were not made; another host's keeps its name.
  std::map<std::string, std::string> machines;
  for (const QSXCfgEntry &e : entries()) machines[e.get_serviceName()] = e.get_physicalMachine();
  EXPECT_EQ(machines["SVC7"], "127.0.0.1");
  EXPECT_EQ(machines["SVC10"], "127.0.0.1");
  EXPECT_EQ(machines["SVC9"], "other.example.org");
  EXPECT_EQ(machines.count("SVC11"), 0u);
  EXPECT_EQ(machines.count("SVC12"), 0u);
}

// A pipes profile of this machine: -i takes the service's pipes application id, or the name of
// the instance under KOVCONFIGSRV whose service it is (the profile then names that id, as its
// requests reach the service only there); an id that no instance here has is kept, with a
// warning that says what -i is.
TEST_F(ClientToolsTest, PipesProfileTakesTheApplicationIdOrTheInstanceName) {
  const std::string instance = server_ + "/pipesin/";
  ASSERT_EQ(system(("mkdir -p '" + instance + "'").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(writeServiceRecord(instance, QSX_COMM_PIPES, "kdemo4711", instance));
  const struct {
    const char *args, *service, *id, *said;
  } cases[] = {
      {"-i kdemo4711", "BYID", "kdemo4711", ""},
      {"-i pipesin", "BYNAME", "kdemo4711", "The instance pipesin is the pipes service kdemo4711"},
      {"-i PIPESIN", "BYNAME2", "kdemo4711", "is the pipes service kdemo4711"},
      {"-i nosuch", "NONE", "nosuch", "-i is the pipes application id"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = crcl(std::string("-c pipes -s ") + c.service + " -r '" + resources_ +
                           "' -m localhost " + c.args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out + r.err, c.said)) << r.out << r.err;
    bool found = false;
    for (const QSXCfgEntry &e : entries()) {
      if (std::string(e.get_serviceName()) != c.service) continue;
      found = true;
      char id[16] = {0};
      e.get_applicationID(id);
      EXPECT_STREQ(id, c.id);
      EXPECT_STREQ(e.get_instancePath(), c.id == std::string("nosuch") ? "" : instance.c_str());
    }
    EXPECT_TRUE(found);
  }
}

TEST_F(ClientToolsTest, ProfileCreation) {
  ToolRun r = crcl("-c local -s svc1 -r '" + resources_ + "' -i srv1 -dtd /dtd");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Configuration created")) << r.out;
  EXPECT_TRUE(has(r.out, "Configuration saved"));
  EXPECT_FALSE(has(r.err, "Probably incorrect resource path"));
  const std::string settings = ini();
  EXPECT_EQ(settings, "\n[INSTANCE]\nKOVWORKCL\t= " + client_ + "work\nKOVNLPSCL\t= " + resources_ +
                          "\nKOVDTDPATHCL\t= /dtd\n\n[BUFFER]\nBufferSegmentSize\t= 32000\n"
                          "BufferSegmentCount\t= 3\n\n[DOCUMENTFORMAT]\nFormatrecognition\t= true\n");
  struct stat st;
  EXPECT_EQ(stat((client_ + "work").c_str(), &st), 0);
  std::vector<QSXCfgEntry> list = entries();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list[0].get_serviceName(), "SVC1");
  EXPECT_EQ(list[0].get_commType(), QSX_COMM_LOCAL);
  EXPECT_STREQ(list[0].get_instancePath(), (server_ + "/srv1/").c_str());
  EXPECT_STREQ(list[0].get_instanceFN(), "kovcl.ini");

  // A second service keeps the settings file and adds a record.
  r = crcl("-c tcpip -s svc2 -r '" + resources_ + "' -n 4711 -m host2");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_FALSE(has(r.out, "Configuration created"));
  EXPECT_TRUE(has(r.out, "Backup created"));
  EXPECT_EQ(ini(), settings);
  EXPECT_EQ(entries().size(), 2u);

  // The same service again: backup of the previous file, warning, record replaced in place.
  const std::string before = readFileBytes(client_ + "kovcl.dat");
  r = crcl("-c pipes -s SVC1 -r '" + resources_ + "' -m host1 -i pipeinstance");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.err, "Existing entry is being overwritten")) << r.err;
  EXPECT_EQ(readFileBytes(client_ + "kovcl.dat.BAK"), before);
  list = entries();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].get_serviceName(), "SVC1");
  EXPECT_EQ(list[0].get_commType(), QSX_COMM_PIPES);
  char id[15];
  list[0].get_applicationID(id);
  EXPECT_STREQ(id, "pipeinstance");
  EXPECT_STREQ(list[0].get_physicalMachine(), "host1");
  EXPECT_STREQ(list[1].get_serviceName(), "SVC2");
}

TEST_F(ClientToolsTest, ProfileCreationChecks) {
  // Without "us.dic" the error is shown and the profile is still made.
  ToolRun r = crcl("-c local -s svc1 -r '" + dir_.path() + "' -i srv1");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Probably incorrect resource path specification. Could not find "
                         "resource files in: " + dir_.path()))
      << r.err;
  EXPECT_EQ(entries().size(), 1u);

  const RefusedCase cases[] = {
      {"local without -i", "-c local -s svc2 -r res", 202, "Missing command line switch: -i"},
      {"pipes checks -m first", "-c pipes -s svc2 -r res", 202, "Missing command line switch: -m"},
      {"pipes without -i", "-c pipes -s svc2 -r res -m host", 202,
       "Missing command line switch: -i"},
      {"tcpip without -n", "-c tcpip -s svc2 -r res -m host", 202,
       "Missing command line switch: -n"},
      {"no -r", "-c local -s svc2 -i srv2", 202, "Missing command line switch: -r"},
      {"bad type", "-c ipx -s svc2 -r res", 1, "Invalid communication type specified: ipx"},
  };
  const std::string dat = readFileBytes(client_ + "kovcl.dat");
  for (const RefusedCase &c : cases) {
    SCOPED_TRACE(c.name);
    r = crcl(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_EQ(readFileBytes(client_ + "kovcl.dat"), dat);
  }
  // The service name is checked only after the settings file and the work directory exist.
  ASSERT_EQ(unlink((client_ + "kovcl.ini").c_str()), 0);
  r = crcl("-c local -s bad_name -r res -i srv2");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "Invalid character in service name: BAD_NAME")) << r.err;
  EXPECT_TRUE(fileExists(client_ + "kovcl.ini"));
  EXPECT_EQ(readFileBytes(client_ + "kovcl.dat"), dat);

  r = run(KOVCRCL_PATH, "-c local -s svc2 -r res -i srv2", "", false);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "Environment variable not found: KOVCONFIGCL")) << r.err;
}

// A client's profiles name the service its client goes to: they are made without group write
// whatever the umask, a change by kovclcfg leaves them so, and one the group (or others) can
// write is refused by name - the entries by the tools, the settings by the client's reader.
TEST_F(ClientToolsTest, ProfilesAreWrittenByTheOwnerAlone) {
  const mode_t umaskBefore = ::umask(0);
  ToolRun r = crcl("-c local -s svc1 -r '" + resources_ + "' -i srv1");
  ::umask(umaskBefore);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const std::string dat = client_ + "kovcl.dat", settings = client_ + "kovcl.ini";
  auto modeOf = [](const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
  };
  EXPECT_EQ(modeOf(dat), 0640u);
  EXPECT_EQ(modeOf(settings), 0640u);
  ASSERT_EQ(::chmod(settings.c_str(), 0660), 0);
  r = clcfg("-dtd /dtd2");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(modeOf(settings), 0640u);

  for (mode_t mode : {0660u, 0642u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(dat.c_str(), mode), 0);
    const std::string before = readFileBytes(dat);
    r = cfgcl("-s svc2 -c local -i srv2");
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(has(r.out + r.err, dat + (mode == 0660u ? " is writable by its group"
                                                        : " is writable by other users")))
        << r.out << r.err;
    EXPECT_EQ(readFileBytes(dat), before);
    ASSERT_EQ(::chmod(settings.c_str(), mode), 0);
    std::string refusal;
    try {
      QSXSettings(QSXLocation(client_.c_str()), "kovcl.ini", 0).init();
    } catch (const QSXException &e) {
      refusal = e.insert(1) ? e.insert(1) : "";
    }
    EXPECT_TRUE(has(refusal, settings + " is writable by")) << refusal;
  }
}

// ------------------------------------------------------------------- kovcfgcl

TEST_F(ClientToolsTest, CommunicationEntries) {
  ToolRun r = cfgcl("-c TCPIP -s svc -n 0 -m host");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Configuration saved"));
  EXPECT_FALSE(has(r.out, "Backup created"));
  r = cfgcl("-c local -s Loc -i SRV1");
  ASSERT_EQ(r.code, 0) << r.err;

  r = cfgcl("-d");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Current communication configuration"));
  EXPECT_TRUE(has(r.out, "  Search service name...........: SVC\n"
                         "  Communication type............: TCP/IP (-tcpip)\n"
                         "  TCP/IP port...................: 0\n"
                         "  Host name.....................: host\n\n"))
      << r.out;
  EXPECT_TRUE(has(r.out, "  Search service name...........: LOC\n"
                         "  Communication type............: LOCAL (-local)\n"
                         "  Server instance name..........: srv1\n\n"))
      << r.out;

  // A second setup of a name in another case overwrites its record.
  const std::string before = readFileBytes(client_ + "kovcl.dat");
  r = cfgcl("-c pipes -s svc -m other -i inst");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "Existing entry is being overwritten"));
  EXPECT_EQ(readFileBytes(client_ + "kovcl.dat.BAK"), before);
  std::vector<QSXCfgEntry> list = entries();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].get_commType(), QSX_COMM_PIPES);

  // -d wins over -e.
  r = cfgcl("-d -e -s svc");
  EXPECT_EQ(r.code, 0);
  EXPECT_FALSE(has(r.out, "Entry removed"));
  EXPECT_EQ(entries().size(), 2u);

  r = cfgcl("-e -s nosuch");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "Specified entry could not be found: NOSUCH")) << r.err;
  r = cfgcl("-e -s SVC");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Entry removed")) << r.out;
  list = entries();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list[0].get_serviceName(), "LOC");
  // The removed record is squeezed out of the file.
  EXPECT_EQ(readFileBytes(client_ + "kovcl.dat").size(), 588u);
}

TEST_F(ClientToolsTest, CommunicationValueChecks) {
  const RefusedCase cases[] = {
      {"invalid character", "-c local -s ab_c -i srv", 1, "Invalid character in service name: AB_C"},
      {"service too long", "-c local -s abcdefghi -i srv", 1, "Service name too long: abcdefghi"},
      {"port too high", "-c tcpip -s svc -n 10000 -m host", 1,
       "Proper range for 'Port' value: 0..9999"},
      {"bad type", "-c ipx -s svc", 1, "Invalid communication type specified: ipx"},
      {"instance too long", "-c local -s svc -i abcdefghi", 1,
       "Server instance name too long: abcdefghi"},
      {"instance character", "-c local -s svc -i A.B", 1,
       "Invalid character in server instance name: a.b"},
      {"pipe instance too long", "-c pipes -s svc -m host -i abcdefghijklm", 1,
       "Server instance name too long: abcdefghijklm"},
      {"machine too long", "-c pipes -s svc -m " + std::string(257, 'h') + " -i inst", 1,
       "Hostname too long"},
      {"no -s", "-c local -i srv", 202, "Missing command line switch: -s"},
      {"no -c", "-s svc", 202, "Missing command line switch: -c"},
      {"erase without -s", "-e", 202, "Missing command line switch: -s"},
      {"no file to show", "-d", 20, ""},
  };
  for (const RefusedCase &c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun r = cfgcl(c.args);
    if (c.code == 20) {
      EXPECT_NE(r.code, 0);
      EXPECT_NE(r.code, 1);
    } else {
      EXPECT_EQ(r.code, c.code) << r.out << r.err;
    }
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_FALSE(fileExists(client_ + "kovcl.dat"));
  }
  // Accepted edges: a 12-character pipe instance, a 256-character machine name, port 9999.
  EXPECT_EQ(cfgcl("-c pipes -s svc -m " + std::string(256, 'h') + " -i abcdefghijkl").code, 0);
  EXPECT_EQ(cfgcl("-c tcpip -s a-1 -n 9999 -m h").code, 0);
  std::vector<QSXCfgEntry> list = entries();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::string(list[0].get_physicalMachine()), std::string(256, 'h'));
  long port = 0;
  list[1].get_applicationID(port);
  EXPECT_EQ(port, 9999);
}

TEST_F(ClientToolsTest, PromptedEntry) {
  ToolRun r = cfgcl("-p", "svcp\npipes\nmachine\ninst\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Enter the communication type ( tcpip | pipes | local )")) << r.out;
  std::vector<QSXCfgEntry> list = entries();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list[0].get_serviceName(), "SVCP");
  EXPECT_EQ(list[0].get_commType(), QSX_COMM_PIPES);
  EXPECT_STREQ(list[0].get_physicalMachine(), "machine");

  // The port is asked again until it lies within 0 .. 9999.
  r = cfgcl("-p", "svct\ntcpip\n12345\n80\nhost\n");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  list = entries();
  ASSERT_EQ(list.size(), 2u);
  long port = 0;
  list[1].get_applicationID(port);
  EXPECT_EQ(port, 80);

  r = cfgcl("-p", "bad_svc\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "Invalid character in service name: BAD_SVC"));
}

// ------------------------------------------------------------------- kovclcfg

TEST_F(ClientToolsTest, SettingsDisplayAndUsage) {
  ASSERT_TRUE(writeFileBytes(client_ + "kovcl.ini",
                             "[INSTANCE]\nKOVWORKCL = /w\nKOVDTDPATHCL = /dtd\n"
                             "[DOCUMENTFORMAT]\nUSEREXIT = ux\n"));
  const std::string before = ini();
  ToolRun r = clcfg("");
  EXPECT_EQ(r.code, 201);
  EXPECT_TRUE(has(r.out, "Usage"));
  EXPECT_EQ(ini(), before);

  r = clcfg("-d -work '" + dir_.file("wk") + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ini(), before);
  EXPECT_FALSE(fileExists(dir_.file("wk/kovkeep.it")));
  EXPECT_TRUE(has(r.out, "Work path...........................: /w\n"
                         "  DTD path............................: /dtd\n"
                         "  Userexit............................: ux\n"))
      << r.out;
  EXPECT_FALSE(has(r.out, "Resource path"));
  EXPECT_TRUE(has(r.out, "Command terminated successfully"));

  ASSERT_EQ(unlink((client_ + "kovcl.ini").c_str()), 0);
  for (const char *args : {"-d", "-r /res"}) {
    SCOPED_TRACE(args);
    r = clcfg(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.err, "Cannot open file")) << r.err;
  }
  r = run(KOVCLCFG_PATH, "-d", "", false);
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "Environment variable not found"));
}

TEST_F(ClientToolsTest, SettingsChanges) {
  ASSERT_TRUE(writeFileBytes(client_ + "kovcl.ini",
                             "[INSTANCE]\nKOVWORKCL = /old\nKOVDTDPATHCL = /dtd\n"
                             "[BUFFER]\nBufferSegmentSize = 32000\n"));
  const std::string work = dir_.file("wk");
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  ToolRun r = clcfg("-work '" + work + "' -dtd '' -fmtrecog on");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(ini(), "[INSTANCE]\nKOVWORKCL = " + work +
                       "\n[BUFFER]\nBufferSegmentSize = 32000\n"
                       "[DOCUMENTFORMAT]\nFORMATRECOGNITION = on\n");
  EXPECT_TRUE(has(r.out, "KeepIt file created"));
  EXPECT_TRUE(fileExists(work + "/kovkeep.it"));
  EXPECT_TRUE(has(r.out, "Format recognition..................: on"));
  EXPECT_FALSE(fileExists(client_ + "kovcl.ini.BAK"));

  r = clcfg("-work '" + work + "'");
  ASSERT_EQ(r.code, 0);
  EXPECT_FALSE(has(r.out, "KeepIt file created"));

  r = clcfg("-work ''");
  ASSERT_EQ(r.code, 0);
  EXPECT_TRUE(has(ini(), "\nKOVWORKCL = \n"));

  // kovcrcl's "Formatrecognition" stays beside kovclcfg's "FORMATRECOGNITION"; the one under
  // the header, kovclcfg's, is the one read.
  ASSERT_EQ(unlink((client_ + "kovcl.ini").c_str()), 0);
  ASSERT_EQ(crcl("-c local -s svc -r '" + resources_ + "' -i srv").code, 0);
  r = clcfg("-fmtrecog off");
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(count(ini(), "ormatrecognition"), 1);
  EXPECT_EQ(count(ini(), "FORMATRECOGNITION = off"), 1);
  EXPECT_TRUE(has(r.out, "Format recognition..................: off")) << r.out;
}

// Every tool answers -h with its usage and help, every switch included (the tagged -ascii and
// -all too), and exit code 0; without arguments it shows the same and ends with 201.
TEST_F(ClientToolsTest, EveryToolAnswersHelp) {
  struct Tool {
    const char *path;
    const char *switches[3];
  } tools[] = {
      {KOVCLCFG_PATH, {"-work", "-fmtrecog", "-d"}}, {KOVCRCL_PATH, {"-dtd", "-r", "-c"}},
      {KOVCFGCL_PATH, {"-p", "-e", "-n"}},           {KOVIXSTA_PATH, {"-s", "-x", "-x"}},
      {KOVDMGET_PATH, {"-docmod", "-s", "-x"}},      {KOVSRCH_PATH, {"-ascii", "-fterm", "-section"}},
      {KOVIXCTL_PATH, {"-reset", "-suspend", "-resume"}}, {KOVFNSTA_PATH, {"-s", "-x", "-x"}},
      {KOVIXDEL_PATH, {"-all", "-s", "-x"}},
  };
  for (const Tool &t : tools) {
    SCOPED_TRACE(t.path);
    for (const char *help : {"-h", "-?"}) {
      const ToolRun r = run(t.path, help);
      EXPECT_EQ(r.code, 0) << r.out << r.err;
      EXPECT_TRUE(has(r.out, "Usage:")) << r.out;
      for (const char *sw : t.switches) EXPECT_TRUE(has(r.out, sw)) << sw << "\n" << r.out;
    }
    const ToolRun none = run(t.path, "");
    EXPECT_EQ(none.code, 201);
    EXPECT_TRUE(has(none.out, "Usage:")) << none.out;
  }
  // The search tool's help gives the syntax of its terms.
  const ToolRun r = run(KOVSRCH_PATH, "-h");
  for (const char *op : {"AND NOT", " OR ", "[S red | car S]", "vehic*"})
    EXPECT_TRUE(has(r.out, op)) << op;
}

TEST(ClientIniText, Changes) {
  QSXClientIniChanges all;
  all.resource = {true, "/r"};
  all.userexit = {true, "ux"};
  all.userexitall = {true, ""};
  const std::string longLine = "; " + std::string(600, 'c');
  struct Case {
    const char *name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"keys under their headers, given keys dropped anywhere",
       "[DOCUMENTFORMAT]\nUSEREXIT = old\n[INSTANCE]\nKOVNLPSCLX = x\nUSEUSEREXITFORALLFORMATS = on\n",
       "[DOCUMENTFORMAT]\nUSEREXIT = ux\n[INSTANCE]\nKOVNLPSCL = /r\n"},
      {"sections appended in order", "; only a comment",
       "; only a comment\n[INSTANCE]\nKOVNLPSCL = /r\n[DOCUMENTFORMAT]\nUSEREXIT = ux\n"},
      {"case-sensitive keys and long lines carried whole", "[instance]\nkovnlpscl = a\n" + longLine,
       "[instance]\nkovnlpscl = a\n" + longLine +
           "\n[INSTANCE]\nKOVNLPSCL = /r\n[DOCUMENTFORMAT]\nUSEREXIT = ux\n"},
      {"empty file", "", "[INSTANCE]\nKOVNLPSCL = /r\n[DOCUMENTFORMAT]\nUSEREXIT = ux\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qsxChangeClientIniText(c.text, all), c.expected);
  }
}

TEST(ClientIniText, KillDuringTheRewriteLeavesOldOrNew) {
  KovTempDir dir("kovclini_test_");
  const std::string path = dir.file("kovcl.ini");
  const std::string old = "[INSTANCE]\nKOVWORKCL = /old\n";
  QSXClientIniChanges c;
  c.work = {true, "/new"};
  const std::string changed = qsxChangeClientIniText(old, c);
  ASSERT_NE(changed, old);
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(writeFileBytes(path, old));
    ASSERT_LT(n, 100);
    const int outcome = kovRunKilledAt(n, [&] {
      if (qsxChangeClientIniFile(path, c) != 0) throw 1;
    });
    const std::string now = readFileBytes(path);
    EXPECT_TRUE(now == old || now == changed) << now;
    if (outcome == 0) {
      EXPECT_EQ(now, changed);
      break;
    }
    EXPECT_EQ(outcome, 9);
  }
}

}  // namespace
