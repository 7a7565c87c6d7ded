// Background file work of searches (see vltbackio.h).
//
// Design: one worker (VltBackground) with a queue of jobs: a block of a writer to write, or a
// descriptor to close. One mutex guards the queue and the writers' slot states and counts; the
// worker writes a slot's bytes without holding it (the owner does not touch a busy slot). The
// worker writes a writer's blocks in the order they were queued; a block that finds every buffer
// in flight, and the blocks still queued when the owner waits, are written by the owner (the
// writer's io_ lock keeps the two from writing at once). Idle, the worker looks for a new job for
// kSpinMicros before it sleeps: the blocks of a spill come every few hundred microseconds, and
// waking a sleeping thread costs the one handing a block over a system call and, in a virtual
// machine, an exit of the processor.
// Life: the worker is a static object made at the first use; its destructor (at the end of the
// process) lets the thread finish every queued job and joins it, and from then on every call
// does its work in place (gState). A thread that cannot be started leaves the worker off: the
// work is done in place as well.
// Invariants: (1) a slot is busy from put() until the worker has written it (or skipped it after
// an earlier failure); (2) inFlight_ counts the busy slots; (3) closes counts the queued closes,
// at most kMaxCloses, so that the queue is bounded: kInFlight blocks per writer and kMaxCloses
// descriptors.
#include "ngram/store/vltbackio.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/base/syscalls.h"
#include "common/fs/plainfile.h"
#include "common/os/process.h"

namespace {

constexpr int kMaxCloses = 64;
constexpr int kSpinMicros = 200;
constexpr int kSpareBlocks = 4;  // write buffers kept per thread for the next writer

// 0 not made yet, 1 made, 2 destroyed (the process is ending).
std::atomic<int> gState{0};

// The calling thread's spare write buffers: a spilling search that follows another refills pages
// the earlier one touched instead of faulting in fresh ones.
thread_local std::vector<std::vector<uint8_t>> tSpare;

// Gives *v a spare buffer of at least `room` bytes when it has less room and one is spare.
void takeSpare(std::vector<uint8_t> *v, size_t room) {
  if (v->capacity() >= room) return;
  for (std::vector<uint8_t> &b : tSpare) {
    if (b.capacity() < room) continue;
    v->swap(b);
    b.swap(tSpare.back());
    tSpare.pop_back();
    return;
  }
}

void giveSpare(std::vector<uint8_t> *v) {
  if (v->capacity() == 0) return;
  std::vector<uint8_t> b;
  b.swap(*v);
  if (tSpare.size() >= static_cast<size_t>(kSpareBlocks)) return;
  try {
    tSpare.push_back(std::move(b));
  } catch (...) {
    // freed instead
  }
}

}  // namespace

struct VltBackground {
  struct Job {
    VltBlockWriter *writer;  // a block to write (null: close fd)
    int slot;
    int fd;
  };

  std::mutex m;
  std::condition_variable work;  // jobs queued, or stop
  std::condition_variable done;  // a job finished
  std::deque<Job> queue;
  std::atomic<size_t> queued{0};  // queue.size(), for the idle worker's look without the lock
  int closes = 0;
  bool busy = false;  // the worker is running a job taken from the queue
  bool stop = false;
  bool running = false;
  const uint32_t owner = osCurrentProcessId();  // the process the thread runs in
  std::thread thread;

  VltBackground() {
    try {
      thread = std::thread([this] { loop(); });
      running = true;
    } catch (...) {
      running = false;  // the work is done in place
    }
    gState.store(1, std::memory_order_release);
  }

  ~VltBackground() {
    if (running && osCurrentProcessId() != owner) {
      thread.detach();  // a child made by fork: the thread is its parent's
    } else if (running) {
      {
        std::lock_guard<std::mutex> g(m);
        stop = true;
      }
      work.notify_one();
      thread.join();
    }
    gState.store(2, std::memory_order_release);
  }

  void loop() {
    std::unique_lock<std::mutex> g(m);
    for (;;) {
      if (queue.empty() && !stop) {
        g.unlock();
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicros);
        while (queued.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
          __builtin_ia32_pause();
#endif
        }
        g.lock();
      }
      work.wait(g, [this] { return stop || !queue.empty(); });
      if (queue.empty()) return;  // stopping, and every job is done
      const Job j = queue.front();
      queue.pop_front();
      queued.store(queue.size(), std::memory_order_relaxed);
      busy = true;
      if (!j.writer) {
        --closes;
        g.unlock();
        (void)coRealSysCalls().close(j.fd);
        g.lock();
      } else {
        VltBlockWriter::Slot *s = &j.writer->slots_[j.slot];
        const bool skip = j.writer->failed() != 0;
        g.unlock();
        if (!skip) j.writer->writeNow(s);
        g.lock();
        s->busy = false;
        --j.writer->inFlight_;
      }
      busy = false;
      done.notify_all();
    }
  }
};

