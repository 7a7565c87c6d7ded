// The dictionary and morphology library zprnl27w: its request control block LX_CB, the element
// list of input text, the token-stream property record, the signatures of its entry points and
// the one exported C function that hands them out by ordinal.
#pragma once
#include <cstdint>

// One element of the input element list (16 bytes in the 32-bit layout; offsets of that layout
// in the comments). The text of a kind-1 element is big-endian UCS-2 in the caller's buffer and
// stays there: word tokens point into it.
struct LX_ELEMENT {
  const void *text;   // 0: the element's text; null for line and paragraph ends
  uint32_t reserved4; // 4: 0
  uint16_t length;    // 8: text length in bytes
  uint16_t reserved10;// 10: 0
  uint8_t kind;       // 12: 1 text, 2 line end, 4 paragraph end; 0 for the word of a word request
  uint8_t reserved13[3];
};

// Element kinds.
enum : uint8_t { LX_ELT_WORD = 0, LX_ELT_TEXT = 1, LX_ELT_LINE_END = 2, LX_ELT_PARAGRAPH_END = 4 };

// The request control block (312 bytes in the 32-bit layout; the comments give each field's
// offset there). Every request sets the fields it uses and the library reads only those; the
// library keeps its own fields (the service handle) between requests. Numbers in host order.
struct LX_CB {
  uint8_t reserved0[24];
  uint32_t formOption;            // 24: form-generation option (request 18)
  const LX_ELEMENT *elements;     // 28: element list
  uint8_t reserved32[8];
  uint32_t cleared40;             // 40: 0 (requests 17, 18)
  const char *dictionaryName;     // 44: dictionary file name, zero-ended (request 9)
  uint8_t reserved48[8];
  void *replyArea;                // 56: reply area
  uint8_t reserved60[12];
  uint16_t replyElementCount;     // 72: number of reply elements (set by request 5)
  uint8_t reserved74[2];
  uint32_t cleared76;             // 76: 0 (requests 257, 258, 259, 769)
  uint16_t serviceHandle;         // 80: set by request 512, read by every later one
  uint16_t firstToken;            // 82: first token of the token stream (set by request 259)
  uint32_t replySize;             // 84: reply area size in bytes
  uint8_t reserved88[12];
  uint16_t secondDictionaryCount; // 100: 0 or 1
  uint8_t reserved102[6];
  uint16_t cleared108;            // 108: 0 (requests 17, 18)
  uint8_t reserved110[6];
  uint16_t dictionaryCount;       // 116: 0 or 1
  uint8_t reserved118[2];
  uint16_t elementCount;          // 120: number of elements
  uint16_t func_code;             // 122: the request
  uint8_t reserved124[2];
  uint16_t language;              // 126: language number
  uint16_t formValueA;            // 128: (request 18)
  uint16_t formValueB;            // 130: (request 18)
  uint16_t codePage;              // 132: code page of the input, or of the file (request 9)
  uint8_t reserved134[2];
  uint16_t returnCode;            // 136: set by every request (73 success)
  uint16_t continuation;          // 138: 1 to go on with a reply that did not fit
  uint16_t cleared140;            // 140: 0 (request 769)
  uint16_t synonymOptionValue;    // 142: (request 5)
  uint8_t reserved144[48];
  uint8_t openFlag;               // 192: (request 9)
  uint8_t reserved193[5];
  uint8_t decompositionFlag;      // 198: (request 8)
  uint8_t reserved199;
  uint8_t flag200;                // 200: 1 (requests 17, 18)
  uint8_t flag201;                // 201: 1 (request 17)
  uint8_t flag202;                // 202: 1 (request 17)
  uint8_t reserved203[2];
  uint8_t cleared205;             // 205
  uint8_t cleared206;             // 206
  uint8_t reserved207[2];
  uint8_t cleared209;             // 209
  uint8_t reserved210[2];
  uint8_t cleared212;             // 212
  uint8_t synonymSwitch;          // 213: (request 5)
  uint8_t cleared214;             // 214
  uint8_t reserved215;
  uint8_t cleared216;             // 216
  uint8_t cleared217;             // 217
  uint8_t cleared218;             // 218
  uint8_t reserved219;
  uint8_t dictionaryToken;        // 220: token number of the (first) dictionary
  uint8_t reserved221[39];
  uint8_t secondDictionaryToken;  // 260: token number of the second dictionary
  uint8_t reserved261[21];
  uint8_t flag282;                // 282
  uint8_t reserved283;
  uint8_t formTarget[7];          // 284: (request 18)
  uint8_t formOptionByte;         // 291: (request 18)
  uint8_t reserved292;
  uint8_t synonymOptionByte;      // 293: (request 5)
  uint8_t reserved294[10];
  uint8_t flag304;                // 304: (request 769)
  uint8_t reserved305[7];
};

// The value of a word token's property 0x4005 ("CKWD"): the token's keyword form (the text case
// folded, big-endian UCS-2) held by the library until its next request. The length is at byte 10.
struct LX_CKWD {
  const void *text;   // the keyword text
  uint16_t reserved8;
  uint16_t length;    // 10: its length in bytes
  uint32_t reserved12;
};
static_assert(sizeof(LX_CKWD) == 16, "LX_CKWD is 16 bytes");

// Function codes.
enum : uint16_t {
  LX_FUNC_SYNONYMS = 5,
  LX_FUNC_DECOMPOSE = 8,
  LX_FUNC_OPEN = 9,
  LX_FUNC_CLOSE = 10,
  LX_FUNC_LEMMAS = 17,
  LX_FUNC_FORMS = 18,
  LX_FUNC_WORD_PAIR = 25,
  LX_FUNC_ANALYZE1 = 257,
  LX_FUNC_ANALYZE2 = 258,
  LX_FUNC_ANALYZE = 259,
  LX_FUNC_START = 512,
  LX_FUNC_END = 513,
  LX_FUNC_ANALYZE3 = 769,
};

