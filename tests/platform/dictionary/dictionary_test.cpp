// The dictionary library through its exported entry points: services and search paths, opening
// dictionaries, the word requests and their replies, the text analysis and its token stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/dictionary/lxclient.h"
#include "tests/support/testutil.h"

namespace {

const std::string kFixtures = std::string(KOV_FIXTURE_DIR) + "/dictionary/";

// A word reply as "pos=text,text; pos=text": lemmas of the lemma layout, or spellings of the
// form layout.
std::string paradigmText(const uint8_t *r, bool formLayout) {
  std::string out;
  size_t at = 1 + r[0];
  const unsigned records = r[at++];
  for (unsigned p = 0; p < records; ++p) {
    const unsigned pos = r[at + 7], n = r[at + 12];
    at += 13;
    out += (p ? "; " : "") + std::to_string(pos) + "=";
    std::string texts;
    for (unsigned i = 0; i < n; ++i) {
      const unsigned spellings = formLayout ? r[at + 2] : 1;
      at += formLayout ? 3 : 0;  // form id and spelling count
      for (unsigned s = 0; s < spellings; ++s) {
        texts += (texts.empty() ? "" : ",") + lxUtf8(r + at + 1, r[at]);
        at += 1 + r[at];
      }
      if (formLayout) at += 1 + 4u * r[at];  // the form's masks
    }
    out += texts;
    if (!formLayout) at += 1 + 4u * r[at];  // the record's masks
  }
  return out;
}
std::string lemmaText(const uint8_t *r) { return paradigmText(r, false); }
std::string formsText(const uint8_t *r) { return paradigmText(r, true); }

// A synonym reply as "type:data ..." (part of speech as a number, texts as UTF-8).
std::string synonymText(const uint8_t *r, unsigned count) {
  std::string out;
  size_t at = 0;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned type = r[at], length = lxHost16(r + at + 1);
    const uint8_t *data = r + at + 3;
    out += (i ? " " : "") + std::to_string(type);
    if (type == 2) out += ":" + std::to_string(data[0]);
    if (type == 1 || type == 7) out += ":" + lxUtf8(data, length);
    if (type == 6) out += ":" + std::string(1, static_cast<char>(data[1])) + std::to_string(data[0]) + ":" +
                          lxUtf8(data + 3, length - 3);
    at += 3 + length;
  }
  return out;
}

TEST(LxService, EntryPointsHandlesAndSearchPath) {
  for (unsigned ordinal : {1u, 3u, 5u, 6u, 7u, 8u, 9u, 12u, 14u, 15u, 16u, 17u, 21u, 25u})
    EXPECT_NE(zprnl27wEntry(ordinal), nullptr) << ordinal;
  for (unsigned ordinal : {0u, 2u, 4u, 10u, 13u, 26u, 513u}) EXPECT_EQ(zprnl27wEntry(ordinal), nullptr) << ordinal;
  EXPECT_EQ(reinterpret_cast<LxRequestFn>(zprnl27wEntry(LX_ORD_REQUEST))(nullptr), LX_RC_INVALID_ADDRESS);

  LxClient lx;
  ASSERT_EQ(lx.startRc, LX_RC_OK);
  EXPECT_NE(lx.handle, 0);
  {
    LxClient other;  // each start makes its own service
    EXPECT_NE(other.handle, lx.handle);
  }
  // The default search path is the dictionary folder beside the library.
  const std::string dflt = lx.path();
  EXPECT_EQ(dflt.substr(dflt.size() < 10 ? 0 : dflt.size() - 10), "/lib/dict/");
  EXPECT_TRUE(fileExists(dflt + "us.dic"));
  const uint8_t dictionary = lx.open("us.dic");
  EXPECT_NE(dictionary, 0);
  EXPECT_EQ(lx.setPath("/a;/b/"), LX_RC_OK);
  EXPECT_EQ(lx.path(), "/a;/b/");
  EXPECT_EQ(lx.setPath(std::string(5000, 'x')), 123);
  EXPECT_EQ(lx.path(), "/a;/b/");

  // Requests the library does not serve, and a request on an ended or unknown service.
  for (uint16_t func : {258, 769, 25, 1, 600}) {
    SCOPED_TRACE(func);
    lx.cb.func_code = func;
    EXPECT_EQ(lx.send(), LX_RC_INVALID_FUNCTION);
    EXPECT_EQ(lx.cb.returnCode, LX_RC_INVALID_FUNCTION);
  }
  lx.cb.serviceHandle = 999;
  EXPECT_EQ(lx.word(LX_FUNC_LEMMAS, "mice", 0), LX_RC_INVALID_SERVICE);
  const char *path = nullptr;
  EXPECT_EQ(lx.calls.getPath(999, &path), LX_RC_INVALID_SERVICE);
  EXPECT_EQ(lx.calls.setPath(0, "/x"), LX_RC_INVALID_SERVICE);
  lx.cb.serviceHandle = lx.handle;
}

