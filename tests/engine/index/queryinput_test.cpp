// The query input scanner and parser: item streams written in a short notation, each mapped to
// a printed dump of the query it builds or to the exception it raises; the stack depth limits;
// what stays in the buffer; random and cut item streams.
//
// Stream notation, items separated by blanks:
//   N{  opens group N          }   closes the innermost group     }A  closes it with kind 0xC1
//   N   atomic item N, no data N:v  16-bit number item           N'txt'  item with bytes "txt"
//   N#hh..  item with the hex data bytes                          !hh..   raw bytes
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/index/queryinput.h"
#include "engine/server/environment.h"
#include "services/buffer/buffer.h"
#include "tests/support/fuzzreplay.h"
#include "tests/support/testutil.h"

namespace {

// Writes the 5-byte item header: length, code point and kind, with the 16-bit numbers high byte
// first. The length counts the header too, so 211'a' becomes 00 06 00 D3 C1 61. A length or code
// point above 65535 would lose its upper bits.
void putHeader(std::string &out, size_t length, unsigned codepoint, unsigned char kind) {
  out += static_cast<char>((length >> 8) & 0xFF);
  out += static_cast<char>(length & 0xFF);
  out += static_cast<char>((codepoint >> 8) & 0xFF);
  out += static_cast<char>(codepoint & 0xFF);
  out += static_cast<char>(kind);
}

// Takes the digits in pairs, so 3f gives one byte, and drops an odd digit at the end. A pair that
// does not start with a hex digit makes std::stoi throw.
std::string fromHex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The bytes of a stream in the notation above.
std::string items(const std::string &text) {
  std::string out;
  // Code points of the groups still open. The closing item repeats the code point of its group,
  // which the notation leaves out, so it is taken from here. Groups left open at the end of the
  // text are accepted, which lets a case describe an unfinished stream.
  std::vector<unsigned> open;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    size_t quote = text.find('\'', i);
    // A quote before the next blank means that the word holds text, so the word runs to the first
    // blank behind the closing quote. That keeps 212'a b' in one piece. The text itself can't
    // contain a quote, as there is no escape for it.
    if (quote < j) j = text.find(' ', text.find('\'', quote + 1)); // text with blanks
    if (j == std::string::npos) j = text.size();
    std::string w = text.substr(i, j - i);
    i = j + 1;
    // Two blanks in a row give an empty word, which is skipped; streams can therefore be joined
    // from pieces that end in a blank.
    if (w.empty()) continue;
    if (w[0] == '!') {
      // Raw bytes get no header, so a stream can carry a wrong length or a header cut short, such
      // as the four bytes of !00050bd3.
      out += fromHex(w.substr(1));
    } else if (w[0] == '}') {
      // RandomItemStreams depends on this exception to discard texts whose closing braces
      // outnumber the open groups.
      if (open.empty()) throw std::invalid_argument("no open group");
      putHeader(out, 5, open.back(), w == "}A" ? 0xC1 : 0xC5);
      open.pop_back();
    } else {
      // Position of the first character behind the number. It is npos for a bare number, and
      // substr(0, npos) then takes the whole word.
      size_t k = w.find_first_not_of("0123456789");
      unsigned cp = static_cast<unsigned>(std::stoul(w.substr(0, k)));
      if (k == std::string::npos) {
        putHeader(out, 5, cp, 0xC1);
      } else if (w[k] == '{') {
        putHeader(out, 5, cp, 0xE2);
        open.push_back(cp);
      } else if (w[k] == ':') {
        // The value is written high byte first: 115:850 becomes 00 07 00 73 C1 03 52, since 850 is
        // 0x0352.
        unsigned v = static_cast<unsigned>(std::stoul(w.substr(k + 1)));
        putHeader(out, 7, cp, 0xC1);
        out += static_cast<char>(v >> 8);
        out += static_cast<char>(v & 0xFF);
      } else if (w[k] == '\'') {
        // Leaves out the number and both quotes. For 227'thes.dat' the word has 13 characters and
        // k is 3, so 13 - 3 - 2 = 8 characters of text remain.
        std::string data = w.substr(k + 1, w.size() - k - 2);
        putHeader(out, data.size() + 5, cp, 0xC1);
        out += data;
      } else if (w[k] == '#') {
        std::string data = fromHex(w.substr(k + 1));
        putHeader(out, data.size() + 5, cp, 0xC1);
        out += data;
      }
    }
  }
  return out;
}

// A count of zero or less gives an empty string; StreamGenerator relies on this when it draws zero
// ids.
std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string idText(const QSXIndexID &id) { return std::string(id.get_value(), id.get_length()); }
std::string bytesText(const QSXVarChar &v) { return std::string(v.get_data(), v.get_length()); }

