// QSXSearchEngine: the request layer between a native internal query and the storage kernel.
// Each step of a search is one kernel request (QUER, QUEF, GETW, GETX, GETL, GLAD, PURQ) over
// one index session; the replies are copied into the query model's result objects.
#pragma once
#include <cstdint>

#include "engine/index/intquery.h"
#include "engine/index/srlwrapper.h"
#include "engine/search/engine.h"
#include "engine/server/refcountlink.h"
#include "engine/server/srchindex.h"

class QSXIntQueryTokenList4SM;
class QSXScopeEntryBase;

// The evaluation asked of performQuery: 0 Boolean ("QUER"), 1 free text ("QUEF").
enum QSXEngQuery { QSX_ENG_BOOLEAN = 0, QSX_ENG_FREE_TEXT = 1 };

// The document-list request that GLAD finds as the last 40 bytes of its request text (machine
// order). The entry buffer and the restriction list travel as handles of the session's block
// table, never as addresses.
struct QSXDocListRequest {
  enum : uint32_t {
    kName = 2,          // "DUMMYDUM" and its zero byte
    kEntries = 12,      // handle of the entry buffer (12-byte GETL entries); 0 none
    kEntryCount = 16,
    kItems = 20,        // returned by GLAD; 0 before each GLAD
    kProcessed = 24,    // returned by GLAD
    kPatterns = 28,     // handle of the restriction list; 0 none
    kPatternState = 32, // the kernel's handle of its prepared list; 0 until GLAD sets it
    kPatternLength = 36,
    kSize = 40
  };
  uint8_t bytes[kSize];
};

// One index session at a time; one object per internal query. Single-threaded.
//
// Failures are QSXExceptions: 401 (time-out) and 402 (QUER/QUEF), 410 GETL, 411 GLAD, 412 GETW,
// 413 GETX, 419 PURQ, 420 (empty token list), 778 (request text too long; nothing sent), the
// sign-on and sign-off codes of QSXEngine, and 1509 for a reply whose counts or offsets do not
// lie within its output. When one leaves doTheSearch, doTheHybridSearch, addExtDIDs,
// endSearchSession or enableIndexAccess during a session, the index's search controller is
// stopped with the exception's reason first.
class QSXSearchEngine : public QSXEngine {
public:
  QSXSearchEngine();
  QSXSearchEngine(const QSXSearchEngine &) = delete;
  QSXSearchEngine &operator=(const QSXSearchEngine &) = delete;
  // Ends an open session (never throws), releases the two buffers and the request.
  ~QSXSearchEngine() override;

  void startSearchSession(QSXRefCountLink<QSXSrchIndex> &index);
  void startSearchSession(QSXSrchIndex *index);
  // init from the index, then SIGN and ACCS with "S D" (index type 2) or "S Y".
  void enableIndexAccess();
  // Binds the entry and rebuilds the restriction list from it.
  void setScope(QSXScopeEntryBase *entry);
  // Time limit (with the start in the runtime's clock), document limit and option word into
  // the control block; nothing when the conditions were not given.
  void setSearchLimits(const QSXProcessingConditions &conditions);

  // The number of found documents.
  uint32_t doTheSearch(QSXIntQueryTokenList4SM &list, QSXProcessingConditions &conditions,
                       QSXEngQuery kind, QSXSRLWrapper &result);
  uint32_t doTheHybridSearch(QSXIntQueryTokenList4SM &booleanList,
                             QSXIntQueryTokenList4SM &freeTextList,
                             QSXProcessingConditions &conditions, QSXSRLWrapper &result);
  // QUER or QUEF; answers the query number and the found count through the reply.
  void performQuery(QSXIntQueryTokenList4SM &list, const QSXProcessingConditions &conditions,
                    QSXEngQuery kind);
  void performQuery(QSXIntQueryTokenList4SM &list, const QSXProcessingConditions &conditions,
                    QSXEngQuery kind, QSXSRLWrapper &result);

  // The probes of the token list of the wrapper's internal query (nothing without probes).
  void getQueryProbes(const QSXProcessingConditions &conditions, QSXSRLWrapper &result);
  // GETW for every probe forms list of the list.
  void getQueryProbes(QSXIntQueryTokenList4SM &list, char probeMode);
  // GETX for the token numbers 1 .. the list's numbered count.
  void getTermFrequencies(QSXIntQueryTokenList4SM &list, QSXDocFrequencyList *frequencies);

  void addExtDIDs(unsigned long first, unsigned long last, uint16_t queryNumber,
                  QSXSRLWrapper &result, const QSXProcessingConditions &conditions);
  void produceIntDocList(unsigned long first, unsigned long last, uint16_t queryNumber);
  void addToDocList(QSXSRLWrapper &result, const QSXProcessingConditions &conditions);

  void freeSearchResources(uint16_t queryNumber);
  // PURQ of the session's queries, then LEAV and SOFF (the runtime releases its own storage at
  // SOFF). The controller is not touched.
  void endSearchSession();
  // Sets the kernel's reading positions of the work dictionary index back to the start.
  void rewindDictionaryIndex();

  uint16_t get_booleanQuery() const { return booleanQuery_; }
  uint16_t get_freeTextQuery() const { return freeTextQuery_; }
  const QSXDocListRequest *get_docListRequest() const { return request_; }
  bool inSession() const { return !index_.isNull(); }

private:
  // Zeroes the output (as far as its length says) and sets its length to 0.
  void clearOutput();
  // The bytes of the output that may be read, counted from the output-length word.
  uint32_t replyLength() const;
  // 1509 unless [offset, offset + length) lies within the reply.
  void checkReply(uint32_t offset, uint32_t length, const char *method) const;
  // GETW or GETX for one token number (output cleared first): the reply's entry count, its
  // entries checked to lie within the output; `error` when the return code is above 4.
  uint32_t askTokenNumber(const char code[4], unsigned number, unsigned long error,
                          const char *method);
  // Appends bytes to the request text (room checked first).
  void append(const void *data, uint32_t length);
  // Frees the entry buffer after taking its handle out of the block table.
  void dropEntries();
  void dropPatterns();
  // Stops the session index's controller with the reason of `error` (when in session).
  void markFailed(unsigned long error);

  QSXScopeEntryBase *entry_ = nullptr;
  QSXDocListRequest *request_ = nullptr;
  uint16_t booleanQuery_ = 0;
  uint16_t freeTextQuery_ = 0;
  QSXRefCountLink<QSXSrchIndex> index_;
  // The buffers the handles at +12 and +28 name (owned).
  uint8_t *entries_ = nullptr;
  char *patterns_ = nullptr;
  uint32_t patternLength_ = 0;
};
