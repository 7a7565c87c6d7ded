// The dictionary wrapper against the dictionary library itself and its default dictionary set.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/textanalysis/errors.h"
#include "plugins/jux/wrapper.h"

namespace {

std::string wide(const std::string &text) {
  std::string out;
  for (char c : text) out += std::string(1, '\0') + c;
  return out;
}

// The token stream of the last text analysis as "word|<S>|<P>" (word text by its low bytes).
std::string tokens(const JuxWrapper &w) {
  const JuxLibrary &lib = w.getLibrary();
  const uint16_t handle = w.getServiceHandle();
  std::string out;
  uint16_t token = w.getFirstToken();
  for (int n = 0; token != 0 && n < 1000; ++n) {
    uint16_t kind = 0;
    if (lib.tokenKind(handle, token, &kind) != LX_RC_OK) break;
    if (!out.empty()) out += '|';
    if (kind == LX_TOKEN_WORD) {
      const void *text = nullptr;
      uint16_t length = 0;
      lib.tokenText(handle, token, &text);
      lib.tokenLength(handle, token, 1, &length);
      for (uint16_t i = 1; i < length; i += 2) out += static_cast<const char *>(text)[i];
    } else {
      out += kind == LX_TOKEN_NEW_SENTENCE ? "<S>" : kind == LX_TOKEN_NEW_PARAGRAPH ? "<P>" : "<L>";
    }
    if (lib.nextToken(handle, token, &token) != LX_RC_OK) break;
  }
  return out;
}

}  // namespace

TEST(JuxLibrary, LoadAnalyzeAndLookUpWithTheDictionaryLibrary) {
  JuxWrapper wrapper(65535);
  ASSERT_TRUE(wrapper.setSearchPath(KOV_FIXTURE_DIR "/dictionary/"));
  ZylClErrorInfo error;
  std::ostringstream log;
  ASSERT_EQ(wrapper.loadLanguage(6011, error, true, false, false, log), LX_RC_OK)
      << error.asString();
  ASSERT_EQ(wrapper.getDictionaries().size(), 2u);
  ASSERT_NE(wrapper.getDictionaries().slot(0), nullptr);

  // The abbreviation dictionary keeps "Dr." inside the sentence; the scan's paragraph end comes
  // through as a paragraph token.
  const std::string text = wide("Dr. Smith came.\n\nHe left.");
  JuxInputText input;
  input.setText(text.data(), static_cast<uint32_t>(text.size()), 13488, 6011, true);
  ASSERT_EQ(input.getElementCount(), 3u);
  ASSERT_EQ(wrapper.analyzeText(input, 0), LX_RC_OK);
  EXPECT_EQ(tokens(wrapper), "Dr|.|Smith|came|.|<S>|<P>|He|left|.|<S>");
  EXPECT_FALSE(input.nextChunk());

  const std::string mice = wide("mice");
  EXPECT_EQ(wrapper.lookupLemmas(mice.data(), 8, 13488, 6011), LX_RC_OK);
  // The reply starts with the word's length in bytes and the word.
  const auto *reply = static_cast<const uint8_t *>(wrapper.getReplyArea());
  EXPECT_EQ(reply[0], 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(reply) + 1, 8), mice);
  EXPECT_EQ(wrapper.lookupLemmas(mice.data(), 0, 13488, 6011), LX_RC_INVALID_WORD);

  // The set has no stop-word dictionaries: the failure is reported with the file and the search path, and
  // nothing stays open.
  std::string path;
  wrapper.getSearchPath(path);
  EXPECT_EQ(path, KOV_FIXTURE_DIR "/dictionary");
  ASSERT_TRUE(wrapper.prependSearchPath("/nonexistent/"));
  ZylClErrorInfo missing;
  const uint16_t rc = wrapper.loadLanguage(6011, missing, false, true, false, log);
  EXPECT_EQ(rc, LX_RC_FILE_NOT_FOUND);
  EXPECT_EQ(missing.getMessage().getNumber(), 60u);
  EXPECT_EQ(missing.getFlag(), 1);
  ASSERT_EQ(missing.getContextCount(), 2u);
  EXPECT_EQ(missing.getContext(0).getMessage().getNumber(), 63u);
  EXPECT_EQ(missing.getContext(0).getMessage().getInsert(), "us.stw");
  EXPECT_EQ(missing.getContext(1).getMessage().getInsert(), "/nonexistent;" + path);
  EXPECT_EQ(wrapper.getDictionaries().size(), 0u);
}
