// The administration tools' in-program message table.
//
// Design: the texts are listed sparsely below, sorted by number; the full table (every number
// from 0 to 2866, "?" where no text is given, the signature lines at both ends) is built at
// compile time, and the build fails when the list is not strictly ascending or a number lies
// outside the table. The engine block (1 .. 2150) and the console block (2628 .. 2865) are
// generated at build time from the texts of the message modules "kovwmsg" and "zprmsg25", so
// module and table carry the same texts from one source; the tools' own texts (2151 .. 2548)
// are listed here.
#include "programs/toolmsg/toolmsg.h"

#include <array>
#include <cstddef>

namespace {
// Turns a sparse list of numbered texts into a dense array of string pointers, so that a reader
// gets a message by plain indexing with its number. Each Text element pairs one number with its
// text, and kTexts collects them as the single input. The compiler runs textsAreValid over that
// list first, because buildTable uses the numbers as array indexes without checking them itself.
// The filled array is kept in kTable, and toolMessageTable hands its address to the rest of the
// program. All of this is settled during compilation: no code has to run before the table can be
// read, and nothing changes it afterwards.
struct Text {
  // Used directly as an index into the finished table. Because it is unsigned, a negative literal
  // in the list is a narrowing error in the braces and does not compile.
  unsigned number;
  // Points to a string literal, which lives as long as the program, so the table can take over the
  // pointer without copying characters. Give every element a text: one written with its number
  // alone would hold a null pointer, and that would replace the "?" in the table.
  const char *text;
};

// Both included files must expand to elements of the form {number, "text"}, each with its closing
// comma, and their numbers must fit the place where they are included: the engine's below 2151,
// the console's above 2549. A new text goes where its number sorts, not at the end. Gaps are
// allowed: after 2153 the list goes on with 2156, so 2154 and 2155 read "?". Long texts are split
// into adjacent literals that the compiler joins, so a comma between two pieces would break the
// element. The numbers are also used as constants elsewhere, for example MSG_OVERWRITE = 2423 in
// commentry.cpp, so renumbering a text means changing those too.
constexpr Text kTexts[] = {
    // The engine block (1 .. 2150), generated from the engine's message texts
    // (platform/messages/kovwmsg.txt), so that the texts exist once.
#include "toolmsg_engine.inc"
    // Option words and values of the tools (2151 .. 2217); [s] the service control program.
    {2151, "(-s <search service name>)\n(-x <index name>)"},
    {2152, "s"},
    {2153, "x"},
    {2156, "ccsid"},
    {2157, "max"},
    {2158, "lang"},
    {2159, "term"},
    {2160, "fterm"},
    {2161, "rank"},
    {2162, "noseq"},
    {2169, "d"},
    {2170, "p"},
    {2171, "c"},
    {2172, "e"},
    {2173, "i"},
    {2174, "r"},
    {2175, "n"},
    {2176, "m"},
    {2190, "start"},   // [s]
    {2191, "stop"},    // [s]
    {2192, "status"},  // [s]
    {2197, "local"},
    {2198, "tcpip"},
    {2199, "pipes"},
    {2200, "reset"},
    {2201, "suspend"},
    {2202, "resume"},
    {2208, "docmod"},
    {2210, "rlim"},
    {2211, "dtd"},
    {2212, "userexit"},
    {2213, "userexitall"},
    {2214, "fmtrecog"},
    {2215, "work"},
    // Titles, usage and help texts (2218 .. 2340).
    {2230, "delete an index"},
    {2231, "(-s <search service name>)\n(-x <index name>)\n![-all]"},
    {2232, "delete a specified index\n\n\t-s <search service name>\n\t-x <index name>\n!\n"
           "!delete all indexes\n!\n!\t-all"},
    {2242, "index controller reset, suspend, resume"},
    {2243, "Index controller reset, suspend, resume\n\n\t-s <search service name>\n"
           "\t-x <index name>\n\t[-reset]\n\t[-suspend]\n\t[-resume]"},
    {2244, "display status information for an index"},
    {2245, "display status information for the specified index\n\n\t-s <search service name>\n"
           "\t-x <index name>"},
    {2248, "display function status for an index"},
    {2249, "display the function status information for the specified index\n\n"
           "\t-s <search service name>\n\t-x <index name>"},
    {2250, "search for documents"},
    {2251, "(-s <search service name>)\n(-x <index name>)\n[(-ccsid <code page>)]\n"
           "[(-lang <language>)]\n[(-max <max. number of documents displayed>)]\n"
           "[(-rlim <result limit for search>)]\n![-ascii | -ebcdic]\n[-rank]\n[-noseq]\n"
           "[(-section <section name>)]\n(-term <search term>)\n(-fterm <free text search term>)"},
    {2252, "search document in specified index by search term\n\n\t-s <search service name>\n"
           "\t-x <index name>\n\t[-ccsid <code page>] of the term (default: that of the\n"
           "\t         locale, LC_ALL, LC_CTYPE or LANG; 1208 for UTF-8)\n\t[-lang <language>]\n"
           "\t[-max <max. number of documents displayed>]\n\t[-rlim <result limit for search>]\n"
           "!\t[-ascii | -ebcdic]\n\t[-rank] request ranking\n"
           "\t[-noseq] terms can occur in any sequence: the words of a term\n"
           "\t         in one sentence, in any order (n-gram indexes refuse it)\n"
           "\t[-section <section name>] term must be in specified section\n"
           "\t-term <search terms>\n\t-fterm <free text search term>\n\n"
           "search terms (tokens a blank apart):\n"
           "\tred car             words side by side form one term: the phrase\n"
           "\tred AND car         both; red OR car: either\n"
           "\tred AND NOT car     red without car (NOT follows AND or OR)\n"
           "\t(red OR blue) AND car   parentheses group\n"
           "\tvehic* b?s          masks: * any characters, ? one character\n"
           "\t[S red | car S]     in one sentence ([P .. P] paragraph, [D .. D]\n"
           "\t                    document); | separates the terms\n"
           "\t-section news/title the terms in a section of a document model"},
    {2259, "ascii"},
    {2260, "ebcdic"},
    {2264, "configure client communication"},
    {2265, "[-p]\n[-d]\n[-e (-s <SearchServiceName>)]\n"
           "[(-c local) (-s <SearchServiceName>) (-i <ServerInstanceName>)]\n"
           "[(-c pipes) (-s <SearchServiceName>) (-m <MachineName>) (-i <ServerInstanceName>)]\n"
           "[(-c tcpip) (-s <SearchServiceName>) (-n <PortNumber>) (-m <MachineName>)]"},
    {2268, "setup client for local communication:\n\n\t-c local\n\t-s <SearchServiceName>\n"
           "\t-i <ServerInstanceName>\n\n"
           "setup client for named pipes communication:\n\n\t-c pipes\n\t-s <SearchServiceName>\n"
           "\t-m <MachineName>\n\t-i <ServerInstanceName>\n\n"
           "setup client for TCP/IP communication:\n\n\t-c tcpip\n\t-s <SearchServiceName>\n"
           "\t-n <PortNumber>\n\t-m <MachineName>\n\n"
           "setup client in interactive (prompt) mode:\n\n\t-p\n\n"
           "erase specific client setup:\n\n\t-e\n\t-s <SearchServiceName>\n\n"
           "display current communication setup:\n\n\t-d\n"},
    {2278, "create client profile"},
    {2279, "[(-c local) (-s <SearchServiceName>)\n          (-i <ServerInstanceName>)\n"
           "          (-r <ResourcePath>)\n          [(-dtd <Path to external dtd files>)]]\n"
           "[(-c pipes) (-s <SearchServiceName>)\n          (-i <ServerInstanceName>)\n"
           "          (-r <ResourcePath>)\n          (-m <MachineName>)\n"
           "          [(-dtd <Path to external dtd files>)]]\n"
           "[(-c tcpip) (-s <SearchServiceName>)\n          (-r <ResourcePath>)\n"
           "          (-n <PortNumber>)\n          (-m <MachineName>)\n"
           "          [(-dtd <Path to external dtd files>)]\n          [(-k <KeyFile>)]]"},
    {2282, "create client profile for local communication:\n\n\t-c local\n"
           "\t-i <ServerInstanceName>\n\t-s <SearchServiceName>\n\t-r <ResourcePath>\n"
           "\t[-dtd <Path to external dtd files>]\n\n"
           "create client profile for named pipes communication:\n\n\t-c pipes\n"
           "\t-s <SearchServiceName>\n\t-i <ServerInstanceName>\n\t-r <ResourcePath>\n"
           "\t-m <MachineName>\n\t[-dtd <Path to external dtd files>]\n\n"
           "create client profile for TCP/IP communication:\n\n\t-c tcpip\n"
           "\t-s <SearchServiceName>\n\t-r <ResourcePath>\n\t-n <PortNumber>\n"
           "\t-m <MachineName>\n\t[-dtd <Path to external dtd files>]\n\t[-k <KeyFile>]"},
    {2296, "search service controller"},  // [s]
    {2297, "(-start <ServerInstanceName>)\n(-stop <ServerInstanceName>)\n(-status <ServerInstanceName>)"},
    {2298, "start the specified search service:\n\n\t-start  <ServerInstanceName>\n\nstop the "
           "specified search service:\n\n\t-stop   <ServerInstanceName>\n\nquery the status of the "
           "specified search service:\n\n\t-status <ServerInstanceName>"},
    {2299, "(-s <search service name>)\n(-x <index name>)\n[-reset]\n[-suspend]\n[-resume]"},
    {2300, "Document model name"},
    {2302, "Section support information"},
    {2303, "section"},
    {2312, "get a document model definition"},
    {2313, "Get a document model definition\n\n\t-s <search service name>\n\t[-x <index name>\n"
           "\t-docmod <document model name>\n"},
    {2314, "(-s <search service name>)\n[(-x <index name>)]\n(-docmod <document model name>)\n"},
    {2315, "Defined sections"},
    {2328, "Work path"},
    {2329, "Resource path"},
    {2330, "DTD path"},
    {2331, "Userexit"},
    {2332, "Userexit for all formats"},
    {2333, "Format recognition"},
    {2335, "Client configuration"},
    {2336, "Client configuration\n\n\t[-work <working directory for temporary files>]\n"
           "\t[-r <resource Path>]\n\t[-dtd <path to external DTD files>]\n"
           "\t[-userexit <user exit for format recognition>]\n\t[-userexitall <on|off>]\n"
           "\t[-fmtrecog <on|off>]\n\ndisplay current settings:\n\n\t-d\n"},
    {2337, "[-d]\n[(-work <working directory for temporary files>)]\n[(-r <resource Path>)]\n"
           "[(-dtd <Path to external DTD files>)]\n"
           "[(-userexit <user exit for format recognition>)]\n[(-userexitall <on|off>)]\n"
           "[(-fmtrecog <on|off>)]\n"},
    // Labels and messages (2341 .. 2548).
    {2366, "Index"},
    {2367, "Index list"},
    {2372, "Error code"},
    {2375, "Index status"},
    {2376, "Index status flag"},
    {2377, "Index information"},
    {2378, "Number of indexing request scheduled"},
    {2379, "Number of documents in the primary index"},
    {2380, "Number of documents in the secondary index"},
    {2381, "Number of document messages written"},
    {2382, "Function status"},
    {2383, "function enabled"},
    {2384, "function disabled by administrator"},
    {2385, "function stopped due to an internal error"},
    {2386, "reason code"},
    {2387, "API Function QsxSearch()"},
    {2388, "API Function QsxScheduleDocument()"},
    {2389, "API Function QsxUpdateIndex()"},
    {2390, "API Function QsxReorgIndex()"},
    {2391, "    started last"},
    {2392, "    ended last"},
    {2393, "    started execution"},
    {2394, "cause"},
    {2396, "Index type"},
    {2397, "Data directory"},
    {2398, "Working directory"},
    {2402, "Truncating list of found documents"},
    {2403, "Search result"},
    {2404, "Search term"},
    {2405, "Documents found"},
    {2406, "Document found"},
    {2407, "Max. number of displayed results"},
    {2408, "Result limit"},
    {2409, "-noseq is refused on an n-gram index: it matches the words of a term only in the "
           "order given and keeps no sentences. Search without -noseq, or give the words as "
           "separate terms: [S word1 | word2 S]"},
    {2410, "The search service's instance is not started, or its engine daemon or communication "
           "server ended. Its owner starts it with kovsvctl -start <ServerInstanceName>; kovsvctl "
           "-status <ServerInstanceName> tells what runs."},
    {2411, "The search service's settings (the kovsrv.ini of its instance) cannot be read, or "
           "a file of its installation is missing: the diagnostic log kovdiag.log names the file "
           "and the reason."},
    {2412, "The search service did not admit this client, or what answered at its address could "
           "not prove that it holds the service's key. Over TCP/IP the client proves itself with "
           "its copy of the key (<SERVICE>.key in its client configuration directory; kovcrcl "
           "copies it), and a proof holds only for the address and port the service listens on: "
           "a client that reaches the service through a tunnel or relay on another port or "
           "address is refused. A tunnel must keep the port (ssh -L PORT:ADDRESS:PORT with the "
           "service's own address and port)."},
    {2413, "Cannot open file"},
    {2414, "Command terminated successfully"},
    {2415, "Environment variable not found"},
    {2416, "Configuration saved"},
    {2417, "Configuration created"},
    {2420, "ZYL configuration created"},  // [s]
    {2423, "Existing entry is being overwritten"},
    {2424, "Backup created"},
    {2425, "Entry removed"},
    {2426, "Specified entry could not be found"},
    {2427, "Cannot change environment"},         // [s]
    {2428, "Search service started."},           // [s]
    {2429, "Search service already started."},   // [s]
    {2430, "Search service stopped."},           // [s]
    {2431, "Search service already stopped."},   // [s]
    {2432, "Search service has been started."},  // [s]
    {2433, "Search service has been stopped."},  // [s]
    {2434, "Probably incorrect resource path specification. Could not find resource files in"},
    {2435, "The communication server of the search service is not running: clients cannot "
           "connect. Run kovsvctl -start <ServerInstanceName> to start it again."},  // [s]
    {2436, "The engine daemon of the search service is not running (it ended without a stop) "
           "while other processes of the instance still run: every request fails. Run kovsvctl "
           "-start <ServerInstanceName> to start the instance again."},  // [s]
    {2437, "The communication server of the search service had ended: it is started again."},  // [s]
    {2438, "The engine daemon of the search service had ended: what was left of the instance is "
           "stopped before the start."},  // [s]
    {2439, "KeepIt file created"},
    {2440, "The engine daemon of the search service (process <pid>) runs but is not answering "
           "(it is stopped or busy): requests wait for it. A start leaves it as it is; "
           "kovsvctl -stop <ServerInstanceName> ends it."},  // [s]
    {2441, "Current communication configuration"},
    {2442, "Another start or stop of the search service is still under way: try again when it "
           "has ended."},  // [s]
    {2443, "The communication server of the search service runs but has no worker (the log says "
           "why): every client gets 33, SERVER_NOT_AVAILABLE. Run kovsvctl -stop and -start "
           "<ServerInstanceName>."},  // [s]
    {2444, "Search service name"},
    {2445, "Communication type"},
    {2446, "TCP/IP (-tcpip)"},
    {2447, "LOCAL (-local)"},
    {2448, "NAMED PIPES (-pipes)"},
    {2449, "Unknown"},
    {2450, "TCP/IP port"},
    {2451, "Host name"},
    {2454, "Server instance name"},
    {2455, "Service name missing!"},
    {2456, "Service name too long"},
    {2457, "Invalid character in service name"},
    {2458, "Invalid communication type specified"},
    {2459, "Server instance name missing!"},
    {2460, "Server instance name too long"},
    {2461, "Invalid character in server instance name"},
    {2462, "Proper range for 'Port' value"},
    {2463, "Hostname missing!"},
    {2464, "Hostname too long"},
    {2470, "Enter the name for the server instance (max. 8 characters)"},
    {2471, "Enter the name for the search service (max. 8 characters)"},
    {2472, "Enter the port number"},
    {2473, "Enter the machine name"},
    {2477, "Enter the communication type"},
    {2478, "Index feature"},
    {2479, "Precise"},
    {2480, "Linguistic"},
    {2481, "NGRAM"},
    {2482, "case sensitive"},
    {2483, "Code page for NGRAM index"},
    {2484, "Client library services"},
    {2485, "Server library services"},
    {2495, "READ"},
    {2496, "WRITE"},
    {2497, "UNKNOWN"},
    {2498, "(%%d) %%s"},
    {2504, "Freetext search term"},
    {2505, "Suspend and resume together not allowed"},
    {2506, "Reset index"},
    {2507, "Suspend index"},
    {2508, "Resume index"},
    {2510, "normalized (no unicode / case insensitive)"},
    {2512, "Do you really want to delete ALL indexes?"},
    {2516, "missing operation mode (reset, suspend, resume)"},
    {2539, "Unknown language name"},
    {2541, "Specify either ascii or ebcdic, not both"},
    {2542, "Document model is case insensitive"},
    {2543, "(type = %%s)"},
    {2544, "date"},
    {2545, "time"},
    {2546, "integer"},
    {2547, "float"},
    {2548, "The shared tables of the search service are damaged (they no longer open; members of "
           "the owner's group can write them): every request fails. Run kovsvctl -stop "
           "<ServerInstanceName> to end every process of the instance, then -start."},  // [s]
    {2549, "The shared tables of the search service were damaged: every process of the instance "
           "is stopped before the start."},  // [s]
    // The console block (2628 .. 2865), generated from the common library's message texts
    // (platform/messages/zprmsg25.txt), so that the texts exist once.
#include "toolmsg_console.inc"
};

// One more than the message count, because the closing signature has its own slot behind the last
// message: 2866 + 1 = 2867 entries, with indexes 0 to 2866. A catalogue is still given
// TOOL_MESSAGE_COUNT, not this size.
constexpr size_t kTableSize = TOOL_MESSAGE_COUNT + 1;

// Goes through the list once and compares each number only with its predecessor. That is enough to
// prove the whole list free of duplicates, since in a strictly ascending sequence two equal
// numbers cannot occur even far apart. It gives up at the first bad element and reports only
// false, not which element it was. It must stay constexpr and be defined ahead of the
// static_assert that calls it.
constexpr bool textsAreValid() {
  // The element count is taken from the array itself, so texts added here or by the generated
  // files are covered without a constant to maintain. An index is used instead of a range loop
  // because the order check needs the element before.
  for (size_t i = 0; i < sizeof kTexts / sizeof kTexts[0]; ++i) {
    // Accepts 1 to 2865. Numbers 0 and 2866 are valid indexes but belong to the signature lines,
    // which a text with such a number would overwrite, since buildTable stores the texts last.
    // From 2867 on the index would lie outside the array.
    if (kTexts[i].number == 0 || kTexts[i].number >= TOOL_MESSAGE_COUNT) return false;
    // The test for i > 0 must come first: for the first element i - 1 would wrap around to the
    // largest size_t, and reading there is not allowed in a constant expression. The "<=" rejects
    // duplicates as well as wrong order: 2153 followed by 2153 fails just as 2156 followed by 2153
    // does. Without this check the later of two equal numbers would replace the earlier one in the
    // table unnoticed.
    if (i > 0 && kTexts[i].number <= kTexts[i - 1].number) return false;
  }
  // Reached only when every number is distinct and between 1 and 2865, which is what buildTable
  // relies on.
  return true;
}
// The compiler shows only this message, without the offending number, so look first at the element
// added last and at the borders of the generated blocks. If the engine block grew to include 2151,
// for instance, it would collide with the usage text listed under that number.
static_assert(textsAreValid(), "tool messages must be sorted, unique and within the table");

// Fills the array in three layers, each overwriting the one before: the placeholder everywhere,
// then the two signatures, then the listed texts. The order matters, because the placeholder loop
// would wipe out whatever was stored earlier. Writing to std::array elements in a constant
// expression needs C++17 or later.
constexpr std::array<const char *, kTableSize> buildTable() {
  // The braces set every pointer to null. Before C++20 a constexpr function may not declare a
  // variable without initializing it, so they are needed although the next loop overwrites all
  // entries.
  std::array<const char *, kTableSize> t{};
  // Guarantees that an unused number gives a printable string and not a null pointer: a lookup of
  // 2154, which has no text, finds "?". The loop covers the two signature slots too, which are set
  // right after it.
  for (size_t i = 0; i < kTableSize; ++i) t[i] = "?";
  // The number inside this literal is not derived from TOOL_MESSAGE_COUNT. Whoever changes the
  // constant must change it here by hand, and in the description in toolmsg.h.
  t[0] = "[QLB_MSGTAB_SINGATURE] 2866";
  // Index 2866 is the last one of the 2867 entries, which is why kTableSize adds one to the count.
  t[TOOL_MESSAGE_COUNT] = "[QLB_MSGTAB_SINGATURE]";
  // The number selects the slot directly, so {2372, "Error code"} lands where TOOL_MSG_ERROR_CODE
  // points. For the console block, built-in message 13 is 2628 - 1 + 13 = 2640, the number of
  // TOOL_MSG_FATAL_ERROR.
  for (const Text &x : kTexts) t[x.number] = x.text;
  // Returning the array by value copies only pointers; the literals they point to have static
  // storage and outlive the local array.
  return t;
}

// Being constexpr forces buildTable to run in the compiler. The array has to be an object at
// namespace scope, because toolMessageTable keeps a pointer into it for the whole run of the
// program.
constexpr std::array<const char *, kTableSize> kTable = buildTable();
}  // namespace

// A const object at namespace scope would normally be private to its source file; the extern
// declaration in toolmsg.h, included above, gives it external linkage, so that include must stay.
// The initializer is a constant address, so the pointer is already valid while other static
// objects are being constructed. Neither the pointer nor the entries can be changed through it. It
// carries no length, so readers must keep to TOOL_MESSAGE_COUNT themselves.
const char *const *const toolMessageTable = kTable.data();
