// The framework's resource manager: a process-wide instance behind a static owner.
#include "platform/textanalysis/resource.h"

#include <memory>

#include "platform/textanalysis/errors.h"

namespace {
// Keeps at most one resource manager in a static owner. createInstance must precede getInstance,
// which throws while the owner is empty; deleteInstance destroys the manager, so references handed
// out earlier dangle.
std::unique_ptr<ZylClResourceManager> &instance() {
  static std::unique_ptr<ZylClResourceManager> owner;
  return owner;
}
}  // namespace

ZylClResourceManager &ZylClResourceManager::createInstance(const char *product,
                                                           const char *component) {
  std::unique_ptr<ZylClResourceManager> &owner = instance();
  // While a manager exists, a further call returns it and ignores the new product and component.
  if (!owner) owner.reset(new ZylClResourceManager(product, component));
  return *owner;
}

ZylClResourceManager &ZylClResourceManager::getInstance() {
  std::unique_ptr<ZylClResourceManager> &owner = instance();
  if (!owner) throw ZylClException(ZYL_ERR_NO_RESOURCE_MANAGER, "no resource manager");
  return *owner;
}

bool ZylClResourceManager::hasInstance() { return instance() != nullptr; }

void ZylClResourceManager::deleteInstance() { instance().reset(); }
