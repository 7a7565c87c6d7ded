// Search-side storage of the n-gram engine: the search handle's index parts, the unit reader,
// result sets and result bodies, and the term searches by kind that fill them.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "ngram/base/vltrecords.h"
#include "ngram/store/vltbackio.h"
#include "ngram/store/vltfiles.h"
#include "ngram/store/vltheader.h"
#include "ngram/store/vltpost.h"

// ---- Search handle -----------------------------------------------------------------------------

enum { VLT_PART_PRIM = 0, VLT_PART_SEC = 1, VLT_PART_PRIMX = 2, VLT_PART_SECX = 3 };

// The index parts of one open search and the cache of the last opened index's sparse directory
// indexes (kept across opens, so a repeatedly searched index reads them once).
struct VLT_SEARCHHANDLE {
  char idxname[16];
  char idxdir[VLT_DIR_MAX * 2];
  char letters[5];
  char outdir[VLT_DIR_MAX];
  VLT_OPENPART part[4];  // primary, secondary, primary X, secondary X
  bool present[4];
  // Cache: the index it belongs to and, per part, the header image and sparse index last read.
  char cacheName[16];
  char cacheDir[VLT_DIR_MAX * 2];
  char cacheLetters[5];
  bool cacheValid[4];
  uint8_t cacheHeader[4][VLT_HEADER_SIZE];
  std::vector<VltSparseEntry> cacheSparse[4];
  int32_t sparseReads;  // sparse indexes read from key files (not taken from the cache)
  // The open parts may serve the next open of the same index (`opensKept` counts those that did)
  // while keptFiles finds their files unchanged.
  bool kept = false;
  VltKeptFiles keptFiles;
  int32_t opensKept = 0;
};

// Opens the primary and the secondary part (each with its X variant when the normal part counts
// variable-length patterns that are not numeric-item patterns) behind `h`. A missing primary part
// is 20/0; a missing secondary part is simply absent. Open, header and directory failures are
// those of the storage layer. The cache is renewed in every case (dropped on failure).
// REQUIRES: `dir` shorter than 256 bytes, `name` 1 to 15 characters, `letters` 4 letters.
[[nodiscard]] int vlt_OpenSearchIndex(VLT_SEARCHHANDLE *h, const char *name, const char *dir,
                                      const char *letters, VLT_STATUS *gsp);
// Closes the files of the four parts; the cache stays.
void vlt_CloseSearchIndex(VLT_SEARCHHANDLE *h);
// Leaves the parts open, with their read-ahead blocks, for the next open of the same index
// (vlt_OpenSearchIndex checks them then); closes them when they are not kept.
void vlt_ParkSearchIndex(VLT_SEARCHHANDLE *h);

// ---- Unit reader -------------------------------------------------------------------------------

// A cursor on the boundary list of one boundary number (special slot n) of a part, with its skip
// table, and its last answer.
struct VLT_UNITREADER {
  int number = -1;
  VLT_POSTCURSOR cur;
  bool open = false;
  int32_t doc = -1;
  int32_t unit = 0;
  int32_t start = 0;
  int32_t end = 0;
  std::vector<int32_t> values;  // boundary positions of document `doc`
  size_t after = 0;  // unblocked: the index of the first value past the last position asked
};
[[nodiscard]] int vlt_UnitReaderOpen(VLT_OPENPART *p, VLT_UNITREADER *u, int number, VLT_STATUS *gsp);
struct VLT_DOCANSWER;
// The unit of a hit: number 1 plus the boundaries at or before its position, start the last of
// them (1 when none), end the first after it (0x3FFFFFFF when none). A document without an entry
// in the list is unit 1 as a whole. Hits must come in ascending document order.
// In a blocked part the hit is in block space and `where` is its vlt_DocLocate answer (17/260
// without one): a list of kind 'D' is read by document and position in the document; any other
// by block and block offset, counting only the boundaries inside the document, the bounds taken
// relative to the document's start and the end at most the document's end.
[[nodiscard]] int vlt_UnitBounds(VLT_OPENPART *p, VLT_UNITREADER *u, const VLT_OCC &hit, const VLT_DOCANSWER *where,
                                 VLT_STATUS *gsp);

// ---- Readers of the combination -----------------------------------------------------------------

struct VLT_RESSET;
struct VLT_BLOCKMAP;

