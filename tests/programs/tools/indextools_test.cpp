// The index tools in-process over the fake client API: the search request's items from the
// item builder alone, then each tool's body with scripted replies (calls, requests, output
// lines and exit codes), and the fatal command lines in death tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/console/stdstreams.h"
#include "programs/tools/indextools.h"
#include "programs/tools/toolsession.h"
#include "tests/programs/tools/fakeapi.h"
#include "tests/programs/tools/tooltest.h"

namespace {

// Runs the bodies of the index tools inside the test process against the fake client API and
// checks what they send, print and return. A test queues answers in fakeApi(), passes a command
// line to runBody, then compares the exit code and output in ToolRun and the recorded calls.
// Requests are compared as the short text shape() makes of them, while atom and item build
// expected bytes and scripted replies. Command lines that end the process go through runFatal
// inside EXPECT_EXIT. The API state is shared, so it is reset before each test and again between
// runs within a test.
bool has(const std::string &text, const std::string &what) {
  return text.find(what) != std::string::npos;
}
// The search resumes one character behind each match, so overlapping matches count as well.
// Counting "Document found" does not pick up the headline "Documents found", because the s breaks
// the match.
int count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The items of one term as shape() shows them.
std::string term(const std::string &text, bool noseq = false) {
  // Callers pass the text with a trailing blank, since the builder writes one behind each word:
  // "red car" is expected as "red car ". The item 230 of noseq stands between 350 and 211.
  return "200S 360:? 350:*" + std::string(noseq ? " 230" : "") + " 211:" + text + " 200E";
}
// Item numbers whose values shape() is to show as text. Others appear as bare numbers, which is
// why 115 and 116 stand without values in the expected strings.
const std::vector<uint16_t> kTexts = {211, 212, 557, 196, 360, 350};
// What the section argument "m/s" becomes: the part before the slash in 557, the part behind it in
// 196 between the start and end of 195.
const char kQualifier[] = "557:m 195S 196:s 195E";

// Runs a tool body on a console over the arguments; standard input reads `input`.
struct ToolRun {
  // The exit code as runToolBody returns it, with API errors and refused arguments already turned
  // into numbers such as 84 or 92.
  int code;
  std::string out, err, prompts;  // prompts: standard output
};
// Swaps standard input and captures both output streams around one tool run, then undoes all of
// it, so several runs can follow each other in one test.
ToolRun runBody(void (*body)(QSXToolConsole &), std::vector<const char *> args,
                const std::string &input = "") {
  std::istringstream in(input);
  // The old buffer is kept because `in` is local: without putting it back, coStdin() would point
  // to a destroyed buffer after the return.
  std::streambuf *oldIn = coStdin().rdbuf(in.rdbuf());
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  ToolRun r;
  {
    // The console lives in this inner block only, so its text is copied to r.out before the block
    // ends.
    Console c(args);
    r.code = runToolBody(c.ui, [&] { body(c.ui); }, true);
    r.out = c.out.str();
  }
  // Fetching the text also ends the capture. googletest allows one capture per stream at a time,
  // so a second runBody in the same test would abort without this.
  r.prompts = ::testing::internal::GetCapturedStdout();
  r.err = ::testing::internal::GetCapturedStderr();
  coStdin().rdbuf(oldIn);
  return r;
}

// A fatal command line: runs the body on the standard streams (for a death test).
void runFatal(void (*body)(QSXToolConsole &), std::vector<const char *> args) {
  // Works on the real streams without capturing, because EXPECT_EXIT matches its pattern against
  // the standard error of the child process. If the body returns instead of exiting, the death
  // test fails.
  QSXToolConsole ui(static_cast<int>(args.size()), args.data());
  ui.init(static_cast<const char *>(nullptr));
  body(ui);
}

// One block of a result view: an optional rank, the id, the end of the document.
std::string documentBlock(const std::string &id, int rank = -1) {
  // A negative rank leaves item 536 out, while rank 0 would still be written. The rank is a single
  // byte, so values above 255 do not fit.
  std::string b = item(410, 0xE2, "");
  if (rank >= 0) b += atom(536, std::string(1, static_cast<char>(rank)));
  return b + atom(106, id) + item(410, 0xC5, "");
}
// Scripts `n` documents "doc1".."docN" into the result view, one block each, then the last
// empty block.
void scriptDocuments(int n, bool ranked = false) {
  // The hit count and the result handle come from these fields, not from a script. Handle 44
  // differs from the fixed handles 11, 22 and 33, so a mixed-up handle shows in the recorded
  // calls.
  fakeApi().hits = n;
  fakeApi().result = 44;
  // Each block answers 1 and the closing one 0, so n documents take n + 1 calls to read. Ranks are
  // i % 100, which keeps them within one byte.
  for (int i = 1; i <= n; ++i)
    fakeApi().script["QSXGETRESULTVIEW"].push_back(
        {1, documentBlock("doc" + std::to_string(i), ranked ? i % 100 : -1)});
  fakeApi().script["QSXGETRESULTVIEW"].push_back({0, ""});
}

// SetUp clears the shared fake, so no calls, scripts or default answers of an earlier test reach
// the next one.
class IndexToolsTest : public ::testing::Test {
protected:
  void SetUp() override { fakeApi().reset(); }
  // Finds the n-th call of that name, counted from 0, or null when there are fewer. n drops only
  // on a matching name: with n = 1 the first match lowers it to 0 and the second is returned. The
  // pointer leads into the calls vector, so it is invalid after the next recorded call or a reset.
  const FakeApiCall *call(const std::string &name, int n = 0) const {
    for (const FakeApiCall &c : fakeApi().calls)
      if (c.name == name && n-- == 0) return &c;
    return nullptr;
  }
};

// ---------------------------------------------------------------------------------------------
// The search request

TEST_F(IndexToolsTest, SearchRequestItems) {
  // Code page and language lead the request even when the arguments leave them unset.
  const std::string head = "115 116";
  // The bar has no item of its own: in "a NOT b | c" it merely ends the term of b, and c starts a
  // new one. With noseq, 230 appears in the terms of several words, "a b" and "d e", but not in
  // that of the single word c.
  struct Case {
    const char *name;
    std::string term, section;
    bool noseq;
    std::string items;  // behind 115 and 116
  } cases[] = {
      {"words form one term", "red car", "", false, term("red car ")},
      {"blanks between words do not count", "  red   car ", "", false, term("red car ")},
      {"operators and parentheses", "(red OR blue) AND car", "", false,
       "120S " + term("red ") + " 140 " + term("blue ") + " 120E 130 " + term("car ")},
      {"qualifier after 120 S, OR and AND", "(red OR blue) AND car", "m/s", false,
       "120S " + std::string(kQualifier) + " " + term("red ") + " 140 " + kQualifier + " " +
           term("blue ") + " 120E 130 " + kQualifier + " " + term("car ")},
      {"qualifier first before a word", "red", "m/s", false,
       std::string(kQualifier) + " " + term("red ")},
      {"paragraph bracket keeps the term open", "a [P b P]", "", false,
       "180S " + term("a b ") + " 180E"},
      {"sentence and document brackets", "[S a S] [D b D]", "", false,
       "190S " + term("a ") + " 190E 170S " + term("b ") + " 170E"},
      {"NOT and the bar end a term", "a NOT b | c", "", false,
       term("a ") + " 151 " + term("b ") + " " + term("c ")},
      {"closing parentheses each close one", "((a b))", "", false,
       "120S 120S " + term("a b ") + " 120E 120E"},
      {"noseq in every term of several words", "a b OR c NOT d e", "", true,
       term("a b ", true) + " 140 " + term("c ") + " 151 " + term("d e ", true)},
      {"operators compare exactly", "or And", "", false, term("or And ")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXToolSearchArgs a;
    a.term = c.term;
    a.section = c.section;
    a.noseq = c.noseq;
    // The whole shape is compared, so an extra, missing or misplaced item fails the case.
    EXPECT_EQ(shape(buildSearchRequest(a), kTexts), head + " " + c.items);
  }

  // Limit, ranking, code page and language first; the free-text term behind the terms, with
  // the qualifier before it.
  QSXToolSearchArgs a;
  a.resultLimit = 300;
  a.rank = true;
  a.ccsid = 1208;
  a.language = 2511;
  a.term = "x";
  a.freeText = "free text";
  a.section = "m/s";
  const std::string r = buildSearchRequest(a);
  // Both the term and the free text carry their own copy of the qualifier, each directly before
  // the part it limits.
  EXPECT_EQ(shape(r, kTexts), "102 103 115 116 " + std::string(kQualifier) + " " + term("x ") +
                                  " " + kQualifier + " 380S 212:free text 380E");
  // An item takes five bytes before its value, so 102 with a 16-bit number fills the first 7
  // bytes.
  EXPECT_EQ(r.substr(0, 7), atom(102, num16(300)));
  // Offset 12 is 7 bytes for 102 plus 5 for 103, which has no value. The 14 bytes from there are
  // 115 and 116 with two bytes of value each.
  EXPECT_EQ(r.substr(12, 14), atom(115, num16(1208)) + atom(116, num16(2511)));
}

TEST_F(IndexToolsTest, SearchRequestRefusals) {
  // "w0 OR w1 OR ..." with n terms.
  auto orTerms = [](int n) {
    // orTerms(3) gives "w0 OR w1 OR w2", so n is the number of terms and not of operators.
    std::string q = "w0";
    for (int i = 1; i < n; ++i) q += " OR w" + std::to_string(i);
    return q;
  };
  // The text limit applies to a term and not to the whole query. Words of 64 and 65 letters with a
  // blank make 130 characters in one term and give 22, while two words of 100 letters parted by OR
  // pass. Of a single word, 126 letters are accepted and 127 refused.
  struct Case {
    const char *name;
    std::string term, section;
    int32_t rc;  // 0: accepted
  } cases[] = {
      {"section without slash", "a", "model1", 92},
      {"nothing behind the slash", "a", "model1/", 90},
      {"a slash splits at the first", "a", "m/s/t", 0},
      {"word of 126 fills the buffer", std::string(126, 'w'), "", 0},
      {"word of 127", std::string(127, 'w'), "", 22},
      {"a term of 130 characters", std::string(64, 'a') + " " + std::string(65, 'b'), "", 22},
      {"an operator starts a new buffer", std::string(100, 'a') + " OR " + std::string(100, 'b'),
       "", 0},
      {"more terms than the request holds", orTerms(3000), "", 22},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QSXToolSearchArgs a;
    a.term = c.term;
    a.section = c.section;
    try {
      buildSearchRequest(a);
      // Reached only when nothing was thrown, so a case that expects a refusal fails here if the
      // builder accepts it.
      EXPECT_EQ(c.rc, 0);
    } catch (const QSXAdminException &e) {
      EXPECT_EQ(e.rc, c.rc);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// kovsrch

TEST_F(IndexToolsTest, SearchListsTheFirstMaxDocuments) {
  // More documents than the default maximum of 50, so that the list has to be cut.
  scriptDocuments(70);
  const ToolRun r = runBody(runSearch, {"kovsrch", "-s", "svc", "-x", "ix", "-term", "red car"});
  // Cutting the list is a warning and leaves the exit code at 0.
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out + r.err, "Truncating list of found documents")) << r.err;
  EXPECT_TRUE(has(r.out, "Documents found")) << r.out;
  // The count is the number of hits the search reported, not the number of lines shown.
  EXPECT_TRUE(has(r.out, ": 70\n")) << r.out;
  EXPECT_EQ(count(r.out, "Document found"), 50);
  EXPECT_TRUE(has(r.out, "doc50\n"));
  EXPECT_FALSE(has(r.out, "doc51"));
  EXPECT_FALSE(has(r.out, "Max. number of displayed results"));
  EXPECT_TRUE(has(r.out, "Command terminated successfully"));
  // The exact order is checked: the view goes before its result, then the index is closed and the
  // session ended.
  EXPECT_EQ(fakeApi().names(),
            "QSXSTARTSESSION QSXOPENINDEX QSXSEARCH QSXCREATERESULTVIEW" +
                [] {
                  std::string s;
                  // 70 blocks and the closing one make 71 reads, so the view is read to its end
                  // although 50 documents are printed.
                  for (int i = 0; i < 71; ++i) s += " QSXGETRESULTVIEW";
                  return s;
                }() +
                " QSXDELETERESULTVIEW QSXDELETERESULT QSXCLOSEINDEX QSXENDSESSION");
  EXPECT_EQ(shape(call("QSXSEARCH")->request, kTexts), "115 116 " + term("red car "));
  // The fake stores the result handle in index, so this is the 44 set by scriptDocuments.
  EXPECT_EQ(call("QSXDELETERESULT")->index, 44u);
}

TEST_F(IndexToolsTest, SearchOptions) {
  // Nothing found: the count 0, no line, no result view.
  ToolRun r = runBody(runSearch, {"kovsrch", "-s", "svc", "-x", "ix", "-fterm", "nothing"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Documents found")) << r.out;
  EXPECT_TRUE(has(r.out, ": 0\n"));
  EXPECT_EQ(count(r.out, "Document found"), 0);
  EXPECT_TRUE(has(r.out, "Freetext search term"));
  // After SetUp the hit count is 0. The tool then creates no view and deletes no result, but still
  // closes the index and ends the session.
  EXPECT_EQ(fakeApi().names(), "QSXSTARTSESSION QSXOPENINDEX QSXSEARCH QSXCLOSEINDEX QSXENDSESSION");

  // Ranked, with a smaller -max, a result limit, a language name and EBCDIC identifiers.
  fakeApi().reset();
  // Three ranked documents against -max 2, so ranking and truncation show in the same run.
  scriptDocuments(3, true);
  r = runBody(runSearch, {"kovsrch", "-s", "svc", "-x", "ix", "-term", "a", "-rank", "-max", "2",
                          "-rlim", "9", "-lang", "deu", "-ccsid", "437", "-ebcdic"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // Only the identifier is converted to EBCDIC; the rank and its parentheses stay in the console's
  // own characters.
  EXPECT_TRUE(has(r.out, "(1) \x84\x96\x83\xF1\n")) << r.out;  // "doc1" in code page 500
  EXPECT_TRUE(has(r.out, "(2) \x84\x96\x83\xF2\n"));
  EXPECT_EQ(count(r.out, "Document found"), 2);
  EXPECT_TRUE(has(r.out, "Max. number of displayed results"));
  EXPECT_TRUE(has(r.out, "Result limit"));
  EXPECT_TRUE(has(r.out + r.err, "Truncating"));
  EXPECT_NE(call("QSXRANK"), nullptr);
  // Called without the list of text items, so shape() shows bare numbers and the check is about
  // presence and order.
  EXPECT_EQ(shape(call("QSXSEARCH")->request), "102 103 115 116 200S 360 350 211 200E");
  // The same offset as in the request test: 7 bytes for 102 and 5 for 103 come first. The language
  // name deu is sent as 4841.
  EXPECT_EQ(call("QSXSEARCH")->request.substr(12, 14), atom(115, num16(437)) + atom(116, num16(4841)));

  // Ranks without -rank are not read; -ascii passes ids as they come.
  fakeApi().reset();
  scriptDocuments(1, true);
  r = runBody(runSearch, {"kovsrch", "-s", "svc", "-x", "ix", "-term", "a", "-ascii"});
  EXPECT_TRUE(has(r.out, "doc1\n")) << r.out;
  EXPECT_FALSE(has(r.out, "(1)"));
  EXPECT_EQ(call("QSXRANK"), nullptr);
}

TEST_F(IndexToolsTest, SearchErrorsEndWithTheirCode) {
  // The table below keeps a bare pointer to these characters, so the string must outlive it. Its
  // 127 letters are one more than a word may have.
  static const std::string kLongWord(127, 'w');
  struct Case {
    const char *name;
    std::vector<const char *> args;
    const char *failing;  // a call that answers 84, or null
    int code;
    const char *lastCall;
  } cases[] = {
      {"section without slash", {"kovsrch", "-s", "svc", "-x", "ix", "-term", "a", "-section", "model1"},
       nullptr, 92, "QSXENDSESSION"},
      {"nothing behind the slash", {"kovsrch", "-s", "svc", "-x", "ix", "-term", "a", "-section", "model1/"},
       nullptr, 90, "QSXENDSESSION"},
      {"word too long", {"kovsrch", "-s", "svc", "-x", "ix", "-term", kLongWord.c_str()},
       nullptr, 22, "QSXENDSESSION"},
      {"ranking fails", {"kovsrch", "-s", "svc", "-x", "ix", "-term", "a", "-rank"}, "QSXRANK", 84,
       "QSXENDSESSION"},
      {"view fails", {"kovsrch", "-s", "svc", "-x", "ix", "-term", "a"}, "QSXGETRESULTVIEW", 84,
       "QSXENDSESSION"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fakeApi().reset();
    // Two hits let the tool get as far as ranking and reading the view, where two of the cases
    // make it fail.
    scriptDocuments(2);
    // Placed at the front, so that the first QSXGETRESULTVIEW already answers 84, ahead of the
    // document blocks.
    if (c.failing) fakeApi().script[c.failing].push_front({84, ""});
    const ToolRun r = runBody(runSearch, c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    // The headline must not appear even when just the view fails, so it may be printed only after
    // the view has been read.
    EXPECT_FALSE(has(r.out, "Documents found"));
    EXPECT_EQ(fakeApi().calls.back().name, c.lastCall);
    // An error has to unwind in order: the open index is closed before the session ends.
    EXPECT_NE(call("QSXCLOSEINDEX"), nullptr);
    // Without a scripted failure the argument itself is at fault. The tool finds that while
    // building the request, so no search is sent although session and index are already open.
    if (!c.failing) {
      EXPECT_EQ(call("QSXSEARCH"), nullptr);
    }
  }
}

TEST_F(IndexToolsTest, SearchFatalCommandLines) {
  // The statement runs in a child process, so calls it makes are not recorded in this process. A
  // contradiction or a bad value exits with 1, a missing search term with 202.
  EXPECT_EXIT(runFatal(runSearch, {"kovsrch", "-s", "svc", "-x", "ix", "-term", "a", "-ascii",
                                   "-ebcdic"}),
              ::testing::ExitedWithCode(1), "Specify either ascii or ebcdic, not both");
  EXPECT_EXIT(runFatal(runSearch, {"kovsrch", "-s", "svc", "-x", "ix", "-term", "a", "-max", "0"}),
              ::testing::ExitedWithCode(1), "Invalid value specified");
  EXPECT_EXIT(runFatal(runSearch, {"kovsrch", "-s", "svc", "-x", "ix"}),
              ::testing::ExitedWithCode(202), "-fterm");
}

// The code page of a term: without -ccsid that of the user's locale (LC_ALL, then LC_CTYPE,
// then LANG), as a console program takes its console's.
TEST_F(IndexToolsTest, SearchTermCodePageOfTheLocale) {
  // The first variable that is set and not empty decides, even if it names no set: LC_ALL "C"
  // gives 850 although LANG says UTF-8. Where no usable set is found, 850 is the result as well.
  struct Case {
    const char *name;
    const char *lcAll, *lcCtype, *lang;
    uint16_t ccsid;
  } cases[] = {
      {"UTF-8 in LANG", nullptr, nullptr, "it_IT.UTF-8", 1208},
      {"utf8 in LC_CTYPE before LANG", nullptr, "en_US.utf8", "C", 1208},
      {"LC_ALL before both", "C.UTF-8", "de_DE.ISO-8859-1", "fr_FR.ISO-8859-1", 1208},
      {"an empty variable counts as unset", "", "", "fr_FR.ISO-8859-1", 819},
      {"ISO 8859-15 with a modifier", nullptr, nullptr, "de_DE.ISO-8859-15@euro", 923},
      {"ISO 8859-2 without hyphens", nullptr, nullptr, "pl_PL.iso88592", 912},
      {"a set by a code page's name", nullptr, nullptr, "ru_RU.KOI8-R", 878},
      {"CP1252", nullptr, nullptr, "en_US.CP1252", 1252},
      {"C names no set", "C", nullptr, "en_US.UTF-8", 850},
      {"POSIX", nullptr, "POSIX", nullptr, 850},
      {"nothing set", nullptr, nullptr, nullptr, 850},
      {"a set the system has no code page for", nullptr, nullptr, "xx_XX.NOSUCHSET", 850},
      {"a number is no set", nullptr, nullptr, "xx_XX.9999", 850},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(localeTermCcsid(c.lcAll, c.lcCtype, c.lang), c.ccsid);
  }

  // Through kovsrch: the locale's code page in the request, unless -ccsid names one.
  struct Env {
    const char *name, *value;
    std::string old;
    // Tells a variable that was unset from one that was empty, so the loop at the end can remove
    // it again instead of setting it to "".
    bool had;
  } env[] = {{"LC_ALL", "", "", false}, {"LC_CTYPE", "", "", false}, {"LANG", "", "", false}};
  // All three are cleared first, because LC_ALL or LC_CTYPE from the surrounding environment would
  // win over the LANG set below.
  for (Env &e : env) {
    const char *v = std::getenv(e.name);
    e.had = v != nullptr;
    // Copied into a string, since the pointer from getenv need not stay valid once the environment
    // is changed.
    if (v) e.old = v;
    unsetenv(e.name);
  }
  setenv("LANG", "it_IT.UTF-8", 1);
  // LANG names UTF-8 during both runs, so 850 in the second one shows that -ccsid wins over the
  // locale.
  struct Run {
    std::vector<const char *> args;
    uint16_t ccsid;
  } runs[] = {
      {{"kovsrch", "-s", "svc", "-x", "ix", "-term", "pi\xC3\xB9"}, 1208},
      {{"kovsrch", "-s", "svc", "-x", "ix", "-term", "caf\x82", "-ccsid", "850"}, 850},
  };
  for (const Run &run : runs) {
    fakeApi().reset();
    const ToolRun r = runBody(runSearch, run.args);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    ASSERT_NE(call("QSXSEARCH"), nullptr);
    // Neither -rlim nor -rank is given, so 102 and 103 are absent and the code page item stands at
    // offset 0.
    EXPECT_EQ(call("QSXSEARCH")->request.substr(0, 7), atom(115, num16(run.ccsid)));
  }
  for (Env &e : env) {
    if (e.had)
      setenv(e.name, e.old.c_str(), 1);
    else
      unsetenv(e.name);
  }
}

// A term that keeps no word (73) is explained by its real cause; an unknown -ccsid is refused
// before any session.
TEST_F(IndexToolsTest, SearchExplainsAnEmptyQueryAndRefusesAnUnknownCodePage) {
  // The service's answer carries nothing but the code 73, so the tool has to find the cause from
  // the term's bytes and its code page. notSaid holds words of a different explanation, which
  // makes sure that the causes are not mixed up or printed together.
  struct Case {
    const char *name;
    std::vector<const char *> args;
    const char *reason, *notSaid;
  } cases[] = {
      {"UTF-8 read in 850", {"kovsrch", "-s", "svc", "-x", "ix", "-term", "pi\xC3\xB9", "-ccsid", "850"},
       "written in UTF-8 but were read in code page 850", "one or two letters"},
      {"short words", {"kovsrch", "-s", "svc", "-x", "ix", "-term", "in to", "-ccsid", "1208"},
       "words of one or two letters are stop words", "read in code page"},
      {"Chinese or Japanese", {"kovsrch", "-s", "svc", "-x", "ix", "-term", "\xE6\x9D\xB1\xE4\xBA\xAC", "-ccsid", "1208"},
       "search it in an n-gram index", "one or two letters"},
      {"not UTF-8 read in 1208", {"kovsrch", "-s", "svc", "-x", "ix", "-term", "pi\xF9", "-ccsid", "1208"},
       "The term is not UTF-8", "n-gram"},
      {"beyond ASCII in its own code page", {"kovsrch", "-s", "svc", "-x", "ix", "-term", "\x82t", "-ccsid", "850"},
       "The term was read in code page 850", "UTF-8"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fakeApi().reset();
    fakeApi().script["QSXSEARCH"].push_back({73, ""});
    const ToolRun r = runBody(runSearch, c.args);
    // The explanation is added to the output; the exit code stays the one the service gave.
    EXPECT_EQ(r.code, 73);
    EXPECT_TRUE(has(r.out + r.err, c.reason)) << r.out << r.err;
    EXPECT_FALSE(has(r.out + r.err, c.notSaid)) << r.out << r.err;
  }
  // 70000 does not fit the 16 bits a code page has in the request, so it has to be refused before
  // it is narrowed.
  for (const char *ccsid : {"9999", "0", "70000"})
    EXPECT_EXIT(runFatal(runSearch, {"kovsrch", "-s", "svc", "-x", "ix", "-term", "caf\xC3\xA9",
                                     "-ccsid", ccsid}),
                ::testing::ExitedWithCode(1), "given with -ccsid is not one the system knows")
        << ccsid;
}

// A term the service refuses as malformed (18, DATASTREAM_SYNTAX_ERROR) is explained: at which
// word, and what was expected there; a well-formed term has no fault.
TEST_F(IndexToolsTest, SearchSaysWhereAMalformedTermBreaks) {
  // Words are counted from 1 and parted by blanks, and a parenthesis takes the number of the word
  // it is attached to. In "(a OR b) c" the words are "(a", "OR", "b)" and "c", so the fault at c
  // is at word 4. An opening bracket left open is reported at the term's end with the number of
  // its own word.
  const struct {
    const char *term, *said;
  } cases[] = {
      {"a NOT b", "at word 2 (\"NOT\"): AND or OR expected before NOT"},
      {"(a OR b", "at its end: a ) expected to close the ( of word 1"},
      {"[S a | b", "at its end: S] expected to close the [S of word 1"},
      {"[S a b S]", "at word 4 (\"S]\"): two or more terms separated by | expected between [S and S]"},
      {"[S a | b P]", "at word 5 (\"P]\"): S] expected to close the [S of word 1"},
      {"[S a AND b S]", "at word 3 (\"AND\"): only words and | stand between [S and S]"},
      {"a AND", "at its end: a word, NOT, ( or [S, [P, [D expected after AND"},
      {"AND a", "at word 1 (\"AND\"): a word, NOT, ( or [S, [P, [D expected before AND"},
      {"a OR NOT", "at its end: a word expected after NOT"},
      {"a) OR b", "at word 1 (\")\"): this ) closes no ("},
      {"a | b", "at word 3 (\"b\"): AND or OR expected before b"},
      {"(a OR b) c", "at word 4 (\"c\"): AND or OR expected before c"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.term);
    fakeApi().reset();
    // The service gives just the code; the place and the expectation come from the tool's own
    // check of the term.
    fakeApi().script["QSXSEARCH"].push_back({18, ""});
    const ToolRun r = runBody(runSearch, {"kovsrch", "-s", "svc", "-x", "ix", "-term", c.term});
    EXPECT_EQ(r.code, 18);
    EXPECT_TRUE(has(r.out + r.err, std::string("The term is malformed ") + c.said)) << r.out << r.err;
  }
  // An empty string means no fault. Bars at the edge are accepted too, as in "a |" and "[D | a | b
  // | D]".
  for (const char *term : {"device tree", "kernel AND boot", "kernel AND NOT boot",
                           "(boot OR device) AND kernel", "[S device | tree S]", "NOT a",
                           "((a OR b) AND [P c | d e P] ) OR f", "a |", "[D | a | b | D]"})
    EXPECT_EQ(termSyntaxFault(term), "") << term;
}

// ---------------------------------------------------------------------------------------------
// kovixsta

TEST_F(IndexToolsTest, IndexStatusShowsInformationModelsAndStatus) {
  // The 300 characters of item 64 are longer than the tool's field, and the last item, 999, is one
  // it has to pass over.
  fakeApi().script["QSXGETINDEXINFO"].push_back(
      {0, atom(62, "\x05") + atom(69, "\x03") + atom(72, num16(1208)) + atom(70, "\x01") +
              atom(63, "CLI") + atom(64, std::string(300, 's')) + atom(67, "/data/") +
              atom(999, "skipped")});
  // 25 models, five more than the tool lists, behind a code page item that must not be taken for a
  // model.
  std::string models = atom(115, num16(819));
  for (int i = 1; i <= 25; ++i) models += atom(557, "model" + std::to_string(i));
  fakeApi().script["QSXLISTDOCUMENTMODELS"].push_back({0, models});
  // Flag 7 has no name and is shown as "UNKNOWN: 7". 70000 needs more than 16 bits, so it shows
  // that the counters are read as 32-bit numbers.
  fakeApi().script["QSXGETINDEXSTATUS"].push_back(
      {0, atom(73, num16(7)) + atom(74, num32(3)) + atom(75, num32(70000)) + atom(76, num32(5)) +
              atom(77, num32(1))});
  const ToolRun r = runBody(runIndexStatus, {"kovixsta", "-s", "svc", "-x", "ngidx"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(fakeApi().names(),
            "QSXSTARTSESSION QSXOPENINDEX QSXGETINDEXINFO QSXLISTDOCUMENTMODELS QSXGETINDEXSTATUS "
            "QSXCLOSEINDEX QSXENDSESSION");
  // The name goes out in upper case, while the output keeps it as typed: "ngidx" is printed and
  // "NGIDX" is not.
  EXPECT_EQ(call("QSXOPENINDEX")->request, atom(60, "NGIDX"));
  // The handle written by the fake QSXOPENINDEX, so the models are asked of the open index.
  EXPECT_EQ(call("QSXLISTDOCUMENTMODELS")->index, 22u);
  for (const char *line : {"ngidx\n", "NGRAM\n", "1208\n", "case sensitive\n", "CLI\n", "/data/\n",
                           "Section support information", "model20\n", "UNKNOWN: 7\n", "70000\n"})
    EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
  EXPECT_FALSE(has(r.out, "model21"));
  EXPECT_FALSE(has(r.out, "NGIDX"));
  // A text longer than its field is cut to 255 characters.
  EXPECT_TRUE(has(r.out, std::string(255, 's') + "\n"));
  EXPECT_FALSE(has(r.out, std::string(256, 's')));
}

TEST_F(IndexToolsTest, IndexStatusTypesFeaturesAndFlags) {
  struct Case {
    std::string type, feature;
    uint16_t flag;
    const char *shown;   // in the output
    const char *absent;  // not in the output
  } cases[] = {
      {"\x03", "\x04", 2, "READ/WRITE\n", "Code page for NGRAM index"},
      {"\x01", "\x00", 3, "Linguistic\n", "Index feature"},
      {"\x03", "\x00", 3, "Precise\n", "UNKNOWN"},
      {"\x07", "\x04", 0, "normalized (no unicode / case insensitive)\n", "Index type"},
      {"\x03", "\x04", 0, "UNKNOWN: 0\n", "Section support information"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.shown);
    fakeApi().reset();
    // The literal "\x00" makes an empty string, whose element 0 reads as the null character.
    // Building a one-character string from it gives back the single zero byte that item 69 needs.
    fakeApi().script["QSXGETINDEXINFO"].push_back(
        {0, atom(62, c.type) + atom(69, std::string(1, c.feature[0])) + atom(70, "\x02")});
    fakeApi().script["QSXGETINDEXSTATUS"].push_back({0, atom(73, num16(c.flag))});
    const ToolRun r = runBody(runIndexStatus, {"kovixsta", "-s", "svc", "-x", "ix"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has(r.out, c.shown)) << r.out;
    EXPECT_FALSE(has(r.out, c.absent)) << r.out;
    // These replies carry item 70 as 2, where the test before has 1, and the tool must not ask for
    // the models.
    EXPECT_EQ(call("QSXLISTDOCUMENTMODELS"), nullptr);
  }
  // An API error ends the run with its code; the index is closed and the session ended.
  fakeApi().reset();
  // The information call has no script and answers an empty reply with code 0, so the run gets as
  // far as the status call before it fails.
  fakeApi().script["QSXGETINDEXSTATUS"].push_back({61, ""});
  const ToolRun r = runBody(runIndexStatus, {"kovixsta", "-s", "svc", "-x", "ix"});
  EXPECT_EQ(r.code, 61);
  EXPECT_TRUE(has(r.out, "INDEX_SUSPENDED")) << r.out;
  EXPECT_EQ(fakeApi().calls.back().name, "QSXENDSESSION");
}

// ---------------------------------------------------------------------------------------------
// kovdmget

TEST_F(IndexToolsTest, DocumentModelSections) {
  // Item 196 starts a section, 561 gives its tag and 197 its type. The first section has no 197
  // and is printed without one; types 3 and 1 read "integer" and "date". The presence of 562,
  // which has no value, brings the line on case.
  fakeApi().script["QSXGETDOCUMENTMODEL"].push_back(
      {0, atom(115, num16(850)) + atom(562, "") + atom(196, "title") + atom(561, "TI") +
              atom(196, "count") + atom(561, "CN") + atom(197, "\x03") + atom(196, "when") +
              atom(561, "WH") + atom(197, "\x01")});
  ToolRun r = runBody(runDocumentModel, {"kovdmget", "-s", "svc", "-docmod", "mod"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // Without -x the model is global: index handle 0 and no index opened or closed.
  EXPECT_EQ(fakeApi().names(), "QSXSTARTSESSION QSXGETDOCUMENTMODEL QSXENDSESSION");
  EXPECT_EQ(call("QSXGETDOCUMENTMODEL")->index, 0u);
  // The model name is sent as typed, unlike an index name, which is put in upper case.
  EXPECT_EQ(call("QSXGETDOCUMENTMODEL")->request, atom(115, num16(819)) + atom(557, "mod"));
  EXPECT_TRUE(has(r.out, "Defined sections")) << r.out;
  EXPECT_TRUE(has(r.out, "TI\n"));
  EXPECT_TRUE(has(r.out, "CN \t(type = integer)\n"));
  EXPECT_TRUE(has(r.out, "WH \t(type = date)\n"));
  EXPECT_TRUE(has(r.out, "Document model is case insensitive"));

  // With -x on the open index; a model without sections prints the header only.
  fakeApi().reset();
  r = runBody(runDocumentModel, {"kovdmget", "-s", "svc", "-x", "ix", "-docmod", "mod"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(fakeApi().names(),
            "QSXSTARTSESSION QSXOPENINDEX QSXGETDOCUMENTMODEL QSXCLOSEINDEX QSXENDSESSION");
  EXPECT_EQ(call("QSXGETDOCUMENTMODEL")->index, 22u);
  const size_t header = r.out.find("Defined sections");
  ASSERT_NE(header, std::string::npos);
  // The first ": " behind the header has to be the one of the closing message, which proves that
  // no section line stands between them.
  EXPECT_EQ(r.out.find(": ", header), r.out.find(": Command terminated")) << r.out;
  EXPECT_FALSE(has(r.out, "case insensitive"));
}

TEST_F(IndexToolsTest, DocumentModelRefusesMalformedReplies) {
  // For replies answered with 0, the 18 comes from the tool's own reading of the items. The 92 of
  // the last case is the service's code passed through.
  struct Case {
    const char *name;
    int32_t rc;
    std::string reply;
    int code;
  } cases[] = {
      {"type 5", 0, atom(196, "a") + atom(561, "A") + atom(197, "\x05"), 18},
      {"type 0", 0, atom(196, "a") + atom(561, "A") + atom(197, std::string(1, '\0')), 18},
      {"type before any section", 0, atom(197, "\x01"), 18},
      {"tag without a name", 0, atom(561, "A"), 18},
      {"unknown model", 92, "", 92},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fakeApi().reset();
    fakeApi().script["QSXGETDOCUMENTMODEL"].push_back({c.rc, c.reply});
    const ToolRun r = runBody(runDocumentModel, {"kovdmget", "-s", "svc", "-docmod", "m"});
    EXPECT_EQ(r.code, c.code);
    // Not even the header may appear, so the reply has to be checked to its end before printing
    // starts.
    EXPECT_FALSE(has(r.out, "Defined sections"));
    EXPECT_EQ(fakeApi().calls.back().name, "QSXENDSESSION");
  }
}

// ---------------------------------------------------------------------------------------------
// kovixctl

TEST_F(IndexToolsTest, IndexControlResetsThenResumesOrSuspends) {
  // The arguments name -suspend first, yet the reset has to run first.
  ToolRun r = runBody(runIndexControl, {"kovixctl", "-s", "svc", "-x", "ix", "-suspend", "-reset"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(fakeApi().names(),
            "QSXSTARTSESSION QSXOPENINDEX QSXSETINDEXFUNCTIONSTATUS QSXSETINDEXFUNCTIONSTATUS "
            "QSXSETINDEXFUNCTIONSTATUS QSXSETINDEXFUNCTIONSTATUS QSXSETINDEXFUNCTIONSTATUS "
            "QSXCLOSEINDEX QSXSUSPENDINDEX QSXENDSESSION");
  std::vector<int32_t> functions;
  for (const FakeApiCall &c : fakeApi().calls)
    if (c.name == "QSXSETINDEXFUNCTIONSTATUS") {
      functions.push_back(c.function);
      // The same status 3 is set for each of the five functions.
      EXPECT_EQ(c.value, 3);
    }
  // The order of the calls is part of the check, not just the set of functions.
  EXPECT_EQ(functions, (std::vector<int32_t>{2, 3, 1, 4, 5}));
  // Suspending goes by name, after the handle used for the reset has been closed.
  EXPECT_EQ(call("QSXSUSPENDINDEX")->request, atom(60, "IX"));
  EXPECT_EQ(call("QSXSUSPENDINDEX")->value, 0);
  EXPECT_LT(r.out.find("Reset index"), r.out.find("Suspend index"));

  fakeApi().reset();
  r = runBody(runIndexControl, {"kovixctl", "-s", "svc", "-x", "longindexname", "-resume"});
  EXPECT_EQ(r.code, 0);
  // Resume alone needs no handle, so the index is neither opened nor closed.
  EXPECT_EQ(fakeApi().names(), "QSXSTARTSESSION QSXRESUMEINDEX QSXENDSESSION");
  // Index names are cut to 8 characters and put in upper case: "longindexname" becomes "LONGINDE".
  EXPECT_EQ(call("QSXRESUMEINDEX")->request, atom(60, "LONGINDE"));
  EXPECT_TRUE(has(r.out, "Resume index"));

  // An error on the third status call: the first two functions stay reset, nothing follows.
  fakeApi().reset();
  fakeApi().script["QSXSETINDEXFUNCTIONSTATUS"] = {{0, ""}, {0, ""}, {75, ""}};
  r = runBody(runIndexControl, {"kovixctl", "-s", "svc", "-x", "ix", "-reset", "-suspend"});
  EXPECT_EQ(r.code, 75);
  EXPECT_TRUE(has(r.out, "FUNCTION_DISABLED"));
  EXPECT_EQ(fakeApi().names(),
            "QSXSTARTSESSION QSXOPENINDEX QSXSETINDEXFUNCTIONSTATUS QSXSETINDEXFUNCTIONSTATUS "
            "QSXSETINDEXFUNCTIONSTATUS QSXCLOSEINDEX QSXENDSESSION");
}

TEST_F(IndexToolsTest, IndexControlFatalCommandLines) {
  EXPECT_EXIT(runFatal(runIndexControl, {"kovixctl", "-s", "svc", "-x", "ix", "-suspend", "-resume"}),
              ::testing::ExitedWithCode(1), "Suspend and resume together not allowed");
  // The expected text is a regular expression, so the parentheses of the message are escaped.
  EXPECT_EXIT(runFatal(runIndexControl, {"kovixctl", "-s", "svc", "-x", "ix"}),
              ::testing::ExitedWithCode(1), "missing operation mode \\(reset, suspend, resume\\)");
}

// ---------------------------------------------------------------------------------------------
// kovfnsta

TEST_F(IndexToolsTest, FunctionStatusPrintsWhatEachFunctionReports) {
  // Two bytes of year, high byte first, then one byte each: 0x07D0 is 2000, 0x09 and 0x14 are 9
  // and 20, and 0x10, 0x3B, 0x21 and 0x07 are 16, 59, 33 and 7.
  const std::string time("\x07\xD0\x09\x14\x10\x3B\x21\x07", 8);
  // One answer for each of the functions 1 to 4, in the order they are asked. The zero time in 85
  // gets no line at all, the text behind the eight bytes in 86 is ignored, and a reason code of 0
  // is not printed.
  fakeApi().script["QSXGETINDEXFUNCTIONSTATUS"] = {
      {0, atom(81, "") + atom(83, "") + atom(84, time) + atom(85, std::string(8, '\0'))},
      {0, ""},
      {0, atom(82, "") + atom(551, num32(12)) + atom(86, time + "extra")},
      {0, atom(551, num32(0))},
  };
  ToolRun r = runBody(runFunctionStatus, {"kovfnsta", "-s", "svc", "-x", "ix"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  std::vector<int32_t> functions;
  for (const FakeApiCall &c : fakeApi().calls)
    if (c.name == "QSXGETINDEXFUNCTIONSTATUS") functions.push_back(c.function);
  EXPECT_EQ(functions, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(has(r.out, "function enabled\n")) << r.out;
  EXPECT_TRUE(has(r.out, "function stopped due to an internal error\n"));
  EXPECT_TRUE(has(r.out, "function disabled by administrator\n"));
  // Once from item 84 of the first function and once from 86 of the third.
  EXPECT_EQ(count(r.out, "2000/09/20  16:59:33:7\n"), 2);
  EXPECT_TRUE(has(r.out, "started last"));
  EXPECT_TRUE(has(r.out, "started execution"));
  EXPECT_FALSE(has(r.out, "ended last"));
  EXPECT_FALSE(has(r.out, "unavailable"));
  EXPECT_TRUE(has(r.out, "12\n"));
  EXPECT_EQ(count(r.out, "reason code"), 1);
  EXPECT_TRUE(has(r.out, "QsxSearch()"));
  EXPECT_TRUE(has(r.out, "QsxUpdateIndex()"));
  // The second and fourth answers hold nothing to print, so the names of those functions are left
  // out as well.
  EXPECT_FALSE(has(r.out, "QsxScheduleDocument()"));
  EXPECT_FALSE(has(r.out, "QsxReorgIndex()"));

  // An error on the second function: the first stays printed.
  fakeApi().reset();
  fakeApi().script["QSXGETINDEXFUNCTIONSTATUS"] = {{0, atom(81, "")}, {76, ""}};
  r = runBody(runFunctionStatus, {"kovfnsta", "-s", "svc", "-x", "ix"});
  EXPECT_EQ(r.code, 76);
  EXPECT_TRUE(has(r.out, "QsxSearch()"));
  EXPECT_TRUE(has(r.out, "FUNCTION_IN_ERROR"));
}

// The cause the service kept is printed under a function stopped in error, and only there.
TEST_F(IndexToolsTest, FunctionStatusNamesTheCauseOfAStoppedFunction) {
  const std::string cause =
      atom(553, num32(3)) + atom(106, "1003 /d/koviq.dat EACCES Permission denied");
  // The same cause is in all four answers, but only the third also has 83, which marks the stop in
  // error, so it must be printed once.
  fakeApi().script["QSXGETINDEXFUNCTIONSTATUS"] = {
      {0, atom(81, "") + cause},
      {0, atom(81, "") + cause},
      {0, atom(81, "") + atom(83, "") + atom(551, num32(1003)) + cause},
      {0, atom(81, "") + cause},
  };
  const ToolRun r = runBody(runFunctionStatus, {"kovfnsta", "-s", "svc", "-x", "ix"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(count(r.out, "/d/koviq.dat EACCES Permission denied\n"), 1) << r.out;
  EXPECT_LT(r.out.find("QsxUpdateIndex()"), r.out.find("cause"));
}

TEST_F(IndexToolsTest, FormatTime) {
  const unsigned char t1[8] = {0x07, 0xD0, 9, 20, 16, 59, 33, 7};
  // The year 5 is padded to four digits and month to second to two, while the last byte, 250, is
  // printed as it is.
  const unsigned char t2[8] = {0, 5, 1, 2, 3, 4, 5, 250};
  const unsigned char zero[8] = {0};
  EXPECT_EQ(formatTime(t1), "2000/09/20  16:59:33:7");
  EXPECT_EQ(formatTime(t2), "0005/01/02  03:04:05:250");
  // Eight zero bytes stand for no time and not for a date made of zeros.
  EXPECT_EQ(formatTime(zero), "unavailable");
  // A doubled percent sign before d or s is still a placeholder, so "(%%d) %%s" takes both values.
  EXPECT_EQ(fillMessageFormat("(%%d) %%s", {"7", "doc"}), "(7) doc");
  EXPECT_EQ(fillMessageFormat("(type = %%s)", {"float"}), "(type = float)");
  // Before anything else, "%%" becomes one percent sign. A placeholder without a value stays as it
  // is, here the second %s.
  EXPECT_EQ(fillMessageFormat("100%% %s %s", {"a"}), "100% a %s");
}

// ---------------------------------------------------------------------------------------------
// kovixdel

TEST_F(IndexToolsTest, IndexDeletion) {
  // A single named index is deleted without a question and without listing the indexes first.
  ToolRun r = runBody(runIndexDelete, {"kovixdel", "-s", "svc", "-x", "abc"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(fakeApi().names(), "QSXSTARTSESSION QSXDELETEINDEX QSXENDSESSION");
  EXPECT_EQ(call("QSXDELETEINDEX")->request, atom(60, "ABC"));

  // All indexes: no (and the default) deletes nothing and still succeeds.
  for (const char *answer : {"n\n", "\n", ""}) {
    SCOPED_TRACE(answer);
    fakeApi().reset();
    r = runBody(runIndexDelete, {"kovixdel", "-s", "svc", "-x", "*"}, answer);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(has(r.prompts, "Do you really want to delete ALL indexes?")) << r.out;
    EXPECT_TRUE(has(r.out, "Command terminated successfully"));
    // The session is started even so, but neither a list nor a deletion is asked for.
    EXPECT_EQ(fakeApi().names(), "QSXSTARTSESSION QSXENDSESSION");
  }

  // Yes on a service without indexes: the list with 0 names.
  fakeApi().reset();
  // Code 3 with an empty reply means there are no indexes, and the run still ends with 0.
  fakeApi().script["QSXLISTINDEXES"] = {{3, ""}};
  r = runBody(runIndexDelete, {"kovixdel", "-s", "svc", "-x", "*"}, "y\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(has(r.out, "Index list")) << r.out;
  EXPECT_TRUE(has(r.out, ": 0\n"));
  EXPECT_EQ(fakeApi().names(), "QSXSTARTSESSION QSXLISTINDEXES QSXENDSESSION");

  // Yes with three indexes over two blocks; a long name is cut to 8 for its deletion.
  fakeApi().reset();
  // The item 65 behind the name is extra content that the reader of the list has to pass over.
  const auto block = [](const std::string &name) {
    return item(50, 0xE2, "") + atom(60, name) + atom(65, "x") + item(50, 0xC5, "");
  };
  // Code 1 announces that more may follow and 0 ends the list. The first answer holds two indexes,
  // so names must be gathered within an answer as well as across answers.
  fakeApi().script["QSXLISTINDEXES"] = {{1, block("ABCDEFGHIJ") + block("IX2")},
                                        {1, block("IX3")}, {0, ""}};
  r = runBody(runIndexDelete, {"kovixdel", "-s", "svc", "-x", "*"}, "y\n");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(has(r.out, ": 3\n")) << r.out;
  EXPECT_TRUE(has(r.out, "ABCDEFGHIJ\n"));
  std::vector<std::string> deleted;
  for (const FakeApiCall &c : fakeApi().calls)
    if (c.name == "QSXDELETEINDEX") deleted.push_back(c.request);
  // The list prints "ABCDEFGHIJ" in full, but the request for its deletion carries the first 8
  // characters.
  EXPECT_EQ(deleted, (std::vector<std::string>{atom(60, "ABCDEFGH"), atom(60, "IX2"),
                                               atom(60, "IX3")}));

  // A failed deletion ends the run; the ones before it stay done.
  fakeApi().reset();
  fakeApi().script["QSXLISTINDEXES"] = {{1, block("A") + block("B") + block("C")}, {0, ""}};
  // A succeeds, B answers 64 and C is never tried, which leaves two recorded deletions.
  fakeApi().script["QSXDELETEINDEX"] = {{0, ""}, {64, ""}};
  r = runBody(runIndexDelete, {"kovixdel", "-s", "svc", "-x", "*"}, "y\n");
  EXPECT_EQ(r.code, 64);
  EXPECT_EQ(count(fakeApi().names(), "QSXDELETEINDEX"), 2);
}

}  // namespace
