// The client API end to end: sessions on a temporary instance over the local transport (the
// request runs in this process) and over TCP to a worker program; an unknown service and a
// stopped TCP service.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/os/process.h"
#include "common/os/socket.h"
#include "engine/dispatch/clienttable.h"
#include "engine/dispatch/comsem.h"
#include "engine/server/environment.h"
#include "platform/clientapi/kovapi.h"
#include "platform/transports/comintf.h"
#include "services/error/exception.h"
#include "tests/engine/server/startedinstance.h"
#include "tests/platform/clientapi/apiservice.h"
#include "tests/programs/server/workerservice.h"

namespace {

// What a session finds on an instance without indexes: an empty index list (3), an unknown
// index refused by the server (1017, answered 60); the session ends cleanly.
void sessionAnswers(const std::string &service) {
  QSXHANDLE session = 0;
  ASSERT_EQ(apiStart(service, session), 0);
  int32_t diag, length = -1;
  const char *reply = nullptr;
  EXPECT_EQ(QSXLISTINDEXES(session, &length, &reply, &diag), 3);
  EXPECT_EQ(length, 0);
  const std::string name = QSXRequestWriter().item(60, "NOIDX").bytes();
  QSXHANDLE index = 0;
  EXPECT_EQ(QSXOPENINDEX(session, static_cast<int32_t>(name.size()), name.data(), &index, &diag),
            60);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(QSXENDSESSION(session, &diag), 0);
}

class LocalSessionTest : public DaemonInstanceTest {
protected:
  void SetUp() override {
    InstanceTest::SetUp();
    startDaemon();
  }
  void TearDown() override {
    stopDaemon();
    InstanceTest::TearDown();
  }
};

TEST_F(LocalSessionTest, ARequestRunsInThisProcessAndTheSessionEnds) {
  ApiClientConfig config({{"LOCAL", QSX_COMM_LOCAL, "", dir()}});
  sessionAnswers("local");
  // The conversation's environment went with the end of the session.
  EXPECT_EQ(QSXSMEnvironment::current(), nullptr);
  QSXHANDLE session = 0;
  EXPECT_EQ(apiStart("other", session), 16);
}

// A client that exits with a local session open (its environment alive in this process) ends
// with its own exit status: the session is not closed by a static destructor after the engine's
// static objects are gone.
TEST_F(LocalSessionTest, AnExitWithASessionOpenEndsWithItsStatus) {
  ApiClientConfig config({{"LOCAL", QSX_COMM_LOCAL, "", dir()}});
  const auto exitWithSessionOpen = [] {
    QSXHANDLE session = 0;
    if (apiStart("local", session) != 0) std::_Exit(2);
    int32_t diag, length = -1;
    const char *reply = nullptr;
    if (QSXLISTINDEXES(session, &length, &reply, &diag) != 3) std::_Exit(4);
    std::exit(3);
  };
  EXPECT_EXIT(exitWithSessionOpen(), ::testing::ExitedWithCode(3), "");
}

// Index names at creation through the client API: up to 8 characters are taken, a longer name
// answers INCORRECT_INDEX_NAME (52) and makes nothing.
TEST_F(LocalSessionTest, AnIndexNameLongerThanAnIndexIdAnswers52) {
  ApiClientConfig config({{"LOCAL", QSX_COMM_LOCAL, "", dir()}});
  QSXHANDLE session = 0;
  ASSERT_EQ(apiStart("local", session), 0);
  const struct {
    std::string name;
    int32_t rc;
  } cases[] = {{"OK", 0}, {"EIGHTCHR", 0}, {"NINECHARS", 52}, {std::string(26, 'N'), 52}};
  int32_t diag;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir() + "ix" + std::to_string(c.name.size());
    const std::string create =
        QSXRequestWriter().start(50).item(60, c.name).item(67, path + "/data/").item(68, path + "/work/")
            .end(50).bytes();
    EXPECT_EQ(QSXCREATEINDEX(session, static_cast<int32_t>(create.size()), create.data(), &diag), c.rc);
    EXPECT_EQ(::access((path + "/data/kovadmtb.dat").c_str(), F_OK) == 0, c.rc == 0);
  }
  EXPECT_EQ(QSXENDSESSION(session, &diag), 0);
}

// A running instance with a client table of one slot and one worker on a TCP listener.
class TcpSessionTest : public WorkerServiceTest {
protected:
  void SetUp() override {
    InstanceTest::SetUp();
    startService(QSX_COMM_TCPIP);
  }
};

TEST_F(TcpSessionTest, SessionsToAWorkerAndAStoppedService) {
  ApiClientConfig config({{"TCPSVC", QSX_COMM_TCPIP, appId_, "", instanceSecretOf(dir())}});
  sessionAnswers("tcpsvc");
  sessionAnswers("TcpSvc");  // the worker serves the next client
  stopService();
  QSXHANDLE session = 0;
  EXPECT_EQ(apiStart("tcpsvc", session), 33);
  EXPECT_EQ(session, 0u);
}

}  // namespace