namespace {

VltBackground &theWorker() {
  static VltBackground w;  // made at the first use; joined when the process ends
  return w;
}

// The worker, or null when the work is to be done in place: the process is ending, no thread
// could be started, or this is a child made by fork, which has no worker (its lock is left alone:
// the parent may have held it at the fork; blocks queued before are written by the waits).
VltBackground *worker() {
  if (gState.load(std::memory_order_acquire) == 2) return nullptr;
  VltBackground &w = theWorker();
  return w.running && osCurrentProcessId() == w.owner ? &w : nullptr;
}

}  // namespace

VltBlockWriter::VltBlockWriter(CoPlainFile *file) : file_(file) {}

VltBlockWriter::~VltBlockWriter() {
  (void)wait();
  for (Slot &s : slots_) giveSpare(&s.bytes);
}

void VltBlockWriter::writeNow(Slot *s) {
  std::lock_guard<std::mutex> one(io_);  // one write at a time through the file object
  if (!file_->writeAt(s->bytes.data(), s->bytes.size(), s->offset)) {
    int expected = 0;
    const int err = file_->lastError() != 0 ? file_->lastError() : EIO;
    error_.compare_exchange_strong(expected, err, std::memory_order_acq_rel);
  }
  s->bytes.clear();
}

int VltBlockWriter::put(std::vector<uint8_t> *block, int64_t offset) {
  if (VltBackground *w = worker()) {
    std::unique_lock<std::mutex> g(w->m);
    if (failed() != 0) {
      block->clear();
      return failed();
    }
    if (inFlight_ < kInFlight) {
      int k = 0;
      while (slots_[k].busy) ++k;
      Slot &s = slots_[k];
      bool queued = true;
      try {
        w->queue.push_back(VltBackground::Job{this, k, -1});
        w->queued.store(w->queue.size(), std::memory_order_relaxed);
      } catch (...) {
        queued = false;  // written here
      }
      if (queued) {
        const size_t room = block->capacity();
        s.bytes.swap(*block);
        s.offset = offset;
        s.busy = true;
        ++inFlight_;
        g.unlock();
        w->work.notify_one();
        takeSpare(block, room);
        block->clear();
        return failed();
      }
    }
  }
  // Written here: no thread runs, or every buffer is in flight (the worker is behind, or has no
  // processor; waiting for it could cost more than the write). The caller's buffer is kept.
  Slot now;
  now.bytes.swap(*block);
  now.offset = offset;
  if (failed() == 0) writeNow(&now);
  now.bytes.swap(*block);
  block->clear();
  return failed();
}

int VltBlockWriter::wait() {
  VltBackground *w = worker();
  if (!w) {
    // Blocks queued before a fork made this process are written here.
    for (Slot &s : slots_) {
      if (!s.busy) continue;
      if (failed() == 0) writeNow(&s);
      s.busy = false;
      --inFlight_;
    }
    return failed();
  }
  // The blocks still queued are taken back and written here, in their order; then the one the
  // worker is writing, if any, is waited for.
  int taken[kInFlight];
  int n = 0;
  std::unique_lock<std::mutex> g(w->m);
  for (auto it = w->queue.begin(); it != w->queue.end();) {
    if (it->writer == this) {
      taken[n++] = it->slot;
      it = w->queue.erase(it);
      w->queued.store(w->queue.size(), std::memory_order_relaxed);
    } else {
      ++it;
    }
  }
  if (n > 0) {
    g.unlock();
    for (int i = 0; i < n; ++i)
      if (failed() == 0) writeNow(&slots_[taken[i]]);
    g.lock();
    for (int i = 0; i < n; ++i) slots_[taken[i]].busy = false;
    inFlight_ -= n;
  }
  w->done.wait(g, [this] { return inFlight_ == 0; });
  return failed();
}

void vlt_CloseLater(int fd) {
  if (fd < 0) return;
  VltBackground *w = worker();
  if (w) {
    std::unique_lock<std::mutex> g(w->m);
    if (w->closes < kMaxCloses) {
      try {
        w->queue.push_back(VltBackground::Job{nullptr, 0, fd});
        w->queued.store(w->queue.size(), std::memory_order_relaxed);
        ++w->closes;
        g.unlock();
        w->work.notify_one();
        return;
      } catch (...) {
        // closed here
      }
    }
  }
  (void)coRealSysCalls().close(fd);
}

void vlt_BackgroundDrain() {
  VltBackground *w = worker();
  if (!w) return;
  std::unique_lock<std::mutex> g(w->m);
  w->done.wait(g, [w] { return w->queue.empty() && !w->busy; });
}
