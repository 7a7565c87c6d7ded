// Shared secrets of a service: random bytes from the system, HMAC-SHA256, a comparison in
// constant time, and the key files that hold a secret (64 hexadecimal digits and a newline).
#pragma once
#include <cstddef>
#include <string>

// Length of a secret and of an HMAC-SHA256 value, in bytes.
const size_t QSX_SECRET_SIZE = 32;
const size_t QSX_MAC_SIZE = 32;

// Fills `out` with `n` bytes of the system's random source; false (errno set) when it fails.
[[nodiscard]] bool qsxRandomBytes(void *out, size_t n);
// HMAC-SHA256 of `data` under `key` into `out` (QSX_MAC_SIZE bytes); false for an empty key
// (then `out` is zeroed).
[[nodiscard]] bool qsxHmacSha256(const std::string &key, const void *data, size_t n,
                                 unsigned char out[QSX_MAC_SIZE]);
// Overwrites n bytes of a secret or of a value made from one (a wipe the compiler keeps).
void qsxWipe(void *p, size_t n);
inline void qsxWipe(std::string &s) {
  if (!s.empty()) qsxWipe(&s[0], s.size());
}
// True when the n bytes are equal; the time taken does not depend on where they differ.
bool qsxSameBytes(const void *a, const void *b, size_t n);

// Reads the key file at `path` into `secret` (QSX_SECRET_SIZE bytes): 0; the errno value when it
// cannot be opened or read (ENOENT, EACCES, ...); EINVAL when it holds anything but 64
// hexadecimal digits with an optional newline. Only a regular file that other users cannot
// write is read: a link is not followed (ELOOP), anything else (a FIFO, a device, a directory)
// is ENODEV, opened without waiting; a file writable by others, or with `owner` >= 0 one whose
// owner is another user id (QSX_KEY_OWNER_SELF: this process's effective user), is EPERM. On
// failure `fault` (when given) tells what is wrong with the file, for a message that names it.
const long QSX_KEY_OWNER_ANY = -1;
const long QSX_KEY_OWNER_SELF = -2;
int qsxReadKeyFile(const std::string &path, std::string &secret, long owner = QSX_KEY_OWNER_ANY,
                   std::string *fault = nullptr);
// What makes the file at `path` unfit to hold this process's settings or its instance, by the
// rules for key files: "" when it is a regular file (never a symbolic link) of this process's
// effective user (or of root) that other users cannot write, and when there is nothing at `path`
// (its reader reports that as before); else the fault ("is a symbolic link", "is owned by user
// 65534, not by user 0", "is writable by other users", "is not a regular file"), for a message
// that names the file. With `directory`, the same for a directory (followed through links):
// one that other users can write could have any of its files replaced. Without `groupMayWrite`
// a file its group can write is a fault too ("is writable by its group"): a client's profile,
// which names the service its client goes to.
std::string qsxTrustedFileFault(const std::string &path, bool directory = false,
                                bool groupMayWrite = true);
// The mode of a client's profile ("kovcl.dat", "kovcl.ini") when it is made: the owner alone
// writes it.
const unsigned QSX_CLIENT_PROFILE_MODE = 0640;
// Writes `secret` as a key file at `path` with `mode` (whole-file rewrite: a temporary beside
// it, synced and renamed; the mode is set regardless of the umask): 0 or an errno value.
int qsxWriteKeyFile(const std::string &path, const std::string &secret, unsigned mode);
// Makes sure a key file exists at `path`: one that is there already (valid or not) is kept;
// otherwise a fresh random secret is written with `mode`. Processes that make it at the same
// time all end with the one made first (it is never replaced). 0 or an errno value.
int qsxEnsureKeyFile(const std::string &path, unsigned mode);

// The part a name secret adds to the name of a shared object, so that only those who can read
// the secret can foresee the name: '.' and the first QSX_NAME_TAG_BYTES bytes of the
// HMAC-SHA256 of `text` under `secret` in lower-case hexadecimal; "" for an empty secret.
const size_t QSX_NAME_TAG_BYTES = 12;
std::string qsxNameTag(const std::string &secret, const std::string &text);
