// The communication server's pool supervision.
//
// Design. The server owns the listener; its admission thread (QSXAdmission) accepts every client,
// runs the opening of each conversation without a worker and passes each admitted connection
// over the hand-off channel, whose workers' end the server lends to each worker at a fixed
// descriptor when it starts the worker: a worker never sees a connection that proved nothing. A pass walks the slots in table order: slots of workers that are gone are
// freed, workers that hang in start-up or serve one conversation past the loop time-out are
// killed, retired workers idle too long are killed, and free slots are refilled while fewer than
// `tasks` workers are started. After the pass the pool grows by one when every started worker is
// busy and shrinks again (retirement marks) when fewer than `tasks` are busy.
//
// Ages come from the monotonic second stored beside each entry's time stamp, so clock changes
// never kill or spare a worker. A worker is killed only by its task id and only while that id
// names one of our own programs run by our user (QSXProcessServices::killProcess), never a
// reused pid. The server records the pid of each worker it starts as the entry's task id, so a
// worker that hangs before it took its entry mutex is still killed at the start-up limit.
//
// A slot's entry mutex is made when the slot gets its first worker and stays open in the server
// until the shutdown, through every worker the slot has: a name that anyone may read in /dev/shm
// while the instance runs never comes free during the run, so nobody can take it between two
// workers of the slot. A slot whose entry mutex cannot be made (its name is taken by an object
// the named-object layer refuses, e.g. one of another user made while the server was down) is
// skipped: the refusal is logged, the next free slot is used, and the slot is tried again a
// minute later. A refusal never ends the server. While no worker is started at all, the server
// answers each admitted connection itself with "server not available" (33) and closes it, so a
// client never waits for a worker that cannot come.
#include "programs/server/commserver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/os/process.h"
#include "common/os/socket.h"
#include "common/os/system.h"
#include "engine/dispatch/comsem.h"
#include "engine/server/procsvc.h"
#include "platform/transports/auth.h"
#include "platform/transports/comintf.h"
#include "platform/transports/frame.h"
#include "services/config/secret.h"
#include "services/error/exception.h"
#include "services/error/reason.h"
#include "services/trace/diaglog.h"
#include "services/trace/trace.h"

namespace {
const unsigned short kComponent = 8;  // COMMLAYER
}  // namespace

QSXCommServer::QSXCommServer(const QSXLocation &location) : location_(location) {}

QSXCommServer::~QSXCommServer() {
  stopAdmission();
  for (int &fd : channel_)
    if (fd >= 0) (void)osSocketClose(fd), fd = -1;
  delete endpoint_;
  delete entrySems_;
  delete table_;
}

void QSXCommServer::init() {
  QSXFunctionTrace trace(kComponent, "init", 0);
  openTable();
  // The key proves the instance to its clients over either socket transport.
  if (table_->get_commType() != QSX_COMM_LOCAL) ensureInstanceKey();
  QSXCommSettings settings;
  settings.readOfRecord(table_->get_record());
  times_ = settings.server;
  createListener(settings);
  createEntrySems();
}

void QSXCommServer::openTable() {
  table_ = new QSXShGlobalEntryList(QSXShGlobalEntryList::tableKey(location_), location_, 20);
  table_->init(QSX_PROXY_CLIENT);
  table_->set_idMainProcess(static_cast<int>(OsClProcessProperty().getId()));
  table_->set_serverStatus(QSX_SRV_STARTING);
}

void QSXCommServer::ensureInstanceKey() {
  const OsClFilename key(location_.get_value(), QSX_INSTANCE_KEY_FILE);
  if (qsxEnsureKeyFile(key.c_str(), QSX_INSTANCE_KEY_MODE) != 0)
    QSX_THROW("qsxcssr", "QSXCommServer::ensureInstanceKey()", 1003, key.c_str());
}

