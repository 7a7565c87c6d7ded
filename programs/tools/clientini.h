// The client settings file "kovcl.ini" as kovclcfg changes it: the new text from the old one and
// the given options, and the crash-safe rewrite of the file.
#pragma once
#include <string>

// One option of kovclcfg: given or not, and its value.
struct QSXClientIniValue {
  bool given = false;
  std::string value;
};

// The six options of kovclcfg.
struct QSXClientIniChanges {
  QSXClientIniValue work;         // INSTANCE KOVWORKCL (written even when empty)
  QSXClientIniValue resource;     // INSTANCE KOVNLPSCL (written even when empty)
  QSXClientIniValue dtd;          // INSTANCE KOVDTDPATHCL (written when not empty)
  QSXClientIniValue userexit;     // DOCUMENTFORMAT USEREXIT (written when not empty)
  QSXClientIniValue userexitall;  // DOCUMENTFORMAT USEUSEREXITFORALLFORMATS (when not empty)
  QSXClientIniValue fmtrecog;     // DOCUMENTFORMAT FORMATRECOGNITION (when not empty)

  bool any() const {
    return work.given || resource.given || dtd.given || userexit.given || userexitall.given ||
           fmtrecog.given;
  }
};

// The changed text: every line is copied, except the lines that begin with the key of a given
// option (compared byte for byte over the key's length), which are dropped; the new keys follow
// the line that begins with "[INSTANCE]" or "[DOCUMENTFORMAT]"; a section that no line opens
// is appended at the end when one of its options is given. Lines of any length are carried over
// whole; every line written ends with a line feed. A key line reads key, " = ", value.
std::string qsxChangeClientIniText(const std::string &text, const QSXClientIniChanges &changes);

// Reads the file, changes it as above and replaces it as a whole (a temporary beside it, synced
// and renamed over it), so a crash leaves the old or the new file. 0 when done; 1 when the file
// cannot be read, 2 when the new file cannot be written (the old one is kept).
int qsxChangeClientIniFile(const std::string &path, const QSXClientIniChanges &changes);
