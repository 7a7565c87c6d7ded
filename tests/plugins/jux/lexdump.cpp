// lexdump: sends one request to the dictionary library and prints the reply with the wrapper's
// dumps. A test helper.
//   lexdump [-p SEARCHPATH] LANGUAGE REQUEST TEXT
// LANGUAGE is a language number (6011) or a framework language ("en-US"); REQUEST is one of
// lemmas, forms, synonyms, decompose (the word TEXT) or tokens (TEXT analysed). Exit 0 when the
// request answered a success code, 1 when it failed, 2 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/textanalysis/errors.h"
#include "platform/textanalysis/values.h"
#include "plugins/jux/dumps.h"
#include "plugins/jux/tables.h"
#include "plugins/jux/wrapper.h"

namespace {

// Returns the exit code for a usage error, so that main can print the text and leave in one
// statement.
int usage() {
  std::fprintf(stderr, "usage: lexdump [-p SEARCHPATH] LANGUAGE lemmas|forms|synonyms|decompose|tokens TEXT\n");
  return 2;
}

// The UTF-8 text as big-endian UCS-2.
std::string bigEndian(const char *utf8) {
  const ZylClUString text(utf8);
  std::string out;
  for (size_t i = 0; i < text.length(); ++i) {
    const char16_t u = text[i].getValue();
    // The high byte is written first by shifting, which gives the same order on every machine:
    // U+00E9 becomes 00 E9.
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  }
  return out;
}

bool languageNumber(const char *text, uint16_t &number) {
  char *end = nullptr;
  const unsigned long n = std::strtoul(text, &end, 10);
  // Only a text that is a number to its last character counts as one. "en-US" stops strtoul at its
  // first letter and goes on to the language lookup. The test of *text is needed because an empty
  // argument would otherwise pass as the number 0.
  if (*text && end && *end == '\0' && n <= 0xFFFF) {
    number = static_cast<uint16_t>(n);
    return true;
  }
  bool found = false;
  number = JuxWrapper::languageNumberOf(ZylClLanguage(text), found);
  return found;
}

}  // namespace

int main(int argc, char **argv) {
  int arg = 1;
  const char *path = nullptr;
  // The bound makes sure that a value follows -p before it is read.
  if (arg + 1 < argc && std::strcmp(argv[arg], "-p") == 0) {
    path = argv[arg + 1];
    arg += 2;
  }
  if (argc - arg != 3) return usage();
  uint16_t language = 0;
  if (!languageNumber(argv[arg], language)) {
    std::fprintf(stderr, "lexdump: unknown language %s\n", argv[arg]);
    return 2;
  }
  const std::string request = argv[arg + 1];
  const std::string text = bigEndian(argv[arg + 2]);
  // The requests take the length in bytes as a 16-bit number, so this check has to come before the
  // cast below. At two bytes a unit, the longest text is 32767 units.
  if (text.size() > 0xFFFF) {
    std::fprintf(stderr, "lexdump: the text is too long\n");
    return 2;
  }
  const uint16_t length = static_cast<uint16_t>(text.size());

  JuxWrapper wrapper(65535);
  // The path must be set before loadLanguage, which looks for the dictionary files along it.
  if (path && !wrapper.setSearchPath(path)) {
    std::fprintf(stderr, "lexdump: the search path %s is refused\n", path);
    return 1;
  }
  ZylClErrorInfo error;
  // Takes the messages of the load and is never printed; a failure is reported through the return
  // code and the error object.
  std::ostringstream log;
  const uint16_t loaded = wrapper.loadLanguage(language, error, true, false, false, log);
  if (loaded != LX_RC_OK) {
    std::fprintf(stderr, "lexdump: language %u: %u %s %s\n", language, loaded,
                 returnCodeText(loaded), error.asString().c_str());
    return 1;
  }

  // The pointer is taken before the request and read by the dumps after it, so this relies on the
  // reply area staying where it is during a request.
  void *reply = wrapper.getReplyArea();
  const size_t size = wrapper.getReplyAreaSize();
  uint16_t rc = 0;
  if (request == "lemmas") {
    rc = wrapper.lookupLemmas(text.data(), length, LX_CODE_PAGE_UCS2, language);
  } else if (request == "forms") {
    rc = wrapper.generateForms(text.data(), length, LX_CODE_PAGE_UCS2, language);
  } else if (request == "synonyms") {
    rc = wrapper.lookupSynonyms(text.data(), length, LX_CODE_PAGE_UCS2, language, 0, 0, 0);
  } else if (request == "decompose") {
    rc = wrapper.decompose(text.data(), length, LX_CODE_PAGE_UCS2, language, 0);
  } else if (request == "tokens") {
    JuxInputText input;
    input.setText(text.data(), length, LX_CODE_PAGE_UCS2, language, true);
    // Printed before the analysis, so the elements are seen even when the request fails.
    dumpElements(input.elements(), input.getElementCount(), std::cout);
    rc = wrapper.analyzeText(input, 0);
  } else {
    // An unknown request name is noticed only here, after the language has been loaded.
    return usage();
  }
  std::cout << "rc: " << rc << " " << returnCodeText(rc) << "\n";
  // Code 128 is not in the success set, yet its reply is dumped and the program ends with 0.
  if (!JuxWrapper::isSuccessCode(rc) && rc != 128) return 1;

  if (request == "lemmas") {
    dumpLemmas(reply, size, std::cout);
  } else if (request == "forms") {
    dumpForms(reply, size, std::cout);
  } else if (request == "synonyms") {
    JuxSynonymReader reader(reply, size, wrapper.getReplyElementCount());
    dumpSynonyms(reader, std::cout);
    // Some dumps write to std::cout and others to stdout. Flushing at each change from one to the
    // other keeps their output in order.
    std::cout.flush();
    dumpSynonymReply(reply, size, wrapper.getReplyElementCount(), rc, stdout);
  } else if (request == "decompose") {
    dumpDecompositions(reply, size, std::cout);
  } else {
    dumpTokens(JuxTokenStream::of(wrapper), std::cout);
    std::cout.flush();
    dumpNormalizedForm(JuxTokenStream::of(wrapper), wrapper.getFirstToken(), stdout);
    std::fflush(stdout);
    dumpWordLemmas(wrapper, language, stdout);
  }
  std::cout.flush();
  std::fflush(stdout);
  return 0;
}
