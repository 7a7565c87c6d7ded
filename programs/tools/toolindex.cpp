// The client object's wrappers of the index tools: index information and status, document
// models, the search with its term items and result view, function status, suspend, resume,
// the index list and index deletion.
//
// Replies are peer input: every walk stays within the reply's length (walkReplyItems), numbers
// shorter than their width read 0, and a text is cut to its field (255 characters and the end
// byte of a 256-byte field; times to their 8 bytes).
//
// The search request is built by buildSearchRequest alone, so the term items can be checked
// without a service; its errors (92, 90, 22, 32) leave before anything is sent.
#include <cctype>
#include <cstring>

#include "programs/tools/codepoints.h"
#include "programs/tools/toolframe.h"
#include "programs/tools/toolsession.h"
#include "services/config/docmodel.h"
#include "services/error/funcfault.h"
#include "services/records/string.h"

namespace {

// Except for 3, these are passed to apiReturnCodeName to raise an error found on the client side,
// so they reach the caller as a QSXAdminException just like a code from the service. 3 is handled
// the other way round: listIndexes turns it into success.
enum : int32_t {
  RC_EMPTY_LIST = 3,
  RC_DATASTREAM_SYNTAX = 18,
  RC_QUERY_TOO_COMPLEX = 22,
  RC_NOT_ENOUGH_MEMORY = 65,
  RC_UNKNOWN_SECTION = 90,
  RC_UNKNOWN_MODEL = 92,
};

// A text field of 256 bytes: 255 characters and the end byte.
const size_t kTextField = 255;
// The term buffer of the term items: the words with their blanks and an end byte.
const size_t kTermBuffer = 128;

// The text of an item as it would stand in a field of `field` bytes: cut at the field's size and
// at its first zero byte. Into `out`, whose room is kept.
void itemTextInto(const QSXToolItem &item, std::string &out, size_t field = kTextField) {
  // A larger `field` is still held to 255. With the default field, an item of 300 bytes gives 255
  // characters, and the 7 bytes "abc", zero, "def" give "abc". An empty item skips the memchr and
  // leaves `out` empty.
  const size_t most = field < kTextField ? field : kTextField;
  const size_t n = item.length < most ? item.length : most;
  const void *zero = n ? std::memchr(item.data, 0, n) : nullptr;
  out.assign(item.data, zero ? static_cast<size_t>(static_cast<const char *>(zero) - item.data) : n);
}

std::string itemText(const QSXToolItem &item, size_t field = kTextField) {
  std::string text;
  itemTextInto(item, text, field);
  return text;
}

uint8_t itemByte(const QSXToolItem &item) {
  // The cast keeps values from 128 up positive where char is signed. An empty item reads 0, so
  // callers cannot tell it from an item holding a zero byte.
  return item.length ? static_cast<uint8_t>(item.data[0]) : 0;
}

// The items of a search request, at most the request size.
class SearchItems {
public:
  SearchItems() { buffer_.reserve(256); }
  // A query whose items do not fit the request is too complex (22), not an unexpected error.
  void put(uint16_t cp, uint8_t type = QSX_ITEM_ATOMIC, const std::string &data = "") {
    // The 5 is the item header (length, code point, type), so an item without data takes 5 bytes
    // and a one-character mask takes 6. The throw comes before grow, so a refused item leaves the
    // request as it was.
    if (data.size() + 5 > room()) apiReturnCodeName(RC_QUERY_TOO_COMPLEX);
    size_t remaining = data.size() + 5;
    // putItem writes through a raw pointer, so the buffer must be lengthened first. `remaining` is
    // exactly the item's size and therefore ends at 0. `pos` must not be kept past this call,
    // because the next grow may move the buffer.
    char *pos = grow(remaining);
    putItem(cp, type, data.size(), data.data(), remaining, pos);
  }
  void put16(uint16_t cp, uint16_t value) {
    // 7 is the 5-byte header plus the 2 bytes of the number.
    if (7 > room()) apiReturnCodeName(RC_QUERY_TOO_COMPLEX);
    size_t remaining = 7;
    char *pos = grow(remaining);
    putItem16(cp, value, remaining, pos);
  }
  const std::string &bytes() const { return buffer_; }

private:
  // What a request can still take.
  size_t room() const { return QSXToolSession::kRequestSize - buffer_.size(); }
  // Lengthens the request by n bytes and answers where they start.
  char *grow(size_t n) {
    // The start is kept as an offset because resize may move the bytes; the address is taken only
    // afterwards. n must be above 0 for the returned pointer to address a byte of the request; the
    // callers pass at least 5.
    const size_t at = buffer_.size();
    buffer_.resize(at + n);
    return &buffer_[at];
  }