TEST(LxOpen, KindsTokensSearchAndMissingFiles) {
  LxClient lx;
  KovTempDir empty;
  ASSERT_EQ(lx.setPath(empty.path() + ";;" + kFixtures.substr(0, kFixtures.size() - 1)), LX_RC_OK);
  struct Case {
    const char *name;
    uint8_t kind;
  } cases[] = {{"us.dic", 0}, {"deutsch2.dic", 10}, {"us.abr", 5}, {"deutsch.abr", 5}};
  std::vector<uint8_t> numbers;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t token[12];
    std::memset(token, 0xFF, sizeof token);
    ASSERT_EQ(lx.open(c.name, token), LX_RC_OK);
    EXPECT_EQ(token[1], c.kind);
    EXPECT_NE(token[0], 0);
    for (uint8_t n : numbers) EXPECT_NE(token[0], n);
    numbers.push_back(token[0]);
  }
  // A missing file: 49 and a zero token. A name with a directory part is opened there only.
  for (const std::string &name : std::vector<std::string>{"nosuch.dic", "dict/us.dic", empty.path() + "us.dic"}) {
    SCOPED_TRACE(name);
    uint8_t token[12];
    std::memset(token, 0xFF, sizeof token);
    EXPECT_EQ(lx.open(name, token), LX_RC_FILE_NOT_FOUND);
    EXPECT_EQ(hexOf(token, 12), "00 00 00 00 00 00 00 00 00 00 00 00");
  }
  EXPECT_NE(lx.open(kFixtures + "us.dic"), 0);
  uint8_t token[12];
  lx.cb.replySize = 11;
  lx.cb.func_code = LX_FUNC_OPEN;
  lx.cb.replyArea = token;
  EXPECT_EQ(lx.send(), LX_RC_REPLY_TOO_SMALL);

  // Closing: each open token once; a closed token no longer names a dictionary.
  for (uint8_t n : numbers) EXPECT_EQ(lx.close(n), LX_RC_OK);
  EXPECT_EQ(lx.close(numbers[0]), LX_RC_INVALID_DICTIONARY_TOKEN);
  EXPECT_EQ(lx.word(LX_FUNC_LEMMAS, "mice", numbers[0]), LX_RC_INVALID_DICTIONARY_TOKEN);
  lx.cb.func_code = LX_FUNC_CLOSE;
  lx.cb.dictionaryCount = 0;
  EXPECT_EQ(lx.send(), LX_RC_INVALID_TOKEN_COUNT);
}

