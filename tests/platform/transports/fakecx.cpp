// A transport library for the endpoint tests: a block whose first word CxInit sets to 0x1234,
// CxConn hands out connection 77, CxWrite and CxRead answer in the status which of the two they
// were given (1 the block, 2 the connection word), and a negative length fails with rc 9 status
// 5. Built once whole and once without CxCheck (FAKECX_NO_CHECK).
#include <cstdint>
#include <cstring>

namespace {
int32_t which(void *handle) {
  int32_t first = 0;
  std::memcpy(&first, handle, 4);
  return first == 77 ? 2 : first == 0x1234 ? 1 : 3;
}
int32_t answer(int32_t *status, void *handle, uint32_t length) {
  if (length == 0xFFFFFFFFu) {
    *status = 5;
    return 9;
  }
  *status = which(handle);
  return 0;
}
} // namespace

extern "C" {
int32_t CxInit(int32_t *, void *, void **handle) {
  int32_t *block = new int32_t[4]();
  block[0] = 0x1234;
  *handle = block;
  return 0;
}
int32_t CxOpen(int32_t *, void *, void *) { return 0; }
int32_t CxCreate(int32_t *, void *, void *) { return 0; }
int32_t CxConn(int32_t *, void *, void *, int32_t *connection) {
  *connection = 77;
  return 0;
}
int32_t CxFlush(int32_t *, void *) { return 0; }
int32_t CxPeek(int32_t *, void *) { return 0; }
int32_t CxWrite(int32_t *status, void *handle, const char *, uint32_t length) {
  return answer(status, handle, length);
}
int32_t CxRead(int32_t *status, void *handle, char *, uint32_t length) {
  return answer(status, handle, length);
}
#ifndef FAKECX_NO_CHECK
int32_t CxCheck(int32_t *) { return 0; }
#endif
int32_t CxClose(int32_t *, void *handle) {
  delete[] static_cast<int32_t *>(handle);
  return 0;
}
int32_t CxDisConn(int32_t *, int32_t *) { return 0; }
}
