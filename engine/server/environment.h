// QSXSMEnvironment: the per-process root of the server code: settings, index catalog and
// linguistic services.
#pragma once
#include <memory>
#include <string>

#include "engine/server/catalog.h"
#include "engine/server/settings.h"

class QSXLingServices;

class QSXSMEnvironment {
public:
  // What the layers above the server tables give every environment, handed over once while the
  // library loads by the one place that knows them (engine/dispatch/families.cpp): the maker of
  // the process's linguistic services and the registration of the index families' makers with
  // the index factory. init runs both.
  struct Hooks {
    std::shared_ptr<QSXLingServices> (*makeLingServices)(const QSXSettings &settings) = nullptr;
    void (*registerFamilies)() = nullptr;
  };
  static void setHooks(const Hooks &hooks);

  // The process's environment: built on the first call over the settings file `iniName` in
  // `location` (read later by init); later calls return the same object.
  static QSXSMEnvironment &instance(const QSXLocation &location, const char *iniName);
  // The same with "kovsrv.ini"; also switches the trace facility on.
  static QSXSMEnvironment &instance(const QSXLocation &location);
  // Switches tracing off, deletes the instance (linguistic services, catalog, settings) and ends
  // the exception support.
  static void deleteInstance();
  // The instance, or null.
  static QSXSMEnvironment *current();

  // Completes the environment once: settings, linguistic services, exception support, catalog
  // attach. A failure leaves it uninitialised, so a later call tries again.
  void init();
  const QSXSettings &get_settings() const { return settings_; }
  const QSXLocation &get_instancePath() const { return settings_.dataPath; }
  QSXIndexCatalog &get_catalog() { return catalog_; }
  QSXLingServices *get_lingServices() const { return ling_.get(); }
  // Replaces the linguistic services by the object `make(settings)` builds once the current one
  // is deleted (a process holds one at a time); tests put a double in before any index uses them.
  template <class Make> void replaceLingServices(Make make) {
    ling_.reset();
    ling_.reset(make(settings_));
  }
  void get_masterLevels(short &first, short &second) { catalog_.get_masterLevels(first, second); }
  // The master table header's version and release (2 and 200 in a header this system made).
  void get_versionRelease(unsigned short &version, unsigned short &release) {
    short v = 0, r = 0;
    catalog_.get_masterLevels(v, r);
    version = static_cast<unsigned short>(v);
    release = static_cast<unsigned short>(r);
  }
  // The platform's process registration hook (nothing to do here); sets registered.
  void reg(const char *name, unsigned long nameLength, const char *value, unsigned long valueLength);
  int registered() const { return registered_; }
  int isInitialized() const { return initialized_; }
  // True while the instance whose tables the catalog attached runs (QSXIndexCatalog::instanceRuns).
  bool instanceRuns() { return catalog_.instanceRuns(); }
  // Gives back the user counts and process-table entries of the calling process and thread.
  void doExitHandling() { catalog_.removeProcessEntries(); }

private:
  QSXSMEnvironment(const QSXLocation &location, const char *iniName);
  ~QSXSMEnvironment();

  std::shared_ptr<QSXLingServices> ling_; // deleted by the deleter its maker chose
  QSXSettings settings_;
  QSXIndexCatalog catalog_;
  int registered_ = 0;
  int initialized_ = 0;
};
