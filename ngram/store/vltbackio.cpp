// Background file work of searches (see vltbackio.h).
//
// Design: one worker (VltBackground) with a queue of jobs: a block of a writer to write, or a
// descriptor to close. One mutex guards the queue and the writers' slot states and counts; the
// worker writes a slot's bytes without holding it (the owner does not touch a busy slot). A
// writer's blocks are written in the order they were queued, since there is one worker.
// Life: the worker is a static object made at the first use; its destructor (at the end of the
// process) lets the thread finish every queued job and joins it, and from then on every call
// does its work in place (gState). A thread that cannot be started leaves the worker off: the
// work is done in place as well.
// Invariants: (1) a slot is busy from put() until the worker has written it (or skipped it after
// an earlier failure); (2) inFlight_ counts the busy slots; (3) closes counts the queued closes,
// at most kMaxCloses, so that the queue is bounded: kInFlight blocks per writer and kMaxCloses
// descriptors.
#include "ngram/store/vltbackio.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "common/base/syscalls.h"
#include "common/fs/plainfile.h"

namespace {

constexpr int kMaxCloses = 64;
constexpr int kSpareBlocks = 4;  // buffers kept per thread for the next writer or reader

// 0 not made yet, 1 made, 2 destroyed (the process is ending).
std::atomic<int> gState{0};

// The calling thread's spare buffers of writers and readers: a spilling search that follows
// another refills pages the earlier one touched instead of faulting in fresh ones.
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

// Makes *v at least `size` bytes long, from a spare buffer when one is large enough.
void sizeBuffer(std::vector<uint8_t> *v, size_t size) {
  if (v->size() >= size) return;
  takeSpare(v, size);
  v->resize(std::max(v->size(), size));
}

}  // namespace

struct VltBackground {
  struct Job {
    VltBlockWriter *writer;  // a block to write
    VltReadAhead *reader;    // a read ahead (neither: close fd)
    int slot;
    int fd;
  };

  std::mutex m;
  std::condition_variable work;  // jobs queued, or stop
  std::condition_variable done;  // a job finished
  std::deque<Job> queue;
  int closes = 0;
  bool busy = false;  // the worker is running a job taken from the queue
  bool stop = false;
  bool running = false;
  std::thread thread;

  VltBackground() {
    try {
      thread = std::thread([this] { loop(); });
      running = true;
    } catch (...) {
      running = false;  // the work is done in place
    }
    gState.store(1, std::memory_order_release);
    // A child made by fork has no worker: its lock is taken over free and its work done in place
    // (what was queued before is taken back by the waits).
    if (running) (void)pthread_atfork(forkPrepare, forkParent, forkChild);
  }

  static void forkPrepare();
  static void forkParent();
  static void forkChild();

