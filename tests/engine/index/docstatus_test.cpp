// The document status file: setup and its recovery, the delivery in buffers, torn entries, and
// kills during setup and delivery.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "engine/update/docstatus.h"
#include "formats/commlib.h"
#include "services/buffer/buffer.h"
#include "services/error/exception.h"
#include "tests/support/killstep.h"
#include "tests/support/qsxtest.h"
#include "tests/support/testutil.h"

namespace {

// One status entry as text: "id/state" or "id/state/reason".
using Entries = std::vector<std::string>;

// A library that records (or, at call failAt, refuses) every delivered buffer.
struct Recorder : QSXCommLibrary {
  // The call is counted before the comparison, so failAt counts from 1 and its default 0 refuses
  // nothing. The throw comes before anything is stored: a refused buffer leaves no trace in
  // deliveries, flags or log.
  void reportIndexStatus(QSXBuffer &b, int flag) override {
    std::string bytes(b.getLength(), '\0');
    b.resetPosition();
    if (!bytes.empty()) b.getBytes(reinterpret_cast<unsigned char *>(&bytes[0]), bytes.size());
    if (++calls == failAt) QSX_THROW("kovtest", "Recorder", 504, "12", "ABC");
    deliveries.push_back(bytes);
    flags.push_back(flag);
    // The file is closed after each delivery, so entries already handed over survive a kill at a
    // later call, when this object's memory is lost with the child.
    if (!log.empty()) { // a child's deliveries, appended to a file outside the system-call table
      if (FILE *f = std::fopen(log.c_str(), "ab")) {
        for (const std::string &e : entries(bytes)) std::fprintf(f, "%s\n", e.c_str());
        std::fclose(f);
      }
    }
  }
  // The entries of one delivery; each begins with its id item, whole, with the time item.
  Entries entries(const std::string &d) {
    Entries out;
    size_t at = 0;
    // An item is a big-endian length that counts its own five header bytes, a big-endian code
    // point, the byte C1 and the data: 00 06 00 6A C1 61 has length 6, code point 106 and data
    // "a". On false, at has not moved.
    auto item = [&](uint16_t &cp, std::string &data) {
      if (at + 5 > d.size()) return false;
      const uint8_t *p = reinterpret_cast<const uint8_t *>(d.data()) + at;
      uint16_t len = load_u16be(p);
      cp = load_u16be(p + 2);
      EXPECT_EQ(p[4], 0xC1);
      if (len < 5 || at + len > d.size()) return false;
      data = d.substr(at + 5, len - 5);
      at += len;
      return true;
    };
    uint16_t cp;
    std::string data;
    while (at < d.size()) {
      EXPECT_TRUE(item(cp, data));
      EXPECT_EQ(cp, 106);
      std::string e = data;
      EXPECT_TRUE(item(cp, data));
      EXPECT_EQ(cp, 1104);
      // Equal times collapse in the set, so a single member at the end shows that the parsed
      // entries all carried the same time.
      times.insert(data);
      EXPECT_TRUE(item(cp, data));
      EXPECT_EQ(cp, 1012);
      e += "/" + std::to_string(load_u16be(reinterpret_cast<const uint8_t *>(data.data())));
      // The reason item is optional. Without one, the item read here is already the next entry's
      // id (106), and at must go back to it or that entry would lose its id.
      size_t mark = at;
      if (item(cp, data) && cp == 551) e += "/" + std::to_string(load_u32be(reinterpret_cast<const uint8_t *>(data.data())));
      else at = mark;
      out.push_back(e);
    }
    return out;
  }
  Entries all() {
    Entries out;
    for (const std::string &d : deliveries)
      for (const std::string &e : entries(d)) out.push_back(e);
    return out;
  }
  std::vector<std::string> deliveries;
  std::vector<int> flags;
  std::set<std::string> times;
  int calls = 0, failAt = 0;
  std::string log;
};

class StatusTest : public ::testing::Test {
protected:
  void SetUp() override { loc = QSXLocation(dir.path().c_str()); }
  std::string dat() { return dir.file("kovdocst.dat"); }
  std::string bak() { return dir.file("kovdocst.bak"); }
  // One update's status file: setup, the entries ("id" 1501, "id/state" or "id/state/reason"),
  // and the commit time when given.
  void run(const Entries &entries, const QSXTime *commit) {
    // Since setup comes first, a second run() moves a committed file of the first into the backup
    // and drops an uncommitted one. Tests use this to get both files.
    QSXLibDocStatusHandler h(loc);
    h.setup();
    h.openStatusFileAppend();
    for (const std::string &e : entries) {
      // "c2/1503/617" gives the id "c2", and sscanf reads 1503 and 617 from "/1503/617". Without a
      // slash, find returns npos, the id is the whole text, and sscanf sees an empty string and
      // leaves the defaults 1501 and 0.
      std::string id = e.substr(0, e.find('/'));
      unsigned state = 1501, reason = 0;
      std::sscanf(e.c_str() + id.size(), "/%u/%u", &state, &reason);
      QSXDocumentID d(id.c_str());
      h.writeEntry(QSXDocStatEntry(&d, false, static_cast<unsigned short>(state), static_cast<int32_t>(reason)));
    }
    // Without this call the header keeps its zero time, which marks the file as uncommitted for
    // the next setup.
    if (commit) h.setTime(*commit);
    h.closeStatusFile();
  }
  // Setup, commit at `commit`, deliver.
  Entries deliver(Recorder &r, const QSXTime &commit) {
    // The run without entries is there for its setup: committed leftovers go into the backup,
    // uncommitted ones vanish, and the new file holds just a header with the commit time.
    run({}, &commit);
    QSXLibDocStatusHandler h(loc);
    h.setDocumentStatus(r, 1);
    return r.all();
  }