// The hits one term added to the intermediate set [first, end), read in order through a window of
// the readers' shared buffer when they lie in the set's spill file.
struct VLT_HITREADER {
  int32_t first = 0, end = 0, next = 0;
  int32_t winFirst = 0, winEnd = 0;  // hit indexes held in the window
  int32_t winOff = 0, winCap = 0;    // the window's place in the shared buffer
  VLT_OCC cur{};
  bool atEnd = true;
  int32_t skipDoc = -1, skipPos = 0;  // where a restriction asked the reader to continue
  // Set by the caller for a BACKREF term in a blocked part: its hits (document numbers) are then
  // delivered at the block and offset where their document's positions lie.
  VLT_OPENPART *blockedPart = nullptr;
  VLT_BLOCKMAP *blockMap = nullptr;
};
// The shared part of the hit readers of one intermediate set.
struct VLT_HITREADERS {
  VLT_RESSET *set = nullptr;
  std::vector<VLT_OCC> buf;
  std::vector<uint8_t> raw;  // the records of one window refill, as read (16 bytes per hit of buf)
  VLT_WORKFILE file;
  bool fileOpen = false;
};
// REQUIRES: first/end of every reader set, the set's file closed. Divides one buffer of at most
// 4096 hits (at least one per reader with hits in the file) among the readers whose hits reach
// into the spill file, opens that file for reading (3/262) and puts every reader before its
// first hit (memory 11/262).
[[nodiscard]] int vlt_HitReadersOpen(VLT_HITREADERS *rs, VLT_HITREADER *r, int count, VLT_RESSET *set,
                                     VLT_STATUS *gsp);
void vlt_HitReadersClose(VLT_HITREADERS *rs);
// Appends the reader's current hit and the hits after it in the same document (as mode 1 would
// deliver them) to *out and leaves the reader on the first hit of a later document, or at its
// end. Nothing happens at the end. Errors as vlt_HitReaderNext; std::bad_alloc from *out.
[[nodiscard]] int vlt_HitReaderDocRun(VLT_HITREADERS *rs, VLT_HITREADER *r, std::vector<VLT_OCC> *out,
                                      VLT_STATUS *gsp);
// Modes: 1 next hit; 2 first hit at or after (doc, pos); 3 first hit after document doc; 4 first
// hit at or after the reader's skip point. Sets atEnd (and clears cur) past the last hit.
// File errors 6/263 (seek), 4/264 (read).
[[nodiscard]] int vlt_HitReaderNext(VLT_HITREADERS *rs, VLT_HITREADER *r, int mode, int32_t doc, int32_t pos,
                                    VLT_STATUS *gsp);

// The block map of a blocked part (special slot 40): per block the pairs (document, base), where
// a document's hits are stored at base + position.
struct VLT_BLOCKMAP {
  VLT_BLOCKMAP() = default;
  // Not copied: a copy's pairs would still be those of `docs` of the original. A move takes the
  // pairs with it.
  VLT_BLOCKMAP(const VLT_BLOCKMAP &) = delete;
  VLT_BLOCKMAP &operator=(const VLT_BLOCKMAP &) = delete;
  VLT_BLOCKMAP(VLT_BLOCKMAP &&) = default;
  VLT_BLOCKMAP &operator=(VLT_BLOCKMAP &&) = default;
  VLT_POSTCURSOR cur;
  bool open = false;
  int32_t block = -1;
  std::vector<std::pair<int32_t, int32_t>> docs;  // the current block's pairs, as read
  // The current block's (document, base) pairs: in `docs`, or in the part's kept block map
  // (`cached` is then the block's place in that map; -1 when the pairs are those of `docs`).
  const std::pair<int32_t, int32_t> *first = nullptr;
  const std::pair<int32_t, int32_t> *last = nullptr;
  int32_t cached = -1;
};
// Where a block-space hit lies: its block, its document's start (base) and end (last position,
// inclusive) offsets in the block, the document, and the position relative to the document. In a part without blocks the hit's
// document and position are taken as they are (start 0, end 0x3FFFFFFF).
struct VLT_DOCANSWER {
  int32_t block, start, end, doc, pos;
};
[[nodiscard]] int vlt_BlockMapOpen(VLT_OPENPART *p, VLT_BLOCKMAP *bm, VLT_STATUS *gsp);
void vlt_BlockMapClose(VLT_BLOCKMAP *bm);
// Hits must come in ascending block order (an earlier block reopens the cursor). A block missing
// from the map, an offset before its first document, or one in the gap after a document's last
// position is index damage 16/260.
[[nodiscard]] int vlt_DocLocate(VLT_OPENPART *p, VLT_BLOCKMAP *bm, const VLT_OCC &hit, VLT_DOCANSWER *a,
                                VLT_STATUS *gsp);