TEST(LxOpen, MalformedDictionariesAreRefusedWhole) {
  struct Case {
    const char *name, *source;
    uint16_t rc;
  } cases[] = {
      {"good", "# comment\r\nstemmer english\r\n\r\n[lemma]\r\nmice\tmouse\t2\r\n[compound]\nab\ta+b\n", LX_RC_OK},
      {"missing field", "[lemma]\nmice\tmouse\n", LX_RC_BAD_DICTIONARY},
      {"bad part of speech", "[lemma]\nmice\tmouse\t16\n", LX_RC_BAD_DICTIONARY},
      {"empty lemma", "[lemma]\nmice\tmouse|\t2\n", LX_RC_BAD_DICTIONARY},
      {"no section", "mice\tmouse\t2\n", LX_RC_BAD_DICTIONARY},
      {"unknown section", "[lemmas]\nmice\tmouse\t2\n", LX_RC_BAD_DICTIONARY},
      {"parts do not spell the word", "[compound]\nhaustür\thaus+tor\n", LX_RC_BAD_DICTIONARY},
      {"parts longer than the word", "[compound]\nhaus\thaus+tür\n", LX_RC_BAD_DICTIONARY},
      {"one part", "[compound]\nhaus\thaus\n", LX_RC_BAD_DICTIONARY},
      {"unknown stemmer", "stemmer klingon\n", LX_RC_BAD_DICTIONARY},
      {"stemmer inside a section", "[lemma]\nstemmer english\n", LX_RC_BAD_DICTIONARY},
      {"invalid UTF-8", "[lemma]\nm\xff\tmouse\t2\n", LX_RC_BAD_DICTIONARY},
      {"word too long", nullptr, LX_RC_BAD_DICTIONARY},
      {"synonyms missing", "[synonym]\nbig\t3\tsize\n", LX_RC_BAD_DICTIONARY},
      {"zero byte", "[lemma]\nmi\0ce\tmouse\t2\n", LX_RC_BAD_DICTIONARY},
  };
  KovTempDir dir;
  LxClient lx;
  ASSERT_EQ(lx.setPath(dir.path()), LX_RC_OK);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string source = c.source ? std::string(c.source) : "[lemma]\n" + std::string(128, 'a') + "\ta\t2\n";
    if (std::string(c.name) == "zero byte") source = std::string("[lemma]\nmi\0ce\tmouse\t2\n", 22);
    ASSERT_TRUE(writeFileBytes(dir.file("t.dic"), source));
    uint8_t token[12];
    EXPECT_EQ(lx.open("t.dic", token), c.rc);
    if (c.rc != LX_RC_OK) {
      EXPECT_EQ(token[0], 0);
    } else {
      EXPECT_EQ(lx.close(token[0]), LX_RC_OK);
    }
  }
}

