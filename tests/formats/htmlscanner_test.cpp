// The markup scanners: references and entities, comments, preformatted text, inline and section
// tags, the token bound, the EBCDIC form, and the tables.
#include <gtest/gtest.h>

#include <string>

#include "formats/htmltables.h"
#include "services/config/docmodel.h"
#include "services/records/string.h"
#include "tests/formats/fmtreaders.h"

namespace {

// Reads the document twice, in tiny pieces and in one go, and returns the print after checking
// that both agree. The reader name must stand in the reader table, since the row is dereferenced
// unchecked. With ccsid 0 the reader's own default applies.
std::string printOf(const char *reader, const std::string &bytes, uint16_t ccsid = 0) {
  const FmtReaderRow *row = fmtFindReader(reader);
  // The model object comes from a shared helper, so the model named fuzz is activated again before
  // each pair of runs. The section numbers expected in this file depend on it.
  QSXDocumentModel *model = fmtFuzzModel();
  (void)model->setDocumentModel("fuzz");
  // Segments of 5 bytes and blocks of 7 split tags, references and comments at changing places, so
  // a scanner that loses state at an input boundary prints something else than the whole run
  // below. The added zero byte is the one a document library puts at the end.
  FmtRunResult r = fmtRun(*row, bytes + std::string(1, '\0'), 5, 7, ccsid, 6011, model);
  FmtRunResult whole = fmtRun(*row, bytes + std::string(1, '\0'), 65535, 0, ccsid, 6011, model);
  EXPECT_EQ(whole.print, r.print);
  EXPECT_EQ(r.reason, "CD099");
  return r.print;
}

// Builds the line the print holds for one paragraph: para("ab") gives 0073=819 0074=6011 01B8="ab"
// section=1. The text must be in printed form, where a byte such as E9 stands as the four
// characters \xE9, hence the doubled backslashes in the cases.
std::string para(const std::string &text, unsigned ccsid = 819, unsigned section = 1) {
  return "0073=" + std::to_string(ccsid) + " 0074=6011 01B8=\"" + text + "\" section=" +
         std::to_string(section) + "\n";
}

// Turns a literal in the system code page into code page 500. Bytes that are already EBCDIC, such
// as the line ends 15 and 25, must be joined on outside this call, or they would be converted as
// well.
std::string ebcdic(const std::string &s) {
  QSXString e(s.data(), QSX_CCSID_SYSTEM, s.size());
  e.convertToCodepage500();
  return e.text();
}

// Covers the single-byte form. A named entity that is written moves the paragraph from CCSID 819
// to 923, while a numeric reference leaves it at 819: "caf&eacute;" prints with 923 and "&#233;"
// with 819, though both give byte E9. Entities that write nothing, or that are unknown, leave it
// at 819 too.
TEST(HtmlScanner, AsciiTokens) {
  struct Case {
    const char *name;
    std::string in, out;
    // Zero lets the reader choose; 850 is a page the entity table does not serve, so there the
    // entity stays in the text as it was typed.
    uint16_t ccsid;
  } cases[] = {
      {"entity", "caf&eacute;", para("caf\\xE9", 923), 0},
      {"decimal reference", "&#233;", para("\\xE9"), 0},
      {"hex reference", "&#x41;&#X42;", para("AB"), 0},
      // A reference the page cannot hold, or one too long, separates words; never a word itself.
      {"reference above 255", "a&#8364;x&#8212;y", para("a x y"), 0},
      {"reference too long", "a&#0000000000000065;b", para("a b"), 0},
      {"copy and reg", "&copy;&COPY;&reg;&REG;", para("\\xA9\\xA9\\xAE\\xAE", 923), 0},
      {"entities that write nothing", "a&M;&O;&P;b", para("ab"), 0},
      {"unknown entity separates, soft hyphen not", "a&mdash;b&shy;c", para("a bc"), 0},
      {"processing instruction", "<?xml version=\"1.0\"?>a<?php x ?>b", para(" a b"), 0},
      {"script and style content", "a<script type=\"x\">if (a<b) div()</script>b<STYLE>p{}</Style >c",
       para("a b c"), 0},
      {"script closed in its start tag", "a<script src=\"x\"/>b", para("a b"), 0},
      {"encoding META writes nothing", "<meta charset=\"utf-8\"><META HTTP-EQUIV=x content=\"text/html\">a",
       para("a"), 0},
      {"entity outside the table's CCSIDs", "&eacute;", para("&eacute;", 850), 850},
      {"comment holding >", "a<!-- b > c -->d", para("ad"), 0},
      {"comment to the end", "a<!-- b > c", para("a"), 0},
      {"blank line outside PRE", "a\n\nb", para("a b"), 0},
      {"blank line inside PRE", "<PRE>a\nb\n\nc</PRE>", para("a\\x0Ab") + para("c"), 0},
      {"inline tags keep the word", "wo<B>r</B>d <font>x</font>", para("word x"), 0},
      {"unknown tag is a blank", "a<x-y>b<blink>c", para("a b c"), 0},
      {"title section", "a<TITLE>The t</TITLE>b", para("a") + para("The t", 819, 3) + para("b"), 0},
      {"section by the model", "a<body>b</body>c", para("a") + para("b", 819, 4) + para("c"), 0},
      {"paragraph tag", "a<P>b<p>c", para("a") + para("b") + para("c"), 0},
      {"heading", "a<h2>H</h2>b", para("a") + para("H") + para("b"), 0},
      {"lone characters", "a<>b>>c & d <1", para("a<>b>>c & d <1"), 0},
      {"zero bytes are not written", std::string("a\0b", 3), para("ab"), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printOf("html", c.in, c.ccsid), c.out);
  }
}

// A page as a reader sees it: META names and contents are no text; inline elements join the text
// around them; block elements close the paragraph (an empty line: the sentence ends), so no
// phrase runs from one list item or table cell into the next.
TEST(HtmlScanner, PageAsAReaderSeesIt) {
  // The start tag carries an attribute and the word is split at both tags, so a blank written for
  // either tag, or attribute text let through, would break up "Zqitalic". Some names are repeated
  // in upper case because both spellings must be known.
  for (const char *tag : {"i", "em", "span", "a", "code", "sub", "sup", "u", "small", "tt", "kbd",
                          "abbr", "s", "mark", "b", "strong", "font", "I", "SPAN", "acronym", "big",
                          "q", "cite", "dfn", "samp", "var", "strike", "bdo", "time", "ins", "del",
                          "label", "data", "output", "bdi", "ruby", "ACRONYM"}) {
    SCOPED_TRACE(tag);
    const std::string t(tag);
    EXPECT_EQ(printOf("html", "Zq<" + t + " class=\"k\">ital</" + t + ">ic"), para("Zqitalic"));
  }
  // Both the start and the end tag of a block must close the paragraph, which gives three of them.
  // The blanks beside the tags stay with their own side, so the first text ends in a blank and the
  // last begins with one.
  for (const char *tag : {"p", "div", "li", "td", "th", "tr", "h1", "h6", "pre", "blockquote", "dt",
                          "dd", "DIV", "LI", "section", "article", "nav", "header", "footer",
                          "main", "aside", "figure", "figcaption", "details", "summary", "dl",
                          "form", "fieldset", "address", "caption", "ul", "ol", "SECTION"}) {
    SCOPED_TRACE(tag);
    const std::string t(tag);
    EXPECT_EQ(printOf("html", "one <" + t + " id=\"x\">two</" + t + "> three"),
              para("one ") + para("two") + para(" three"));
  }
  // Section numbers follow the nesting of tags: a TITLE inside HEAD prints section 2, while the
  // TITLE standing alone in AsciiTokens prints 3. The list case also shows that line ends between
  // items make no paragraph of their own.
  struct Case {
    const char *name;
    std::string in, out;
  } cases[] = {
      {"meta names and contents",
       "<head><title>T</title><meta name=\"generator\" content=\"Docutils 0.19\" />"
       "<META name=\"viewport\" content=\"width=device-width\"></head><body>x</body>",
       para("T", 819, 2) + para("x", 819, 4)},
      {"line and rule breaks", "a<br>b<br/>c<BR />d<hr>e", para("a") + para("b") + para("c") +
                                                              para("d") + para("e")},
      {"list items", "<ul>\n<li>alpha</li>\n<li>beta</li>\n</ul>",
       para("alpha") + para("beta")},
      {"table cells", "<table><tr><td>gamma</td><td>delta</td></tr></table>",
       para("gamma") + para("delta")},
      {"term and definition", "<dl><dt>term</dt><dd>what it is</dd></dl>",
       para("term") + para("what it is")},
      {"an acronym inside a word", "B<acronym title=\"x\">BU</acronym>s fail", para("BBUs fail")},
      {"HTML5 blocks", "<header>top</header><nav>menu</nav><main><article><section>one"
                       "</section><aside>side</aside></article></main><footer>end</footer>",
       para("top") + para("menu") + para("one") + para("side") + para("end")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printOf("html", c.in), c.out);
  }
}

// With CCSID 1208 references are written as UTF-8 and the paragraph keeps 1208 even after a named
// entity. Reference 8212 is U+2014 and becomes E2 80 94, where the single-byte form writes a
// blank. Zero, the surrogate D800 and 110000, one past the last code point, still become blanks.
TEST(HtmlScanner, Utf8) {
  struct Case {
    const char *name;
    std::string in, out;
  } cases[] = {
      {"text and byte-order mark", "\xEF\xBB\xBFL\xC3\xB6wis \xE2\x80\x9Clambda\xE2\x80\x9D",
       "L\\xC3\\xB6wis \\xE2\\x80\\x9Clambda\\xE2\\x80\\x9D"},
      {"entity and references", "Ziad&eacute; d&#233;jeuner &#xE9; &euro;",
       "Ziad\\xC3\\xA9 d\\xC3\\xA9jeuner \\xC3\\xA9 \\xE2\\x82\\xAC"},
      {"references above 255", "a&#8212;b&#x1F600;", "a\\xE2\\x80\\x94b\\xF0\\x9F\\x98\\x80"},
      {"references no character has", "a&#0;b&#xD800;c&#x110000;d", "a b c d"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printOf("html", c.in, 1208), para(c.out, 1208));
  }
}

TEST(HtmlScanner, TokenEndsAfter2048Bytes) {
  // The opening bracket counts toward the 2,048 bytes, so the token takes 2,047 of the 2,100
  // letters and 53 are left as text.
  std::string tag = "<" + std::string(2100, 'a') + ">x";
  // The token takes 2,048 bytes (an unknown tag: a blank); the rest of the would-be tag is text.
  EXPECT_EQ(printOf("html", tag), para(" " + std::string(53, 'a') + ">x"));
}

TEST(HtmlScanner, EbcdicFormGivesTheSameText) {
  // The print shows bytes that are printable in ASCII as characters, so EBCDIC 51 appears as Q and
  // the blank 40 as @. As in the ASCII form, a named entity changes the CCSID, here from 500 to
  // 924.
  EXPECT_EQ(printOf("ebcdichtml", ebcdic("caf&eacute; <B>x</B>")), para("\\x83\\x81\\x86Q@\\xA7", 924));
  // Numeric references name characters, not EBCDIC bytes: 233 becomes 51 and hex 41, the letter A,
  // becomes C1. Reference 8364 has no place in the page and leaves a blank.
  EXPECT_EQ(printOf("ebcdichtml", ebcdic("&#233;&#x41;&#8364;b")), para("Q\\xC1@\\x82", 500));
  // The two 15 bytes between TITLE and PRE add no paragraph, while the two 25 bytes inside PRE
  // form an empty line and split a from b.
  EXPECT_EQ(printOf("ebcdichtml", ebcdic("<TITLE>t</TITLE>") + "\x15\x15" + ebcdic("<pre>a") +
                                      "\x25\x25" + ebcdic("b</pre>")),
            para("\\xA3", 500, 3) + para("\\x81", 500) + para("\\x82", 500));
}

// Each table exists once per code page, and the order differs because EBCDIC places lower-case
// letters before upper-case ones. The exact sizes are pinned, so adding or removing an entry means
// changing the counts here.
TEST(HtmlTables, SortedInTheirCodePageOrder) {
  for (bool e : {false, true}) {
    SCOPED_TRACE(e ? "EBCDIC" : "ASCII");
    const std::vector<QSXHtmlTag> &tags = qsxHtmlTags(e);
    ASSERT_EQ(tags.size(), 164u);
    for (size_t i = 1; i < tags.size(); ++i) EXPECT_LT(tags[i - 1].name, tags[i].name);
    EXPECT_EQ(tags[0].name, e ? ebcdic("a") : "A"); // lower case first in EBCDIC
    const std::vector<QSXHtmlEntity> &ents = qsxHtmlEntities(e);
    EXPECT_EQ(ents.size(), e ? 82u : 87u);
    for (size_t i = 1; i < ents.size(); ++i)
      EXPECT_TRUE(std::string(ents[i - 1].name) < ents[i].name ||
                  static_cast<unsigned char>(ents[i - 1].name[1]) < static_cast<unsigned char>(ents[i].name[1]));
    for (const char *name : {"&eacute;", "&Yuml;", "&nbsp;", "&gt;"})
      EXPECT_NE(qsxFindHtmlEntity(e, e ? ebcdic(name) : name), nullptr) << name;
  }
  // Entity values are bytes of the table's own code page, not Unicode numbers: the euro sign is A4
  // here, not 20AC. The two tables also differ in content, as &times; is found only in the EBCDIC
  // one.
  EXPECT_EQ(qsxFindHtmlEntity(false, "&euro;")->value, 0xA4);
  EXPECT_EQ(qsxFindHtmlEntity(true, ebcdic("&times;"))->value, 0xBF);
  EXPECT_EQ(qsxFindHtmlEntity(false, "&times;"), nullptr);
  EXPECT_EQ(qsxFindHtmlTag(false, "pre")->start, QSX_TOK_PRE_ON);
  EXPECT_EQ(qsxFindHtmlTag(false, "Pre"), nullptr); // exact comparison
}

} // namespace
