// The dictionary wrapper against a recording fake of the library: life cycle, dictionary loading
// and its error reports, the dictionary slots, the search path and the fields of every request.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

#include "platform/textanalysis/errors.h"
#include "tests/plugins/jux/fakelibrary.h"

using Strings = std::vector<std::string>;

class JuxWrapperTest : public testing::Test {
protected:
  void SetUp() override { wrapper = std::make_unique<JuxWrapper>(4096, fake.table()); }
  // The calls after construction.
  std::vector<FakeCall> requests() const {
    return std::vector<FakeCall>(fake.calls.begin() + 1, fake.calls.end());
  }
  Strings logAfterStart() const {
    Strings l = fake.log();
    l.erase(l.begin());
    return l;
  }
  // The number of calls so far goes into the file name, so two opens of one kind get different
  // names as long as the record isn't cleared between them: kind 0 after one call is k0_1. The
  // token is returned by value and stays usable after the list is emptied.
  JuxDictionaryToken openKind(uint8_t kind) {
    const std::string name = "k" + std::to_string(kind) + "_" + std::to_string(fake.calls.size());
    fake.kindOfFile[name] = kind;
    EXPECT_EQ(wrapper->openDictionary(name.c_str(), 850, true), LX_RC_OK);
    return wrapper->getDictionaries().at(wrapper->getDictionaries().size() - 1);
  }

  // Declared before the wrapper, so destroyed after it: the wrapper's destructor still calls into
  // the fake to close the dictionaries and send the end request.
  FakeLibrary fake;
  std::unique_ptr<JuxWrapper> wrapper;
};

