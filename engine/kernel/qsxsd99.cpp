// qsxsd99 and qsxsd40: the dataset services' message table, its issuer and their abort.
//
// Each dataset message has a table row {id, action, severity, reason, inserts}. Actions: 0 post
// only the codes, 1 issue, 2 print the id on the standard output, 4 abort, 5 issue and abort.
// Invariant: the block's return code and reason only grow during an operation (the highest
// severity and reason posted), whatever the action.
#include <cstdio>
#include <cstring>

#include "engine/kernel/qsxsvmsg.h"
#include "engine/kernel/sdataset.h"
#include "services/error/reason.h"

namespace {

struct Row {
  char id[6];
  uint8_t action;
  uint8_t severity;
  uint8_t reason;
  uint8_t count;
  char kinds[6];
  int16_t lengths[6];
};

// Inserts: the dataset id (C 8) and, where a key or a length matters, the key (H 12) or a
// number (N 2). SD028 and SD029 carry the six counter names and values.
const Row kRows[33] = {
    {"     ", 0, 0, 0, 0, {}, {}},
    {"SD001", 5, 8, 0, 1, {'C'}, {8}},
    {"SD002", 0, 4, 4, 1, {'C'}, {8}},
    {"SD003", 5, 12, 0, 1, {'C'}, {8}},
    {"SD004", 5, 12, 4, 1, {'C'}, {8}},
    {"SD005", 5, 12, 0, 1, {'C'}, {8}},
    {"SD006", 0, 8, 4, 2, {'C', 'H'}, {8, 12}},
    {"SD007", 0, 4, 0, 2, {'C', 'H'}, {8, 12}},
    {"SD008", 5, 0, 0, 1, {'C'}, {8}},
    {"SD009", 0, 4, 4, 2, {'C', 'N'}, {8, 2}},
    {"SD010", 5, 12, 0, 1, {'C'}, {8}},
    {"SD011", 0, 8, 8, 1, {'C'}, {8}},
    {"SD012", 0, 4, 0, 2, {'C', 'H'}, {8, 12}},
    {"SD013", 0, 12, 4, 1, {'C'}, {8}},
    {"SD014", 0, 12, 0, 1, {'C'}, {8}},
    {"SD015", 0, 8, 4, 2, {'C', 'H'}, {8, 12}},
    {"SD016", 0, 8, 8, 1, {'C'}, {8}},
    {"SD017", 0, 8, 8, 2, {'C', 'N'}, {8, 2}},
    {"SD018", 0, 8, 4, 2, {'C', 'H'}, {8, 12}},
    {"SD019", 0, 4, 0, 2, {'C', 'H'}, {8, 12}},
    {"SD020", 0, 8, 4, 1, {'C'}, {8}},
    {"SD021", 5, 0, 0, 1, {'C'}, {8}},
    {"SD022", 0, 8, 4, 1, {'C'}, {8}},
    {"SD023", 0, 8, 16, 2, {'C', 'N'}, {8, 2}},
    {"SD024", 0, 8, 12, 1, {'C'}, {8}},
    {"SD025", 5, 16, 0, 1, {'C'}, {8}},
    {"SD026", 5, 16, 0, 1, {'C'}, {8}},
    {"SD027", 5, 16, 0, 2, {'C', 'H'}, {8, 12}},
    {"SD028", 0, 0, 0, 6, {'C', 'C', 'C', 'C', 'C', 'C'}, {4, 4, 4, 4, 4, 4}},
    {"SD029", 0, 0, 0, 6, {'H', 'H', 'H', 'H', 'H', 'H'}, {2, 2, 2, 2, 2, 2}},
    {"SD030", 5, 16, 0, 2, {'C', 'H'}, {8, 12}},
    {"SD031", 5, 16, 0, 1, {'C'}, {8}},
    {"SD032", 5, 16, 0, 2, {'C', 'N'}, {8, 2}},
};

} // namespace

int qsxsd99_issue(QSXSDBlock *b) {
  for (int p = 0; p < 2 && b->pending[p] != 0; ++p) {
    int number = b->pending[p];
    b->pending[p] = 0;
    if (number < 1 || number > 32) continue;
    const Row &r = kRows[number];
    if (r.severity > b->rc) b->rc = r.severity;
    if (r.reason > b->reason) b->reason = r.reason;
    const void *slots[6];
    std::memcpy(slots, b->slots, sizeof slots);
    std::memset(b->slots, 0, sizeof b->slots);
    if (r.action == 1 || r.action == 5) {
      QSXMsgRecord rec;
      std::memset(&rec, 0, sizeof rec);
      std::memcpy(rec.id, r.id, 5);
      rec.action = 'S';
      rec.severity = r.severity;
      for (int i = 0; i < r.count; ++i)
        if (slots[i]) rec.inserts[rec.count++] = {slots[i], r.lengths[i], r.kinds[i]};
      (void)qsxsvmsg_format("QSXSD99", b->cb, &rec);
    }
    if (r.action == 4 || r.action == 5) g_abend_func(b->cb, "SD00A", r.id, "QSXSD99", __LINE__);
    if (r.action == 2) std::printf("%s\n", r.id);
  }
  return b->reason;
}

int qsxsd_post(QSXSDBlock *b, int number, const void *insert1, const void *insert2) {
  b->pending[0] = static_cast<int16_t>(number);
  b->pending[1] = 0;
  b->slots[0] = insert1;
  b->slots[1] = insert2;
  return qsxsd99_issue(b);
}

void qsxsd40_abend(QSXSDBlock *b, const char *secondReason) {
  g_abend_func(b ? b->cb : nullptr, "CSA2A", secondReason, "QSXSD40", __LINE__);
}
