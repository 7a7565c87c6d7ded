// qsxesmed: the server environment of a process.
//
// States: absent -> built (instance) -> initialized (init) -> absent (deleteInstance). Only the
// thread that serves requests builds, uses and deletes the environment (the process's other
// threads, the n-gram background writer and the child reaper, never touch it, and no signal
// routine reads it), so the process-wide pointer needs no lock.
#include "engine/server/environment.h"

#include "services/error/exception.h"
#include "services/trace/trace.h"

namespace {
QSXSMEnvironment *g_instance = nullptr;

QSXSMEnvironment::Hooks &hooks() {
  static QSXSMEnvironment::Hooks h;
  return h;
}
} // namespace

void QSXSMEnvironment::setHooks(const Hooks &h) { hooks() = h; }

QSXSMEnvironment::QSXSMEnvironment(const QSXLocation &location, const char *iniName)
    : settings_(location, iniName, 1), catalog_(this, settings_) {}

QSXSMEnvironment::~QSXSMEnvironment() {
  // Linguistic services first, then the catalog and the settings (members in reverse order).
  ling_.reset();
}

QSXSMEnvironment &QSXSMEnvironment::instance(const QSXLocation &location, const char *iniName) {
  if (!g_instance) g_instance = new QSXSMEnvironment(location, iniName ? iniName : "kovsrv.ini");
  return *g_instance;
}

QSXSMEnvironment &QSXSMEnvironment::instance(const QSXLocation &location) {
  QSXTrace::init();
  return instance(location, "kovsrv.ini");
}

QSXSMEnvironment *QSXSMEnvironment::current() { return g_instance; }

void QSXSMEnvironment::deleteInstance() {
  QSXTrace::deinit();
  delete g_instance;
  g_instance = nullptr;
  QSXException::deInitNewException();
}

void QSXSMEnvironment::init() {
  if (initialized_) return;
  settings_.init();
  if (!ling_ && hooks().makeLingServices) ling_ = hooks().makeLingServices(settings_);
  if (hooks().registerFamilies) hooks().registerFamilies();
  QSXException::initNewException();
  catalog_.init();
  registered_ = 0;
  initialized_ = 1;
}

void QSXSMEnvironment::reg(const char *, unsigned long, const char *, unsigned long) {
  registered_ = 1;
}
