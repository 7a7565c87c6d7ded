// QSXToolSession: the client object of the index tools (one API session and at most one open
// index) with the request wrappers of the client API.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clientapi/kovapi.h"

class QSXDocumentModelSectionArray;

// The arguments of QSXToolSession::createIndex. Texts may be empty; a 0 number, an empty text
// or an empty model name leaves its item out (see createIndex).
struct QSXToolCreateIndexArgs {
  std::string indexName;
  uint8_t indexType = 0;          // item 62: 1, 3 or 5
  uint16_t indexCcsid = 0;        // item 72
  uint8_t typeVariant = 0;        // item 69
  uint8_t structured = 0;         // item 70
  uint16_t modelCcsid = 0;        // item 115 before the model list
  std::string modelName;          // the model list 558 'S', 557, 558 'E'
  std::string clientLibrary;      // item 63
  std::string serverLibrary;      // item 64
  std::string libraryId;          // item 65 (the library module's anchor, such as its root)
  std::string dataPath;           // item 67
  std::string workPath;           // item 68
};

// One section of a new document model.
struct QSXToolModelSection {
  std::string name;   // item 196
  std::string tag;    // item 561
  uint8_t type = 0;   // item 197 (left out when 0)
};

// The indexing rules of an index (reply of QSXGETINDEXINGRULES, request of QSXSETINDEXINGRULES).
struct QSXToolIndexingRules {
  uint16_t format = 0;     // 556
  uint16_t ccsid = 0;      // 115
  uint16_t language = 0;   // 116
  std::string defaultModel;  // 557 (reply only; at most 32 bytes kept)
};

// A reply as the library hands it back (owned by the library until the session's next call).
struct QSXToolReply {
  const char *data = nullptr;
  int32_t length = 0;
};

// Index information (reply of QSXGETINDEXINFO). Texts longer than their 256-byte field are cut
// to 255 characters.
struct QSXToolIndexInfo {
  std::string workDirectory;   // 68
  std::string dataDirectory;   // 67
  std::string serverLibrary;   // 64
  std::string clientLibrary;   // 63
  std::string libraryId;       // 65
  uint8_t indexType = 0;       // 62
  uint8_t indexFeature = 0;    // 69
  uint16_t ccsid = 0;          // 72
  bool sections = false;       // 70 with the byte 1
};

// Index status (reply of QSXGETINDEXSTATUS).
struct QSXToolIndexStatus {
  uint32_t primaryDocuments = 0;    // 75
  uint32_t secondaryDocuments = 0;  // 76
  uint32_t scheduledRequests = 0;   // 74
  uint32_t documentMessages = 0;    // 77
  uint16_t statusFlag = 0;          // 73
};

// The status of one index function (reply of QSXGETINDEXFUNCTIONSTATUS). A time is 8 bytes:
// big-endian year, month, day, hour, minute, second and a last part; all zero means none.
struct QSXToolFunctionStatus {
  bool enabled = false;   // 81
  bool disabled = false;  // 82
  bool stopped = false;   // 83
  uint32_t reasonCode = 0;               // 551
  unsigned char startedLast[8] = {0};    // 84
  unsigned char endedLast[8] = {0};      // 85
  unsigned char startedExecution[8] = {0};  // 86
  // The cause the service keeps of a failure of the index's work (the file and the system's
  // reason that stopped a function, or refused a request or a start): 1 to 1024 bytes with
  // control characters shown as blanks, else empty. Its age in milliseconds when the reply gave
  // one.
  std::string cause;            // 106
  bool causeAged = false;       // 553 present with its 4 bytes
  uint32_t causeAge = 0;        // 553
};

// What a search asks for (the request of QSXSEARCH, see buildSearchRequest).
struct QSXToolSearchArgs {
  std::string term;       // term text split into term items; empty: none
  std::string freeText;   // free-text term; empty: none
  uint16_t ccsid = 850;
  uint16_t language = 6011;
  bool rank = false;
  uint16_t resultLimit = 0;  // 0: no limit item
  bool noseq = false;
  std::string section;    // "model/section"; empty: no section qualifier
};

// The found documents of a search: the count may exceed the capacity; ids and ranks hold the
// first `capacity` documents.
struct QSXToolFound {
  uint32_t count = 0;
  std::vector<std::string> ids;
  std::vector<uint8_t> ranks;
};

