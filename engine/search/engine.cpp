// QSXEngine and qsx_engine_call: the bridge from class-based code into the storage kernel.
//
// Purpose: one engine object owns one kernel session's blocks and turns every non-zero return
// code of its own requests into a QSXException (995 SIGN, 994 ACCS, 992 LEAV, 993 SOFF,
// 996 when init finds no kernel blocks).
//
// Lifecycle: constructed (blocks allocated), init, signOnAndAccess, requests, signOffAndLeave,
// destroyed. The destructor frees all kernel storage of the control block at once.
//
// Invariants:
//   (1) The control block's storage chain is empty at construction and freed whole at
//       destruction; nothing the kernel allocated outlives the engine.
//   (2) The user node and name are taken from the user id text within its length; a shorter
//       text is blank-padded, never read past.
//   (3) A kept session answers every request as a session newly signed on to the same files
//       would: it is kept only with no query stored, and what the searches count on from one
//       query to the next is put back to its start when it is kept (resetSearchCounters).
//   (4) A kept session is resumed only while its slot still names the data directory whose
//       files it opened, and no table file of that directory changed since
//       before its access opened them: the directory's change stamp is taken by
//       resumeKeptSession before signOnAndAccess, so a change made while the access opens the
//       files ends the session too. Where the directory cannot be watched, its files'
//       identities, noted after the access, are compared instead (AccessFiles).
//   (5) An engine's request block and data area are those of a new engine when it gets them
//       from the thread's pool: what the engine's requests wrote is put back when it ends
//       (giveBackBlocks), the whole of both when a request failed or others wrote into them.
#include "engine/search/engine.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/base/fileops.h"
#include "common/base/syscalls.h"
#include "common/fs/dirchanges.h"
#include "common/os/process.h"
#include "engine/kernel/btidx.h"
#include "engine/kernel/dbar.h"
#include "engine/kernel/dsframe.h"
#include "engine/kernel/fileprim.h"
#include "engine/kernel/handles.h"
#include "engine/search/qsxsre.h"
#include "engine/kernel/sdataset.h"
#include "engine/kernel/sescb.h"
#include "engine/kernel/tempfiles.h"
#include "services/buffer/qsxsvst.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"

namespace {

const char kModule[] = "qsxcengd";
const char kSystemId[3] = {'K', 'O', 'V'};

// True when c is one of the characters of `stops` (c not the terminating zero).
inline bool isStop(char c, const char *stops) {
  for (; *stops; ++stops)
    if (*stops == c) return true;
  return false;
}

// Copies up to 8 characters of `from` that stop at any of `stops`, blank-padded. Every engine
// request names its user this way, so the stops are looked for inline.
const char *take8(const char *from, char *to, const char *stops) {
  std::memset(to, ' ', 8);
  int i = 0;
  while (from && *from && !isStop(*from, stops) && i < 8) to[i++] = *from++;
  while (from && *from && !isStop(*from, stops)) ++from;
  return from;
}

} // namespace

int qsx_engine_call(Zebsyscb *cb, const char *userId, Wubsreqb *requestBlock, ReqParms *dataArea) {
  if (cb->systemId[0] == 0) {
    std::memcpy(cb->systemId, kSystemId, 3);
    cb->systemIdWord = 0;
  }
  std::memset(cb->callScratch, 0, sizeof cb->callScratch);
  cb->dataArea = dataArea;
  cb->requestBlock = requestBlock;
  // The node and user names of the user id; an engine names the same user at every request,
  // so the names of the thread's last user id serve again while the id reads the same.
  thread_local std::string lastUser;
  thread_local char nodeName[16];
  const char *p = userId ? userId : "";
  if (lastUser.empty() || lastUser != p) {
    lastUser = p;
    if (*p == '(') ++p;
    p = take8(p, nodeName, ",)"); // invariant (2)
    if (*p == ',') ++p;
    (void)take8(p, nodeName + 8, ")");
  }
  qsxsre_execute_request(cb, nodeName);
  return requestBlock->rc();
}

namespace {
QSXEngineEntry gEntry = qsx_engine_call;
} // namespace

QSXEngineEntry &qsx_engine_entry() { return gEntry; }
void qsx_engine_entry_reset() { gEntry = qsx_engine_call; }

