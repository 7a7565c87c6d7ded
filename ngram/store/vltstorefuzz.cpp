// Fuzz entry of the storage layer: the input, split in two, becomes the key file and the posting
// file of a primary part "fz" in a private directory under the system's temporary directory;
// the part goes through header reading, lookups, cursors with skip tables and verification.
// Answers 0; a fault shows as a crash or a sanitizer report.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "ngram/store/vltmaint.h"
#include "ngram/store/vltpost.h"

namespace {

// The private directory lives as long as the process: the part files made in it and the
// directory itself go when the process ends, so repeated runs leave nothing under the temporary
// directory.
struct FuzzDir {
  std::string path;
  std::set<std::string> files;
  ~FuzzDir() {
    if (path.empty()) return;
    for (const std::string &f : files) (void)coSysCalls().unlink(f.c_str());
    (void)coSysCalls().rmdir(path.c_str());
  }
};

}  // namespace

int vltStoreFuzzEntry(const uint8_t *data, size_t size) {
  static FuzzDir fuzzDir;
  const std::string &dir = fuzzDir.path;
  if (dir.empty()) {
    std::string tmp;
    VLT_STATUS s;
    vlt_StatusClear(&s);
    const char *base = std::getenv("TMPDIR");
    const std::string parent(base && *base ? base : "/tmp");
    if (vlt_MakeTempFile(&tmp, parent.c_str(), &s) != 0) return 0;
    (void)CoPlainFile::remove(tmp.c_str());
    if (coSysCalls().mkdir((tmp + ".d").c_str(), 0700) != 0) return 0;
    fuzzDir.path = tmp + ".d";
  }
  size_t keyLen = size >= 2 ? (static_cast<size_t>(data[0]) << 8 | data[1]) : 0;
  if (size >= 2) {
    data += 2;
    size -= 2;
  }
  if (keyLen > size) keyLen = size;
  VLT_INDEXFILES f;
  VLT_STATUS s;
  vlt_StatusClear(&s);
  if (vlt_SetIndexName(&f, "fz", dir.c_str(), 0, 0, vlt_TextLetters, &s) != 0) return 0;
  const uint8_t *parts[2] = {data, data + keyLen};
  size_t lens[2] = {keyLen, size - keyLen};
  for (int file = 0; file < 2; ++file) {
    const std::string name = vlt_MakeFileName(&f, file);
    fuzzDir.files.insert(name);
    CoPlainFile out;
    if (out.open(name.c_str(), CoPlainFile::kCreate) != 0) return 0;
    if (lens[file] && !out.writeAt(parts[file], lens[file], 0)) return 0;
    (void)out.close();
  }
  VLT_OPENPART p;
  p.files = std::move(f);
  if (vlt_OpenPart(&p, &s) == 0) {
    uint8_t key[6] = {0x41, 0x02, 0x42, 0x02, 0, 0};
    VltPattEntry e;
    int32_t n;
    VLT_STATUS t;
    vlt_StatusClear(&t);
    if (vlt_FindPattern(key, &p, &e, &n, &t) == 0 && n >= 0 && e.kind == 'F') {
      VLT_POSTCURSOR c;
      if (vlt_PostCurOpen(&p.files, &c, e, 0, &t) == 0)
        for (int i = 0; i < 64 && !c.end && t.retcode == 0; ++i) {
          if (vlt_PostCurSeekDoc(&p.files, &c, c.doc + 1, &t) != 0) break;
          while (vlt_PostCurReadOne(&p.files, &c, false, &t) == 1) {
          }
        }
    }
    vlt_StatusClear(&t);
    for (int num = 0; num < 3; ++num) {
      if (vlt_FindNumberPattern(num, &p, &e, &n, &t) != 0 || n < 0 || e.kind != 'D') continue;
      VLT_POSTCURSOR c;
      if (vlt_PostCurOpen(&p.files, &c, e, 0, &t) != 0) break;
      if (vlt_PostCurLoadSkip(&p.files, p.hdr, num, VLT_SPECIALS + n, &c, &t) != 0) break;
      (void)vlt_PostCurSeekDoc(&p.files, &c, 1000, &t);
    }
  }
  vlt_CloseIndexFiles(&p.files, &s);
  VLT_DOCINFO info;
  VLTverifyIndex("fz", dir.c_str(), nullptr, 0x48, &info, &s);
  return 0;
}
