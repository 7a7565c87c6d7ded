// The text-analysis tables made from the Unicode library's data: the segmenter's code unit
// classes and the locales whose break rules are the default ones
// (platform/textanalysis/toknz/unitclasses.h), the accent and umlaut table of the Latin letters
// (platform/textanalysis/latinfold.h) and the case tables of the code units
// (platform/textanalysis/casemap.h). This is the one place that makes them: the
// generator mktexttables writes them out as the checked-in sources the programs are built with,
// and a test makes them again from the library it runs with and compares.
#pragma once

#include <string>
#include <vector>

#include "platform/textanalysis/casemap.h"
#include "platform/textanalysis/latinfold.h"
#include "platform/textanalysis/toknz/unitclasses.h"

// Fills `t`; false with the reason in `error` when the library lacks a set the tables need.
bool kovBuildUnitClasses(kovtoknz::UnitClassTables &t, std::string &error);

// The names of the locales the tokeniser may ask the segmenter for (every language of the
// framework's code tables, alone and with each territory, as "xx" and "xx_YY") whose word and
// sentence rules in the library are the root locale's, in ascending order (strcmp).
std::vector<std::string> kovBuildDefaultRuleLocales();

// The accent and umlaut table.
ZylClLatinFold kovBuildLatinFold();

// The case tables, laid out as casemap.h describes (index, rows, entries).
struct KovCaseTables {
  uint8_t index[zylcase::kIndexSize];
  std::vector<uint8_t> blocks;
  std::vector<ZylClCaseEntry> entries;
};
// Fills `t`; false with the reason in `error` when the rows or entries outgrow their byte numbers.
bool kovBuildCaseTables(KovCaseTables &t, std::string &error);
