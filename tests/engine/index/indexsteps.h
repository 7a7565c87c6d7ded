// Helpers of the tests over an index object in a started instance: running a step with its
// exception reported, the status entries the file-serving library module was handed, and a
// kernel search of the index's active copies.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/search/engine.h"
#include "engine/kernel/tempfiles.h"
#include "engine/kernel/wubsreqb.h"
#include "engine/index/indexinterface.h"
#include "engine/server/proxy.h"
#include "engine/server/srchindex.h"
#include "engine/ling/nativeindex.h"
#include "services/config/docinput.h"
#include "services/error/exception.h"
#include "tests/support/kernelquery.h"
#include "tests/support/testutil.h"
#include "services/error/reqparms.h"

// Runs `f`; an escaping QSXException fails the test with its number and locations.
inline bool ok(const std::function<void()> &f) {
  try {
    f();
    return true;
  } catch (const QSXException &e) {
    std::string where;
    for (unsigned long i = 0; i < e.locationCount(); ++i)
      where += std::string(" ") + e.locationAtIndex(i)->fileName() + ":" + std::to_string(e.locationAtIndex(i)->lineNumber());
    ADD_FAILURE() << "exception " << e.errorId() << where;
    return false;
  }
}

// One status entry the module was handed.
struct Delivered {
  std::string id;
  unsigned state = 0;
  unsigned long reason = 0;
};

// The status entries the module was handed, from the module's log, in order.
inline std::vector<Delivered> deliveredEntries(const std::string &log) {
  std::vector<Delivered> out;
  size_t at = 0;
  while ((at = log.find("STATUS ", at)) != std::string::npos) {
    size_t end = log.find('\n', at);
    std::string line = log.substr(at, end - at);
    at = end;
    // "STATUS <length> <value> <hex bytes>": walk the items (2-byte length, 2-byte code point,
    // a flag byte, the value); an entry starts with its id.
    size_t p = line.find(' ', 7);
    p = line.find(' ', p + 1);
    std::vector<uint8_t> b;
    for (size_t i = p + 1; i + 1 < line.size(); i += 3) b.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
    for (size_t i = 0; i + 5 <= b.size();) {
      const unsigned len = b[i] << 8 | b[i + 1], cp = b[i + 2] << 8 | b[i + 3];
      if (len < 5 || i + len > b.size()) break;
      if (cp == 106) out.push_back({std::string(b.begin() + i + 5, b.begin() + i + len), 0, 0});
      if (cp == 1012 && !out.empty()) out.back().state = b[i + 5] << 8 | b[i + 6];
      if (cp == 551 && !out.empty())
        out.back().reason = static_cast<unsigned long>(b[i + 5]) << 24 | b[i + 6] << 16 | b[i + 7] << 8 | b[i + 8];
      i += len;
    }
  }
  return out;
}

// The (state, reason) pairs of the status entries the module was handed.
inline std::multiset<std::pair<unsigned, unsigned long>> deliveredStates(const std::string &log) {
  std::multiset<std::pair<unsigned, unsigned long>> out;
  for (const Delivered &d : deliveredEntries(log)) out.insert({d.state, d.reason});
  return out;
}

