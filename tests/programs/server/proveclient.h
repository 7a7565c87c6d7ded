// Test support: the client's side of the opening of a TCP/IP conversation over a client
// endpoint, and the secret of an instance.
#pragma once
#include <string>

#include "platform/transports/auth.h"
#include "platform/transports/comintf.h"
#include "services/config/secret.h"
#include "services/error/exception.h"

// The opening of a TCP/IP conversation over a client endpoint: the verdict's code (0 admitted),
// -1 when a transfer failed. `secret` null: a client without key.
inline int proveOver(QSXComInterface &c, const std::string *secret) {
  const QSXAuthRead in = [&](char *b, size_t n) {
    try {
      c.read(b, n);
      return true;
    } catch (const QSXException &) {
      return false;
    }
  };
  const QSXAuthWrite out = [&](const char *d, size_t n) {
    try {
      c.write(d, n);
      return true;
    } catch (const QSXException &) {
      return false;
    }
  };
  return qsxAuthAnswer(in, out, secret);
}

// The secret of the instance at `dir` ("" when it has no readable key file).
inline std::string instanceSecretOf(const std::string &dir) {
  std::string secret;
  if (qsxReadKeyFile(dir + QSX_INSTANCE_KEY_FILE, secret) != 0) secret.clear();
  return secret;
}

