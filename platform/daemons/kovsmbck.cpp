// kovsmbck: the background program of one index function, started by QSXBackgroundProcess with
// the instance path, the function ("UPDATE", "REORG" or "CLEANUP") and the index ID.
//
// What it does for now: it builds the server environment of the instance, accesses the index as
// a background process (its process-table entry takes over the starter's reservation) and posts
// the index's hand-over event, so that the starter's wait ends. The update, reorganisation and
// clean-up work itself comes with the index front end. Exit codes: 0 done, 2 bad arguments or
// the index could not be accessed (nothing was posted; the starter notices the end).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/server/environment.h"
#include "engine/server/proxy.h"
#include "services/error/exception.h"

int main(int argc, char **argv) {
  (void)std::freopen("/dev/null", "r", stdin);
  (void)std::freopen("/dev/null", "w", stdout);
  (void)std::freopen("/dev/null", "w", stderr);
  if (argc < 4) return 2;
  const char *function = argv[2];
  if (std::strcmp(function, "UPDATE") != 0 && std::strcmp(function, "REORG") != 0 &&
      std::strcmp(function, "CLEANUP") != 0)
    return 2;
  std::string id = argv[3];
  if (id.empty() || id.size() > 8) return 2;
  int rc = 0;
  try {
    QSXSMEnvironment &env = QSXSMEnvironment::instance(QSXLocation(argv[1]));
    env.init();
    long reason = 0;
    std::unique_ptr<QSXIndexCatalogEntryProxy> proxy(
        env.get_catalog().get_entry(QSXIndexID(id.c_str(), id.size()), reason, QSX_BACKGROUND));
    if (!proxy) {
      rc = 2;
    } else {
      proxy->releaseProc();
    }
  } catch (const QSXException &) {
    rc = 2;
  }
  if (QSXSMEnvironment::current()) {
    QSXSMEnvironment::current()->doExitHandling();
    QSXSMEnvironment::deleteInstance();
  }
  return rc;
}
