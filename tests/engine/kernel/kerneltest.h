// Helpers of the kernel tests: a directory resolver over a temporary directory and a bare
// kernel session (control block, request block, data area) for calling kernel functions.
#pragma once
#include <cstring>
#include <map>
#include <string>

#include "engine/kernel/fileprim.h"
#include "engine/kernel/wubsreqb.h"
#include "services/buffer/qsxsvst.h"
#include "services/buffer/zebsyscb.h"
#include "services/error/reqparms.h"
#include "tests/support/testutil.h"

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