  KovTempDir dir{"kovdocst"};
  QSXLocation loc;
  QSXTime t1{2026, 12, 1, 10, 0, 0}, t2{2026, 12, 2, 11, 30, 5};
};

// The length is given because the time holds zero bytes: t1 is 07 EA 0C 01 0A 00 00 00.
std::string timeBytes(const QSXTime &t) { return std::string(t.get_timeString(), 8); }

TEST_F(StatusTest, SetupRecovers) {
  const std::string fresh = "01 00 00 00 00 00 00 00 00 00 00 00";
  {
    SCOPED_TRACE("no files: a header with zero time");
    QSXLibDocStatusHandler h(loc);
    h.setup();
    EXPECT_EQ(hexOf(readFileBytes(dat())), fresh);
    EXPECT_FALSE(fileExists(bak()));
    QSXLibDocStatusHandler copy(h); // names the same files
    copy.setup();
    EXPECT_EQ(hexOf(readFileBytes(dat())), fresh);
  }
  {
    SCOPED_TRACE("uncommitted: deleted");
    run({"u1", "u2"}, nullptr);
    // The header takes 12 bytes. An entry takes 14 bytes plus its id, 16 for "u1": status 4,
    // length 2, id, reason 4, state 4.
    EXPECT_EQ(readFileBytes(dat()).size(), 12u + 2 * 16);
    QSXLibDocStatusHandler(loc).setup();
    EXPECT_EQ(hexOf(readFileBytes(dat())), fresh);
    EXPECT_FALSE(fileExists(bak()));
  }
  {
    SCOPED_TRACE("committed without backup: renamed");
    run({"c1", "c2/1503/617"}, &t1);
    std::string committed = readFileBytes(dat());
    EXPECT_EQ(hexOf(committed.substr(0, 12)), "01 00 00 00 07 EA 0C 01 0A 00 00 00");
    // Skips the header and the 16 bytes of c1. The length 04 00 counts its own two bytes beside
    // "c2"; the numbers are little-endian, 69 02 being 617 and DF 05 being 1503.
    EXPECT_EQ(hexOf(committed.substr(12 + 16)), "01 00 00 00 04 00 63 32 69 02 00 00 DF 05 00 00");
    QSXLibDocStatusHandler(loc).setup();
    EXPECT_EQ(readFileBytes(bak()), committed);
    EXPECT_EQ(hexOf(readFileBytes(dat())), fresh);
  }
  {
    SCOPED_TRACE("committed with backup: appended to it");
    std::string backup = readFileBytes(bak());
    run({"c3/1502"}, &t2);
    std::string committed = readFileBytes(dat());
    QSXLibDocStatusHandler(loc).setup();
    // The backup keeps its own header; the appended file contributes its entries without its 12
    // header bytes.
    EXPECT_EQ(readFileBytes(bak()), backup + committed.substr(12));
    EXPECT_EQ(hexOf(readFileBytes(dat())), fresh);
  }
  {
    SCOPED_TRACE("a header cut short was never committed");
    // Five of the twelve header bytes: the time has begun with a nonzero 07, yet the file must not
    // count as committed.
    ASSERT_TRUE(writeFileBytes(dat(), std::string("\x01\0\0\0\x07", 5)));
    QSXLibDocStatusHandler(loc).setup();
    EXPECT_EQ(hexOf(readFileBytes(dat())), fresh);
  }
}

TEST_F(StatusTest, DeliveryInBuffers) {
  {
    SCOPED_TRACE("three items without a reason, four with one; backup first, current time");
    run({"b1"}, &t1);
    run({"a/1501", "bb/1503/617", "c/1502"}, &t2); // setup moves b1 into the backup
    Recorder r;
    QSXLibDocStatusHandler h(loc);
    h.setDocumentStatus(r, 7);
    EXPECT_EQ(r.all(), (Entries{"b1/1501", "a/1501", "bb/1503/617", "c/1502"}));
    EXPECT_EQ(r.flags, (std::vector<int>{7, 7})) << "one delivery per file";
    // The set is filled by the parsing in all() above, so this check has to follow it. b1 was
    // committed at t1 but goes out with t2.
    EXPECT_EQ(r.times, std::set<std::string>{timeBytes(t2)});
    // Id "a" (6 bytes), time (13) and state 05 DD = 1501 (7), then at once the id item of "bb",
    // with no reason item between.
    EXPECT_EQ(hexOf(r.deliveries[1].substr(0, 32)),
              "00 06 00 6A C1 61 00 0D 04 50 C1 07 EA 0C 02 0B 1E 05 00 00 07 03 F4 C1 05 DD 00 07 "
              "00 6A C1 62");
    EXPECT_FALSE(fileExists(dat()));
    EXPECT_FALSE(fileExists(bak()));
  }
  {
    SCOPED_TRACE("an entry that does not fit goes into the next buffer, whole");
    Entries many, ids;
    for (int i = 0; i < 2500; ++i) {
      std::string id = "doc" + std::to_string(i) + std::string(i % 50, 'x');
      many.push_back(i % 7 ? id : id + "/1503/600");
      ids.push_back(i % 7 ? id + "/1501" : id + "/1503/600");
    }
    run(many, &t1);
    Recorder r;
    QSXLibDocStatusHandler(loc).setDocumentStatus(r, 1);
    // Each delivery is parsed by itself from an id item, so an entry split over two buffers would
    // fail here.
    EXPECT_EQ(r.all(), ids);
    ASSERT_GE(r.deliveries.size(), 3u);
    for (size_t i = 0; i < r.deliveries.size(); ++i) {
      EXPECT_LE(r.deliveries[i].size(), 65000u);
      // The longest id has 56 characters, which makes an entry of at most 61 + 13 + 7 + 9 = 90
      // bytes. A buffer closed for lack of room is therefore less than 100 bytes short of 65000;
      // the last one may be any size.
      if (i + 1 < r.deliveries.size()) {
        EXPECT_GT(r.deliveries[i].size(), 65000u - 100);
      }
    }
  }
  {
    SCOPED_TRACE("a refused buffer leaves both files, delivered again later");
    run({"b1", "b2"}, &t1);
    run({"c1"}, &t2);
    Recorder refusing;
    // The backup is the first delivery and is accepted; the second, with c1, is refused. Both
    // files must stay, so b1 and b2 are delivered twice.
    refusing.failAt = 2;
    QSXException e = exceptionOf([&] { QSXLibDocStatusHandler(loc).setDocumentStatus(refusing, 1); });
    EXPECT_EQ(e.errorId(), 504u);
    EXPECT_TRUE(fileExists(dat()) && fileExists(bak()));
    Recorder r;
    EXPECT_EQ(deliver(r, t1), (Entries{"b1/1501", "b2/1501", "c1/1501"}));
  }
}

TEST_F(StatusTest, TornEntriesEndTheFile) {
  run({"a", "b"}, &t1);
  std::string whole = readFileBytes(dat());
  // The torn entry announces a length of 64, that is 62 id bytes, but only 20 follow.
  ASSERT_TRUE(writeFileBytes(dat(), whole + std::string("\x01\0\0\0\x40\0", 6) + std::string(20, 'a')));
  {
    SCOPED_TRACE("an append cuts the torn entry");
    QSXLibDocStatusHandler h(loc);
    // No setup here: it would move the committed file into the backup instead of appending to it.
    h.openStatusFileAppend();
    QSXDocumentID c("c");
    h.writeEntry(QSXDocStatEntry(&c, false, 1502));
    h.closeStatusFile();
    EXPECT_EQ(readFileBytes(dat()), whole + std::string("\x01\0\0\0\x03\0c\0\0\0\0\xde\x05\0\0", 15));
  }
  ASSERT_TRUE(writeFileBytes(dat(), whole + std::string("\x01\0\0", 3)));
  {
    SCOPED_TRACE("delivery is not blocked");
    Recorder r;
    QSXLibDocStatusHandler(loc).setDocumentStatus(r, 1);
    EXPECT_EQ(r.all(), (Entries{"a/1501", "b/1501"}));
  }
  {
    SCOPED_TRACE("a damaged entry is an error");
    std::string damaged = whole;
    // Byte 12 is the first after the header, the status of entry "a". The entry is complete but
    // wrong, so unlike a torn one it must not pass for the end of the file.
    damaged[12] = 7; // not a record status
    ASSERT_TRUE(writeFileBytes(dat(), damaged));
    Recorder r;
    EXPECT_EQ(errorIdOf([&] { QSXLibDocStatusHandler(loc).setDocumentStatus(r, 1); }), 1002u);
    EXPECT_TRUE(fileExists(dat()));
  }
}

// Every committed entry is delivered at least once, across a killed run and the next one;
// nothing uncommitted is delivered.
TEST_F(StatusTest, KillsLoseNothingCommitted) {
  const Entries committed = {"b1/1501", "b2/1501", "d1/1501", "d2/1502", "d3/1503/601"};
  auto prepare = [&] {
    std::remove(dat().c_str());
    std::remove(bak().c_str());
    run({"b1", "b2"}, &t1);
    run({"d1", "d2/1502", "d3/1503/601"}, &t1); // b1 and b2 go into the backup
  };
  const std::string log = dir.file("child.log");
  for (int step = 0; step < 2; ++step) {
    int n = 1;
    // Each round kills one call later, until the child ends by itself with 0; that way every call
    // of the step has been a kill point.
    for (;; ++n) {
      SCOPED_TRACE((step ? "delivery" : "setup") + std::string(" killed at call ") + std::to_string(n));
      prepare();
      std::remove(log.c_str());
      int rc = kovRunKilledAt(n, [&] {
        if (step == 0) {
          run({"u1"}, nullptr); // setup, then an uncommitted entry
        } else {
          Recorder child;
          child.log = log;
          QSXLibDocStatusHandler(loc).setDocumentStatus(child, 1);
        }
      });
      ASSERT_TRUE(rc == 9 || rc == 0) << rc;
      // A set, because an entry may arrive both from the child and from the next run. Comparing
      // for equality also catches a delivered u1.
      std::set<std::string> seen;
      std::string childLog = readFileBytes(log), line;
      for (char c : childLog) {
        if (c != '\n') {
          line += c;
        } else {
          seen.insert(line);
          line.clear();
        }
      }
      Recorder r;
      for (const std::string &e : deliver(r, t2)) seen.insert(e);
      EXPECT_EQ(seen, std::set<std::string>(committed.begin(), committed.end()));
      if (rc == 0) break;
      ASSERT_LT(n, 100);
    }
    // Guards against a loop that ends at once without having killed anything.
    EXPECT_GT(n, 3);
  }
}

} // namespace