  std::string buffer_;
};

// The model and section names of a section text; nothing for an empty text.
struct SectionQualifier {
  bool given = false;
  std::string model, section;

  // Splits at the first slash, so "play/act/scene" gives the model "play" and the section
  // "act/scene". Without a slash the error is 92; with nothing after the first slash it is 90. An
  // empty text leaves `given` false, which turns put into a no-op.
  explicit SectionQualifier(const std::string &text) {
    if (text.empty()) return;
    const size_t slash = text.find('/');
    if (slash == std::string::npos) apiReturnCodeName(RC_UNKNOWN_MODEL);
    if (slash + 1 == text.size()) apiReturnCodeName(RC_UNKNOWN_SECTION);
    given = true;
    model = text.substr(0, slash);
    section = text.substr(slash + 1);
  }
  // Writes the model name and then the section name between a start and an end item. It is called
  // anew for each place where a criterion may begin, so it must not change the qualifier.
  void put(SearchItems &items) const {
    if (!given) return;
    items.put(CP_MODEL_NAME, QSX_ITEM_ATOMIC, model);
    items.put(CP_SECTION_QUALIFIER, QSX_ITEM_START);
    items.put(CP_SECTION_NAME, QSX_ITEM_ATOMIC, section);
    items.put(CP_SECTION_QUALIFIER, QSX_ITEM_END);
  }
};

// The term items of a term text (see buildSearchRequest).
class TermWriter {
public:
  // Both references are kept, so the items and the qualifier must outlive the writer.
  TermWriter(SearchItems &items, const SectionQualifier &qualifier, bool noseq)
      : items_(items), qualifier_(qualifier), noseq_(noseq) {}

