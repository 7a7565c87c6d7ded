// The query half of the indexing benchmark.
//
// Design: the query text is split into tokens ("phrases", NEAR(...), parentheses, words) and
// read strictly from left to right (AND, OR and NOT alike, parentheses grouping) straight into
// the internal form, each operation in parentheses so that the runtime's own precedence plays
// no part. One
// kernel session (SIGN, ACCS for search) runs every query `runs` times: QUER, then GETL of the
// query's whole document list (repeated while the output continues), then PURQ. The times are
// wall-clock per run; p50 and p95 are taken from the sorted runs.
#include "bench/querymode.h"
#include "bench/queryfile.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "common/base/coding.h"
#include "engine/dispatch/dsbuffer.h"
#include "engine/search/engine.h"
#include "engine/server/semhandler.h"
#include "engine/index/query.h"
#include "engine/index/queryinput.h"
#include "engine/kernel/tempfiles.h"
#include "services/buffer/buffer.h"
#include "services/buffer/memorydsbuffer.h"
#include "services/error/exception.h"
#include "services/error/reason.h"

namespace {

struct Token {
  enum Kind { Word, Open, Close, And, Or, Not, Positional, End } kind;
  std::string text;
};

std::vector<Token> tokens(const std::string &q) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < q.size()) {
    const char c = q[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '"') {
      size_t end = q.find('"', i + 1);
      end = end == std::string::npos ? q.size() : end + 1;
      out.push_back({Token::Positional, q.substr(i, end - i)});
      i = end;
    } else if (q.compare(i, 5, "NEAR(") == 0) {
      size_t end = q.find(')', i);
      end = end == std::string::npos ? q.size() : end + 1;
      out.push_back({Token::Positional, q.substr(i, end - i)});
      i = end;
    } else if (c == '(' || c == ')') {
      out.push_back({c == '(' ? Token::Open : Token::Close, std::string(1, c)});
      ++i;
    } else {
      size_t end = i;
      while (end < q.size() && q[end] != ' ' && q[end] != '\t' && q[end] != '(' && q[end] != ')' &&
             q[end] != '"' && q[end] != '\r' && q[end] != '\n')
        ++end;
      std::string w = q.substr(i, end - i);
      Token::Kind k = w == "AND" ? Token::And : w == "OR" ? Token::Or : w == "NOT" ? Token::Not : Token::Word;
      out.push_back({k, w});
      i = end;
    }
  }
  out.push_back({Token::End, ""});
  return out;
}

// A query of the common syntax as a tree: a word (a prefix when it ends in '*'), a phrase, a
// NEAR group, or an operation on two operands.
struct Node {
  enum Kind { Word, Phrase, Near, And, Or, Not } kind;
  std::vector<std::string> words;
  int distance = 0;
  std::unique_ptr<Node> a, b;
};

bool isPrefix(const std::string &w) { return w.size() > 1 && w.back() == '*'; }

