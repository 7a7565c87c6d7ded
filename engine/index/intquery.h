// The bridge from the query model to the engines: QSXProcessingConditions, QSXThesaurusOptions,
// the query's flag bytes QSXQueryFlags, the token list QSXQueryTokenList, the abstract internal
// query QSXIntQueryInterface and the internal query builder QSXIntQueryBuilder.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "common/fs/filename.h"
#include "engine/index/querytoken.h"
#include "engine/index/searchscope.h"
#include "engine/server/refcountlink.h"
#include "engine/server/srchindex.h"

class QSXBuffer;
class QSXSMEnvironment;
class QSXSRLWrapper;

// The processing conditions of a search, seven 32-bit words: the time limit (a double, words 0
// and 1, item 101), the maximum number of found documents (item 102), the ranking and probe
// flags (item 103 sets both), whether conditions were given, and the command flag that the
// search command gives the parser.
struct QSXProcessingConditions {
  double timeLimit = 0;
  uint32_t maxDocuments = 0;
  int32_t ranking = 0;
  int32_t probes = 0;
  int32_t conditionsGiven = 0;
  int32_t commandFlag = 0;

  // Copies the five values and the command flag of `c`; conditionsGiven becomes 1.
  void takeFrom(const QSXProcessingConditions &c) {
    timeLimit = c.timeLimit;
    maxDocuments = c.maxDocuments;
    ranking = c.ranking;
    probes = c.probes;
    commandFlag = c.commandFlag;
    conditionsGiven = 1;
  }
};

// The thesaurus settings of one query: kind 'N', the name (a file name without extension) and
// the expansion depth, each with its given flag. Depth 1 until set.
struct QSXThesaurusOptions {
  char kind = 'N';
  int32_t nameGiven = 0;
  OsClFilename name;
  int32_t depthGiven = 0;
  uint16_t depth = 1;
};

// The query's two flag bytes, which the builder reads and writes: the query kind (1 Boolean,
// 2 free text, 3 hybrid; 0 before any token) and the index type of a native search (1 until the
// builder stores it).
struct QSXQueryFlags {
  uint8_t queryKind = 0;
  uint8_t indexType = 1;
};
static_assert(sizeof(QSXQueryFlags) == 2, "the query flags are two bytes");

// The tokens of a query in the order the parser delivered them (owned).
class QSXQueryTokenList {
public:
  QSXQueryTokenList() = default;
  QSXQueryTokenList(const QSXQueryTokenList &) = delete;
  QSXQueryTokenList &operator=(const QSXQueryTokenList &) = delete;
  // Takes ownership of the token.
  void add(std::unique_ptr<QSXQueryToken> token) { tokens_.push_back(std::move(token)); }
  size_t numberOfElements() const { return tokens_.size(); }
  QSXQueryToken &elementAt(size_t i) { return *tokens_[i]; }
  const QSXQueryToken &elementAt(size_t i) const { return *tokens_[i]; }

private:
  std::vector<std::unique_ptr<QSXQueryToken>> tokens_;
};

// The abstract internal query: what the query session and the result writers call, whatever
// the engine. Held through counted links (the query's and, for one index, the result
// wrapper's); the last release deletes it. One thread.
class QSXIntQueryInterface : public QSXRefCountTarget {
public:
  // The scope is not owned and must outlive the query. An empty (or absent) scope throws
  // QSXException 415 without location.
  QSXIntQueryInterface(QSXSMEnvironment &env, QSXSearchScope *scope);
  // Copies scope, conditions and the two words; takes another link on the index; count 0.
  QSXIntQueryInterface(const QSXIntQueryInterface &other);
  QSXIntQueryInterface &operator=(const QSXIntQueryInterface &) = delete;
  virtual ~QSXIntQueryInterface();

  // Opens the scope's single index, takes over the conditions, prepares the session and fills
  // the wrapper's index id and return code and its link to this query.
  virtual void startSearchSession(QSXSMEnvironment &env, const QSXProcessingConditions &conditions,
                                  QSXSRLWrapper &result) = 0;
  // Runs the query against the session's index and prepares the wrapper's found-document list.
  virtual int doTheSearch(QSXSRLWrapper &result) = 0;
  // Writes the found documents first..last (1-based, at most 60) into the reply.
  virtual void getExternalIDs(QSXSRLWrapper &result, unsigned long first, unsigned long last) = 0;
  // The native query's own operation; the n-gram query leaves it empty.
  virtual void rewindDictionaryIndex() = 0;
  virtual void endSearchSession() = 0;
  // Searches every index of the scope and writes the whole reply.
  virtual void search(QSXSMEnvironment &env, const QSXProcessingConditions &conditions,
                      QSXBuffer &reply) = 0;
  // Reply data of the whole query and of one index; nothing in the base.
  virtual void writeQueryProbes(QSXBuffer &reply);
  virtual void writeForms(QSXBuffer &reply);
  // Prepares the search of one scope entry into one wrapper.
  virtual void prepareSearch(QSXScopeEntryBase *entry, QSXSRLWrapper &result) = 0;
  // Copies the five values and the command flag; conditionsGiven becomes 1.
  virtual void setProcessingConditions(const QSXProcessingConditions &conditions);