  // Splits the text at blanks and feeds the tokens to token(), which gathers words in buffer_
  // until something ends the run. "red car OR bus" gives a word term with "red car ", the OR item
  // and a word term with "bus ", with the section qualifier before the first term and after OR.
  // Only the blank separates: a tab stays inside its word.
  void write(const std::string &text) {
    std::vector<std::string> tokens;
    for (size_t at = 0; at < text.size();) {
      const size_t blank = text.find(' ', at);
      const size_t end = blank == std::string::npos ? text.size() : blank;
      // Repeated, leading and trailing blanks give empty pieces, which are dropped here. The
      // tokens are thus not empty, and tokens[0][0] below can be read.
      if (end > at) tokens.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    // A leading "(" is left out because token() writes the qualifier itself after the parenthesis
    // item; otherwise it would stand on both sides of it.
    if (!tokens.empty() && tokens[0][0] != '(') qualifier_.put(items_);
    for (const std::string &t : tokens) token(t);
    // The last run of words has no operator or bracket after it to end it, so it is written here.
    flush();
  }

private:
  // Writes the gathered words as one word term and starts a new run. An empty buffer writes
  // nothing, so callers may flush wherever a run could end without checking for one.
  void flush() {
    if (buffer_.empty()) return;
    items_.put(CP_WORD_TERM, QSX_ITEM_START);
    items_.put(CP_MASK_ONE, QSX_ITEM_ATOMIC, "?");
    items_.put(CP_MASK_MANY, QSX_ITEM_ATOMIC, "*");
    // The any-order option only where there is an order: a one-word term goes without it, so
    // that it stays a plain word (after NOT too, where the engine refuses the option).
    if (noseq_ && words_ > 1) items_.put(CP_ANY_ORDER);
    // The text still carries the blank after its last word: "red car " is 8 bytes and makes an
    // item of 13.
    items_.put(CP_TERM_TEXT, QSX_ITEM_ATOMIC, buffer_);
    items_.put(CP_WORD_TERM, QSX_ITEM_END);
    buffer_.clear();
    words_ = 0;
  }

  // Whole-token matches come first and plain words last, so the order of the tests decides what a
  // token is. The comparison is exact: "or" and "[Sx" are ordinary words. Words pending in buffer_
  // must be flushed before an item that follows them, or they would land behind it in the request.
  void token(const std::string &t) {
    struct Bracket {
      const char *text;
      uint16_t cp;
      uint8_t type;
    };
    static const Bracket kBrackets[] = {
        {"[P", CP_PARAGRAPH_BRACKET, QSX_ITEM_START}, {"[S", CP_SENTENCE_BRACKET, QSX_ITEM_START},
        {"[D", CP_DOCUMENT_BRACKET, QSX_ITEM_START},  {"P]", CP_PARAGRAPH_BRACKET, QSX_ITEM_END},
        {"S]", CP_SENTENCE_BRACKET, QSX_ITEM_END},    {"D]", CP_DOCUMENT_BRACKET, QSX_ITEM_END}};
    if (t == "OR" || t == "AND") {
      flush();
      items_.put(t == "OR" ? CP_OR : CP_AND);
      // The operator begins a new criterion, which needs its own section qualifier.
      qualifier_.put(items_);
      return;
    }
    // No qualifier is written here: the one from the start of the term, the operator or the
    // parenthesis already stands before the NOT.
    if (t == "NOT") {
      flush();
      items_.put(CP_NOT);
      return;
    }
    for (const Bracket &b : kBrackets) {
      if (t != b.text) continue;
      // The last run inside the bracket must be written before the bracket's end item.
      if (b.type == QSX_ITEM_END) flush();
      items_.put(b.cp, b.type);
      return;
    }
    // The bar has no item of its own; it only ends the run. "[S red car | bus S]" therefore puts
    // two word terms between the bracket's start and end.
    if (t == "|") {
      flush();
      return;
    }
    if (!t.empty() && t[0] == '(') {
      flush();
      items_.put(CP_PAREN, QSX_ITEM_START);
      qualifier_.put(items_);
      // The rest goes through the same tests, so "((car" opens two groups and "(NOT" is read as a
      // group that begins with NOT. A lone "(" recurses with an empty text, which adds nothing.
      token(t.substr(1));
      return;
    }
    // Only parentheses at the end of the token close groups: "car))" is the word "car" and two
    // closings, while "a)b" stays one word. A token of parentheses alone has end 0 and adds no
    // word.
    size_t end = t.size(), closing = 0;
    while (end > 0 && t[end - 1] == ')') {
      --end;
      ++closing;
    }
    // With an empty buffer a word of 126 characters just fits (0 + 126 + 2 = 128) and one of 127
    // raises 22. After "red " (4 bytes) the next word may have at most 122. The limit holds for
    // one run, since flush empties the buffer.
    if (end > 0) {
      // The buffer's text, the word, its blank and the end byte must fit the term buffer.
      if (buffer_.size() + end + 2 > kTermBuffer) apiReturnCodeName(RC_QUERY_TOO_COMPLEX);
      buffer_.append(t, 0, end);
      buffer_ += ' ';
      ++words_;
    }
    // The first pass writes the pending words before the closing item; in later passes the buffer
    // is already empty and flush does nothing. "car))" thus gives one word term and two end items.
    for (size_t i = 0; i < closing; ++i) {
      flush();
      items_.put(CP_PAREN, QSX_ITEM_END);
    }
  }

  SearchItems &items_;
  const SectionQualifier &qualifier_;
  bool noseq_;
  std::string buffer_;
  int words_ = 0;  // the words in buffer_
};

void copyTime(const QSXToolItem &item, unsigned char (&time)[8]) {
  // Cleared first, so an item shorter than 8 bytes leaves zeros behind its data and nothing from
  // an earlier value.
  std::memset(time, 0, sizeof time);
  copyItemField(item, time, sizeof time);
}

// The kept cause of a function status: 1 to QSX_FAULT_MOST_BYTES bytes, else none; made
// showable (qsxMakeShowable).
std::string causeText(const QSXToolItem &item) {
  if (item.length == 0 || item.length > QSX_FAULT_MOST_BYTES) return std::string();
  std::string text(item.data, item.length);
  qsxMakeShowable(text);
  return text;
}

// The form of a term text as TermWriter writes it, for saying where a term the service refused
// as malformed (18) breaks the grammar of the search items: criteria (a run of words, NOT and a
// run of words, a group in parentheses, a bracket of two or more runs of words separated by
// "|") joined by AND or OR.
class TermChecker {
public:
  // Turns the text into symbols once; the parsing methods then only move pos_ through them.
  // `number` counts blank-separated tokens, not symbols, so in "(red car)" the parenthesis and
  // "red" are both at word 1.
  explicit TermChecker(const std::string &text) {
    int number = 0;
    for (size_t at = 0; at < text.size();) {
      const size_t blank = text.find(' ', at);
      const size_t end = blank == std::string::npos ? text.size() : blank;
      if (end > at) {
        ++number;
        symbols(text.substr(at, end - at), number);
      }
      at = end + 1;
    }
  }

