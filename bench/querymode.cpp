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

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "common/base/coding.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/tempfiles.h"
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

// Left-to-right descent into the internal form; the first fault ends it.
class Translator {
public:
  Translator(const std::string &q, bool fold) : t_(tokens(q)), fold_(fold) {}
  std::string run(std::string *why, std::string *inexact) {
    std::string out = sequence();
    if (why_.empty() && t_[at_].kind != Token::End) why_ = "unexpected \"" + t_[at_].text + "\"";
    *why = why_;
    if (inexact) *inexact = why_.empty() ? inexact_ : std::string();
    return why_.empty() ? out : std::string();
  }

private:
  Token::Kind peek() const { return t_[at_].kind; }
  static bool startsOperand(Token::Kind k) { return k == Token::Word || k == Token::Open || k == Token::Positional; }
  std::string binary(const std::string &a, const char *op, const std::string &b) { return "(" + a + " " + op + " " + b + ")"; }
  // Operands joined by AND, OR, NOT (or side by side: AND), strictly from left to right:
  // a AND b NOT c is (a AND b) NOT c.
  std::string sequence() {
    std::string a = operand();
    while (why_.empty()) {
      const Token::Kind k = peek();
      const char *op = k == Token::And ? "+" : k == Token::Or ? "|" : k == Token::Not ? "^" : nullptr;
      if (op) ++at_;
      else if (startsOperand(k)) op = "+";
      else break;
      a = binary(a, op, operand());
    }
    return a;
  }
  std::string operand() {
    if (!why_.empty()) return "";
    const Token &k = t_[at_];
    switch (k.kind) {
    case Token::Positional:
      ++at_;
      return positional(k.text);
    case Token::Open: {
      ++at_;
      std::string inner = sequence();
      if (why_.empty() && peek() != Token::Close) why_ = "missing \")\"";
      ++at_;
      return inner;
    }
    case Token::Word:
      ++at_;
      return word(k.text);
    default:
      why_ = k.kind == Token::End ? "an operand missing at the end" : "an operand missing before \"" + k.text + "\"";
      return "";
    }
  }

  // The runtime takes words in 2-byte units (a zero byte before each single-byte character); in a
  // mask the trailing '*' is the mask unit 0x0002.
  std::string word(const std::string &text) {
    const bool mask = text.size() > 1 && text.back() == '*';
    if (text.size() > kLongest) {
      why_ = "a word longer than 127 characters";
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
  // chain the form holds only comes near it (said in *inexact).
  std::string positional(const std::string &text) {
    std::string body, op = "A0";
    if (text.front() == '"') {
      body = text.substr(1, text.size() >= 2 && text.back() == '"' ? text.size() - 2 : text.size() - 1);
    } else {
      const size_t open = text.find('('), close = text.rfind(')');
      body = text.substr(open + 1, (close == std::string::npos ? text.size() : close) - open - 1);
      int distance = 10; // the default of NEAR without a distance
      const size_t comma = body.rfind(',');
      if (comma != std::string::npos) {
        distance = std::atoi(body.c_str() + comma + 1);
        body.resize(comma);
      }
      if (distance < 0 || distance > 255) {
        why_ = "a NEAR distance outside 0-255";
        return "";
      }
      op = "N" + std::to_string(distance);
    }
    std::istringstream in(body);
    std::string out;
    int words = 0;
    for (std::string w; in >> w; ++words) out += (words ? " " + op + " " : "") + word(w);
    if (words == 0) why_ = "an empty phrase";
    if (words > 2 && op != "A0")
      inexact_ = "NEAR over " + std::to_string(words) + " words is a chain of word pairs here, not one window";
    return words > 1 ? "(" + out + ")" : out;
  }

  // The one-byte operand length holds at most 127 units of two bytes.
  static constexpr size_t kLongest = 127;
  std::vector<Token> t_;
  const bool fold_;
  size_t at_ = 0;
  std::string why_, inexact_;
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
int64_t runOnce(QuerySession &s, const std::string &indexId, const std::string &form, uint32_t *found,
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
void compareWithOracle(const std::string &id, const std::vector<uint32_t> &numbers, const KovQueryOptions &o,
                       int *differing) {
  std::vector<std::string> peer, ours;
  if (!readOracle(o.oracleDir + "/" + id + ".txt", &peer)) {
    std::printf("oracle %-4s no file %s/%s.txt\n", id.c_str(), o.oracleDir.c_str(), id.c_str());
    return;
  }
  for (uint32_t n : numbers)
    ours.push_back(o.documentIds && n < o.documentIds->size() ? (*o.documentIds)[n] : "#" + std::to_string(n));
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

} // namespace

std::string kov_internal_query(const std::string &query, std::string *why, std::string *inexact, bool fold) {
  return Translator(query, fold).run(why, inexact);
}

int kov_run_queries(const std::string &indexId, const std::string &queryFile, const KovQueryOptions &options) {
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
  try {
    QuerySession s(indexId);
    if (!s.failure().empty()) {
      std::fprintf(stderr, "kovidxbench: query session: %s\n", s.failure().c_str());
      return 1;
    }
    std::printf("%-4s %-8s %8s %8s %9s %9s   %s\n", "id", "kind", "found", "docs", "p50 ms", "p95 ms", "query");
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      std::string id, kind, query;
      std::getline(ls, id, '\t');
      std::getline(ls, kind, '\t');
      std::getline(ls, query);
      std::string why, inexact;
      const std::string form = kov_internal_query(query, &why, &inexact, options.fold);
      if (form.empty()) {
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
        fetched = runOnce(s, indexId, form, &found, &failed);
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
      std::printf("%-4s %-8s %8u %8lld %9.3f %9.3f %s %s\n", id.c_str(), kind.c_str(), found, static_cast<long long>(fetched), p50,
                  p95, inexact.empty() ? " " : "~", query.c_str());
      if (!options.oracleDir.empty()) {
        std::vector<uint32_t> numbers;
        std::string again;
        (void)runOnce(s, indexId, form, &found, &again, &numbers);
        ++compared;
        compareWithOracle(id, numbers, options, &differing);
      }
    }
  } catch (const QSXException &e) {
    listed.push_back(std::string("session ended by abend ") + reasexc::getReasonCode(e.errorId()));
    status = 1;
  }
  std::printf("queries: %zu, median of per-query p50: %.3f ms, p95 of per-query p50: %.3f ms\n", medians.size(),
              percentile(medians, 0.5), percentile(medians, 0.95));
  for (const std::string &l : listed) std::printf("listed: %s\n", l.c_str());
  if (!options.oracleDir.empty())
    std::printf("oracle: %d of %d queries differ from %s\n", differing, compared, options.oracleDir.c_str());
  return status;
}