TEST_F(JuxWrapperTest, LoadLanguageOpensTheRowsFilesInOrder) {
  // The number after each file name is the code page it is opened with, which can differ within a
  // language: 850 for hebrew.dic, 862 for hebrew.abr. A requested file that a language lacks is no
  // error: 19311 asks for stop words and opens thai.dic alone.
  struct Case {
    uint16_t language;
    bool abbreviations, stopWords;
    Strings opens;
  } cases[] = {
      {4841, true, false, {"open deutsch.dic 850", "open deutsch2.dic 850", "open deutsch.abr 850"}},
      {4841, false, true, {"open deutsch.dic 850", "open deutsch2.dic 850", "open deutsch.stw 850"}},
      {8422, true, false, {"open hebrew.dic 850", "open hebrew.abr 862"}},
      {19311, false, true, {"open thai.dic 850"}},
      {2511, true, false, {"open arabic.dic 850"}},
      {17919, true, true, {"open russian.dic 850", "open russian.abr 866", "open russian.stw 866"}},
      {14138, false, false, {"open norbok.dic 850", "open nornyn.dic 850"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.language);
    fake.calls.clear();
    ZylClErrorInfo error;
    std::ostringstream log;
    ASSERT_EQ(wrapper->loadLanguage(c.language, error, c.abbreviations, c.stopWords, false, log),
              LX_RC_OK);
    // From the second case on, the load first closes the previous case's dictionaries, so the
    // record also holds close lines; the comparison picks out the open lines.
    Strings opens;
    for (const std::string &line : fake.log())
      if (line.rfind("open", 0) == 0) opens.push_back(line);
    EXPECT_EQ(opens, c.opens);
    EXPECT_EQ(wrapper->getDictionaries().size(), c.opens.size());
    for (const FakeCall &call : fake.calls) {
      if (call.func == LX_FUNC_OPEN) {
        EXPECT_EQ(call.cb.openFlag, 1);
      }
    }
    EXPECT_TRUE(log.str().empty());
    EXPECT_EQ(error.getMessage().getNumber(), 0u);
  }
}

TEST_F(JuxWrapperTest, LoadLanguageClosesTheEarlierLanguageFirstAndLogsWhenVerbose) {
  ZylClErrorInfo error;
  std::ostringstream log;
  ASSERT_EQ(wrapper->loadLanguage(4841, error, true, true, true, log), LX_RC_OK);
  EXPECT_EQ(log.str(),
            "Loading JUX main dict deutsch.dic\n"
            "Loading JUX secondary system dict deutsch2.dic\n"
            "Loading JUX abbreviation dict deutsch.abr\n"
            "Loading JUX stopword dict deutsch.stw\n");
  // Drops the four opens of the first load, so the comparison below sees the second load alone:
  // tokens 1 to 4 closed in the order they were opened, then us.dic.
  fake.calls.clear();
  ASSERT_EQ(wrapper->loadLanguage(6011, error, false, false, false, log), LX_RC_OK);
  EXPECT_EQ(fake.log(), (Strings{"close 1", "close 2", "close 3", "close 4", "open us.dic 850"}));
}

TEST_F(JuxWrapperTest, FailedOpensReportAndCloseEverything) {
  // Each row makes one of the four files fail. The files before it were opened and are closed
  // again, while the failing one has no token to close: with deutsch.abr, the third open fails and
  // tokens 1 and 2 are closed.
  struct Case {
    std::string failing;
    uint32_t fileMessage;
    // Compared with error.getFlag(): 0 when the main or the secondary dictionary fails, 1 for the
    // abbreviation or stop-word file, though the return code is the same for all four.
    uint8_t flag;
    Strings log;
  } cases[] = {
      {"deutsch.dic", 64, 0, {"open deutsch.dic 850"}},
      {"deutsch2.dic", 64, 0, {"open deutsch.dic 850", "open deutsch2.dic 850", "close 1"}},
      {"deutsch.abr", 62, 1,
       {"open deutsch.dic 850", "open deutsch2.dic 850", "open deutsch.abr 850", "close 1",
        "close 2"}},
      {"deutsch.stw", 63, 1,
       {"open deutsch.dic 850", "open deutsch2.dic 850", "open deutsch.abr 850",
        "open deutsch.stw 850", "close 1", "close 2", "close 3"}},
  };
  fake.path = "/dicts;/more/";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.failing);
    fake.calls.clear();
    // The earlier cases used up token numbers, so the numbering starts again at 1 to match the
    // close lines. Assigning the whole map on the next line also drops the previous case's failing
    // file.
    fake.nextTokenNumber = 1;
    fake.rcOfFile = {{c.failing, LX_RC_FILE_NOT_FOUND}};
    ZylClErrorInfo error;
    std::ostringstream log;
    EXPECT_EQ(wrapper->loadLanguage(4841, error, true, true, false, log), LX_RC_FILE_NOT_FOUND);
    EXPECT_EQ(fake.log(), c.log);
    EXPECT_EQ(wrapper->getDictionaries().size(), 0u);
    EXPECT_EQ(wrapper->getDictionaries().slot(0), nullptr);
    EXPECT_EQ(error.getReturnCode(), LX_RC_FILE_NOT_FOUND);
    // The report has two levels: message 60 with no insert for the load as a whole, then context 0
    // naming the file and context 1 giving the search path as it was set, separators included.
    EXPECT_EQ(error.getMessage().getNumber(), 60u);
    EXPECT_EQ(error.getMessage().getInsert(), "");
    EXPECT_EQ(error.getFlag(), c.flag);
    ASSERT_EQ(error.getContextCount(), 2u);
    EXPECT_EQ(error.getContext(0).getMessage().getNumber(), c.fileMessage);
    EXPECT_EQ(error.getContext(0).getMessage().getInsert(), c.failing);
    EXPECT_EQ(error.getContext(1).getMessage().getNumber(), 65u);
    EXPECT_EQ(error.getContext(1).getMessage().getInsert(), "/dicts;/more/");
    EXPECT_EQ(error.getContext(1).getFile(), "");
    EXPECT_EQ(error.getContext(1).getLine(), 0u);
  }
}

TEST_F(JuxWrapperTest, FailedCloseAndUnknownLanguage) {
  ZylClErrorInfo error;
  std::ostringstream log;
  ASSERT_EQ(wrapper->loadLanguage(6011, error, false, false, false, log), LX_RC_OK);
  // The next load has us.dic to close first, and that close fails. Its code comes back as the
  // result, under message 59 instead of the 60 of a failed open, and without contexts.
  fake.closeRc = LX_RC_INVALID_DICTIONARY_TOKEN;
  EXPECT_EQ(wrapper->loadLanguage(5997, error, false, false, false, log),
            LX_RC_INVALID_DICTIONARY_TOKEN);
  EXPECT_EQ(error.getReturnCode(), LX_RC_INVALID_DICTIONARY_TOKEN);
  EXPECT_EQ(error.getMessage().getNumber(), 59u);
  EXPECT_EQ(error.getFlag(), 1);
  EXPECT_EQ(error.getContextCount(), 0u);
  EXPECT_EQ(wrapper->getDictionaries().size(), 0u);  // the list is emptied all the same

  fake.closeRc = LX_RC_OK;
  fake.calls.clear();
  ZylClErrorInfo unknown;
  // The list is already empty at this point, so the empty record shows that an unknown language
  // opens nothing, not what would happen to dictionaries still loaded.
  EXPECT_EQ(wrapper->loadLanguage(1234, unknown, true, true, false, log), LX_RC_INVALID_LANGUAGE);
  EXPECT_EQ(unknown.getReturnCode(), LX_RC_INVALID_LANGUAGE);
  EXPECT_EQ(unknown.getMessage().getNumber(), 60u);
  EXPECT_TRUE(fake.log().empty());
}

