// ZylClResourceManager: the text-analysis framework's one resource manager of the process, which
// knows the data location (where plug-ins find their dictionaries) and the work location.
#pragma once
#include <string>

#include "common/fs/filename.h"

// One per process, created by createInstance and removed by deleteInstance. The process is
// single-threaded as far as the framework goes: one thread creates, uses and deletes it.
class ZylClResourceManager {
public:
  // Creates the instance for the product and component names ("KWE", "kov") and answers it;
  // when it exists already, answers the existing one unchanged.
  static ZylClResourceManager &createInstance(const char *product, const char *component);
  // The instance; throws ZylClException 2001 when none exists.
  static ZylClResourceManager &getInstance();
  static bool hasInstance();
  // Removes the instance (nothing when there is none). References to it become invalid.
  static void deleteInstance();

  void setNewLocationData(const OsClLocation &location) { data_ = location; }
  void setNewLocationWork(const OsClLocation &location) { work_ = location; }
  const OsClLocation &getLocationData() const { return data_; }
  const OsClLocation &getLocationWork() const { return work_; }
  const std::string &getProduct() const { return product_; }
  const std::string &getComponent() const { return component_; }

  ZylClResourceManager(const ZylClResourceManager &) = delete;
  ZylClResourceManager &operator=(const ZylClResourceManager &) = delete;

private:
  ZylClResourceManager(const char *product, const char *component)
      : product_(product ? product : ""), component_(component ? component : "") {}
  std::string product_;
  std::string component_;
  OsClLocation data_;
  OsClLocation work_;
};
