// toolMessageTable: the in-program message table of the administration tools and the service
// control program (the fall-back when their message module is missing).
#pragma once

enum {
  // Messages 0 .. TOOL_MESSAGE_COUNT - 1; entry TOOL_MESSAGE_COUNT closes the table.
  TOOL_MESSAGE_COUNT = 2866,
  // The console block: built-in message k is message TOOL_CONSOLE_MESSAGE_BASE - 1 + k.
  TOOL_CONSOLE_MESSAGE_BASE = 2628,
  // The two labels of the return-code display.
  TOOL_MSG_ERROR_CODE = 2372,
  TOOL_MSG_FATAL_ERROR = 2640
};

// Entry 0 "[QLB_MSGTAB_SINGATURE] 2866", entries 1 .. 2865 the texts ("?" where unused), entry
// 2866 "[QLB_MSGTAB_SINGATURE]". Give it to a catalogue with
// useStringTable(toolMessageTable, TOOL_MESSAGE_COUNT).
extern const char *const *const toolMessageTable;
