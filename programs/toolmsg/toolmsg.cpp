// The administration tools' in-program message table.
//
// Design: the texts are listed sparsely below, sorted by number; the full table (every number
// from 0 to 2866, "?" where no text is given, the signature lines at both ends) is built at
// compile time, and the build fails when the list is not strictly ascending or a number lies
// outside the table. The console block (2628 .. 2865) holds the same texts as the common
// library's message module "zprmsg25"; the tools add their own texts to the list.
#include "programs/toolmsg/toolmsg.h"

#include <array>
#include <cstddef>

namespace {
struct Text {
  unsigned number;
  const char *text;
};

constexpr Text kTexts[] = {
    {2372, "Error code"},
    // The console block.
    {2628, "[QLB-LIBRARY]"},  // k = 1
    {2629, "Percent:%% Arg1:%1 Arg2:%2 Arg3:%3 Arg4:%4 Arg5:%5 Arg6:%6 Arg7:%7 Arg8:%8 Arg9:%9 Arg10:%10"},  // k = 2
    {2630, "YES"},  // k = 3
    {2631, "NO"},  // k = 4
    {2632, "Y/N"},  // k = 5
    {2633, "min."},  // k = 6
    {2634, "max."},  // k = 7
    {2635, "hH?"},  // k = 8
    {2636, "copyright"},  // k = 9
    {2637, "quiet"},  // k = 10
    {2638, "default"},  // k = 11
    {2639, "An exception occurred"},  // k = 12
    {2640, "A fatal error occurred"},  // k = 13
    {2641, "An error occurred"},  // k = 14
    {2642, "Warning"},  // k = 15
    {2643, "Informational message"},  // k = 16
    {2644, "Usage"},  // k = 17
    {2645, "Help"},  // k = 18
    {2646, "=== Press any key to continue ==="},  // k = 19
    {2647, "=== Press <ENTER> to continue ==="},  // k = 20
    {2648, "(Specify '-h' for help)"},  // k = 21
    {2649, "Sorry, no additional help available"},  // k = 22
    {2650, "Unknown command line argument"},  // k = 23
    {2651, "Command line argument not allowed"},  // k = 24
    {2652, "Illegal repetition of command line argument"},  // k = 25
    {2653, "Missing command line switch"},  // k = 26
    {2654, "No value specified for command line switch"},  // k = 27
    {2655, "No numeric value specified for command line switch"},  // k = 28
    {2656, "Non-numeric value specified for numeric command line switch"},  // k = 29
    {2657, "Invalid value specified"},  // k = 30
    {2658, "Please enter a numeric value"},  // k = 31
    {2659, "Please enter a value within limits"},  // k = 32
    {2660, "Please use"},  // k = 33
    {2661, "Copyright"},  // k = 34
    {2662, "Level"},  // k = 35
    {2663, "Build level"},  // k = 36
    {2664, "Build date"},  // k = 37
    {2665, "Compile date"},  // k = 38
    {2669, "Error ID"},  // k = 42
    {2670, "Error Class"},  // k = 43
    {2671, "Error Severity"},  // k = 44
    {2672, "Recommended Action"},  // k = 45
    {2673, "Cause for exception"},  // k = 46
    {2674, "Exception occured in module"},  // k = 47
    {2675, "Exception occured in function"},  // k = 48
    {2676, "Exception occured in line"},  // k = 49
    {2677, "CONUI_USAGE"},  // k = 50
    {2678, "CONUI_ARG_MISSING"},  // k = 51
    {2679, "CONUI_ARG_EXPECTING_VALUE"},  // k = 52
    {2680, "CONUI_ARG_VALUE_TYPE_MISMATCH"},  // k = 53
    {2681, "CONUI_MSGCAT_CORRUPTED"},  // k = 54
    {2686, "INIFILE_INVAL_SECTION"},  // k = 59
    {2687, "INIFILE_INVAL_OPTION"},  // k = 60
    {2688, "INIFILE_INVAL_WHITESPACE"},  // k = 61
    {2689, "DIRECTORY_EXPANSION_FAILED"},  // k = 62
    {2690, "DIRECTORY_COULD_NOT_CHANGE"},  // k = 63
    {2691, "DIRECTORY_COULD_NOT_CREATE"},  // k = 64
    {2692, "DIRECTORY_COULD_NOT_REMOVE"},  // k = 65
    {2693, "DIRECTORY_COULD_NOT_DETACH"},  // k = 66
    {2694, "PROCESS_COULD_NOT_KILL"},  // k = 67
    {2695, "PROCESS_COULD_NOT_LAUNCH"},  // k = 68
    {2696, "THREAD_COULD_NOT_KILL"},  // k = 69
    {2697, "THREAD_COULD_NOT_LAUNCH"},  // k = 70
    {2698, "THREAD_COULD_NOT_SUSPEND"},  // k = 71
    {2699, "THREAD_COULD_NOT_RESUME"},  // k = 72
    {2700, "FILE_COULD_NOT_COPY"},  // k = 73
    {2701, "FILE_COULD_NOT_REMOVE"},  // k = 74
    {2702, "FILE_COULD_NOT_COPY_SELF"},  // k = 75
    {2703, "FILE_COULD_NOT_RENAME"},  // k = 76
    {2710, "DIRWALK_COULD_NOT_INIT"},  // k = 83
    {2711, "DIRWALK_NO_CONTINUATION"},  // k = 84
    {2712, "TRACEFORMAT_COULD_NOT_OPEN"},  // k = 85
    {2713, "TRACEFORMAT_UNEXPECTED_EOF"},  // k = 86
    {2714, "TRACEFORMAT_FILE_CORRUPTED"},  // k = 87
    {2715, "UNKNOWN"},  // k = 88
    {2716, "FUNCTION_NOT_SUPPORTED"},  // k = 89
    {2717, "FUNCTION_NOT_ENABLED"},  // k = 90
    {2718, "USER_ERROR"},  // k = 91
    {2719, "USER_DATA_ERROR"},  // k = 92
    {2720, "OUT_OF_MEMORY"},  // k = 93
    {2721, "RESOURCE_EXHAUSTED"},  // k = 94
    {2722, "INVALID_DATA"},  // k = 95
    {2723, "DATA_OUT_OF_BOUNDS"},  // k = 96
    {2724, "INVALID_POINTER"},  // k = 97
    {2725, "UNKNOWN_PROCESS"},  // k = 98
    {2726, "RESOURCE_MISSING"},  // k = 99
    {2727, "LOGIC"},  // k = 100
    {2728, "INCONSISTENT_SITUATION"},  // k = 101
    {2729, "COMMUNICATION_PROBLEM"},  // k = 102
    {2730, "IO_PROBLEM"},  // k = 103
    {2731, "IO_WRITE_PROBLEM"},  // k = 104
    {2732, "IO_READ_PROBLEM"},  // k = 105
    {2733, "IO_PERMISSION_DENIED"},  // k = 106
    {2734, "IO_NOT_EXISTENT"},  // k = 107
    {2735, "IO_ALREADY_IN_USE"},  // k = 108
    {2736, "IO_STILL_IN_USE"},  // k = 109
    {2737, "IO_INVALID_NAME"},  // k = 110
    {2738, "HARDWARE_PROBLEM"},  // k = 111
    {2739, "HARDWARE_SETUP"},  // k = 112
    {2740, "HARDWARE_PERFORMANCE"},  // k = 113
    {2741, "HARDWARE_NOT_SUPPORTED"},  // k = 114
    {2742, "NONE"},  // k = 115
    {2743, "INFO"},  // k = 116
    {2744, "WARNING"},  // k = 117
    {2745, "NORMAL"},  // k = 118
    {2746, "FATAL"},  // k = 119
    {2747, "INTERNAL"},  // k = 120
    {2748, "CRITICAL"},  // k = 121
    {2749, "PANIC"},  // k = 122
    {2750, "IGNORE"},  // k = 123
    {2751, "INFORM"},  // k = 124
    {2752, "WARN"},  // k = 125
    {2753, "RETRY"},  // k = 126
    {2754, "USER"},  // k = 127
    {2755, "RETRYDELAY"},  // k = 128
    {2756, "TERMINATE"},  // k = 129
    {2757, "ABORT"},  // k = 130
    {2758, "PANIC"},  // k = 131
    {2865, "[QLB-LIBRARY]"},  // k = 238
};

constexpr size_t kTableSize = TOOL_MESSAGE_COUNT + 1;

constexpr bool textsAreValid() {
  for (size_t i = 0; i < sizeof kTexts / sizeof kTexts[0]; ++i) {
    if (kTexts[i].number == 0 || kTexts[i].number >= TOOL_MESSAGE_COUNT) return false;
    if (i > 0 && kTexts[i].number <= kTexts[i - 1].number) return false;
  }
  return true;
}
static_assert(textsAreValid(), "tool messages must be sorted, unique and within the table");

constexpr std::array<const char *, kTableSize> buildTable() {
  std::array<const char *, kTableSize> t{};
  for (size_t i = 0; i < kTableSize; ++i) t[i] = "?";
  t[0] = "[QLB_MSGTAB_SINGATURE] 2866";
  t[TOOL_MESSAGE_COUNT] = "[QLB_MSGTAB_SINGATURE]";
  for (const Text &x : kTexts) t[x.number] = x.text;
  return t;
}

constexpr std::array<const char *, kTableSize> kTable = buildTable();
}  // namespace

const char *const *const toolMessageTable = kTable.data();
