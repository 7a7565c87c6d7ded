// KOVapi, the client API library through which the index tools talk to a search service.
//
// Every function answers a 32-bit return code (0 success, 1 success with more to fetch, else an
// error) and takes the address of a 32-bit diagnostic word last. Session, index, result and view
// handles are 32-bit values indexing a per-process table; 0 means none, a stale handle or one of
// another session or kind gives 25. Reply buffers belong to the library and stay valid until the
// session's next call; request buffers belong to the caller. One thread at a time per process.
#pragma once
#include <cstdint>

extern "C" {
typedef int32_t QSXRC;
typedef uint32_t QSXHANDLE;

// The request holds item 11, the service name of a record of "kovcl.dat".
QSXRC QSXSTARTSESSION(int32_t requestLength, const char *request, QSXHANDLE *session,
                      int32_t *diag);
QSXRC QSXENDSESSION(QSXHANDLE session, int32_t *diag);
// The request holds item 60, the index name.
QSXRC QSXOPENINDEX(QSXHANDLE session, int32_t requestLength, const char *request,
                   QSXHANDLE *index, int32_t *diag);
QSXRC QSXCLOSEINDEX(QSXHANDLE session, QSXHANDLE index, int32_t *diag);

QSXRC QSXGETINDEXINFO(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength,
                      const char **reply, int32_t *diag);
QSXRC QSXGETINDEXSTATUS(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength,
                        const char **reply, int32_t *diag);
QSXRC QSXLISTDOCUMENTMODELS(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength,
                            const char **reply, int32_t *diag);
QSXRC QSXGETDOCUMENTMODEL(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                          const char *request, int32_t *replyLength, const char **reply,
                          int32_t *diag);

// Searches the index; a result handle (0 when nothing was found) and the hit count.
QSXRC QSXSEARCH(QSXHANDLE session, QSXHANDLE index, int32_t requestLength, const char *request,
                QSXHANDLE *result, int32_t *hits, int32_t *diag);
QSXRC QSXRANK(QSXHANDLE session, QSXHANDLE result, int32_t *diag);
QSXRC QSXCREATERESULTVIEW(QSXHANDLE session, QSXHANDLE result, QSXHANDLE *view, int32_t *unused,
                          int32_t *diag);
// One block per document (code 1), then an empty block (code 0).
QSXRC QSXGETRESULTVIEW(QSXHANDLE session, QSXHANDLE view, int32_t *replyLength,
                       const char **reply, int32_t *diag);
QSXRC QSXDELETERESULTVIEW(QSXHANDLE session, QSXHANDLE view, int32_t *diag);
QSXRC QSXDELETERESULT(QSXHANDLE session, QSXHANDLE result, int32_t *diag);

QSXRC QSXSETINDEXFUNCTIONSTATUS(QSXHANDLE session, QSXHANDLE index, int32_t function,
                                int32_t status, int32_t *diag);
QSXRC QSXGETINDEXFUNCTIONSTATUS(QSXHANDLE session, QSXHANDLE index, int32_t function,
                                int32_t *replyLength, const char **reply, int32_t *diag);
QSXRC QSXRESUMEINDEX(QSXHANDLE session, int32_t requestLength, const char *request,
                     int32_t *diag);
QSXRC QSXDELETEINDEX(QSXHANDLE session, int32_t requestLength, const char *request,
                     int32_t *diag);
QSXRC QSXSUSPENDINDEX(QSXHANDLE session, int32_t requestLength, const char *request,
                      int32_t mode, int32_t *diag);
// One block {50 'S', 60, 65, 50 'E'} per index with code 1, a last empty block with 0; 3 when
// there is no index.
QSXRC QSXLISTINDEXES(QSXHANDLE session, int32_t *replyLength, const char **reply,
                     int32_t *diag);

// Calls whose request the caller builds whole (the index named in it).
QSXRC QSXCREATEINDEX(QSXHANDLE session, int32_t requestLength, const char *request,
                     int32_t *diag);
QSXRC QSXREGISTERINDEX(QSXHANDLE session, int32_t requestLength, const char *request,
                       int32_t *diag);
QSXRC QSXDEREGISTERINDEX(QSXHANDLE session, int32_t requestLength, const char *request,
                         int32_t *diag);
// Calls on an open index (index 0 where a global object is meant: document models); the
// caller's items follow the index name. The reply stays the library's.
QSXRC QSXSCHEDULEDOCUMENT(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                          const char *request, int32_t *diag);
QSXRC QSXUPDATEINDEX(QSXHANDLE session, QSXHANDLE index, int32_t *diag);
QSXRC QSXCLEANUPINDEX(QSXHANDLE session, QSXHANDLE index, int32_t *diag);
QSXRC QSXREORGINDEX(QSXHANDLE session, QSXHANDLE index, int32_t *diag);
QSXRC QSXCLEARINDEX(QSXHANDLE session, QSXHANDLE index, int32_t *diag);
QSXRC QSXCLEARSCHEDULEDDOCUMENTS(QSXHANDLE session, QSXHANDLE index, int32_t *diag);
QSXRC QSXGETINDEXINGRULES(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength,
                          const char **reply, int32_t *diag);
QSXRC QSXSETINDEXINGRULES(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                          const char *request, int32_t *diag);
QSXRC QSXGETDEFAULTDOCUMENTMODEL(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength,
                                 const char **reply, int32_t *diag);
QSXRC QSXSETDEFAULTMDOCUMENTODEL(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                                 const char *request, int32_t *diag);
QSXRC QSXCREATEDOCUMENTMODEL(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                             const char *request, int32_t *diag);
QSXRC QSXDELETEDOCUMENTMODEL(QSXHANDLE session, QSXHANDLE index, int32_t requestLength,
                             const char *request, int32_t *diag);
QSXRC QSXGETINDEXINGMSGS(QSXHANDLE session, QSXHANDLE index, int32_t *replyLength,
                         const char **reply, int32_t *diag);
QSXRC QSXDELINDEXINGMSGS(QSXHANDLE session, QSXHANDLE index, int32_t *diag);
}