  // The fault, or "" when the term keeps the grammar.
  std::string fault() {
    // The parser reports the first fault by throwing Malformed, which is caught here and becomes
    // the returned text. list() stops at a symbol that cannot continue it, so whatever is left
    // over is the fault: "a NOT b" stops at NOT, "a )" at the parenthesis. An empty term is also a
    // fault, since a criterion is expected.
    try {
      list();
      if (pos_ < syms_.size()) {
        const Sym &s = syms_[pos_];
        if (s.kind == RPAREN) at(s, "this ) closes no (");
        if (s.kind == CLOSE) at(s, s.text + " closes no [" + s.text.substr(0, 1));
        at(s, "AND or OR expected before " + s.text);
      }
    } catch (const Malformed &m) {
      return m.why;
    }
    return std::string();
  }

private:
  enum Kind { WORD, OP, NOT, LPAREN, RPAREN, OPEN, CLOSE, BAR };
  struct Sym {
    Kind kind;
    std::string text;  // the token, as the user wrote it
    int number;        // its place among the term's blank-separated words, from 1
  };

  // The symbols of one blank-separated token, split as TermWriter::token splits it.
  void symbols(const std::string &t, int number) {
    // These tests must stay in step with TermWriter::token, or a message would describe a
    // different reading of the term than the one sent.
    if (t == "OR" || t == "AND") return add(OP, t, number);
    if (t == "NOT") return add(NOT, t, number);
    if (t == "[P" || t == "[S" || t == "[D") return add(OPEN, t, number);
    if (t == "P]" || t == "S]" || t == "D]") return add(CLOSE, t, number);
    if (t == "|") return add(BAR, t, number);
    if (!t.empty() && t[0] == '(') {
      add(LPAREN, "(", number);
      return symbols(t.substr(1), number);
    }
    size_t end = t.size();
    while (end > 0 && t[end - 1] == ')') --end;
    if (end > 0) add(WORD, t.substr(0, end), number);
    // Each closing parenthesis becomes a symbol of its own, so "car))" can close two nested
    // groups. They share the number of the word they are attached to.
    for (size_t i = end; i < t.size(); ++i) add(RPAREN, ")", number);
  }
  void add(Kind kind, const std::string &text, int number) { syms_.push_back({kind, text, number}); }

  struct Malformed {
    std::string why;
  };
  // For "a NOT b" this gives: The term is malformed at word 2 ("NOT"): AND or OR expected before
  // NOT. Being noreturn, it lets callers go on using a pointer they have just checked.
  [[noreturn]] static void at(const Sym &s, const std::string &what) {
    throw Malformed{"The term is malformed at word " + std::to_string(s.number) + " (\"" + s.text +
        "\"): " + what + "."};
  }
  [[noreturn]] static void atEnd(const std::string &what) {
    throw Malformed{"The term is malformed at its end: " + what + "."};
  }

  const Sym *peek() const { return pos_ < syms_.size() ? &syms_[pos_] : nullptr; }
  void skipBars() {
    while (pos_ < syms_.size() && syms_[pos_].kind == BAR) ++pos_;
  }

  // criterion ((AND|OR) criterion)*
  void list() {
    // Bars outside a bracket are passed over, matching the writer, where a bar only ends a run of
    // words.
    skipBars();
    criterion();
    for (;;) {
      skipBars();
      const Sym *s = peek();
      // Leaves without consuming the symbol. The caller decides what it means: the group case
      // looks for its ")", and fault() treats it as an error.
      if (!s || s->kind != OP) return;
      ++pos_;
      skipBars();
      if (!peek()) atEnd("a word, NOT, ( or [S, [P, [D expected after " + s->text);
      criterion();
    }
  }

  // Takes the whole run, at least one word, so a loop around it makes progress. `after` serves the
  // messages only; callers that have already seen a word pass an empty text.
  void words(const std::string &after) {
    const Sym *s = peek();
    if (!s) atEnd("a word expected after " + after);
    if (s->kind != WORD) at(*s, "a word expected after " + after);
    while (peek() && peek()->kind == WORD) ++pos_;
  }

