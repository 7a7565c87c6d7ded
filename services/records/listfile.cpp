// qsxemlfd: list files, files of persistent records of one class behind 32-bit status words.
//
// Purpose. "kovsrv.dat", "kovcl.dat", "kovmastr.dat" and "kovdocst.dat" are list files: records
// are appended, read in order or at a remembered offset, removed by overwriting their status
// word, and squeezed out by compression.
//
// Byte layout (numbers little-endian, as the file stream writes them):
//
//   offset  size  field
//   0       4     status word 1 of the header (files with a header only)
//   4       h     the header record's persistent form
//   p       4     record status word: 1 valid, 0 removed (never renumbered)
//   p+4     r     the record's persistent form; repeated to the end of the file
//
// There is no count and no end marker. All records of one file have the same length.
//
// Invariants.
//   (1) Every byte of the file belongs to the header slot, to a record slot, or to a record cut
//       short at the end of the file by a crash during an append (readers stop there).
//   (2) A status word is 0 or 1; any other value is a damaged file: read() answers 0 with the
//       stream failed (not at end of file), and compression refuses to run (1002) rather than
//       cut away the records behind the damage.
//
// Compression. The slot order of the result is the classic in-place squeeze: a front cursor
// runs over valid slots, a back cursor backwards over removed ones, and the record under the back
// cursor moves into the hole under the front cursor; the file is cut where the cursors meet.
// When no cut is called for (no removed record, or a file without header whose records are all
// removed) the file is left untouched. The new contents are built in memory from the old bytes
// and written with coReplaceFile: a temporary beside the file, fdatasync, rename over the file,
// fsync of the directory. So a crash at any moment leaves either the old file or the new one,
// never a half-moved record or a duplicate; a temporary left by a crash is removed by the next
// compression or creation. The format and the record order of the result are those of the
// in-place squeeze.
//
// Writes in place (append, overwrite at an offset, removeAt) are single writes of one slot or one
// status word; a crash during an append leaves a record cut short at the end (invariant (1)).
//
// Locks: none here; files shared between processes are guarded by their owners' semaphores.
#include "services/records/listfile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "common/base/syscalls.h"
#include "services/config/secret.h"
#include "services/error/exception.h"

namespace {

const char kModule[] = "qsxemlfd";

} // namespace

QSXListFile::QSXListFile(const QSXLocation &dir, const char *name) : stream_(dir, name) {}

QSXListFile::QSXListFile(const char *name) : stream_(name ? name : "") {}

QSXListFile::QSXListFile(const QSXListFile &) : stream_() {}

QSXListFile::~QSXListFile() { (void)stream_.close(); }

int QSXListFile::write(const QSXPersistency &r, long pos) {
  if (stream_.seekPosition(pos) < 0) return 0;
  return write(r);
}

int QSXListFile::write(const QSXPersistency &r) {
  stream_ << static_cast<int>(QSX_LIST_VALID);
  if (stream_.fail()) return 0;
  r.write(stream_);
  stream_.flush();
  return stream_.fail() ? 0 : 1;
}

int QSXListFile::read(QSXPersistency &r, long pos) {
  if (stream_.seekPosition(pos) < 0) return 0;
  return read(r);
}

int QSXListFile::read(QSXPersistency &r) {
  int status = 0;
  stream_ >> status;
  if (stream_.fail()) return 0;
  status_ = status;
  if (status != QSX_LIST_VALID && status != QSX_LIST_REMOVED) {
    // Invariant (2): not a status word; the file is damaged at this offset.
    stream_.clear(stream_.rdstate() | QSXMediaInterface::failbit);
    return 0;
  }
  r.read(stream_);
  return stream_.fail() ? 0 : 1;
}

void QSXListFile::checkTrusted(const char *function) {
  if (!trustedOnly_) return;
  const std::string name = stream_.get_name();
  const std::string fault = qsxTrustedFileFault(name, false, groupMayWrite_);
  if (!fault.empty()) QSX_THROW(kModule, function, 1000, (name + " " + fault).c_str());
}

void QSXListFile::openRO() {
  checkTrusted("QSXListFile::openRO()");
  stream_.clear();
  if (!stream_.open(QSX_FSTREAM_BINARY | QSX_FSTREAM_READ, QSX_SHARE_ALL))
    QSX_THROW(kModule, "QSXListFile::openRO()", 1000, stream_.get_name().c_str());
}