  ~VltBackground() {
    if (running) {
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
      work.wait(g, [this] { return stop || !queue.empty(); });
      if (queue.empty()) return;  // stopping, and every job is done
      const Job j = queue.front();
      queue.pop_front();
      busy = true;
      if (j.reader) {
        g.unlock();
        j.reader->readNext();
        g.lock();
        j.reader->nextQueued_ = false;
      } else if (!j.writer) {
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

// The worker, or null when the work is to be done in place.
VltBackground *worker() {
  if (gState.load(std::memory_order_acquire) == 2) return nullptr;
  VltBackground &w = theWorker();
  return w.running ? &w : nullptr;
}

}  // namespace

void VltBackground::forkPrepare() {
  if (gState.load(std::memory_order_acquire) == 1) theWorker().m.lock();
}

void VltBackground::forkParent() {
  if (gState.load(std::memory_order_acquire) == 1) theWorker().m.unlock();
}

void VltBackground::forkChild() {
  if (gState.load(std::memory_order_acquire) != 1) return;
  VltBackground &w = theWorker();
  w.m.unlock();
  w.running = false;
  w.thread.detach();  // the thread is the parent's; nothing to join here
}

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
        w->queue.push_back(VltBackground::Job{this, nullptr, k, -1});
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

VltReadAhead::VltReadAhead(CoPlainFile *file, int64_t end) : file_(file), end_(end) {}

VltReadAhead::~VltReadAhead() {
  (void)finishNext(false);
  giveSpare(&cur_.bytes);
  giveSpare(&next_.bytes);
}

void VltReadAhead::readNext() {
  const ptrdiff_t r = file_->readAt(next_.bytes.data() + kKeep, next_.len, next_.at);
  nextWhole_ = r == static_cast<ptrdiff_t>(next_.len);
}

bool VltReadAhead::finishNext(bool use) {
  if (!nextValid_) return false;
  nextValid_ = false;
  VltBackground *w = worker();
  if (!w && nextQueued_) {
    // Queued before a fork made this process: read here when wanted.
    nextQueued_ = false;
    if (!use) return false;
    readNext();
  }
  if (w) {
    std::unique_lock<std::mutex> g(w->m);
    if (nextQueued_) {
      for (auto it = w->queue.begin(); it != w->queue.end(); ++it) {
        if (it->reader != this) continue;
        // Not started: taken back, and read here when the bytes are wanted.
        w->queue.erase(it);
        nextQueued_ = false;
        g.unlock();
        if (!use) return false;
        readNext();
        return nextWhole_;
      }
      w->done.wait(g, [this] { return !nextQueued_; });
    }
  }
  return use && nextWhole_;
}

void VltReadAhead::schedule() {
  const int64_t at = cur_.at + static_cast<int64_t>(cur_.len);
  if (at >= end_) return;
  VltBackground *w = worker();
  if (!w) return;  // no reading ahead: each view reads what it needs
  next_.at = at;
  next_.len = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kStep), end_ - at));
  next_.start = kKeep;
  nextWhole_ = false;  // set before the read is handed over: the worker sets it from then on
  try {
    sizeBuffer(&next_.bytes, kKeep + kStep);
    std::lock_guard<std::mutex> g(w->m);
    w->queue.push_back(VltBackground::Job{nullptr, this, 0, -1});
    nextQueued_ = true;
  } catch (...) {
    return;  // no reading ahead this time
  }
  nextValid_ = true;
  w->work.notify_one();
}

const uint8_t *VltReadAhead::view(int64_t offset, size_t length) {
  const int64_t stop = offset + static_cast<int64_t>(length);
  if (offset < 0 || stop > end_) return nullptr;
  if (offset >= cur_.at && stop <= cur_.at + static_cast<int64_t>(cur_.len))
    return cur_.bytes.data() + cur_.start + (offset - cur_.at);
  // Continuing into the bytes read ahead: the held ones from `offset` on go in front of them.
  const bool continues = nextValid_ && offset >= cur_.at && next_.at == cur_.at + static_cast<int64_t>(cur_.len) &&
                         next_.at - offset <= static_cast<int64_t>(kKeep) &&
                         stop <= next_.at + static_cast<int64_t>(next_.len);
  if (finishNext(continues)) {
    const size_t kept = offset < next_.at ? static_cast<size_t>(next_.at - offset) : 0;
    if (kept > 0) std::memcpy(next_.bytes.data() + kKeep - kept, cur_.bytes.data() + cur_.start + (offset - cur_.at), kept);
    next_.start = kKeep - kept;
    next_.at -= static_cast<int64_t>(kept);
    next_.len += kept;
    std::swap(cur_, next_);
    schedule();
    return cur_.bytes.data() + cur_.start + (offset - cur_.at);
  }
  // Read here: the bytes asked for and, to go on in order, up to kStep.
  const size_t want = static_cast<size_t>(std::min<int64_t>(std::max(length, kStep), end_ - offset));
  cur_.len = 0;
  try {
    sizeBuffer(&cur_.bytes, kKeep + std::max(want, kStep));
  } catch (...) {
    return nullptr;
  }
  const ptrdiff_t r = file_->readAt(cur_.bytes.data() + kKeep, want, offset);
  if (r < static_cast<ptrdiff_t>(length)) return nullptr;
  cur_.start = kKeep;
  cur_.at = offset;
  cur_.len = static_cast<size_t>(r);
  schedule();
  return cur_.bytes.data() + cur_.start;
}

void vlt_CloseLater(int fd) {
  if (fd < 0) return;
  VltBackground *w = worker();
  if (w) {
    std::unique_lock<std::mutex> g(w->m);
    if (w->closes < kMaxCloses) {
      try {
        w->queue.push_back(VltBackground::Job{nullptr, nullptr, 0, fd});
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
