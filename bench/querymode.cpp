// The query half of the indexing benchmark.
//
// Design: the query text is split into tokens ("phrases", NEAR(...), parentheses, words) and
// parsed by recursive descent (OR over AND over NOT over operands) straight into the internal
// form, each operation in parentheses so that the runtime's own precedence plays no part. One
// kernel session (SIGN, ACCS for search) runs every query `runs` times: QUER, then GETL of the
// query's whole document list (repeated while the output continues), then PURQ. The times are
// wall-clock per run; p50 and p95 are taken from the sorted runs.
#include "bench/querymode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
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

// Recursive descent into the internal form; the first fault ends it.
class Translator {
public:
  explicit Translator(const std::string &q) : t_(tokens(q)) {}
  std::string run(std::string *why) {
    std::string out = orExpr();
    if (why_.empty() && t_[at_].kind != Token::End) why_ = "unexpected \"" + t_[at_].text + "\"";
    *why = why_;
    return why_.empty() ? out : std::string();
  }

private:
  Token::Kind peek() const { return t_[at_].kind; }
  static bool startsOperand(Token::Kind k) { return k == Token::Word || k == Token::Open || k == Token::Positional; }
  std::string binary(const std::string &a, const char *op, const std::string &b) { return "(" + a + " " + op + " " + b + ")"; }
  std::string orExpr() {
    std::string a = andExpr();
    while (why_.empty() && peek() == Token::Or) {
      ++at_;
      a = binary(a, "|", andExpr());
    }
    return a;
  }
  std::string andExpr() {
    std::string a = notExpr();
    while (why_.empty() && (peek() == Token::And || startsOperand(peek()))) {
      if (peek() == Token::And) ++at_;
      a = binary(a, "+", notExpr());
    }
    return a;
  }
  std::string notExpr() {
    std::string a = operand();
    while (why_.empty() && peek() == Token::Not) {
      ++at_;
      a = binary(a, "^", operand());
    }
    return a;
  }
  std::string operand() {
    if (!why_.empty()) return "";
    const Token &k = t_[at_];
    switch (k.kind) {
    case Token::Positional:
      why_ = "waits for positional matching";
      return "";
    case Token::Open: {
      ++at_;
      std::string inner = orExpr();
      if (why_.empty() && peek() != Token::Close) why_ = "missing \")\"";
      ++at_;
      return inner;
    }
    case Token::Word: {
      ++at_;
      const bool mask = k.text.size() > 1 && k.text.back() == '*';
      if (k.text.size() > 254) {
        why_ = "a word longer than 254 bytes";
        return "";
      }
      std::string s = mask ? "M'" : "WC'";
      s += static_cast<char>(k.text.size());
      return s + k.text + "'";
    }
    default:
      why_ = k.kind == Token::End ? "an operand missing at the end" : "an operand missing before \"" + k.text + "\"";
      return "";
    }
  }

  std::vector<Token> t_;
  size_t at_ = 0;
  std::string why_;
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
// *failed.
int64_t runOnce(QuerySession &s, const std::string &indexId, const std::string &form, std::string *failed) {
  int rc = s.call("QUER", indexId + " " + form);
  if (rc > 4) {
    *failed = "QUER " + s.message();
    return -1;
  }
  // The result record: the query number at +2, the documents found at +24.
  const uint8_t *out = s.rb()->bytes + Wubsreqb::kOutLength;
  const int16_t number = static_cast<int16_t>(load_u16le(out + 2));
  const uint32_t found = load_u32le(out + 24);
  const std::string q = std::to_string(number);
  int64_t entries = 0;
  // A query that found nothing has no document list to fetch.
  rc = found > 0 ? s.call("GETL", q) : 0;
  while (found > 0) {
    if (rc > 4) {
      *failed = "GETL " + s.message();
      break;
    }
    if (s.rb()->outLength() >= 52) entries += load_u32le(out + 48);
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

} // namespace

std::string kov_internal_query(const std::string &query, std::string *why) {
  return Translator(query).run(why);
}

int kov_run_queries(const std::string &indexId, const std::string &queryFile, int runs) {
  std::ifstream in(queryFile);
  if (!in) {
    std::fprintf(stderr, "kovidxbench: cannot read %s\n", queryFile.c_str());
    return 1;
  }
  int status = 0;
  std::vector<std::string> listed;
  std::vector<double> medians;
  try {
    QuerySession s(indexId);
    if (!s.failure().empty()) {
      std::fprintf(stderr, "kovidxbench: query session: %s\n", s.failure().c_str());
      return 1;
    }
    std::printf("%-4s %-8s %8s %9s %9s  %s\n", "id", "kind", "docs", "p50 ms", "p95 ms", "query");
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      std::string id, kind, query;
      std::getline(ls, id, '\t');
      std::getline(ls, kind, '\t');
      std::getline(ls, query);
      std::string why;
      const std::string form = kov_internal_query(query, &why);
      if (form.empty()) {
        listed.push_back(id + " (" + query + "): " + (why.empty() ? "empty" : why));
        if (why != "waits for positional matching") status = 1;
        continue;
      }
      std::vector<double> times;
      int64_t found = 0;
      std::string failed;
      for (int r = 0; r < runs && failed.empty(); ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        found = runOnce(s, indexId, form, &failed);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
      if (!failed.empty()) {
        listed.push_back(id + " (" + query + "): failed: " + failed);
        status = 1;
        continue;
      }
      const double p50 = percentile(times, 0.5), p95 = percentile(times, 0.95);
      medians.push_back(p50);
      std::printf("%-4s %-8s %8lld %9.3f %9.3f  %s\n", id.c_str(), kind.c_str(), static_cast<long long>(found), p50,
                  p95, query.c_str());
    }
  } catch (const QSXException &e) {
    listed.push_back(std::string("session ended by abend ") + reasexc::getReasonCode(e.errorId()));
    status = 1;
  }
  std::printf("queries: %zu, median of per-query p50: %.3f ms, p95 of per-query p50: %.3f ms\n", medians.size(),
              percentile(medians, 0.5), percentile(medians, 0.95));
  for (const std::string &l : listed) std::printf("listed: %s\n", l.c_str());
  return status;
}