// Left-to-right descent into the tree; the first fault ends it.
class Parser {
public:
  explicit Parser(const std::string &q) : t_(tokens(q)) {}
  std::unique_ptr<Node> run(std::string *why) {
    std::unique_ptr<Node> out = sequence();
    if (why_.empty() && t_[at_].kind != Token::End) why_ = "unexpected \"" + t_[at_].text + "\"";
    *why = why_;
    return why_.empty() ? std::move(out) : nullptr;
  }

private:
  Token::Kind peek() const { return t_[at_].kind; }
  static bool startsOperand(Token::Kind k) { return k == Token::Word || k == Token::Open || k == Token::Positional; }
  // Operands joined by AND, OR, NOT (or side by side: AND), strictly from left to right:
  // a AND b NOT c is (a AND b) NOT c.
  std::unique_ptr<Node> sequence() {
    std::unique_ptr<Node> a = operand();
    while (why_.empty()) {
      const Token::Kind k = peek();
      Node::Kind op;
      if (k == Token::And || k == Token::Or || k == Token::Not) {
        op = k == Token::And ? Node::And : k == Token::Or ? Node::Or : Node::Not;
        ++at_;
      } else if (startsOperand(k)) {
        op = Node::And;
      } else {
        break;
      }
      std::unique_ptr<Node> n(new Node{op, {}, 0, std::move(a), nullptr});
      n->b = operand();
      a = std::move(n);
    }
    return a;
  }
  std::unique_ptr<Node> operand() {
    if (!why_.empty()) return nullptr;
    const Token &k = t_[at_];
    switch (k.kind) {
    case Token::Positional:
      ++at_;
      return positional(k.text);
    case Token::Open: {
      ++at_;
      std::unique_ptr<Node> inner = sequence();
      if (why_.empty() && peek() != Token::Close) why_ = "missing \")\"";
      ++at_;
      return inner;
    }
    case Token::Word:
      ++at_;
      return std::unique_ptr<Node>(new Node{Node::Word, {k.text}, 0, nullptr, nullptr});
    default:
      why_ = k.kind == Token::End ? "an operand missing at the end" : "an operand missing before \"" + k.text + "\"";
      return nullptr;
    }
  }
  // "a b c" or NEAR(a b, k) (k 10 when not given).
  std::unique_ptr<Node> positional(const std::string &text) {
    std::unique_ptr<Node> n(new Node{Node::Phrase, {}, 0, nullptr, nullptr});
    std::string body;
    if (text.front() == '"') {
      body = text.substr(1, text.size() >= 2 && text.back() == '"' ? text.size() - 2 : text.size() - 1);
    } else {
      n->kind = Node::Near;
      const size_t open = text.find('('), close = text.rfind(')');
      body = text.substr(open + 1, (close == std::string::npos ? text.size() : close) - open - 1);
      n->distance = 10;
      const size_t comma = body.rfind(',');
      if (comma != std::string::npos) {
        n->distance = std::atoi(body.c_str() + comma + 1);
        body.resize(comma);
      }
      if (n->distance < 0 || n->distance > 255) why_ = "a NEAR distance outside 0-255";
    }
    std::istringstream in(body);
    for (std::string w; in >> w;) n->words.push_back(w);
    if (n->words.empty() && why_.empty()) why_ = "an empty phrase";
    // One word alone is that word.
    if (n->words.size() == 1) n->kind = Node::Word;
    return n;
  }

  std::vector<Token> t_;
  size_t at_ = 0;
  std::string why_;
};

// The tree in the internal form of the runtime's kernel requests.
class InternalWriter {
public:
  explicit InternalWriter(bool fold) : fold_(fold) {}
  std::string write(const Node &n) {
    switch (n.kind) {
    case Node::Word: return word(n.words[0]);
    case Node::Phrase:
    case Node::Near: return positional(n);
    default: {
      const char *op = n.kind == Node::And ? "+" : n.kind == Node::Or ? "|" : "^";
      std::string a = write(*n.a);
      return "(" + a + " " + op + " " + write(*n.b) + ")";
    }
    }
  }
  std::string why, inexact;

private:
  // The runtime takes words in 2-byte units (a zero byte before each single-byte character); in a
  // mask the trailing '*' is the mask unit 0x0002.
  std::string word(const std::string &text) {
    const bool mask = isPrefix(text);
    if (text.size() > kLongest) {
      if (why.empty()) why = "a word longer than 127 characters";
      return "";
    }
    std::string units;
    for (size_t i = 0; i < text.size(); ++i) {
      units.push_back('\0');
      const char c = fold_ && text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
      units.push_back(mask && i + 1 == text.size() ? '\x02' : c);
    }
    std::string s = mask ? "M'" : "WC'";
    s += static_cast<char>(units.size());
    return s + units + "'";
  }
  // A phrase "a b c" is a chain of in-order distance operators with no word between ("A0");
  // NEAR(a b, k) an any-order operator with at most k words between ("Nk", the operator's
  // argument being the distance limit less one). NEAR over three words or more asks for one
  // window over all of them; the operators measure each word against the one before it, so the
  // chain the form holds only comes near it (said in inexact).
  std::string positional(const Node &n) {
    const std::string op = n.kind == Node::Phrase ? "A0" : "N" + std::to_string(n.distance);
    std::string out;
    for (size_t k = 0; k < n.words.size(); ++k) out += (k ? " " + op + " " : "") + word(n.words[k]);
    if (n.words.size() > 2 && n.kind == Node::Near && inexact.empty())
      inexact = "NEAR over " + std::to_string(n.words.size()) + " words is a chain of word pairs here, not one window";
    return "(" + out + ")";
  }

