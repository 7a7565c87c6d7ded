// Helper peer of the shared-object tests: reads one command a line from standard input and writes
// one reply line. It holds at most one mapping, one mutex and one event at a time. Commands:
//   mapcreate KEY ID SIZE | mapopen KEY ID      -> "<state>"
//   mapwrite OFFSET BYTE | mapread OFFSET       -> "0" | "<byte>"
//   mapclose                                    -> "0"
//   mutex create|open KEY ID                    -> "<rc>"
//   request MS | release | mclose               -> "<rc>"
//   mquery                                      -> "<rc> <held>"
//   event create|open KEY ID                    -> "<rc>"
//   post | reset | wait MS | eclose             -> "<rc>"
//   equery                                      -> "<rc> <notPosted>"
//   churn NAME N      N times: create-or-open mutex NAME, request, release, close -> "<errors>"
//   churnopen NAME N  the same with open (a missing mutex is no error)     -> "<errors>"
//   fds               number of open descriptors on /dev/shm objects
//   nhold create|open mapping|mutex|event NAME [SIZE]  holds one named object  -> "<rc>"
//   nrelease                                    closes it                     -> "<rc>"
//   nuse                  maps/locks/posts-and-waits the held object          -> "<rc>"
//   setuid UID            drops to that user and group (root only)          -> "<rc>"
//   postdie               posts the event and is killed before it wakes the waiters
//   pid | exit | quitnow (ends at once through exit(), objects still open)
// A key "-" stands for the empty key.
#include <dirent.h>
#include <errno.h>
#include <linux/futex.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "common/base/syscalls.h"
#include "services/shm/semaphore.h"
#include "services/shm/sharedmemory.h"

namespace {

QSXSharedKey keyOf(const std::string &name, const std::string &id) {
  return QSXSharedKey(name == "-" ? "" : name.c_str(), id.empty() ? 'A' : id[0]);
}

int countFds() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char target[512];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<size_t>(len)).rfind("/dev/shm/", 0) == 0) ++n;
  }
  closedir(d);
  return n;
}

QSXNamedKind kindOf(const std::string &word) {
  return word == "mapping" ? QSXNamedKind::mapping
         : word == "mutex" ? QSXNamedKind::mutex
                           : QSXNamedKind::event;
}

// The wake-up of a post kills the peer itself: the flag is set, the sleepers are not woken.
long dieBeforeWake(uint32_t *word, int op, uint32_t value, const void *timeout, uint32_t *word2,
                   uint32_t value3) {
  if ((op & FUTEX_CMD_MASK) == FUTEX_WAKE) kill(getpid(), SIGKILL);
  return coRealSysCalls().futex(word, op, value, timeout, word2, value3);
}

}  // namespace