TEST_F(JuxWrapperTest, OpenLendsTheTokenBufferAndPutsTheReplyAreaBack) {
  ASSERT_EQ(wrapper->openDictionary("a.dic", 1252, false), LX_RC_OK);
  const FakeCall &open = fake.calls.back();
  EXPECT_EQ(open.cb.codePage, 1252);
  EXPECT_EQ(open.cb.openFlag, 0);
  // Twelve bytes is the size of a dictionary token: the open is answered into a token, not into
  // the wrapper's own 4096 bytes.
  EXPECT_EQ(open.cb.replySize, 12u);
  EXPECT_EQ(open.written, (std::set<std::string>{"func_code", "continuation", "dictionaryName",
                                                 "codePage", "openFlag", "replyArea", "replySize"}));
  EXPECT_FALSE(open.strayBytes);
  // The whole 12-byte token is kept.
  ASSERT_EQ(wrapper->getDictionaries().size(), 1u);
  EXPECT_EQ(wrapper->getDictionaries().at(0).number(), 1);
  EXPECT_EQ(wrapper->getDictionaries().at(0).bytes[11], 0x77);

  // A close after the open finds the reply area as the library left it: the open put it back.
  wrapper->closeDictionaries();
  EXPECT_EQ(fake.calls.back().written,
            (std::set<std::string>{"func_code", "continuation", "dictionaryCount",
                                   "dictionaryToken", "replySize"}));
  EXPECT_EQ(fake.calls.back().cb.replySize, 0u);

  fake.rcOfFile["b.dic"] = LX_RC_BAD_DICTIONARY;
  EXPECT_EQ(wrapper->openDictionary("b.dic", 850, true), LX_RC_BAD_DICTIONARY);
  EXPECT_EQ(wrapper->getDictionaries().size(), 0u);
}

TEST_F(JuxWrapperTest, SlotsFollowTheKindByteAndALaterTokenWins) {
  // A slot of -1 means that the kind fills no slot. Several kinds share a slot, which is what lets
  // a later token displace an earlier one below.
  const struct { uint8_t kind; int slot; } kinds[] = {
      {0, 0}, {1, 0}, {2, 0}, {3, 0}, {6, 0}, {10, 1}, {11, 1}, {5, 2}, {9, 2},
      {4, 3}, {7, 3}, {8, 3}, {12, -1}, {255, -1}};
  for (const auto &k : kinds) EXPECT_EQ(JuxDictionaryList::slotOfKind(k.kind), k.slot) << int(k.kind);

  const JuxDictionaryToken main1 = openKind(0);
  const JuxDictionaryToken second = openKind(10);
  const JuxDictionaryToken main2 = openKind(6);
  openKind(12);
  const JuxDictionaryList &list = wrapper->getDictionaries();
  // The list and the slots are kept apart: the list holds four tokens, though kind 12 fills no
  // slot and kind 6 took slot 0 over from kind 0. The displaced token 1 is still closed with the
  // others.
  EXPECT_EQ(list.size(), 4u);
  ASSERT_NE(list.slot(0), nullptr);
  EXPECT_EQ(list.slot(0)->number(), main2.number());
  EXPECT_EQ(list.slot(1)->number(), second.number());
  EXPECT_EQ(list.slot(2), nullptr);
  EXPECT_NE(main1.number(), main2.number());
  fake.calls.clear();
  EXPECT_EQ(wrapper->closeDictionaries(), LX_RC_OK);
  EXPECT_EQ(fake.log(), (Strings{"close 1", "close 2", "close 3", "close 4"}));
  EXPECT_EQ(list.slot(0), nullptr);
  EXPECT_EQ(list.slot(1), nullptr);
}

