// Fuzz entries of the thesaurus's parsers of outside input: damaged dictionaries through the
// header, word and group reads, and definition files through the block reader. Each writes the
// input into files of a private directory under the system's temporary directory and answers 0;
// a fault shows as a crash or a sanitizer report.
#include "thesaurus/nuxtfuzz.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/base/coding.h"
#include "thesaurus/nuxtdict.h"
#include "thesaurus/nuxtparse.h"

namespace {

// A private directory for one run, removed with its files at the end of the run.
class FuzzDirectory {
public:
  FuzzDirectory() {
    const char *base = std::getenv("TMPDIR");
    const std::string root = std::string(base && *base ? base : "/tmp") + "/nuxtfuzz.";
    for (unsigned i = 0; i < 100 && path_.empty(); ++i) {
      std::string d = root + std::to_string(std::random_device{}());
      if (coSysCalls().mkdir(d.c_str(), 0700) == 0) path_ = d;
    }
  }
  ~FuzzDirectory() {
    if (path_.empty()) return;
    for (const std::string &f : files_) (void)CoPlainFile::remove(f.c_str());
    (void)coSysCalls().rmdir(path_.c_str());
  }
  FuzzDirectory(const FuzzDirectory &) = delete;
  FuzzDirectory &operator=(const FuzzDirectory &) = delete;
  const std::string &path() const { return path_; }
  void track(const std::string &file) { files_.push_back(file); }

private:
  std::string path_;
  std::vector<std::string> files_;
};

bool writeFile(const std::string &name, const uint8_t *data, size_t size) {
  CoPlainFile out;
  if (out.open(name.c_str(), CoPlainFile::kCreate) != 0) return false;
  if (size && !out.writeAt(data, size, 0)) return false;
  return out.close() == 0;
}

}  // namespace

int nuxtDictFuzzEntry(const uint8_t *data, size_t size) {
  FuzzDirectory fuzzDir;
  const std::string &dir = fuzzDir.path();
  if (dir.empty()) return 0;
  // Three u16 big-endian lengths split the rest into the word, word data and group files; the
  // remainder is the group data file.
  size_t lens[NUXT_FILES] = {0, 0, 0, 0};
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    lens[i] = at + 2 <= size ? load_u16be(data + at) : 0;
    at = at + 2 <= size ? at + 2 : size;
  }
  std::string names[NUXT_FILES];
  nuxt_MakePaths("fz", dir.c_str(), 0, names);
  for (int i = 0; i < NUXT_FILES; ++i) {
    fuzzDir.track(names[i]);
    const size_t n = i == 3 ? size - at : std::min(lens[i], size - at);
    if (!writeFile(names[i], data + at, n)) return 0;
    at += n;
  }
  NUXT_FILESET set;
  NUXT_STATUS st;
  nuxt_StatusClear(&st);
  if (nuxt_OpenFiles(&set, names, "rb", &st) == 0 && nuxt_ReadHeader(&set, nullptr, &st) == 0) {
    const uint32_t all = NUXT_WANT_KEY | NUXT_WANT_GROUPS | NUXT_WANT_RELATIONS;
    for (uint32_t n = 0; n < set.header.words && n < 512; ++n) {
      nuxt_StatusClear(&st);
      NuxtWord w;
      if (nuxt_ReadWord(&set, n, all, &w, &st) == 0) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < w.rec.keyLength; ++i) sum += w.key[i];
        for (uint32_t i = 0; i < w.rec.groups; ++i) sum += w.groups[i];
        for (uint32_t i = 0; i < w.rec.relations; ++i) sum += w.relations[i].word;
        (void)sum;
      }
    }
    for (uint32_t g = 0; g < set.header.groups && g < 512; ++g) {
      nuxt_StatusClear(&st);
      NuxtGroup grp;
      if (nuxt_ReadGroup(&set, g, NUXT_WANT_ENTRIES, &grp, &st) == 0) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < grp.rec.members + grp.rec.relWords; ++i)
          sum += grp.entries[i].word;
        (void)sum;
      }
    }
  }
  (void)nuxt_CloseFiles(&set, nullptr);
  return 0;
}

int nuxtDefinitionFuzzEntry(const uint8_t *data, size_t size) {
  FuzzDirectory fuzzDir;
  if (fuzzDir.path().empty()) return 0;
  const std::string name = fuzzDir.path() + "/def.txt";
  fuzzDir.track(name);
  if (!writeFile(name, data, size)) return 0;
  NUXT_FILEPARM fp = {};
  fp.kind = NUXT_FILE_KIND;
  fp.fname = name.c_str();
  NUXT_OPTION quiet = {};
  NUXT_TEXTREADER r;
  NUXT_STATUS st;
  nuxt_StatusClear(&st);
  if (nuxt_OpenText(&r, &fp, 5, "rb", &st) == 0) {
    for (int blocks = 0; blocks < 10000; ++blocks) {
      if (nuxt_ReadBlock(&r, &quiet, &st) != 0 || r.members == 0) break;
      uint32_t sum = 0;
      for (const NuxtBlockEntry &e : r.entries)
        for (uint32_t i = 0; i < e.length; ++i) sum += r.text[e.offset + i];
      (void)sum;
    }
  }
  (void)nuxt_CloseText(&r, nullptr);
  return 0;
}
