// QSXLingServices: the process's linguistic services. Until the text-analysis bridge is built
// this is only the constructor and destructor pair that the server environment needs.
#pragma once
#include "services/error/holders.h"

class QSXLingServices {
public:
  // Linguistic data path, work path, instance path.
  QSXLingServices(const QSXLocation &lingPath, const QSXLocation &workPath,
                  const QSXLocation &instancePath)
      : lingPath_(lingPath), workPath_(workPath), instancePath_(instancePath) {}
  QSXLingServices(const QSXLingServices &) = delete;
  QSXLingServices &operator=(const QSXLingServices &) = delete;
  ~QSXLingServices() = default;

  const QSXLocation &get_lingPath() const { return lingPath_; }
  const QSXLocation &get_workPath() const { return workPath_; }
  const QSXLocation &get_instancePath() const { return instancePath_; }

private:
  QSXLocation lingPath_;
  QSXLocation workPath_;
  QSXLocation instancePath_;
};
