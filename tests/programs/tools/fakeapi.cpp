// The fake client API of the frame tests.
#include "tests/programs/tools/fakeapi.h"

// Stands in for the client API: each exported function hands its handles and request bytes to
// record, which appends a FakeApiCall to the one shared FakeApi, picks the answer and returns its
// code. Functions with a reply then call giveReply, which points the caller into the shared
// current string. That order matters, since record is what sets current and what adds the entry
// later reached as calls.back(). Tests script answers before a tool runs and read calls
// afterwards, with the state kept until reset.
FakeApi &fakeApi() {
  static FakeApi api;
  return api;
}

namespace {
// Scripted answers for this name go first, one per call; once they run out, the shared reply and
// rc serve. With {84, ""} queued once for QSXRANK, the first such call returns 84 and the second
// returns fakeApi().rc. The call is recorded before its answer is chosen, so failing calls show up
// in calls too.
QSXRC record(const char *name, QSXHANDLE session, QSXHANDLE index, int32_t length,
             const char *request) {
  FakeApiCall c;
  c.name = name;
  c.session = session;
  c.index = index;
  // The length decides how much is copied, so zero bytes inside a request survive. A null request
  // or a length of 0 or less leaves the recorded request empty.
  if (request && length > 0) c.request.assign(request, static_cast<size_t>(length));
  fakeApi().calls.push_back(c);
  // Looking up a name without a script creates an empty queue, which counts as unscripted below.
  std::deque<FakeAnswer> &queued = fakeApi().script[name];
  if (!queued.empty()) {
    // Copied rather than referenced, because pop_front destroys the front element while its reply
    // and code are still needed.
    const FakeAnswer a = queued.front();
    queued.pop_front();
    fakeApi().current = a.reply;
    return a.rc;
  }
  // The defaults are not used up: further unscripted calls get the same reply and code until a
  // test changes them.
  fakeApi().current = fakeApi().reply;
  return fakeApi().rc;
}
// Lends the bytes of current without copying them. The pointer holds until the next recorded call
// or a reset replaces the string, so a caller must use or copy the reply before calling the API
// again. An empty reply gives length 0 with a pointer that is not null.
void giveReply(int32_t *length, const char **reply) {
  *length = static_cast<int32_t>(fakeApi().current.size());
  *reply = fakeApi().current.data();
}
}  // namespace

