// The lemma cache, the token cache, the loaded-language list and the span search.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/textanalysis/errors.h"
#include "plugins/jux/caches.h"
#include "tests/plugins/jux/fakelibrary.h"

namespace {

// Texts that stay in place for the caches' views.
struct Text {
  explicit Text(const char *ascii) {
    for (const char *p = ascii; *p; ++p) units.push_back(ZylClUniChar(static_cast<char16_t>(*p)));
  }
  ZylClULString view() const { return {units.data(), static_cast<uint32_t>(units.size())}; }
  std::vector<ZylClUniChar> units;
};

// A lemma hook that records its calls and answers from a list.
struct RecordingHook : ZylClTypeHook {
  std::vector<std::string> calls;
  std::vector<bool> answers;
  bool lookup(const ZylClULString &text, const ZylClULString &lemma, uint32_t token,
              uint32_t sentence, uint32_t paragraph) override {
    calls.push_back(ZylClUString(text.text, text.length).asUTF8() + ">" +
                    ZylClUString(lemma.text, lemma.length).asUTF8() + " " +
                    std::to_string(token) + "." + std::to_string(sentence) + "." +
                    std::to_string(paragraph));
    const bool answer = calls.size() <= answers.size() ? answers[calls.size() - 1] : true;
    return answer;
  }
};

using Strings = std::vector<std::string>;

TEST(JuxLemmaCache, InstanceMapUpToTheCapacityDocumentMapForTheRest) {
  const Text mice("mice"), mouse("mouse"), saw("saw"), see("see"), sawL("saw"), xyz("xyz"),
      empty("");
  JuxLemmaCache cache(2);
  cache.add(xyz.view(), empty.view());  // no lemma: the document map, even with room
  cache.add(mice.view(), mouse.view());
  cache.add(saw.view(), see.view());
  cache.add(saw.view(), sawL.view());   // the instance map is full
  EXPECT_EQ(2u, cache.instanceSize());
  EXPECT_EQ(2u, cache.documentSize());

  RecordingHook hook;
  EXPECT_TRUE(cache.lookup(mice.view(), hook, 3, 2, 1));
  EXPECT_EQ((Strings{"mice>mouse 3.2.1"}), hook.calls);
  hook.calls.clear();
  // "saw" has a pair in the instance map: the document map's pair is not asked.
  EXPECT_TRUE(cache.lookup(saw.view(), hook, 1, 1, 1));
  EXPECT_EQ((Strings{"saw>see 1.1.1"}), hook.calls);
  hook.calls.clear();
  hook.answers = {false};
  EXPECT_FALSE(cache.lookup(xyz.view(), hook, 1, 1, 1));
  EXPECT_EQ((Strings{"xyz> 1.1.1"}), hook.calls);
  hook.calls.clear();
  EXPECT_FALSE(cache.lookup(Text("unknown").view(), hook, 1, 1, 1));
  EXPECT_TRUE(hook.calls.empty());

  // The next document: the document map is gone, the instance map stays.
  hook.answers.clear();
  cache.clearDocument();
  EXPECT_FALSE(cache.lookup(xyz.view(), hook, 1, 1, 1));
  EXPECT_TRUE(cache.lookup(mice.view(), hook, 1, 1, 1));
  cache.clearAll();
  EXPECT_FALSE(cache.lookup(mice.view(), hook, 1, 1, 1));
}

TEST(JuxLemmaCache, CapacityZeroAndSeveralLemmas) {
  const Text word("ran"), a("run"), b("ran"), c("rant");
  JuxLemmaCache none(0);
  none.add(word.view(), a.view());
  EXPECT_EQ(0u, none.instanceSize());
  EXPECT_EQ(1u, none.documentSize());
  none.clearDocument();
  RecordingHook hook;
  EXPECT_FALSE(none.lookup(word.view(), hook, 1, 1, 1));

  // Three cached lemmas: the hook is called three times, the third answer comes back.
  JuxLemmaCache cache(10);
  for (const Text *lemma : {&a, &b, &c}) cache.add(word.view(), lemma->view());
  hook.answers = {true, true, false};
  EXPECT_FALSE(cache.lookup(word.view(), hook, 4, 5, 6));
  ASSERT_EQ(3u, hook.calls.size());
  hook.calls.clear();
  hook.answers = {false, false, true};
  EXPECT_TRUE(cache.lookup(word.view(), hook, 4, 5, 6));
  EXPECT_EQ((Strings{"ran>rant 4.5.6", "ran>ran 4.5.6", "ran>run 4.5.6"}), hook.calls);
}

// Many texts, and texts that are prefixes of one another or empty, through the table's growth,
// a document change and a second filling of the document map.
TEST(JuxLemmaCache, ManyTextsSurviveGrowthAndClearing) {
  JuxLemmaCache cache(1500);
  std::vector<Text> texts;
  for (int i = 0; i < 3000; ++i) texts.emplace_back(("w" + std::to_string(i)).c_str());
  texts.emplace_back("");
  const Text lemma("L"), none("");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (const Text &t : texts)
      cache.add(t.view(), round == 0 && &t != &texts.back() ? lemma.view() : none.view());
    EXPECT_EQ(1500u, cache.instanceSize());
    EXPECT_EQ(round == 0 ? 1501u : 3001u, cache.documentSize());
    RecordingHook hook;
    for (const Text &t : texts) EXPECT_TRUE(cache.lookup(t.view(), hook, 1, 1, 1));
    // The instance map answers for its texts, the document map for the rest.
    EXPECT_EQ("w0>L 1.1.1", hook.calls[0]);
    EXPECT_EQ(round == 0 ? "w2999>L 1.1.1" : "w2999> 1.1.1", hook.calls[2999]);
    EXPECT_EQ(3001u, hook.calls.size());
    EXPECT_FALSE(cache.lookup(Text("w30000").view(), hook, 1, 1, 1));
    cache.clearDocument();
    EXPECT_FALSE(cache.lookup(texts[2999].view(), hook, 1, 1, 1));
    EXPECT_TRUE(cache.lookup(texts[0].view(), hook, 1, 1, 1));
  }
}