void QSXCommServer::createListener(const QSXCommSettings &settings) {
  endpoint_ = new QSXComInterface(qsxServiceParameters(table_->get_record(), settings));
  endpoint_->load(table_->get_commType());
  endpoint_->init(0);
  endpoint_->create();
  int handle = 0;
  std::memcpy(&handle, endpoint_->get_handlePointer(), 4);
  table_->set_serverHandle(&handle);
  if (osSocketHandOffPair(channel_) != 0)
    QSX_THROW("qsxcssr", "QSXCommServer::createListener(const QSXCommSettings&)", 216, "hand-off channel");
  QSXAdmissionOptions options;
  options.admitMs = settings.admitTimeOut * 1000;
  options.log = &refusals_;
  const int loop = table_->get_loopTimeOut();
  if (loop > 0) options.idleMs = loop > INT32_MAX / 1000 ? INT32_MAX : loop * 1000;
  const std::string key = OsClFilename(location_.get_value(), QSX_INSTANCE_KEY_FILE).c_str();
  options.secret = qsxInstanceSecretReader(key);
  admission_.reset(new QSXAdmission(handle, channel_[0], options));
  admissionThread_ = std::thread([this] { (void)admission_->run(); });
}

void QSXCommServer::stopAdmission() {
  if (!admission_) return;
  admission_->stop();
  if (admissionThread_.joinable()) admissionThread_.join();
  admission_.reset();
}

void QSXCommServer::createEntrySems() {
  entrySems_ = new QSXComEntrySemHandler(QSXSharedKey(location_.get_value()), *table_,
                                         table_->get_maxTasks());
  entrySems_->init();
}

int64_t QSXCommServer::startLimit(int tasks) const {
  return tasks <= 7 ? times_.startLimitMin : tasks * times_.startLimitPerTask;
}

QSXShClientEntry &QSXCommServer::entryAt(int position) {
  QSXShGlobalEntryList::Cursor c(*table_);
  c.set_position(static_cast<uint32_t>(position));
  return table_->elementAt(c);
}

int QSXCommServer::isClientGone(int position) {
  try {
    QSXComEntrySemHandler::Cursor c;
    c.set_position(position);
    return entrySems_->elementAt(c).isRunning() ? 0 : 1;
  } catch (const QSXException &) {
    return 1;
  }
}

bool QSXCommServer::killPid(int pid) { return QSXProcessServices::killProcess(pid); }

bool QSXCommServer::processRuns(int pid) { return QSXProcessServices::isOwnProcess(pid); }

int QSXCommServer::killClient(QSXShClientEntry &entry) {
  const int pid = entry.get_taskID();
  if (pid == 0) return 0;
  (void)killPid(pid);
  return 1;
}

