// QSXToolSession: the client object of the index tools (one API session and at most one open
// index) with the request wrappers of the client API.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clientapi/kovapi.h"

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
  // Items 50 'S', 60, 62, 72, 69, 70, 115, 558 'S', 557, 558 'E', 63, 64, 67, 68, 50 'E'; a
  // number 0 or an empty text leaves its item out, an empty model name the model list and its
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
  void updateIndex();
  void cleanupIndex();
  void clearIndex();
  void clearScheduledDocuments();
  QSXToolIndexingRules getIndexingRules();
  // Items 555 'S', 556, 115, 116, 555 'E'.
  void setIndexingRules(const QSXToolIndexingRules &rules);
  // The name of item 557 of the reply (at most 32 bytes); empty when there is none.
  std::string getDefaultDocumentModel();
  // Items 115, 557.
  void setDefaultDocumentModel(uint16_t ccsid, const std::string &name);
  // Items 115, 557, 562 (when `ci`), 559 'S', per section 196, 561, 197 (type not 0), 559 'E'.
  void createDocumentModel(uint16_t ccsid, const std::string &name, bool ci,
                           const std::vector<QSXToolModelSection> &sections);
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

private:
  // A request buffer of kRequestSize bytes and its write position.
  struct Request {
    Request();
    void put(uint16_t codepoint, uint8_t type, const void *data, size_t length);
    void put(uint16_t codepoint, const std::string &text);
    void put16(uint16_t codepoint, uint16_t value);
    void open(uint16_t codepoint);
    void close(uint16_t codepoint);
    int32_t length() const { return static_cast<int32_t>(pos - buffer.data()); }
    std::vector<char> buffer;
    char *pos;
    size_t remaining;
  };
  void requireIndex() const;

  char serviceName_[kNameSize + 1];
  QSXHANDLE session_ = 0;
  QSXHANDLE index_ = 0;
  char indexName_[kNameSize + 1];
  uint8_t ebcdic_ = 0;
};