  // The one-byte operand length holds at most 127 units of two bytes.
  static constexpr size_t kLongest = 127;
  const bool fold_;
};

// The tree as query items of a search request (2-byte length and codepoint, big-endian, and the
// kind byte; groups open and close with a header of their own).
class ItemWriter {
public:
  std::string write(const Node &n) {
    std::string out;
    number(out, 115, kCcsid);
    number(out, 116, kLanguage);
    criterion(out, n);
    return out;
  }
  std::string why, inexact;

private:
  static constexpr uint16_t kCcsid = 819, kLanguage = 6011;
  static void header(std::string &out, size_t length, unsigned codepoint, uint8_t kind) {
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
    out += static_cast<char>(codepoint >> 8);
    out += static_cast<char>(codepoint & 0xFF);
    out += static_cast<char>(kind);
  }
  static void open(std::string &out, unsigned cp) { header(out, 5, cp, QSX_DS_START); }
  static void close(std::string &out, unsigned cp) { header(out, 5, cp, QSX_DS_END); }
  static void atomic(std::string &out, unsigned cp, const std::string &data = "") {
    header(out, data.size() + 5, cp, QSX_DS_ATOMIC);
    out += data;
  }
  static void number(std::string &out, unsigned cp, uint16_t v) {
    atomic(out, cp, std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)});
  }
  // One argument of one term: a word, a prefix (the multiple mask '*'), or a phrase (its words
  // in one term, which the analysis chains word to word in order).
  void argument(std::string &out, const std::string &term) {
    if (term.size() > kLongest) {
      if (why.empty()) why = "a term longer than " + std::to_string(kLongest) + " bytes";
      return;
    }
    open(out, 200);
    if (isPrefix(term)) atomic(out, 350, "*");
    atomic(out, 211, term);
    close(out, 200);
  }
  static std::string joined(const std::vector<std::string> &words) {
    std::string s;
    for (const std::string &w : words) s += (s.empty() ? "" : " ") + w;
    return s;
  }
  // Every operation is a group of its own, so that only the order of the common syntax counts;
  // NOT is AND with the negated argument; NEAR is the same-sentence proximity (190), which knows
  // no word distance (said in inexact).
  void criterion(std::string &out, const Node &n) {
    switch (n.kind) {
    case Node::Word:
    case Node::Phrase: argument(out, joined(n.words)); return;
    case Node::Near:
      open(out, 190);
      for (const std::string &w : n.words) argument(out, w);
      close(out, 190);
      if (inexact.empty()) inexact = "NEAR is the same sentence here, without the word distance";
      return;
    default:
      open(out, 120);
      criterion(out, *n.a);
      atomic(out, n.kind == Node::Or ? 140 : 130);
      if (n.kind == Node::Not) {
        if (n.b->kind != Node::Word && n.b->kind != Node::Phrase) {
          if (why.empty()) why = "NOT before a group or NEAR";
        } else {
          atomic(out, 151);
        }
      }
      criterion(out, *n.b);
      close(out, 120);
    }
  }
  // A term item's length fits 16 bits with room; longer words are no words of the corpus.
  static constexpr size_t kLongest = 1000;
};

