// A test client of the dictionary library: one service through the exported entry points, with
// helpers that build word and element-list requests and read replies as short texts.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dictionary/zprnl27w.h"

// UTF-8 to big-endian UCS-2 (BMP only, enough for the tests).
inline std::string lxBigEndian(const std::string &utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t u;
    if (c < 0x80) u = c, i += 1;
    else if (c < 0xE0) u = (c & 0x1Fu) << 6 | (utf8[i + 1] & 0x3Fu), i += 2;
    else u = (c & 0x0Fu) << 12 | (utf8[i + 1] & 0x3Fu) << 6 | (utf8[i + 2] & 0x3Fu), i += 3;
    out.push_back(static_cast<char>(u >> 8));
    out.push_back(static_cast<char>(u & 0xFF));
  }
  return out;
}

// Big-endian UCS-2 to UTF-8 (BMP only).
inline std::string lxUtf8(const void *be, size_t bytes) {
  const auto *p = static_cast<const uint8_t *>(be);
  std::string out;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    uint32_t u = static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (u < 0x80) out.push_back(static_cast<char>(u));
    else if (u < 0x800) out.push_back(static_cast<char>(0xC0 | u >> 6)), out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    else out.push_back(static_cast<char>(0xE0 | u >> 12)), out.push_back(static_cast<char>(0x80 | (u >> 6 & 0x3F))),
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
  return out;
}

inline uint16_t lxHost16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The library's entry points other than the request, by ordinal.
struct LxCalls {
  template <typename F> static F at(unsigned ordinal) { return reinterpret_cast<F>(zprnl27wEntry(ordinal)); }
  LxTokenU32Fn beginType = at<LxTokenU32Fn>(LX_ORD_BEGIN_TYPE);
  LxTokenU16Fn contentType = at<LxTokenU16Fn>(LX_ORD_CONTENT_TYPE);
  LxFirstPropertyFn firstProperty = at<LxFirstPropertyFn>(LX_ORD_FIRST_PROPERTY);
  LxNextPropertyFn nextProperty = at<LxNextPropertyFn>(LX_ORD_NEXT_PROPERTY);
  LxNextTokenFn next = at<LxNextTokenFn>(LX_ORD_NEXT_TOKEN);
  LxPropertyValueFn value = at<LxPropertyValueFn>(LX_ORD_PROPERTY_VALUE);
  LxTokenTextFn text = at<LxTokenTextFn>(LX_ORD_TOKEN_TEXT);
  LxTokenLengthFn length = at<LxTokenLengthFn>(LX_ORD_TOKEN_LENGTH);
  LxTokenU16Fn kind = at<LxTokenU16Fn>(LX_ORD_TOKEN_KIND);
  LxGetPathFn getPath = at<LxGetPathFn>(LX_ORD_GET_PATH);
  LxSetPathFn setPath = at<LxSetPathFn>(LX_ORD_SET_PATH);
};

class LxClient {
public:
  LxClient() {
    request_ = reinterpret_cast<LxRequestFn>(zprnl27wEntry(LX_ORD_REQUEST));
    std::memset(&cb, 0xA5, sizeof cb);  // the plug-in does not clear the block either
    cb.func_code = LX_FUNC_START;
    startRc = request_(&cb);
    handle = cb.serviceHandle;
  }
  ~LxClient() {
    cb.func_code = LX_FUNC_END;
    cb.serviceHandle = handle;
    (void)request_(&cb);
  }
  LxClient(const LxClient &) = delete;
  LxClient &operator=(const LxClient &) = delete;

  uint16_t send() { return request_(&cb); }

  uint16_t setPath(const std::string &path) { return calls.setPath(handle, path.c_str()); }
  std::string path() {
    const char *p = nullptr;
    (void)calls.getPath(handle, &p);
    return p ? p : "";
  }

  // Opens a dictionary; the token bytes land in `token`.
  uint16_t open(const std::string &name, uint8_t token[12]) {
    cb.func_code = LX_FUNC_OPEN;
    cb.dictionaryName = name.c_str();
    cb.codePage = 850;
    cb.openFlag = 1;
    cb.replyArea = token;
    cb.replySize = 12;
    return send();
  }
  // Opens a dictionary and answers its token number (0 when the open failed).
  uint8_t open(const std::string &name) {
    uint8_t token[12];
    return open(name, token) == LX_RC_OK ? token[0] : 0;
  }
  uint16_t close(uint8_t number) {
    cb.func_code = LX_FUNC_CLOSE;
    cb.dictionaryCount = 1;
    cb.dictionaryToken = number;
    cb.replySize = 0;
    return send();
  }