TEST(JuxTokenCache, KeepsTheFirstAnnotationOfEachText) {
  const Text a("word"), b("word"), c("other");
  JuxTokenCache cache;
  auto *first = reinterpret_cast<ZylClAnnotation *>(0x10);
  auto *second = reinterpret_cast<ZylClAnnotation *>(0x20);
  EXPECT_EQ(std::make_pair(first, true), cache.insert(a.view(), first));
  EXPECT_EQ(std::make_pair(first, false), cache.insert(b.view(), second));  // another copy
  EXPECT_EQ(std::make_pair(second, true), cache.insert(c.view(), second));
  cache.clear();
  EXPECT_EQ(std::make_pair(second, true), cache.insert(a.view(), second));
}

TEST(JuxLoadedLanguages, LoadRegisterAndUse) {
  FakeLibrary fake;
  JuxWrapper wrapper(4096, fake.table());
  JuxLoadedLanguages languages;
  ZylClErrorInfo error;
  std::ostringstream log;
  EXPECT_FALSE(languages.useLanguage(6011));
  EXPECT_TRUE(languages.entries().empty());
  EXPECT_TRUE(languages.loadAndRegisterLanguage(wrapper, 6011, error, log));
  EXPECT_TRUE(languages.isLanguageLoaded(6011));
  EXPECT_TRUE(languages.useLanguage(6011));
  EXPECT_EQ(2u, languages.entries()[0].useCount);
  EXPECT_FALSE(languages.isLanguageLoaded(4841));

  // The preload stops at the first failure: 12345 is not in the language table.
  EXPECT_FALSE(languages.preloadLanguages(wrapper, {4841, 12345, 8422}, error, log));
  ASSERT_EQ(2u, languages.entries().size());
  EXPECT_EQ(4841, languages.entries()[1].number);
  EXPECT_EQ(60u, error.getMessage().getNumber());
  EXPECT_TRUE(languages.preloadLanguages(wrapper, {}, error, log));
}

TEST(JuxSpanSearch, FindsTheRecordsWhereASpanStartsAndEnds) {
  // Records: [0,4) [4,8) [8,12) [12,16)
  std::vector<JuxSpan> list;
  for (uint32_t s = 0; s < 16; s += 4) list.push_back(JuxSpan{s, 4, nullptr});
  struct Case {
    size_t hint;
    uint32_t start, length;
    bool found;
    size_t first, last;
  };
  const Case cases[] = {
      {1, 4, 4, true, 1, 1},    // the hint itself
      {1, 4, 8, true, 1, 2},    // starts at the hint, ends further up
      {2, 4, 8, true, 1, 2},    // ends at the hint, starts further down
      {0, 4, 8, true, 1, 2},    // neither: up to the end, then down to the start
      {3, 0, 16, true, 0, 3},
      {1, 4, 6, false, 1, 2},   // ends inside a record
      {1, 5, 3, false, 1, 1},   // starts inside a record
      {9, 4, 4, false, 9, 9},   // hint past the list
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.hint) + " " + std::to_string(c.start) + "+" + std::to_string(c.length));
    size_t first = 99, last = 99;
    EXPECT_EQ(c.found, findSpan(c.hint, JuxSpan{c.start, c.length, nullptr}, list, first, last));
    if (c.found) {
      EXPECT_EQ(c.first, first);
      EXPECT_EQ(c.last, last);
    }
  }

  // findEndIndex with the hint on the last record, which ends before the span's end.
  size_t out = 0;
  EXPECT_FALSE(findEndIndex(3, JuxSpan{12, 8, nullptr}, list, out));
  EXPECT_EQ(3u, out);
  EXPECT_TRUE(findEndIndex(0, JuxSpan{0, 12, nullptr}, list, out));
  EXPECT_EQ(2u, out);
  EXPECT_TRUE(findStartIndex(3, JuxSpan{4, 12, nullptr}, list, out));
  EXPECT_EQ(1u, out);
  EXPECT_FALSE(findStartIndex(0, JuxSpan{4, 4, nullptr}, list, out));
  EXPECT_FALSE(findSpan(0, JuxSpan{0, 4, nullptr}, {}, out, out));
}

}  // namespace