// ---------------------------------------------------------------------------------------------
// Request blocks and data areas kept for the next engine of the thread
//
// A search makes an engine and drops it: its request block (131 KB) and data area (32 KB) come
// from this thread's pool and go back to it, put into the state of new ones. Only what the
// engine's requests wrote is put back: the header, the output area as far as the requests'
// output reached, the data area as far as its text reached (QSXEngine::WrittenExtent).

namespace {

// The first bytes of a new request block: the header and the start of the output area, which
// is blank.
struct NewRequestHead {
  uint8_t bytes[Wubsreqb::kHeader];
  NewRequestHead() {
    Wubsreqb *fresh = qsx_new_request_block(Wubsreqb::kSize);
    if (fresh) std::memcpy(bytes, fresh->bytes, sizeof bytes);
    else std::memset(bytes, 0, sizeof bytes); // never used: no block is pooled then
    qsx_free_pointer(&fresh);
  }
};

const NewRequestHead &newRequestHead() {
  static const NewRequestHead head;
  return head;
}

std::atomic<bool> gCheckGivenBack{false};
std::atomic<int> gGivenBackDiffering{0};
// Request blocks held by engines (taken and not given back).
std::atomic<int> gRequestBlocksHeld{0};

// True when the block is byte for byte a new request block of full size (tests).
bool isNewRequestBlock(const Wubsreqb *b) {
  if (std::memcmp(b->bytes, newRequestHead().bytes, Wubsreqb::kHeader) != 0) return false;
  for (uint32_t i = Wubsreqb::kHeader; i < Wubsreqb::kSize; ++i)
    if (b->bytes[i] != ' ') return false;
  return true;
}

// True when the data area is all zero, as a new one (tests).
bool isNewDataArea(const ReqParms *d) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(d);
  for (size_t i = 0; i < sizeof(ReqParms); ++i)
    if (p[i] != 0) return false;
  return true;
}

struct BlockPool {
  static constexpr int kKept = 4;
  int requests = 0, areas = 0;
  Wubsreqb *request[kKept] = {};
  ReqParms *area[kKept] = {};
  ~BlockPool();
};

// Set when the thread's pool is gone (the thread ends): blocks are freed, not kept, from then on.
thread_local bool tPoolGone = false;
thread_local BlockPool tPool;

BlockPool::~BlockPool() {
  tPoolGone = true;
  for (int i = 0; i < requests; ++i) qsx_free_pointer(&request[i]);
  for (int i = 0; i < areas; ++i) ReqParms::Delete(area[i]);
  requests = areas = 0;
}

Wubsreqb *takeRequestBlock() {
  Wubsreqb *b = !tPoolGone && tPool.requests > 0 ? tPool.request[--tPool.requests]
                                                 : qsx_new_request_block(Wubsreqb::kSize);
  if (b) ++gRequestBlocksHeld;
  return b;
}

ReqParms *takeDataArea() {
  if (!tPoolGone && tPool.areas > 0) return tPool.area[--tPool.areas];
  return ReqParms::Create();
}

} // namespace

void QSXEngine::checkGivenBackBlocks(bool on) {
  gCheckGivenBack = on;
  gGivenBackDiffering = 0;
}

int QSXEngine::givenBackBlocksDiffering() { return gGivenBackDiffering; }

int QSXEngine::requestBlocksHeld() { return gRequestBlocksHeld; }

void QSXEngine::giveBackBlocks() {
  if (requestBlock_) {
    // Every request returned with its output within its output length (or none was made):
    // the header and the output area as far as that reached are put back, else the whole block.
    const uint32_t end = written_.unknown ? Wubsreqb::kSize : written_.output;
    std::memcpy(requestBlock_->bytes, newRequestHead().bytes, Wubsreqb::kHeader);
    if (end > Wubsreqb::kHeader)
      std::memset(requestBlock_->bytes + Wubsreqb::kHeader, ' ', end - Wubsreqb::kHeader);
    if (gCheckGivenBack && !isNewRequestBlock(requestBlock_)) ++gGivenBackDiffering;
    --gRequestBlocksHeld;
    if (!tPoolGone && tPool.requests < BlockPool::kKept) {
      tPool.request[tPool.requests++] = requestBlock_;
      requestBlock_ = nullptr;
    } else {
      qsx_free_pointer(&requestBlock_);
    }
  }
  if (dataArea_) {
    size_t end = written_.unknown ? sizeof(ReqParms)
                                  : std::max<size_t>(written_.text, dataArea_->length) + offsetof(ReqParms, text);
    std::memset(static_cast<void *>(dataArea_), 0, std::min(end, sizeof(ReqParms)));
    if (gCheckGivenBack && !isNewDataArea(dataArea_)) ++gGivenBackDiffering;
    if (!tPoolGone && tPool.areas < BlockPool::kKept) tPool.area[tPool.areas++] = dataArea_;
    else ReqParms::Delete(dataArea_);
    dataArea_ = nullptr;
  }
  written_ = WrittenExtent();
}