// One signed-on kernel session with search access to the index.
class QuerySession {
public:
  explicit QuerySession(const std::string &id) : id_(id) {
    engine_.init(QSX_ACTIVE_DB_1, QSX_ACTIVE_DB_NONE, QSX_PREC, QSXIndexID(id.data(), id.size()), 1, nullptr,
                 QSXACTIVE);
    cb_ = engine_.get_syscb();
    if (qsx_temp_files_init(cb_, 1) != 0) {
      failure_ = "no temporary files";
      return;
    }
    if (call("SIGN", "") != 0) {
      failure_ = "SIGN " + message();
      return;
    }
    signedOn_ = true;
    if (call("ACCS", "S " + id + " A 0 -1 Y") > 4) failure_ = "ACCS " + message();
    else accessed_ = true;
  }
  ~QuerySession() {
    try {
      if (accessed_) (void)call("LEAV", id_);
      if (signedOn_) (void)call("SOFF", "");
    } catch (...) {
    }
  }
  QuerySession(const QuerySession &) = delete;
  QuerySession &operator=(const QuerySession &) = delete;

  const std::string &failure() const { return failure_; }
  // Sends one request; its return code (-1 when the parameters do not fit the data area).
  int call(const char *code, const std::string &parms) {
    Wubsreqb *rb = engine_.get_requestBlock();
    ReqParms *dp = engine_.get_dataArea();
    if (parms.size() > sizeof dp->text) return -1;
    rb->setCode(code);
    rb->setCapacity(Wubsreqb::kOutputArea);
    std::memcpy(dp->text, parms.data(), parms.size());
    dp->length = static_cast<uint16_t>(parms.size());
    abend_.clear();
    try {
      return qsx_engine_call(cb_, engine_.get_userId(), rb, dp);
    } catch (const QSXException &e) {
      abend_ = reasexc::getReasonCode(e.errorId());
      return kAbend;
    }
  }
  static constexpr int kAbend = 9999;
  const Wubsreqb *rb() const { return engine_.get_requestBlock(); }
  // The message of the last request: its abend reason, or its message id and text.
  std::string message() const {
    if (!abend_.empty()) return "abend " + abend_;
    std::string id(rb()->msgId(), 5), text(rb()->msgText(), 16);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return id + (text.empty() ? "" : " " + text);
  }

private:
  QSXEngine engine_;
  Zebsyscb *cb_ = nullptr;
  std::string id_, failure_, abend_;
  bool signedOn_ = false, accessed_ = false;
};

// One run of a query: QUER, GETL of every entry, PURQ. Answers the entries fetched, or -1 and
// *failed; *found is the documents found as the result record gives them.
// With `documents`, the document number of every entry is appended to it.
int64_t directRun(QuerySession &s, const std::string &indexId, const std::string &form, uint32_t *found,
                std::string *failed, std::vector<uint32_t> *documents = nullptr) {
  int rc = s.call("QUER", indexId + " " + form);
  if (rc > 4) {
    *failed = "QUER " + s.message();
    return -1;
  }
  // The result record: the query number at +2, the documents found at +24.
  const uint8_t *out = s.rb()->bytes + Wubsreqb::kOutLength;
  const int16_t number = static_cast<int16_t>(load_u16le(out + 2));
  *found = load_u32le(out + 24);
  const std::string q = std::to_string(number);
  int64_t entries = 0;
  // A query that found nothing has no document list to fetch.
  rc = *found > 0 ? s.call("GETL", q) : 0;
  while (*found > 0) {
    if (rc > 4) {
      *failed = "GETL " + s.message();
      break;
    }
    if (s.rb()->outLength() >= 52) {
      const uint32_t n = load_u32le(out + 48);
      entries += n;
      // Entries of 12 bytes from +52, the document number first.
      for (uint32_t k = 0; documents && k < n && 52 + 12 * (k + 1) <= static_cast<uint32_t>(s.rb()->outLength()); ++k)
        documents->push_back(load_u32le(out + 52 + 12 * k));
    }
    if (rc != 4 || (s.rb()->bytes[Wubsreqb::kContinue] & Wubsreqb::kContinues) == 0) break;
    rc = s.call("GETL", "");
  }
  const int purged = s.call("PURQ", q);
  if (failed->empty() && purged > 4) *failed = "PURQ " + s.message();
  return failed->empty() ? entries : -1;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// The lines of a peer's oracle file (paths, one a line); false when it can't be read.
bool readOracle(const std::string &path, std::vector<std::string> *paths) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) paths->push_back(l);
  std::sort(paths->begin(), paths->end());
  return true;
}