// The request items of a search: 102 (limit, not 0), 103 (rank), 115, 116, the term items of
// the term text, then for a free-text term the section qualifier and 380 'S', 212, 380 'E'.
// Term text: split at blanks; consecutive words form one term (200 'S', 360 "?", 350 "*",
// 230 with noseq when the term has several words, 211 with the words each followed by a
// blank, 200 'E') in a 128-byte term buffer; OR 140, AND 130 (each followed by the section qualifier), NOT 151, "[P" "[S" "[D" and
// "P]" "S]" "D]" open and close 180, 190 and 170, "|" ends a term, a leading "(" opens 120 (with
// the qualifier behind it), each trailing ")" closes one. The section qualifier (557 model,
// 195 'S', 196 section, 195 'E') also comes first when the first token does not begin with "(".
// Throws QSXAdminException: 92 for a section text without "/", 90 for nothing behind it, 22
// for words that do not fit the term buffer, 32 for a request over 65535 bytes.
std::string buildSearchRequest(const QSXToolSearchArgs &args);

// Where and how a term text breaks the grammar of the search items that buildSearchRequest
// makes of it (what the service refuses with 18, DATASTREAM_SYNTAX_ERROR): the word, its place
// and what was expected there; "" when the term keeps the grammar.
std::string termSyntaxFault(const std::string &term);

// One per run, on the stack of the main function. Every wrapper passes its API return code to
// apiReturnCodeName (codes other than 0 and 1 throw QSXAdminException). Wrappers that need an
// open index throw 83 (INDEX_NOT_OPEN) while none is open. A request is built in a buffer of
// 65535 bytes; one that does not fit throws 32 and is not sent.
class QSXToolSession {
public:
  enum { kRequestSize = 65535, kNameSize = 8 };

  // At most 8 characters of the name, upper-cased; no session and no index.
  explicit QSXToolSession(const char *serviceName);
  QSXToolSession(const QSXToolSession &) = delete;
  QSXToolSession &operator=(const QSXToolSession &) = delete;
  // Closes the index and ends the session that are open; return codes are not raised here.
  ~QSXToolSession();

  void beginSession();
  void setIndexName(const char *name);
  void openIndex(const char *name);
  // Closes the open index (return code ignored).
  void closeIndex();
  // Ends the open session.
  void endSession();

  const char *getServiceName() const { return serviceName_; }
  const char *getIndexName() const { return indexName_; }
  QSXHANDLE getSessionHandle() const { return session_; }
  QSXHANDLE getIndexHandle() const { return index_; }
  bool getEbcdicIdentifiers() const { return ebcdic_ != 0; }
  void setEbcdicIdentifiers(bool on) { ebcdic_ = on ? 1 : 0; }

  // ---- wrappers on the session ----
  // Items 50 'S', 60, 62, 72, 69, 70, 115, 558 'S', 557, 558 'E', 63, 64, 65, 67, 68, 50 'E';
  // a number 0 or an empty text leaves its item out, an empty model name the model list and its
  // 115.
  void createIndex(const QSXToolCreateIndexArgs &args);
  // Items 50 'S', 67, 68, 50 'E'.
  void registerIndex(const std::string &dataPath, const std::string &workPath);
  // Items 50 'S', 60, 50 'E'.
  void deregisterIndex(const std::string &indexName);