TEST(LxWord, LemmaReplies) {
  LxClient lx;
  ASSERT_EQ(lx.setPath(kFixtures), LX_RC_OK);
  const uint8_t us = lx.open("us.dic"), de = lx.open("deutsch.dic"), de2 = lx.open("deutsch2.dic");
  ASSERT_TRUE(us && de && de2);

  // Byte for byte: word, one paradigm of code "NOUN" (code page 500), part of speech 2, parse
  // code 0, paradigm number 1 (host order), one lemma, no masks.
  ASSERT_EQ(lx.word(LX_FUNC_LEMMAS, "mice", us), LX_RC_OK);
  EXPECT_EQ(compactHex(lx.reply, 35), "08006d0069006300650" "1d5d6e4d5404040" "02" "0000" "0100" "01"
                                      "0a006d006f007500730065" "00");

  const std::string tooLong(128, 'a');
  struct Case {
    const char *word;
    uint8_t first, second;
    uint16_t rc;
    const char *lemmas;
  } cases[] = {
      {"MICE", us, 0, LX_RC_OK, "2=mouse"},                   // letter case ignored
      {"run", us, 0, LX_RC_OK, "1=run; 2=run"},               // one record per line
      {"saw", us, 0, LX_RC_OK, "1=see,saw"},                  // one record with two lemmas
      {"häuser", de, de2, LX_RC_OK, "2=Haus; 13=Häuser"},     // main, then secondary
      {"Häuser", 0, de2, LX_RC_OK, "13=Häuser"},
      {"xyzzy", us, 0, LX_RC_WORD_NOT_FOUND, ""},
      {"mice", 0, 0, LX_RC_WORD_NOT_FOUND, ""},
      {"", us, 0, LX_RC_INVALID_WORD, ""},
      {tooLong.c_str(), us, 0, LX_RC_INVALID_WORD, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(lx.word(LX_FUNC_LEMMAS, c.word, c.first, c.second), c.rc);
    if (c.rc == LX_RC_OK) {
      EXPECT_EQ(lemmaText(lx.reply), c.lemmas);
    } else {
      EXPECT_EQ(compactHex(lx.reply, 2), "0000");  // an empty reply
    }
  }

  // A reply that does not fit: 93 over an empty reply.
  EXPECT_EQ(lx.word(LX_FUNC_LEMMAS, "mice", us, 0, 6011, 34), LX_RC_REPLY_TOO_SMALL);
  EXPECT_EQ(compactHex(lx.reply, 3), "0000ee");
  EXPECT_EQ(lx.word(LX_FUNC_LEMMAS, "mice", us, 0, 6011, 35), LX_RC_OK);

  // Input checks.
  EXPECT_EQ(lx.word(LX_FUNC_LEMMAS, "mice", us, 0, 9999), LX_RC_INVALID_LANGUAGE);
  lx.cb.codePage = 850;
  EXPECT_EQ(lx.send(), LX_RC_CODE_PAGE);
  lx.cb.codePage = LX_CODE_PAGE_UCS2;
  lx.cb.language = 6011;
  lx.element.length = 3;
  EXPECT_EQ(lx.send(), LX_RC_INVALID_ELEMENT_FORMAT);
  lx.cb.elements = nullptr;
  EXPECT_EQ(lx.send(), LX_RC_MISSING_ELEMENTS);
  lx.cb.replyArea = nullptr;
  EXPECT_EQ(lx.send(), LX_RC_MISSING_REPLY_AREA);
  // A closing zero unit is not part of the word.
  lx.word(LX_FUNC_LEMMAS, "mice", us);
  lx.wordText += std::string(2, '\0');
  lx.element.text = lx.wordText.data();
  lx.element.length = static_cast<uint16_t>(lx.wordText.size());
  EXPECT_EQ(lx.send(), LX_RC_OK);
  EXPECT_EQ(lemmaText(lx.reply), "2=mouse");
}

TEST(LxWord, StemmerGivesLemmasTheFileLacks) {
  LxClient lx;  // the default set: "us" has a stemmer line and no entries
  const uint8_t us = lx.open("us.dic");
  ASSERT_NE(us, 0);
  ASSERT_EQ(lx.word(LX_FUNC_LEMMAS, "running", us), LX_RC_OK);
  EXPECT_EQ(lemmaText(lx.reply), "15=run");
  ASSERT_EQ(lx.word(LX_FUNC_LEMMAS, "Houses", us), LX_RC_OK);
  EXPECT_EQ(lemmaText(lx.reply), "15=hous");
  // Forms, synonyms and decompositions have no stemmer.
  EXPECT_EQ(lx.word(LX_FUNC_FORMS, "running", us), LX_RC_WORD_NOT_FOUND);
}

TEST(LxWord, FormsSynonymsAndDecompositions) {
  LxClient lx;
  ASSERT_EQ(lx.setPath(kFixtures), LX_RC_OK);
  const uint8_t us = lx.open("us.dic"), de = lx.open("deutsch.dic");
  ASSERT_TRUE(us && de);

  struct FormCase {
    const char *word;
    uint16_t rc;
    const char *forms;
  } forms[] = {
      {"mice", LX_RC_OK, "2=mice,mouse"},                  // through the form's lemma
      {"Mouse", LX_RC_OK, "2=mice,mouse"},                 // a lemma itself
      {"ran", LX_RC_OK, "1=running,ran,run"},
      {"run", LX_RC_OK, "1=running,ran,run; 2=run"},
      {"xyzzy", LX_RC_WORD_NOT_FOUND, ""},
  };
  for (const FormCase &c : forms) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(lx.word(LX_FUNC_FORMS, c.word, us), c.rc);
    if (c.rc == LX_RC_OK) {
      EXPECT_EQ(formsText(lx.reply), c.forms);
    }
  }

  // Synonyms: parts of speech, then senses in order of appearance, the sense context first.
  ASSERT_EQ(lx.word(LX_FUNC_SYNONYMS, "Big", us), LX_RC_OK);
  EXPECT_EQ(synonymText(lx.reply, lx.cb.replyElementCount),
            "1:Big 2:3 3 6:C1:of size 7:large 7:huge 7:great 3 7:major 2:4 3 7:loudly");
  EXPECT_EQ(lx.word(LX_FUNC_SYNONYMS, "small", us), LX_RC_NO_AID);
  EXPECT_EQ(lx.cb.replyElementCount, 0);
  EXPECT_EQ(lx.word(LX_FUNC_SYNONYMS, "Big", us, 0, 6011, 20), LX_RC_REPLY_TOO_SMALL);
  EXPECT_EQ(lx.cb.replyElementCount, 0);

  // Decomposition of "Haustür": one decomposition (language 4841) of two components at 0 and
  // 4, lengths 4 and 3, each followed by as many text bytes as its length.
  ASSERT_EQ(lx.word(LX_FUNC_DECOMPOSE, "Haustür", de, 0, 4841), LX_RC_OK);
  EXPECT_EQ(compactHex(lx.reply, 20), "0100" "e912" "02" "00000004" "48617573" "04000003" "74fc72");
  ASSERT_EQ(lx.word(LX_FUNC_DECOMPOSE, "HAUSTÜRSCHLÜSSEL", de, 0, 4841), LX_RC_OK);
  EXPECT_EQ(lxHost16(lx.reply), 2);
  EXPECT_EQ(compactHex(lx.reply + 4, 9), "03" "00000004" "48617573");
  EXPECT_EQ(lx.word(LX_FUNC_DECOMPOSE, "Haus", de, 0, 4841), LX_RC_NO_DECOMPOSITIONS);
  EXPECT_EQ(compactHex(lx.reply, 2), "0000");
}

