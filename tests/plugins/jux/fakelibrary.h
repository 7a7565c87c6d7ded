// A recording fake of the dictionary library's request and search-path entries for the wrapper's
// tests: it keeps every request (its function code, the whole control block as sent, which
// fields the wrapper wrote, the element list and the file name) and answers codes and tokens
// that the test sets up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plugins/jux/wrapper.h"

// The control block's fields by name, with their place in the block.
struct FakeField {
  const char *name;
  size_t offset;
  size_t size;
};
const std::vector<FakeField> &fakeFields();

struct FakeCall {
  uint16_t func = 0;
  LX_CB cb;                          // the block as the library received it
  std::set<std::string> written;     // fields that differ from the fill pattern
  bool strayBytes = false;           // a byte outside every named field was written
  std::vector<JuxInputElement> elements;  // the element list (count elements; 2 for request 25)
  std::vector<std::string> elementTexts;  // their texts
  std::string fileName;              // request 9
};

class FakeLibrary {
public:
  // The byte the fake writes over the whole block after every request, so that the next request
  // shows which fields the wrapper wrote.
  static constexpr uint8_t kFill = 0xA5;
  static constexpr uint16_t kHandle = 0x1234;

  FakeLibrary();   // becomes the current fake
  ~FakeLibrary();
  JuxLibrary table() const;

  // Answers: a function code's return code (73 when not set); an open of a file name answers its
  // code and, on 73, a token with the next token number and the kind set for the name (0).
  std::map<uint16_t, uint16_t> rcOfFunc;
  std::map<std::string, uint16_t> rcOfFile;
  std::map<std::string, uint8_t> kindOfFile;
  uint16_t closeRc = LX_RC_OK;
  uint16_t setPathRc = LX_RC_OK;
  std::string path;              // the search path ("" answers null)
  uint8_t nextTokenNumber = 1;

  std::vector<FakeCall> calls;
  std::vector<std::string> pathsSet;

  // The opens (file, code page) and closes (token number) in the order they came.
  std::vector<std::string> log() const;
  static FakeLibrary *current;
};