// Prints the text, the CCSID of the text, the CCSID of the term and the language, as in
// 'word'/850/850/2511. Qualifiers follow only where they differ from level 5, precision A and
// matching level 16 or where a flag is set. An expected string without suffixes therefore also
// claims that these settings kept their defaults.
std::string termText(const QSXSearchTermBase &t) {
  // Indexed by the term type, so the types have to stay within 0 to 3 and in this order; a new
  // type needs an entry here.
  static const char *kinds[] = {"", "syn:", "the:", "snd:"};
  std::string s = kinds[t.getTermType()];
  // The relation is optional. 224 without data gives a null relation and prints norel:, while
  // 224'BT' prints rel'BT'/850: with the relation's own CCSID.
  if (auto *th = dynamic_cast<const QSXThesaurusSearchTerm *>(&t))
    s += th->get_relation() ? "rel'" + std::string(th->get_relation()->getData()) + "'/" +
                                  std::to_string(th->get_relation()->get_CCSID()) + ":"
                            : "norel:";
  s += "'" + std::string(t.get_text().getData(), t.get_text().length()) + "'/" +
       std::to_string(t.get_text().get_CCSID()) + "/" + std::to_string(t.get_CCSID()) + "/" +
       std::to_string(t.get_language());
  const QSXSearchTermQualifier &q = t.get_qualifier();
  if (q.isNegated()) s += " neg";
  if (q.isSubt()) s += " subt";
  if (q.get_processingLevel() != 5) s += " lvl=" + std::to_string(q.get_processingLevel());
  if (q.get_precision() != 'A') s += std::string(" prec=") + q.get_precision();
  if (q.get_matchingLevel() != 16) s += " match=" + std::to_string(q.get_matchingLevel());
  if (q.isBoundary()) s += " bnd";
  if (q.isCsens()) s += " cs";
  if (q.isEstem()) s += " es";
  // The masks are reached through QSXSearchTerm, so the cast leaves them out for the other kinds
  // of term. The golden streams refuse a mask in front of 221, 224 and 226.
  if (auto *p = dynamic_cast<const QSXSearchTerm *>(&t)) {
    if (p->get_masks().isSingleCharMaskSet()) s += std::string(" s=") + p->get_masks().get_singleCharMask();
    if (p->get_masks().isMultipleCharMaskSet()) s += std::string(" m=") + p->get_masks().get_multipleCharMask();
  }
  return s;
}

// Terms are separated by commas, while the arguments of a proximity criterion are separated by
// semicolons, so a dump shows which argument a term went to.
std::string argumentText(const QSXSearchArgument &a) {
  std::string s;
  for (size_t i = 0; i < a.numberOfTerms(); ++i) s += (i ? ", " : "") + termText(a.termAt(i));
  return s;
}

// Prints the groups as CCSID, qualifier, names and masks. A null link gives nothing at all, so a
// criterion without sections differs from one with an empty list, which would print <>. No
// separator is added behind the qualifier: the slash in "819 model/w" is part of the qualifier's
// own data.
std::string sectionsText(const QSXSecNamesLink &link) {
  if (link.isNull()) return "";
  std::string s = "<";
  for (size_t g = 0; g < link->numberOfGroups(); ++g) {
    const QSXQualifiedSectionNames &group = link->groupAt(g);
    s += (g ? "; " : "") + std::to_string(group.get_CCSID()) + " " +
         (group.isQualified() ? std::string(group.get_qualifier().getData()) : std::string());
    for (size_t n = 0; n < group.numberOfNames(); ++n)
      s += (n ? "," : "") + std::string(group.nameAt(n).getData());
    if (group.isSingleCharMaskSet()) s += std::string(" s=") + group.get_singleCharMask();
    if (group.isMultipleCharMaskSet()) s += std::string(" m=") + group.get_multipleCharMask();
  }
  return s + ">";
}

// Picks the class to cast to from the token's type. The casts are to references, so a token whose
// type doesn't match its class throws std::bad_cast instead of printing something misleading.
std::string tokenText(const QSXQueryToken &t) {
  switch (t.getType()) {
  case QSX_TOKEN_CRITERION:
  case QSX_TOKEN_NEGATED: {
    auto &c = dynamic_cast<const QSXSingleArgumentCriterion &>(t);
    // The plain criterion has type 0, so a nonzero type here is the negated one. A criterion whose
    // argument is missing prints empty braces.
    return std::string(t.getType() ? "N" : "C") + sectionsText(c.get_sections()) + "{" +
           (c.get_argument() ? argumentText(*c.get_argument()) : "") + "}";
  }
  case QSX_TOKEN_PROXIMITY_2:
  case QSX_TOKEN_PROXIMITY_3:
  case QSX_TOKEN_PROXIMITY_4: {
    auto &p = dynamic_cast<const QSXProximityQueryCriterion &>(t);
    // The type number becomes part of the text: 170, 180 and 190 in a stream show up as P2, P3 and
    // P4.
    std::string s = "P" + std::to_string(t.getType()) + sectionsText(p.get_sections()) + "{";
    for (size_t i = 0; i < p.numberOfArguments(); ++i) s += (i ? "; " : "") + argumentText(p.argumentAt(i));
    return s + "}";
  }
  case QSX_TOKEN_AND: return "AND";
  case QSX_TOKEN_OR: return "OR";
  case QSX_TOKEN_OPEN: return "(";
  case QSX_TOKEN_CLOSE: return ")";
  case QSX_TOKEN_FREETEXT: {
    auto &f = dynamic_cast<const QSXFreeTextArgument &>(t);
    return "FT" + sectionsText(f.get_sections()) + "{" + termText(f.get_term()) + "}";
  }
  case QSX_TOKEN_ATTRIBUTE: {
    // Parentheses inside an attribute criterion are counts kept on the conditions and not tokens
    // of their own, so they are printed around the condition that carries them. The operator is
    // likewise stored on the condition before it. Each value starts with its comparison number:
    // 242 to 246 print as 0, 4, 3, 2 and 1, so 243'2' appears as 4'2'/850.
    auto &a = dynamic_cast<const QSXAttributeCriterion &>(t);
    std::string s = "ATTR{";
    for (size_t i = 0; i < a.numberOfConditions(); ++i) {
      const QSXAttributeArgument &c = a.conditionAt(i);
      s += std::string(c.get_openCount(), '(') + sectionsText(c.get_sections()) + "[";
      for (unsigned v = 0; v < c.get_valueCount(); ++v)
        s += (v ? " " : "") + std::to_string(c.valueAt(v).get_comparison()) + "'" +
             std::string(c.valueAt(v).get_text(), c.valueAt(v).get_length()) + "'/" +
             std::to_string(c.valueAt(v).get_CCSID());
      s += "]" + std::string(c.get_closeCount(), ')');
      if (c.isFollowedByOperator())
        s += c.get_followingOperator().getType() == QSX_TOKEN_AND ? " AND " : " OR ";
    }
    return s + "}";
  }
  default: return "?";
  }
}