// The block and base of document `doc` (documents in ascending order); *found false when the map
// does not hold it.
[[nodiscard]] int vlt_BlockMapFindDoc(VLT_OPENPART *p, VLT_BLOCKMAP *bm, int32_t doc, bool *found, int32_t *block,
                                      int32_t *base, VLT_STATUS *gsp);

// A field's occurrences: the number pattern of the field holds per document start and end
// positions alternately.
struct VLT_FIELDREADER {
  int field = 0;
  uint8_t absent = 'Y';  // 'Y' when the field does not occur in the part
  VLT_POSTCURSOR cur;
  VltPattEntry entry{};
  int32_t doc = -1;
  std::vector<int32_t> values;  // the current document's values
};
[[nodiscard]] int vlt_FieldReaderOpen(VLT_OPENPART *p, VLT_FIELDREADER *f, int field, VLT_STATUS *gsp);
// *pass: the hit lies inside one occurrence of the field (start <= position, position + length
// <= end). Hits must come in ascending document order.
[[nodiscard]] int vlt_FieldCheck(VLT_OPENPART *p, VLT_FIELDREADER *f, const VLT_OCC &hit, bool *pass,
                                 VLT_STATUS *gsp);

// ---- Result sets -------------------------------------------------------------------------------

enum : int32_t {
  VLT_SET_READBUF = 16384,
  VLT_SET_FIRSTCAP = 4096,
  VLT_SET_NCEILING = 65536,
  VLT_SET_WRITEBUF = 262144,
  VLT_OCC_LIMIT = 0x3FFFFFFE,
  VLT_DOC_LIMIT = 0xFFFFFFE,
};

// One ranked document: its score and where its hits are in the result (16 bytes in the caller's
// rank array: document, score as float32, first hit, hit count).
struct VLT_RANKENTRY {
  int32_t doc;
  float score;
  int32_t first;
  int32_t count;
};
static_assert(sizeof(VLT_RANKENTRY) == 16, "VLT_RANKENTRY layout");

// A container of hits: 'M' memory, 'F' file, 'N' memory spilling to a temporary file, '0' counts
// only. Hits are 16-byte VLT_OCC records; in files they are written little-endian (the native
// order of the machine the result belongs to).
// Takes the hits added to a set in place of storing them (a set with a sink keeps only its counts).
struct VLT_HITSINK {
  virtual ~VLT_HITSINK() = default;
  // The hits of one vlt_ResSetAdd call; `docEnds`: no later call holds hits of the last
  // document of these (the set's docEnds flag). The first failure or 0.
  // `plain`: the hits are in plain form (the set's docPlain flag).
  virtual int take(const VLT_OCC *hits, int32_t count, bool docEnds, bool plain, VLT_STATUS *gsp) = 0;
};

struct VLT_RESSET {
  uint8_t kind = 0;
  uint8_t resultType = 0;
  uint8_t stop = 0;  // 'Y' when a limit stopped the filling
  int32_t occLimit = VLT_OCC_LIMIT;
  int32_t docLimit = VLT_DOC_LIMIT;
  int32_t expLimit = 1000;
  int32_t hits = 0;
  int32_t largestDoc = 0;
  int32_t ceiling = 0;
  int32_t firstCap = 0;
  int32_t inMemory = 0;
  int32_t capacity = 0;
  std::vector<VLT_OCC> mem;  // the hits in memory; room for `capacity` reserved
  VLT_WORKFILE stream;
  bool streamOpen = false;
  // Encoded hits of a file set not yet written to `stream` (at most VLT_SET_WRITEBUF bytes); they
  // follow the stream's offset and are written when the buffer fills and by vlt_ResSetCloseFile.
  std::vector<uint8_t> pending;
  // The spill of an 'N' set writes its full buffers in the background through this writer; the
  // stream's offset then counts the bytes handed to it. Null: written in place.
  std::unique_ptr<VltBlockWriter> writer;
  std::string fileName;  // result file or temporary file the set still owns (deleted by Free)
  std::vector<int32_t> docIndex;  // first hit of documents 0, 16, 32 ... (memory results)
  std::string workDir;
  bool ranked = false;
  int32_t readBufLimit = VLT_SET_READBUF;
  VLT_WORKFILE freq;
  bool freqOpen = false;
  int32_t documents = 0;
  int32_t docLow = 0;  // document window of the part being searched
  int32_t docHigh = VLT_DOC_LIMIT;
  std::vector<VLT_RANKENTRY> rank;  // rank list of a ranked search (first: index in `mem`)
  // Set by the driver while a term whose hits only tell which documents it is in is evaluated
  // (see VLT_Search): a matcher may then write just the first hit of each document and skip the
  // rest of the document's positions.
  bool firstHitOnly = false;
  // When set, vlt_ResSetAdd hands every call's hits to the sink and only counts them (hits,
  // documents, largestDoc); nothing is stored or spilled.
  VLT_HITSINK *sink = nullptr;
  // Set by a writer around an add whose last document has no hits after those (VltMixWriter
  // hands over whole documents), so that a sink need not hold the document back.
  bool docEnds = false;
  // Set by a writer around such an add when its hits are already in plain form: word rule 0,
  // owner 0, no zero-length hit, none repeating the one before it (position, length, weight).
  bool docPlain = false;
};

