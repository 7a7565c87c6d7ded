// The communication settings of an instance and the parameter block of the server-side
// endpoints built from them and the service record.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "programs/server/commsettings.h"
#include "services/records/config.h"
#include "tests/support/testutil.h"

namespace {

int32_t wordAt(const QSXCxParameters &p, unsigned offset) {
  int32_t v = 0;
  std::memcpy(&v, p.bytes + offset, 4);
  return v;
}

std::string textAt(const QSXCxParameters &p, unsigned offset, unsigned size) {
  const char *s = reinterpret_cast<const char *>(p.bytes + offset);
  return std::string(s, strnlen(s, size));
}

TEST(CommSettings, KeysOfTheCommunicationSectionAndTheirBounds) {
  struct Case {
    const char *ini;
    const char *address;
    int32_t stall;
    int64_t startLimit, retireAge;
    int eventWait, passPause, killPause, pollPause;
    int32_t admit;
  } cases[] = {
      {"", "", 30, 60, 1800, 10, 3, 2, 2, 5},
      {"[Daemon]\nStallTimeOut=5\n", "", 30, 60, 1800, 10, 3, 2, 2, 5},  // another section
      {"[Communication]\nListenAddress=0.0.0.0\nStallTimeOut=5\nStartLimit=4\nRetireAge=9\n"
       "EventWait=1\nPassPause=0\nKillPause=0\nPollPause=1\nAdmitTimeOut=2\n",
       "0.0.0.0", 5, 4, 9, 1, 0, 0, 1, 2},
      // Out of range: the default stays (a wait of 0 would make the pool loop spin, an admission
      // bound of 0 would refuse every client).
      {"[Communication]\nStallTimeOut=0\nEventWait=0\nPassPause=-1\nRetireAge=99999999999\n"
       "AdmitTimeOut=0\n", "", 30, 60, 1800, 10, 3, 2, 2, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ini);
    KovTempDir dir;
    QSXCfgEntry record;
    record.set_instancePath(dir.path().c_str());
    record.set_instanceFN("inst.ini");
    ASSERT_TRUE(writeFileBytes(dir.path() + "inst.ini", c.ini));
    QSXCommSettings s;
    s.readOfRecord(record.get_block());
    EXPECT_EQ(s.listenAddress, c.address);
    EXPECT_EQ(s.stallTimeOut, c.stall);
    EXPECT_EQ(s.server.startLimitMin, c.startLimit);
    EXPECT_EQ(s.server.retireAge, c.retireAge);
    EXPECT_EQ(s.server.eventWait, c.eventWait);
    EXPECT_EQ(s.server.passPause, c.passPause);
    EXPECT_EQ(s.server.killPause, c.killPause);
    EXPECT_EQ(s.daemon.pollPause, c.pollPause);
    EXPECT_EQ(s.admitTimeOut, c.admit);
  }
  // A record without an instance path reads nothing.
  QSXCfgEntry none;
  OsClFilename file;
  EXPECT_FALSE(QSXCommSettings::fileOfRecord(none.get_block(), file));
}

TEST(CommSettings, ParameterBlockOfTheServerSideEndpoints) {
  QSXCommSettings s;
  s.listenAddress = "127.0.0.2";
  s.stallTimeOut = 7;
  struct Case {
    QSXCommType type;
    int loopTimeOut;
    const char *address;
    int32_t idle;
  } cases[] = {{QSX_COMM_TCPIP, 1200, "127.0.0.2", 1200},
               // The Unix socket's directory is not the listen address.
               {QSX_COMM_PIPES, 300, "", 300},
               {QSX_COMM_TCPIP, -5, "127.0.0.2", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    QSXCfgEntry record;
    record.set_commType(c.type);
    record.set_physicalMachine("host");
    record.set_applicationID("app-1");
    record.set_loopTimeOut(c.loopTimeOut);
    const QSXCxParameters p = qsxServiceParameters(record.get_block(), s);
    EXPECT_EQ(textAt(p, QSXCxParameters::offMachine, 257), "host");
    EXPECT_EQ(textAt(p, QSXCxParameters::offApplication, 15), "app-1");
    EXPECT_EQ(wordAt(p, QSXCxParameters::offPath), 0);
    EXPECT_EQ(wordAt(p, QSXCxParameters::offFlag), 0);
    EXPECT_EQ(wordAt(p, QSXCxParameters::offStallSeconds), 7);
    EXPECT_EQ(wordAt(p, QSXCxParameters::offIdleSeconds), c.idle);
    EXPECT_EQ(textAt(p, QSXCxParameters::offAddress, QSXCxParameters::addressSize), c.address);
  }
  // An address too long for the block is cut, never run past it, and stays terminated.
  s.listenAddress = std::string(200, '1');
  QSXCfgEntry record;
  record.set_commType(QSX_COMM_TCPIP);
  const QSXCxParameters p = qsxServiceParameters(record.get_block(), s);
  EXPECT_EQ(p.bytes[QSXCxParameters::offAddress + QSXCxParameters::addressSize - 1], 0);
}

}  // namespace