QSXEngine::QSXEngine() : QSXEngine(SessionHolder{}) { takeBlocks(); }

Zebsyscb *QSXEngine::newControlBlock() {
  Zebsyscb *cb = new (std::nothrow) Zebsyscb();
  if (!cb) return nullptr;
  std::memcpy(cb->eye, "*SYSTEM CTL.BLK*", 16);
  std::memcpy(cb->systemText, "SYSTEM  ", 8);
  std::memcpy(cb->userText, "USER    ", 8);
  cb->area52 = cb;
  cb->storAnchor.next = cb->storAnchor.prev = &cb->storAnchor; // invariant (1)
  cb->indexFamily = 0;
  return cb;
}

QSXEngine::QSXEngine(NoKernelSession) {}

QSXEngine::QSXEngine(SessionHolder) {
  std::memcpy(userId_, "(USERNODE,USERNAME)", 20);
  syscb_ = newControlBlock();
  if (!syscb_) QSX_OUT_OF_STORAGE(kModule, "QSXEngine::QSXEngine(SessionHolder)");
}

void QSXEngine::takeBlocks() {
  if (!dataArea_) dataArea_ = takeDataArea();
  if (!requestBlock_) requestBlock_ = takeRequestBlock();
  // Blocks taken stay with the engine; its destructor gives them back.
  if (!dataArea_ || !requestBlock_) QSX_OUT_OF_STORAGE(kModule, "QSXEngine::takeBlocks()");
}

QSXEngine::~QSXEngine() {
  if (syscb_) {
    try {
      uint8_t closed = 0;
      qsxdsa03_close_table(syscb_, &closed); // tables left open are closed, their files kept
      qsxsd_free_all(syscb_); // an engine dropped while signed on: its datasets go too
      qsx_temp_files_cleanup(syscb_, slot_);
      g_free_all(syscb_); // invariant (1)
    } catch (...) {
      // A damaged block guard: the rest of the chain is left; the engine goes anyway.
    }
    qsx_free_handle_table(syscb_);
    delete syscb_;
  }
  giveBackBlocks();
}

void QSXEngine::init(QSXActiveDB first, QSXActiveDB second, QSXIndexType type,
                     const QSXIndexID &index, unsigned short slot, QSXDocumentModel *model,
                     const QSXMtIndexStatus &status) {
  indexId_ = index;
  firstDB_ = first;
  secondDB_ = second;
  indexType_ = type;
  slot_ = slot;
  if (!syscb_ || !requestBlock_)
    QSX_THROW(kModule,
              "QSXEngine::init(QSXActiveDB,QSXActiveDB,QSXIndexType,const QSXIndexID&,UShort,"
              "QSXDocumentModel*,const QSXMtIndexStatus&)",
              996);
  std::memset(syscb_->indexIdValue, 0, sizeof syscb_->indexIdValue);
  std::memcpy(syscb_->indexIdValue, index.get_value(), 8);
  syscb_->area60 = syscb_->indexIdValue;
  syscb_->area61 = slot;
  syscb_->docModel = model;
  uint8_t s = static_cast<uint8_t>(status);
  syscb_->indexFamily = s == QSXFAMILYZQN ? 1 : s == QSXFAMILYZQK ? 2 : 0;
  int16_t sections = model ? static_cast<int16_t>(model->getNumSections()) : 1;
  syscb_->sectionIds = sections;
  syscb_->sixTimesSectionIds = static_cast<int16_t>(6 * sections);
}

int QSXEngine::request(const char code4[4]) {
  takeBlocks();
  requestBlock_->setCode(code4);
  noteDataText();
  // Until the request returns, what it wrote is not known (an abend passes through here).
  const bool before = written_.unknown;
  written_.unknown = true;
  const int rc = gEntry(syscb_, userId_, requestBlock_, dataArea_);
  noteDataText();
  // A request that ends well states what it wrote in its output length, counted from the
  // length field or from the output area's start. One that fails may have left output
  // without stating it. Every handler keeps its output within what the signed 16-bit length
  // states; a length read as negative states nothing.
  const int16_t length = requestBlock_->outLength();
  written_.unknown = before || rc > 4 || requestBlock_->rc() > 4 || length < 0;
  const uint32_t end = Wubsreqb::kOutput + static_cast<uint32_t>(length < 0 ? 0 : length);
  written_.output = std::max(written_.output, std::min(end, Wubsreqb::kSize));
  return rc;
}

