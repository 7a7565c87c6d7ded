// Replays the corpora of the wire core's fuzz entries (tests/fixtures/fuzz/frames/ and
// tests/fixtures/fuzz/requests/), each file whole and cut at every shorter length.
#include <gtest/gtest.h>

#include <string>

#include "engine/server/environment.h"
#include "tests/engine/dispatch/dispatchfuzz.h"
#include "tests/engine/dispatch/fakewire.h"
#include "tests/support/fuzzreplay.h"

namespace {

class DispatchFuzz : public ::testing::Test {
protected:
  void SetUp() override {
    env_ = &QSXSMEnvironment::instance(QSXLocation(dir_.path().c_str()));
    qsxDispatchFuzzSetup(&conn_, env_);
  }
  void TearDown() override {
    qsxDispatchFuzzSetup(nullptr, nullptr);
    QSXSMEnvironment::deleteInstance();
  }
  KovTempDir dir_{"kovfuzz"};
  FakeConnection conn_;
  QSXSMEnvironment *env_ = nullptr;
};

TEST_F(DispatchFuzz, FrameReaderCorpus) {
  EXPECT_GE(kovReplayCorpus(std::string(FUZZ_DIR) + "/frames/", qsxFrameFuzzEntry,
                            KovReplayCuts::Every),
            5u);
}

TEST_F(DispatchFuzz, RequestCorpus) {
  EXPECT_GE(kovReplayCorpus(std::string(FUZZ_DIR) + "/requests/", qsxRequestFuzzEntry,
                            KovReplayCuts::Every),
            5u);
}

}  // namespace