// The state of a set that a term search can return to (counts and the spill file's end).
struct VLT_RESSETMARK {
  int32_t hits, inMemory, documents, largestDoc, docIndexSize;
  int64_t fileOffset;
  uint8_t kind;
};

// Reading state over a result body: the body's own, or the private one of a scope reader.
struct VLT_RESULTCURSOR {
  VLT_WORKFILE spill;  // the body's temporary file, open for reading
  bool spillOpen = false;
  bool buffers = false;  // window and document buffer allocated (the body is open)
  int32_t curOcc = 0;
  int32_t curDoc = 0;
  std::vector<VLT_OCC> window;  // the hits of one block of 16 documents read from the spill file
  const VLT_OCC *winHits = nullptr;  // the loaded block's hits: in the body's memory, or `window`
  int32_t winBlock = -1;        // block loaded in the window, -1 none
  int32_t winFirst = 0;         // hit index of the window's first hit
  int32_t winCount = 0;
  // The first hit index and document offset of the document after the last one looked up, so that
  // reading a block's documents in turn does not walk the window from its start each time; valid
  // only while it lies in the loaded window (hintOcc -1: none).
  int32_t hintOcc = -1;
  int32_t hintDoc = 0;
  std::vector<VLT_OCC> docBuf;  // the hits of one document
};

// The body of a memory result (made by vlt_ResSetFinish).
struct VLT_RESULTHANDLE {
  std::vector<VLT_OCC> mem;
  int32_t inMemory = 0;
  int32_t total = 0;
  int32_t documents = 0;
  int32_t largestDoc = 0;
  std::string tempFile;  // holds the hits after those in memory; empty when nothing spilled
  // A descriptor of the temporary file held from the finish to the deletion, so that the file's
  // pages are freed by the close of this descriptor, in the background, after the deletion by
  // name (-1: none).
  int tempPin = -1;
  std::vector<int32_t> docIndex;
  std::vector<float> scores;  // ranked results: one score per document, in rank order
  VLT_RESULTCURSOR cur;  // state of the result handle operations
};

[[nodiscard]] int vlt_ResSetInit(VLT_RESSET *s, const char *workDir, int32_t discon, int32_t expLimit,
                                 VLT_RESULT *res, const VLT_RANKINFO *rank, const char *freqName,
                                 VLT_STATUS *gsp);
// Appends the hits of one document (or of one call). A spill of an 'N' set creates
// "<workdir>/!xxxxxxx.vlt"; the hits already in memory stay there and come first.
[[nodiscard]] int vlt_ResSetAdd(VLT_RESSET *s, const VLT_OCC *hits, int32_t count, VLT_STATUS *gsp);
[[nodiscard]] int vlt_ResSetCloseFile(VLT_RESSET *s, VLT_STATUS *gsp);
// Memory result: moves the hits into a new body in res->res_handle (owned by the caller, freed
// by vlt_ResultBodyFree). File result: the set must be a file set without hits in memory (17/281).
// Either way the set no longer owns its file.
[[nodiscard]] int vlt_ResSetFinish(VLT_RESSET *s, VLT_RESULT *res, VLT_STATUS *gsp);
// Closes the streams, deletes the file the set still owns and frees its memory. Safe on any state.
void vlt_ResSetFree(VLT_RESSET *s);
VLT_RESSETMARK vlt_ResSetMark(const VLT_RESSET &s);
// Puts the set back to `m` (memory hits dropped, spill file cut at its offset then).
[[nodiscard]] int vlt_ResSetRestore(VLT_RESSET *s, const VLT_RESSETMARK &m, VLT_STATUS *gsp);
// Hit i of a set (memory or spill file), for readers and tests.
[[nodiscard]] int vlt_ResSetGet(VLT_RESSET *s, int32_t i, VLT_OCC *out, VLT_STATUS *gsp);
// Ranked output: the hits of the set's rank list (a memory set, else 17/279), document by document
// in rank order, into a new set for `res` (kind by its result type); each entry's first hit is
// rewritten to its new place, result_occnum and result_docnum are set, a memory result's body
// gets the scores, and the entries are copied into rank->rankdoc when given (at most rankcount
// when that is above 0). The set is left as the output set (the caller frees it).
[[nodiscard]] int vlt_ResSetWrite(VLT_RESSET *s, const char *workDir, VLT_RESULT *res, const VLT_RANKINFO *rank,
                                  VLT_STATUS *gsp);
