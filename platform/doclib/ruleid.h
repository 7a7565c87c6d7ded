// The document identifiers of the file-serving library's control file "kovdlfs.ctl": an
// identifier that holds a blank, a tab, a line end, '#' or '"' is written in double quotes; inside
// them "\\" stands for a backslash, '\"' for a quote, "\t", "\r" and "\n" for a tab, a carriage
// return and a line feed. One writer and one reader, for the library and for every file that
// keeps identifiers this way.
#pragma once
#include <string>

// The first line of the control file kovdemo writes: it tells kovdemo's file from one of the
// user's own, and the library passes over such a file in the tree, where an older kovdemo wrote
// it, once the index has its own.
inline constexpr char kKovRulesDemoMark[] =
    "# code pages of the documents, written by kovdemo update";

// The identifier as the control file writes it.
inline std::string kovRuleIdQuoted(const std::string &id) {
  if (id.find_first_of(" \t\r\n#\"") == std::string::npos) return id;
  std::string text = "\"";
  for (const char c : id) {
    switch (c) {
    case '\\': text += "\\\\"; break;
    case '"': text += "\\\""; break;
    case '\t': text += "\\t"; break;
    case '\r': text += "\\r"; break;
    case '\n': text += "\\n"; break;
    default: text += c;
    }
  }
  return text + '"';
}

// Takes the identifier off the front of a line (after blanks): a quoted one with its escapes,
// else the bytes up to a blank, a tab or "#"; the line keeps what follows it. False for a line
// without one or whose quotes do not close.
inline bool kovRuleIdTake(std::string &line, std::string &id) {
  const size_t at = line.find_first_not_of(" \t\r");
  if (at == std::string::npos || line[at] == '#') return false;
  id.clear();
  if (line[at] != '"') {
    size_t end = line.find_first_of(" \t\r#", at);
    if (end == std::string::npos) end = line.size();
    id = line.substr(at, end - at);
    line.erase(0, end);
    return true;
  }
  for (size_t i = at + 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      line.erase(0, i + 1);
      return !id.empty();
    }
    if (c == '\\' && i + 1 < line.size()) {
      c = line[++i];
      if (c == 't') c = '\t';
      else if (c == 'r') c = '\r';
      else if (c == 'n') c = '\n';
    }
    id += c;
  }
  return false;
}
