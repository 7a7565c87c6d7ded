// The common library's error records: the outcome of an object's last operation.
#pragma once
#include <cstdint>

// Error id and error class of the last operation; (0, 0) after success. Every file, directory,
// module, process and converter object keeps one.
struct _VeDuError {
  uint32_t errorId = 0;
  uint16_t errorClass = 0;

  void clear() { errorId = 0; errorClass = 0; }
  void set(uint32_t id, uint16_t cls) { errorId = id; errorClass = cls; }
  bool isError() const { return errorId != 0 || errorClass != 0; }
};

// An error record with the severity and the action that a user is shown.
struct _VeDuUserError : _VeDuError {
  uint16_t severity = 0;
  uint16_t action = 0;
};
