// The request operations of JuxWrapper. Each sets exactly the control-block fields its request
// uses and no other (the library reads only those), sends the block through ordinal 1 and
// returns the return code the library left in it.
//
//  request                      fields set besides func_code (122) and continuation (138)
//  5   synonyms                 elements 28, element count 120 = 1, dictionary 116/220, language
//                               126, code page 132, synonym value 142, 209 = 0, synonym switch
//                               213, 282 = 1, option byte 293, reply 56/84
//  8   decomposition            28, 120, 116/220, 126, 132, decomposition flag 198, 282 = 1,
//                               reply 56/84
//  17  lemmas                   28, 40 = 0, second dictionary 100/260, 108 = 0, 116/220, 120,
//                               126, 132, 200 = 201 = 202 = 1, 209 = 0, 282 = 1, reply 56/84
//  18  forms                    option 24, 28, 40 = 0, 108 = 0, 116/220, 120, 126, values A and
//                               B 128/130, 132, 200 = 1, 209 = 0, 282 = 1, target 284 (7 bytes),
//                               option byte 291, reply 56/84
//  259, 258 text analysis       28, 76 = 0, 100/260, 116/220, 120, 126, 132, 282 = 0, reply
//  257 text analysis            28, 76 = 0, 120, 132, 282 = 0, reply
//  769 text analysis            28, 76 = 0, 116 = 0, 120, 126, 132, 140 = 0, 198 = 0, 205, 206,
//                               209, 212, 214, 216, 217, 218 = 0, 282 = 0, 304 = 1, reply
//  25  word pair                28, 116/220, 120 = 2, 132, reply
// A dictionary enters as count 1 and its token number; no dictionary is count 0 and leaves the
// token-number byte alone. The continuation flag is the caller's for 25, 257, 258, 259 and 769,
// else 0. The open (9) and close (10) requests are in wrapper.cpp.
#include <cstring>

#include "plugins/jux/wrapper.h"

// Fills the shared control block cb_ for one request, sends it and hands back the return code. The
// forms over an input text and the single-word forms turn their arguments into an element list and
// end in a raw form of the same request; the raw text analyses meet in analyze, which picks the
// fields by function code. The word pair builds its own list of two elements. Because cb_ outlives
// a request, a field that a request leaves unset keeps its earlier value, so all setters run
// before send. The members word_ and pairBuffer_ are reused too, so a later word request
// overwrites the element of the one before.
void JuxWrapper::setReply(void *reply, uint32_t size) {
  // Address and size fall back to the wrapper's own area independently of each other. A caller
  // that brings its own area has to bring its size as well, because a size of 0 puts replySize_ in
  // the block whichever area was chosen.
  cb_.replyArea = reply ? reply : replyArea_;
  cb_.replySize = size ? size : replySize_;
}

// A null dictionary selects the one in slot 0, so null means "the default" and not "none". The
// count becomes 0 when that slot yields null as well.
void JuxWrapper::setDictionary(const JuxDictionaryToken *dictionary) {
  if (!dictionary) dictionary = dictionaries_.slot(0);
  // The count is written in both cases: a 1 left by an earlier request would otherwise make the
  // library take the old token number as valid for this one.
  cb_.dictionaryCount = dictionary ? 1 : 0;
  if (dictionary) cb_.dictionaryToken = dictionary->number();
}

// Works like setDictionary but falls back to slot 1. The fallback does not depend on the first
// dictionary: a request given its own first dictionary and a null second one is still paired with
// slot 1.
void JuxWrapper::setSecondDictionary(const JuxDictionaryToken *second) {
  if (!second) second = dictionaries_.slot(1);
  cb_.secondDictionaryCount = second ? 1 : 0;
  if (second) cb_.secondDictionaryToken = second->number();
}

// Stores the address of the list and not its contents, so the elements and the texts they point to
// must stay in place until the request has been sent and answered.
void JuxWrapper::setElements(const JuxInputElement *elements, uint16_t count) {
  cb_.elements = elements;
  cb_.elementCount = count;
}

