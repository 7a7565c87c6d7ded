// The request dispatcher and the command table.
//
// Design. The table is a constant array of 34 name slots of 12 bytes in EBCDIC (code page 037),
// NUL-padded, in the order in which names are compared; beside it a table of factories, one per
// row, filled in for every command that exists. A received name selects the first row whose slot
// begins with its bytes; the comparison never reaches past the slot or past the name.
//
// Invariants:
//   (1) The envelope reader stops at the end of the request data: every header is read only
//       after the buffer confirmed 5 bytes (and the whole item) are there.
//   (2) The command object and the name item are owned by scoped holders: freed on return and
//       while an exception passes, command first.
#include "engine/dispatch/reqctl.h"

#include <cstring>

#include "engine/dispatch/cmdadmin.h"
#include "engine/dispatch/cmdindex.h"
#include "engine/dispatch/cmdindexinfo.h"
#include "engine/dispatch/cmdindexing.h"
#include "engine/dispatch/cmdmodel.h"
#include "engine/dispatch/cmdqueryserver.h"
#include "engine/dispatch/cmdwork.h"
#include "ngram/search/vltdriver.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/trace/trace.h"

namespace {

// Code page 037 of the upper-case letters and digits the names are made of.
constexpr char ebcdic(char c) {
  return c >= 'A' && c <= 'I'   ? static_cast<char>(0xC1 + (c - 'A'))
         : c >= 'J' && c <= 'R' ? static_cast<char>(0xD1 + (c - 'J'))
         : c >= 'S' && c <= 'Z' ? static_cast<char>(0xE2 + (c - 'S'))
         : c >= '0' && c <= '9' ? static_cast<char>(0xF0 + (c - '0'))
                                : '\0';
}

struct NameSlot {
  char bytes[QSX_CMD_SLOT];
};

template <size_t N> constexpr NameSlot slot(const char (&name)[N]) {
  static_assert(N <= QSX_CMD_SLOT, "a command name fits its slot with a NUL");
  NameSlot s{};
  for (size_t i = 0; i + 1 < N; ++i) s.bytes[i] = ebcdic(name[i]);
  return s;
}

constexpr NameSlot kNames[QSX_CMD_COUNT] = {
    slot("QSXSRCHSRCH"), slot("QSXQADMT"),    slot("QSXSRCHGDIT"), slot("QSXQSERV"),
    slot("QSXSRCHGIXE"), slot("QSXUPDAT"),    slot("QSXSRCHIDOC"), slot("QSXCLRIQ"),
    slot("QSXREORG"),    slot("QSXSRCHSIDX"), slot("QSXSRCHRIDX"), slot("QSXSRCHISRC"),
    slot("QSXSRCHSDIT"), slot("QSXSRCGIDXR"), slot("QSXSRCSIDXR"), slot("QSXSRCGIDXM"),
    slot("QSXSRCDIDXM"), slot("QSXSRCHGIXN"), slot("QSXSIDXS"),    slot("QSXGIDXS"),
    slot("QSXGIXIF"),    slot("QSXDLIDX"),    slot("QSXCLIDX"),    slot("QSXCRIDX"),
    slot("QSXREIDX"),    slot("QSXDRIDX"),    slot("QSXSACLE"),    slot("QSXGIXMF"),
    slot("QSXSDFMO"),    slot("QSXGDFMO"),    slot("QSXLDOMO"),    slot("QSXGDOMO"),
    slot("QSXCDOMO"),    slot("QSXDDOMO")};

// Rows of the table by number (0-based).
enum : unsigned { kRowSearch = 0, kRowQueryServer = 3, kRowSearchIsrc = 11 };

// The factory of a command class that is made from the environment alone.
template <class Cmd> QSXCmd *make(QSXSMEnvironment &env, ComABlockS *, int) { return new Cmd(env); }

QSXCmd *makeSearch(QSXSMEnvironment &env, ComABlockS *connection, int flag) {
  return new QSXCmdSearch(env, connection, flag);
}

// The factory of each row; null for a command that does not exist yet (answered 115).
QSXCmdFactory g_factories[QSX_CMD_COUNT] = {};

struct FactoryTable {
  FactoryTable() {
    const struct {
      unsigned row;
      QSXCmdFactory factory;
    } rows[] = {
        {kRowSearch, makeSearch},
        {1, make<QSXCmdQueryAT>},
        {2, make<QSXCmdGetDIT>},
        {kRowQueryServer, make<QSXCmdQueryServer>},
        {4, make<QSXCmdGetIndexStatus>},
        {5, make<QSXCmdUpdateIndex>},
        {6, make<QSXCmdScheduleDocument>},
        {7, make<QSXCmdClearScheduledDocuments>},
        {8, make<QSXCmdReorgIndex>},
        {9, make<QSXCmdSuspendIndex>},
        {10, make<QSXCmdResumeIndex>},
        {kRowSearchIsrc, makeSearch},
        {12, make<QSXCmdSetDIT>},
        {13, make<QSXCmdGetIndexingRules>},
        {14, make<QSXCmdSetIndexingRules>},
        {15, make<QSXCmdGetIndexingMsgs>},
        {16, make<QSXCmdDelIndexingMsgs>},
        {17, make<QSXCmdListIndexes>},
        {18, make<QSXCmdSetIndexFunctionStatus>},
        {19, make<QSXCmdGetIndexFunctionStatus>},
        {20, make<QSXCmdGetIndexInfo>},
        {21, make<QSXCmdDeleteIndex>},
        {22, make<QSXCmdClearIndex>},
        {23, make<QSXCmdCreateIndex>},
        {24, make<QSXCmdRegisterIndex>},
        {25, make<QSXCmdDeregisterIndex>},
        {26, make<QSXCmdCleanUpIndex>},
        {27, make<QSXCmdGetModelFile>},
        {28, make<QSXCmdSetDefaultDocumentModel>},
        {29, make<QSXCmdGetDefaultDocumentModel>},
        {30, make<QSXCmdListDocumentModels>},
        {31, make<QSXCmdGetDocumentModel>},
        {32, make<QSXCmdCreateDocumentModel>},
        {33, make<QSXCmdDeleteDocumentModel>},
    };
    for (const auto &r : rows) g_factories[r.row] = r.factory;
  }
} g_factoryTable;

bool isReadWhole(unsigned short cp) { return cp != 2000 && cp != 2001; }

}  // namespace

