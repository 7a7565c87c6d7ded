// The changes kovclcfg makes to the client settings file "kovcl.ini".
//
// The file is read whole, changed line by line in memory and written back through the common
// crash-safe rewrite (coReplaceFile: a temporary in the same directory, synced, renamed over
// the file, directory synced). A crash at any step leaves the old or the new file; there is no
// moment without one.
#include "programs/tools/clientini.h"

#include <cstring>

#include "common/base/syscalls.h"
#include "services/config/secret.h"
#include "services/error/fstream.h"

namespace {

struct Key {
  const char *name;
  const QSXClientIniValue QSXClientIniChanges::*option;
  bool writeEmpty;  // the key is written also with an empty value
};

const Key kInstanceKeys[] = {
    {"KOVWORKCL", &QSXClientIniChanges::work, true},
    {"KOVNLPSCL", &QSXClientIniChanges::resource, true},
    {"KOVDTDPATHCL", &QSXClientIniChanges::dtd, false},
};
const Key kFormatKeys[] = {
    {"USEREXIT", &QSXClientIniChanges::userexit, false},
    {"USEUSEREXITFORALLFORMATS", &QSXClientIniChanges::userexitall, false},
    {"FORMATRECOGNITION", &QSXClientIniChanges::fmtrecog, false},
};

const char kInstanceHeader[] = "[INSTANCE]";
const char kFormatHeader[] = "[DOCUMENTFORMAT]";

bool beginsWith(const std::string &line, const char *prefix) {
  return line.compare(0, std::strlen(prefix), prefix) == 0;
}

template <size_t N>
void writeKeys(std::string &out, const Key (&keys)[N], const QSXClientIniChanges &c) {
  for (const Key &k : keys) {
    const QSXClientIniValue &v = c.*k.option;
    if (v.given && (k.writeEmpty || !v.value.empty()))
      out.append(k.name).append(" = ").append(v.value).append("\n");
  }
}

template <size_t N>
bool anyGiven(const Key (&keys)[N], const QSXClientIniChanges &c) {
  for (const Key &k : keys)
    if ((c.*k.option).given) return true;
  return false;
}

template <size_t N>
bool isGivenKeyLine(const std::string &line, const Key (&keys)[N], const QSXClientIniChanges &c) {
  for (const Key &k : keys)
    if ((c.*k.option).given && beginsWith(line, k.name)) return true;
  return false;
}

}  // namespace

std::string qsxChangeClientIniText(const std::string &text, const QSXClientIniChanges &c) {
  std::string out;
  out.reserve(text.size() + 256);
  bool instanceSeen = false, formatSeen = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (beginsWith(line, kInstanceHeader)) {
      out.append(line).append("\n");
      writeKeys(out, kInstanceKeys, c);
      instanceSeen = true;
    } else if (beginsWith(line, kFormatHeader)) {
      out.append(line).append("\n");
      writeKeys(out, kFormatKeys, c);
      formatSeen = true;
    } else if (!isGivenKeyLine(line, kInstanceKeys, c) && !isGivenKeyLine(line, kFormatKeys, c)) {
      out.append(line).append("\n");
    }
  }
  if (!instanceSeen && anyGiven(kInstanceKeys, c)) {
    out.append(kInstanceHeader).append("\n");
    writeKeys(out, kInstanceKeys, c);
  }
  if (!formatSeen && anyGiven(kFormatKeys, c)) {
    out.append(kFormatHeader).append("\n");
    writeKeys(out, kFormatKeys, c);
  }
  return out;
}

int qsxChangeClientIniFile(const std::string &path, const QSXClientIniChanges &changes) {
  std::string text;
  {
    QSXFstream in;
    if (!in.open(path, QSX_FSTREAM_READ | QSX_FSTREAM_BINARY, QSX_SHARE_ALL)) return 1;
    const long size = in.size();
    if (size < 0 || size > 0x7FFFFFFFL) return 1;
    text.resize(static_cast<size_t>(size));
    if (size > 0 && in.read(&text[0], static_cast<int>(size)).fail()) return 1;
    (void)in.close();
  }
  const std::string changed = qsxChangeClientIniText(text, changes);
  // The profile names where its client goes: the owner alone writes it.
  const CoReplaceResult r =
      coReplaceFile(path, changed.data(), changed.size(), QSX_CLIENT_PROFILE_MODE);
  return r.replaced ? 0 : 2;
}