  void criterion() {
    const Sym *s = peek();
    if (!s) atEnd("a word, NOT, ( or [S, [P, [D expected");
    switch (s->kind) {
      case WORD:
        words(std::string());
        return;
      case NOT:
        ++pos_;
        // Only a run of words may follow, so "NOT (a)" is reported at the parenthesis.
        words("NOT");
        return;
      case LPAREN: {
        const Sym open = *s;
        ++pos_;
        skipBars();
        if (!peek())
          atEnd("a word, NOT, ( or [S, [P, [D expected after the ( of word " +
                std::to_string(open.number));
        // Recursion handles nesting. In "(a OR b) AND c" the inner list stops at ")", which is
        // consumed below, and the outer list goes on with AND.
        list();
        skipBars();
        const Sym *close = peek();
        if (!close)
          atEnd("a ) expected to close the ( of word " + std::to_string(open.number));
        if (close->kind != RPAREN) {
          if (close->kind == CLOSE) at(*close, close->text + " closes no [" + close->text.substr(0, 1));
          at(*close, "AND, OR or ) expected before " + close->text);
        }
        ++pos_;
        return;
      }
      case OPEN: {
        const Sym open = *s;
        // Built from the opening text: "[S" gives "S" and then "S]". A bracket closed by another
        // kind, such as "[S a | b P]", is thereby found.
        const std::string closing = open.text.substr(1) + "]";
        ++pos_;
        // Counts runs, not words. words() takes adjacent words together, so only a bar can begin a
        // second run: "[S a b S]" has one and is a fault, "[S a b | c S]" has two.
        int runs = 0;
        for (;;) {
          skipBars();
          const Sym *t = peek();
          if (!t)
            atEnd(closing + " expected to close the " + open.text + " of word " +
                  std::to_string(open.number));
          if (t->kind == WORD) {
            ++runs;
            words(std::string());
            continue;
          }
          if (t->kind == CLOSE) {
            if (t->text != closing)
              at(*t, closing + " expected to close the " + open.text + " of word " +
                         std::to_string(open.number));
            if (runs < 2)
              at(*t, "two or more terms separated by | expected between " + open.text + " and " +
                         closing);
            ++pos_;
            return;
          }
          at(*t, "only words and | stand between " + open.text + " and " + closing);
        }
      }
      case RPAREN:
        at(*s, "a word, NOT, ( or [S, [P, [D expected before this )");
      case CLOSE:
        at(*s, s->text + " closes no [" + s->text.substr(0, 1));
      // An operator where a criterion should begin, as in "AND a" or "a OR AND b", leaves the
      // switch for the message below it.
      case OP:
      case BAR:  // passed over before every criterion
        break;
    }
    at(*s, "a word, NOT, ( or [S, [P, [D expected before " + s->text);
  }

