// QSXParserFactory: the document-format settings, format recognition and the parser cache.
//
// Design: init reads the settings once (format 0 → 14). create decides per document: the user
// exit for all formats, else recognition (selectParser), else the configured format; the parser
// comes from a cache of 20 slots filled from the first, keyed by the parser's own format code.
//
// Invariants: (1) cache slots are filled from the first; a slot once filled stays filled (only
// its parser may be replaced), so the first empty slot ends every scan; (2) at most one slot
// holds a given format; (3) create never returns null and never moves the input's position;
// (5) a user-exit run leaves no temporary behind on failure: after "CD700" or "CD701" both
// "kovbu…" files are removed at once; after success the source goes when the target is attached
// and the target when the input buffer is destroyed; (6) recognition compares only bytes the input buffer holds: a record matches only when the
// held bytes reach its offset plus length.
//
// Signature records (38 bytes each in their table form): offset 1 byte, length 1 byte, signature
// 32 bytes, 2 reserved bytes, format code 16-bit little-endian. Here they are kept as a table of
// C++ rows in the same order.
#include "formats/parserfactory.h"

#include <cstring>
#include <string>

#include "common/console/inifile.h"
#include "common/fs/filename.h"
#include "common/os/process.h"
#include "formats/lsbuffer.h"
#include "formats/parsers.h"
#include "formats/xmlbridge.h"
#include "services/config/docmodel.h"
#include "services/error/exception.h"
#include "services/error/fstream.h"
#include "services/records/string.h"
#include "services/trace/trace.h"