const char *qsxCommandSlot(unsigned row) {
  return row < QSX_CMD_COUNT ? kNames[row].bytes : nullptr;
}

int qsxCommandRow(const char *name, unsigned long length) {
  if (length > QSX_CMD_SLOT || (length && !name)) return -1;
  for (unsigned row = 0; row < QSX_CMD_COUNT; ++row)
    if (length == 0 || std::memcmp(kNames[row].bytes, name, length) == 0)
      return static_cast<int>(row);
  return -1;
}

QSXCmdFactory qsxSetCommandFactory(unsigned row, QSXCmdFactory factory) {
  if (row >= QSX_CMD_COUNT) return nullptr;
  QSXCmdFactory old = g_factories[row];
  g_factories[row] = factory;
  return old;
}

QSXDsCharItem *QSXReadRequestHeader(QSXDsBuffer &in, int *complete) {
  std::unique_ptr<QSXDsCharItem> name;
  QSXDsCharItem scratch;
  int done = 0;
  try {
    // Invariant (1): a request that ends before the closing header stops here.
    while (in.makeAvailable(QSX_DS_HDR_SIZE) == QSX_DS_HDR_SIZE) {
      QSXDsItemHdr h;
      in.peek(h);
      if (!isReadWhole(h.codepoint)) {
        in.get(h);
        if (h.codepoint == 2001 && h.type == QSX_DS_END) {
          done = 1;
          break;
        }
      } else if (h.codepoint == 2008) {
        name.reset(new QSXDsCharItem(in));
      } else {
        in.get(scratch);  // 30, 40, 2002-2007, 2009, 2010 and any other: read and dropped
      }
    }
  } catch (const QSXException &e) {
    // A malformed item (length below 5 or beyond the data) ends the envelope as incomplete.
    if (e.errorId() != 116) throw;
  }
  if (complete) *complete = done;
  return name.release();
}

unsigned short QSXRequestControl(QSXDsBuffer &in, QSXDsBuffer &out, QSXSMEnvironment &env,
                                 ComABlockS *connection) {
  QSXFunctionTrace trace(10, 27, "Execute");
  int complete = 0;
  std::unique_ptr<QSXDsCharItem> name(QSXReadRequestHeader(in, &complete));
  if (!complete) {
    trace << " returnCode from Execute" << static_cast<unsigned short>(G_DATASTREAM_SYNTAX_ERROR);
    return G_DATASTREAM_SYNTAX_ERROR;
  }
  const int row = name ? qsxCommandRow(name->data, name->dataLength()) : -1;
  QSXCmdFactory factory = row >= 0 ? g_factories[row] : nullptr;
  if (!factory) {
    trace << " returnCode from Execute" << static_cast<unsigned short>(G_FUNCTION_NOT_SUPPORTED);
    return G_FUNCTION_NOT_SUPPORTED;
  }
  const bool isrc = row == static_cast<int>(kRowSearchIsrc);
  // N-gram search handles kept over files that are no longer their index's (deleted, replaced
  // meanwhile) are closed before and after every request, so that no process holds a deleted
  // index's files open.
  vlt_DropChangedKeptSearches();
  std::unique_ptr<QSXCmd> command(factory(env, isrc ? connection : nullptr, isrc ? 1 : 0));
  const unsigned short rc = command->Execute(in, out);
  command.reset();
  vlt_DropChangedKeptSearches();
  trace << " returnCode from Execute" << rc;
  return rc;
}
