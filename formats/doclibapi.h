// The C interface of document-library modules: entry-point names, their signatures with fixed
// widths, the result codes the server relies on and the attribute items a module returns. Shared
// by the server's library access and the library modules of our own.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every call's last argument: 16 bytes that the caller zeroes and the module may fill with
// diagnostic text (blank-padded characters, never a C string).
#define KOV_LIB_DIAG_SIZE 16

// Results of LIB_ACCESS_DOC and LIB_READ_DOC_CONTENT.
#define KOV_LIB_OK 0
#define KOV_LIB_END_OF_DOC 4        /* read: bytes delivered (maybe none), the document ends */
#define KOV_LIB_CLOSE_FAILED 8      /* close: failure */
#define KOV_LIB_DOC_IN_USE 101
#define KOV_LIB_NOT_SUPPORTED 102   /* access: format not supported */
#define KOV_LIB_NOT_AVAILABLE 103   /* access: no such document */
#define KOV_LIB_ACCESS_ERROR 104    /* access or read error */

// Code points of the LIB_INIT parameter items and of the attribute items of LIB_ACCESS_DOC.
#define KOV_LIB_CP_INDEX_NAME 60
#define KOV_LIB_CP_LIBRARY_ID 65
#define KOV_LIB_CP_DATA_PATH 67
#define KOV_LIB_CP_DOC_ID 0x006A
#define KOV_LIB_CP_CCSID 0x0073
#define KOV_LIB_CP_LANGUAGE 0x0074
#define KOV_LIB_CP_FORMAT 0x01C2
#define KOV_LIB_CP_FORMAT2 0x0389

// "LIB_INIT": the parameter block is two data-stream items (index name, code point 60; library
// identifier, code point 65; kind 0xC1) and optional raw bytes: the engine passes the index's
// data folder there as a third item (code point 67), so that a module may keep what it knows of
// the index with the index rather than in the documents' tree; `anchor` receives the module's
// anchor. 0 success, anything else failure.
typedef int32_t (*KovLibInitFn)(uint16_t parmLength, const void *parms, void **anchor,
                                uint16_t *reserved, void *unused, char *diag);
// "LIB_ACCESS_DOC": opens a document. `attrLength` is the capacity of `attrs` on entry and the
// number of attribute bytes (data-stream items) returned on exit; `handle` receives the
// document handle.
typedef int32_t (*KovLibAccessDocFn)(void *anchor, uint16_t idLength, const void *id,
                                     uint16_t *attrLength, void *attrs, void **handle, char *diag);
// "LIB_READ_DOC_CONTENT": skips `skip` bytes, then delivers at most `capacity` bytes into
// `buffer` and their count in `delivered`. 0: more follow; 4: the document ends.
typedef int32_t (*KovLibReadFn)(void *anchor, void *handle, uint16_t skip, uint16_t capacity,
                                uint16_t *delivered, void *buffer, char *diag);
// "LIB_CLOSE_DOC": 8 is a failure, anything else is accepted.
typedef int32_t (*KovLibCloseDocFn)(void *anchor, void *handle, char *diag);
// "LIB_END": ends the module's use; the result is only traced.
typedef int32_t (*KovLibEndFn)(void *anchor, char *diag);
// "LIB_DOC_INDEX_STATUS" (optional): takes `length` bytes of document-status items and a value.
typedef int32_t (*KovLibIndexStatusFn)(void *anchor, uint32_t length, const void *data,
                                       int32_t value, char *diag);

#ifdef __cplusplus
}
#endif