// The query in one line: scope, conditions, thesaurus options, query kind, tokens.
std::string dump(const QSXQuery &q) {
  std::string s = "scope";
  // The scope pointer may be null; the line then still starts with "scope", followed by no entry.
  if (const QSXSearchScope *scope = q.get_scope()) {
    for (size_t i = 0; i < scope->numberOfEntries(); ++i) {
      const QSXScopeEntryBase &e = scope->entryAt(i);
      s += dynamic_cast<const QSXDocGroupScope *>(&e) ? " group@" : " doc@";
      s += idText(e.get_indexID());
      // An entry without ids prints no brackets, so doc@IDX and doc@IDX[d1,d2] stay distinct.
      if (e.numberOfIds()) {
        s += "[";
        for (size_t k = 0; k < e.numberOfIds(); ++k) s += (k ? "," : "") + bytesText(e.idAt(k));
        s += "]";
      }
    }
  }
  const QSXProcessingConditions &c = q.get_conditions();
  // Printed only when the stream gave conditions. An expected line without "cond" thus checks that
  // none were recorded.
  if (c.conditionsGiven) {
    char text[96];
    std::snprintf(text, sizeof text, " | cond time=%g max=%u rank=%d probes=%d cmd=%d", c.timeLimit,
                  static_cast<unsigned>(c.maxDocuments), c.ranking, c.probes, c.commandFlag);
    s += text;
  }
  // Name and depth are given separately, and a dash marks the one that is absent: 228:2 alone
  // prints "thes - 2".
  if (const QSXThesaurusOptions *t = q.get_thesaurus())
    s += std::string(" | thes ") + (t->nameGiven ? t->name.getFullPath() : "-") + " " +
         (t->depthGiven ? std::to_string(t->depth) : "-");
  // In the golden streams the kind is 1 for criteria alone, 2 for free text alone and 3 for both
  // together.
  s += " | kind " + std::to_string(q.get_flags().queryKind) + " |";
  if (const QSXQueryTokenList *tokens = q.get_tokens())
    for (size_t i = 0; i < tokens->numberOfElements(); ++i) s += " " + tokenText(tokens->elementAt(i));
  return s;
}

// The required head, 115 and then 116. It supplies the 850 and 2511 that terms show when they set
// neither themselves. The blank at the end lets a body be appended directly.
const char kHead[] = "115:850 116:2511 ";

class QueryInput : public ::testing::Test {
protected:
  // The environment is a process-wide instance, made anew for each test and deleted in TearDown,
  // so settings do not pass from one test to the next.
  void SetUp() override {
    const std::string dir = "/tmp/";
    env_ = &QSXSMEnvironment::instance(QSXLocation(dir.c_str(), dir.size()), "kovsrv.ini");
  }
  void TearDown() override { QSXSMEnvironment::deleteInstance(); }

  // The dump of the query the stream builds, or "E<id>" of the exception (with the inserts of
  // 991).
  // `rest` receives the bytes left in the buffer behind the parse.
  std::string run(const std::string &bytes, unsigned long *rest = nullptr, int *depth = nullptr) {
    // The 64 does not limit the stream: DepthLimits puts in thousands of bytes. The order below
    // matters: the end is marked at the position behind the bytes, and only then is the position
    // set back for reading.
    QSXNormalBuffer input(64);
    if (!bytes.empty()) input.Put(bytes.data(), static_cast<unsigned long>(bytes.size()));
    input.setEndToPosition();
    input.resetPosition();
    QSXQuery query(*env_);
    QSXQueryInputParser parser(*env_, query, input);
    // Names the index of the scope entry that is made when the stream has neither 105 nor 900,
    // which is why most expected lines contain doc@IDX.
    parser.setIndexID("IDX", 3);
    std::string out;
    try {
      EXPECT_EQ(0, parser.parse());
      out = dump(query);
    } catch (const QSXException &e) {
      out = "E" + std::to_string(e.errorId());
      if (e.errorId() == 991)
        for (int n = 1; n <= 2 && e.insert(n); ++n) out += std::string(" ") + e.insert(n);
    }
    // Read after the try block, so both outputs are filled when the parse threw as well.
    if (rest) *rest = input.getRemainingLength();
    if (depth) *depth = parser.get_maxDepth();
    return out;
  }

  QSXSMEnvironment *env_ = nullptr;
};

struct Case {
  const char *name;
  std::string stream;
  const char *expected;
};

