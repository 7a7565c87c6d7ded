// kovuxconv: the user-exit converter. Turns a document of any format into plain text for the
// format library, which starts it synchronously with
//   -sourcefile <name> -targetfile <name> -sourceccsid <n> -targetccsid <n>
//   -sourceformat <n> -targetformat <14|16>
// It keeps the text bytes of the source (in the source CCSID): bytes below the blank other than
// line feed, carriage return and tab become blanks, a zero byte included, so the result reads as
// plain text in paragraphs. The target file exists already (made exclusively by the caller) and
// is overwritten.
//
// Exit codes: 0 converted; 2 a missing or unknown argument; 3 the source cannot be read; 4 the
// target cannot be written. A help switch (-h, -H, -?, --help) as the one argument shows the usage
// and ends with exit code 0.
#include <cstring>
#include <string>
#include <vector>

#include "common/console/argv.h"
#include "services/error/fstream.h"

namespace {

int convert(const std::string &source, const std::string &target) {
  QSXFstream in;
  if (in.open(source, QSX_FSTREAM_READ | QSX_FSTREAM_BINARY, QSX_SHARE_DENY_WRITE) != 1) return 3;
  long size = in.size();
  if (size < 0) return 3;
  std::vector<char> bytes(static_cast<size_t>(size));
  if (size > 0 && !in.read(bytes.data(), static_cast<int>(size)).good()) return 3;
  (void)in.close();
  for (char &c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 && u != '\n' && u != '\r' && u != '\t') c = ' ';
  }
  QSXFstream out;
  if (out.open(target, QSX_FSTREAM_WRITE | QSX_FSTREAM_TRUNCATE | QSX_FSTREAM_BINARY,
               QSX_SHARE_NONE) != 1)
    return 4;
  if (!bytes.empty()) out.write(bytes.data(), static_cast<int>(bytes.size()));
  bool ok = out.good();
  if (out.close() != 0) ok = false;
  return ok ? 0 : 4;
}


} // namespace

int main(int argc, char **argv) {
  if (coAnswerHelp(
          argc, argv,
          "Usage: kovuxconv -sourcefile <name> -targetfile <name> -sourceccsid <n>\n"
          "                 -targetccsid <n> -sourceformat <n> -targetformat <14|16>\n"
          "  The user-exit converter: writes the text of the source document into the\n"
          "  existing target file as plain text. The format library starts it.\n"))
    return 0;
  std::string source, target;
  static const char *const numeric[] = {"-sourceccsid", "-targetccsid", "-sourceformat",
                                        "-targetformat"};
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return 2;
    const char *key = argv[i];
    if (std::strcmp(key, "-sourcefile") == 0) source = argv[i + 1];
    else if (std::strcmp(key, "-targetfile") == 0) target = argv[i + 1];
    else {
      bool known = false;
      for (const char *k : numeric) known |= std::strcmp(key, k) == 0;
      if (!known) return 2;
    }
  }
  if (source.empty() || target.empty()) return 2;
  return convert(source, target);
}
