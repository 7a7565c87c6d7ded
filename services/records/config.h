// The communication record QSXCfgEntry, its list file QSXCfgFile, the configuration paths
// QSXConfigPath, the UTF-8 decoder convertUTF8toUCS2 and the double-byte table isCodePageDbcs.
#pragma once
#include <cstdint>
#include <string>

#include "services/error/holders.h"
#include "services/error/persistency.h"
#include "services/records/listfile.h"

// How clients reach a service. Stored as one byte; never renumbered.
enum QSXCommType : uint8_t { QSX_COMM_LOCAL = 0, QSX_COMM_PIPES = 1, QSX_COMM_TCPIP = 2 };

// The communication record of one search service; its persistent form is its 584-byte block:
//
//   offset width field            offset width field
//   0      9     serviceName      300    4     maxTasks (int32 LE, default 10)
//   9      9     functionName     304    4     availTasks (default 3)
//   18     9     moduleName       308    4     loopTimeOut (default 1200)
//   27     1     commType         312    4     sleepTimeOut (default 2)
//   28     257   physicalMachine  316    252   instancePath
//   285    15    applicationID    568    16    instanceFN
//
// Texts are NUL-terminated inside their field. A text setter copies the text with its
// terminator and leaves the bytes behind it as they were; a text longer than its field is cut to
// the field's width less one. Texts read from a file are terminated at the field's last byte
// before use. One thread at a time.
class QSXCfgEntry : public QSXPersistency {
public:
  enum : unsigned { recordSize = 584 };
  enum : unsigned {
    offServiceName = 0, offFunctionName = 9, offModuleName = 18, offCommType = 27,
    offPhysicalMachine = 28, offApplicationID = 285, offMaxTasks = 300, offAvailTasks = 304,
    offLoopTimeOut = 308, offSleepTimeOut = 312, offInstancePath = 316, offInstanceFN = 568
  };

  QSXCfgEntry();
  QSXCfgEntry(const QSXCfgEntry &other);
  QSXCfgEntry &operator=(const QSXCfgEntry &other);
  ~QSXCfgEntry() override;

  void set_serviceName(const char *s);
  void set_functionName(const char *s);
  void set_moduleName(const char *s);
  void set_physicalMachine(const char *s);
  void set_applicationID(const char *s);
  // Stores the decimal text of the number.
  void set_applicationID(long id);
  void set_instancePath(const char *s);
  void set_instanceFN(const char *s);
  void set_maxTasks(int n);
  void set_availTasks(int n);
  void set_loopTimeOut(int n);
  void set_sleepTimeOut(int n);
  void set_commType(QSXCommType t);

  const char *get_serviceName() const { return field(offServiceName); }
  const char *get_functionName() const { return field(offFunctionName); }
  const char *get_moduleName() const { return field(offModuleName); }
  const char *get_physicalMachine() const { return field(offPhysicalMachine); }
  const char *get_instancePath() const { return field(offInstancePath); }
  const char *get_instanceFN() const { return field(offInstanceFN); }
  int get_maxTasks() const { return number(offMaxTasks); }
  int get_availTasks() const { return number(offAvailTasks); }
  int get_loopTimeout() const { return number(offLoopTimeOut); }
  int get_sleepTimeOut() const { return number(offSleepTimeOut); }
  QSXCommType get_commType() { return static_cast<QSXCommType>(block_[offCommType]); }
  QSXCommType get_commType() const { return static_cast<QSXCommType>(block_[offCommType]); }
  // Copies the id text with its terminator into `buffer` (REQUIRES: 15 bytes).
  void get_applicationID(char *buffer) const;
  // The id text as a decimal number (white space and a sign may lead; 0 without digits).
  void get_applicationID(long &id) const;

  // The 584 bytes through the stream's raw write/read; the stream's state tells the outcome.
  void write(QSXMediaInterface &stream) const override;
  void read(QSXMediaInterface &stream) override;

  // The record block as stored.
  const unsigned char *get_block() const { return block_; }

private:
  const char *field(unsigned off) const { return reinterpret_cast<const char *>(block_ + off); }
  int number(unsigned off) const;
  void setNumber(unsigned off, int v);
  void setText(unsigned off, unsigned width, const char *s);
  void terminateTexts();