void QSXEngine::clearDataArea() {
  takeBlocks();
  noteDataText();
  size_t n = dataArea_->length;
  if (n > sizeof dataArea_->text) n = sizeof dataArea_->text;
  std::memset(dataArea_->text, 0, n);
  dataArea_->length = 0;
}

void QSXEngine::signOnAndAccess(QSXAccessMode &mode) { signOnAndAccess(mode, nullptr); }

void QSXEngine::signOnAndAccess(QSXAccessMode &mode, const CopiesSwitched &switched) {
  static const char kMethod[] = "QSXEngine::signOnAndAccess(QSXAccessMode&)";
  // SIGN opens the session datasets, whose work files are named by the registry: it is built
  // before SIGN when it is missing.
  if (!syscb_->area51) {
    int rc = qsx_temp_files_init(syscb_, slot_, mode.mode[0] == 'S');
    if (rc == QSX_TEMP_NO_THREAD_CODE)
      QSX_THROW(kModule, kMethod, 995, "no free work-file thread code: 1369 sessions signed on in this process");
    if (rc != 0) QSX_THROW(kModule, kMethod, 995);
  }
  if (request("SIGN") != 0) QSX_THROW(kModule, kMethod, 995);
  // A failed ACCS leaves the session signed on without an access, so it may be made again. A
  // run switches the copies at most once in the time of one ACCS; a few tries cover runs that
  // end one after the other.
  constexpr int kTries = 4;
  for (int tries = 1;; ++tries) {
    clearDataArea();
    (void)dataArea_->init4DataBaseAccess(mode, indexId_, firstDB_, secondDB_);
    if (request("ACCS") == 0) return;
    QSXActiveDB first = firstDB_, second = secondDB_;
    if (tries == kTries || !switched || !switched(first, second)) QSX_THROW(kModule, kMethod, 994);
    firstDB_ = first;
    secondDB_ = second;
  }
}

void QSXEngine::signOffAndLeave() {
  clearDataArea();
  std::memcpy(dataArea_->text, indexId_.get_value(), indexId_.size());
  dataArea_->length = static_cast<uint16_t>(indexId_.size());
  if (request("LEAV") != 0) QSX_THROW(kModule, "QSXEngine::signOffAndLeave()", 992);
  clearDataArea();
  if (request("SOFF") != 0) QSX_THROW(kModule, "QSXEngine::signOffAndLeave()", 993);
  qsx_temp_files_cleanup(syscb_, slot_);
}

// ---------------------------------------------------------------------------------------------
// Kept sessions

// What tells whether the files an index access holds open are still those of the index.
//
// Watched (the usual way): the change stamp of the data directory (common/fs/dirchanges.h),
// taken before the access opened its files and counting every change of a table file of any
// family and copy there (written, truncated, made, removed, renamed, attributes changed) and of
// the directory itself. A check is one read of the process's change events, whatever the number
// of files. Every writer of a table file (an update run, a reorganisation, a clear, a deletion,
// the tools, a table left half-written and removed) changes it through its name in that
// directory on this machine, so each of them is counted.
//
// Looked at (when the directory cannot be watched): the files an index access holds open, as
// they were when it opened them. The data directory is looked at by its name: a table file made,
// removed or replaced by rename changes it. Each table file is looked at through a descriptor of
// its own, opened when the access was noted: a write in place changes the file's size or times.
// So a check costs one name lookup and one look per file.
struct QSXEngine::AccessFiles {
  uint32_t process = 0; // the process that signed on
  std::string directory;
  CoDirStamp stamp;     // watched when stamp.process is set
  CoFileIdentity directoryId;
  std::vector<std::pair<CoUniqueFd, CoFileIdentity>> files;
  // True while nothing of the index's files changed (a directory gone counts as changed).
  bool unchanged() const {
    if (stamp.process != 0) return coDirUnchanged(stamp);
    CoFileIdentity now;
    if (!coFileIdentityOf(directory.c_str(), &now) || now != directoryId) return false;
    for (const auto &f : files)
      if (!coFileIdentityOfFd(f.first.get(), &now) || now != f.second) return false;
    return true;
  }
};

