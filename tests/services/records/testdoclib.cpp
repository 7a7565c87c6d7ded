// A document-library module for the loader tests: exports the entry points by name. Built in
// three variants (all entry points; without LIB_LIST_DOC_GROUPS; without LIB_END).
extern "C" {

int LIB_INIT() { return 11; }
int LIB_ACCESS_DOC() { return 12; }
int LIB_READ_DOC_CONTENT() { return 13; }
int LIB_CLOSE_DOC() { return 14; }
int LIB_LIST_DOCUMENTS() { return 15; }
#ifndef TESTDOCLIB_NO_GROUPS
int LIB_LIST_DOC_GROUPS() { return 16; }
#endif
int LIB_DOC_INDEX_STATUS() { return 17; }
#ifndef TESTDOCLIB_NO_END
int LIB_END() { return 18; }
#endif
}
