// Background file work of searches: one thread per process, started at its first use, writes the
// blocks that spilling result sets hand over and closes the descriptors of files that were already
// deleted by name. A search then neither waits for the kernel's copy of its spilled hits into the
// page cache nor for the freeing of a deleted file's pages, which the kernel does at the last
// close of the file rather than at its deletion.
// Where the thread cannot be started, and once the process is ending (the thread is joined when
// the process's static objects are destroyed), the work is done in the caller's thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class CoPlainFile;

// Writes blocks of one file in the background at their offsets. Memory: the caller's buffer and
// at most kInFlight more of the same size. The caller never waits for the worker while it hands
// blocks over: a block that finds every buffer in flight is written in the caller's thread. The
// file stays the caller's: the caller waits (wait()) before it reads, cuts or closes the file,
// and one writer serves one thread at a time.
class VltBlockWriter {
public:
  static constexpr int kInFlight = 2;

  explicit VltBlockWriter(CoPlainFile *file);
  ~VltBlockWriter();  // waits for the blocks in flight
  VltBlockWriter(const VltBlockWriter &) = delete;
  VltBlockWriter &operator=(const VltBlockWriter &) = delete;

  // Hands over the bytes of *block, to be written at `offset`, and leaves *block empty with the
  // room of a buffer written before (or of its own when it was written here), or with none on
  // the first calls. Answers 0 or the errno value of the first write of this writer that failed, this
  // one's or an earlier one's; after a failure nothing more is written.
  int put(std::vector<uint8_t> *block, int64_t offset);
  // Until every block handed over is written (those the worker has not started are written
  // here); 0 or the errno value of the first failure.
  int wait();
  // The errno value of the first write that failed so far (0: none), without waiting.
  int failed() const { return error_.load(std::memory_order_acquire); }

private:
  struct Slot {
    std::vector<uint8_t> bytes;
    int64_t offset = 0;
    bool busy = false;  // handed over and not yet written
  };
  friend struct VltBackground;
  void writeNow(Slot *s);
  CoPlainFile *file_;
  std::mutex io_;  // held around each write: the worker's and the caller's never overlap
  Slot slots_[kInFlight];
  int inFlight_ = 0;
  std::atomic<int> error_{0};
};

// Reads one file ahead of a reader that goes through it in order: while the reader works on the
// bytes it holds, the worker reads the kStep bytes that follow them into a second buffer. A read
// the worker has not started when the reader needs it is done in the reader's thread. Memory: two
// buffers of kKeep + kStep bytes (more when one view asks for more). The file stays the caller's:
// it is not read, cut or closed by the caller while the reader exists.
class VltReadAhead {
public:
  static constexpr size_t kStep = size_t{256} << 10;
  static constexpr size_t kKeep = size_t{64} << 10;  // room for held bytes that a view continues

  // `end`: the file's size; no read goes past it.
  VltReadAhead(CoPlainFile *file, int64_t end);
  ~VltReadAhead();  // waits for, or takes back, the read in flight
  VltReadAhead(const VltReadAhead &) = delete;
  VltReadAhead &operator=(const VltReadAhead &) = delete;

  // The `length` bytes at `offset`, valid until the next call; null when they lie outside the
  // file or a read fails or comes up short.
  const uint8_t *view(int64_t offset, size_t length);

private:
  // Bytes [at, at + len) of the file at bytes.data() + start.
  struct Buf {
    std::vector<uint8_t> bytes;
    size_t start = 0;
    int64_t at = 0;
    size_t len = 0;
  };
  friend struct VltBackground;
  void readNext();         // the worker's job, or the reader's when it takes the job back
  bool finishNext(bool use);  // takes back or waits for the read of next_; true when next_ is whole
  void schedule();         // hands over the read of the bytes after cur_
  CoPlainFile *file_;
  int64_t end_;
  Buf cur_, next_;
  bool nextValid_ = false;   // next_ names a read handed over (perhaps done)
  bool nextQueued_ = false;  // that read is handed over and not done
  bool nextWhole_ = false;   // that read brought all its bytes
};

// Closes `fd` in the background, with the system's close itself. Only for a descriptor whose file
// is deleted already: a failure of this close is not reported, there being nothing left to lose.
// When too many closes wait, or no thread runs, it is closed here.
void vlt_CloseLater(int fd);
// Waits until every write and close handed over so far is done.
void vlt_BackgroundDrain();