  QSXSearchScope *get_scope() const { return scope_; }
  const QSXProcessingConditions &get_conditions() const { return conditions_; }

  // Takes the indexes the builder opened, one per scope entry (null where none was opened), so
  // that this query's next session or search uses them instead of opening them again. A copy
  // of the query does not share them.
  void adoptOpened(std::vector<QSXRefCountLink<QSXSrchIndex>> opened) { opened_ = std::move(opened); }

protected:
  // The index of scope entry i for a session: the one the builder opened when it is still
  // current (QSXSrchIndex::isCurrent), else a new open with its exceptions (1015, 1017). An
  // adopted index is used at most once; the session start and the search of all entries drop
  // the rest (dropOpened), so a later session opens afresh and sees any change made meanwhile.
  QSXRefCountLink<QSXSrchIndex> openForSearch(QSXSMEnvironment &env, size_t i);
  // Gives back the adopted indexes that were not taken.
  void dropOpened() { opened_.clear(); }
  // Drops the adopted indexes when it goes out of scope: a search of all entries ends, by
  // return or by exception.
  struct OpenedDrop {
    explicit OpenedDrop(QSXIntQueryInterface &query) : query_(query) {}
    OpenedDrop(const OpenedDrop &) = delete;
    OpenedDrop &operator=(const OpenedDrop &) = delete;
    ~OpenedDrop() { query_.opened_.clear(); }
    QSXIntQueryInterface &query_;
  };

  QSXSearchScope *scope_;
  QSXRefCountLink<QSXSrchIndex> index_;
  QSXProcessingConditions conditions_;
  int32_t word1_ = 0;
  int32_t word2_ = 0;
  std::vector<QSXRefCountLink<QSXSrchIndex>> opened_;
};

// Turns a query's token list into the internal query for the indexes of its scope: opens each
// index once to learn its type and whether it is available (recorded in the scope entries),
// settles one index type, lets every token check itself, and has the builder of the type's
// family (registered with QSXIndexFactory) construct the internal query. Lives for one call.
class QSXIntQueryBuilder {
public:
  // Nothing is owned: the scope, the flag bytes and the thesaurus options belong to the query.
  QSXIntQueryBuilder(QSXSearchScope *scope, QSXQueryFlags *flags, QSXThesaurusOptions *thesaurus,
                     long mode)
      : scope_(scope), flags_(flags), thesaurus_(thesaurus), mode_(mode) {}
  QSXIntQueryBuilder(const QSXIntQueryBuilder &) = delete;
  QSXIntQueryBuilder &operator=(const QSXIntQueryBuilder &) = delete;
  virtual ~QSXIntQueryBuilder();

  // The new internal query (owned by the caller, who takes it into a counted link), or null
  // when the scope's only index is not available. 1106 for an unknown index type; QSXException
  // 446 with the family name ("native" or "n-gram") as insert while no builder of that family
  // is registered. The token checks' exceptions pass through.
  virtual QSXIntQueryInterface *construct(QSXSMEnvironment &env, QSXQueryTokenList &tokens);
  // Settles `type` (3 when no index is available) and checks every token against it: 427 for
  // index types one search cannot serve together (line 124 for a later type 1, 135 for 3, 149
  // for 2, 159 for 7, 164 for others), before any token is checked.
  virtual void complies2IndexType(QSXSMEnvironment &env, QSXQueryTokenList &tokens,
                                  QSXIndexType &type);

  // The type of a search after a later available index of type `later`: 2 and 3 mix as 3, an
  // n-gram index leaves the type; any other difference raises 427 with the line of `later`.
  static void mergeIndexType(QSXIndexType &type, QSXIndexType later);

  QSXSearchScope *get_scope() const { return scope_; }
  QSXQueryFlags *get_flags() const { return flags_; }
  QSXThesaurusOptions *get_thesaurus() const { return thesaurus_; }
  long get_mode() const { return mode_; }

protected:
  QSXSearchScope *scope_;
  QSXQueryFlags *flags_;
  QSXThesaurusOptions *thesaurus_;
  int32_t mode_;
  // The indexes complies2IndexType opened, one per scope entry (null where none); construct
  // lends them to the family's builder while it constructs and then hands them to the query.
  std::vector<QSXRefCountLink<QSXSrchIndex>> opened_;
};
