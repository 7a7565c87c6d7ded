// The code pages the dictionary library takes, directly or through a substitute, the default
// code page of a language index, and the return codes that count as success.
#include "plugins/jux/wrapper.h"

namespace {

struct CodePageRow {
  uint16_t codePage;
  uint16_t direct;
  uint16_t substitute;
};

// 67 rows: the code pages the library reads directly (with 4946, 874 and 838), those it reads
// through a substitute, and five it knows but reads neither way.
constexpr CodePageRow kCodePages[] = {
    {500, 500, 0},    {819, 819, 0},    {850, 850, 0},    {1252, 1252, 0},  {1025, 1025, 0},
    {915, 915, 0},    {866, 866, 0},    {1251, 1251, 0},  {875, 875, 0},    {1026, 1026, 0},
    {420, 420, 0},    {1089, 1089, 0},  {864, 864, 0},    {1256, 1256, 0},  {424, 424, 0},
    {916, 916, 0},    {862, 862, 0},    {1255, 1255, 0},  {932, 932, 0},    {942, 942, 0},
    {933, 933, 0},    {949, 949, 0},    {935, 935, 0},    {1381, 1381, 0},  {937, 937, 0},
    {948, 948, 0},    {950, 950, 0},    {4946, 850, 0},   {874, 874, 0},    {838, 838, 0},
    {37, 0, 850},     {273, 0, 850},    {277, 0, 850},    {278, 0, 850},    {280, 0, 850},
    {284, 0, 850},    {285, 0, 850},    {297, 0, 850},    {871, 0, 850},    {437, 0, 850},
    {860, 0, 850},    {861, 0, 850},    {863, 0, 850},    {865, 0, 850},    {923, 0, 850},
    {858, 0, 850},    {924, 0, 500},    {943, 0, 942},    {5039, 0, 932},   {954, 0, 932},
    {301, 0, 932},    {5026, 0, 939},   {5035, 0, 939},   {964, 0, 948},    {1383, 0, 1381},
    {1386, 0, 1381},  {1388, 0, 935},   {970, 0, 944},    {1363, 0, 944},   {878, 0, 866},
    {1046, 0, 1089},  {856, 0, 862},    {0, 0, 0},        {13488, 0, 0},    {1208, 0, 0},
    {65500, 0, 0},    {65501, 0, 0},
};
static_assert(sizeof kCodePages / sizeof kCodePages[0] == 67, "67 code-page rows");

// The default code pages of the language indexes 0 to 140 that differ from 850.
uint16_t defaultCodePage(uint8_t languageIndex) {
  switch (languageIndex) {
  case 8: case 88: return 864;
  case 25: return 1381;
  case 42: return 869;
  case 47: return 862;
  case 58: return 932;
  case 66: return 944;
  case 95: return 866;
  case 120: return 874;
  case 125: return 857;
  default: return 850;
  }
}

}  // namespace

uint16_t JuxWrapper::supportedCodePage(uint16_t codePage) {
  // The first 27 rows are exactly the code pages the library reads as themselves.
  for (size_t i = 0; i < 27; ++i)
    if (kCodePages[i].codePage == codePage) return codePage;
  return 0;
}

void JuxWrapper::codePageSupport(uint16_t codePage, uint16_t &direct, uint16_t &substitute) {
  direct = substitute = 0;
  for (const CodePageRow &row : kCodePages) {
    if (row.codePage == codePage) {
      direct = row.direct;
      substitute = row.substitute;
      return;
    }
  }
}

uint16_t JuxWrapper::usableCodePage(uint16_t codePage, uint8_t languageIndex) {
  uint16_t direct, substitute;
  codePageSupport(codePage, direct, substitute);
  if (direct) return direct;
  if (substitute) return substitute;
  if (codePage == 0) return 0;
  return defaultCodePage(languageIndex);
}

bool JuxWrapper::isSuccessCode(uint16_t returnCode) {
  return returnCode == LX_RC_END_OF_INPUT || returnCode == 71 || returnCode == LX_RC_OK ||
         returnCode == LX_RC_REPLY_FULL;
}