namespace {

// Sessions kept per thread; more are signed off, the oldest first.
constexpr size_t kKeptPerThread = 4;

struct KeptSession {
  std::string key;
  std::thread::id thread;
  uint32_t process;
  std::unique_ptr<QSXEngine> engine; // holds the signed-on control block
};

// Engines whose control block was never signed on, left by resumed sessions: the next session
// kept takes one as its holder, so keeping and resuming allocate no kernel blocks.
constexpr size_t kSpareHolders = 8;

struct KeptSessions {
  std::mutex mu;
  std::vector<KeptSession> list; // oldest first
  std::vector<std::unique_ptr<QSXEngine>> spares;
  uint32_t sparesProcess = 0; // the process the spares were made by
};

// Never destroyed: sessions still kept at exit are freed by the exit hook that the first kept
// session sets (their work files removed), while the kernel's process-wide state still exists.
KeptSessions &kept() {
  static KeptSessions *k = new KeptSessions;
  return *k;
}

// Takes every kept session out of the list (the caller ends or drops them outside the lock).
std::vector<KeptSession> takeAllKept() {
  std::vector<KeptSession> all;
  KeptSessions &k = kept();
  std::lock_guard<std::mutex> g(k.mu);
  all.swap(k.list);
  return all;
}

// A spare holder for a session to be kept (null when none is left); this process's own only.
std::unique_ptr<QSXEngine> takeSpare() {
  KeptSessions &k = kept();
  std::lock_guard<std::mutex> g(k.mu);
  if (k.spares.empty() || k.sparesProcess != osCurrentProcessId()) return nullptr;
  std::unique_ptr<QSXEngine> e = std::move(k.spares.back());
  k.spares.pop_back();
  return e;
}

// Keeps an engine whose control block was never signed on as a spare holder, or frees it.
void giveSpare(std::unique_ptr<QSXEngine> e) {
  const uint32_t process = osCurrentProcessId();
  {
    KeptSessions &k = kept();
    std::lock_guard<std::mutex> g(k.mu);
    if (k.sparesProcess != process) {
      for (auto &old : k.spares) (void)old.release(); // a child leaves the parent's engines
      k.spares.clear();
      k.sparesProcess = process;
    }
    if (k.spares.size() < kSpareHolders) {
      k.spares.push_back(std::move(e));
      return;
    }
  }
  e.reset();
}

void freeKeptAtExit() {
  std::vector<KeptSession> all = takeAllKept();
  const uint32_t process = osCurrentProcessId();
  for (KeptSession &s : all) {
    if (s.process != process) (void)s.engine.release(); // a child leaves the parent's files
    // Dropped while signed on: its tables closed, work files removed, storage freed.
    else s.engine.reset();
  }
}

// The query limits of a control block (time, selection, slicing and the kernel's limit flags)
// copied into another: a session that changes control blocks keeps the limits set on it.
void copyQueryLimits(Zebsyscb *to, const Zebsyscb &from) {
  to->limStartTime = from.limStartTime;
  to->limTime = from.limTime;
  to->limSelection = from.limSelection;
  to->limFlag1 = from.limFlag1;
  to->limFlag2 = from.limFlag2;
  to->sliceFlag = from.sliceFlag;
  to->sliceValue = from.sliceValue;
}

// Puts back what the searches of a session count on from one query to the next, once all its
// queries are released, to where a new session starts (invariant (3)): the word sequence counter
// (it numbers the word forms that GETW gives), the word retrieval block (the number a GETY
// without text counts on from; made anew on first use) and a continuation code.
void resetSearchCounters(Zebsyscb *cb) {
  QSXSESCB *s = cb->sessionCb;
  std::memset(s->contCode, ' ', sizeof s->contCode);
  if (QSXSearchControl *sc = s->searchControl) sc->wordSequence = 0;
  if (cb->wordRetrieval) {
    (void)rel_stor(cb, cb->wordRetrieval);
    cb->wordRetrieval = nullptr;
  }
}

// Signs a kept session off and frees it. Never throws.
void endKept(std::unique_ptr<QSXEngine> engine) {
  if (!engine) return;
  try {
    engine->signOffAndLeave();
  } catch (...) {
    // The engine's destructor frees what the kernel left.
  }
  engine.reset();
}

// True for the name of a table file of any index family and copy: the names whose changes end
// the sessions kept over their directory.
bool isTableFileName(const char *name) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (uint8_t family = 0; family <= 2; ++family)
      for (int slot = 0; slot < QSX_DBAR_SLOTS; ++slot) {
        char tag[4];
        char dataName[16] = {}, indexName[16] = {};
        int kind = 0;
        if (!qsxdsa01_slot_tag(nullptr, slot, tag) ||
            !qsx_table_files(family, tag, dataName, indexName, &kind))
          continue;
        all.emplace_back(dataName);
        if (indexName[0]) all.emplace_back(indexName);
      }
    std::sort(all.begin(), all.end());
    return all;
  }();
  return std::binary_search(names.begin(), names.end(), std::string(name));
}

} // namespace