  // A word request (5, 8, 17 or 18) on a UTF-8 word with the given dictionaries (0: none).
  uint16_t word(uint16_t func, const std::string &utf8, uint8_t first, uint8_t second = 0,
                uint16_t language = 6011, size_t replySize = sizeof reply) {
    wordText = lxBigEndian(utf8);
    element = LX_ELEMENT{wordText.data(), 0, static_cast<uint16_t>(wordText.size()), 0, LX_ELT_WORD, {}};
    cb.func_code = func;
    cb.elements = &element;
    cb.elementCount = 1;
    cb.codePage = LX_CODE_PAGE_UCS2;
    cb.language = language;
    cb.dictionaryCount = first ? 1 : 0;
    cb.dictionaryToken = first;
    cb.secondDictionaryCount = second ? 1 : 0;
    cb.secondDictionaryToken = second;
    cb.replyArea = reply;
    cb.replySize = static_cast<uint32_t>(replySize);
    cb.continuation = 0;
    std::memset(reply, 0xEE, sizeof reply);
    return send();
  }

  // Text analysis (259) of an element list.
  uint16_t analyze(const std::vector<LX_ELEMENT> &elements, uint16_t continuation = 0,
                   size_t replySize = sizeof reply, uint16_t language = 6011) {
    static const LX_ELEMENT none{};
    cb.func_code = LX_FUNC_ANALYZE;
    cb.elements = elements.empty() ? &none : elements.data();
    cb.elementCount = static_cast<uint16_t>(elements.size());
    cb.codePage = LX_CODE_PAGE_UCS2;
    cb.language = language;
    cb.dictionaryCount = 0;
    cb.secondDictionaryCount = 0;
    cb.replyArea = reply;
    cb.replySize = static_cast<uint32_t>(replySize);
    cb.continuation = continuation;
    return send();
  }

  // The token stream of the last analysis as text: word texts, "<L>", "<S>", "<P>", joined by "|".
  std::string tokens() {
    std::string out;
    uint16_t token = cb.firstToken;
    if (token == 0) return out;
    for (;;) {
      uint16_t k = 0, n = 0;
      const void *p = nullptr;
      if (calls.kind(handle, token, &k) != LX_RC_OK) return out + "<bad>";
      if (!out.empty()) out += "|";
      if (k == LX_TOKEN_WORD) {
        (void)calls.text(handle, token, &p);
        (void)calls.length(handle, token, 1, &n);
        out += lxUtf8(p, n);
      } else {
        out += k == LX_TOKEN_NEW_LINE ? "<L>" : k == LX_TOKEN_NEW_SENTENCE ? "<S>" : "<P>";
      }
      if (calls.next(handle, token, &token) != LX_RC_OK) return out;
    }
  }

  const LxCalls calls;
  LX_CB cb;
  uint16_t startRc = 0, handle = 0;
  uint8_t reply[4096];
  std::string wordText;
  LX_ELEMENT element{};

private:
  LxRequestFn request_;
};

// An element list over UTF-8 texts: "\n" stands for a line end, "\n\n" for a paragraph end.
class LxElements {
public:
  explicit LxElements(const std::vector<std::string> &parts) {
    texts_.reserve(parts.size());
    for (const std::string &p : parts) {
      if (p == "\n") list.push_back(LX_ELEMENT{nullptr, 0, 0, 0, LX_ELT_LINE_END, {}});
      else if (p == "\n\n") list.push_back(LX_ELEMENT{nullptr, 0, 0, 0, LX_ELT_PARAGRAPH_END, {}});
      else {
        texts_.push_back(lxBigEndian(p));
        list.push_back(LX_ELEMENT{texts_.back().data(), 0, static_cast<uint16_t>(texts_.back().size()), 0,
                                  LX_ELT_TEXT, {}});
      }
    }
  }
  std::vector<LX_ELEMENT> list;

private:
  std::vector<std::string> texts_;
};
