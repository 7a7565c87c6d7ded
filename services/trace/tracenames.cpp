// The trace's naming tables: components and their classes (product 3) and traceTab, with the
// lookups that the class trace, the exception trace and the diagnostic log use.
//
// The class names are stored without padding; the fixed-width forms (short name 8, long name 18,
// class name 29 characters, blank-padded) are produced where a text needs them.
#include "services/trace/tracenames.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Position gives the class id: the entry at index k is class k + 1, so "CcSend" is 1 and
// "QSXAPICC" is 10. Inserting, removing or sorting names renumbers every name behind the change.
// That would break the ids repeated in traceTab, where QSXAPICC is {1, 10}. The array length has
// to stay equal to the count in this component's row of qsxTraceComponents, which is written by
// hand as 20.
const char *const kClasses1[] = {
    "CcSend", "CcRecv", "CcOpenCom", "CcOpenSess", "CcSendData", "CcRecvData", "CcIntrSess",
    "CcCloseSess", "CcCloseCom", "QSXAPICC", "QSXAPITL", "QSXAPICS", "QSXCCAPS", "EXCCCAP",
    "QsxSetEnvironment", "APICL_CLASS_16", "APICL_CLASS_17", "APICL_CLASS_18", "APICL_CLASS_19",
    "APICL_CLASS_20",
};
// "QSXSetAutomachineInfoStrategy" is exactly 29 characters long, so it fills the fixed class name
// width with no blank left over; a longer name would not fit that form. The numbered names from
// AUTOM_CLASS_019 on keep ids 19 to 25 occupied and can be returned like any other entry.
const char *const kClasses2[] = {
    "QSXAutoCommand", "QSXAutomachine", "QSXAMonitor", "QSXSetAutomachineInfoStrategy",
    "QSXPClean", "QSXPReorg", "QSXPSchedule", "QSXPUpdate", "QSXPFunctionStatus",
    "QSXAutoFuncProcess", "QSXPCommand", "QSXFPitEntry", "QSXReqPEntry", "QSXPitEntry",
    "QSXPEntryList", "QSXPitHeaderEntry", "QSXPitFile", "QSXAutoLibrary", "AUTOM_CLASS_019",
    "AUTOM_CLASS_020", "AUTOM_CLASS_021", "AUTOM_CLASS_022", "AUTOM_CLASS_023", "AUTOM_CLASS_024",
    "AUTOM_CLASS_025",
};
// The suffix of the array name is the component number, not a running count. There is no kClasses3
// because component 3 has no classes and its row holds a null pointer; the same goes for 9, 15 and
// 17.
const char *const kClasses4[] = {
    "QSXCLBFS", "QSXCLMEM", "QSXCLPRU", "CLUSTER_CLASS_004", "CLUSTER_CLASS_005",
    "CLUSTER_CLASS_006", "CLUSTER_CLASS_007", "CLUSTER_CLASS_008", "CLUSTER_CLASS_009",
    "CLUSTER_CLASS_010",
};
// The first 45 names also appear in traceTab as component 5 with the same ids, so both tables have
// to change together. For example, "QSXUP44" is the 45th entry here and {5, 45} there.
const char *const kClasses5[] = {
    "QSXAC00", "QSXBTIDX", "QSXBTREE", "QSXCIF", "QSXDSA01", "QSXDSA02", "QSXDSA03", "QSXDSA04",
    "QSXDSA05", "QSXDSA06", "QSXDSA15", "QSXDSA16", "QSXDSA17", "QSXDSA18", "QSXDSA19",
    "QSXDSA20", "QSXDSA21", "QSXDSA22", "QSXDSA23", "QSXDSA24", "QSXDSA25", "QSXDSA30",
    "QSXDSA31", "QSXDSA32", "QSXDSA33", "QSXFLSRT", "QSXGLADN", "QSXPOINT", "QSXQSRT", "QSXRA00",
    "QSXRI44B", "QSXSD01", "QSXSD02", "QSXSD03", "QSXSD04", "QSXSD07", "QSXSRE", "QSXSSRT",
    "QSXSVCTR", "QSXSVMSG", "QSXSVSHL", "QSXSVST", "QSXSVTR", "QSXSVUS", "QSXUP44",
    "COMMON_CLASS_046", "COMMON_CLASS_047", "COMMON_CLASS_048", "COMMON_CLASS_049",
    "COMMON_CLASS_050",
};
// The two numbered names at 59 and 60 sit in the middle of the list, not at its end. They keep
// "QSXAttributeDate" at id 61 and "QSXAttribute" at id 65; removing them would shift those five
// ids down by two.
const char *const kClasses6[] = {
    "QSXAbendHandler", "QSXArrayOfCharPointers", "QSXBuffer", "QSXDocPart", "QSXDocParts",
    "QSXByteArrayEntry", "QSXByteArrayIndex", "QSXAdvancedByteArray", "QSXBufferLength",
    "QSXBytestream", "QSXByteArray", "QSXDocumentID", "QSXDsBuffer", "QSXDsBufferData",
    "QSXDsBufferArray", "QSXDsItemHdr", "QSXDsCharItem", "QSXDsUShortItem", "QSXDsULongItem",
    "QSXEngine", "QSXException", "QSXExceptionTraceFn", "QSXReferenceCounter",
    "QSXStorageHandler", "QSXString", "QSXTime16", "QSXTime", "QSXCharWrapper", "QSXAPITrace",
    "QSXFunctionTrace", "QSXPerformanceTrace", "QSXSharedKey", "QSXOSSharedMemory",
    "QSXOSCountSemGroup", "QSXOSCountSubSem", "QSXOSCountSem", "QSXOSEventSemGroup",
    "QSXOSEventSubSem", "QSXOSEventSem", "QSXOSMutexSemGroup", "QSXOSMutexSubSem",
    "QSXOSMutexSem", "QSXLibraryService", "QSXLibraryInfo", "QSXMediaInterface", "QSXFstream",
    "QSXListFile", "QSXLocation", "QSXDirectoryService", "QSXPersistency", "QSXIndexID",
    "QSXIdxTitle", "QSXLibID", "QSXIdxDescription", "QSXReason", "QSXConfigPath",
    "QSXTmpFilename", "QSXLibraryServiceLoader", "CSRV_CLASS_059", "CSRV_CLASS_060",
    "QSXAttributeDate", "QSXAttributeInteger", "QSXAttributeFloat", "QSXAttributeTime",
    "QSXAttribute",
};
// Thirteen named entries are followed by two numbered ones, which bring the length to the 15 given
// in the component row.
const char *const kClasses7[] = {
    "QSXIntHandler", "QSXIntHandlerWrapper", "QSXSMIntHandlerWrapper", "QSXShGlobalEntryList",
    "QSXComSrvSemHandler", "CsSend", "CsRecv", "CsShrMemW", "QSXCommServer", "QSXCommClient",
    "QSXComInterface", "QSXComEntrySem", "QSXCommDaemon", "COMMUNIC_CLASS_14",
    "COMMUNIC_CLASS_15",
};
// Entries may be plain function names as well as class names: "main" is looked up like the others
// and gives component 8, class 5.
const char *const kClasses8[] = {
    "CommSrvMain", "CommCltMain", "QsxFrame", "ApplicationExit", "main",
    "QSXCommunicServiceLoader", "COMMLAYER_CLASS_007", "COMMLAYER_CLASS_008",
    "COMMLAYER_CLASS_009", "COMMLAYER_CLASS_010",
};
// "QSXCmdGetIndexStatus" is listed twice, as ids 28 and 29. A lookup by name stops at the first
// and gives 28, while a lookup by id returns the same text for both. The second entry also keeps
// "QSXCmdGetModelFile" at id 30.
const char *const kClasses10[] = {
    "QSXCmd", "QSXCmdClearIndex", "QSXCmdCreateIndex", "QSXCmdClearScheduledDocuments",
    "QSXCmdDelIndexingMsgs", "QSXCmdDeleteIndex", "QSXCmdGetIndexFunctionStatus",
    "QSXCmdSetIndexFunctionStatus", "QSXCmdGetDIT", "QSXGetIndexInfo", "QSXCmdGetIndexingMsgs",
    "QSXCmdGetIndexingRules", "QSXCmdGetIndexInfo", "QSXCmdListIndexes", "QSXCmdQueryAT",
    "QSXQueryInputParser", "QSXQueryInputScanner", "QSXCmdReorgIndex", "QSXCmdResumeIndex",
    "QSXCmdScheduleDocument", "QSXCmdSetDIT", "QSXCmdSetIndexingRules", "QSXCmdSearch",
    "QSXCmdQueryServer", "QSXCmdSuspendIndex", "QSXCmdUpdateIndex", "QSXRequestControl",
    "QSXCmdGetIndexStatus", "QSXCmdGetIndexStatus", "QSXCmdGetModelFile",
    "QSXCmdGetDefaultDocumentModel", "QSXCmdSetDefaultDocumentModel", "QSXCmdListDocumentModels",
    "QSXCmdGetDocumentModel", "QSXCmdCreateDocumentModel", "QSXCmdDeleteDocumentModel",
    "QSXCmdRegisterIndex", "QSXCmdDeregisterIndex", "DSCLIENT_CLASS_039", "DSCLIENT_CLASS_040",
};
// "QSXMtEntryIterator" is class 40 here and also class 40 of component 24. Because components are
// searched in ascending order, a lookup by name gives component 11.
const char *const kClasses11[] = {
    "QSXShAtEntry", "QSXAtIndexInfo", "QSXAdministration", "QSXPrxSetInfoStrategy",
    "QSXSetAdminInfoStrategy", "QSXDaemon", "QSXShMtUnusedEntryApplicator", "QSXAtFile",
    "QSXSMLock", "QSXLock", "QSXAtElementHandler", "QSXAtElementSemHandler", "QSXBaseSemHandler",
    "QSXIndexCatalogEntryProxy", "QSXIndexCatalogEntryList", "QSXDirtyIndexAccess",
    "QSXSMEnvironment", "QSXFunctionStatus", "QSXAtCtr", "QSXAtAutoCtr", "QSXAtPCtr",
    "QSXAtQueueCtr", "QSXAtUpdateCtr", "QSXIdxFunctionController", "QSXAutoCtr", "QSXCleanCtr",
    "QSXQueueCtr", "QSXReorgCtr", "QSXSearchCtr", "QSXUpdateCtr", "QSXPeriodicFktCtr",
    "QSXPCleanCtr", "QSXPReorgCtr", "QSXPUpdateCtr", "QSXPUpdateGIDCtr", "QSXIdentification",
    "QSXMtFile", "QSXMtBase", "QSXMtFileIndexEntryIterator", "QSXMtEntryIterator",
    "QSXMtUnusedEntryIterator", "QSXConstIterator", "QSXSettings", "QSXAtAutoMachine",
    "QSXIndexIDList", "QSXIndexInfo", "QSXIndexProperties", "QSXIdxLibID", "QSXIndexCatalog",
    "QSXShMtEntry", "QSXMtPCacheInfoEntry", "QSXShMtFileIndexEntry", "QSXShMtHeaderEntry",
    "QSXShPidEntry", "QSXShPidEntryList", "QSXShTablesContainer", "QSXFuncProcess",
    "QSXFuncBackProcess", "QSXCleanupFuncProcess", "QSXReorgFuncProcess", "QSXUpdateFuncProcess",
    "QSXProxyServer", "QSXProcessServices", "QSXSrchIndex", "QSXInUseCounter", "QSXAtOSSemList",
    "QSXConfigCl", "QSXOptionCl", "QSXOptionIntCl", "QSXOptionBoolCl", "QSXOptionStringCl",
    "QSXOptionLocationCl", "ENV_CLASS_073", "ENV_CLASS_074", "ENV_CLASS_075", "ENV_CLASS_076",
    "ENV_CLASS_077", "ENV_CLASS_078", "ENV_CLASS_079", "ENV_CLASS_080",
};
const char *const kClasses12[] = {
    "QSXIndexFactory", "QSXIntQueryBuilder", "QSXSCBuffer", "GLUE_CLASS_004", "GLUE_CLASS_005",
    "GLUE_CLASS_006", "GLUE_CLASS_007", "GLUE_CLASS_008", "GLUE_CLASS_009", "GLUE_CLASS_010",
};
const char *const kClasses13[] = {
    "WritePipe", "ReadPipe", "OpenPipe", "FlushPipe", "SimWrtPipe", "TXMFRAME",
    "GLUECOM_CLASS_007", "GLUECOM_CLASS_008", "GLUECOM_CLASS_009", "GLUECOM_CLASS_010",
};
// "QSXDocument" is class 4 here and class 4 of component 18, so a lookup by name alone reports
// component 14. "QSXUP70" must stay at id 19, which traceTab repeats as {14, 19}.
const char *const kClasses14[] = {
    "QSXIndexInterface", "QSXIndexEngineInterface", "QSXIndexFileService", "QSXDocument",
    "QSXParagraph", "QSXZebWork", "QSXLibDocStatusHandler", "QSXDETDocEntry",
    "QSXDETDocEntryList", "QSXDETDocEntryEqualityList", "QSXDitEntryHdr", "QSXDefaultDitEntry",
    "QSXExcludeDitEntry", "QSXDocumentInputTable", "QSXScheduledRequests", "QSXDIDListEntry",
    "QSXInternalDIDListEntry", "QSXLibrary", "QSXUP70", "IDXC_CLASS_020", "IDXC_CLASS_021",
    "IDXC_CLASS_022", "IDXC_CLASS_023", "IDXC_CLASS_024", "IDXC_CLASS_025",
};
// The numbered names start at 42, so ids 1 to 41 carry real names and the list is filled up to 50.
const char *const kClasses16[] = {
    "QSXFreeTextArgument", "QSXFTFoundDocument", "QSXFoundDocument", "QSXFoundDocumentList",
    "QSXQueryProbeForm", "QSXQueryProbeFormsList", "QSXExpandedTerms", "QSXProcessingConditions",
    "QSXDocFrequencyList", "QSXQueryTokenListParser", "QSXQueryTokenListScanner",
    "QSXIntQueryInterface", "QSXSearchTermQualifier", "QSXMaskedSrchTermQualifier",
    "QSXBFoundDocument", "QSXBRankedDocument", "QSXGlobalQueryCriterion", "QSXQueryCriterion",
    "QSXNegatedQueryCriterion", "QSXProximityQueryCriterion", "QSXOperatorToken",
    "QSXSubqueryToken", "QSXQuery", "QSXSearchTermBase", "QSXSearchTerm", "QSXSynonymSearchTerm",
    "QSXScopeEntryBase", "QSXDocScope", "QSXDocGroupScope", "QSXSearchScope", "QSXSRL",
    "QSXIntSRL", "QSXListOfSRLs", "QSXSessionBoundSRL", "QSXQueryToken", "QSXQueryType",
    "QSXSearchArgument", "QSXSectionNames", "QSXAttributeArgument", "QSXAttributeCondition",
    "QSXAttributeCriterion", "SRCH_CLASS_042", "SRCH_CLASS_043", "SRCH_CLASS_044",
    "SRCH_CLASS_045", "SRCH_CLASS_046", "SRCH_CLASS_047", "SRCH_CLASS_048", "SRCH_CLASS_049",
    "SRCH_CLASS_050",
};
// The "QSXDocument" entry can be reached by the id pair (18, 4) but not by name, since component
// 14 has the same name and is searched first.
const char *const kClasses18[] = {
    "QSXParserFactory", "QSXParser", "QSXErrorParser", "QSXDocument", "QSXLSBuffer",
    "QSXDocumentErrorTable", "QSXCommLibrary", "PARSER_CLASS_008", "PARSER_CLASS_009",
    "PARSER_CLASS_010",
};
const char *const kClasses19[] = {
    "QSXDSA70", "KERN_METHOD_002", "KERN_METHOD_003", "KERN_METHOD_004", "KERN_METHOD_005",
    "KERN_METHOD_006", "KERN_METHOD_007", "KERN_METHOD_008", "KERN_METHOD_009", "KERN_METHOD_010",
};
// The lower-case entries match only in exactly this spelling, because the class lookup compares
// case: "put_words" gives component 20, class 12, and "PUT_WORDS" is not found.
const char *const kClasses20[] = {
    "QSXIndex", "QSXIndexingEngine", "QSXDocumentAnalysis", "QSXLinguisticDocAnalysis",
    "QSXPreciseDocAnalysis", "QSXCFTDocAnalysis", "QSXFeatureFileService", "QSXSBCSSettings",
    "QSXSBCSIndexFileService", "ling_proc", "db_open_existing_dils", "put_words",
    "next_pair_from_dils", "box_process", "get_words", "write_dil", "IDXB_CLASS_017",
    "IDXB_CLASS_018", "IDXB_CLASS_019", "IDXB_CLASS_020",
};
// The first six names are repeated in traceTab as {21, 1} to {21, 6}, in this order.
const char *const kClasses21[] = {
    "QSXRI42", "QSXRI42B", "QSXRI42C", "QSXUP42", "QSXUP50", "QSXUPSRT", "INDEXENG_METHOD_007",
    "INDEXENG_METHOD_008", "INDEXENG_METHOD_009", "INDEXENG_METHOD_010", "INDEXENG_METHOD_011",
    "INDEXENG_METHOD_012", "INDEXENG_METHOD_013", "INDEXENG_METHOD_014", "INDEXENG_METHOD_015",
};
const char *const kClasses22[] = {
    "QSXIntDateToken", "QSXIntFreeTextArgument", "QSXIntFreeTextQuery", "QSXIntHybridQuery",
    "QSXIntOperatorToken", "QSXIntQuery", "QSXIntQueryToken", "QSXIntQueryTokenList4SM",
    "QSXIntSMQB", "QSXIntSearchArgument", "QSXIntSearchTermList", "QSXIntSectionToken",
    "QSXIntSubqueryToken", "QSXIntZylSearchTerm", "QSXIntTextTokenBase", "QSXIntTextTokenList",
    "QSXIntTokenBase", "QSXQueryAnalysis", "QSXSearchEngine", "QSXSentenceSeparator",
    "QSXZylQueryAnalysis", "QSXTokenDescriptor", "SMSRCH_CLASS_023", "SMSRCH_CLASS_024",
    "SMSRCH_CLASS_025", "SMSRCH_CLASS_026", "SMSRCH_CLASS_027", "SMSRCH_CLASS_028",
    "SMSRCH_CLASS_029", "SMSRCH_CLASS_030", "SMSRCH_CLASS_031", "SMSRCH_CLASS_032",
    "SMSRCH_CLASS_033", "SMSRCH_CLASS_034", "SMSRCH_CLASS_035", "SMSRCH_CLASS_036",
    "SMSRCH_CLASS_037", "SMSRCH_CLASS_038", "SMSRCH_CLASS_039", "SMSRCH_CLASS_040",
};
// The first 17 names are repeated in traceTab under component 23, so their positions are tied to
// the ids there.
const char *const kClasses23[] = {
    "QSXBR00", "QSXBR10", "QSXFBLSO", "QSXGDOCN", "QSXSR00", "QSXSR10", "QSXSR10Q", "QSXSR11",
    "QSXSR12", "QSXSR12A", "QSXSR40", "QSXSR41", "QSXSR42", "QSXSR43", "QSXSR43A", "QSXSR43B",
    "QSXSR43E", "SRCHENG_METHOD_018", "SRCHENG_METHOD_019", "SRCHENG_METHOD_020",
    "SRCHENG_METHOD_021", "SRCHENG_METHOD_022", "SRCHENG_METHOD_023", "SRCHENG_METHOD_024",
    "SRCHENG_METHOD_025",
};
const char *const kClasses24[] = {
    "QSXCache", "QSXLinguisticResource", "QSXTranslationTableResource", "QSXChart", "QSXSentSep",
    "QSXJuxTokenize", "QSXSingleToken", "QSXExpandFeatures", "QSXFeatures", "QSXNamesAbbrevs",
    "QSXTerms", "QSXBasicItemAnalysis", "QSXFlatItemAnalysis", "QSXMorphItemAnalysis",
    "QSXFlatSynItemAnalysis", "QSXFlatThesItemAnalysis", "QSXMorphFeatItemAnalysis",
    "QSXMorphSynItemAnalysis", "QSXMorphThesItemAnalysis", "QSXLingServices", "QSXLexAlyze",
    "QSXMultiWordTerms", "QSXNormResource", "QSXNorm7ASCII", "QSXNorm8ASCIIone",
    "QSXNorm8ASCIItwo", "QSXJuxEnvironment", "QSXMorphResource", "QSXDecompResource",
    "QSXAbbrevResource", "QSXThesResource", "QSXSynResource", "QSXZarnDictResource",
    "QSXNamesResource", "QSXEmptyResource", "QSXTermsResource", "QSXSWLResource",
    "QSXResourceContainer", "QSXFlatSoundexItemAnalysis", "QSXMtEntryIterator",
    "QSXMorphSoundexItemAnalysis", "KWEZYL_CLASS_042", "KWEZYL_CLASS_043", "KWEZYL_CLASS_044",
    "KWEZYL_CLASS_045", "KWEZYL_CLASS_046", "KWEZYL_CLASS_047", "KWEZYL_CLASS_048",
    "KWEZYL_CLASS_049", "KWEZYL_CLASS_050",
};
const char *const kClasses25[] = {
    "QSXVLTCpgSupport", "QSXVLTCreateParam", "QSXVLTStatus", "VLTCM_CLASS_004", "VLTCM_CLASS_005",
    "VLTCM_CLASS_006", "VLTCM_CLASS_007", "VLTCM_CLASS_008", "VLTCM_CLASS_009", "VLTCM_CLASS_010",
};
const char *const kClasses26[] = {
    "QSXVLTRankedFoundDoc", "QSXVLTFoundDoc", "QSXVLTInternalQB", "QSXVLTIntSearchTermArray",
    "QSXVLTQueryAnalysis", "QSXVLTIntQuery", "QSXVLTSearchEngine", "QSXVLTRank",
    "QSXVLTSearchResult", "QSXVLTHitInfo", "QSXVLTDocInfo", "GSRCH_CLASS_012", "GSRCH_CLASS_013",
    "GSRCH_CLASS_014", "GSRCH_CLASS_015", "GSRCH_CLASS_016", "GSRCH_CLASS_017", "GSRCH_CLASS_018",
    "GSRCH_CLASS_019", "GSRCH_CLASS_020",
};
const char *const kClasses27[] = {
    "QSXVLTEngine", "QSXVLTIndex", "QSXVLTIndexFileService", "QSXVLTSysParam",
    "QSXVLTBoundaryInfo", "QSXVLTdelDocNums", "QSXDBCSSettings", "GIDX_CLASS_008",
    "GIDX_CLASS_009", "GIDX_CLASS_010", "GIDX_CLASS_011", "GIDX_CLASS_012", "GIDX_CLASS_013",
    "GIDX_CLASS_014", "GIDX_CLASS_015",
};
// All ten entries are numbered names. They give each id from 1 to 10 a text, where a class count
// of 0 would make the lookup by id return null.
const char *const kClasses28[] = {
    "VLTNUXT_CLASS_001", "VLTNUXT_CLASS_002", "VLTNUXT_CLASS_003", "VLTNUXT_CLASS_004",
    "VLTNUXT_CLASS_005", "VLTNUXT_CLASS_006", "VLTNUXT_CLASS_007", "VLTNUXT_CLASS_008",
    "VLTNUXT_CLASS_009", "VLTNUXT_CLASS_010",
};
// The single entry is the target of the fallback pair (29, 1), which qsxTraceFindClass reports for
// a name it does not find. It therefore has to remain the first class of component 29.
const char *const kClasses29[] = {
    "Unknown function or class name",
};
}  // namespace