std::string QSXEngine::keptKey(const QSXEngine &e, const QSXAccessMode &mode) {
  std::string key(e.indexId_.get_value(), e.indexId_.size());
  key += '|';
  key += std::string(mode.mode, 3);
  key += static_cast<char>('0' + e.firstDB_);
  key += static_cast<char>('0' + e.secondDB_);
  key += static_cast<char>('0' + static_cast<int>(e.indexType_));
  key += '|' + std::to_string(e.slot_) + '|' + std::to_string(e.syscb_ ? e.syscb_->sectionIds : 0) + '|' +
         std::to_string(e.syscb_ ? e.syscb_->indexFamily : 0);
  return key;
}

bool QSXEngine::noteAccessFiles() {
  accessFiles_.reset();
  CoDirStamp stamp = preAccessStamp_;
  preAccessStamp_ = CoDirStamp();
  if (!syscb_ || !syscb_->dbar || !syscb_->sessionCb) return false;
  auto files = std::make_shared<AccessFiles>();
  files->process = osCurrentProcessId();
  std::string path;
  int err = 0;
  if (!qsx_index_file_path("", slot_, &path, &err)) return false;
  files->directory = path;
  // Watched: the stamp resumeKeptSession took of this directory before the access opened the
  // files.
  if (stamp.process == files->process && path == preAccessDirectory_) {
    files->stamp = stamp;
    accessFiles_ = std::move(files);
    return true;
  }
  // Looked at. The data directory: a table file made, removed or replaced there changes it.
  CoFileIdentity id;
  if (!coFileIdentityOf(path.c_str(), &id)) return false;
  files->directoryId = id;
  for (int slot = 0; slot < QSX_DBAR_SLOTS; ++slot) {
    if (!syscb_->dbar->slots[slot].table) continue;
    char tag[4];
    (void)qsxdsa01_slot_tag(syscb_, slot, tag);
    char dataName[16] = {}, indexName[16] = {};
    int kind = 0;
    if (!qsx_table_files(syscb_->indexFamily, tag, dataName, indexName, &kind)) return false;
    for (const char *name : {dataName, indexName}) {
      if (!*name) continue;
      if (!qsx_index_file_path(name, slot_, &path, &err)) return false;
      CoUniqueFd fd(coFileOpenLocked(path.c_str(), CO_KOPEN_READ, &err));
      if (!fd.valid() || !coFileIdentityOfFd(fd.get(), &id)) return false;
      files->files.emplace_back(std::move(fd), id);
    }
  }
  accessFiles_ = std::move(files);
  return true;
}

void QSXEngine::swapSession(QSXEngine &other) {
  std::swap(syscb_, other.syscb_);
  std::swap(indexId_, other.indexId_);
  std::swap(indexType_, other.indexType_);
  std::swap(firstDB_, other.firstDB_);
  std::swap(secondDB_, other.secondDB_);
  std::swap(slot_, other.slot_);
  std::swap(accessFiles_, other.accessFiles_);
}

