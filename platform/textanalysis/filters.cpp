// Stop-word filters of the text-analysis framework.
#include "platform/textanalysis/filters.h"

#include <string>

#include "platform/textanalysis/errors.h"

// Reads an application's stop-word filters from its configuration and builds the letter-case
// bitmap that the filter check consults for units beyond ASCII.
const ZylClCaseBits &zylCaseBits() {
  static const ZylClCaseBits bits = [] {
    ZylClCaseBits b{};
    // The counter is wider than 16 bits, since a char16_t would wrap after 0xFFFF and never end
    // the loop.
    for (uint32_t c = 0; c < 0x10000; ++c) {
      const ZylClUniChar u(static_cast<char16_t>(c));
      // U+00E9 is 233, so it sets bit 41 of lower[3].
      if (ZylClUniChar::isLowerCase(u)) b.lower[c >> 6] |= uint64_t{1} << (c & 63);
      if (ZylClUniChar::isUpperCase(u)) b.upper[c >> 6] |= uint64_t{1} << (c & 63);
    }
    return b;
  }();
  return bits;
}

uint32_t ZylClFilters::init(ZylClConfigCtrl &ctrl) {
  // Clearing comes first, so after an error only the filters added before the failing name remain.
  clear();
  ZylClConfigAppl app(ctrl);
  uint32_t rc = app.init();
  if (rc) return rc;
  const uint32_t n = app.countValues("FilterSet");
  for (uint32_t i = 0; i < n; ++i) {
    std::string name;
    rc = app.extractValue("FilterSet", name, i);
    if (rc) return rc;
    ZylClConfigFilter section(ctrl, name);
    if (section.init() != 0) return ZYL_ERR_CONFIG_UNKNOWN_FILTER;
    std::string type;
    if (section.extractValue("FilterType", type) != 0 ||
        !ZylClConfigCtrl::sameName(type, "ZYL_FILTER_STW"))
      return ZYL_ERR_FILTER_TYPE_UNKNOWN;
    StopWordFilter f;
    rc = section.extractValue("MinTokenLength", f.minTokenLength);
    if (rc == 0) rc = section.extractValue("MinUpperCaseTokenLength", f.minUpperCaseTokenLength);
    if (rc) return rc;
    add(f);
  }
  return 0;
}