TEST_F(JuxWrapperTest, AFailingCloseDoesNotStopTheOthers) {
  openKind(0);
  openKind(10);
  fake.closeRc = LX_RC_INVALID_DICTIONARY_TOKEN;
  fake.calls.clear();
  // The fake gives both closes the same code, so this shows that a failure is reported, not which
  // of several codes would win. Both tokens leave the list even though neither close succeeded.
  EXPECT_EQ(wrapper->closeDictionaries(), LX_RC_INVALID_DICTIONARY_TOKEN);
  EXPECT_EQ(fake.log(), (Strings{"close 1", "close 2"}));
  EXPECT_EQ(wrapper->getDictionaries().size(), 0u);
}

TEST_F(JuxWrapperTest, DestructionClosesThenEnds) {
  openKind(0);
  openKind(10);
  fake.calls.clear();
  wrapper.reset();
  EXPECT_EQ(fake.log(), (Strings{"close 1", "close 2", "end"}));
  // The end request carries only its code and a continuation flag of 0.
  EXPECT_EQ(fake.calls.back().written, (std::set<std::string>{"func_code", "continuation"}));
  EXPECT_EQ(fake.calls.back().cb.continuation, 0);
}

TEST_F(JuxWrapperTest, SearchPath) {
  // One trailing slash or backslash is cut from the argument, not from the current path. With an
  // empty current path the two joins differ: prepending X gives X, while appending X gives ;X,
  // with the separator kept in front.
  struct Case {
    const char *op;
    std::string before;
    const char *argument;
    std::string sent;
  } cases[] = {
      {"set", "P", "/a/b/", "/a/b"},
      {"set", "P", "C:\\dict\\", "C:\\dict"},
      {"set", "P", "/a//", "/a/"},       // one separator only
      {"prepend", "", "X/", "X"},
      {"prepend", "", "X\\", "X"},
      {"prepend", "P", "X/", "X;P"},
      {"prepend", "P/", "X", "X;P/"},    // the current path is kept as it is
      {"append", "", "X/", ";X"},
      {"append", "P", "X", "P;X"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.argument + " to " + c.before);
    fake.path = c.before;
    // Cleared for each case, so that the comparison with a one-element list also shows that the
    // path was set exactly once.
    fake.pathsSet.clear();
    const std::string op = c.op;
    const bool ok = op == "set"       ? wrapper->setSearchPath(c.argument)
                    : op == "prepend" ? wrapper->prependSearchPath(c.argument)
                                      : wrapper->appendSearchPath(c.argument);
    EXPECT_TRUE(ok);
    EXPECT_EQ(fake.pathsSet, Strings{c.sent});
    std::string now;
    wrapper->getSearchPath(now);
    EXPECT_EQ(now, c.sent);
  }
  fake.setPathRc = LX_RC_INVALID_STRING;
  EXPECT_FALSE(wrapper->setSearchPath("/x"));
  EXPECT_FALSE(wrapper->prependSearchPath("/x"));
  EXPECT_FALSE(wrapper->appendSearchPath("/x"));
}

// ---------------------------------------------------------------------------------------------
// Requests

namespace {

using Fields = std::set<std::string>;

Fields fields(std::initializer_list<const char *> names) {
  Fields f{"func_code", "continuation"};
  for (const char *n : names) f.insert(n);
  return f;
}

}  // namespace

