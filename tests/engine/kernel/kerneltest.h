// Helpers of the kernel tests: a directory resolver over a temporary directory and a bare
// kernel session (control block, request block, data area) for calling kernel functions.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "engine/kernel/fileprim.h"
#include "engine/kernel/wubsreqb.h"
#include "services/buffer/qsxsvst.h"
#include "services/buffer/zebsyscb.h"
#include "services/error/reqparms.h"
#include "tests/support/testutil.h"

// The seed of a random fuzz run: KOV_TEST_SEED when set (to replay a run), else a fresh one.
// Printed at once, so a run that hangs still shows the seed it ran with.
inline unsigned fuzzSeed(const char *test) {
  unsigned seed = 0;
  if (const char *s = std::getenv("KOV_TEST_SEED")) seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  else seed = std::random_device{}();
  std::printf("%s seed %u (replay with KOV_TEST_SEED)\n", test, seed);
  std::fflush(stdout);
  return seed;
}

// Slot n resolves to the directories given with add(); installs itself while it lives.
class TestResolver : public QSXDirectoryResolver {
public:
  TestResolver() { qsx_set_directory_resolver(this); }
  ~TestResolver() override { qsx_set_directory_resolver(nullptr); }
  void add(uint32_t slot, const std::string &data, const std::string &work) {
    dirs_[slot] = {data, work};
  }
  bool directories(uint32_t slot, std::string *data, std::string *work) override {
    auto it = dirs_.find(slot);
    if (it == dirs_.end()) return false;
    *data = it->second.first;
    *work = it->second.second;
    return true;
  }

private:
  std::map<uint32_t, std::pair<std::string, std::string>> dirs_;
};

// A temporary index directory (data directory, work directory "work/") behind slot 1.
class TestIndexDirs {
public:
  TestIndexDirs() {
    if (!dir.path().empty()) {
      ::mkdir((dir.path() + "work").c_str(), 0700);
      resolver.add(1, dir.path(), work());
    }
  }
  std::string work() const { return dir.path() + "work/"; }
  KovTempDir dir{"kovkernel"};
  TestResolver resolver;
};

// A control block with a request block and a data area of its own, as an engine would hold.
class BareSession {
public:
  BareSession() : rb(qsx_new_request_block()), dp(ReqParms::Create()) {
    std::memset(&cb, 0, sizeof cb);
    cb.requestBlock = rb;
    cb.dataArea = dp;
  }
  ~BareSession() {
    g_free_all(&cb);
    qsx_free_pointer(&rb);
    ReqParms::Delete(dp);
  }
  BareSession(const BareSession &) = delete;
  BareSession &operator=(const BareSession &) = delete;

  std::string msgId() const { return std::string(rb->msgId(), 5); }
  std::string msgText() const { return std::string(rb->msgText(), 16); }

  Zebsyscb cb;
  Wubsreqb *rb;
  ReqParms *dp;
};

#include "engine/kernel/tempfiles.h"
#include "engine/search/engine.h"

// An engine for slot 1 with its registry, signed on through the dispatcher.
class SignedOnEngine {
public:
  SignedOnEngine() {
    engine.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, QSX_PREC, QSXIndexID("IDX1", 4), 1, nullptr,
                QSXACTIVE);
    cb = engine.get_syscb();
    if (qsx_temp_files_init(cb, 1) == 0) signedOn = call("SIGN") == 0;
  }
  // Sends a request with the given parameter text.
  int call(const char *code, const std::string &parms = "", uint32_t capacity = Wubsreqb::kOutputArea) {
    Wubsreqb *rb = engine.get_requestBlock();
    ReqParms *dp = engine.get_dataArea();
    rb->setCode(code);
    rb->setCapacity(capacity);
    std::memcpy(dp->text, parms.data(), parms.size());
    dp->length = static_cast<uint16_t>(parms.size());
    return qsx_engine_call(cb, engine.get_userId(), rb, dp);
  }
  std::string msgId() const { return std::string(engine.get_requestBlock()->msgId(), 5); }
  std::string msgText() const { return std::string(engine.get_requestBlock()->msgText(), 16); }
  Wubsreqb *rb() const { return engine.get_requestBlock(); }

  TestIndexDirs dirs;
  QSXEngine engine;
  Zebsyscb *cb = nullptr;
  bool signedOn = false;
};