// Row order gives the component number: index c is component c + 1, so the "COMMON" row at index 4
// is component 5. Nothing derives the class count from its array: a count that is too large makes
// the lookups read past the end, and one that is too small hides the last names. Rows with count 0
// carry a null class pointer, which stays untouched because both the search loop and the range
// check stop at the count.
const QSXTraceComponent qsxTraceComponents[QSX_TRACE_COMPONENTS] = {
    {"APICL   ", "apicl             ", 20, kClasses1},
    {"AUTOM   ", "automachine       ", 25, kClasses2},
    {"BGPROC  ", "background process", 0, nullptr},
    {"CLUSTER ", "cluster           ", 10, kClasses4},
    {"COMMON  ", "common            ", 50, kClasses5},
    {"COMMSRVC", "common services   ", 65, kClasses6},
    {"COMMUNIC", "communication     ", 15, kClasses7},
    {"COMMLAYER", "commlayer         ", 10, kClasses8},
    {"DAEMON  ", "daemon            ", 0, nullptr},
    {"DSCLIENT", "dsclient          ", 40, kClasses10},
    {"ENVIRON ", "environment       ", 80, kClasses11},
    {"GLUE    ", "glue              ", 10, kClasses12},
    {"GLUECOM ", "gluecom           ", 10, kClasses13},
    {"IDXCOMM ", "common index build", 25, kClasses14},
    {"LIBSRVC ", "library services  ", 0, nullptr},
    {"SEARCH  ", "common search     ", 50, kClasses16},
    {"TRACE   ", "trace             ", 0, nullptr},
    {"PARSERS ", "parsers           ", 10, kClasses18},
    {"KERN    ", "kern              ", 10, kClasses19},
    {"INDEXBLD", "sm index build    ", 20, kClasses20},
    {"INDEXENG", "sm index engine   ", 15, kClasses21},
    {"SMSEARCH", "sm search         ", 40, kClasses22},
    {"SRCHENG ", "sm search engine  ", 25, kClasses23},
    {"KWEZYL  ", "ZYL               ", 50, kClasses24},
    {"VLTCM   ", "vlt common        ", 10, kClasses25},
    {"VLTSRCH ", "vlt search        ", 20, kClasses26},
    {"VLTIDX  ", "vlt index build   ", 15, kClasses27},
    {"VLTNUXT ", "vlt nuxt          ", 10, kClasses28},
    {"UNDEFINED", "undefined         ", 1, kClasses29},
};