TEST(LxAnalysis, WordsSentencesAndParagraphs) {
  LxClient lx;
  ASSERT_EQ(lx.setPath(kFixtures), LX_RC_OK);
  LxElements text({"Dr. Smith came.", "\n\n", "He left."});

  // Without abbreviations "Dr." ends a sentence; with "us.abr" loaded it does not.
  ASSERT_EQ(lx.analyze(text.list), LX_RC_OK);
  EXPECT_EQ(lx.tokens(), "Dr|.|<S>|Smith|came|.|<S>|<P>|He|left|.|<S>");
  const uint8_t abr = lx.open("us.abr");
  ASSERT_NE(abr, 0);
  ASSERT_EQ(lx.analyze(text.list), LX_RC_OK);
  const std::string all = lx.tokens();
  EXPECT_EQ(all, "Dr|.|Smith|came|.|<S>|<P>|He|left|.|<S>");
  // One 16-byte reply entry per token: kind, begin type, content type, flags, length, element,
  // offset. "Smith" is the third token: a word, upper case first, 10 bytes at offset 8.
  EXPECT_EQ(compactHex(lx.reply + 32, 16), "0100" "0200" "0300" "0000" "0a00" "0000" "08000000");
  // Request 257 reads neither language nor dictionaries, and no open abbreviation list holds a
  // sentence end back; its stream continues like that of 259.
  ASSERT_EQ(lx.analyze(text.list, 0, 64, 0), LX_RC_INVALID_LANGUAGE);
  lx.cb.func_code = LX_FUNC_ANALYZE1;
  lx.cb.dictionaryCount = 1;
  lx.cb.dictionaryToken = 99;
  ASSERT_EQ(lx.send(), LX_RC_REPLY_FULL);
  std::string plain = lx.tokens();
  lx.cb.continuation = 1;
  ASSERT_EQ(lx.send(), LX_RC_REPLY_FULL);
  plain += "|" + lx.tokens();
  ASSERT_EQ(lx.send(), LX_RC_OK);
  EXPECT_EQ(plain + "|" + lx.tokens(), "Dr|.|<S>|Smith|came|.|<S>|<P>|He|left|.|<S>");

  // A 64-byte reply area holds four tokens: 76, then continuations give the rest in order.
  ASSERT_EQ(lx.analyze(text.list, 0, 64), LX_RC_REPLY_FULL);
  std::string pieces = lx.tokens();
  uint16_t rc;
  int rounds = 0;
  while ((rc = lx.analyze(text.list, 1, 64)) == LX_RC_REPLY_FULL && ++rounds < 10) pieces += "|" + lx.tokens();
  ASSERT_EQ(rc, LX_RC_OK);
  pieces += "|" + lx.tokens();
  EXPECT_EQ(pieces, all);
  EXPECT_EQ(rounds, 1);
  // However the stream is cut, every token comes once and in order.
  for (size_t size = 16; size <= 192; size += 16) {
    SCOPED_TRACE(size);
    std::string joined;
    rc = lx.analyze(text.list, 0, size);
    for (int round = 0; round < 20; ++round) {
      joined += (joined.empty() ? "" : "|") + lx.tokens();
      if (rc != LX_RC_REPLY_FULL) break;
      rc = lx.analyze(text.list, 1, size);
    }
    EXPECT_EQ(rc, LX_RC_OK);
    EXPECT_EQ(joined, all);
  }
  // Once done, or on another element list, there is nothing to continue.
  EXPECT_EQ(lx.analyze(text.list, 1, 64), LX_RC_VALUES_CHANGED);
  LxElements other({"x"});
  ASSERT_EQ(lx.analyze(text.list, 0, 64), LX_RC_REPLY_FULL);
  EXPECT_EQ(lx.analyze(other.list, 1, 64), LX_RC_VALUES_CHANGED);
  EXPECT_EQ(lx.cb.firstToken, 0);

  struct Case {
    std::vector<std::string> parts;
    const char *tokens;
  } cases[] = {
      {{"Mr. and Mrs. Smith!", "\n", "Is it 3.5 e.g. here? Yes."},
       "Mr|.|and|Mrs|.|Smith|!|<S>|<L>|Is|it|3.5|e.g|.|here|?|<S>|Yes|.|<S>"},
      {{"He said \"Stop.\" Then left"}, "He|said|\"|Stop|.|\"|<S>|Then|left"},
      {{"Title", "\n\n", "", "\n\n", "Body"}, "Title|<S>|<P>|<P>|Body"},
      {{"Wait... now"}, "Wait|.|.|.|now"},
      {{}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tokens);
    LxElements e(c.parts);
    ASSERT_EQ(lx.analyze(e.list), LX_RC_OK);
    EXPECT_EQ(lx.tokens(), c.tokens);
  }
}