TEST_F(JuxWrapperTest, EachRequestSetsExactlyItsFields) {
  // Fills slots 0 and 1. With an empty slot a request leaves out the token field, as
  // EmptySlotsSendNoDictionary shows, and the expected sets below would no longer match.
  openKind(0);
  openKind(10);
  uint8_t reply[64];
  const char target[8] = "ABCDEFG";
  JuxInputElement element[3] = {};
  element[0].text = "hi";
  element[0].length = 2;
  element[0].kind = LX_ELT_TEXT;

  // The requests are held as functions, to be sent one at a time in the loop after the return code
  // has been set. The sets are compared whole, so a field written in excess fails as much as a
  // missing one: analyzeText1 must write no language or dictionary field, and requestWordPair no
  // language or flag282.
  struct Case {
    const char *name;
    uint16_t func;
    std::function<uint16_t()> send;
    Fields expected;
  } cases[] = {
      {"synonyms", LX_FUNC_SYNONYMS,
       [&] { return wrapper->lookupSynonyms("w", 1, 13488, 6011, 255, 1, 2); },
       fields({"elements", "elementCount", "dictionaryCount", "dictionaryToken", "language",
               "codePage", "synonymOptionValue", "cleared209", "synonymSwitch", "flag282",
               "synonymOptionByte", "replyArea", "replySize"})},
      {"decompose", LX_FUNC_DECOMPOSE, [&] { return wrapper->decompose("w", 1, 13488, 6011, 1); },
       fields({"elements", "elementCount", "dictionaryCount", "dictionaryToken", "language",
               "codePage", "decompositionFlag", "flag282", "replyArea", "replySize"})},
      {"lemmas", LX_FUNC_LEMMAS, [&] { return wrapper->lookupLemmas("w", 1, 13488, 6011); },
       fields({"elements", "cleared40", "secondDictionaryCount", "secondDictionaryToken",
               "cleared108", "dictionaryCount", "dictionaryToken", "elementCount", "language",
               "codePage", "flag200", "flag201", "flag202", "cleared209", "flag282", "replyArea",
               "replySize"})},
      {"forms", LX_FUNC_FORMS,
       [&] { return wrapper->generateForms("w", 1, 13488, 6011, nullptr, reply, 64, target, 3, 9, 4, 5); },
       fields({"formOption", "elements", "cleared40", "cleared108", "dictionaryCount",
               "dictionaryToken", "elementCount", "language", "formValueA", "formValueB",
               "codePage", "flag200", "cleared209", "flag282", "formTarget", "formOptionByte",
               "replyArea", "replySize"})},
      {"analyze", LX_FUNC_ANALYZE, [&] { return wrapper->analyzeText(element, 1, 13488, 6011, 1); },
       fields({"elements", "cleared76", "secondDictionaryCount", "secondDictionaryToken",
               "dictionaryCount", "dictionaryToken", "elementCount", "language", "codePage",
               "flag282", "replyArea", "replySize"})},
      {"analyze2", LX_FUNC_ANALYZE2, [&] { return wrapper->analyzeText2(element, 1, 13488, 6011, 0); },
       fields({"elements", "cleared76", "secondDictionaryCount", "secondDictionaryToken",
               "dictionaryCount", "dictionaryToken", "elementCount", "language", "codePage",
               "flag282", "replyArea", "replySize"})},
      {"analyze1", LX_FUNC_ANALYZE1, [&] { return wrapper->analyzeText1(element, 1, 850, 1); },
       fields({"elements", "cleared76", "elementCount", "codePage", "flag282", "replyArea",
               "replySize"})},
      {"analyze3", LX_FUNC_ANALYZE3, [&] { return wrapper->analyzeText3(element, 1, 13488, 6011, 1); },
       fields({"elements", "cleared76", "dictionaryCount", "elementCount", "language", "codePage",
               "cleared140", "decompositionFlag", "cleared205", "cleared206", "cleared209",
               "cleared212", "cleared214", "cleared216", "cleared217", "cleared218", "flag282",
               "flag304", "replyArea", "replySize"})},
      {"pair", LX_FUNC_WORD_PAIR, [&] { return wrapper->requestWordPair(850, "ab", "c"); },
       fields({"elements", "dictionaryCount", "dictionaryToken", "elementCount", "codePage",
               "replyArea", "replySize"})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A code other than LX_RC_OK shows that each request hands the library's answer back
    // unchanged.
    fake.rcOfFunc[c.func] = LX_RC_REPLY_FULL;
    EXPECT_EQ(c.send(), LX_RC_REPLY_FULL);
    const FakeCall &call = fake.calls.back();
    EXPECT_EQ(call.func, c.func);
    EXPECT_EQ(call.written, c.expected);
    EXPECT_FALSE(call.strayBytes);
  }
}

TEST_F(JuxWrapperTest, RequestValues) {
  const JuxDictionaryToken first = openKind(0);
  const JuxDictionaryToken second = openKind(10);
  const JuxDictionaryToken other = openKind(12);
  uint8_t reply[64];

  // Synonyms: the switch is the inverse of the flag; the word is element 0, kind 0.
  wrapper->lookupSynonyms("word", 4, 13488, 6011, 255, 1, 2);
  LX_CB cb = fake.calls.back().cb;
  EXPECT_EQ(cb.synonymSwitch, 0);
  EXPECT_EQ(cb.synonymOptionByte, 255);
  EXPECT_EQ(cb.synonymOptionValue, 2);
  EXPECT_EQ(cb.elementCount, 1);
  EXPECT_EQ(cb.flag282, 1);
  EXPECT_EQ(cb.cleared209, 0);
  EXPECT_EQ(cb.dictionaryCount, 1);
  EXPECT_EQ(cb.dictionaryToken, first.number());
  EXPECT_EQ(cb.replyArea, wrapper->getReplyArea());
  EXPECT_EQ(cb.replySize, 4096u);
  EXPECT_EQ(cb.continuation, 0);
  ASSERT_EQ(fake.calls.back().elements.size(), 1u);
  EXPECT_EQ(fake.calls.back().elements[0].kind, LX_ELT_WORD);
  EXPECT_EQ(fake.calls.back().elementTexts[0], "word");
  // A given dictionary replaces the one from slot 0, and a given area replaces the wrapper's own
  // together with its size: 64 instead of 4096.
  wrapper->lookupSynonyms("word", 4, 13488, 6011, 7, 0, 2, &other, reply, 64);
  cb = fake.calls.back().cb;
  EXPECT_EQ(cb.synonymSwitch, 1);
  EXPECT_EQ(cb.dictionaryToken, other.number());
  EXPECT_EQ(cb.replyArea, reply);
  EXPECT_EQ(cb.replySize, 64u);

  // Lemmas: both dictionaries, defaults from slots 0 and 1, or the given ones.
  wrapper->lookupLemmas("w", 2, 13488, 4841);
  cb = fake.calls.back().cb;
  EXPECT_EQ(cb.dictionaryCount, 1);
  EXPECT_EQ(cb.dictionaryToken, first.number());
  EXPECT_EQ(cb.secondDictionaryCount, 1);
  EXPECT_EQ(cb.secondDictionaryToken, second.number());
  EXPECT_EQ(cb.language, 4841);
  // With flags of 0 or 1, a sum of 3 means that all three are set; the OR below is 0 only when all
  // three cleared fields are.
  EXPECT_EQ(cb.flag200 + cb.flag201 + cb.flag202, 3);
  EXPECT_EQ(cb.cleared40 | cb.cleared108 | cb.cleared209, 0u);
  wrapper->lookupLemmas("w", 2, 13488, 4841, &other, &first);
  EXPECT_EQ(fake.calls.back().cb.dictionaryToken, other.number());
  EXPECT_EQ(fake.calls.back().cb.secondDictionaryToken, first.number());

  // Forms: 255 goes out as 0, no target gives seven zero bytes, a target its first seven bytes.
  wrapper->generateForms("w", 2, 13488, 6011);
  cb = fake.calls.back().cb;
  EXPECT_EQ(cb.formOptionByte, 0);
  // The length is given because the bytes are all zero: built from the pointer alone, the string
  // would end at the first of them.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(cb.formTarget), 7), std::string(7, '\0'));
  EXPECT_EQ(cb.formOption | cb.formValueA | cb.formValueB, 0u);
  // The last four values go to formOptionByte, formOption, formValueA and formValueB in that
  // order, and the eighth letter of the target, H, is left out of the comparison.
  wrapper->generateForms("w", 2, 13488, 6011, nullptr, nullptr, 0, "ABCDEFGH", 3, 9, 4, 5);
  cb = fake.calls.back().cb;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(cb.formTarget), 7), "ABCDEFG");
  EXPECT_EQ(cb.formOptionByte, 3);
  EXPECT_EQ(cb.formOption, 9u);
  EXPECT_EQ(cb.formValueA, 4);
  EXPECT_EQ(cb.formValueB, 5);

  // Decomposition flag.
  wrapper->decompose("w", 2, 13488, 6011, 1);
  EXPECT_EQ(fake.calls.back().cb.decompositionFlag, 1);

  // Text analysis: the continuation flag is the caller's; 769 sends no dictionary.
  JuxInputElement e[2] = {};
  wrapper->analyzeText(e, 2, 13488, 6011, 1);
  cb = fake.calls.back().cb;
  EXPECT_EQ(cb.continuation, 1);
  EXPECT_EQ(cb.elementCount, 2);
  // The caller's array goes out itself, not a copy, so it has to outlive the request.
  EXPECT_EQ(cb.elements, e);
  EXPECT_EQ(cb.flag282, 0);
  wrapper->analyzeText3(e, 2, 13488, 6011, 0);
  cb = fake.calls.back().cb;
  // Slots 0 and 1 are filled at this point, yet this request sends a count of 0 instead of taking
  // them.
  EXPECT_EQ(cb.dictionaryCount, 0);
  EXPECT_EQ(cb.flag304, 1);

  // Word pair: one element of both words with their zero bytes, counted as two.
  wrapper->requestWordPair(850, "ab", "c", nullptr, nullptr, 0, 1);
  const FakeCall &pair = fake.calls.back();
  EXPECT_EQ(pair.cb.elementCount, 2);
  EXPECT_EQ(pair.cb.continuation, 1);
  // The length of 5 keeps the embedded zero: two letters and a zero, then one letter and a zero.
  // Without it the string would stop after ab. The second counted element has a length of 0.
  EXPECT_EQ(pair.elementTexts[0], std::string("ab\0c\0", 5));
  EXPECT_EQ(pair.elements[1].length, 0);
}