// Maps a module name, blank-padded to 8 characters, to its component number and class id, both
// counted from 1. The pairs are copies of positions in the class arrays: "QSXSR12A" is {23, 10}
// because it is the tenth name of kClasses23. There are 78 rows; a larger QSX_TRACETAB_SIZE would
// append zero-filled rows, which an empty module name would then match.
const QSXTraceTabEntry traceTab[QSX_TRACETAB_SIZE] = {
    {"QSXAC00 ", 5, 1}, {"QSXBTIDX", 5, 2}, {"QSXBTREE", 5, 3}, {"QSXCIF  ", 5, 4},
    {"QSXDSA01", 5, 5}, {"QSXDSA02", 5, 6}, {"QSXDSA03", 5, 7}, {"QSXDSA04", 5, 8},
    {"QSXDSA05", 5, 9}, {"QSXDSA06", 5, 10}, {"QSXDSA15", 5, 11}, {"QSXDSA16", 5, 12},
    {"QSXDSA17", 5, 13}, {"QSXDSA18", 5, 14}, {"QSXDSA19", 5, 15}, {"QSXDSA20", 5, 16},
    {"QSXDSA21", 5, 17}, {"QSXDSA22", 5, 18}, {"QSXDSA23", 5, 19}, {"QSXDSA24", 5, 20},
    {"QSXDSA25", 5, 21}, {"QSXDSA30", 5, 22}, {"QSXDSA31", 5, 23}, {"QSXDSA32", 5, 24},
    {"QSXDSA33", 5, 25}, {"QSXFLSRT", 5, 26}, {"QSXGLADN", 5, 27}, {"QSXPOINT", 5, 28},
    {"QSXQSRT ", 5, 29}, {"QSXRA00 ", 5, 30}, {"QSXRI44B", 5, 31}, {"QSXSD01 ", 5, 32},
    {"QSXSD02 ", 5, 33}, {"QSXSD03 ", 5, 34}, {"QSXSD04 ", 5, 35}, {"QSXSD07 ", 5, 36},
    {"QSXSRE  ", 5, 37}, {"QSXSSRT ", 5, 38}, {"QSXSVCTR", 5, 39}, {"QSXSVMSG", 5, 40},
    {"QSXSVSHL", 5, 41}, {"QSXSVST ", 5, 42}, {"QSXSVTR ", 5, 43}, {"QSXSVUS ", 5, 44},
    {"QSXUP44 ", 5, 45}, {"QSXUP70 ", 14, 19}, {"QSXBR00 ", 23, 1}, {"QSXBR10 ", 23, 2},
    {"QSXFBLSO", 23, 3}, {"QSXGDOCN", 23, 4}, {"QSXSR00 ", 23, 5}, {"QSXSR10 ", 23, 6},
    {"QSXSR10Q", 23, 7}, {"QSXSR11 ", 23, 8}, {"QSXSR12 ", 23, 9}, {"QSXSR12A", 23, 10},
    {"QSXSR40 ", 23, 11}, {"QSXSR41 ", 23, 12}, {"QSXSR42 ", 23, 13}, {"QSXSR43 ", 23, 14},
    {"QSXSR43A", 23, 15}, {"QSXSR43B", 23, 16}, {"QSXSR43E", 23, 17}, {"QSXRI42 ", 21, 1},
    {"QSXRI42B", 21, 2}, {"QSXRI42C", 21, 3}, {"QSXUP42 ", 21, 4}, {"QSXUP50 ", 21, 5},
    {"QSXUPSRT", 21, 6}, {"QSXDSA70", 19, 1}, {"QSXAPICC", 1, 10}, {"QSXAPITL", 1, 11},
    {"QSXAPICS", 1, 12}, {"QSXCCAPS", 1, 13}, {"EXCCCAP ", 1, 14}, {"QSXCLBFS", 4, 1},
    {"QSXCLMEM", 4, 2}, {"QSXCLPRU", 4, 3},
};