int main() {
  QSXObjHandle held = 0;
  QSXNamedKind heldKind = QSXNamedKind::mapping;
  std::unique_ptr<QSXSharedMemory> map;
  QSXOSMutexSem mutex;
  QSXOSEventSem event;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, a, b, c;
    in >> cmd >> a >> b >> c;
    std::ostringstream out;
    if (cmd == "mapcreate") {
      map.reset(new QSXSharedMemory(keyOf(a, b), std::atol(c.c_str())));
      out << int(map->get_state());
    } else if (cmd == "mapopen") {
      map.reset(new QSXSharedMemory(keyOf(a, b)));
      out << int(map->get_state());
    } else if (cmd == "mapwrite") {
      unsigned long off = std::strtoul(a.c_str(), nullptr, 10);
      if (map && map->pointer() && off < map->get_size()) {
        static_cast<unsigned char *>(map->pointer())[off] =
            static_cast<unsigned char>(std::atoi(b.c_str()));
        out << 0;
      } else {
        out << -1;
      }
    } else if (cmd == "mapread") {
      unsigned long off = std::strtoul(a.c_str(), nullptr, 10);
      if (map && map->pointer() && off < map->get_size())
        out << int(static_cast<unsigned char *>(map->pointer())[off]);
      else
        out << -1;
    } else if (cmd == "mapclose") {
      map.reset();
      out << 0;
    } else if (cmd == "mutex") {
      out << (a == "create" ? mutex.create(keyOf(b, c)) : mutex.open(keyOf(b, c)));
    } else if (cmd == "request") {
      out << mutex.request(std::atoi(a.c_str()));
    } else if (cmd == "release") {
      out << mutex.release();
    } else if (cmd == "mquery") {
      unsigned long held = 99;
      int rc = mutex.query(held);
      out << rc << ' ' << held;
    } else if (cmd == "mclose") {
      out << mutex.close();
    } else if (cmd == "event") {
      out << (a == "create" ? event.create(keyOf(b, c)) : event.open(keyOf(b, c)));
    } else if (cmd == "post") {
      out << event.post();
    } else if (cmd == "reset") {
      out << event.reset();
    } else if (cmd == "wait") {
      out << event.wait(std::atoi(a.c_str()));
    } else if (cmd == "equery") {
      unsigned long notPosted = 99;
      int rc = event.query(notPosted);
      out << rc << ' ' << notPosted;
    } else if (cmd == "eclose") {
      out << event.close();
    } else if (cmd == "churn" || cmd == "churnopen") {
      int errors = 0;
      int n = std::atoi(b.c_str());
      for (int i = 0; i < n; ++i) {
        QSXOSMutexSem m;
        int rc = cmd == "churn" ? m.createByName(a.c_str()) : m.openByName(a.c_str());
        if (rc != 0) {
          if (!(rc == ENOENT && cmd == "churnopen")) ++errors;
          continue;
        }
        if (m.request(5000) != 0 || m.release() != 0) ++errors;
        if (m.close() != 0) ++errors;
      }
      out << errors;
    } else if (cmd == "nhold") {
      std::string size;
      in >> size;
      heldKind = kindOf(b);
      QSXOpenMode mode = a == "create" ? QSXOpenMode::create : QSXOpenMode::open;
      out << qsxNamedOpen(heldKind, c, mode, size.empty() ? 4096 : std::stoull(size), &held);
    } else if (cmd == "nrelease") {
      out << qsxNamedClose(held);
      held = 0;
    } else if (cmd == "nuse") {
      int rc = 0;
      if (heldKind == QSXNamedKind::mapping) {
        uint64_t size = 0;
        unsigned char *p = static_cast<unsigned char *>(qsxNamedMappingBase(held, &size));
        if (!p || size == 0) rc = -1;
        else p[size - 1] = 1;
      } else if (heldKind == QSXNamedKind::mutex) {
        bool abandoned = false;
        rc = qsxMutexLock(held, 1000, &abandoned);
        if (rc == 0) rc = qsxMutexUnlock(held);
      } else {
        rc = qsxEventPost(held);
        if (rc == 0) rc = qsxEventWait(held, 1000);
      }
      out << rc;
    } else if (cmd == "setuid") {
      uid_t id = static_cast<uid_t>(std::atol(a.c_str()));
      out << (setresgid(id, id, id) == 0 && setresuid(id, id, id) == 0 ? 0 : errno);
    } else if (cmd == "postdie") {
      coSysCalls().futex = dieBeforeWake;
      out << event.post();  // not reached: the wake kills the peer
    } else if (cmd == "fds") {
      out << countFds();
    } else if (cmd == "pid") {
      out << getpid();
    } else if (cmd == "quitnow") {
      std::cout << "bye" << std::endl;
      std::exit(0);
    } else if (cmd == "exit") {
      map.reset();
      if (mutex.get_ID()) (void)mutex.close();
      if (event.get_ID()) (void)event.close();
      std::cout << "bye" << std::endl;
      return 0;
    } else {
      out << "unknown";
    }
    std::cout << out.str() << std::endl;
  }
  return 0;
}
