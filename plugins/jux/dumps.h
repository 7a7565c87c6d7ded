// Diagnostic dumps of the dictionary library's replies, element lists and token streams. The
// plug-in's processing calls none of them; lexdump and diagnosis do. Texts of the replies are
// written as UTF-8, each word, synonym, lemma, spelling and context in double quotes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>

#include "plugins/jux/inputtext.h"
#include "plugins/jux/replies.h"

class JuxWrapper;
struct JuxLibrary;

// Big-endian UCS-2 bytes (an odd last byte left out) as UTF-8.
std::string juxTextUtf8(const JuxReplyText &text);

// The token stream of the last text analysis: the library's entry points, the service handle
// and the first token.
struct JuxTokenStream {
  const JuxLibrary *library;
  uint16_t handle;
  uint16_t first;
  static JuxTokenStream of(const JuxWrapper &wrapper);
};

// Walks the reader to its end, step by step.
void dumpSynonyms(JuxSynonymReader &reader, std::ostream &out);
// The synonym reply of a request that answered `returnCode`; nothing unless 73 or 128.
void dumpSynonymReply(const void *area, size_t size, uint32_t elementCount, uint16_t returnCode,
                      FILE *out);
void dumpLemmas(const void *area, size_t size, std::ostream &out);
void dumpForms(const void *area, size_t size, std::ostream &out);
void dumpLemmaReply(const void *area, size_t size, FILE *out);
void dumpDecompositions(const void *area, size_t size, std::ostream &out);
// The keyword form (property 0x4005) of a word token.
void dumpNormalizedItem(const JuxTokenStream &stream, uint16_t token, std::ostream &out);
void dumpNormalizedForm(const JuxTokenStream &stream, uint16_t token, FILE *out);
void dumpElements(const JuxInputElement *elements, size_t count, std::ostream &out);
// Per word token of the wrapper's last analysis: its text, then its lemmas (one lemma request
// each, a 5120-byte reply, the control block kept as it was); stops at the first other token.
void dumpWordLemmas(JuxWrapper &wrapper, uint16_t language, FILE *out);
void dumpTokens(const JuxTokenStream &stream, std::ostream &out);
