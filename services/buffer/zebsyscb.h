// The storage kernel's system control block Zebsyscb and stored bit-string record Quolbshd, as far
// as the engine common services use them (the kernel completes these records).
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

// One link of the storage manager's circular doubly linked lists; the pool's anchor is one too,
// so an empty pool's anchor points to itself. Real pointers: a memory-only record.
struct QSXStorLink {
  QSXStorLink *next;
  QSXStorLink *prev;
};

struct Zebsyscb;
struct ReqParms;
struct Wubsreqb;
struct QSXSESCB;
struct QSXDBAR;
struct QSXSDDirectory;
struct QSXSDBlock;
struct QSXRAWorkArea;
struct QSXACWorkArea;
struct QSXTempRegistry;
struct QSXHandleTable;
struct QSXDixReadState;
struct QSXDexReadState;
struct QSXCWA;
class QSXDocumentModel;
class QSXOccurrences;
struct QSXWordRetrieval;
struct QSXLookupArea;

// The kernel's system control block, the first argument of every kernel function. The numbers
// are the area ids of g_get_addr_of; the offsets in the comments are the fields' places in the
// block's byte layout, by which other modules name them. Memory only (never stored or shared), so its pointers are
// real typed pointers. A zeroed block is the state before the engine front initialises it.
struct Zebsyscb {
  QSXTempRegistry *area51; // 276: the session's temporary-file registry
  Zebsyscb *area52;      // the control block that owns the storage pool (null: this one)
  uint32_t area53;
  uint32_t area54;
  uint32_t area55;
  uint32_t area12;
  QSXStorLink storAnchor; // the storage pool: first block, last block
  const char *area60;     // 324: copy of the index identifier's value (indexIdValue)
  uint32_t area61;        // 328: one-based master-table slot of the session's index
  int16_t area62;         // client version, second part
  int16_t area63;         // client version, first part
  char area64;            // client version, third part
  // Query limits.
  int32_t limStartTime;   // seconds of the monotonic runtime clock at g_lim_start (g_lim_now)
  double limTime;         // time limit in seconds
  int32_t limSelection;   // 392: maximum number of result documents (selection limit)
  char limFlag1;          // 396: set by the kernel (time-limit flag)
  char limFlag2;          // set by the kernel
  int16_t sliceFlag;      // 402: slicing condition
  int32_t sliceValue;
  // The word that g_get_addr_of(env, 2) answers: holds the control block's address.
  Zebsyscb *selfWord;

  // Fields of the storage kernel's engine front and request dispatch.
  char eye[16];                   // 0: "*SYSTEM CTL.BLK*"
  QSXSESCB *sessionCb;            // 36: session control block (SIGN sets, SOFF clears)
  Wubsreqb *requestBlock;         // 40: request block of the request in progress
  ReqParms *dataArea;             // 44: data area of the request in progress
  QSXSESCB *currentSession;       // 48: session of the request in progress (null: none)
  QSXSDDirectory *sdDirectory;    // 60: dataset directory control
  QSXRAWorkArea *raWork;          // 144: result-list work area
  QSXSDBlock *sdBlock;            // 148: dataset block
  QSXACWorkArea *acWork;          // 204: access work area
  char systemId[3];               // 216: set on the first call
  uint32_t systemIdWord;          // 219: 0 with the system id
  char callScratch[5];            // 238: zeroed at every call
  int32_t documentCounter;        // 344: document counter read by the index access
  char systemText[8];             // 360: "SYSTEM  "
  char userText[8];               // 368: "USER    "
  QSXDBAR *dbar;                  // 408: dataset access record of the index access
  QSXDocumentModel *docModel;     // 412: the index's document model, or null
  int16_t sixTimesSectionIds;     // 416: six times the number of section ids
  int16_t sectionIds;             // 418: number of section ids (1 without a model)
  uint8_t indexFamily;            // 442: 0 "kov", 1 "zqn", 2 "zqk" files
  char indexIdValue[9];           // the copy area60 points to, zero-terminated
  QSXHandleTable *handles;        // the session's table of registered blocks (handles)
  // Document number and id indexes: the id separator (0 none) and the readers' states (kernel
  // storage blocks of the session's pool, made on first use).
  char docIdSeparator;
  QSXDixReadState *dixRead;       // the document number index reader
  QSXDixReadState *lengthRead;    // the document length lookup
  QSXDexReadState *dexRead;       // the document id index reader
  QSXCWA *cwa;                    // 212: current work area of an update or reorganisation run
  // Search runtime.
  int32_t sliceEnd;               // 398: end (exclusive) of the current pass's slices (wider
                                  // than 16 bits so that large indexes do not wrap)
  int32_t sliceFirst;             // 400: first slice of the current pass
  QSXOccurrences *attributeCondition; // 348: the query's "FS" ... "FE" condition, or null
  void *rankingCache;             // 352: ranking cache of the result browse
  void *rankingData;              // 356: ranking data of the query
  QSXWordRetrieval *wordRetrieval; // 172: word retrieval block of GETW, GETX, GETY
  QSXLookupArea *lookupArea;      // walk and argument area of the word lookup
  // Native update: the document-list unit count (highest document number / 2048 + 1), set
  // before the attribute update; 32 bits, so that a large index does not wrap.
  uint32_t docListUnits;
};
static_assert(std::is_trivially_copyable<Zebsyscb>::value, "Zebsyscb is a plain record");

// The kernel's stored record of one bit-string block: a kind byte at byte 10 ('1' every number
// present, '0' none, else a partial map), a count byte at byte 11 (map bytes that follow, less
// one) and up to 256 map bytes from byte 12.
struct Quolbshd {
  uint8_t head[10];
  uint8_t kind;
  uint8_t count;
  uint8_t map[256];
};
static_assert(offsetof(Quolbshd, kind) == 10 && offsetof(Quolbshd, count) == 11 &&
                  offsetof(Quolbshd, map) == 12 && sizeof(Quolbshd) == 268,
              "Quolbshd layout");