void QSXListFile::openRW() {
  checkTrusted("QSXListFile::openRW()");
  stream_.clear();
  if (!stream_.open(QSX_FSTREAM_BINARY | QSX_FSTREAM_READWRITE, QSX_SHARE_NONE))
    QSX_THROW(kModule, "QSXListFile::openRW()", 1000, stream_.get_name().c_str());
}

void QSXListFile::openAppend() {
  checkTrusted("QSXListFile::openAppend()");
  stream_.clear();
  if (!stream_.open(QSX_FSTREAM_BINARY | QSX_FSTREAM_READWRITE, QSX_SHARE_NONE) ||
      stream_.seekPositionRel(0, QSXMediaInterface::end) < 0)
    QSX_THROW(kModule, "QSXListFile::openAppend()", 1001, stream_.get_name().c_str());
}

void QSXListFile::close() {
  // A clean close clears the state left by the end of a reading loop.
  if (stream_.close() != 0)
    QSX_THROW(kModule, "QSXListFile::close()", 1009, stream_.get_name().c_str());
  stream_.clear();
}

void QSXListFile::removeAt(long pos) {
  const char *fn = "QSXListFile::removeAt(streampos)";
  if (stream_.seekPosition(pos) < 0) QSX_THROW(kModule, fn, 1005, stream_.get_name().c_str());
  stream_ << static_cast<int>(QSX_LIST_REMOVED);
  stream_.flush();
  if (stream_.fail()) QSX_THROW(kModule, fn, 1003, stream_.get_name().c_str());
  if (stream_.seekPosition(pos) < 0) QSX_THROW(kModule, fn, 1005, stream_.get_name().c_str());
}

void QSXListFile::set_location(const QSXLocation &dir) {
  std::string name = std::string(dir.get_value()) + stream_.get_name();
  stream_.set_name(name);
  if (stream_.fail())
    QSX_THROW(kModule, "QSXListFile::set_location(const QSXLocation&)", 1006, name.c_str());
}

void QSXListFile::iMoveToStart() {
  if (stream_.seekPosition(0) < 0)
    QSX_THROW(kModule, "QSXListFile::iMoveToStart()", 1002, stream_.get_name().c_str());
}

void QSXListFile::iSkipHeader(QSXPersistency &header) {
  iMoveToStart();
  if (!read(header))
    QSX_THROW(kModule, "QSXListFile::iSkipHeader(QSXPersistency&)", 1002,
              stream_.get_name().c_str());
}

void QSXListFile::iCreate() {
  const char *fn = "QSXListFile::iCreate()";
  if (stream_.exists()) QSX_THROW(kModule, fn, 1011, stream_.get_name().c_str());
  coRemoveReplaceLeftovers(stream_.get_name());
  stream_.clear();
  stream_.set_createMode(fileMode_);
  if (!stream_.open(QSX_FSTREAM_BINARY | QSX_FSTREAM_EXCLUSIVE | QSX_FSTREAM_CREATE |
                        QSX_FSTREAM_READWRITE,
                    QSX_SHARE_NONE))
    QSX_THROW(kModule, fn, 1007, stream_.get_name().c_str());
}

void QSXListFile::iCreate(const QSXPersistency &header) {
  iCreate();
  if (!write(header)) {
    (void)stream_.close();
    stream_.clear();
    QSX_THROW(kModule, "QSXListFile::iCreate(const QSXPersistency&)", 1009,
              stream_.get_name().c_str());
  }
  close();
}

bool QSXListFile::iReadEntries(QSXPersistency &r, std::vector<FileEntry> &entries) {
  entries.reserve(100);
  skipHeader();
  bool atEnd = true;
  for (;;) {
    long pos = stream_.get_offset();
    if (!read(r)) {
      atEnd = stream_.eof() != 0;
      break;
    }
    entries.push_back(FileEntry{status_, pos, stream_.get_offset()});
  }
  stream_.clear();
  return atEnd;
}

