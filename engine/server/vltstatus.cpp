// qsxjstad: the n-gram engine's status block and creation block holders.
#include "engine/server/vltstatus.h"

#include <cstring>
#include <string>

#include "engine/server/vltcpgsupport.h"
#include "services/config/indextype.h"
#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {

const char kModule[] = "qsxjstad";

// The engine's file-name fields are fixed 192-byte texts: read at most that far.
std::string fileName(const char (&field)[192]) {
  return std::string(field, strnlen(field, sizeof field));
}

// The message number of a return code (and retrieve status, which counts only with return code
// 0) and how many of the block's file names it takes as inserts (0, 1 or 2). Return code 11
// answers the out-of-storage message.
unsigned long messageOf(int32_t retcode, uint8_t retrieveStatus, int &fileInserts) {
  fileInserts = 0;
  switch (retcode) {
  case 0: return retrieveStatus == 1 ? 402 : 1197;
  case 1: return 1150;   // handle error
  case 2: return 1151;   // parameter error
  case 11: return QSX_MSG_OUT_OF_STORAGE;
  case 34: return 1178;  // start position error
  case 35: return 1179;  // file or directory name length
  case 50: return 1180;  // function not supported
  case 10000: return 1196;
  default: break;
  }
  // File failures name the file: open, read, write, seek, position, delete, rename, close.
  static const struct {
    int32_t retcode;
    unsigned long message;
    int names;
  } kFileFailures[] = {{3, 1000, 1}, {4, 1002, 1}, {5, 1003, 1}, {6, 1005, 1},
                       {7, 1003, 1}, {8, 1019, 1}, {9, 1158, 2}, {10, 1009, 1}};
  for (const auto &f : kFileFailures)
    if (f.retcode == retcode) {
      fileInserts = f.names;
      return f.message;
    }
  if (retcode >= 15 && retcode <= 31) return 1161 + static_cast<unsigned long>(retcode - 15);
  if (retcode >= 101 && retcode <= 115) return 1181 + static_cast<unsigned long>(retcode - 101);
  return 1197;
}

} // namespace

QSXVLTStatus::QSXVLTStatus() : gsp_(new VLT_STATUS()) {}

QSXVLTStatus::~QSXVLTStatus() { delete gsp_; }

void QSXVLTStatus::throwQSXException() const {
  const char *fn = "QSXVLTStatus::throwQSXException()";
  QSXFunctionTrace trace(25, 3, "throwQSXException");
  int names = 0;
  unsigned long message = messageOf(gsp_->retcode, gsp_->retrieve_status, names);
  if (message == QSX_MSG_OUT_OF_STORAGE) {
    // The prepared exception exists once the server environment is up; without it the same
    // message is raised as a fresh exception, so a caller always gets a QSXException.
    if (QSXException::_pNewException) QSX_OUT_OF_STORAGE(kModule, fn);
    QSX_THROW(kModule, fn, QSX_MSG_OUT_OF_STORAGE);
  }
  std::string first = names >= 1 ? fileName(gsp_->errfname1) : std::string();
  std::string second = names >= 2 ? fileName(gsp_->errfname2) : std::string();
  if (names == 2) QSX_THROW(kModule, fn, message, first.c_str(), second.c_str());
  if (names == 1) QSX_THROW(kModule, fn, message, first.c_str());
  QSX_THROW(kModule, fn, message);
}

QSXVLTCreateParam::QSXVLTCreateParam() : cparm_(new VLT_CPARM()) { set(2, 34, 0, 1); }

QSXVLTCreateParam::QSXVLTCreateParam(QSXCCSID ccsid, char indexType) : cparm_(new VLT_CPARM()) {
  try {
    fill(ccsid, indexType);
  } catch (...) {
    delete cparm_;
    throw;
  }
}

QSXVLTCreateParam::QSXVLTCreateParam(const QSXVLTCreateParam &other)
    : cparm_(new VLT_CPARM(*other.cparm_)) {}

QSXVLTCreateParam &QSXVLTCreateParam::operator=(const QSXVLTCreateParam &other) {
  *cparm_ = *other.cparm_;
  return *this;
}

QSXVLTCreateParam::~QSXVLTCreateParam() { delete cparm_; }

void QSXVLTCreateParam::set(char indexType, char codepage, char purpose, char disable) {
  cparm_->index_type = static_cast<uint8_t>(indexType);
  cparm_->codepage = static_cast<uint8_t>(codepage);
  cparm_->index_purpose = static_cast<uint8_t>(purpose);
  cparm_->disable = static_cast<uint8_t>(disable);
  cparm_->word_rule = 1;
}

void QSXVLTCreateParam::fill(QSXCCSID ccsid, char indexType) {
  QSXFunctionTrace trace(25, 2, "fill");
  // 34 is taken as the engine's UTF-8 code page itself.
  char codepage = ccsid == 34 ? 34 : QSXVLTCpgSupport::mapVLTCodepage(ccsid);
  set(2, codepage, 0, indexType == QSX_VLTC ? 0 : 1);
}
