// The text-analysis tables made from the Unicode library's character data: the segmenter's code
// unit classes (platform/textanalysis/toknz/unitclasses.h) and the accent and umlaut table of the
// Latin letters (platform/textanalysis/latinfold.h). This is the one place that makes them: the
// generator mktexttables writes them out as the checked-in sources the programs are built with,
// and a test makes them again from the library it runs with and compares.
#pragma once

#include <string>

#include "platform/textanalysis/latinfold.h"
#include "platform/textanalysis/toknz/unitclasses.h"

// Fills `t`; false with the reason in `error` when the library lacks a set the tables need.
bool kovBuildUnitClasses(kovtoknz::UnitClassTables &t, std::string &error);

// The accent and umlaut table.
ZylClLatinFold kovBuildLatinFold();
