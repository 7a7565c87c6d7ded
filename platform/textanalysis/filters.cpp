// Stop-word filters of the text-analysis framework.
#include "platform/textanalysis/filters.h"

#include <string>

#include "platform/textanalysis/errors.h"

uint32_t ZylClFilters::init(ZylClConfigCtrl &ctrl) {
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

// A text shorter than the longest minimum: filtered unless every filter it is short for lets
// it through as upper case (some capital letter and no small one). ASCII letters are told
// without asking the Unicode library.
bool ZylClFilters::isShortStopWord(const ZylClUniChar *text, size_t length) const {
  bool anyLower = false, anyUpper = false;
  for (size_t i = 0; i < length && !anyLower; ++i) {
    const char16_t c = text[i].getValue();
    if (c < 0x80) {
      anyLower = static_cast<unsigned>(c - u'a') < 26;
      anyUpper = anyUpper || static_cast<unsigned>(c - u'A') < 26;
    } else {
      anyLower = ZylClUniChar::isLowerCase(text[i]);
      anyUpper = anyUpper || ZylClUniChar::isUpperCase(text[i]);
    }
  }
  const bool allUpper = !anyLower && anyUpper;
  for (const StopWordFilter &f : filters_) {
    if (length >= f.minTokenLength) continue;
    if (allUpper && length >= f.minUpperCaseTokenLength) continue;
    return true;
  }
  return false;
}