namespace {

// `text` without trailing white space.
std::string stripTrailing(const char *text) {
  // A null pointer becomes an empty string here, since constructing std::string from null is
  // undefined. The cast to unsigned char below is needed because std::isspace is undefined for
  // negative values other than EOF.
  std::string s(text ? text : "");
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// Takes its argument by value, so the caller's string stays unchanged. The conversion follows the
// current C locale, and the cast keeps bytes above 127 from reaching std::toupper as negative
// values.
std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Searches the components in table order and reports the first class whose name equals className,
// so a name listed twice gives its lowest pair. "QSXBTREE" is found at c = 4, k = 2 and gives (5,
// 3). The comparison is case-sensitive, and only the table side is stripped: className with a
// trailing blank is not found. Returns false on a miss but still fills the outputs.
bool qsxTraceFindClass(const char *className, unsigned short *component,
                       unsigned short *classId) {
  // Preset to the entry for unknown names, so a null, empty or unmatched className yields a pair
  // that qsxTraceClassName can turn into text.
  unsigned short comp = 29, cls = 1;
  // The pair alone cannot tell a miss from a match, because looking up the text of entry (29, 1)
  // itself gives the same numbers; this flag makes the difference.
  bool found = false;
  if (className && *className) {
    // The break below leaves only the inner loop; testing found here ends the outer one, so a
    // later component with the same name cannot overwrite the result.
    for (int c = 0; c < QSX_TRACE_COMPONENTS && !found; ++c) {
      const QSXTraceComponent &tc = qsxTraceComponents[c];
      for (unsigned short k = 0; k < tc.classCount; ++k) {
        if (stripTrailing(tc.classes[k]) == className) {
          // Turns the zero-based loop indexes into the one-based numbers used in the ids.
          comp = static_cast<unsigned short>(c + 1);
          cls = static_cast<unsigned short>(k + 1);
          found = true;
          break;
        }
      }
    }
  }
  // Either output may be null when the caller needs only the other, or only the return value.
  if (component) *component = comp;
  if (classId) *classId = cls;
  return found;
}

// Finds a module regardless of case and trailing white space, unlike the class lookup. "qsxsr10"
// becomes "QSXSR10" and matches the row {23, 6}; the whole name is compared, so "QSXSR10Q" is a
// different module. A miss gives null, with no fallback entry, so callers have to test the result.
// A returned pointer refers to the static table and must not be freed.
const QSXTraceTabEntry *qsxTraceFindModule(const char *moduleName) {
  if (!moduleName) return nullptr;
  // Normalised once before the loop; each table name goes through the same two steps so that its
  // blank padding does not count.
  std::string wanted = upper(stripTrailing(moduleName));
  // The loop variable has to be a reference: its address is returned, and the address of a copy
  // would dangle once the function ends.
  for (const QSXTraceTabEntry &e : traceTab) {
    if (upper(stripTrailing(e.module)) == wanted) return &e;
  }
  return nullptr;
}

// The reverse of qsxTraceFindClass: (5, 3) gives "QSXBTREE". Returns the stored text itself,
// without blank padding and owned by the table, or null when either number is out of range. Going
// from id to name and back need not give the same id: (10, 29) gives "QSXCmdGetIndexStatus", which
// is then found as (10, 28).
const char *qsxTraceClassName(unsigned short component, unsigned short classId) {
  // Must come before the table access: component 0 would otherwise index the row before the first.
  if (component < 1 || component > QSX_TRACE_COMPONENTS) return nullptr;
  const QSXTraceComponent &tc = qsxTraceComponents[component - 1];
  // For a component without classes this rejects every classId, because no value is both at least
  // 1 and at most 0. That keeps the null class pointer of such a row from being indexed below.
  if (classId < 1 || classId > tc.classCount) return nullptr;
  return tc.classes[classId - 1];
}