void QSXCommServer::killClients(QSXShGlobalEntryList &table) {
  std::vector<int> killed;
  QSXShGlobalEntryList::Cursor c(table);
  for (bool ok = table.setToFirst(c); ok; ok = table.setToNext(c)) {
    const int pid = table.elementAt(c).get_taskID();
    if (pid && QSXProcessServices::killProcess(pid)) killed.push_back(pid);
  }
  // A signal only starts a process's end: a worker still ending holds its entry semaphore, and
  // when it lets go after the last close the name stays behind in /dev/shm. Wait (a few seconds
  // at most) until the killed workers are gone before the caller closes the semaphores.
  for (int round = 0; round < 250 && !killed.empty(); ++round) {
    killed.erase(std::remove_if(killed.begin(), killed.end(),
                                [](int pid) { return !QSXProcessServices::isOwnProcess(pid); }),
                 killed.end());
    if (!killed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void QSXCommServer::sleepSeconds(int seconds) {
  if (seconds > 0) osSleepSeconds(static_cast<unsigned long>(seconds));
}

void QSXCommServer::freeSlot(int position) {
  table_->update_aftCount(-1);
  QSXShClientEntry &e = entryAt(position);
  e.set_taskID(0);
  e.set_status(QSX_COMM_FREE);
  // The slot's entry mutex stays open: its name stays taken by this server for the whole run,
  // so nobody who saw it can make an object of that name before the slot's next worker.
}

long QSXCommServer::launchWorker(int slot) {
  const std::string number = std::to_string(slot);
  // The workers' end of the hand-off channel, never the listener.
  const int fd = channel_[1];
  return QSXProcessServices::startNewProcess(true, "kovcsclt.exe", location_.get_value(),
                                             number.c_str(), nullptr, nullptr, nullptr, fd);
}

bool QSXCommServer::startWorker(int position) {
  const auto now = std::chrono::steady_clock::now();
  auto refused = refusedAt_.find(position);
  if (refused != refusedAt_.end()) {
    if (now - refused->second < std::chrono::seconds(kRefusedSlotPause)) return false;
    refusedAt_.erase(refused);
  }
  QSXShClientEntry &e = entryAt(position);
  e.init();
  QSXComEntrySemHandler::Cursor c;
  c.set_position(position);
  try {
    // Made once per slot and run; a freed slot keeps it (freeSlot).
    QSXComEntrySem &sem = entrySems_->elementAt(c);
    if (sem.get_handle() == 0) sem.create();
  } catch (const QSXException &x) {
    refusedAt_[position] = now;
    logRefusedSlot(position, x);
    return false;
  }
  e.set_timestamp();
  e.set_status(QSX_COMM_STARTED);
  table_->update_aftCount(1);
  const long pid = launchWorker(position + 1);
  // The worker writes the same id when it attaches; recorded here so that a worker hanging
  // before that is still killed at the start-up limit.
  if (e.get_status() == QSX_COMM_STARTED && e.get_taskID() == 0) e.set_taskID(static_cast<int>(pid));
  return true;
}

void QSXCommServer::logRefusedSlot(int position, const QSXException &x) {
  QSXSharedKey key(*entrySems_);
  QSXComEntrySem::generate_key(key, position);
  const std::string what = "slot " + std::to_string(position + 1) + " (" + key.semaphoreName() +
                           "): " + x.what() + "; the slot is skipped";
  QsxDiagEntry entry;
  entry.component = kComponent;
  entry.level = 1;
  entry.stringTitle = "worker slot refused";
  entry.string = what.c_str();
  qsxDiagWrite(entry);
}

bool QSXCommServer::pass(int &growth) {
  const int tasks = table_->get_tasks();
  const int maxTasks = table_->get_maxTasks();
  const int64_t loopTimeOut = table_->get_loopTimeOut();
  const int count = entrySems_->numberOfElements();
  int busy = 0;
  for (int p = 0; p < count; ++p) {
    QSXShClientEntry &e = entryAt(p);
    switch (e.get_status()) {
      case QSX_COMM_STARTED:
        if (e.get_taskID() != 0 && !processRuns(e.get_taskID())) {
          // Ended (killed, crashed) before it served: the slot is refilled at once rather than
          // at the start-up limit.
          freeSlot(p);
        } else if (ageOf(e) > startLimit(tasks)) {
          // Killed by its task id even when it never took its mutex (it cannot be seen then).
          (void)killClient(e);
          freeSlot(p);
        }
        break;
      case QSX_COMM_WAITING:
      case QSX_COMM_IDLE:
      case QSX_COMM_ENDED:
        if (isClientGone(p)) {
          freeSlot(p);
          e.set_retireMark(0);
        } else if (e.get_retireMark() == 7 && ageOf(e) > times_.retireAge && killClient(e)) {
          sleepSeconds(times_.killPause);
          freeSlot(p);
          e.set_retireMark(0);
        }
        break;
      case QSX_COMM_SERVING:
        ++busy;
        if (isClientGone(p)) {
          freeSlot(p);
          --busy;
        } else if (ageOf(e) > loopTimeOut && killClient(e)) {
          freeSlot(p);
          --busy;
        }
        break;
      case QSX_COMM_BROKEN:
        if (isClientGone(p)) {
          freeSlot(p);
          e.set_retireMark(0);
        }
        break;
      default:
        break;
    }
    if (e.get_status() == QSX_COMM_FREE && table_->get_aftCount() < tasks) startWorker(p);
    if (table_->get_killByte()) {
      table_->set_serverStatus(QSX_SRV_STOPPING);
      return true;
    }
  }
  if (busy >= table_->get_aftCount() && table_->get_aftCount() < maxTasks) {
    for (int p = 0; p < count; ++p) {
      if (entryAt(p).get_status() == QSX_COMM_FREE && startWorker(p)) {
        ++growth;
        break;
      }
    }
  }
  if (busy < tasks && growth > 0) {
    for (int p = 0; p < count && growth > 0; ++p) {
      const QSXCommStatus s = entryAt(p).get_status();
      if (s == QSX_COMM_IDLE || s == QSX_COMM_SERVING) {
        entryAt(p).set_retireMark(7);
        --growth;
      }
    }
  }
  if (table_->get_serverStatus() == QSX_SRV_STARTING) table_->set_serverStatus(QSX_SRV_RUNNING);
  return false;
}

bool QSXCommServer::answerWithoutWorker(int ms) {
  if (channel_[1] < 0 || osSocketWaitReadable(channel_[1], ms) != 0) return false;
  const int fd = osSocketReceiveDescriptor(channel_[1]);
  if (fd < 0) return true;
  // The client's first transmission is read first (one second at most for each part): a
  // connection closed with data unread would be reset, and the answer lost with it.
  unsigned char raw[QSXFrameHeader::kSize];
  std::vector<char> payload;
  for (int frames = 0; frames < 64; ++frames) {
    if (osSocketReadExact(fd, raw, sizeof raw, 1000, 1000) != 0) break;
    const QSXFrameHeader h = QSXFrameHeader::decode(raw);
    if (!h.isValid()) break;
    payload.resize(h.length);
    if (h.length && osSocketReadExact(fd, payload.data(), h.length, 1000, 1000) != 0) break;
    if (!h.moreFrames && !h.continuation) break;
  }
  QSXFrameHeader answer;
  answer.code = G_DEMON_NOT_RUNNING;  // the client's "server not available"
  answer.encode(raw);
  (void)osSocketWriteExact(fd, raw, sizeof raw, 1000);
  (void)osSocketClose(fd);
  return true;
}

void QSXCommServer::supervise() {
  QSXFunctionTrace trace(kComponent, "supervise", 0);
  try {
    table_->get_semaphores().reset();
    // Start-up is done: what it touched of the libraries' code need not stay resident.
    (void)osReleaseStartupPages();
    int growth = 0;
    bool firstWorkReleased = false;
    for (;;) {
      if (pass(growth)) return;
      // Once the first connection was admitted and handed off, what the server runs once for it
      // need not stay resident.
      if (!firstWorkReleased && admission_ && admission_->admitted() > 0) {
        (void)osReleaseStartupPages();
        firstWorkReleased = true;
      }
      if (table_->get_aftCount() <= 0) {
        // No worker could be started: every admitted client is told so at once, until the next
        // pass tries again.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(times_.eventWait);
        while (std::chrono::steady_clock::now() < until && !table_->get_killByte())
          (void)answerWithoutWorker(200);
        continue;
      }
      (void)table_->get_semaphores().wait(static_cast<unsigned long>(times_.eventWait) * 1000);
      sleepSeconds(times_.passPause);
      if (table_->get_killByte()) return;
    }
  } catch (const QSXException &) {
  }
}

void QSXCommServer::shutdown() {
  QSXFunctionTrace trace(kComponent, "shutdown", 0);
  // No client is admitted any more; an empty message releases a worker that waits for one.
  stopAdmission();
  if (channel_[0] >= 0) (void)osSocketPassNothing(channel_[0]);
  sleepSeconds(times_.killPause);
  if (table_) killClients(*table_);
  if (endpoint_ && endpoint_->get_handlePointer()) {
    try {
      endpoint_->close();
    } catch (const QSXException &) {
    }
  }
  if (entrySems_) {
    try {
      entrySems_->close();
    } catch (const QSXException &) {
    }
  }
  if (table_) table_->set_serverStatus(QSX_SRV_STOPPED);
}
