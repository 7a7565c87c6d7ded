// Test support: the client's side of the opening of a TCP/IP conversation over a client
// endpoint, and the secret of an instance.
#pragma once
#include <cstring>
#include <string>

#include "common/os/socket.h"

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
  // The proof is made for the address and port the connection reached (the transport keeps the
  // descriptor in the first word of its block).
  int fd = -1;
  std::memcpy(&fd, c.get_handlePointer(), 4);
  return qsxAuthAnswer(in, out, secret, osSocketEndpoint(fd, false));
}

// The secret of the instance at `dir` ("" when it has no readable key file).
inline std::string instanceSecretOf(const std::string &dir) {
  std::string secret;
  if (qsxReadKeyFile(dir + QSX_INSTANCE_KEY_FILE, secret) != 0) secret.clear();
  return secret;
}

