// The administration tools' in-program message table.
//
// Design: the texts are listed sparsely below, sorted by number; the full table (every number
// from 0 to 2866, "?" where no text is given, the signature lines at both ends) is built at
// compile time, and the build fails when the list is not strictly ascending or a number lies
// outside the table. The console block (2628 .. 2865) is generated at build time from the text
// of the common library's message module "zprmsg25", so both carry the same texts from one
// source; the tools add their own texts to the list.
#include "programs/toolmsg/toolmsg.h"

#include <array>
#include <cstddef>

namespace {
struct Text {
  unsigned number;
  const char *text;
};

constexpr Text kTexts[] = {
    // The service control program.
    {2190, "start"},
    {2191, "stop"},
    {2192, "status"},
    {2296, "search service controller"},
    {2297, "(-start <ServerInstanceName>)\n(-stop <ServerInstanceName>)\n(-status <ServerInstanceName>)"},
    {2298, "start the specified search service:\n\n\t-start  <ServerInstanceName>\n\nstop the "
           "specified search service:\n\n\t-stop   <ServerInstanceName>\n\nquery the status of the "
           "specified search service:\n\n\t-status <ServerInstanceName>"},
    {2372, "Error code"},
    {2415, "Environment variable not found"},
    {2420, "ZYL configuration created"},
    {2427, "Cannot change environment"},
    {2428, "Search service started."},
    {2429, "Search service already started."},
    {2430, "Search service stopped."},
    {2431, "Search service already stopped."},
    {2432, "Search service has been started."},
    {2433, "Search service has been stopped."},
    // The console block (2628 .. 2865), generated from the common library's message texts
    // (platform/messages/zprmsg25.txt), so that the texts exist once.
#include "toolmsg_console.inc"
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