// Prints the documents found here only and by the peer only (at most three examples of each).
void compareWithOracle(const std::string &id, const std::vector<std::string> &documents, const KovQueryOptions &o,
                       int *differing) {
  std::vector<std::string> peer, ours = documents;
  if (!readOracle(o.oracleDir + "/" + id + ".txt", &peer)) {
    std::printf("oracle %-4s no file %s/%s.txt\n", id.c_str(), o.oracleDir.c_str(), id.c_str());
    return;
  }
  std::sort(ours.begin(), ours.end());
  std::vector<std::string> onlyOurs, onlyPeer;
  std::set_difference(ours.begin(), ours.end(), peer.begin(), peer.end(), std::back_inserter(onlyOurs));
  std::set_difference(peer.begin(), peer.end(), ours.begin(), ours.end(), std::back_inserter(onlyPeer));
  if (!onlyOurs.empty() || !onlyPeer.empty()) ++*differing;
  std::printf("oracle %-4s ours %6zu  peer %6zu  only ours %5zu  only peer %5zu", id.c_str(), ours.size(), peer.size(),
              onlyOurs.size(), onlyPeer.size());
  for (size_t k = 0; k < onlyOurs.size() && k < 3; ++k) std::printf("  +%s", onlyOurs[k].c_str());
  for (size_t k = 0; k < onlyPeer.size() && k < 3; ++k) std::printf("  -%s", onlyPeer[k].c_str());
  std::printf("\n");
}

template <class Writer>
std::string translated(const std::string &query, std::string *why, std::string *inexact, Writer w) {
  if (inexact) inexact->clear();
  std::unique_ptr<Node> tree = Parser(query).run(why);
  if (!tree) return "";
  std::string out = w.write(*tree);
  *why = w.why;
  if (!why->empty()) return "";
  if (inexact) *inexact = w.inexact;
  return out;
}

} // namespace

std::string kov_internal_query(const std::string &query, std::string *why, std::string *inexact, bool fold) {
  return translated<InternalWriter>(query, why, inexact, InternalWriter(fold));
}

std::string kov_query_items(const std::string &query, std::string *why, std::string *inexact) {
  return translated<ItemWriter>(query, why, inexact, ItemWriter());
}