TEST(LxAnalysis, TokenCallsAndBadInput) {
  LxClient lx;
  LxElements text({"Ab 42 ÄRGER."});
  ASSERT_EQ(lx.analyze(text.list), LX_RC_OK);
  const LxCalls &c = lx.calls;
  struct Expect {
    uint32_t begin;
    uint16_t content;
    const char *keyword;
  } expect[] = {{LX_TYPE_UPPER, LX_TYPE_UPPER | LX_TYPE_LOWER, "ab"},
                {LX_TYPE_NUMERIC, LX_TYPE_NUMERIC, "42"},
                {LX_TYPE_UPPER, LX_TYPE_UPPER, "ärger"},
                {LX_TYPE_PUNCTUATION, LX_TYPE_PUNCTUATION, "."}};
  uint16_t token = lx.cb.firstToken;
  for (const Expect &e : expect) {
    SCOPED_TRACE(e.keyword);
    uint32_t begin = 0;
    uint16_t content = 0, n = 0, property = 0, id = 0;
    const void *p = nullptr;
    EXPECT_EQ(c.beginType(lx.handle, token, &begin), LX_RC_OK);
    EXPECT_EQ(begin, e.begin);
    EXPECT_EQ(c.contentType(lx.handle, token, &content), LX_RC_OK);
    EXPECT_EQ(content, e.content);
    // The text lies in the caller's element.
    ASSERT_EQ(c.text(lx.handle, token, &p), LX_RC_OK);
    ASSERT_EQ(c.length(lx.handle, token, 1, &n), LX_RC_OK);
    const auto *base = static_cast<const uint8_t *>(text.list[0].text);
    EXPECT_TRUE(p >= base && static_cast<const uint8_t *>(p) + n <= base + text.list[0].length);
    // Property "CKWD": the keyword record, text address first and length at byte 10.
    ASSERT_EQ(c.firstProperty(lx.handle, token, 0, &property), LX_RC_OK);
    EXPECT_EQ(c.firstProperty(lx.handle, token, 0x3002, &property), LX_RC_END_OF_PROPERTIES);
    ASSERT_EQ(c.firstProperty(lx.handle, token, LX_PROP_CKWD, &property), LX_RC_OK);
    ASSERT_EQ(c.value(lx.handle, property, &id, &p), LX_RC_OK);
    EXPECT_EQ(id, LX_PROP_CKWD);
    const auto *record = static_cast<const uint8_t *>(p);
    const void *keyword = nullptr;
    std::memcpy(&keyword, record, sizeof keyword);
    EXPECT_EQ(lxUtf8(keyword, lxHost16(record + 10)), e.keyword);
    EXPECT_EQ(c.nextProperty(lx.handle, property, 0, &property), LX_RC_END_OF_PROPERTIES);
    if (c.next(lx.handle, token, &token) != LX_RC_OK) break;
  }
  EXPECT_EQ(c.next(lx.handle, token, &token), LX_RC_END_OF_INPUT);
  uint16_t n = 0;
  EXPECT_EQ(c.length(lx.handle, token, 2, &n), LX_RC_ILLEGAL_VALUE);
  EXPECT_EQ(c.length(lx.handle, 99, 1, &n), LX_RC_INVALID_TOKEN);
  EXPECT_EQ(c.length(lx.handle, 0, 1, &n), LX_RC_INVALID_TOKEN);
  EXPECT_EQ(c.length(lx.handle, 1, 1, nullptr), LX_RC_INVALID_ADDRESS);
  EXPECT_EQ(c.length(999, 1, 1, &n), LX_RC_INVALID_SERVICE);

  // Bad element lists and reply areas; each leaves no token stream behind.
  struct Bad {
    const char *name;
    uint8_t kind;
    uint16_t length;
    size_t replySize;
    uint16_t codePage, language, rc;
  } bad[] = {
      {"element kind", 3, 2, 4096, LX_CODE_PAGE_UCS2, 6011, LX_RC_INVALID_ELEMENT_TYPE},
      {"odd length", 1, 3, 4096, LX_CODE_PAGE_UCS2, 6011, LX_RC_INVALID_ELEMENT_FORMAT},
      {"reply too small", 1, 2, 15, LX_CODE_PAGE_UCS2, 6011, LX_RC_REPLY_TOO_SMALL},
      {"code page", 1, 2, 4096, 850, 6011, LX_RC_CODE_PAGE},
      {"language", 1, 2, 4096, LX_CODE_PAGE_UCS2, 0, LX_RC_INVALID_LANGUAGE},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    std::vector<LX_ELEMENT> list = text.list;
    list[0].kind = b.kind;
    list[0].length = b.length;
    ASSERT_EQ(lx.analyze(text.list), LX_RC_OK);  // a stream the bad request replaces
    lx.cb.replySize = static_cast<uint32_t>(b.replySize);
    lx.cb.codePage = b.codePage;
    lx.cb.language = b.language;
    lx.cb.elements = list.data();
    EXPECT_EQ(lx.send(), b.rc);
    EXPECT_EQ(lx.cb.firstToken, 0);
    EXPECT_EQ(c.length(lx.handle, 1, 1, &n), LX_RC_INVALID_TOKEN);
  }
}

