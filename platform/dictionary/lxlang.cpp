// The language table of the dictionary library. The numbers and base names are those the
// linguistic plug-in uses to name dictionary files; the stemmer names are the stemmer library's
// algorithm names for the language where it has one (the build checks each when it writes the
// default dictionary set).
#include "platform/dictionary/lxlang.h"

namespace {

const LxLanguageRow kRows[] = {
    {2511, "arabic", nullptr, false, "arabic"},
    {14122, "norbok", nullptr, true, "norwegian"},
    {14134, "nornyn", nullptr, false, "norwegian"},
    {14138, "norbok", "nornyn", true, "norwegian"},
    {16072, "brasil", nullptr, false, "portuguese"},
    {7013, "canadien", nullptr, true, "french"},
    {3820, "catala", nullptr, false, "catalan"},
    {4030, "cht", nullptr, false, nullptr},
    {4714, "dansk", nullptr, true, "danish"},
    {14034, "nederlnd", nullptr, true, "dutch"},
    {6754, "suomi", nullptr, false, "finnish"},
    {4841, "deutsch", "deutsch2", true, "german"},
    {8422, "hebrew", nullptr, true, nullptr},
    {9752, "islensk", nullptr, false, nullptr},
    {9771, "italiano", nullptr, true, "italian"},
    {7011, "francais", nullptr, true, "french"},
    {16077, "portugal", nullptr, false, "portuguese"},
    {6156, "espana", nullptr, true, "spanish"},
    {18835, "svensk", nullptr, true, "swedish"},
    {4839, "dschweiz", nullptr, true, "german"},
    {5997, "uk", nullptr, true, "english"},
    {6011, "us", nullptr, true, "english"},
    {17919, "russian", nullptr, true, "russian"},
    {4029, "chs", nullptr, false, nullptr},
    {19311, "thai", nullptr, true, nullptr},
};

} // namespace

const LxLanguageRow *lxLanguageRows() { return kRows; }
size_t lxLanguageRowCount() { return sizeof kRows / sizeof kRows[0]; }

const LxLanguageRow *lxFindLanguage(uint16_t number) {
  for (const LxLanguageRow &row : kRows)
    if (row.number == number) return &row;
  return nullptr;
}
