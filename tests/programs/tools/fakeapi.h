// A stand-in for the client API library in the frame tests: every call is recorded with its
// request bytes and answers the return code and reply the test sets.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/clientapi/kovapi.h"

struct FakeApiCall {
  std::string name;
  std::string request;  // the request bytes (empty for calls without a request)
  QSXHANDLE session = 0, index = 0;
  int32_t function = 0, value = 0;  // function number and status value or suspend mode
};

// One scripted answer of a call.
struct FakeAnswer {
  int32_t rc = 0;
  std::string reply;
};

struct FakeApi {
  int32_t rc = 0;               // returned by every call
  std::string reply;            // handed back by the calls with a reply
  int32_t hits = 0;             // of QSXSEARCH
  QSXHANDLE result = 0;         // of QSXSEARCH
  std::vector<FakeApiCall> calls;
  // Answers per call name, taken in order before rc and reply serve.
  std::map<std::string, std::deque<FakeAnswer>> script;
  std::string current;  // the reply of the call being answered
  void reset() { *this = FakeApi(); }
  // The names of the calls in order, joined by blanks.
  std::string names() const {
    std::string s;
    for (const FakeApiCall &c : calls) s += (s.empty() ? "" : " ") + c.name;
    return s;
  }
};

FakeApi &fakeApi();
