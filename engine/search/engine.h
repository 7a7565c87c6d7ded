// QSXEngine, the class front of the storage kernel, and its single entry qsx_engine_call.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/fs/dirchanges.h"
#include "engine/kernel/wubsreqb.h"
#include "services/buffer/zebsyscb.h"
#include "services/config/indextype.h"
#include "services/config/mtindexstatus.h"
#include "services/error/holders.h"
#include "services/error/reqparms.h"

class QSXDocumentModel;

// Sends the request in `requestBlock` (code and flags set by the caller, parameters in
// `dataArea`) through the session request executor and answers the request block's return code.
// `userId` is "(NODE,NAME)": up to 8 characters after '(' are the user node, up to 8 after ','
// the user name (blank-padded). On the first call the system id is set. An abend inside a
// handler passes on as QSXException.
int qsx_engine_call(Zebsyscb *cb, const char *userId, Wubsreqb *requestBlock, ReqParms *dataArea);

// The entry that QSXEngine::request sends through: qsx_engine_call unless a test replaced it
// (a scripted kernel); a test that replaces it must restore it (qsx_engine_entry_reset).
// Process wide.
typedef int (*QSXEngineEntry)(Zebsyscb *cb, const char *userId, Wubsreqb *requestBlock,
                              ReqParms *dataArea);
[[nodiscard]] QSXEngineEntry &qsx_engine_entry();
void qsx_engine_entry_reset();

// One kernel session: the system control block, the request block and the request data area,
// all owned. Derived engines (search, index update, n-gram search) send their requests through
// qsx_engine_call with these. One thread at a time.
class QSXEngine {
public:
  // Builds the user id, the data area, the system control block ("*SYSTEM CTL.BLK*", "SYSTEM  ",
  // "USER    ", its own storage anchor, an empty chain, family 0) and the request block.
  // Throws QSXException 1 (out of storage) when a block cannot be allocated.
  QSXEngine();
  // For derived engines built without a kernel session: the three kernel blocks stay null.
  struct NoKernelSession {};
  explicit QSXEngine(NoKernelSession);
  // A holder of a kept session: the control block only. Its request block and data area are
  // taken from the thread's pool when it makes a request (its sign-off), so a kept session
  // costs no request block while it waits. Throws QSXException 1 (out of storage).
  struct SessionHolder {};
  explicit QSXEngine(SessionHolder);
  QSXEngine(const QSXEngine &) = delete;
  QSXEngine &operator=(const QSXEngine &) = delete;
  // Frees every kernel block chained to the control block, the handle table, the control block,
  // the data area and the request block. Never throws.
  virtual ~QSXEngine();

  // Stores the index identity in the engine and the control block (identifier copy, slot,
  // model, family from the status: 7 gives 1, 8 gives 2, else 0; section ids from the model,
  // 1 without one, and six times that). Throws QSXException 996 without kernel blocks.
  virtual void init(QSXActiveDB first, QSXActiveDB second, QSXIndexType type,
                    const QSXIndexID &index, unsigned short slot, QSXDocumentModel *model,
                    const QSXMtIndexStatus &status);
  // SIGN (data area unchanged; non-zero return code: QSXException 995), then ACCS with the
  // database-access text (non-zero: 994).
  void signOnAndAccess(QSXAccessMode &mode);
  // Answers true, with the index's active copies now, when they are no longer those it was
  // given (the caller counts itself on the new ones); false when they are the same.
  typedef std::function<bool(QSXActiveDB &first, QSXActiveDB &second)> CopiesSwitched;
  // As signOnAndAccess, for a search: an update or reorganisation run of another process may
  // switch the index's active copies, and remove the ones it replaced, between the moment the
  // search took the copies and its ACCS. When the ACCS fails and `switched` gives other copies,
  // the ACCS is made again with those, a few times at most; 994 otherwise.
  void signOnAndAccess(QSXAccessMode &mode, const CopiesSwitched &switched);
  // LEAV with the index identifier (non-zero: 992), then SOFF with an empty data area
  // (non-zero: 993).
  void signOffAndLeave();

