// Reading a benchmark query file: lines "ID<tab>KIND<tab>QUERY"; blank lines and lines starting
// with '#' are skipped, and a CR before the line end is dropped.
#pragma once
#include <istream>
#include <sstream>
#include <string>

// Reads the next query; false at the end of the file.
inline bool kov_next_query(std::istream &in, std::string &id, std::string &kind, std::string &query) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    id.clear();
    kind.clear();
    query.clear();
    std::getline(fields, id, '\t');
    std::getline(fields, kind, '\t');
    std::getline(fields, query);
    return true;
  }
  return false;
}