namespace {
const char *const kModule = "qsxpfact";
// Trace ids: component 18 (format library), class 9 (parser factory).
const unsigned short kComponent = 18;
const unsigned short kClass = 9;

struct Signature {
  uint8_t offset;
  uint8_t length;
  const char *bytes;
  uint16_t format;
};

// The word-processor header of rows 30 to 35: a product name in bytes 0 to 15 (zero-padded),
// "WP" in bytes 16 and 17, zeros up to byte 31.

const Signature kSignatures[] = {
    {0, 5, "\x00\x05\xE1\x03\x00", 0x000B},
    {0, 2, "\x2B\xD1", 0x0002},
    {0, 2, "\x2B\xD2", 0x0002},
    {0, 2, "\x2B\xD4", 0x0002},
    {0, 5, "<?xml", 0x1043},
    {0, 5, "<?XML", 0x1043},
    {0, 5, "\x4C\xE7\xD4\xD3\x6E", 0x1043},
    {0, 5, "\x4C\x6F\xE7\xD4\xD3", 0x1043},
    {0, 5, "\x4C\xA7\x94\x93\x6E", 0x1043},
    {0, 5, "\x4C\x6F\xA7\x94\x93", 0x1043},
    {0, 6, "<HTML>", 0x1042},
    {0, 14, "<!DOCTYPE HTML", 0x1042},
    {0, 6, "<html>", 0x1042},
    {0, 14, "<!doctype html", 0x1042},
    {0, 6, "\x4C\xC8\xE3\xD4\xD3\x6E", 0x1042},
    {0, 14, "\x4C\x5A\xC4\xD6\xC3\xE3\xE8\xD7\xC5\x40\xC8\xE3\xD4\xD3", 0x1042},
    {0, 6, "\x4C\x88\xA3\x94\x93\x6E", 0x1042},
    {0, 14, "\x4C\x5A\x84\x96\x83\xA3\xA8\x97\x85\x40\x88\xA3\x94\x93", 0x1042},
    {0, 5, "\x00\x05\x01\x9A\xE2", 0x1005},
    {0, 4, "\xFF\x57\x50\x43", 0x1001},
    {0, 4, "\x31\xBE\x00\x00", 0x1002},
    {0, 4, "\xDB\xDB\x00\x00", 0x1002},
    {0, 4, "\x9C\xA5\x21\x00", 0x1002},
    {0, 4, "\x9B\xA5\x21\x00", 0x1002},
    {0, 4, "\xDB\xA5\x2D\x00", 0x1002},
    {0, 4, "\xD0\xCF\x11\xE0", 0x1002},
    {0, 4, ".SO ", 0x1003},
    {0, 5, "[ver]", 0x1006},
    {0, 5, "{\\rtf", 0x1004},
    // Rows 30 to 35: the office-suite word-processor headers (32 bytes each).
    {0, 32, "OfficeText LINUXWP\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 0x1007},
    {0, 32, "OfficeText UNIX\0WP\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 0x1007},
    {0, 32, "OfficeText WIN\0\0WP\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 0x1007},
    {0, 32, "OfficeText OS\0\0\0WP\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 0x1007},
    {0, 32, "OfficeText\0\0\0\0\0\0WP\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 0x1007},
    {0, 32, "SuiteWriter\0\0\0\0\0WP\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 0x1007},
    {0, 4, "SWG1", 0x1008},
    {0, 4, "SWG2", 0x1008},
};
const Signature kHtmlSignatures[] = {
    {0, 6, "<html>", 0x1042},
    {0, 14, "<!doctype html", 0x1042},
};

// The bytes that recognition looks at: enough for a page's comments before its first tag.
const unsigned long kRecognitionBytes = 1024;

bool matches(const Signature &s, const unsigned char *bytes, unsigned long n) {
  if (static_cast<unsigned long>(s.offset) + s.length > n) return false; // invariant (4)
  return std::memcmp(bytes + s.offset, s.bytes, s.length) == 0;
}

// Whether a signature can start with byte b: a document whose first byte starts none is compared
// with none. The lower-case HTML signatures start with b's lower case; a signature at another
// offset than 0 would let every byte through.
bool startsSignature(unsigned char b) {
  static const struct Starts {
    bool of[256] = {};
    Starts() {
      bool all = false;
      for (const Signature &s : kSignatures) {
        all = all || s.offset != 0;
        of[static_cast<unsigned char>(s.bytes[0])] = true;
      }
      for (const Signature &s : kHtmlSignatures) {
        all = all || s.offset != 0;
        const unsigned char c = static_cast<unsigned char>(s.bytes[0]);
        of[c] = true;
        if (c >= 'a' && c <= 'z') of[c - 'a' + 'A'] = true;
      }
      if (all)
        for (bool &x : of) x = true;
    }
  } starts;
  return starts.of[b];
}

bool hasSignature(unsigned short format) {
  for (const Signature &s : kSignatures)
    if (s.format == format) return true;
  return false;
}

// Copies a setting value into a path field: values over kMaxPath characters count as absent.
bool takePath(const CoClIniFile &ini, const char *key, std::string &field) {
  const char *value = nullptr;
  if (!ini.getOption(key, value) || !value) return false;
  if (std::strlen(value) > QSXParserFactory::kMaxPath) return false;
  field = value;
  return true;
}
} // namespace

QSXParserFactory::QSXParserFactory() = default;

QSXParserFactory::~QSXParserFactory() {
  for (Slot &s : cache_) {
    if (!s.parser) break;
    delete s.parser;
    s.parser = nullptr;
  }
}

unsigned short QSXParserFactory::cachedFormat(unsigned slot) const {
  return slot < kCacheSlots && cache_[slot].parser ? cache_[slot].format : 0;
}

void QSXParserFactory::init(const char *iniFile, QSXDocumentModel *model) {
  if (format_ != 0) return;
  QSXFunctionTrace trace(kComponent, kClass, "init");
  trace << "INI file " << (iniFile ? iniFile : "");
  if (iniFile) readSettings(iniFile);
  model_ = model;
  format_ = 14;
}

void QSXParserFactory::readSettings(const char *iniFile) {
  static const char *const fn = "QSXParserFactory::init(const char*,QSXDocumentModel*)";
  QSXFunctionTrace trace(kComponent, kClass, "readSettings");
  CoClIniFile ini{OsClFilename(iniFile)};
  if (!ini.load()) {
    trace << "Inifile not ok, loadable, using default values";
  } else {
    if (ini.getSection("INSTANCE")) {
      if (!takePath(ini, "KOVWORKSRV", workDir_) && !takePath(ini, "KOVWORKCL", workDir_))
        QSX_THROW_WARNING(kModule, fn, 1116, "KOVWORKSRV");
      dtdDir_.clear();
      if (!takePath(ini, "KOVDTDPATHSRV", dtdDir_)) (void)takePath(ini, "KOVDTDPATHCL", dtdDir_);
      if (!takePath(ini, "KOVNLPSSRV", nlpDir_) && !takePath(ini, "KOVNLPSCL", nlpDir_))
        QSX_THROW_WARNING(kModule, fn, 1116, "KOVNLPSSRV");
    }
    if (ini.getSection("DOCUMENTFORMAT")) {
      if (takePath(ini, "USEREXIT", userExit_)) formatRecognition_ = 0;
      unsigned long v = 0;
      if (ini.getOption("FORMATRECOGNITION", v)) formatRecognition_ = v ? 1 : 0;
      if (ini.getOption("USEUSEREXITFORALLFORMATS", v)) userExitAll_ = v ? 1 : 0;
    }
  }
  if (workDir_.empty()) {
    std::string name(iniFile);
    std::string::size_type slash = name.rfind('/');
    workDir_ = slash == std::string::npos ? std::string("./") : name.substr(0, slash + 1);
  }
}

QSXParser *QSXParserFactory::create(QSXLSBuffer &input) {
  QSXFunctionTrace trace(kComponent, kClass, "create");
  if (userExitAll_ && !userExit_.empty()) return userExitParser(input);
  if (formatRecognition_ == 1) {
    trace << "SelectParser";
    return selectParser(input);
  }
  if (!userExit_.empty() && format_ > 0x2000) return userExitParser(input);
  applyModelRule();
  trace << "Format:" << static_cast<unsigned>(format_);
  return cachedParser();
}

void QSXParserFactory::applyModelRule() {
  if (!model_) {
    if (format_ == 0x0010 || format_ == 0x0011) format_ = 0x000E;
  } else if (format_ == 0x000E) {
    format_ = 0x0010;
  }
}

unsigned short QSXParserFactory::recognise(const unsigned char *bytes, unsigned long n,
                                           unsigned short format, bool *wrongSignature) {
  if (wrongSignature) *wrongSignature = false;
  // A page as found on disk: a byte-order mark, white space, comments or an XML declaration
  // may come before "<!DOCTYPE html" or "<html" (which may carry attributes).
  if (n > 0 && qsxHtmlAfterPrologue(bytes, n)) return 0x1042;
  // XML without a declaration: it is read as XML all the same (its own encoding rules apply).
  if (n > 0 && qsxXmlAfterPrologue(bytes, n)) return 0x1043;
  if (n == 0 || !startsSignature(bytes[0])) { // no signature can match
    if (format != 0x1042 && hasSignature(format) && wrongSignature) *wrongSignature = true;
    return format;
  }
  unsigned char lower[32];
  if (n > sizeof lower) n = sizeof lower;
  for (unsigned long i = 0; i < n; ++i) {
    unsigned char c = bytes[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
  }
  for (const Signature &s : kHtmlSignatures)
    if (matches(s, lower, n)) return s.format;
  for (const Signature &s : kSignatures)
    if (matches(s, bytes, n)) return s.format;
  if (format != 0x1042 && hasSignature(format) && wrongSignature) *wrongSignature = true;
  return format;
}

QSXParser *QSXParserFactory::selectParser(QSXLSBuffer &input) {
  QSXFunctionTrace trace(kComponent, kClass, "selectParser");
  // The first bytes without moving the position: load up to kRecognitionBytes (the signatures
  // need 32, a page's prologue more), then read them in place.
  unsigned long n = input.makeAvailable(kRecognitionBytes);
  unsigned char *p = nullptr;
  unsigned long len = 0;
  input.getSegmentAtPosition(p, len);
  if (n > len) n = len;
  bool wrong = false;
  format_ = recognise(p, p ? n : 0, format_, &wrong);
  if (wrong) {
    std::string text = "Format " + std::to_string(format_) + " has wrong document signature";
    return errorParser("CD192", text, 0);
  }
  applyModelRule();
  trace << "Format:" << static_cast<unsigned>(format_);
  if (!userExit_.empty() && format_ > 0x2000) return userExitParser(input);
  return cachedParser();
}

namespace {
void removeFile(const std::string &name) {
  if (name.empty()) return;
  QSXFstream f;
  f.set_name(name);
  (void)f.remove();
}
} // namespace

QSXParser *QSXParserFactory::userExitParser(QSXLSBuffer &input) {
  QSXFunctionTrace trace(kComponent, kClass, "userExitParser");
  const char *const failedText = "Problem of userexit executable or environment: ";
  const char *const failedTail = " (See Additional RC for 'errno' value.)";
  // Only an absolute program path is started: no search along PATH or the current directory.
  if (userExit_[0] != '/')
    return errorParser("CD700", failedText + userExit_ + failedTail, 22 /* EINVAL */);
  std::string source = input.contentToFile(workDir_);
  if (source.empty())
    return errorParser("CD700", failedText + userExit_ + failedTail, 5 /* EIO */);
  OsClTmpFilename targetName(workDir_.c_str(), "kovbuf");
  std::string target = targetName.isCreated() ? targetName.getAsCString() : "";
  if (target.empty()) {
    removeFile(source);
    return errorParser("CD700", failedText + userExit_ + failedTail, targetName.getCreateErrno());
  }
  unsigned short targetFormat = model_ ? 16 : 14;
  OsClNewSyncProcess process(userExit_.c_str());
  process.addArgument("-sourcefile");
  process.addArgument(source.c_str());
  process.addArgument("-targetfile");
  process.addArgument(target.c_str());
  process.addArgument("-sourceccsid");
  process.addArgument(static_cast<unsigned int>(ccsid_));
  process.addArgument("-targetccsid");
  process.addArgument(static_cast<unsigned int>(ccsid_));
  process.addArgument("-sourceformat");
  process.addArgument(static_cast<unsigned int>(format_));
  process.addArgument("-targetformat");
  process.addArgument(static_cast<unsigned int>(targetFormat));
  process.setTimeLimit(userExitTimeLimit_);
  format_ = targetFormat;
  trace << "New process:" << userExit_.c_str() << " " << source.c_str() << " " << target.c_str();
  if (!process.launch()) {
    removeFile(source);
    removeFile(target);
    return errorParser("CD700", failedText + userExit_ + failedTail,
                       static_cast<int>(process.getLaunchResult()));
  }
  if (process.getLaunchResult() != 0 || process.timedOut()) {
    removeFile(source);
    removeFile(target);
    return errorParser("CD701",
                       "Userexit executable return unsuccessful: " + userExit_ +
                           " (See Additional RC for returncode of userexit.)",
                       static_cast<int>(process.getLaunchResult()));
  }
  input.attachFile(target, 1);
  return cachedParser();
}

unsigned short QSXParserFactory::adjustedCCSID() const {
  if (format_ == 0x0002 || format_ == 0x000B)
    return QSXString::isCodepageASCII(ccsid_) ? 500 : ccsid_;
  if (format_ == 0x1042) {
    switch (ccsid_) {
    case 37: case 273: case 277: case 278: case 280: case 284: case 285: case 297: case 500:
    case 871:
      return 500;
    case 437: case 819: case 850: case 858: case 860: case 861: case 863: case 865: case 1252:
      return 819;
    default:
      return ccsid_;
    }
  }
  return ccsid_;
}

QSXParser *QSXParserFactory::cachedParser() {
  QSXEnumCCSID ccsid = static_cast<QSXEnumCCSID>(adjustedCCSID());
  QSXEnumLanguage language = static_cast<QSXEnumLanguage>(language_);
  for (Slot &s : cache_) {
    if (!s.parser) break; // invariant (1)
    if (s.format == format_) {
      s.parser->reinit(language, ccsid, format_);
      return s.parser;
    }
  }
  if (format_ == 0x0002 || format_ == 0x000B) ccsid_ = adjustedCCSID();
  return store(newParser());
}

QSXParser *QSXParserFactory::newParser() {
  QSXEnumLanguage l = static_cast<QSXEnumLanguage>(language_);
  QSXEnumCCSID c = static_cast<QSXEnumCCSID>(adjustedCCSID());
  switch (format_) {
  case 0x0002: return new QSXFinalFormParser(l, c);
  case 0x000B: return new QSXRevisableFormParser(l, c);
  case 0x000E: return new QSXTextParser(l, c);
  case 0x0010: return new QSXModelTextParser(l, c, model_, false);
  case 0x0011: return new QSXMarkerTextParser(l, c, model_);
  case 0x1001: return new QSXPrefixedWpParser(l, c);
  case 0x1002: return new QSXBinaryWpParser(l, c);
  case 0x1003: return new QSXDotCommandParser(l, c);
  case 0x1004: return new QSXRtfParser(l, c);
  case 0x1005: return new QSXItemStreamParser(l, c);
  case 0x1006: return new QSXSectionedWpParser(l, c);
  case 0x1007: return new QSXSuiteWpParser(l, c);
  case 0x1008: return new QSXRecordDocumentParser(l, c);
  case 0x1042: return new QSXHtmlParser(l, c, model_);
  case 0x1043: return new QSXXMLParserProxy(l, c, model_, dtdDir_.c_str(), nlpDir_.c_str());
  default: {
    std::string text = std::string(formatRecognition_ ? "Parser format recognition. Format:"
                                                      : "No Parser format recognition. Format:") +
                       std::to_string(format_);
    QSXErrorParser *e = new QSXErrorParser("CD200");
    e->set_diagnosticText(text.data(), text.size());
    return e;
  }
  }
}

QSXParser *QSXParserFactory::store(QSXParser *parser) {
  uint16_t own = parser->get_format();
  Slot *target = nullptr;
  if (own != format_) {
    // By its own format: the record of that format, else the first empty slot.
    for (Slot &s : cache_) {
      if (!s.parser) {
        target = &s;
        break;
      }
      if (s.format == own) {
        target = &s;
        break;
      }
    }
  } else {
    for (Slot &s : cache_)
      if (!s.parser) {
        target = &s;
        break;
      }
  }
  if (!target) target = &cache_[kCacheSlots - 1]; // all slots hold other formats
  if (target->parser != parser) delete target->parser;
  target->parser = parser;
  target->format = own;
  return parser;
}

QSXParser *QSXParserFactory::errorParser(const char *reason, const std::string &text, int rc) {
  QSXErrorParser *e = new QSXErrorParser(reason);
  e->set_diagnosticText(text.data(), text.size());
  e->set_additionalRC(rc);
  return store(e);
}
