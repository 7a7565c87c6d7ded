// The transport loader and the communication endpoint over test transport libraries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/transports/comintf.h"
#include "services/error/exception.h"

namespace {

uint32_t flagOf(const QSXComInterface &c) {
  uint32_t f = 0;
  std::memcpy(&f, c.get_parameters().bytes + QSXCxParameters::offFlag, 4);
  return f;
}

TEST(ComInterface, OnlyPipesAndTcpAreLoadedAndTheRestIsACommunicationProblem) {
  for (int type : {0, 3}) {
    SCOPED_TRACE(type);
    QSXComInterface c;
    try {
      c.load(static_cast<QSXCommType>(type));
      FAIL() << "no exception";
    } catch (const QSXException &e) {
      EXPECT_EQ(e.errorId(), 205u);
      EXPECT_EQ(std::string(e.text()).rfind("COMM_INVALID_COMM_TYPE", 0), 0u) << e.text();
      EXPECT_EQ(e.getServerRC(), 204u); // G_COMMUNICATION_PROBLEM
    }
  }
}

TEST(ComInterface, LoaderBindsInTableOrderAndNamesTheLibraryThatFails) {
  QSXCommunicServiceLoader whole(OsClFilename("kovcxfake"));
  EXPECT_EQ(whole.init(false), 1);
  void **all = reinterpret_cast<void **>(whole.getEntryPoints());
  for (int i = 0; i < 11; ++i) EXPECT_NE(all[i], nullptr) << i;

  QSXCommunicServiceLoader partial(OsClFilename("kovcxnocheck"));
  EXPECT_EQ(partial.init(false), 0);
  void **some = reinterpret_cast<void **>(partial.getEntryPoints());
  for (int i = 0; i < 11; ++i) EXPECT_EQ(some[i] != nullptr, i < 8) << i;
  for (const char *name : {"kovcxnocheck", "kovcxmissing"}) {
    SCOPED_TRACE(name);
    QSXCommunicServiceLoader failing{OsClFilename(name)};
    try {
      failing.init(true);
      FAIL() << "no exception";
    } catch (const QSXException &e) {
      EXPECT_EQ(e.errorId(), 206u);
      EXPECT_STREQ(e.insert(1), name);
      EXPECT_EQ(e.getServerRC(), 204u); // G_COMMUNICATION_PROBLEM
    }
  }
}

TEST(ComInterface, FlagWordConnectionWordAndFailures) {
  QSXCxParameters zero{};
  QSXComInterface c(zero);
  EXPECT_EQ(c.loadLibrary(OsClFilename("kovcxfake")), 1);
  c.init(0);
  EXPECT_EQ(flagOf(c), 0u); // init(0) on a zero block keeps 0
  c.close();
  c.init(1);
  EXPECT_EQ(flagOf(c), 1u);
  c.close();
  c.init(0);
  EXPECT_EQ(flagOf(c), 1u); // never cleared
  EXPECT_EQ(flagOf(QSXComInterface()), 1u);

  // Write and read go through the block until connect stored a connection word.
  char buf[4] = {};
  c.write(buf, 4);
  EXPECT_EQ(c.get_status(), 1);
  c.read(buf, 4);
  EXPECT_EQ(c.get_status(), 1);
  c.connect();
  EXPECT_EQ(c.get_connection(), 77);
  c.write(buf, 4);
  EXPECT_EQ(c.get_status(), 2);
  c.read(buf, 4);
  EXPECT_EQ(c.get_status(), 2);

  // A failing call raises its number with return code and status; they stay readable.
  try {
    c.read(buf, 0xFFFFFFFFul);
    FAIL() << "no exception";
  } catch (const QSXException &e) {
    EXPECT_EQ(e.errorId(), 224u);
    EXPECT_STREQ(e.insert(1), "9");
    EXPECT_STREQ(e.insert(2), "5");
  }
  EXPECT_EQ(c.get_returnCode(), 9);
  EXPECT_EQ(c.get_status(), 5);

  // close and init give a new block; set_handle writes its first word.
  c.close();
  EXPECT_EQ(c.get_handlePointer(), nullptr);
  c.init(1);
  ASSERT_NE(c.get_handlePointer(), nullptr);
  c.close();
  QSXComInterface worker;
  worker.loadLibrary(OsClFilename("kovcxfake"));
  worker.init(1);
  worker.write(buf, 4);
  EXPECT_EQ(worker.get_status(), 1);
  worker.set_handle(77); // the block's first word as the transport sees it
  worker.write(buf, 4);
  EXPECT_EQ(worker.get_status(), 2);
  worker.close();

  // An endpoint without a transport raises 206 instead of calling nowhere.
  QSXComInterface none;
  try {
    none.init(1);
    FAIL() << "no exception";
  } catch (const QSXException &e) {
    EXPECT_EQ(e.errorId(), 206u);
  }
}

} // namespace