TEST_F(JuxWrapperTest, EmptySlotsSendNoDictionary) {
  openKind(12);  // fills no slot
  JuxInputElement e = {};
  wrapper->analyzeText(&e, 1, 13488, 6011, 0);
  EXPECT_EQ(fake.calls.back().cb.dictionaryCount, 0);
  EXPECT_EQ(fake.calls.back().cb.secondDictionaryCount, 0);
  // With a count of 0 the token field isn't written at all, so a reader of the request has to look
  // at the count first.
  EXPECT_EQ(fake.calls.back().written.count("dictionaryToken"), 0u);
  EXPECT_EQ(fake.calls.back().written.count("secondDictionaryToken"), 0u);
  openKind(11);  // slot 1 only
  wrapper->lookupLemmas("w", 2, 13488, 6011);
  EXPECT_EQ(fake.calls.back().cb.dictionaryCount, 0);
  EXPECT_EQ(fake.calls.back().cb.secondDictionaryCount, 1);
  // Kind 12 took token 1 above, so the dictionary in slot 1 has token 2. The empty slot 0 doesn't
  // move it into the first place.
  EXPECT_EQ(fake.calls.back().cb.secondDictionaryToken, 2);
}

TEST_F(JuxWrapperTest, InputTextRequestsSendTheCurrentChunk) {
  // With every second character a line end, each of the 70000 characters becomes an element of its
  // own, more than the 65533 that go into the first chunk.
  std::string text(70000, 'a');
  for (size_t i = 1; i < text.size(); i += 2) text[i] = '\n';  // one text and one line end each
  JuxInputText input;
  input.setText(text.data(), static_cast<uint32_t>(text.size()), 850, 6011, true);
  ASSERT_EQ(input.getElementCount(), 70000u);
  wrapper->analyzeText(input, 0);
  LX_CB cb = fake.calls.back().cb;
  EXPECT_EQ(cb.elements, input.elements());
  EXPECT_EQ(cb.elementCount, 65533);
  EXPECT_EQ(cb.codePage, 850);
  EXPECT_EQ(cb.language, 6011);
  ASSERT_TRUE(input.nextChunk());
  wrapper->analyzeText(input, 0);
  cb = fake.calls.back().cb;
  // The second chunk starts 65533 elements into the same array and holds the remaining 4467, so
  // there is no third.
  EXPECT_EQ(cb.elements, input.elements() + 65533);
  EXPECT_EQ(cb.elementCount, 70000 - 65533);
  EXPECT_FALSE(input.nextChunk());

  // The word requests over an input: 5 with the current element, the others with the chunk.
  wrapper->lookupLemmas(input);
  EXPECT_EQ(fake.calls.back().cb.elementCount, 70000 - 65533);
  // The current element is the first one of the second chunk here, as nothing has moved on since
  // nextChunk().
  wrapper->lookupSynonyms(input, 255, 1, 2);
  EXPECT_EQ(fake.calls.back().cb.elementCount, 1);
  EXPECT_EQ(fake.calls.back().cb.elements, input.elements() + 65533);
}