// Frees a body made by vlt_ResSetFinish and deletes its temporary file.
void vlt_ResultBodyFree(VLT_RESULTHANDLE *b);
// The calling thread's pool of hit blocks. Take: when the pool holds a block larger than *v's,
// *v gets it empty (the smallest pooled one of at least `want` hits, else the largest). Give: a
// block of up to 8 MB of hits goes to the pool when it is larger than the smallest pooled one, a
// larger block takes the pool's one place for a larger block; what is not kept is freed; *v is
// left empty either way. Neither fails.
void vlt_HitBlockTake(std::vector<VLT_OCC> *v, size_t want);
void vlt_HitBlockGive(std::vector<VLT_OCC> *v);

// Inline, and one copy on a little-endian host, where the record is the structure's own image
// (VLT_OCC has the record's layout and no padding): spilled hits are coded one by one.
inline void vlt_EncodeOcc(const VLT_OCC &o, uint8_t out[16]) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(out, &o, 16);
#else
  store_u32le(out, o.occ_doc);
  store_u32le(out + 4, static_cast<uint32_t>(o.occ_pos));
  store_u16le(out + 8, o.occ_len);
  out[10] = o.occ_weight;
  out[11] = o.occ_rule;
  store_u32le(out + 12, static_cast<uint32_t>(o.occ_term));
#endif
}
inline void vlt_DecodeOcc(const uint8_t in[16], VLT_OCC *o) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(o, in, 16);
#else
  o->occ_doc = load_u32le(in);
  o->occ_pos = static_cast<int32_t>(load_u32le(in + 4));
  o->occ_len = load_u16le(in + 8);
  o->occ_weight = in[10];
  o->occ_rule = in[11];
  o->occ_term = static_cast<int32_t>(load_u32le(in + 12));
#endif
}

// ---- Term searches -----------------------------------------------------------------------------
// Each writes the term's hits, document by document in ascending order, into `set`; when the
// hits written by the term reach the set's occurrence limit the set's stop flag is set and the
// search ends without error. A failure leaves the hits written so far.

// Chooses the search by the term's kind (type, word length, precision).
[[nodiscard]] int vlt_TermSearch(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp);
[[nodiscard]] int vlt_TermExact(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp);
// Precision below 100 and a word longer than one key (else the exact search).
[[nodiscard]] int vlt_TermFuzzy(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp);
[[nodiscard]] int vlt_TermShort(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp);
// One hit (document, 1, 0) per document; a part with field boundaries adds (document, field + 1,
// 0) for every field the document holds, in ascending field number.
[[nodiscard]] int vlt_TermWholeDoc(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp);
// The BACKREF file named by the term (wordp/wordlen, at most 192 bytes): 16-byte hit records.
// 107/188 size not a multiple of 16; 22/153 a record out of range; files errors 186, 187, 190, 191.
[[nodiscard]] int vlt_TermBackref(VLT_TERM *t, VLT_OPENPART *p, VLT_RESSET *set, VLT_STATUS *gsp);
// 0 when the record is valid and not before `prev` (null: first record); else 153 (range) or 154
// (order).
int vlt_CheckBackrefOcc(const VLT_OCC &o, const VLT_OCC *prev);
void vlt_SortBackrefOccs(VLT_OCC *occ, int32_t count);
// Sorts (document, position) pairs ascending.
void vlt_SortPairs(std::pair<int32_t, int32_t> *pairs, int64_t count);

// Fuzz entry: the bytes as a BACKREF file searched against a small fixed document window.
int vltBackrefFuzzEntry(const uint8_t *data, size_t size);