  unsigned char block_[recordSize];
};

// "kovsrv.dat" / "kovcl.dat": a list file of QSXCfgEntry records without header. Opening one
// that is a link, of another user or writable by others throws 1000 naming the fault.
class QSXCfgFile : public QSXListFile {
public:
  QSXCfgFile(const QSXLocation &dir, const char *name);
  ~QSXCfgFile() override;
  // Creates the empty file (1011 when it exists, 1007 on failure); the new file stays open.
  void create() override;
  // Moves to the start of the file (1002 on failure).
  void skipHeader() override;
  // Rewrites the file without its removed records (crash-safe, see QSXListFile::iCompress).
  void compress() override;
};

// The two configuration directories, from KOVCONFIGSRV and KOVCONFIGCL. One thread at a time.
class QSXConfigPath {
public:
  QSXConfigPath();
  // Stores the name (cut to 8 characters) lower-cased, then builds the server path: the value
  // of KOVCONFIGSRV, '/', the name. 1, or 0 when the variable is not defined. Throws
  // QSXException 1049 when the path does not fit a location.
  int buildServerPath(const char *serverName);
  // The client path: the value of KOVCONFIGCL. 1, or 0 when it is not defined.
  int buildClientPath();
  // The common step: server != 0 builds the server path from `name`, else the client path.
  int buildPath(int server, const char *name);

  const QSXLocation &getServerPath() const { return serverPath_; }
  const QSXLocation &getClientPath() const { return clientPath_; }
  const char *getServerName() const { return serverName_; }
  // The name of the variable that a failed build missed ("" after construction).
  const char *getMissingVariable() const { return missingVar_; }
  // 1 once a path was built.
  int isValid() const { return valid_; }

private:
  int32_t valid_ = 0;
  char missingVar_[44];
  QSXLocation serverPath_;
  QSXLocation clientPath_;
  char serverName_[9];
};

// The names and numbers every program of the system takes alike, so that none makes what
// another refuses. Each answers "" for a value it takes, else the rule the value breaks, fit to
// follow the value in a message.
//   An instance name: 1 to 8 letters, digits or '-'; kovsvctl and a local client profile look
//   for the instance in the folder of its name in lower case below KOVCONFIGSRV.
//   A TCP/IP port: a number from 1 to 9999 (client profiles take 0 to 9999; no service listens
//   on 0).
//   A pipes application id: 1 to 12 letters, digits, '.', '_' or '-'.
std::string qsxInstanceNameFault(const std::string &name);
std::string qsxPortFault(const std::string &port);
std::string qsxPipesIdFault(const std::string &id);
// The fault of the application id of a service record of type `type` ("" for a local one).
std::string qsxApplicationIdFault(QSXCommType type, const std::string &id);

// One entry of the double-byte code-page table (12 bytes as stored).
struct QSXDbcsCodePage {
  uint16_t codePage;
  unsigned char blank[2];  // the double-byte blank in storage order
  int32_t asciiMixed;      // 1: ASCII-based mixed code page
  int32_t ebcdicMixed;     // 1: EBCDIC-based mixed code page with shift-out/shift-in
};
static_assert(sizeof(QSXDbcsCodePage) == 12, "table entry layout");

// The entry of a double-byte code page, or null.
const QSXDbcsCodePage *isCodePageDbcs(unsigned short codePage);

// Decodes `length` bytes of UTF-8 at `source` into 16-bit units stored high byte first, from
// `target` up to `*targetEnd` (exclusive). On return `*targetEnd` is behind the last unit
// written. Status: 0 all converted, 1 the input ends inside a character (nothing of it is
// written), 2 the target is full. A lead byte whose following bytes are not all of the form
// 10xxxxxx, a stray following byte and a value above U+10FFFF are each written as U+FFFD (an
// invalid lead byte consumes only itself).
int convertUTF8toUCS2(const char *source, unsigned long length, unsigned short *target,
                      unsigned short **targetEnd);