  // Sessions kept between searches. A search session that ends cleanly may be kept signed on,
  // with its index access, its session work files and its table caches, for the next search of
  // the same index by the same process and thread; the next search resumes it instead of SIGN
  // and ACCS. A kept session is resumed only while the index files it holds open are still the
  // ones of the index, so an index updated, reorganised, reset, deleted or deregistered meanwhile
  // is accessed afresh: the slot still names the data directory the access opened (another index
  // of the same name placed in the slot names its own), and no table file of that directory was
  // written, made, removed or renamed since its access began (told by the directory's change stamp, one read of the process's change
  // events), or, where the directory cannot be watched, every table file and the data directory
  // still have the inode, size and change times they had.
  //
  // After signOnAndAccess: notes what tells the files of the access from others (the stamp
  // resumeKeptSession took before the access, else the files' identities); false (nothing
  // noted, the session will not be kept) when they cannot be looked at.
  bool noteAccessFiles();
  // Instead of signOnAndAccess: adopts a kept session of this process and thread for the index
  // of the last init with this access mode and the same copies, section count and file family.
  // The query limits set on this engine stay in force. False (nothing changed) without one; a
  // kept session whose files changed, or whose slot names another data directory now, is ended
  // on the way, and the data directory's change stamp
  // is taken for the noteAccessFiles after the caller's signOnAndAccess.
  bool resumeKeptSession(const QSXAccessMode &mode);
  // Instead of signOffAndLeave, once every query of the session is released: keeps the session
  // for a later search (at most a few per thread; the oldest is ended). False (the caller signs
  // off) when the session cannot be kept: its files were not noted, it is not signed on, or the
  // process is a child of the one that signed on.
  bool keepSession(const QSXAccessMode &mode);
  // The session will not be kept (a request of it failed): it signs off at its end.
  void forgetAccessFiles() { accessFiles_.reset(); }
  // Signs off every session kept by this process (process end, tests). Never throws.
  static void endKeptSessions();
  // The number of sessions this process keeps (tests).
  static int keptSessionCount();
  // Tests: from now on every request block and data area an engine gives back to its thread's
  // pool is compared with a new one (the count of those that differ starts at 0), or no more.
  static void checkGivenBackBlocks(bool on);
  static int givenBackBlocksDiffering();
  // The request blocks engines of this process hold now (tests).
  static int requestBlocksHeld();

  Zebsyscb *get_syscb() const { return syscb_; }
  // The request block and the data area for writing by others than this engine's requests:
  // both are put back whole when they go back to the pool.
  Wubsreqb *get_requestBlock() const {
    written_.unknown = true;
    return requestBlock_;
  }
  ReqParms *get_dataArea() const {
    written_.unknown = true;
    return dataArea_;
  }
  const char *get_userId() const { return userId_; }
  const QSXIndexID &get_indexID() const { return indexId_; }
  unsigned short get_slot() const { return slot_; }

protected:
  // Puts the code into the request block and sends it through qsx_engine_entry(); answers the
  // return code.
  int request(const char code4[4]);
  // Zeroes the data area's current text and sets its length to 0.
  void clearDataArea();

  QSXIndexID indexId_;
  QSXIndexType indexType_ = QSX_INDEX_TYPE_NONE;
  QSXActiveDB firstDB_ = QSX_ACTIVE_DB_NONE;
  QSXActiveDB secondDB_ = QSX_ACTIVE_DB_NONE;
  unsigned short slot_ = 0;
  Wubsreqb *requestBlock_ = nullptr;
  Zebsyscb *syscb_ = nullptr;
  ReqParms *dataArea_ = nullptr;
  char userId_[20] = {};

private:
  struct AccessFiles;
  // How far the requests of this engine wrote: the request block up to `output` (header
  // included), the data area's text up to `text`; `unknown` when a request failed or abended
  // (the whole of both is put back then).
  struct WrittenExtent {
    uint32_t output = Wubsreqb::kHeader;
    size_t text = 0;
    bool unknown = false;
  };
  // Takes the request block and the data area this engine lacks, if any, from the thread's pool
  // (or makes them). Throws QSXException 1 (out of storage) when it cannot.
  void takeBlocks();
  // Notes the data area's current text length.
  void noteDataText() {
    if (dataArea_) written_.text = std::max<size_t>(written_.text, dataArea_->length);
  }
  // Puts the request block and the data area into the state of new ones and gives them to
  // the thread's pool (or frees them when it is full); both pointers become null.
  void giveBackBlocks();
  mutable WrittenExtent written_;
  // Exchanges the kernel session (control block and the index identity it was made for).
  void swapSession(QSXEngine &other);
  static std::string keptKey(const QSXEngine &e, const QSXAccessMode &mode);
  // A control block as a new engine has it; null when storage is short.
  static Zebsyscb *newControlBlock();
  std::shared_ptr<AccessFiles> accessFiles_;
  // The data directory's change stamp taken by resumeKeptSession for noteAccessFiles (no
  // stamp when the directory cannot be watched).
  CoDirStamp preAccessStamp_;
  std::string preAccessDirectory_;
};