  std::vector<Sym> syms_;
  size_t pos_ = 0;
};

}  // namespace

std::string termSyntaxFault(const std::string &term) { return TermChecker(term).fault(); }

std::string buildSearchRequest(const QSXToolSearchArgs &args) {
  // Built first, so a bad section text raises 92 or 90 even when both the term and the free text
  // are empty.
  const SectionQualifier qualifier(args.section);
  SearchItems items;
  // A limit of 0 leaves the item out. The code page and the language are written in every case, so
  // the smallest request is two items of 7 bytes, 14 in all.
  if (args.resultLimit) items.put16(CP_RESULT_LIMIT, args.resultLimit);
  if (args.rank) items.put(CP_RANK);
  items.put16(CP_CCSID, args.ccsid);
  items.put16(CP_LANGUAGE, args.language);
  if (!args.term.empty()) TermWriter(items, qualifier, args.noseq).write(args.term);
  if (!args.freeText.empty()) {
    // The qualifier written for the term does not serve the free text, which gets its own. The
    // free text goes into a single item, so one that exceeds the room left raises 22.
    qualifier.put(items);
    items.put(CP_FREE_TEXT_TERM, QSX_ITEM_START);
    items.put(CP_FREE_TEXT, QSX_ITEM_ATOMIC, args.freeText);
    items.put(CP_FREE_TEXT_TERM, QSX_ITEM_END);
  }
  return items.bytes();
}

// ------------------------------------------------------------------- information and status

QSXToolIndexInfo QSXToolSession::getIndexInfo() {
  requireIndex();
  int32_t diag = 0, length = 0;
  const char *reply = nullptr;
  apiReturnCodeName(QSXGETINDEXINFO(session_, index_, &length, &reply, &diag));
  QSXToolIndexInfo info;
  // Fields whose items are absent keep the defaults of QSXToolIndexInfo, and unknown code points
  // are passed over. The order of the items does not matter, except that a repeated one overwrites
  // the earlier value.
  walkReplyItems(reply, length, [&](const QSXToolItem &item) {
    switch (item.codepoint) {
      case CP_WORK_PATH: info.workDirectory = itemText(item); break;
      case CP_DATA_PATH: info.dataDirectory = itemText(item); break;
      case CP_SERVER_LIBRARY: info.serverLibrary = itemText(item); break;
      case CP_CLIENT_LIBRARY: info.clientLibrary = itemText(item); break;
      case CP_LIBRARY_ID: info.libraryId = itemText(item); break;
      case CP_INDEX_TYPE: info.indexType = itemByte(item); break;
      case CP_FEATURE: info.indexFeature = itemByte(item); break;
      case CP_INDEX_CCSID: info.ccsid = itemNumber16(item); break;
      case CP_SECTION_SUPPORT: info.sections = itemByte(item) == 1; break;
      default: break;
    }
    return true;
  });
  return info;
}

QSXToolIndexStatus QSXToolSession::getIndexStatus() {
  requireIndex();
  int32_t diag = 0, length = 0;
  const char *reply = nullptr;
  apiReturnCodeName(QSXGETINDEXSTATUS(session_, index_, &length, &reply, &diag));
  QSXToolIndexStatus status;
  walkReplyItems(reply, length, [&](const QSXToolItem &item) {
    switch (item.codepoint) {
      case CP_PRIMARY: status.primaryDocuments = itemNumber32(item); break;
      case CP_SECONDARY: status.secondaryDocuments = itemNumber32(item); break;
      case CP_SCHEDULED: status.scheduledRequests = itemNumber32(item); break;
      case CP_MESSAGES: status.documentMessages = itemNumber32(item); break;
      case CP_STATUS_FLAG: status.statusFlag = itemNumber16(item); break;
      default: break;
    }
    return true;
  });
  return status;
}

// ------------------------------------------------------------------- document models

std::vector<std::string> QSXToolSession::listDocumentModels(bool global, size_t capacity,
                                                            uint16_t &ccsid) {
  // A global request passes 0 in place of the index handle and so needs no open index.
  if (!global) requireIndex();
  int32_t diag = 0, length = 0;
  const char *reply = nullptr;
  const int32_t rc = QSXLISTDOCUMENTMODELS(session_, global ? 0 : index_, &length, &reply, &diag);
  if (rc != 0) apiReturnCodeName(rc);
  std::vector<std::string> names;
  walkReplyItems(reply, length, [&](const QSXToolItem &item) {
    // Names past the capacity are dropped, but the walk goes on so that a code page item behind
    // them is still read. Without such an item `ccsid` keeps the caller's value.
    if (item.codepoint == CP_MODEL_NAME && names.size() < capacity)
      names.push_back(itemText(item));
    if (item.codepoint == CP_CCSID) ccsid = itemNumber16(item);
    return true;
  });
  return names;
}

void QSXToolSession::getDocumentModel(bool global, bool &caseInsensitive, uint16_t &ccsid,
                                      const std::string &name,
                                      QSXDocumentModelSectionArray &sections) {
  if (!global) requireIndex();
  caseInsensitive = false;
  int32_t diag = 0, length = 0, rc = 0;
  const char *reply = nullptr;
  {
    Request r;
    r.put16(CP_CCSID, ccsid);
    r.put(CP_MODEL_NAME, name);
    rc = QSXGETDOCUMENTMODEL(session_, global ? 0 : index_, r.length(), r.buffer.data(), &length,
                             &reply, &diag);
  }
  apiReturnCodeName(rc);
  // `ccsid` is input and output: the caller's value has gone out with the request, and 0 now
  // stands for a reply without a code page. If the call fails, the throw above leaves the caller's
  // value in place.
  ccsid = 0;
  // The reply describes a section by a name, then a tag, then a type. The name waits here until
  // its tag arrives, when both go into addSection; the type then applies to the section added
  // last. A return code found on the way is kept in `walk`, since stopping the visit alone does
  // not report an error.
  std::string pending;
  bool havePending = false;
  int32_t walk = 0;
  walkReplyItems(reply, length, [&](const QSXToolItem &item) {
    switch (item.codepoint) {
      case CP_SECTION_NAME:
        pending = itemText(item);
        havePending = true;
        break;
      case CP_SECTION_TAG:
        if (!havePending) {
          walk = RC_DATASTREAM_SYNTAX;
          return false;
        }
        sections.addSection(pending.c_str(), itemText(item).c_str(), 0);
        pending.clear();
        havePending = false;
        break;
      case CP_SECTION_TYPE: {
        const uint8_t type = itemByte(item);
        // The type must be 1 to 4 and needs a section to belong to. Without the test for 0
        // sections, the index below would become 65535 as an unsigned short.
        if (item.length < 1 || type < 1 || type > 4 || sections.getNumSections() == 0) {
          walk = RC_DATASTREAM_SYNTAX;
          return false;
        }
        sections.setSectionType(static_cast<unsigned short>(sections.getNumSections() - 1), type);
        break;
      }
      case CP_CI: caseInsensitive = true; break;
      case CP_CCSID: ccsid = itemNumber16(item); break;
      default: break;
    }
    return true;
  });
  // Raises 18 if the walk was stopped by a syntax error, and returns for 0. Sections added before
  // the error remain in the caller's array.
  apiReturnCodeName(walk);
}

// ------------------------------------------------------------------- search

QSXToolFound QSXToolSession::search(const QSXToolSearchArgs &args, uint32_t capacity) {
  // Stands before buildSearchRequest so that the index is checked ahead of the term's own errors.
  // searchItems repeats it because it can be called with a ready request.
  requireIndex();
  return searchItems(buildSearchRequest(args), args.rank, capacity);
}

QSXToolFound QSXToolSession::searchItems(const std::string &request, bool ranked,
                                         uint32_t capacity) {
  requireIndex();
  QSXToolFound found;
  int32_t diag = 0, hits = 0, rc = 0;
  QSXHANDLE result = 0, view = 0;
  rc = QSXSEARCH(session_, index_, static_cast<int32_t>(request.size()), request.data(), &result,
                 &hits, &diag);
  // Without hits no view is created, and the empty result is returned.
  if (rc != 0 || hits == 0) {
    apiReturnCodeName(rc);
    return found;
  }
  // Ranking is done on the result before the view is created from it.
  if (ranked) apiReturnCodeName(QSXRANK(session_, result, &diag));
  int32_t unused = 0;
  apiReturnCodeName(QSXCREATERESULTVIEW(session_, result, &view, &unused, &diag));
  // Bounds the first allocation: a capacity of 10 reserves 10, one of a million reserves 1024 and
  // the vector grows as documents arrive.
  found.ids.reserve(capacity < 1024 ? capacity : 1024);
  // One visit and one id buffer serve every view block: a document past the capacity is counted
  // without allocating anything.
  std::string id;
  uint8_t rank = 0;
  // Rank and id are held until the document's end item, which stores them together, so ids[i] and
  // ranks[i] belong to the same document. With a capacity of 2 and three documents, two ids are
  // stored and count is 3. Without ranking, the stored ranks are 0.
  const auto visit = [&](const QSXToolItem &item) {
    if (item.codepoint == CP_RANK_VALUE && ranked) {
      rank = itemByte(item);
    } else if (item.codepoint == CP_DOCUMENT_ID) {
      if (found.count < capacity) itemTextInto(item, id);
    } else if (item.codepoint == CP_DOCUMENT_END && item.type == QSX_ITEM_END) {
      if (found.count < capacity) {
        if (ebcdic_) {
          QSXString text(id.data(), static_cast<unsigned long>(id.size()));
          text.convertToCodepage500();
          id = text.text();
        }
        found.ids.push_back(id);
        found.ranks.push_back(rank);
      }
      ++found.count;
      id.clear();
      rank = 0;
    }
    return true;
  };
  do {
    int32_t length = 0;
    const char *reply = nullptr;
    rc = QSXGETRESULTVIEW(session_, view, &length, &reply, &diag);
    apiReturnCodeName(rc);
    // A document is not carried over from one block to the next: an id or rank left without its
    // end item must not attach to the first document of this block.
    id.clear();
    rank = 0;
    forEachReplyItem(reply, length, visit);
  } while (rc == 1);
  // The view is deleted before the result it was made from, and the result only if that returned
  // 0. A failing code from either is thrown, and then the hits gathered are not returned.
  rc = QSXDELETERESULTVIEW(session_, view, &diag);
  if (rc == 0) rc = QSXDELETERESULT(session_, result, &diag);
  apiReturnCodeName(rc);
  return found;
}

// ------------------------------------------------------------------- control

void QSXToolSession::resetFunctionStatus() {
  requireIndex();
  static const int32_t kFunctions[] = {2, 3, 1, 4, 5};
  for (int32_t f : kFunctions) setIndexFunctionStatus(f, 3);
}

void QSXToolSession::callWithIndexName(
    const char *name, const std::function<int32_t(int32_t, const char *)> &call) {
  // Must run before the request is built, which takes the name from indexName_ and not from the
  // argument. `call` returns its return code for the check at the end, and may use the buffer only
  // while it runs, as the request ends with the block.
  setIndexName(name);
  int32_t rc = 0;
  {
    Request r;
    r.put(CP_INDEX_NAME, QSX_ITEM_ATOMIC, indexName_, std::strlen(indexName_));
    rc = call(r.length(), r.buffer.data());
  }
  apiReturnCodeName(rc);
}

// Names the index in the request instead of using the handle index_, so requireIndex is not
// called; suspendIndex and deleteIndex work the same way.
void QSXToolSession::resumeIndex(const char *name) {
  callWithIndexName(name, [&](int32_t length, const char *request) {
    int32_t diag = 0;
    return QSXRESUMEINDEX(session_, length, request, &diag);
  });
}

void QSXToolSession::suspendIndex(const char *name) {
  callWithIndexName(name, [&](int32_t length, const char *request) {
    int32_t diag = 0;
    return QSXSUSPENDINDEX(session_, length, request, 0, &diag);
  });
}

void QSXToolSession::deleteIndex(const char *name) {
  callWithIndexName(name, [&](int32_t length, const char *request) {
    int32_t diag = 0;
    return QSXDELETEINDEX(session_, length, request, &diag);
  });
}

QSXToolFunctionStatus QSXToolSession::getFunctionStatus(int32_t function) {
  requireIndex();
  int32_t diag = 0, length = 0;
  const char *reply = nullptr;
  const int32_t rc =
      QSXGETINDEXFUNCTIONSTATUS(session_, index_, function, &length, &reply, &diag);
  QSXToolFunctionStatus status;
  // Code 1 does not throw, so it returns the default status without looking at the reply.
  if (rc != 0) {
    apiReturnCodeName(rc);
    return status;
  }
  walkReplyItems(reply, length, [&](const QSXToolItem &item) {
    switch (item.codepoint) {
      // For these three states the presence of the item is what counts; its data is not read.
      case CP_ENABLED: status.enabled = true; break;
      case CP_DISABLED: status.disabled = true; break;
      case CP_STOPPED: status.stopped = true; break;
      case CP_REASON: status.reasonCode = itemNumber32(item); break;
      case CP_STARTED_LAST: copyTime(item, status.startedLast); break;
      case CP_ENDED_LAST: copyTime(item, status.endedLast); break;
      case CP_STARTED_EXECUTION: copyTime(item, status.startedExecution); break;
      case CP_CAUSE_TEXT: status.cause = causeText(item); break;
      case CP_CAUSE_AGE:
        // An age counts only when it is exactly 4 bytes long. causeAged lets the caller tell a
        // real age of 0 from one that is missing or has another length.
        status.causeAged = item.length == 4;
        status.causeAge = status.causeAged ? itemNumber32(item) : 0;
        break;
      default: break;
    }
    return true;
  });
  return status;
}

std::vector<std::string> QSXToolSession::listIndexes() {
  std::vector<std::string> names;
  int32_t rc = 0;
  // Return code 1 means another block follows, and its names are added to the same list; 0 ends
  // the loop, and other codes throw, except the empty list.
  do {
    int32_t diag = 0, length = 0;
    const char *reply = nullptr;
    rc = QSXLISTINDEXES(session_, &length, &reply, &diag);
    // An empty list is a normal answer here. Without this mapping apiReturnCodeName would throw
    // for 3; the length 0 gives the walk nothing to visit.
    if (rc == RC_EMPTY_LIST) {
      rc = 0;
      length = 0;
    }
    apiReturnCodeName(rc);
    try {
      walkReplyItems(reply, length, [&](const QSXToolItem &item) {
        if (item.codepoint == CP_INDEX_NAME) names.push_back(itemText(item));
        return true;
      });
    } catch (const std::bad_alloc &) {
      // Turns the allocation failure into a QSXAdminException with 65, which runToolBody shows and
      // returns as the exit code like other return codes.
      apiReturnCodeName(RC_NOT_ENOUGH_MEMORY);
    }
  } while (rc == 1);
  return names;
}