// The documents of the index's active copies that `word` finds, through a kernel search session
// (negative when the session could not be made).
inline long kernelFound(QSXSrchIndex &index, const std::string &word) {
  const std::string name(index.get_indexID().get_value(), index.get_indexID().get_length());
  QSXAtIndexInfo info;
  index.get_pCEP()->get_atIndexInfo(info);
  const char primary = info.get_primaryDB() == QSX_ACTIVE_DB_2 ? 'B' : info.get_primaryDB() == QSX_ACTIVE_DB_1 ? 'A' : '0';
  const char update = info.get_secondaryDB() == QSX_ACTIVE_DB_2 ? '2' : info.get_secondaryDB() == QSX_ACTIVE_DB_1 ? '1' : '0';
  QSXEngine engine;
  engine.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, QSX_PREC, index.get_indexID(),
              static_cast<unsigned short>(index.get_slot()), nullptr, QSXACTIVE);
  auto call = [&](const char *code, const std::string &parms) {
    Wubsreqb *rb = engine.get_requestBlock();
    ReqParms *dp = engine.get_dataArea();
    rb->setCode(code);
    rb->setCapacity(Wubsreqb::kOutputArea);
    std::memcpy(dp->text, parms.data(), parms.size());
    dp->length = static_cast<uint16_t>(parms.size());
    return qsx_engine_call(engine.get_syscb(), engine.get_userId(), engine.get_requestBlock(), dp);
  };
  const uint32_t slot = index.get_slot();
  if (qsx_temp_files_init(engine.get_syscb(), slot) != 0) return -3;
  if (call("SIGN", "") != 0) {
    qsx_temp_files_cleanup(engine.get_syscb(), slot);
    return -1;
  }
  long n = -2;
  const int accs = call("ACCS", "S " + name + " " + primary + " " + update + " -1 Y");
  if (accs > 4) ADD_FAILURE() << "ACCS " << primary << update << " " << std::string(engine.get_requestBlock()->msgId(), 5);
  if (accs <= 4) {
    if (call("QUER", name + " " + kov_kernel_term(word)) <= 4) {
      const uint8_t *o = engine.get_requestBlock()->bytes + Wubsreqb::kOutLength;
      n = static_cast<long>(load_u32le(o + 24));
      (void)call("PURQ", std::to_string(load_u16le(o + 2)));
    }
    (void)call("LEAV", name);
  }
  (void)call("SOFF", "");
  qsx_temp_files_cleanup(engine.get_syscb(), slot);
  return n;
}

// A native index `id` of `type` in the instance directory `dir` (data and work directories
// below `dir`/`id`/), whose documents are the files in `root` that the file-serving library
// module reads as text in code page 850, English; `flags` 1 gives it the instance's document
// models (their files are then read as model text).
inline void createLibraryIndex(QSXSMEnvironment &env, const std::string &dir, const std::string &id,
                               QSXIndexType type, const std::string &root, unsigned flags = 0) {
  const std::string data = dir + id + "/data/";
  QSXIndexInfo info(QSXIndexID(id.c_str(), id.size()));
  info.set_dataPath(QSXLocation(data.c_str()));
  info.set_workPath(QSXLocation((dir + id + "/work/").c_str()));
  info.set_indexType(type);
  if (flags) info.set_indexFlags(flags);
  QSXLibraryInfo lib;
  lib.set_serverLS(QSXLibraryService("kovdlfs", 7));
  lib.set_id(QSXLibID(root.data(), root.size()));
  ASSERT_TRUE(ok([&] { QSXIndexInterface::createPhysical(env, info, lib, 0, static_cast<QSXCCSID>(850), nullptr); }));
  std::string entry = QSXDefaultDitEntry("\xFF\xFF\xFF", 0x000E, 850, 6011).encode();
  std::string table = "KOVDOCIN";
  put_u16le(table, static_cast<uint16_t>(entry.size()));
  ASSERT_TRUE(writeFileBytes(data + "kovdocin.dat", table + entry));
}

// Schedules the documents `ids` of index `id` and indexes them in this process.
inline void indexDocuments(QSXSMEnvironment &env, const std::string &id, const std::vector<std::string> &ids) {
  std::unique_ptr<QSXIndex> index;
  ASSERT_TRUE(ok([&] { index.reset(new QSXIndex(env, QSXIndexID(id.c_str(), id.size()), QSX_FOREGROUND)); }));
  QSXDIDList list;
  for (const std::string &d : ids) list.add(QSXDIDListEntry(QSXDocumentID(d.c_str()), QSX_SCHEDULE_ADD));
  ASSERT_TRUE(ok([&] { index->schedule(list); }));
  ASSERT_TRUE(ok([&] { index->forcedUpdate(); }));
}