// The return codes the library gives.
enum : uint16_t {
  LX_RC_INVALID_ADDRESS = 5,
  LX_RC_BAD_DICTIONARY = 9,
  LX_RC_INVALID_DICTIONARY_NAME = 10,
  LX_RC_INVALID_DICTIONARY_TOKEN = 11,
  LX_RC_INVALID_TOKEN_COUNT = 12,
  LX_RC_INVALID_ELEMENT_COUNT = 13,
  LX_RC_INVALID_ELEMENT_FORMAT = 14,
  LX_RC_INVALID_ELEMENT_TYPE = 15,
  LX_RC_INVALID_FUNCTION = 19,
  LX_RC_INVALID_LANGUAGE = 22,
  LX_RC_ILLEGAL_VALUE = 25,
  LX_RC_INVALID_SERVICE = 28,
  LX_RC_INVALID_STRING = 31,
  LX_RC_INVALID_TOKEN = 35,
  LX_RC_INVALID_WORD = 37,
  LX_RC_VALUES_CHANGED = 41,
  LX_RC_MISSING_ELEMENTS = 44,
  LX_RC_END_OF_INPUT = 45,
  LX_RC_END_OF_PROPERTIES = 46,
  LX_RC_END_OF_STORAGE = 47,
  LX_RC_FILE_NOT_FOUND = 49,
  LX_RC_FILE_OPEN_FAILED = 50,
  LX_RC_NO_AID = 62,
  LX_RC_MISSING_REPLY_AREA = 69,
  LX_RC_OK = 73,
  LX_RC_REPLY_FULL = 76,
  LX_RC_WORD_NOT_FOUND = 87,
  LX_RC_ZERO_SIZE = 89,
  LX_RC_TOO_MANY_DICTIONARIES = 90,
  LX_RC_REPLY_TOO_SMALL = 93,
  LX_RC_NO_DECOMPOSITIONS = 104,
  LX_RC_CODE_PAGE = 109,
};

// Token kinds, begin and content types, and the property the library attaches to word tokens.
enum : uint16_t { LX_TOKEN_WORD = 1, LX_TOKEN_NEW_LINE = 2, LX_TOKEN_NEW_SENTENCE = 3, LX_TOKEN_NEW_PARAGRAPH = 4 };
enum : uint32_t { LX_TYPE_NONE = 0, LX_TYPE_LOWER = 1, LX_TYPE_UPPER = 2, LX_TYPE_NUMERIC = 4, LX_TYPE_PUNCTUATION = 8 };
enum : uint16_t { LX_PROP_CKWD = 0x4005 };

// The code page of all input text: big-endian UCS-2.
enum : uint16_t { LX_CODE_PAGE_UCS2 = 13488 };

// The entry points, by ordinal. Service handles, tokens and properties are 16-bit values; every
// entry answers a return code (73 success).
extern "C" {
typedef uint16_t (*LxRequestFn)(LX_CB *cb);                                                  // 1
typedef uint16_t (*LxTokenU32Fn)(uint16_t handle, uint16_t token, uint32_t *value);          // 3, 9
typedef uint16_t (*LxTokenU16Fn)(uint16_t handle, uint16_t token, uint16_t *value);          // 5, 15, 17
typedef uint16_t (*LxFirstPropertyFn)(uint16_t handle, uint16_t token, uint16_t id, uint16_t *property); // 6
typedef uint16_t (*LxNextPropertyFn)(uint16_t handle, uint16_t property, uint16_t zero, uint16_t *next);  // 7
typedef uint16_t (*LxNextTokenFn)(uint16_t handle, uint16_t token, uint16_t *next);          // 8
typedef uint16_t (*LxPropertyValueFn)(uint16_t handle, uint16_t property, uint16_t *id, const void **value); // 12
typedef uint16_t (*LxTokenTextFn)(uint16_t handle, uint16_t token, const void **text);      // 14
typedef uint16_t (*LxTokenLengthFn)(uint16_t handle, uint16_t token, uint16_t option, uint16_t *length); // 16
typedef uint16_t (*LxGetPathFn)(uint16_t handle, const char **path);                         // 21
typedef uint16_t (*LxSetPathFn)(uint16_t handle, const char *path);                          // 25

// A generic entry point; cast to the signature of its ordinal.
typedef void (*LxProc)(void);

// The entry point of an ordinal (1, 3, 5, 6, 7, 8, 9, 12, 14, 15, 16, 17, 21, 25), else null.
LxProc zprnl27wEntry(unsigned ordinal);
}

// Ordinals.
enum : unsigned {
  LX_ORD_REQUEST = 1,
  LX_ORD_BEGIN_TYPE = 3,
  LX_ORD_CONTENT_TYPE = 5,
  LX_ORD_FIRST_PROPERTY = 6,
  LX_ORD_NEXT_PROPERTY = 7,
  LX_ORD_NEXT_TOKEN = 8,
  LX_ORD_COMPONENTS = 9,
  LX_ORD_PROPERTY_VALUE = 12,
  LX_ORD_TOKEN_TEXT = 14,
  LX_ORD_TOKEN_FLAGS = 15,
  LX_ORD_TOKEN_LENGTH = 16,
  LX_ORD_TOKEN_KIND = 17,
  LX_ORD_GET_PATH = 21,
  LX_ORD_SET_PATH = 25,
};