// Every language of the table loads from the default set: the main dictionary, the secondary
// one and the abbreviation file where the language has them.
TEST(LxDefaultSet, EveryLanguageLoads) {
  struct Row {
    uint16_t number;
    const char *base, *secondary;
    bool abbreviations;
  } rows[] = {
      {2511, "arabic", nullptr, false},   {14122, "norbok", nullptr, true},  {14134, "nornyn", nullptr, false},
      {14138, "norbok", "nornyn", true},  {16072, "brasil", nullptr, false}, {7013, "canadien", nullptr, true},
      {3820, "catala", nullptr, false},   {4030, "cht", nullptr, false},     {4714, "dansk", nullptr, true},
      {14034, "nederlnd", nullptr, true}, {6754, "suomi", nullptr, false},   {4841, "deutsch", "deutsch2", true},
      {8422, "hebrew", nullptr, true},    {9752, "islensk", nullptr, false}, {9771, "italiano", nullptr, true},
      {7011, "francais", nullptr, true},  {16077, "portugal", nullptr, false}, {6156, "espana", nullptr, true},
      {18835, "svensk", nullptr, true},   {4839, "dschweiz", nullptr, true}, {5997, "uk", nullptr, true},
      {6011, "us", nullptr, true},        {17919, "russian", nullptr, true}, {4029, "chs", nullptr, false},
      {19311, "thai", nullptr, true},
  };
  LxClient lx;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.base);
    uint8_t token[12];
    ASSERT_EQ(lx.open(std::string(r.base) + ".dic", token), LX_RC_OK);
    EXPECT_EQ(token[1], 0);
    const uint8_t main = token[0];
    if (r.secondary) {
      ASSERT_EQ(lx.open(std::string(r.secondary) + ".dic", token), LX_RC_OK);
      EXPECT_EQ(lx.close(token[0]), LX_RC_OK);
    }
    if (r.abbreviations) {
      ASSERT_EQ(lx.open(std::string(r.base) + ".abr", token), LX_RC_OK);
      EXPECT_EQ(token[1], 5);
      EXPECT_EQ(lx.close(token[0]), LX_RC_OK);
    }
    // The language is known: a word gets its stem, or is not found.
    const uint16_t rc = lx.word(LX_FUNC_LEMMAS, "zzz", main, 0, r.number);
    EXPECT_TRUE(rc == LX_RC_OK || rc == LX_RC_WORD_NOT_FOUND) << rc;
    EXPECT_EQ(lx.close(main), LX_RC_OK);
  }
}

} // namespace