extern "C" {
QSXRC QSXSTARTSESSION(int32_t requestLength, const char *request, QSXHANDLE *session,
                      int32_t *diag) {
  (void)diag;
  // Session is recorded as 0 because no handle exists before this call. The handle 11 is written
  // even when a failing code is scripted.
  const QSXRC rc = record("QSXSTARTSESSION", 0, 0, requestLength, request);
  *session = 11;
  return rc;
}
QSXRC QSXENDSESSION(QSXHANDLE session, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXENDSESSION", session, 0, 0, nullptr);
  return rc;
}
QSXRC QSXOPENINDEX(QSXHANDLE session, int32_t requestLength, const char *request, QSXHANDLE *index,
                   int32_t *diag) {
  (void)diag;
  // The new handle 22 is what later calls should carry in their index field; this call itself is
  // recorded with index 0.
  const QSXRC rc = record("QSXOPENINDEX", session, 0, requestLength, request);
  *index = 22;
  return rc;
}
QSXRC QSXCLOSEINDEX(QSXHANDLE session, QSXHANDLE index, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXCLOSEINDEX", session, index, 0, nullptr);
  return rc;
}
QSXRC QSXGETINDEXINFO(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength, const char **reply,
                      int32_t *diag) {
  (void)diag;
  // Must come before giveReply; in the other order the caller would get the reply of the previous
  // call.
  const QSXRC rc = record("QSXGETINDEXINFO", session, index, 0, nullptr);
  giveReply(replyLength, reply);
  return rc;
}
QSXRC QSXGETINDEXSTATUS(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength,
                        const char **reply, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXGETINDEXSTATUS", session, index, 0, nullptr);
  giveReply(replyLength, reply);
  return rc;
}
QSXRC QSXLISTDOCUMENTMODELS(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength,
                            const char **reply, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXLISTDOCUMENTMODELS", session, index, 0, nullptr);
  giveReply(replyLength, reply);
  return rc;
}
QSXRC QSXGETDOCUMENTMODEL(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                          const char *request, int32_t *replyLength, const char **reply,
                          int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXGETDOCUMENTMODEL", session, index, requestLength, request);
  giveReply(replyLength, reply);
  return rc;
}
QSXRC QSXSEARCH(QSXHANDLE session, QSXHANDLE index, int32_t requestLength, const char *request,
                QSXHANDLE *result, int32_t *hits, int32_t *diag) {
  (void)diag;
  // A script entry for this call sets just the return code. Result handle and hit count come from
  // the shared result and hits fields and are written whatever the code is.
  const QSXRC rc = record("QSXSEARCH", session, index, requestLength, request);
  *result = fakeApi().result;
  *hits = fakeApi().hits;
  return rc;
}
QSXRC QSXRANK(QSXHANDLE session, QSXHANDLE result, int32_t *diag) {
  (void)diag;
  // FakeApiCall has no field for a result handle, so it is stored in index, as it is for the other
  // calls that take a result or a view.
  const QSXRC rc = record("QSXRANK", session, result, 0, nullptr);
  return rc;
}
QSXRC QSXCREATERESULTVIEW(QSXHANDLE session, QSXHANDLE result, QSXHANDLE *view, int32_t *unused,
                          int32_t *diag) {
  (void)diag;
  (void)unused;
  const QSXRC rc = record("QSXCREATERESULTVIEW", session, result, 0, nullptr);
  *view = 33;
  return rc;
}
QSXRC QSXGETRESULTVIEW(QSXHANDLE session, QSXHANDLE view, int32_t *replyLength, const char **reply,
                       int32_t *diag) {
  (void)diag;
  // Several scripted answers under this name let a view be read block by block, one answer per
  // call.
  const QSXRC rc = record("QSXGETRESULTVIEW", session, view, 0, nullptr);
  giveReply(replyLength, reply);
  return rc;
}
QSXRC QSXDELETERESULTVIEW(QSXHANDLE session, QSXHANDLE view, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXDELETERESULTVIEW", session, view, 0, nullptr);
  return rc;
}
QSXRC QSXDELETERESULT(QSXHANDLE session, QSXHANDLE result, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXDELETERESULT", session, result, 0, nullptr);
  return rc;
}
QSXRC QSXSETINDEXFUNCTIONSTATUS(QSXHANDLE session, QSXHANDLE index, int32_t function,
                                int32_t status, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXSETINDEXFUNCTIONSTATUS", session, index, 0, nullptr);
  // record returns the code and not the entry, but it has just appended this call, so calls.back()
  // is the right one to complete.
  fakeApi().calls.back().function = function;
  fakeApi().calls.back().value = status;
  return rc;
}
QSXRC QSXGETINDEXFUNCTIONSTATUS(QSXHANDLE session, QSXHANDLE index, int32_t function,
                                int32_t *replyLength, const char **reply, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXGETINDEXFUNCTIONSTATUS", session, index, 0, nullptr);
  fakeApi().calls.back().function = function;
  giveReply(replyLength, reply);
  return rc;
}
QSXRC QSXRESUMEINDEX(QSXHANDLE session, int32_t requestLength, const char *request, int32_t *diag) {
  (void)diag;
  // The index is named in the request bytes and not by a handle, so index is recorded as 0. The
  // delete, suspend, create, register and deregister calls work the same way.
  const QSXRC rc = record("QSXRESUMEINDEX", session, 0, requestLength, request);
  return rc;
}
QSXRC QSXDELETEINDEX(QSXHANDLE session, int32_t requestLength, const char *request, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXDELETEINDEX", session, 0, requestLength, request);
  return rc;
}
QSXRC QSXSUSPENDINDEX(QSXHANDLE session, int32_t requestLength, const char *request, int32_t mode,
                      int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXSUSPENDINDEX", session, 0, requestLength, request);
  // The mode shares the value field with the status of QSXSETINDEXFUNCTIONSTATUS; the call's name
  // tells which of the two it holds.
  fakeApi().calls.back().value = mode;
  return rc;
}
QSXRC QSXLISTINDEXES(QSXHANDLE session, int32_t *replyLength, const char **reply, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXLISTINDEXES", session, 0, 0, nullptr);
  giveReply(replyLength, reply);
  return rc;
}
QSXRC QSXCREATEINDEX(QSXHANDLE session, int32_t requestLength, const char *request, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXCREATEINDEX", session, 0, requestLength, request);
  return rc;
}
QSXRC QSXREGISTERINDEX(QSXHANDLE session, int32_t requestLength, const char *request,
                       int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXREGISTERINDEX", session, 0, requestLength, request);
  return rc;
}
QSXRC QSXDEREGISTERINDEX(QSXHANDLE session, int32_t requestLength, const char *request,
                         int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXDEREGISTERINDEX", session, 0, requestLength, request);
  return rc;
}
QSXRC QSXSCHEDULEDOCUMENT(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                          const char *request, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXSCHEDULEDOCUMENT", session, index, requestLength, request);
  return rc;
}
QSXRC QSXUPDATEINDEX(QSXHANDLE session, QSXHANDLE index, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXUPDATEINDEX", session, index, 0, nullptr);
  return rc;
}
QSXRC QSXCLEANUPINDEX(QSXHANDLE session, QSXHANDLE index, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXCLEANUPINDEX", session, index, 0, nullptr);
  return rc;
}
QSXRC QSXREORGINDEX(QSXHANDLE session, QSXHANDLE index, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXREORGINDEX", session, index, 0, nullptr);
  return rc;
}
QSXRC QSXCLEARINDEX(QSXHANDLE session, QSXHANDLE index, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXCLEARINDEX", session, index, 0, nullptr);
  return rc;
}
QSXRC QSXCLEARSCHEDULEDDOCUMENTS(QSXHANDLE session, QSXHANDLE index, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXCLEARSCHEDULEDDOCUMENTS", session, index, 0, nullptr);
  return rc;
}
QSXRC QSXGETINDEXINGRULES(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength,
                          const char **reply, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXGETINDEXINGRULES", session, index, 0, nullptr);
  giveReply(replyLength, reply);
  return rc;
}
QSXRC QSXSETINDEXINGRULES(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                          const char *request, int32_t *diag) {
  (void)diag;
  // The rules are recorded but not kept: QSXGETINDEXINGRULES still answers from its script or the
  // default reply, whatever was set here.
  const QSXRC rc = record("QSXSETINDEXINGRULES", session, index, requestLength, request);
  return rc;
}
QSXRC QSXGETDEFAULTDOCUMENTMODEL(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength,
                                 const char **reply, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXGETDEFAULTDOCUMENTMODEL", session, index, 0, nullptr);
  giveReply(replyLength, reply);
  return rc;
}
QSXRC QSXSETDEFAULTMDOCUMENTODEL(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                                 const char *request, int32_t *diag) {
  (void)diag;
  // This string must repeat the function's own spelling, because scripts and recorded calls are
  // looked up by it.
  const QSXRC rc = record("QSXSETDEFAULTMDOCUMENTODEL", session, index, requestLength, request);
  return rc;
}
QSXRC QSXCREATEDOCUMENTMODEL(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                             const char *request, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXCREATEDOCUMENTMODEL", session, index, requestLength, request);
  return rc;
}
QSXRC QSXDELETEDOCUMENTMODEL(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                             const char *request, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXDELETEDOCUMENTMODEL", session, index, requestLength, request);
  return rc;
}
QSXRC QSXGETINDEXINGMSGS(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength,
                         const char **reply, int32_t *diag) {
  (void)diag;
  const QSXRC rc = record("QSXGETINDEXINGMSGS", session, index, 0, nullptr);
  giveReply(replyLength, reply);
  return rc;
}
QSXRC QSXDELINDEXINGMSGS(QSXHANDLE session, QSXHANDLE index, int32_t *diag) {
  (void)diag;
  // Removes nothing from the fake: a later QSXGETINDEXINGMSGS answers from its script or the
  // default reply as before.
  const QSXRC rc = record("QSXDELINDEXINGMSGS", session, index, 0, nullptr);
  return rc;
}
}