// Compares the complete dump or error text, so a change in a default, a token order or an
// exception insert shows up. The refused cases also define what StreamGenerator must avoid; a
// change to the accepted grammar here usually needs the matching change there.
TEST_F(QueryInput, GoldenStreams) {
  // Settings in front of a term hold for that term only. In "term settings for one term only",
  // 115:819, 116:6011 and 235 give 'a'/819/819/6011 lvl=6, and 'b' directly behind it is back at
  // 850 and 2511. Sections are different: their names are printed under 819 whatever 115 said. The
  // byte A7 given under 115:500 comes out as x, its meaning in that EBCDIC code page, so the name
  // was converted.
  const std::string h = kHead;
  // The place of an item decides its effect. 2007, or four leftover bytes, which are one short of
  // a header, end the input quietly behind a complete body, but are E116 inside an open one.
  // Options must come in the order 101, 102, 103. After 450, item 234 may stand alone or behind
  // both 232 and 233, but not behind just one of them; without 450 those pairs are accepted.
  const Case cases[] = {
      // Structure errors.
      {"no body", "115:850 116:2511", "E116"},
      {"body without 115 and 116", "200{ 211'a' }", "E116"},
      {"115 without 116", "115:850 200{ 211'a' }", "E116"},
      {"options without head", "101:5 102:9 103", "E116"},
      {"options out of order", "102:9 101:5 " + h + "200{ 211'a' }", "E116"},
      {"scope without ids", "105{ } " + h + "200{ 211'a' }", "E116"},
      {"scope mixing ids", "105{ 106'd' 107'g' } " + h + "200{ 211'a' }", "E116"},
      {"index list without entries", "900{ } " + h + "200{ 211'a' }", "E116"},
      {"argument without terms", h + "200{ }", "E116"},
      {"trailing operator", h + "200{ 211'a' } 130", "E116"},
      {"criteria without operator", h + "200{ 211'a' } 200{ 211'b' }", "E116"},
      {"empty group", h + "120{ }", "E116"},
      {"450 233 234", h + "200{ 450#03 233 234 211'a' }", "E116"},
      {"450 232 234", h + "200{ 450#03 232 234 211'a' }", "E116"},
      {"mask before 221", h + "200{ 360#3f 221 211'a' }", "E116"},
      {"mask before 224", h + "200{ 350#2a 224'rt' 211'a' }", "E116"},
      {"mask before 226", h + "200{ 360#3f 350#2a 226 211'a' }", "E116"},
      {"mask on free text", h + "380{ 360#3f 212'a b' }", "E116"},
      {"option on free text", h + "380{ 233 212'a b' }", "E116"},
      {"proximity with one argument", h + "170{ 200{ 211'a' } }", "E116"},
      {"proximity closed by another kind", h + "170{ 200{ 211'a' } 200{ 211'b' } 180{ }", "E116"},
      {"three attribute values", h + "240{ 195{ 196'd' } 241{ 242'1' 243'2' 244'3' } }", "E116"},
      {"attribute condition without sections", h + "240{ 241{ 242'1' } }", "E116"},
      {"sections before a group", h + "195{ 196's' } 120{ 200{ 211'a' } }", "E116"},
      {"free text before criteria", h + "380{ 212'a' } 200{ 211'b' }", "E116"},
      {"negation without argument", h + "151 170{ 200{ 211'a' } 200{ 211'b' } }", "E116"},
      // Scanner errors and mends.
      {"term without data", h + "200{ 211 }", "E116"},
      {"free text without data", h + "380{ 212 }", "E116"},
      {"level 4 is no code", h + "200{ 222#04 211'a' }", "E116"},
      {"level without data", h + "200{ 222 211'a' }", "E116"},
      {"mask without data", h + "200{ 360 211'a' }", "E116"},
      {"multiple mask without data", h + "200{ 350 211'a' }", "E116"},
      {"matching level without data", h + "200{ 450 211'a' }", "E116"},
      {"number item without data", "115 116:2511 200{ 211'a' }", "E116"},
      {"number item of 3 data bytes", "115#035200 116:2511 200{ 211'a' }", "E116"},
      {"item length below 5", h + "200{ !00040bd3c1 }", "E116"},
      {"item length past the data", h + "200{ !00200bd3c16162 }", "E116"},
      {"unknown codepoint inside a body", h + "200{ 211'a' 999 }", "E116"},
      {"2007 inside a body", h + "200{ 211'a' 2007 }", "E116"},
      {"four bytes left inside a body", h + "200{ 211'a' !00050bd3", "E116"},
      // Errors of the objects built pass through.
      {"negated term of precision S", h + "151 200{ 211'a' 230 211'b' }", "E452"},
      {"negated term of level 1", h + "151 200{ 222#02 211'a' }", "E452"},
      // Masks.
      {"equal masks on a term", h + "200{ 360#2a 350#2a 211'a' }",
       "E991 Same character used for RCM CSM *"},
      {"equal masks on a section group", h + "360#3f 350#3f 195{ 196's' } 200{ 211'a' }",
       "E991 Same character used for section RCM CSM ?"},
      {"masks on a term", h + "200{ 360#3f 350#2a 211'a?b*' }",
       "scope doc@IDX | kind 1 | C{'a?b*'/850/850/2511 s=? m=*}"},
      {"single mask only", h + "200{ 360#25 211'a' }",
       "scope doc@IDX | kind 1 | C{'a'/850/850/2511 s=%}"},
      {"multiple mask only", h + "200{ 350#25 211'a' }",
       "scope doc@IDX | kind 1 | C{'a'/850/850/2511 m=%}"},
      // Accepted forms.
      {"one term", h + "200{ 211'word' }", "scope doc@IDX | kind 1 | C{'word'/850/850/2511}"},
      {"233 234 without 450", h + "200{ 233 234 211'a' }",
       "scope doc@IDX | kind 1 | C{'a'/850/850/2511 cs es}"},
      {"221 223 211", h + "200{ 221 223 211'a' }", "scope doc@IDX | kind 1 | C{syn:'a'/850/850/2511}"},
      {"224 without data", h + "200{ 224 211'a' }",
       "scope doc@IDX | kind 1 | C{the:norel:'a'/850/850/2511}"},
      {"224 with a relation, 226", h + "200{ 224'BT' 211'a' 226 211'b' }",
       "scope doc@IDX | kind 1 | C{the:rel'BT'/850:'a'/850/850/2511, snd:'b'/850/850/2511}"},
      {"term settings for one term only",
       h + "200{ 115:819 116:6011 235 211'a' 211'b' 223 222#01 211'c' 230 211'd' }",
       "scope doc@IDX | kind 1 | C{'a'/819/819/6011 lvl=6, 'b'/850/850/2511, "
       "'c'/850/850/2511 subt lvl=0, 'd'/850/850/2511 prec=S}"},
      {"levels 2, 3, 7, 8",
       h + "200{ 222#02 211'a' 222#03 211'b' 222#07 211'c' 222#08 211'd' }",
       "scope doc@IDX | kind 1 | C{'a'/850/850/2511 lvl=1 prec=S, 'b'/850/850/2511 lvl=2, "
       "'c'/850/850/2511 lvl=3, 'd'/850/850/2511 lvl=4 prec=S}"},
      {"matching level and its options",
       h + "200{ 450#03 211'a' 450#04 232 233 234 211'b' 450#05 234 211'c' 232 234 211'd' }",
       "scope doc@IDX | kind 1 | C{'a'/850/850/2511 match=3, 'b'/850/850/2511 match=4 bnd cs es, "
       "'c'/850/850/2511 match=5 es, 'd'/850/850/2511 bnd es}"},
      {"negated argument", h + "151 200{ 211'a' 211'b' }",
       "scope doc@IDX | kind 1 | N{'a'/850/850/2511 neg, 'b'/850/850/2511 neg}"},
      {"proximity kinds",
       h + "170{ 200{ 211'a' } 200{ 211'b' } } 140 180{ 200{ 211'c' } 200{ 211'd' } 200{ 211'e' } } "
           "130 190{ 200{ 211'f' } 200{ 211'g' } }",
       "scope doc@IDX | kind 1 | P2{'a'/850/850/2511; 'b'/850/850/2511} OR "
       "P3{'c'/850/850/2511; 'd'/850/850/2511; 'e'/850/850/2511} AND "
       "P4{'f'/850/850/2511; 'g'/850/850/2511}"},
      {"operators and groups in input order",
       h + "200{ 211'a' } 130 120{ 200{ 211'b' } 140 120{ 200{ 211'c' } } 130 200{ 211'd' } } 140 "
           "200{ 211'e' }",
       "scope doc@IDX | kind 1 | C{'a'/850/850/2511} AND ( C{'b'/850/850/2511} OR ( "
       "C{'c'/850/850/2511} ) AND C{'d'/850/850/2511} ) OR C{'e'/850/850/2511}"},
      {"sections on criteria",
       h + "195{ 196'title' 196'body' } 115:500 360#3f 195{ 196#a7 } 557'model' 195{ 196'w' } 200{ 211'a' } 130 "
           "350#2a 195{ 196'y' } 170{ 200{ 211'b' } 200{ 211'c' } } 140 195{ 196'z' } 151 200{ 211'd' }",
       "scope doc@IDX | kind 1 | C<819 title,body; 819 x s=?; 819 model/w>{'a'/850/850/2511} AND "
       "P2<819 y m=*>{'b'/850/850/2511; 'c'/850/850/2511} OR N<819 z>{'d'/850/850/2511 neg}"},
      {"free text kinds",
       h + "380{ 115:819 116:6011 235 212'the text' }",
       "scope doc@IDX | kind 2 | FT{'the text'/819/819/6011 lvl=6}"},
      {"sections then synonym free text", h + "195{ 196's' } 380{ 221 212'x' }",
       "scope doc@IDX | kind 2 | FT<819 s>{syn:'x'/850/850/2511}"},
      {"criterion, sections, thesaurus free text",
       h + "200{ 211'a' } 195{ 196's' } 380{ 224'NT' 212'x' }",
       "scope doc@IDX | kind 3 | C{'a'/850/850/2511} FT<819 s>{the:rel'NT'/850:'x'/850/850/2511}"},
      {"criterion then free text", h + "200{ 211'a' } 380{ 224 212'x' }",
       "scope doc@IDX | kind 3 | C{'a'/850/850/2511} FT{the:norel:'x'/850/850/2511}"},
      {"attribute criterion",
       h + "240{ 120{ 120{ 195{ 196'd' } 241{ 242'1' } 130 195{ 196'e' } 241{ 243'2' 246'9' } } } "
           "140 557'm' 195{ 196'f' } 241{ 244'3' 245'4' } }",
       "scope doc@IDX | kind 1 | ATTR{((<819 d>[0'1'/850] AND <819 e>[4'2'/850 1'9'/850])) OR "
       "<819 m/f>[3'3'/850 2'4'/850]}"},
      {"attribute criterion then criteria", h + "240{ 195{ 196'd' } 241{ 242'1' } } 200{ 211'a' } 130 200{ 211'b' }",
       "scope doc@IDX | kind 1 | ATTR{<819 d>[0'1'/850]} C{'a'/850/850/2511} AND C{'b'/850/850/2511}"},
      // Head: options, scope, thesaurus.
      {"options and document scope",
       "101:30 102:500 103 105{ 106'd1' 106'd2' } 227'thes.dat' 228:3 " + h + "200{ 211'a' }",
       "scope doc@IDX[d1,d2] | cond time=30 max=500 rank=1 probes=1 cmd=0 | thes thes 3 | kind 1 | "
       "C{'a'/850/850/2511}"},
      {"count only, group scope, depth only", "102:7 105{ 107'g1' } 228:2 " + h + "200{ 211'a' }",
       "scope group@IDX[g1] | cond time=0 max=7 rank=0 probes=0 cmd=0 | thes - 2 | kind 1 | "
       "C{'a'/850/850/2511}"},
      {"group kind other than E2 closes", h + "200{ 211'a' }A", "scope doc@IDX | kind 1 | C{'a'/850/850/2511}"},
      {"2007 ends the input", h + "200{ 211'a' } 2007 200{ 211'b' }",
       "scope doc@IDX | kind 1 | C{'a'/850/850/2511}"},
      {"four bytes left end the input", h + "200{ 211'a' } !00050bd3",
       "scope doc@IDX | kind 1 | C{'a'/850/850/2511}"},
      // Several indexes.
      {"common scope cloned for each index", "900{ 106'd1' 106'd2' 50{ 60'A' } 50{ 60'B' } } " + h + "200{ 211'a' }",
       "scope doc@A[d1,d2] doc@B[d1,d2] | kind 1 | C{'a'/850/850/2511}"},
      {"common group scope", "900{ 107'g' 50{ 60'A' } } " + h + "200{ 211'a' }",
       "scope group@A[g] | kind 1 | C{'a'/850/850/2511}"},
      {"entries with and without ids", "900{ 50{ 60'A' } 50{ 60'B' 107'g' } 50{ 60'C' 106'x' 106'y' } } " + h + "200{ 211'a' }",
       "scope doc@A group@B[g] doc@C[x,y] | kind 1 | C{'a'/850/850/2511}"},
      {"ids after common ids", "900{ 106'd' 50{ 60'A' 107'g' } } " + h + "200{ 211'a' }", "E116"},
      {"options after the index list", "900{ 50{ 60'A' } } 103 " + h + "200{ 211'a' }",
       "scope doc@A | cond time=0 max=0 rank=1 probes=1 cmd=0 | kind 1 | C{'a'/850/850/2511}"},
      {"index list and scope", "900{ 50{ 60'A' } } 105{ 106'd' } " + h + "200{ 211'a' }", "E116"},
      {"index name too long", "900{ 50{ 60'ABCDEFGHI' } } " + h + "200{ 211'a' }", "E1104"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = run(items(c.stream));
    EXPECT_EQ(std::string(c.expected), got);
  }
}

// An item outside the table ends the input and stays in the buffer for the caller.
TEST_F(QueryInput, UnknownItemStaysInTheBuffer) {
  // 2050'xyz' takes 8 bytes and 211'b' takes 6, so 14 bytes remain in the first run. In the second
  // one 2007 has been read and only the 6 bytes of 211'b' are left.
  unsigned long rest = 0;
  EXPECT_EQ("scope doc@IDX | kind 1 | C{'a'/850/850/2511}",
            run(items(std::string(kHead) + "200{ 211'a' } 2050'xyz' 211'b'"), &rest));
  EXPECT_EQ(items("2050'xyz' 211'b'").size(), rest);
  // 2007 is consumed.
  EXPECT_EQ("scope doc@IDX | kind 1 | C{'a'/850/850/2511}",
            run(items(std::string(kHead) + "200{ 211'a' } 2007 211'b'"), &rest));
  EXPECT_EQ(items("211'b'").size(), rest);
}

// The stacks hold 180 entries: 57 criteria joined by operators, 169 nested groups and 57
// attribute conditions are the most that fit; any number of criteria inside one group fit.
TEST_F(QueryInput, DepthLimits) {
  const std::string h = kHead;
  const std::string arg = "200{ 211'a' } ";
  // Builds n criteria with n - 1 operators between them, since a trailing operator is an error by
  // itself and would hide the limit. `conditions` joins its parts in the same way.
  auto joined = [&](int n) { return h + arg + repeat("130 " + arg, n - 1); };
  auto nested = [&](int n) { return h + repeat("120{ ", n) + arg + repeat("} ", n); };
  const std::string cond = "195{ 196'd' } 241{ 242'1' } ";
  auto conditions = [&](int n) { return h + "240{ " + cond + repeat("140 " + cond, n - 1) + "}"; };
  int depth = 0;
  // Only the start of the dump is compared, as the whole would be very long; find gives 0 when the
  // text begins with it. An exception text starts with E and can't match.
  EXPECT_EQ(0u, run(items(joined(57)), nullptr, &depth).find("scope doc@IDX | kind 1 | C{"));
  EXPECT_EQ(179, depth);
  EXPECT_EQ("E425", run(items(joined(58))));
  EXPECT_EQ(0u, run(items(nested(169)), nullptr, &depth).find("scope doc@IDX | kind 1 | ( ( ("));
  // The deepest nesting that fits uses the 180 entries completely, so one more group fails with
  // E425. The joined criteria stop at 179, because the next one needs more than the single entry
  // left.
  EXPECT_EQ(180, depth);
  EXPECT_EQ("E425", run(items(nested(170))));
  EXPECT_EQ(0u, run(items(conditions(57)), nullptr, &depth).find("scope doc@IDX | kind 1 | ATTR{"));
  EXPECT_EQ("E425", run(items(conditions(58))));
  // 2001 criteria inside one group stay below 20 entries, whereas at the top level 57 already take
  // 179. Criteria in a group must therefore be reduced as they are read; a grammar change that
  // piles them up first would break this check.
  std::string many = h + "120{ " + arg + repeat("140 " + arg, 2000) + "}";
  std::string got = run(items(many), nullptr, &depth);
  EXPECT_EQ(0u, got.find("scope doc@IDX | kind 1 | ( C{")) << got.substr(0, 80);
  EXPECT_LT(depth, 20);
  // Long id lists and term lists keep the stacks flat too.
  got = run(items("105{ " + repeat("106'd' ", 1000) + "} " + h + "200{ " + repeat("211'a' ", 1000) + "}"),
            nullptr, &depth);
  EXPECT_EQ(0u, got.find("scope doc@IDX[d,d,")) << got.substr(0, 80);
  EXPECT_LT(depth, 20);
}

// The command flag and the processing conditions reach the query only when conditions were
// given.
TEST_F(QueryInput, CommandFlagTravelsWithTheConditions) {
  for (bool given : {false, true}) {
    const std::string bytes = items(std::string(given ? "102:4 " : "") + kHead + "200{ 211'a' }");
    QSXNormalBuffer input(64);
    input.Put(bytes.data(), static_cast<unsigned long>(bytes.size()));
    input.setEndToPosition();
    input.resetPosition();
    QSXQuery query(*env_);
    // The parser is set up by hand because run() sets an index id and no command flag, and this
    // test needs the reverse.
    QSXQueryInputParser parser(*env_, query, input);
    // Set in both rounds. Without 102:4 the flag must still read 0 in the query, as it is carried
    // over only together with given conditions.
    parser.setCommandFlag(1);
    EXPECT_EQ(0, parser.parse());
    EXPECT_EQ(given ? 1 : 0, query.get_conditions().conditionsGiven);
    EXPECT_EQ(given ? 1 : 0, query.get_conditions().commandFlag);
    // Without setIndexID the scope's index id is empty.
    ASSERT_EQ(1u, query.get_scope()->numberOfEntries());
    EXPECT_EQ(0u, query.get_scope()->entryAt(0).get_indexID().get_length());
  }
}

// ---------------------------------------------------------------------------------------------
// Random and cut item streams: errors, never crashes, hangs or leaks (run under the sanitizers).

TEST_F(QueryInput, FuzzCorpusWholeAndCut) {
  // Requires a result of at least 6 from the replay, so that a corpus directory that yields
  // nothing does not count as success.
  EXPECT_GE(kovReplayCorpus(std::string(KOV_FIXTURE_DIR) + "/fuzz/queryinput/",
                            [this](const uint8_t *d, size_t n) { return qsxQueryInputFuzzEntry(*env_, d, n); },
                            KovReplayCuts::Every),
            6u);
}

TEST_F(QueryInput, RandomItemStreams) {
  // A new seed for each run. The trace prints it on failure; putting that number in its place
  // repeats the same draws.
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  // Mostly items of the query input, in and out of place, so that deep states are reached.
  static const char *kPieces[] = {
      "115:850", "116:2511", "200{", "}", "}A", "211'ab'", "211", "130", "140", "120{", "151",
      "170{", "195{", "196's'", "557'm'", "360#3f", "350#2a", "350#3f", "222#01", "222#09", "450#02",
      "232", "233", "234", "235", "221", "224", "224'BT'", "226", "223", "230", "380{", "212'x y'",
      "240{", "241{", "242'1'", "246'2'", "900{", "50{", "60'I'", "106'd'", "107'g'", "105{",
      "101:1", "102:2", "103", "227'n'", "228:1", "2007", "999", "!0004", "!ffff00", "!000700c8c1"};
  const size_t n = sizeof kPieces / sizeof kPieces[0];
  for (int round = 0; round < 1500; ++round) {
    // Odd rounds begin with the required head and can get into the body. Even rounds start without
    // it, which mostly exercises the head's own errors.
    std::string text = round % 2 ? kHead : "";
    int count = 1 + static_cast<int>(gen() % 30);
    for (int k = 0; k < count; ++k) text += std::string(kPieces[gen() % n]) + " ";
    std::string bytes;
    try {
      bytes = items(text);
    } catch (...) {
      continue; // a '}' without an open group in the notation
    }
    // About a quarter of the streams are cut to a random shorter length, possibly zero.
    if (!bytes.empty() && gen() % 4 == 0) bytes.resize(gen() % bytes.size());
    // The emptiness check is repeated because the cut may have left nothing, and a remainder by
    // zero is undefined.
    if (!bytes.empty() && gen() % 4 == 0) bytes[gen() % bytes.size()] = static_cast<char>(gen());
    // Copied to a vector, whose storage has no terminating byte behind the data as a string's has,
    // so a read past the end can be noticed by the sanitizers.
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    // The entry returns 0 for malformed input as well; a refused stream is an expected outcome
    // here.
    EXPECT_EQ(0, qsxQueryInputFuzzEntry(*env_, copy.data(), copy.size()));
  }
}

// A random well-formed stream in the notation: every one must parse. Sizes stay small, so that
// the stacks never reach their limit.
class StreamGenerator {
public:
  // Keeps a reference, so the generator passed in must outlive this object, and draws made here
  // advance the caller's sequence.
  explicit StreamGenerator(std::mt19937 &gen) : gen_(gen) {}

  // Puts together a head and one of seven bodies. Either an index list or a 105 scope is written,
  // since both together are E116. Free text comes last in the bodies that have it, as criteria
  // behind it are refused, and sections stand directly before what they apply to.
  std::string query() {
    std::string s;
    if (pick(3) == 0) {
      s += "900{ ";
      const int ids = static_cast<int>(pick(3));
      // One kind of id is chosen for the whole common list. With common ids present, the 50 groups
      // below get none of their own, because ids after common ids are refused.
      const char *idItem = pick(2) ? "106'd' " : "107'g' ";
      s += repeat(idItem, ids);
      for (int n = 1 + static_cast<int>(pick(3)); n > 0; --n)
        s += "50{ 60'I" + std::to_string(n) + "' " + (ids ? "" : repeat(pick(2) ? "106'x' " : "107'y' ", static_cast<int>(pick(3)))) + "} ";
      s += "} " + options();
    } else {
      s += options();
      // A 105 group needs at least one id, hence 1 + pick(3), and its ids are of a single kind,
      // since mixing 106 and 107 is an error.
      if (pick(2)) s += std::string("105{ ") + repeat(pick(2) ? "106'd' " : "107'g' ", 1 + static_cast<int>(pick(3))) + "} ";
    }
    if (pick(2)) s += "227'thes' ";
    if (pick(2)) s += "228:2 ";
    s += kHead;
    switch (pick(7)) {
    case 0: return s + attribute();
    case 1: return s + boolean(0);
    case 2: return s + attribute() + boolean(0);
    case 3: return s + freeText();
    case 4: return s + sections() + freeText();
    case 5: return s + boolean(0) + freeText();
    default: return s + boolean(0) + sections() + freeText();
    }
  }

private:
  // Gives a number from 0 to n - 1, so n must not be zero. The slight unevenness of the remainder
  // does not matter for choosing test input.
  unsigned pick(unsigned n) { return gen_() % n; }
  // Each option may be absent, but those present keep the order 101, 102, 103 that the parser
  // demands.
  std::string options() {
    return std::string(pick(2) ? "101:9 " : "") + (pick(2) ? "102:3 " : "") + (pick(2) ? "103 " : "");
  }
  // Uses 3f for the single and 2a for the multiple mask, as the same character for both would
  // raise 991.
  std::string masks() {
    switch (pick(3)) {
    case 0: return "360#3f ";
    case 1: return "350#2a ";
    default: return "360#3f 350#2a ";
    }
  }
  // Writes one or two section groups, each with at least one name; the code page, masks and
  // qualifier in front are optional.
  std::string sections() {
    std::string s;
    for (int n = 1 + static_cast<int>(pick(2)); n > 0; --n)
      s += std::string(pick(2) ? "115:819 " : "") + (pick(2) ? masks() : "") + (pick(2) ? "557'm' " : "") +
           "195{ " + repeat("196's' ", 1 + static_cast<int>(pick(2))) + "} ";
    return s;
  }
  // Leading settings of a term or free text. 235 is added in one case out of four.
  std::string lead() {
    return std::string(pick(2) ? "115:819 " : "") + (pick(2) ? "116:6011 " : "") + (pick(4) ? "" : "235 ");
  }
  std::string term(bool negated) {
    // Lists only combinations the parser accepts. The two missing ones, 450 with 232 234 and 450
    // with 233 234, are error cases of GoldenStreams.
    static const char *kOptions[] = {"", "222#01 ", "222#02 ", "223 222#03 ", "223 ", "230 ", "450#02 ",
                                     "450#02 234 ", "450#02 233 ", "450#02 232 ", "450#02 232 233 ",
                                     "450#02 232 233 234 ", "232 ", "232 233 ", "232 234 ",
                                     "232 233 234 ", "233 ", "233 234 ", "234 "};
    std::string option = kOptions[pick(sizeof kOptions / sizeof kOptions[0])];
    // A negated term of precision S is refused by the criterion (452).
    if (negated && (option == "222#02 " || option == "230 ")) option = "";
    std::string s = negated ? std::string(pick(2) ? "115:819 " : "") : lead();
    // Masks go only with the plain term, because a mask before 221, 224 or 226 is refused. The
    // plain term is drawn in two forms, with and without masks.
    switch (pick(5)) {
    case 0: return s + masks() + option + "211'w?*' ";
    case 1: return s + option + "211'w' ";
    case 2: return s + "221 " + option + "211'w' ";
    case 3: return s + (pick(2) ? "224'BT' " : "224 ") + option + "211'w' ";
    default: return s + "226 " + option + "211'w' ";
    }
  }
  // Always writes at least one term, since an empty 200 group is E116. The negated form restricts
  // its terms to what a negated criterion accepts.
  std::string argument(bool negated = false) {
    std::string s = "200{ ";
    for (int n = 1 + static_cast<int>(pick(3)); n > 0; --n) s += term(negated);
    return s + "} ";
  }
  // Writes one criterion with optional sections in front. `depth` counts the enclosing groups: at
  // depth 3 the draw leaves out the group case, so groups nest at most three deep and the stacks
  // stay far from their limit.
  std::string criterion(int depth) {
    std::string s = pick(3) ? "" : sections();
    switch (pick(depth < 3 ? 4 : 3)) {
    case 0: return s + argument();
    // 151 is followed by a plain argument only; in front of a proximity group it is an error.
    case 1: return s + "151 " + argument(true);
    case 2: {
      static const char *kinds[] = {"170", "180", "190"};
      // Two arguments are fixed and a third is optional, as proximity with a single argument is
      // refused.
      return s + kinds[pick(3)] + "{ " + argument() + argument() + (pick(2) ? argument() : "") + "} ";
    }
    default: {
      // Returns without `s`: sections in front of a 120 group are an error, so those drawn above
      // are dropped. The first criterion is fixed because an empty group is refused too.
      std::string g = "120{ " + criterion(depth + 1);
      for (int n = static_cast<int>(pick(4)); n > 0; --n) g += (pick(2) ? "130 " : "140 ") + criterion(depth + 1);
      return g + "} ";
    }
    }
  }
  // Up to four criteria, each further one preceded by its operator, so no operator is left at the
  // end and no two criteria meet without one.
  std::string boolean(int depth) {
    std::string s = criterion(depth);
    for (int n = static_cast<int>(pick(4)); n > 0; --n) s += (pick(2) ? "130 " : "140 ") + criterion(depth);
    return s;
  }
  // Options and masks are left out, since both are refused inside a 380 group; the leading
  // settings are allowed.
  std::string freeText() {
    static const char *kinds[] = {"212'f t' ", "221 212'f' ", "224 212'f' ", "224'NT' 212'f' "};
    return "380{ " + lead() + kinds[pick(4)] + "} ";
  }
  // Sections are mandatory before a 241 group, and it gets one or two values because three are
  // refused.
  std::string condition() {
    static const char *values[] = {"242'1' ", "243'2' ", "244'3' ", "245'4' ", "246'5' "};
    return sections() + "241{ " + values[pick(5)] + (pick(2) ? values[pick(5)] : "") + "} ";
  }
  // Groups stop at depth 3, but the tail calls itself with the same depth and has no fixed bound.
  // Each further part is added with a chance of one half, so a chain near the limit of 57
  // conditions is practically out of reach.
  std::string expression(int depth) {
    std::string s = depth < 3 && pick(3) == 0 ? "120{ " + expression(depth + 1) + "} " : condition();
    if (pick(2)) s += (pick(2) ? "130 " : "140 ") + expression(depth);
    return s;
  }
  std::string attribute() { return "240{ " + expression(0) + "} "; }

  std::mt19937 &gen_;
};

} // namespace

TEST_F(QueryInput, GeneratedStreamsAlwaysParse) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 gen(seed);
  StreamGenerator g(gen);
  for (int round = 0; round < 500; ++round) {
    const std::string text = g.query();
    // Traces the complete notation, so a failing stream can be copied into GoldenStreams as a
    // case.
    SCOPED_TRACE(text);
    std::string got = run(items(text));
    // A parsed query's dump begins with "scope ", an exception's text with E. The assertion ends
    // the test at the first refused stream.
    ASSERT_EQ(0u, got.find("scope ")) << got;
    // Cut anywhere, the same stream is an error or a shorter query, never a crash.
    const std::string bytes = items(text);
    // The length lies between 0 and size - 1, so at least the last byte is missing. The remainder
    // is defined because the head makes each stream non-empty.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(gen() % bytes.size()));
    EXPECT_EQ(0, qsxQueryInputFuzzEntry(*env_, cut.data(), cut.size()));
  }
}