void QSXListFile::iCompress(QSXPersistency &r) {
  const char *fn = "QSXListFile::iCompress(QSXPersistency&)";
  const std::string name = stream_.get_name();
  try {
    coRemoveReplaceLeftovers(name);
    openRW();
    std::vector<FileEntry> e;
    if (!iReadEntries(r, e)) QSX_THROW(kModule, fn, 1002, name.c_str());

    // The squeeze on the collected entries: slot i of the result takes the record of entry
    // src[i]; `cut` is the index of the first slot cut away (n: nothing is cut).
    const size_t n = e.size();
    std::vector<size_t> src(n);
    for (size_t i = 0; i < n; ++i) src[i] = i;
    size_t cut = n;
    bool moved = false;
    if (n > 0) {
      size_t f = 0, b = n - 1;
      for (;;) {
        while (f < b && e[f].status == QSX_LIST_VALID) ++f;
        if (f >= b) {
          if (e[b].status != QSX_LIST_VALID) cut = f;
          break;
        }
        while (b > f && e[b].status != QSX_LIST_VALID) --b;
        if (f >= b) {
          if (e[f].status != QSX_LIST_VALID) cut = f;
          break;
        }
        src[f] = b;
        moved = true;
        cut = b;
        ++f;
        --b;
        if (!(f < b)) break;
      }
    }
    // A file without header whose records are all removed keeps its length (a cut at offset 0
    // means "do not cut").
    if (cut < n && e[cut].position == 0) cut = n;

    if (cut == n && !moved) {
      close();
      return;
    }

    // The old bytes, from the start to the end of the last record.
    long total = e[n - 1].end;
    if (total <= 0 || total > 0x7FFFFFFFL) QSX_THROW(kModule, fn, 1002, name.c_str());
    std::string old(static_cast<size_t>(total), '\0');
    if (stream_.seekPosition(0) < 0 || stream_.read(&old[0], static_cast<int>(total)).fail())
      QSX_THROW(kModule, fn, 1002, name.c_str());

    std::string image(old, 0, static_cast<size_t>(e[0].position));
    for (size_t i = 0; i < cut; ++i) {
      const FileEntry &s = e[src[i]];
      std::string slot(old, static_cast<size_t>(s.position),
                       static_cast<size_t>(s.end - s.position));
      if (src[i] != i) {
        // A moved record becomes valid in its new slot.
        slot[0] = 1;
        slot[1] = slot[2] = slot[3] = 0;
      }
      image += slot;
    }
    close();
    // A rewrite in place counts as made even when only the directory sync failed.
    if (!coReplaceFile(name, image.data(), image.size(), fileMode_).replaced)
      QSX_THROW(kModule, fn, 1003, name.c_str());
  } catch (const QSXException &x) {
    (void)stream_.close();
    stream_.clear();
    QSX_PASS_ON(x, kModule, fn);
  } catch (...) {
    (void)stream_.close();
    stream_.clear();
    throw;
  }
}

namespace {

// A record of every kind of field the stream reads: numbers, a word bounded by the stream's
// width, single characters and a raw block of the chosen width.
class FuzzRecord : public QSXPersistency {
public:
  explicit FuzzRecord(int raw) : raw_(raw) {}
  void write(QSXMediaInterface &) const override {}
  void read(QSXMediaInterface &s) override {
    int i = 0;
    short h = 0;
    unsigned long u = 0;
    char c = 0;
    s >> i >> h >> u >> c;
    if (auto *f = dynamic_cast<QSXFstream *>(&s)) f->width(sizeof word_);
    s >> word_;
    s.read(block_, raw_);
  }

private:
  int raw_;
  char word_[16] = {0};
  char block_[128] = {0};
};

// A list file over the fuzz bytes, with or without a header record.
class FuzzList : public QSXListFile {
public:
  FuzzList(bool header, int raw) : QSXListFile("kovfuzz.lst"), header_(header), record_(raw) {}
  void compress() override {}
  void create() override {}
  void skipHeader() override {
    if (header_) iSkipHeader(record_);
    else iMoveToStart();
  }
  void walk() {
    std::vector<long> offsets;
    try {
      skipHeader();
    } catch (const QSXException &) {
      return;
    }
    for (int n = 0; n < 4096; ++n) {
      long pos = get_offset();
      if (!read(record_)) break;
      offsets.push_back(pos);
    }
    for (long pos : offsets) {
      stream_.clear();
      (void)read(record_, pos);
    }
    stream_.clear();
    std::vector<FileEntry> entries;
    try {
      (void)iReadEntries(record_, entries);
    } catch (const QSXException &) {
    }
  }

private:
  bool header_;
  FuzzRecord record_;
};

} // namespace

extern "C" int qsxListFileFuzzEntry(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  int fd = memfd_create("kovfuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (!coSysWriteAll(fd, data + 1, size - 1) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return 0;
  }
  FuzzList list((data[0] & 0x80) != 0, data[0] & 0x7f);
  list.get_fstream().attach(fd);
  list.walk();
  return 0;
}
