// qsxjqand: the n-gram query analysis: attribute criteria into numeric range items and the item
// order string "( 1 * ( 2 + 3 ) )" (an opening parenthesis is followed, a closing one preceded,
// by one space; operators have a space on each side; the criterion is enclosed in one pair).
// Items are referred to by their position in the query's item array, so that the numbers stay
// right when a query carries more than one attribute criterion.
#include <cstdio>

#include "engine/ngram/queryanalysis.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxjqand";

// The condition value as a float of the section's attribute type; 1804 for a section that is
// not an attribute section, 1803 for a text that is not one valid value.
float valueOf(QSXAttrType type, const QSXAttributeCondition &c) {
  switch (type) {
  case QSX_ATTR_DATE: return c.analyzeDate();
  case QSX_ATTR_TIME: return c.analyzeTime();
  case QSX_ATTR_INTEGER: return c.analyzeInteger();
  case QSX_ATTR_FLOAT: return c.analyzeFloat();
  default:
    QSX_THROW(kModule, "QSXVLTQueryAnalysis::analyze(QSXAttributeCriterion&)", 1804);
  }
}

} // namespace

void QSXVLTQueryAnalysis::analyze(const QSXAttributeCriterion &criterion) {
  QSXFunctionTrace trace(26, 5, "analyzeAttributeCriterion");
  if (criterion.numberOfConditions() == 0)
    QSX_THROW(kModule, "QSXVLTQueryAnalysis::analyze(QSXAttributeCriterion&)", 1802);
  ReqParms &o = query_.get_itemOrder();
  QSXVLTIntItemArray &items = query_.get_itemArray();
  appendText(o, "( ");
  for (size_t i = 0; i < criterion.numberOfConditions(); ++i) {
    const QSXAttributeArgument &c = criterion.conditionAt(i);
    QSXSectionNames *sections = c.get_sections().get();
    const QSXAttrType type = sections && sections->numberOfGroups() > 0
                                 ? sections->groupAt(0).get_attributeType()
                                 : QSX_ATTR_NONE;
    const float value1 = valueOf(type, c.valueAt(0));
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value1));
    trace << " 1st attribute value " << text;
    if (c.get_valueCount() == 1) {
      items.addItem(sections, 1, value1, c.valueAt(0).get_comparison());
    } else if (c.get_valueCount() == 2) {
      const float value2 = valueOf(type, c.valueAt(1));
      std::snprintf(text, sizeof text, "%f", static_cast<double>(value2));
      trace << " 2nd attribute value " << text;
      items.addItem(sections, 2, value1, c.valueAt(0).get_comparison(), value2,
                    c.valueAt(1).get_comparison());
    }
    for (unsigned k = 0; k < c.get_openCount(); ++k) appendText(o, "( ");
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(items.get_count()));
    appendText(o, text);
    for (unsigned k = 0; k < c.get_closeCount(); ++k) appendText(o, " )");
    if (c.isFollowedByOperator()) {
      if (c.get_followingOperator().getType() == QSX_TOKEN_AND)
        appendText(o, " * ");
      else if (c.get_followingOperator().getType() == QSX_TOKEN_OR)
        appendText(o, " + ");
    }
  }
  appendText(o, " )");
}