bool QSXEngine::resumeKeptSession(const QSXAccessMode &mode) {
  if (!syscb_) return false;
  const std::string key = keptKey(*this, mode);
  const std::thread::id thread = std::this_thread::get_id();
  const uint32_t process = osCurrentProcessId();
  std::unique_ptr<QSXEngine> found;
  {
    KeptSessions &k = kept();
    std::lock_guard<std::mutex> g(k.mu);
    for (size_t i = 0; i < k.list.size(); ++i) {
      KeptSession &s = k.list[i];
      if (s.process != process || s.thread != thread || s.key != key) continue;
      found = std::move(s.engine);
      k.list.erase(k.list.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  // The data directory the slot names now: a kept session holds the files of the directory
  // its slot named at its access, and the slot may name another since (the index deregistered
  // and another of the same name, type and copies placed there).
  int err = 0;
  const bool named = qsx_index_file_path("", slot_, &preAccessDirectory_, &err);
  if (found && (!named || !found->accessFiles_ || found->accessFiles_->directory != preAccessDirectory_ ||
                !found->accessFiles_->unchanged()))
    endKept(std::move(found));
  if (!found) {
    // The caller signs on afresh: the data directory's stamp is taken before the access opens
    // its files, so a change made while it opens them ends the session at the next check
    // (invariant (4)).
    preAccessStamp_ = CoDirStamp();
    if (named && !coDirChangeStamp(preAccessDirectory_, isTableFileName, &preAccessStamp_))
      preAccessStamp_ = CoDirStamp();
    return false;
  }
  // The kept control block takes this engine's identity, model and query limits.
  Zebsyscb *fresh = syscb_;
  Zebsyscb *keptCb = found->syscb_;
  keptCb->docModel = fresh->docModel;
  copyQueryLimits(keptCb, *fresh);
  // The access of an n-gram search ('G') raises the selection limit by the index's deleted
  // documents, which that search leaves out only after it selected; the resumed access too.
  if (mode.mode[2] == 'G') keptCb->limSelection += keptCb->documentCounter;
  swapSession(*found);
  // `found` now holds this engine's fresh, never signed-on control block: a spare holder for a
  // session kept later. The model it names goes with this search.
  found->syscb_->docModel = nullptr;
  giveSpare(std::move(found));
  return true;
}

bool QSXEngine::keepSession(const QSXAccessMode &mode) {
  if (!syscb_ || !accessFiles_ || !syscb_->sessionCb || !syscb_->dbar) return false;
  if (accessFiles_->process != osCurrentProcessId()) return false;
  // A query still stored would be found by the next search under its number.
  if (syscb_->sessionCb->lastQuery != 0) return false;
  // Blocks registered by this search (and the pattern states made for them) go now, as SOFF
  // would take them; the session's handles start afresh.
  qsx_release_all_blocks(syscb_);
  resetSearchCounters(syscb_);
  // The holder takes request blocks only for its sign-off; its fresh control block comes to
  // this engine.
  std::unique_ptr<QSXEngine> holder = takeSpare();
  if (!holder) {
    try {
      holder.reset(new QSXEngine(SessionHolder{}));
    } catch (const QSXException &) {
      return false;
    }
  }
  static std::once_flag hook;
  std::call_once(hook, [] { std::atexit(freeKeptAtExit); });
  KeptSession s;
  s.key = keptKey(*this, mode);
  s.thread = std::this_thread::get_id();
  s.process = osCurrentProcessId();
  holder->swapSession(*this);
  // This engine goes on with a fresh control block (another index may follow); the limits
  // set on it stay.
  copyQueryLimits(syscb_, *holder->syscb_);
  indexId_ = holder->indexId_;
  indexType_ = holder->indexType_;
  firstDB_ = holder->firstDB_;
  secondDB_ = holder->secondDB_;
  slot_ = holder->slot_;
  s.engine = std::move(holder);
  std::unique_ptr<QSXEngine> oldest;
  {
    KeptSessions &k = kept();
    std::lock_guard<std::mutex> g(k.mu);
    size_t mine = 0;
    for (const KeptSession &e : k.list)
      if (e.thread == s.thread && e.process == s.process) ++mine;
    if (mine >= kKeptPerThread) {
      for (size_t i = 0; i < k.list.size(); ++i)
        if (k.list[i].thread == s.thread && k.list[i].process == s.process) {
          oldest = std::move(k.list[i].engine);
          k.list.erase(k.list.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
    }
    k.list.push_back(std::move(s));
  }
  endKept(std::move(oldest));
  return true;
}

void QSXEngine::endKeptSessions() {
  std::vector<KeptSession> all = takeAllKept();
  const uint32_t process = osCurrentProcessId();
  for (KeptSession &s : all) {
    // A child of the process that signed on leaves the parent's work files alone.
    if (s.process != process) {
      (void)s.engine.release();
      continue;
    }
    endKept(std::move(s.engine));
  }
}

int QSXEngine::keptSessionCount() {
  KeptSessions &k = kept();
  std::lock_guard<std::mutex> g(k.mu);
  return static_cast<int>(k.list.size());
}