namespace {

// One way of running queries: translates a query (false and *why when it can't) and runs the
// translation once (the documents found as the search counts them, the entries fetched, and
// with `documents` the documents' ids or numbers; false and *failed when it fails).
class QueryRunner {
public:
  virtual ~QueryRunner() = default;
  virtual bool translate(const std::string &query, std::string *why, std::string *inexact) = 0;
  virtual bool runOnce(uint32_t *found, int64_t *fetched, std::string *failed,
                       std::vector<std::string> *documents) = 0;
};

// Every query of the file through the runner, timed; the table, medians and oracle comparison.
int runQueryFile(QueryRunner &runner, const std::string &queryFile, const KovQueryOptions &options) {
  const int runs = options.runs;
  std::ifstream in(queryFile);
  if (!in) {
    std::fprintf(stderr, "kovidxbench: cannot read %s\n", queryFile.c_str());
    return 1;
  }
  int status = 0;
  std::vector<std::string> listed;
  std::vector<double> medians;
  int differing = 0, compared = 0;
  std::printf("%-4s %-8s %8s %8s %9s %9s   %s\n", "id", "kind", "found", "docs", "p50 ms", "p95 ms", "query");
  std::string id, kind, query;
  while (kov_next_query(in, id, kind, query)) {
    std::string why, inexact;
    if (!runner.translate(query, &why, &inexact)) {
      listed.push_back(id + " (" + query + "): " + (why.empty() ? "empty" : why));
      status = 1;
      continue;
    }
    std::vector<double> times;
    int64_t fetched = 0;
    uint32_t found = 0;
    std::string failed;
    for (int r = 0; r < runs && failed.empty(); ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      (void)runner.runOnce(&found, &fetched, &failed, nullptr);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    if (!failed.empty()) {
      listed.push_back(id + " (" + query + "): failed: " + failed);
      status = 1;
      continue;
    }
    const double p50 = percentile(times, 0.5), p95 = percentile(times, 0.95);
    if (inexact.empty()) medians.push_back(p50);
    else listed.push_back(id + " (" + query + "): inexact, left out of the medians: " + inexact);
    if (fetched != found)
      listed.push_back(id + " (" + query + "): found " + std::to_string(found) + ", the document list held " +
                       std::to_string(fetched));
    std::printf("%-4s %-8s %8u %8lld %9.3f %9.3f %s %s\n", id.c_str(), kind.c_str(), found,
                static_cast<long long>(fetched), p50, p95, inexact.empty() ? " " : "~", query.c_str());
    if (!options.oracleDir.empty()) {
      std::vector<std::string> documents;
      std::string again;
      (void)runner.runOnce(&found, &fetched, &again, &documents);
      ++compared;
      compareWithOracle(id, documents, options, &differing);
    }
  }
  std::printf("queries: %zu, median of per-query p50: %.3f ms, p95 of per-query p50: %.3f ms\n", medians.size(),
              percentile(medians, 0.5), percentile(medians, 0.95));
  for (const std::string &l : listed) std::printf("listed: %s\n", l.c_str());
  if (!options.oracleDir.empty())
    std::printf("oracle: %d of %d queries differ from %s\n", differing, compared, options.oracleDir.c_str());
  return status;
}

// The internal form straight to the kernel session (QUER, GETL, PURQ).
class DirectRunner : public QueryRunner {
public:
  DirectRunner(QuerySession &s, const std::string &indexId, const KovQueryOptions &o)
      : s_(s), indexId_(indexId), o_(o) {}
  bool translate(const std::string &query, std::string *why, std::string *inexact) override {
    form_ = kov_internal_query(query, why, inexact, o_.fold);
    return !form_.empty();
  }
  bool runOnce(uint32_t *found, int64_t *fetched, std::string *failed, std::vector<std::string> *documents) override {
    std::vector<uint32_t> numbers;
    *fetched = directRun(s_, indexId_, form_, found, failed, documents ? &numbers : nullptr);
    if (documents)
      for (uint32_t n : numbers)
        documents->push_back(o_.documentIds && n < o_.documentIds->size() ? (*o_.documentIds)[n] : "#" + std::to_string(n));
    return failed->empty();
  }

private:
  QuerySession &s_;
  const std::string indexId_;
  const KovQueryOptions &o_;
  std::string form_;
};

// The query items through the query input parser into a query, and its search over the index
// as the server runs one: the native internal query analyses it (the linguistic services) and
// drives the kernel requests (QSXSearchEngine); the reply written holds the documents found.
class NativeRunner : public QueryRunner {
public:
  NativeRunner(QSXSMEnvironment &env, const std::string &indexId) : env_(env), indexId_(indexId) {}
  bool translate(const std::string &query, std::string *why, std::string *inexact) override {
    items_ = kov_query_items(query, why, inexact);
    return !items_.empty();
  }
  bool runOnce(uint32_t *found, int64_t *fetched, std::string *failed, std::vector<std::string> *documents) override {
    // Segments of a worker's reply size: a new segment is cleared, as a worker's is.
    QSXMemoryDsBuffer reply(QSXDsBuffer::defaultSegmentSize);
    try {
      QSXNormalBuffer input(64);
      input.Put(items_.data(), static_cast<unsigned long>(items_.size()));
      input.setEndToPosition();
      input.resetPosition();
      QSXQuery query(env_);
      QSXQueryInputParser parser(env_, query, input);
      parser.setIndexID(indexId_.data(), static_cast<unsigned short>(indexId_.size()));
      if (parser.parse() != 0) {
        *failed = "the query items do not parse";
        return false;
      }
      query.search(reply, 1);
    } catch (const QSXException &e) {
      *failed = "error " + std::to_string(e.errorId()) + (e.text() ? std::string(" ") + e.text() : std::string());
      return false;
    }
    // The reply's bytes into a copy kept from run to run, as a client reads them from its
    // receive buffer: no allocation and no clearing per run.
    const unsigned long n = reply.curLength();
    if (n > replyRoom_) {
      replyCopy_.reset(new uint8_t[n]);
      replyRoom_ = n;
    }
    reply.resetPosition();
    if (n) reply.Get(reinterpret_cast<char *>(replyCopy_.get()), n);
    return readReply(replyCopy_.get(), n, found, fetched, failed, documents);
  }

private:
  // The reply's items: the index's return code (2063), its found count (2051) and the ids of
  // the documents (106).
  static bool readReply(const uint8_t *bytes, size_t size, uint32_t *found, int64_t *fetched, std::string *failed,
                        std::vector<std::string> *documents) {
    int rc = -1;
    bool counted = false;
    *fetched = 0;
    size_t at = 0;
    while (at + 5 <= size) {
      const uint8_t *p = bytes + at;
      const uint16_t length = load_u16be(p), cp = load_u16be(p + 2);
      if (p[4] != QSX_DS_ATOMIC) {
        at += 5;
        continue;
      }
      if (length < 5 || at + length > size) break;
      at += length;
      const uint8_t *data = p + 5;
      const size_t n = length - 5u;
      // Most items are the documents' ids and numbers.
      if (cp == 106) {
        ++*fetched;
        if (documents) documents->emplace_back(reinterpret_cast<const char *>(data), n);
        continue;
      }
      if (cp != 2063 && cp != 2051) continue;
      const uint32_t number = n == 2 ? load_u16be(data) : n == 4 ? load_u32be(data) : 0;
      if (cp == 2063 && rc < 0) rc = static_cast<int>(number);
      if (cp == 2051 && !counted) {
        *found = number;
        counted = true;
      }
    }
    if (rc > 0) *failed = "return code " + std::to_string(rc);
    else if (!counted) *failed = "no found count in the reply";
    return failed->empty();
  }

  QSXSMEnvironment &env_;
  const std::string indexId_;
  std::string items_;
  std::unique_ptr<uint8_t[]> replyCopy_;
  unsigned long replyRoom_ = 0;
};

} // namespace

int kov_run_queries(const std::string &indexId, const std::string &queryFile, const KovQueryOptions &options) {
  try {
    QuerySession s(indexId);
    if (!s.failure().empty()) {
      std::fprintf(stderr, "kovidxbench: query session: %s\n", s.failure().c_str());
      return 1;
    }
    DirectRunner runner(s, indexId, options);
    return runQueryFile(runner, queryFile, options);
  } catch (const QSXException &e) {
    std::printf("listed: session ended by abend %s\n", reasexc::getReasonCode(e.errorId()));
    return 1;
  }
}

int kov_run_native_queries(QSXSMEnvironment &env, const std::string &indexId, const std::string &queryFile,
                           const KovQueryOptions &options) {
  // As a worker does: the named objects of the index's element stay open between searches.
  QSXKeepElementSemaphores keep;
  NativeRunner runner(env, indexId);
  return runQueryFile(runner, queryFile, options);
}

KovNativeOutcome kov_native_search(QSXSMEnvironment &env, const std::string &indexId, const std::string &query) {
  KovNativeOutcome out;
  NativeRunner runner(env, indexId);
  std::string why;
  if (!runner.translate(query, &why, nullptr)) {
    out.failed = why;
    return out;
  }
  int64_t fetched = 0;
  (void)runner.runOnce(&out.found, &fetched, &out.failed, &out.documents);
  return out;
}
