// The name tables and data formats of the trace control tool.
//
// Purpose: the formatting commands and the information block name every record's product,
// event type, component and function, and format the typed parts of its data, from these
// tables. The product list holds the product ids 0 ("TRC") and 3 ("KOV", the system's own
// product); a product's index is its position in the list. Only product index 1 has names,
// formats and a data callback; every name not given is "? ".
//
// Design: the tables are constant; names are padded when they are looked up (event types to 13
// characters, components to 18, functions to their component's width; a longer name stands as
// it is). Record data is read as explicit 32-bit little-endian fields, never handed to varargs.
#include "programs/trace/trcnames.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/base/coding.h"
#include "services/trace/tracebuffer.h"

namespace {

// One component's row: its own name plus a borrowed view of its function name array. A null
// `functions` always comes with a `count` of 0, so the bound check in trcFunctionName rejects
// every function number before the pointer is used.
struct TrcComponent {
  unsigned number;
  const char *name;
  // Least printed width of a function name, not a limit: padded() fills shorter names and leaves
  // longer ones whole.
  unsigned width;
  const char *const *functions;  // function 1 first
  // Number of entries in `functions`, and so also the highest function number that has a name.
  size_t count;
};

// Pairs a number with its name explicitly, because event type numbers have gaps (9 and 14, for
// example) and cannot serve as array positions.
struct TrcEventName {
  unsigned number;
  const char *name;
};

// Searched from the front by trcEventTypeName, so the order does not matter but each number must
// appear once; a second entry with the same number would never be found. The longest names here
// have 13 characters, the width they are padded to.
const TrcEventName kEventTypes[] = {
    {0, "ALERT_ERROR"},   {1, "SYSTEM_ERROR"}, {2, "ASSERTION_ERR"}, {3, "err_log_entry"},
    {4, "non-fatal_err"}, {5, "api_errcode"},  {6, "cei_errcode"},   {7, "fnc_errcode"},
    {8, "TRAP_ERROR"},    {10, "api_entry"},   {11, "api_exit"},     {12, "api_args"},
    {13, "api_retcode"},  {15, "api_data"},    {20, "cei_entry"},    {21, "cei_exit"},
    {22, "cei_args"},     {23, "cei_retcode"}, {25, "cei_data"},     {30, "fnc_entry"},
    {31, "fnc_exit"},     {32, "fnc_args"},    {33, "fnc_retcode"},  {35, "fnc_data"},
    {40, "misc1"},        {41, "misc2"},       {50, "prf_entry"},    {51, "prf_exit"},
    {60, "intra_comp1"},  {65, "temp_trace1"}, {70, "memory_trace"}, {80, "debug_data"},
};

// In the kFn arrays the position is the data: entry i names function i + 1. Inserting or removing
// an entry renames every function after it. The numbered filler names show their own place, so
// "APICL_CLASS_16" stands at index 15; to name such a function, replace its filler in place.
const char *const kFn01[] = {"CcSend", "CcRecv", "CcOpenCom", "CcOpenSess", "CcSendData", "CcRecvData", "CcIntrSess", "CcCloseSess", "CcCloseCom", "QSXAPICC", "QSXAPITL", "QSXAPICS", "QSXCCAPS", "EXCCCAP", "QsxSetEnvironment", "APICL_CLASS_16", "APICL_CLASS_17", "APICL_CLASS_18", "APICL_CLASS_19", "APICL_CLASS_20"};
const char *const kFn02[] = {"QSXAutoCommand", "QSXAutomachine", "QSXAMonitor", "QSXSetAutomachineInfoStrategy", "QSXPClean", "QSXPReorg", "QSXPSchedule", "QSXPUpdate", "QSXPFunctionStatus", "QSXAutoFuncProcess", "QSXPCommand", "QSXFPitEntry", "QSXReqPEntry", "QSXPitEntry", "QSXPEntryList", "QSXPitHeaderEntry", "QSXPitFile", "QSXAutoLibrary", "AUTOM_CLASS_019", "AUTOM_CLASS_020", "AUTOM_CLASS_021", "AUTOM_CLASS_022", "AUTOM_CLASS_023", "AUTOM_CLASS_024", "AUTOM_CLASS_025"};
// There is no kFn03, as component 3 has no function names; the same holds for 9, 15 and 17. Their
// rows in kComponents carry a null pointer instead.
const char *const kFn04[] = {"QSXCLBFS", "QSXCLMEM", "QSXCLPRU", "CLUSTER_CLASS_004", "CLUSTER_CLASS_005", "CLUSTER_CLASS_006", "CLUSTER_CLASS_007", "CLUSTER_CLASS_008", "CLUSTER_CLASS_009", "CLUSTER_CLASS_010"};
// The first 45 names fit the component's width of 8, while the fillers from 46 on have 16
// characters and are printed whole, so columns after them shift.
const char *const kFn05[] = {"QSXAC00", "QSXBTIDX", "QSXBTREE", "QSXCIF", "QSXDSA01", "QSXDSA02", "QSXDSA03", "QSXDSA04", "QSXDSA05", "QSXDSA06", "QSXDSA15", "QSXDSA16", "QSXDSA17", "QSXDSA18", "QSXDSA19", "QSXDSA20", "QSXDSA21", "QSXDSA22", "QSXDSA23", "QSXDSA24", "QSXDSA25", "QSXDSA30", "QSXDSA31", "QSXDSA32", "QSXDSA33", "QSXFLSRT", "QSXGLADN", "QSXPOINT", "QSXQSRT", "QSXRA00", "QSXRI44B", "QSXSD01", "QSXSD02", "QSXSD03", "QSXSD04", "QSXSD07", "QSXSRE", "QSXSSRT", "QSXSVCTR", "QSXSVMSG", "QSXSVSHL", "QSXSVST", "QSXSVTR", "QSXSVUS", "QSXUP44", "COMMON_CLASS_046", "COMMON_CLASS_047", "COMMON_CLASS_048", "COMMON_CLASS_049", "COMMON_CLASS_050"};
const char *const kFn06[] = {"QSXAbendHandler", "QSXArrayOfCharPointers", "QSXBuffer", "QSXDocPart", "QSXDocParts", "QSXByteArrayEntry", "QSXByteArrayIndex", "QSXAdvancedByteArray", "QSXBufferLength", "QSXBytestream", "QSXByteArray", "QSXDocumentID", "QSXDsBuffer", "QSXDsBufferData", "QSXDsBufferArray", "QSXDsItemHdr", "QSXDsCharItem", "QSXDsUShortItem", "QSXDsULongItem", "QSXEngine", "QSXException", "QSXExceptionTraceFn", "QSXReferenceCounter", "QSXStorageHandler", "QSXString", "QSXTime16", "QSXTime", "QSXCharWrapper", "QSXAPITrace", "QSXFunctionTrace", "QSXPerformanceTrace", "QSXSharedKey", "QSXOSSharedMemory", "QSXOSCountSemGroup", "QSXOSCountSubSem", "QSXOSCountSem", "QSXOSEventSemGroup", "QSXOSEventSubSem", "QSXOSEventSem", "QSXOSMutexSemGroup", "QSXOSMutexSubSem", "QSXOSMutexSem", "QSXLibraryService", "QSXLibraryInfo", "QSXMediaInterface", "QSXFstream", "QSXListFile", "QSXLocation", "QSXDirectoryService", "QSXPersistency", "QSXIndexID", "QSXIdxTitle", "QSXLibID", "QSXIdxDescription", "QSXReason", "QSXConfigPath", "QSXTmpFilename", "QSXLibraryServiceLoader", "CSRV_CLASS_059", "CSRV_CLASS_060", "QSXAttributeDate", "QSXAttributeInteger", "QSXAttributeFloat", "QSXAttributeTime", "QSXAttribute"};
const char *const kFn07[] = {"QSXIntHandler", "QSXIntHandlerWrapper", "QSXSMIntHandlerWrapper", "QSXShGlobalEntryList", "QSXComSrvSemHandler", "CsSend", "CsRecv", "CsShrMemW", "QSXCommServer", "QSXCommClient", "QSXComInterface", "QSXComEntrySem", "QSXCommDaemon", "COMMUNIC_CLASS_14", "COMMUNIC_CLASS_15"};
const char *const kFn08[] = {"CommSrvMain", "CommCltMain", "QsxFrame", "ApplicationExit", "main", "QSXCommunicServiceLoader", "COMMLAYER_CLASS_007", "COMMLAYER_CLASS_008", "COMMLAYER_CLASS_009", "COMMLAYER_CLASS_010"};
// "QSXCmdGetIndexStatus" fills two places on purpose of numbering: functions 28 and 29 both print
// it. Dropping one as a duplicate would move "QSXCmdGetModelFile" from 30 to 29 and shift all that
// follow.
const char *const kFn10[] = {"QSXCmd", "QSXCmdClearIndex", "QSXCmdCreateIndex", "QSXCmdClearScheduledDocuments", "QSXCmdDelIndexingMsgs", "QSXCmdDeleteIndex", "QSXCmdGetIndexFunctionStatus", "QSXCmdSetIndexFunctionStatus", "QSXCmdGetDIT", "QSXGetIndexInfo", "QSXCmdGetIndexingMsgs", "QSXCmdGetIndexingRules", "QSXCmdGetIndexInfo", "QSXCmdListIndexes", "QSXCmdQueryAT", "QSXQueryInputParser", "QSXQueryInputScanner", "QSXCmdReorgIndex", "QSXCmdResumeIndex", "QSXCmdScheduleDocument", "QSXCmdSetDIT", "QSXCmdSetIndexingRules", "QSXCmdSearch", "QSXCmdQueryServer", "QSXCmdSuspendIndex", "QSXCmdUpdateIndex", "QSXRequestControl", "QSXCmdGetIndexStatus", "QSXCmdGetIndexStatus", "QSXCmdGetModelFile", "QSXCmdGetDefaultDocumentModel", "QSXCmdSetDefaultDocumentModel", "QSXCmdListDocumentModels", "QSXCmdGetDocumentModel", "QSXCmdCreateDocumentModel", "QSXCmdDeleteDocumentModel", "QSXCmdRegisterIndex", "QSXCmdDeregisterIndex", "DSCLIENT_CLASS_039", "DSCLIENT_CLASS_040"};
const char *const kFn11[] = {"QSXShAtEntry", "QSXAtIndexInfo", "QSXAdministration", "QSXPrxSetInfoStrategy", "QSXSetAdminInfoStrategy", "QSXDaemon", "QSXShMtUnusedEntryApplicator", "QSXAtFile", "QSXSMLock", "QSXLock", "QSXAtElementHandler", "QSXAtElementSemHandler", "QSXBaseSemHandler", "QSXIndexCatalogEntryProxy", "QSXIndexCatalogEntryList", "QSXDirtyIndexAccess", "QSXSMEnvironment", "QSXFunctionStatus", "QSXAtCtr", "QSXAtAutoCtr", "QSXAtPCtr", "QSXAtQueueCtr", "QSXAtUpdateCtr", "QSXIdxFunctionController", "QSXAutoCtr", "QSXCleanCtr", "QSXQueueCtr", "QSXReorgCtr", "QSXSearchCtr", "QSXUpdateCtr", "QSXPeriodicFktCtr", "QSXPCleanCtr", "QSXPReorgCtr", "QSXPUpdateCtr", "QSXPUpdateGIDCtr", "QSXIdentification", "QSXMtFile", "QSXMtBase", "QSXMtFileIndexEntryIterator", "QSXMtEntryIterator", "QSXMtUnusedEntryIterator", "QSXConstIterator", "QSXSettings", "QSXAtAutoMachine", "QSXIndexIDList", "QSXIndexInfo", "QSXIndexProperties", "QSXIdxLibID", "QSXIndexCatalog", "QSXShMtEntry", "QSXMtPCacheInfoEntry", "QSXShMtFileIndexEntry", "QSXShMtHeaderEntry", "QSXShPidEntry", "QSXShPidEntryList", "QSXShTablesContainer", "QSXFuncProcess", "QSXFuncBackProcess", "QSXCleanupFuncProcess", "QSXReorgFuncProcess", "QSXUpdateFuncProcess", "QSXProxyServer", "QSXProcessServices", "QSXSrchIndex", "QSXInUseCounter", "QSXAtOSSemList", "QSXConfigCl", "QSXOptionCl", "QSXOptionIntCl", "QSXOptionBoolCl", "QSXOptionStringCl", "QSXOptionLocationCl", "ENV_CLASS_073", "ENV_CLASS_074", "ENV_CLASS_075", "ENV_CLASS_076", "ENV_CLASS_077", "ENV_CLASS_078", "ENV_CLASS_079", "ENV_CLASS_080"};
const char *const kFn12[] = {"QSXIndexFactory", "QSXIntQueryBuilder", "QSXSCBuffer", "GLUE_CLASS_004", "GLUE_CLASS_005", "GLUE_CLASS_006", "GLUE_CLASS_007", "GLUE_CLASS_008", "GLUE_CLASS_009", "GLUE_CLASS_010"};
const char *const kFn13[] = {"WritePipe", "ReadPipe", "OpenPipe", "FlushPipe", "SimWrtPipe", "TXMFRAME", "GLUECOM_CLASS_007", "GLUECOM_CLASS_008", "GLUECOM_CLASS_009", "GLUECOM_CLASS_010"};
// A function name identifies nothing without its component: "QSXDocument" is here and in kFn18 as
// well. Lookups therefore need the component number and the function number together.
const char *const kFn14[] = {"QSXIndexInterface", "QSXIndexEngineInterface", "QSXIndexFileService", "QSXDocument", "QSXParagraph", "QSXZebWork", "QSXLibDocStatusHandler", "QSXDETDocEntry", "QSXDETDocEntryList", "QSXDETDocEntryEqualityList", "QSXDitEntryHdr", "QSXDefaultDitEntry", "QSXExcludeDitEntry", "QSXDocumentInputTable", "QSXScheduledRequests", "QSXDIDListEntry", "QSXInternalDIDListEntry", "QSXLibrary", "QSXUP70", "IDXC_CLASS_020", "IDXC_CLASS_021", "IDXC_CLASS_022", "IDXC_CLASS_023", "IDXC_CLASS_024", "IDXC_CLASS_025"};
const char *const kFn16[] = {"QSXFreeTextArgument", "QSXFTFoundDocument", "QSXFoundDocument", "QSXFoundDocumentList", "QSXQueryProbeForm", "QSXQueryProbeFormsList", "QSXExpandedTerms", "QSXProcessingConditions", "QSXDocFrequencyList", "QSXQueryTokenListParser", "QSXQueryTokenListScanner", "QSXIntQueryInterface", "QSXSearchTermQualifier", "QSXMaskedSrchTermQualifier", "QSXBFoundDocument", "QSXBRankedDocument", "QSXGlobalQueryCriterion", "QSXQueryCriterion", "QSXNegatedQueryCriterion", "QSXProximityQueryCriterion", "QSXOperatorToken", "QSXSubqueryToken", "QSXQuery", "QSXSearchTermBase", "QSXSearchTerm", "QSXSynonymSearchTerm", "QSXScopeEntryBase", "QSXDocScope", "QSXDocGroupScope", "QSXSearchScope", "QSXSRL", "QSXIntSRL", "QSXListOfSRLs", "QSXSessionBoundSRL", "QSXQueryToken", "QSXQueryType", "QSXSearchArgument", "QSXSectionNames", "QSXAttributeArgument", "QSXAttributeCondition", "QSXAttributeCriterion", "SRCH_CLASS_042", "SRCH_CLASS_043", "SRCH_CLASS_044", "SRCH_CLASS_045", "SRCH_CLASS_046", "SRCH_CLASS_047", "SRCH_CLASS_048", "SRCH_CLASS_049", "SRCH_CLASS_050"};
const char *const kFn18[] = {"QSXParserFactory", "QSXParser", "QSXErrorParser", "QSXDocument", "QSXLSBuffer", "QSXDocumentErrorTable", "QSXCommLibrary", "PARSER_CLASS_008", "PARSER_CLASS_009", "PARSER_CLASS_010"};
const char *const kFn19[] = {"QSXDSA70", "KERN_METHOD_002", "KERN_METHOD_003", "KERN_METHOD_004", "KERN_METHOD_005", "KERN_METHOD_006", "KERN_METHOD_007", "KERN_METHOD_008", "KERN_METHOD_009", "KERN_METHOD_010"};
const char *const kFn20[] = {"QSXIndex", "QSXIndexingEngine", "QSXDocumentAnalysis", "QSXLinguisticDocAnalysis", "QSXPreciseDocAnalysis", "QSXCFTDocAnalysis", "QSXFeatureFileService", "QSXSBCSSettings", "QSXSBCSIndexFileService", "ling_proc", "db_open_existing_dils", "put_words", "next_pair_from_dils", "box_process", "get_words", "write_dil", "IDXB_CLASS_017", "IDXB_CLASS_018", "IDXB_CLASS_019", "IDXB_CLASS_020"};
const char *const kFn21[] = {"QSXRI42", "QSXRI42B", "QSXRI42C", "QSXUP42", "QSXUP50", "QSXUPSRT", "INDEXENG_METHOD_007", "INDEXENG_METHOD_008", "INDEXENG_METHOD_009", "INDEXENG_METHOD_010", "INDEXENG_METHOD_011", "INDEXENG_METHOD_012", "INDEXENG_METHOD_013", "INDEXENG_METHOD_014", "INDEXENG_METHOD_015"};
const char *const kFn22[] = {"QSXIntDateToken", "QSXIntFreeTextArgument", "QSXIntFreeTextQuery", "QSXIntHybridQuery", "QSXIntOperatorToken", "QSXIntQuery", "QSXIntQueryToken", "QSXIntQueryTokenList4SM", "QSXIntSMQB", "QSXIntSearchArgument", "QSXIntSearchTermList", "QSXIntSectionToken", "QSXIntSubqueryToken", "QSXIntZylSearchTerm", "QSXIntTextTokenBase", "QSXIntTextTokenList", "QSXIntTokenBase", "QSXQueryAnalysis", "QSXSearchEngine", "QSXSentenceSeparator", "QSXZylQueryAnalysis", "QSXTokenDescriptor", "SMSRCH_CLASS_023", "SMSRCH_CLASS_024", "SMSRCH_CLASS_025", "SMSRCH_CLASS_026", "SMSRCH_CLASS_027", "SMSRCH_CLASS_028", "SMSRCH_CLASS_029", "SMSRCH_CLASS_030", "SMSRCH_CLASS_031", "SMSRCH_CLASS_032", "SMSRCH_CLASS_033", "SMSRCH_CLASS_034", "SMSRCH_CLASS_035", "SMSRCH_CLASS_036", "SMSRCH_CLASS_037", "SMSRCH_CLASS_038", "SMSRCH_CLASS_039", "SMSRCH_CLASS_040"};
const char *const kFn23[] = {"QSXBR00", "QSXBR10", "QSXFBLSO", "QSXGDOCN", "QSXSR00", "QSXSR10", "QSXSR10Q", "QSXSR11", "QSXSR12", "QSXSR12A", "QSXSR40", "QSXSR41", "QSXSR42", "QSXSR43", "QSXSR43A", "QSXSR43B", "QSXSR43E", "SRCHENG_METHOD_018", "SRCHENG_METHOD_019", "SRCHENG_METHOD_020", "SRCHENG_METHOD_021", "SRCHENG_METHOD_022", "SRCHENG_METHOD_023", "SRCHENG_METHOD_024", "SRCHENG_METHOD_025"};
const char *const kFn24[] = {"QSXCache", "QSXLinguisticResource", "QSXTranslationTableResource", "QSXChart", "QSXSentSep", "QSXJuxTokenize", "QSXSingleToken", "QSXExpandFeatures", "QSXFeatures", "QSXNamesAbbrevs", "QSXTerms", "QSXBasicItemAnalysis", "QSXFlatItemAnalysis", "QSXMorphItemAnalysis", "QSXFlatSynItemAnalysis", "QSXFlatThesItemAnalysis", "QSXMorphFeatItemAnalysis", "QSXMorphSynItemAnalysis", "QSXMorphThesItemAnalysis", "QSXLingServices", "QSXLexAlyze", "QSXMultiWordTerms", "QSXNormResource", "QSXNorm7ASCII", "QSXNorm8ASCIIone", "QSXNorm8ASCIItwo", "QSXJuxEnvironment", "QSXMorphResource", "QSXDecompResource", "QSXAbbrevResource", "QSXThesResource", "QSXSynResource", "QSXIMDictResource", "QSXNamesResource", "QSXEmptyResource", "QSXTermsResource", "QSXSWLResource", "QSXResourceContainer", "QSXFlatSoundexItemAnalysis", "QSXMtEntryIterator", "QSXMorphSoundexItemAnalysis", "QSXTMIndex", "TEXTM_CLASS_043", "TEXTM_CLASS_044", "TEXTM_CLASS_045", "TEXTM_CLASS_046", "TEXTM_CLASS_047", "TEXTM_CLASS_048", "TEXTM_CLASS_049", "TEXTM_CLASS_050"};
const char *const kFn25[] = {"QSXVLTCpgSupport", "QSXVLTCreateParam", "QSXVLTStatus", "VLTCM_CLASS_004", "VLTCM_CLASS_005", "VLTCM_CLASS_006", "VLTCM_CLASS_007", "VLTCM_CLASS_008", "VLTCM_CLASS_009", "VLTCM_CLASS_010"};
const char *const kFn26[] = {"QSXVLTRankedFoundDoc", "QSXVLTFoundDoc", "QSXVLTInternalQB", "QSXVLTIntSearchTermArray", "QSXVLTQueryAnalysis", "QSXVLTIntQuery", "QSXVLTSearchEngine", "QSXVLTRank", "QSXVLTSearchResult", "QSXVLTHitInfo", "QSXVLTDocInfo", "GSRCH_CLASS_012", "GSRCH_CLASS_013", "GSRCH_CLASS_014", "GSRCH_CLASS_015", "GSRCH_CLASS_016", "GSRCH_CLASS_017", "GSRCH_CLASS_018", "GSRCH_CLASS_019", "GSRCH_CLASS_020"};
const char *const kFn27[] = {"QSXVLTEngine", "QSXVLTIndex", "QSXVLTIndexFileService", "QSXVLTSysParam", "QSXVLTBoundaryInfo", "QSXVLTdelDocNums", "QSXDBCSSettings", "GIDX_CLASS_008", "GIDX_CLASS_009", "GIDX_CLASS_010", "GIDX_CLASS_011", "GIDX_CLASS_012", "GIDX_CLASS_013", "GIDX_CLASS_014", "GIDX_CLASS_015"};
// Holds fillers only, so functions 1 to 10 of component 28 still print a distinct name each,
// rather than the unknown mark.
const char *const kFn28[] = {"VLTNUXT_CLASS_001", "VLTNUXT_CLASS_002", "VLTNUXT_CLASS_003", "VLTNUXT_CLASS_004", "VLTNUXT_CLASS_005", "VLTNUXT_CLASS_006", "VLTNUXT_CLASS_007", "VLTNUXT_CLASS_008", "VLTNUXT_CLASS_009", "VLTNUXT_CLASS_010"};
// A single entry: function 1 of component 29 gets this text, and any higher number falls through
// to "? ".
const char *const kFn29[] = {"Unknown function or class name"};

// Joins each component number to its names. The counts are computed with sizeof, so a kFn array
// can grow at its end without a change here, but a new component needs a row of its own and a
// wider range in trcHasCallback. Rows are found by number, not by position.
const TrcComponent kComponents[] = {
    {1, "apicl", 29, kFn01, sizeof kFn01 / sizeof kFn01[0]},
    {2, "automachine", 29, kFn02, sizeof kFn02 / sizeof kFn02[0]},
    {3, "background process", 0, nullptr, 0},
    {4, "cluster", 8, kFn04, sizeof kFn04 / sizeof kFn04[0]},
    {5, "common", 8, kFn05, sizeof kFn05 / sizeof kFn05[0]},
    {6, "common services", 29, kFn06, sizeof kFn06 / sizeof kFn06[0]},
    {7, "communication", 29, kFn07, sizeof kFn07 / sizeof kFn07[0]},
    {8, "commlayer", 29, kFn08, sizeof kFn08 / sizeof kFn08[0]},
    {9, "daemon", 0, nullptr, 0},
    {10, "dsclient", 29, kFn10, sizeof kFn10 / sizeof kFn10[0]},
    {11, "environment", 29, kFn11, sizeof kFn11 / sizeof kFn11[0]},
    {12, "glue", 28, kFn12, sizeof kFn12 / sizeof kFn12[0]},
    {13, "gluecom", 28, kFn13, sizeof kFn13 / sizeof kFn13[0]},
    {14, "common index build", 29, kFn14, sizeof kFn14 / sizeof kFn14[0]},
    {15, "library services", 0, nullptr, 0},
    {16, "common search", 29, kFn16, sizeof kFn16 / sizeof kFn16[0]},
    {17, "trace", 0, nullptr, 0},
    {18, "parsers", 27, kFn18, sizeof kFn18 / sizeof kFn18[0]},
    {19, "kern", 28, kFn19, sizeof kFn19 / sizeof kFn19[0]},
    {20, "sm index build", 29, kFn20, sizeof kFn20 / sizeof kFn20[0]},
    {21, "sm index engine", 8, kFn21, sizeof kFn21 / sizeof kFn21[0]},
    {22, "sm search", 29, kFn22, sizeof kFn22 / sizeof kFn22[0]},
    {23, "sm search engine", 8, kFn23, sizeof kFn23 / sizeof kFn23[0]},
    {24, "ZYL", 29, kFn24, sizeof kFn24 / sizeof kFn24[0]},
    {25, "vlt common", 26, kFn25, sizeof kFn25 / sizeof kFn25[0]},
    {26, "vlt search", 28, kFn26, sizeof kFn26 / sizeof kFn26[0]},
    {27, "vlt index build", 27, kFn27, sizeof kFn27 / sizeof kFn27[0]},
    {28, "vlt nuxt", 28, kFn28, sizeof kFn28 / sizeof kFn28[0]},
    {29, "undefined", 30, kFn29, sizeof kFn29 / sizeof kFn29[0]},
};


// Returned as it stands, without padding, by every name lookup that fails; a caller that needs
// aligned columns cannot count on the usual widths for it.
const char *const kUnknown = "? ";

// Fills on the right with blanks and never cuts. "api_entry" at width 13 gets 4 blanks;
// "CLUSTER_CLASS_004" at width 8 comes back with all its 17 characters.
std::string padded(const char *name, size_t width) {
  std::string s(name);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Returns a pointer into the constant table, valid for the whole run and not to be freed, or null
// for a number without a row. Callers must test for null before using it.
const TrcComponent *findComponent(unsigned component) {
  for (const TrcComponent &c : kComponents) {
    if (c.number == component) return &c;
  }
  return nullptr;
}

// Covers blank and the codes 9 to 13 (tab to carriage return). Taking uint8_t keeps bytes from
// 0x80 up positive, and the result does not depend on the locale as isspace would.
bool isSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Plain ASCII only, 0x20 to 0x7E; bytes of UTF-8 sequences or other code pages count as
// unprintable and make trcCopyWord give up.
bool isPrintable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

// Keeps the output within its limit by dropping what does not fit: with 5 characters remaining, an
// append of 8 stores 5 and returns 5. The result is the stored count, which trcFunctionData passes
// on as its number of consumed bytes.
size_t TrcOut::append(const char *data, size_t length) {
  size_t n = length < remaining() ? length : remaining();
  text.append(data, n);
  return n;
}

int trcLoadTranslation() {
  // The tables are constant; building the lookup needs no memory. A failure to allocate here
  // would be reported as reason 13.
  try {
    // Runs one padding operation like those the lookups use, inside the try block, so that a
    // std::bad_alloc becomes a return code here instead of leaving the function.
    std::string probe = padded(kEventTypes[0].name, 13);
    (void)probe;
  } catch (const std::bad_alloc &) {
    // The reason has to be recorded before returning, since -1 by itself does not say what failed.
    trcSetLastReason(TRC_REASON_RESOURCES);
    return -1;
  }
  return 0;
}

// Turns the product id of a record into the index that the other lookups take: id 3 becomes 1.
// Unknown ids give -1, which those functions accept and answer with "? ", an unfilled format or
// false, so no check is needed in between.
int trcProductIndex(unsigned product) {
  if (product == 0) return 0;
  if (product == 3) return 1;
  return -1;
}

// Takes the index, not the product id. Passing id 3 directly would give "? " rather than "KOV".
const char *trcProductName(int productIndex) {
  if (productIndex == 0) return "TRC";
  if (productIndex == 1) return "KOV";
  return kUnknown;
}

// Product index 0 has a product name but no event type names, so it gets the unknown mark for
// every event type, just as index -1 does.
std::string trcEventTypeName(int productIndex, unsigned eventType) {
  if (productIndex == 1) {
    for (const TrcEventName &e : kEventTypes) {
      if (e.number == eventType) return padded(e.name, 13);
    }
  }
  return kUnknown;
}

// Pads to 18 characters, the length of "background process", which is the longest component name
// in the table.
std::string trcComponentName(int productIndex, unsigned component) {
  if (productIndex == 1) {
    if (const TrcComponent *c = findComponent(component)) return padded(c->name, 18);
  }
  return kUnknown;
}

// Function numbers start at 1. For component 13, function 1 reads index 0, "WritePipe", and pads
// its 9 characters to 28.
std::string trcFunctionName(int productIndex, unsigned component, unsigned function) {
  // Zero must be excluded here: `function` is unsigned, so 0 - 1 below would wrap to a huge index,
  // and 0 would also pass the test against `count`.
  if (productIndex == 1 && function > 0) {
    const TrcComponent *c = findComponent(component);
    if (c && function <= c->count) return padded(c->functions[function - 1], c->width);
  }
  return kUnknown;
}

// Describes the fixed block of fields of product index 1. Other indexes return the structure as
// constructed.
TrcDataFormat trcProductFormat(int productIndex) {
  TrcDataFormat f;
  if (productIndex == 1) {
    f.format = "\tpid %u; tid %u; cpid %u; time %ld; trace_point %d\n";
    // Five conversions of 4 bytes each make 20. The "%ld" also counts as 4, because
    // trcFormatFields drops the `l`. Format and length must be changed together.
    f.length = 20;
  }
  return f;
}

// Gives the layout of the leading typed fields by kind of event, in each case 4 bytes per
// conversion. Event types outside the listed cases, such as the exits 11, 21 and 31, return the
// structure unfilled.
TrcDataFormat trcEventFormat(int productIndex, unsigned eventType) {
  TrcDataFormat f;
  if (productIndex != 1) return f;
  switch (eventType) {
    case 5: case 6: case 7: case 13: case 23: case 33:
      // The two conversions read two separate fields, hence the length of 8; the value is not
      // taken once and printed twice. With 10 stored in both, the line reads "return_code = 0x000a
      // = 10".
      f.format = "\treturn_code = %#06x = %d\n";
      f.length = 8;
      break;
    case 10: case 20: case 30:
      f.format = "\tcalled_from %p\n";
      f.length = 4;
      break;
    case 12: case 22: case 32:
      // Only the address is covered by this format and its length of 4; the arguments announced in
      // the text lie behind it in the data.
      f.format = "\tcalled_from %p; arguments:\n";
      f.length = 4;
      break;
    default:
      break;
  }
  return f;
}

// The range repeats the first and last numbers of kComponents, including components without
// function names. It is not derived from the table, so both have to be kept in step.
bool trcHasCallback(int productIndex, unsigned component) {
  return productIndex == 1 && component >= 1 && component <= 29;
}

// Walks the format once and takes the next 4 data bytes for each conversion, so the n-th
// conversion reads offset 4 * (n - 1). Text between conversions is copied as it is. Since snprintf
// gets one value already cast to the type its conversion expects, a record too short for its
// format cannot cause a read past `length`.
void trcFormatFields(const char *format, const uint8_t *data, size_t length, TrcOut &out) {
  size_t used = 0;
  const char *p = format;
  while (*p) {
    if (*p != '%') {
      const char *q = p;
      while (*q && *q != '%') ++q;
      out.append(p, static_cast<size_t>(q - p));
      p = q;
      continue;
    }
    // Must be tested before a conversion is parsed, since "%%" prints a percent sign and uses up
    // no data.
    if (p[1] == '%') {
      out.append("%", 1);
      p += 2;
      continue;
    }
    // One conversion: flags, width and precision are kept, length modifiers dropped.
    std::string spec = "%";
    // The test of *p in the loop below is needed besides strchr, because strchr also finds the
    // terminating null of its set and would let the loop run past the end of the format.
    ++p;
    while (*p && std::strchr("-+ #0123456789.", *p)) spec += *p++;
    while (*p == 'l' || *p == 'h' || *p == 'L') ++p;
    char conv = *p;
    // The format ended inside a conversion, for example with "%-5"; the unfinished piece is
    // dropped and nothing is read for it.
    if (conv == 0) break;
    ++p;
    // Skips only this conversion, and the literal text after it still appears. With 4 bytes of
    // data, the return code format prints "return_code = 0x000a = " and its newline. As `used`
    // stays put, all later conversions are skipped too.
    if (used + 4 > length) continue;  // no field left for it
    uint32_t field = load_u32le(data + used);
    // Advances before the conversion is chosen, so one that prints nothing still uses up its field
    // and those after it stay aligned.
    used += 4;
    char text[64];
    int n = 0;
    switch (conv) {
      case 'd': case 'i':
        spec += 'd';
        // The cast through int32_t restores the sign: a field of 0xFFFFFFFF prints as -1.
        n = std::snprintf(text, sizeof text, spec.c_str(), static_cast<int>(static_cast<int32_t>(field)));
        break;
      case 'u': case 'x': case 'X': case 'o':
        spec += conv;
        n = std::snprintf(text, sizeof text, spec.c_str(), static_cast<unsigned>(field));
        break;
      case 'c':
        spec += 'c';
        // Uses the low byte only, but the character still occupies a whole 4-byte field.
        n = std::snprintf(text, sizeof text, spec.c_str(), static_cast<int>(field & 0xFF));
        break;
      case 'p':
        // Ignores the flags and width gathered in `spec` and prints 8 hexadecimal digits, since
        // the traced address is a 32-bit value and the host's own "%p" would expect a real pointer
        // and print it in a platform-dependent form.
        n = std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(field));
        break;
      default:
        n = 0;  // no other conversion takes a 32-bit field
        text[0] = 0;
        break;
    }
    if (n > 0) out.append(text);
  }
}

// Moves one blank-delimited word from the data to `out`, adds one blank, and returns the bytes
// used up, leading white space included. For "  ab cd" it appends "ab ", returns 4 and leaves "
// cd". A null byte, white space, the end of the data or a full `out` ends the word.
size_t trcCopyWord(TrcOut &out, const uint8_t **data, size_t *length) {
  const uint8_t *p = *data;
  size_t left = *length;
  size_t consumed = 0;
  // White space alone counts as consumed, so data of blanks only still returns a positive count
  // and advances the caller.
  while (left > 0 && isSpace(*p)) {
    ++p;
    --left;
    ++consumed;
  }
  while (left > 0 && *p != 0 && !isSpace(*p) && out.remaining() > 0) {
    // Returns before the write-back below, so the caller's pointer and length keep their old
    // values, while characters of the word already appended stay in `out`.
    if (!isPrintable(*p)) return 0;
    out.append(reinterpret_cast<const char *>(p), 1);
    ++p;
    --left;
    ++consumed;
  }
  // Nothing could be taken: the data is empty, starts with a null byte, or `out` is full. This 0
  // ends the word loop in trcFunctionData.
  if (consumed == 0) return 0;
  out.append(" ", 1);
  *data = p;
  *length = left;
  return consumed;
}

// Formats a record's free data and returns how many of its bytes were used, not how many
// characters were written. For "@@!main abc" at trace point 0 it writes "\tFunctionEntry: main
// \tData:\t abc \n" and returns 3 + 4 + 4 = 11.
size_t trcFunctionData(unsigned eventType, unsigned function, int32_t tracePoint,
                       const uint8_t *data, size_t length, TrcOut &out) {
  (void)function;
  // For these two event types the data is passed through as raw text, without word splitting, a
  // check for printable bytes or a closing newline. The count excludes the tab, which is not part
  // of the data.
  if (eventType == 1 || eventType == 4) {
    out.append("\t", 1);
    return out.append(reinterpret_cast<const char *>(data), length);
  }
  size_t consumed = 0;
  bool text = false;
  // The length test comes first so that memcmp never reads beyond short data. The marker is
  // counted as consumed but not printed, and it alone decides whether words are listed under
  // "Data:".
  if (length >= 3 && std::memcmp(data, "@@!", 3) == 0) {
    data += 3;
    length -= 3;
    consumed += 3;
    text = true;
  }
  // At trace points 0 and 255 the first word belongs to the entry or exit heading, so it is taken
  // before the data loop. Other trace points leave it to that loop.
  if (tracePoint == 0) {
    out.append("\tFunctionEntry: ");
    consumed += trcCopyWord(out, &data, &length);
  } else if (tracePoint == 255) {
    out.append("\tFunctionExit: ");
    consumed += trcCopyWord(out, &data, &length);
  }
  // Without the marker the remaining bytes are left alone, and the smaller return value shows that
  // they were not consumed.
  if (length > 0 && text) {
    out.append("\tData:\t ");
    // Ends in every case, as each pass that does not return 0 has shortened `length` by at least
    // one byte.
    for (;;) {
      size_t n = trcCopyWord(out, &data, &length);
      if (n == 0) break;
      consumed += n;
    }
  }
  out.append("\n", 1);
  return consumed;
}
