// kovmkdict: writes the default dictionary set of the dictionary library into a folder (the
// build's lib/dict/): for every language of the table a main dictionary "<base>.dic", the
// secondary dictionary where the language has one, and the abbreviation file "<base>.abr" where
// the language has abbreviations. A main dictionary holds a stemmer line when the stemmer
// library knows the language, else nothing; a secondary one holds only its "secondary" line
// (unless it is also some language's main dictionary); abbreviation files are empty.
// Usage: kovmkdict FOLDER/ (a help switch -h, -H, -?, --help shows it and ends with exit code 0;
// any other argument that begins with '-' is refused, so that no folder of that name is made).
#include <libstemmer.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/console/argv.h"
#include "common/fs/plainfile.h"
#include "platform/dictionary/lxlang.h"

namespace {

bool writeFile(const std::string &path, const std::string &text) {
  CoPlainFile file;
  if (file.open(path.c_str(), CoPlainFile::kCreate, 0644) != 0) return false;
  bool ok = file.writeAt(text.data(), text.size(), 0);
  return file.close() == 0 && ok;
}

bool isMainBase(const char *base) {
  for (size_t i = 0; i < lxLanguageRowCount(); ++i)
    if (std::strcmp(lxLanguageRows()[i].base, base) == 0) return true;
  return false;
}

std::string stemmerLine(const char *name) {
  if (!name) return "";
  sb_stemmer *stemmer = sb_stemmer_new(name, "UTF_8");
  if (!stemmer) return "";
  sb_stemmer_delete(stemmer);
  return std::string("stemmer ") + name + "\n";
}


const char kUsage[] = "Usage: kovmkdict FOLDER/\n"
                      "  Writes the default dictionary set into FOLDER (made when missing).\n";

} // namespace

int main(int argc, char **argv) {
  if (coAnswerHelp(argc, argv, kUsage)) return 0;
  if (argc != 2 || argv[1][0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string dir = argv[1];
  if (dir.empty() || dir.back() != '/') dir += '/';
  if (!CoPlainFile::isDirectory(dir.c_str()) && coSysCalls().mkdir(dir.c_str(), 0755) != 0) {
    std::fprintf(stderr, "kovmkdict: cannot make %s\n", dir.c_str());
    return 1;
  }
  bool ok = true;
  for (size_t i = 0; i < lxLanguageRowCount(); ++i) {
    const LxLanguageRow &row = lxLanguageRows()[i];
    ok = writeFile(dir + row.base + ".dic", stemmerLine(row.stemmer)) && ok;
    if (row.secondary && !isMainBase(row.secondary))
      ok = writeFile(dir + row.secondary + ".dic", "secondary\n") && ok;
    if (row.abbreviations) ok = writeFile(dir + row.base + ".abr", "") && ok;
  }
  ok = writeFile(dir + "stamp", "") && ok;
  if (!ok) std::fprintf(stderr, "kovmkdict: cannot write the dictionaries into %s\n", dir.c_str());
  return ok ? 0 : 1;
}
