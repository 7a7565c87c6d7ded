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

// Closes `fd` in the background, with the system's close itself. Only for a descriptor whose file
// is deleted already: a failure of this close is not reported, there being nothing left to lose.
// When too many closes wait, or no thread runs, it is closed here.
void vlt_CloseLater(int fd);
// Waits until every write and close handed over so far is done.
void vlt_BackgroundDrain();