namespace {

// The element of a word request: the whole word, kind 0.
const JuxInputElement *wordElement(JuxInputElement &e, const void *text, uint16_t byteLength) {
  // The element is reused from one word request to the next, so clearing it first keeps fields
  // that are not set below from carrying over.
  std::memset(&e, 0, sizeof e);
  // The text is referenced, not copied; the caller's buffer has to live as long as the element is
  // in use. The length beside it counts bytes, so a UCS-2 word of 5 characters has length 10.
  e.text = text;
  e.length = byteLength;
  e.kind = LX_ELT_WORD;
  return &e;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Raw forms

uint16_t JuxWrapper::lookupSynonyms(const JuxInputElement *elements, uint16_t codePage,
                                    uint16_t language, uint8_t optionByte, uint16_t synonymFlag,
                                    uint16_t optionValue, const JuxDictionaryToken *dictionary,
                                    void *reply, uint32_t size) {
  // The count is fixed at 1: a synonym request looks up one word, and further elements of the
  // caller's list are not announced to the library.
  setElements(elements, 1);
  setDictionary(dictionary);
  cb_.language = language;
  cb_.codePage = codePage;
  cb_.synonymOptionValue = optionValue;
  cb_.cleared209 = 0;
  // The switch is the inverse of the argument: a synonymFlag of 0 sets it to 1, and any other
  // value, say 3, sets it to 0.
  cb_.synonymSwitch = synonymFlag == 0 ? 1 : 0;
  cb_.flag282 = 1;
  cb_.synonymOptionByte = optionByte;
  setReply(reply, size);
  return send(LX_FUNC_SYNONYMS);
}

// Takes the element count from the caller, unlike the synonym request, and leaves the second
// dictionary's fields as they are.
uint16_t JuxWrapper::decompose(const JuxInputElement *elements, uint16_t count, uint16_t codePage,
                               uint16_t language, uint8_t decompositionFlag,
                               const JuxDictionaryToken *dictionary, void *reply, uint32_t size) {
  // The service handle stays as the library left it.
  setElements(elements, count);
  setDictionary(dictionary);
  cb_.language = language;
  cb_.codePage = codePage;
  // Any nonzero argument is reduced to 1, so 5 and 1 send the same request.
  cb_.decompositionFlag = decompositionFlag ? 1 : 0;
  cb_.flag282 = 1;
  setReply(reply, size);
  return send(LX_FUNC_DECOMPOSE);
}

// The one word request that uses two dictionaries. With both arguments null it works with slots 0
// and 1; an empty slot sets just its own count to 0, and the other dictionary still takes part.
uint16_t JuxWrapper::lookupLemmas(const JuxInputElement *elements, uint16_t count,
                                  uint16_t codePage, uint16_t language,
                                  const JuxDictionaryToken *dictionary,
                                  const JuxDictionaryToken *second, void *reply, uint32_t size) {
  setElements(elements, count);
  cb_.cleared40 = 0;
  setSecondDictionary(second);
  cb_.cleared108 = 0;
  setDictionary(dictionary);
  cb_.language = language;
  cb_.codePage = codePage;
  cb_.flag200 = cb_.flag201 = cb_.flag202 = 1;
  cb_.cleared209 = 0;
  cb_.flag282 = 1;
  setReply(reply, size);
  return send(LX_FUNC_LEMMAS);
}

// Besides the word it carries a 7-byte target and several option values, which go into the block
// as given, except that an optionByte of 255 is replaced.
uint16_t JuxWrapper::generateForms(const JuxInputElement *elements, uint16_t count,
                                   uint16_t codePage, uint16_t language,
                                   const JuxDictionaryToken *dictionary, void *reply,
                                   uint32_t size, const void *target, uint8_t optionByte,
                                   uint32_t option, uint16_t valueA, uint16_t valueB) {
  // The service handle stays as the library left it.
  cb_.formOption = option;
  setElements(elements, count);
  cb_.cleared40 = 0;
  cb_.cleared108 = 0;
  setDictionary(dictionary);
  cb_.language = language;
  cb_.formValueA = valueA;
  cb_.formValueB = valueB;
  cb_.codePage = codePage;
  cb_.flag200 = 1;
  cb_.cleared209 = 0;
  cb_.flag282 = 1;
  // The size copied is that of the field, whatever the caller has, so a non-null target must offer
  // 7 readable bytes. Without a target the field is zeroed, or the target of an earlier call would
  // steer this one.
  if (target)
    std::memcpy(cb_.formTarget, target, sizeof cb_.formTarget);
  else
    std::memset(cb_.formTarget, 0, sizeof cb_.formTarget);
  // 255 stands for "not given" and is sent as 0; 0 to 254 pass unchanged.
  cb_.formOptionByte = optionByte == 255 ? 0 : optionByte;
  setReply(reply, size);
  return send(LX_FUNC_FORMS);
}

// Common body of the four text analyses. The fields set before the branch apply to each of them;
// the branch adds those of the particular function code. LX_FUNC_ANALYZE1 matches neither branch,
// so for it the language and the dictionary fields keep what an earlier request put there, and the
// arguments for them are ignored.
uint16_t JuxWrapper::analyze(uint16_t funcCode, const JuxInputElement *elements, uint16_t count,
                             uint16_t codePage, uint16_t language, uint16_t continuation,
                             const JuxDictionaryToken *dictionary,
                             const JuxDictionaryToken *second, void *reply, uint32_t size) {
  setElements(elements, count);
  cb_.cleared76 = 0;
  cb_.codePage = codePage;
  cb_.flag282 = 0;
  // These two codes share one field set and differ in the function code alone. Null dictionaries
  // are resolved to slots 0 and 1 here.
  if (funcCode == LX_FUNC_ANALYZE || funcCode == LX_FUNC_ANALYZE2) {
    setDictionary(dictionary);
    setSecondDictionary(second);
    cb_.language = language;
  } else if (funcCode == LX_FUNC_ANALYZE3) {
    // The count is cleared directly, since setDictionary(nullptr) would bring in the dictionary of
    // slot 0 instead of none.
    cb_.dictionaryCount = 0;
    cb_.language = language;
    cb_.cleared140 = 0;
    // The flag is shared with decompose, so a 1 left by a decomposition has to be taken back here.
    cb_.decompositionFlag = 0;
    cb_.cleared205 = cb_.cleared206 = cb_.cleared209 = cb_.cleared212 = 0;
    cb_.cleared214 = cb_.cleared216 = cb_.cleared217 = cb_.cleared218 = 0;
    cb_.flag304 = 1;
  }
  setReply(reply, size);
  // The continuation value reaches the block through send; the other fields are written again in
  // the same way on a continued call, so the caller repeats its arguments.
  return send(funcCode, continuation);
}

uint16_t JuxWrapper::analyzeText(const JuxInputElement *elements, uint16_t count,
                                 uint16_t codePage, uint16_t language, uint16_t continuation,
                                 const JuxDictionaryToken *dictionary,
                                 const JuxDictionaryToken *second, void *reply, uint32_t size) {
  return analyze(LX_FUNC_ANALYZE, elements, count, codePage, language, continuation, dictionary,
                 second, reply, size);
}

uint16_t JuxWrapper::analyzeText2(const JuxInputElement *elements, uint16_t count,
                                  uint16_t codePage, uint16_t language, uint16_t continuation,
                                  const JuxDictionaryToken *dictionary,
                                  const JuxDictionaryToken *second, void *reply, uint32_t size) {
  return analyze(LX_FUNC_ANALYZE2, elements, count, codePage, language, continuation, dictionary,
                 second, reply, size);
}

// Has no language or dictionary parameters; the 0 and the nulls only fill the parameter list of
// analyze, which does not look at them for this code.
uint16_t JuxWrapper::analyzeText1(const JuxInputElement *elements, uint16_t count,
                                  uint16_t codePage, uint16_t continuation, void *reply,
                                  uint32_t size) {
  return analyze(LX_FUNC_ANALYZE1, elements, count, codePage, 0, continuation, nullptr, nullptr,
                 reply, size);
}

// Takes a language but no dictionary. The nulls are not resolved to open dictionaries, because
// analyze sets the count to 0 for this code.
uint16_t JuxWrapper::analyzeText3(const JuxInputElement *elements, uint16_t count,
                                  uint16_t codePage, uint16_t language, uint16_t continuation,
                                  void *reply, uint32_t size) {
  return analyze(LX_FUNC_ANALYZE3, elements, count, codePage, language, continuation, nullptr,
                 nullptr, reply, size);
}

// ---------------------------------------------------------------------------------------------
// Word forms

uint16_t JuxWrapper::lookupSynonyms(const void *text, uint16_t byteLength, uint16_t codePage,
                                    uint16_t language, uint8_t optionByte, uint16_t synonymFlag,
                                    uint16_t optionValue, const JuxDictionaryToken *dictionary,
                                    void *reply, uint32_t size) {
  // The element lives in the member word_[0] and not on the stack, so its address in the control
  // block still points to valid storage after this call returns.
  return lookupSynonyms(wordElement(word_[0], text, byteLength), codePage, language, optionByte,
                        synonymFlag, optionValue, dictionary, reply, size);
}

uint16_t JuxWrapper::decompose(const void *text, uint16_t byteLength, uint16_t codePage,
                               uint16_t language, uint8_t decompositionFlag,
                               const JuxDictionaryToken *dictionary, void *reply, uint32_t size) {
  // The overloads for a word and for an element list differ in the type of their first argument
  // alone. wordElement returns a JuxInputElement pointer, which selects the list form; a plain
  // void pointer would select this function again and recurse. The 1 is therefore an element
  // count, while byteLength has already gone into the element.
  return decompose(wordElement(word_[0], text, byteLength), 1, codePage, language,
                   decompositionFlag, dictionary, reply, size);
}

uint16_t JuxWrapper::lookupLemmas(const void *text, uint16_t byteLength, uint16_t codePage,
                                  uint16_t language, const JuxDictionaryToken *dictionary,
                                  const JuxDictionaryToken *second, void *reply, uint32_t size) {
  // As with decompose, the element pointer selects the list form. A caller must likewise keep the
  // pointer type of a list, or its element count would be read as a byte length.
  return lookupLemmas(wordElement(word_[0], text, byteLength), 1, codePage, language, dictionary,
                      second, reply, size);
}

uint16_t JuxWrapper::generateForms(const void *text, uint16_t byteLength, uint16_t codePage,
                                   uint16_t language, const JuxDictionaryToken *dictionary,
                                   void *reply, uint32_t size, const void *target,
                                   uint8_t optionByte, uint32_t option, uint16_t valueA,
                                   uint16_t valueB) {
  // The order of the trailing arguments is the same in both forms: reply and size come before the
  // target and the options.
  return generateForms(wordElement(word_[0], text, byteLength), 1, codePage, language, dictionary,
                       reply, size, target, optionByte, option, valueA, valueB);
}

// Joins two zero-terminated strings in pairBuffer_, each with its terminator, and sends them as
// one element. "ab" and "cde" give 2 + 3 + 2 = 7 bytes: a b 0 c d e 0. A null string counts as
// empty, so two nulls give two zero bytes.
uint16_t JuxWrapper::requestWordPair(uint16_t codePage, const char *first, const char *second,
                                     const JuxDictionaryToken *dictionary, void *reply,
                                     uint32_t size, uint16_t continuation) {
  const size_t n1 = first ? std::strlen(first) : 0;
  const size_t n2 = second ? std::strlen(second) : 0;
  // The limit includes both terminators. The test comes before the buffer and the control block
  // are touched, so a pair that is too long leaves both unchanged and nothing is sent.
  if (n1 + n2 + 2 > JuxInputText::kMaxElementBytes) return LX_RC_INVALID_STRING;
  // Filling with zeros supplies both terminators, so the copies below move the characters alone.
  pairBuffer_.assign(n1 + n2 + 2, 0);
  if (n1) std::memcpy(pairBuffer_.data(), first, n1);
  // The second word starts one byte after the end of the first, past its terminator: at index 3
  // for a first word of 2 characters.
  if (n2) std::memcpy(pairBuffer_.data() + n1 + 1, second, n2);
  // The element is filled after assign, which may move the buffer; an address taken earlier could
  // be stale.
  wordElement(word_[0], pairBuffer_.data(), static_cast<uint16_t>(pairBuffer_.size()));
  // The request counts two elements while one describes both words: the second, all zero, keeps
  // the library's read of it inside the list.
  std::memset(&word_[1], 0, sizeof word_[1]);
  setElements(word_, 2);
  setDictionary(dictionary);
  cb_.codePage = codePage;
  setReply(reply, size);
  return send(LX_FUNC_WORD_PAIR, continuation);
}

// ---------------------------------------------------------------------------------------------
// Forms over an input text

uint16_t JuxWrapper::analyzeText(const JuxInputText &input, uint16_t continuation,
                                 const JuxDictionaryToken *dictionary,
                                 const JuxDictionaryToken *second, void *reply, uint32_t size) {
  // Sends the input's current chunk. Nothing here moves the input on, so going through a longer
  // text, and choosing the continuation value for each call, is the caller's work.
  return analyzeText(input.chunk(), input.chunkElementCount(), input.getCodePage(),
                     input.getLanguage(), continuation, dictionary, second, reply, size);
}

uint16_t JuxWrapper::analyzeText2(const JuxInputText &input, uint16_t continuation,
                                  const JuxDictionaryToken *dictionary,
                                  const JuxDictionaryToken *second, void *reply, uint32_t size) {
  return analyzeText2(input.chunk(), input.chunkElementCount(), input.getCodePage(),
                      input.getLanguage(), continuation, dictionary, second, reply, size);
}

uint16_t JuxWrapper::analyzeText1(const JuxInputText &input, uint16_t continuation, void *reply,
                                  uint32_t size) {
  // The language of the input is not passed, as this analysis does not set that field.
  return analyzeText1(input.chunk(), input.chunkElementCount(), input.getCodePage(), continuation,
                      reply, size);
}

uint16_t JuxWrapper::analyzeText3(const JuxInputText &input, uint16_t continuation, void *reply,
                                  uint32_t size) {
  return analyzeText3(input.chunk(), input.chunkElementCount(), input.getCodePage(),
                      input.getLanguage(), continuation, reply, size);
}

uint16_t JuxWrapper::lookupSynonyms(const JuxInputText &input, uint8_t optionByte,
                                    uint16_t synonymFlag, uint16_t optionValue,
                                    const JuxDictionaryToken *dictionary, void *reply,
                                    uint32_t size) {
  // No element count is passed, since the raw form fixes it at 1: of the chunk, the first element
  // is looked up.
  return lookupSynonyms(input.chunk(), input.getCodePage(), input.getLanguage(), optionByte,
                        synonymFlag, optionValue, dictionary, reply, size);
}

uint16_t JuxWrapper::decompose(const JuxInputText &input, uint8_t decompositionFlag,
                               const JuxDictionaryToken *dictionary, void *reply, uint32_t size) {
  // Here the whole chunk is handed over with its own count, so one request can cover several
  // elements.
  return decompose(input.chunk(), input.chunkElementCount(), input.getCodePage(),
                   input.getLanguage(), decompositionFlag, dictionary, reply, size);
}

uint16_t JuxWrapper::lookupLemmas(const JuxInputText &input, const JuxDictionaryToken *dictionary,
                                  const JuxDictionaryToken *second, void *reply, uint32_t size) {
  return lookupLemmas(input.chunk(), input.chunkElementCount(), input.getCodePage(),
                      input.getLanguage(), dictionary, second, reply, size);
}

uint16_t JuxWrapper::generateForms(const JuxInputText &input, const JuxDictionaryToken *dictionary,
                                   void *reply, uint32_t size, const void *target,
                                   uint8_t optionByte, uint32_t option, uint16_t valueA,
                                   uint16_t valueB) {
  // The target and the options apply to the request as a whole, so they are shared by all elements
  // of the chunk.
  return generateForms(input.chunk(), input.chunkElementCount(), input.getCodePage(),
                       input.getLanguage(), dictionary, reply, size, target, optionByte, option,
                       valueA, valueB);
}
