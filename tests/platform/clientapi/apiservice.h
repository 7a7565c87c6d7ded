// Test support of the client API tests: a client configuration "kovcl.dat" in a temporary
// directory named by KOVCONFIGCL, and helpers that start and end sessions.
#pragma once
#include <stdlib.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clientapi/kovapi.h"
#include "platform/transports/auth.h"
#include "platform/transports/frame.h"
#include "services/config/secret.h"
#include "services/records/config.h"
#include "tests/support/testutil.h"

// One record of the client configuration.
struct ApiServiceRecord {
  ApiServiceRecord(std::string n, QSXCommType t, std::string id, std::string path,
                   std::string key = "")
      : name(std::move(n)), type(t), applicationID(std::move(id)), instancePath(std::move(path)),
        secret(std::move(key)) {}
  std::string name;
  QSXCommType type;
  std::string applicationID;  // port or socket name
  std::string instancePath;   // the local transport's instance directory
  std::string secret;         // the client's copy of a TCP/IP service's key ("" none)
};

// The secret the scripted TCP/IP services of the tests hold.
inline std::string apiTestSecret() { return std::string(32, '\x5a'); }

// Writes "kovcl.dat" with the records (and the key copies of those that carry a secret) and points
// KOVCONFIGCL at it while it lives.
class ApiClientConfig {
public:
  explicit ApiClientConfig(const std::vector<ApiServiceRecord> &records) {
    const char *old = getenv("KOVCONFIGCL");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("KOVCONFIGCL", dir_.path().c_str(), 1);
    QSXCfgFile file(QSXLocation(dir_.path().c_str()), "kovcl.dat");
    file.create();
    for (const ApiServiceRecord &r : records) {
      QSXCfgEntry e;
      e.set_serviceName(r.name.c_str());
      e.set_commType(r.type);
      e.set_applicationID(r.applicationID.c_str());
      e.set_instancePath(r.instancePath.c_str());
      EXPECT_EQ(file.write(e), 1);
      if (!r.secret.empty()) {
        std::string name = r.name;
        for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(qsxWriteKeyFile(dir_.path() + qsxClientKeyFileName(name), r.secret,
                                  QSX_CLIENT_KEY_MODE),
                  0);
      }
    }
    file.close();
  }
  ~ApiClientConfig() {
    if (hadOld_)
      setenv("KOVCONFIGCL", old_.c_str(), 1);
    else
      unsetenv("KOVCONFIGCL");
  }

private:
  KovTempDir dir_{"kovcl"};
  bool hadOld_ = false;
  std::string old_;
};

// The start request of a service name (item 11).
inline std::string apiStartRequest(const std::string &service) {
  return QSXRequestWriter().item(11, service).bytes();
}

inline int32_t apiStart(const std::string &service, QSXHANDLE &session) {
  const std::string r = apiStartRequest(service);
  int32_t diag = 0;
  return QSXSTARTSESSION(static_cast<int32_t>(r.size()), r.data(), &session, &diag);
}