  // ---- wrappers on the open index ----
  // Item 510 (index the document) or 520 (remove it) with the document id.
  void scheduleDocument(const std::string &documentId);
  void scheduleDocumentRemoval(const std::string &documentId);
  // Schedules every id of `ids`, in order, as items 510 (with `removal`: 520), as many items
  // to a request as fit its buffer, so that a long list takes few requests. An id that fits no
  // request throws 32 before anything is sent; a request that fails throws its code, and the
  // requests sent before it stay scheduled. Returns the number of requests sent (0 for none).
  size_t scheduleDocuments(const std::vector<std::string> &ids, bool removal = false);
  void updateIndex();
  void cleanupIndex();
  // Starts a reorganisation of the open index (it runs in the background).
  void reorgIndex();
  void clearIndex();
  void clearScheduledDocuments();
  QSXToolIndexingRules getIndexingRules();
  // Items 555 'S', 556, 115, 116, 555 'E'.
  void setIndexingRules(const QSXToolIndexingRules &rules);
  // The name of item 557 of the reply (at most 32 bytes); empty when there is none.
  std::string getDefaultDocumentModel();
  // Items 115, 557.
  void setDefaultDocumentModel(uint16_t ccsid, const std::string &name);
  // Items 115, 557, 562 (when `ci`), 559 'S', per section 196, 561, 197 (type not 0), 559 'E';
  // on the open index, or with `global` on the service (index handle 0).
  void createDocumentModel(uint16_t ccsid, const std::string &name, bool ci,
                           const std::vector<QSXToolModelSection> &sections, bool global = false);
  // Items 115, 557.
  void deleteDocumentModel(uint16_t ccsid, const std::string &name);
  QSXToolReply getIndexingMsgs();
  void delIndexingMsgs();
  void setIndexFunctionStatus(int32_t function, int32_t status);
  // The function's status reply; with `timeOrder`, its "started last" time (item 84) compared
  // with its "ended last" time (item 85): -1, 0 or 1 as the start is earlier than, equal to or
  // later than the end (later: the function is running); 0 when either is missing.
  QSXToolReply getIndexFunctionStatus(int32_t function, int *timeOrder = nullptr);
  // A search that only counts: items 102 (the limit, when not 0), 103 (with ranking), 115, 116,
  // 380 'S', 212, 380 'E'; the result is deleted again. Returns the hit count.
  int32_t countHits(uint16_t limit, bool rank, uint16_t ccsid, uint16_t language,
                    const std::string &term);

  // ---- wrappers of the index tools ----
  QSXToolIndexInfo getIndexInfo();
  QSXToolIndexStatus getIndexStatus();
  // Up to `capacity` model names (item 557, cut to 255 characters) of the index, or of the
  // service with `global`; `ccsid` gets the names' code page (item 115).
  std::vector<std::string> listDocumentModels(bool global, size_t capacity, uint16_t &ccsid);
  // The sections of a model (request 115 with `ccsid`, 557 with the name) of the index, or a
  // global one with `global` (index handle 0). `caseInsensitive` is set by item 562; `ccsid`
  // gets the code page of item 115 (0 when none). A tag without a pending section name or a
  // type other than 1 to 4 throws 18.
  void getDocumentModel(bool global, bool &caseInsensitive, uint16_t &ccsid,
                        const std::string &name, QSXDocumentModelSectionArray &sections);
  // Searches the open index and reads the found documents through a result view (at most
  // `capacity` ids and ranks kept; ids translated to code page 500 when the EBCDIC flag is
  // set); the result and its view are deleted again.
  QSXToolFound search(const QSXToolSearchArgs &args, uint32_t capacity);
  // The same with the request's items as the caller built them (`ranked`: item 103 is among
  // them, so the result is ranked and the ranks are read).
  QSXToolFound searchItems(const std::string &request, bool ranked, uint32_t capacity);
  // Status 3 for the functions 2, 3, 1, 4 and 5, in this order.
  void resetFunctionStatus();
  // Item 60 with the name (at most 8 characters, upper-cased; kept as the index name).
  void resumeIndex(const char *name);
  void suspendIndex(const char *name);
  void deleteIndex(const char *name);
  // The function's status; a return code other than 0 is raised and the reply not read.
  QSXToolFunctionStatus getFunctionStatus(int32_t function);
  // The names of all indexes of the service (item 60 of every block, cut to 255 characters).
  std::vector<std::string> listIndexes();

private:
  // A request buffer of kRequestSize bytes and its write position.
  struct Request {
    Request();
    void put(uint16_t codepoint, uint8_t type, const void *data, size_t length);
    void put(uint16_t codepoint, const std::string &text);
    void put16(uint16_t codepoint, uint16_t value);
    void open(uint16_t codepoint);
    void close(uint16_t codepoint);
    // Empties the buffer for the next request.
    void clear();
    int32_t length() const { return static_cast<int32_t>(pos - buffer.data()); }
    std::vector<char> buffer;
    char *pos;
    size_t remaining;
  };
  void requireIndex() const;
  // Sets the index name and passes one item 60 with it to `call` (request length and bytes);
  // the call's return code goes to apiReturnCodeName.
  void callWithIndexName(const char *name,
                         const std::function<int32_t(int32_t, const char *)> &call);

  char serviceName_[kNameSize + 1];
  QSXHANDLE session_ = 0;
  QSXHANDLE index_ = 0;
  char indexName_[kNameSize + 1];
  uint8_t ebcdic_ = 0;
};
