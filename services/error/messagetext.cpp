// Message texts by number from the engine's message module, client return codes, and the small
// utilities of the procedural modules (base41, decimal conversions, the two sorts).
//
// Message modules are read through the common library's message catalogue (OsClMessageCatalog):
// IMessageText opens the module, formats one message in language 1033 and closes the module
// again, with the operator-new failure handler suspended, so that a shortage of memory gives the
// fall-back text and never a second exception.
//
// Inserts: %1 ... %9 take insert k; an insert that was not given is an empty text (and blanks
// it leaves at the end are dropped); %% gives '%'. Output is bounded by the caller's buffer.
//
// Sorts: quicksort without recursion over an explicit stack of pending ranges. The larger part is
// pushed and the smaller part is processed next, so the stack never holds more than log2(count)
// ranges; the stack has room for 32, enough for every int count.
#include "services/error/messagetext.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "services/error/newhandler.h"
#include <string>

#include "common/console/msgcat.h"
#include "common/fs/filename.h"

namespace {

char *duplicate(const char *text) {
  size_t len = std::strlen(text);
  char *copy = static_cast<char *>(std::malloc(len + 1));
  if (copy) std::memcpy(copy, text, len + 1);
  return copy;
}

} // namespace

unsigned long qsxFormatModuleMessage(const char *module, unsigned long number,
                                     const char *const *inserts, unsigned long insertCount,
                                     char *out, unsigned long size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!module || size < 2) return 0;
  OsClMessageCatalog catalog{OsClFilename(module)};
  if (!catalog.hasModule()) return 0;
  // Inserts that were not given are empty texts, so that a text's unused %n leave no mark.
  const char *args[OsClMessage::kMaxInserts];
  for (unsigned long i = 0; i < OsClMessage::kMaxInserts; ++i)
    args[i] = (i < insertCount && inserts && inserts[i]) ? inserts[i] : "";
  if (!catalog.formatMessage(number, args, out, size - 1)) {
    out[0] = '\0';
    return 0;
  }
  unsigned long n = static_cast<unsigned long>(std::strlen(out));
  // Blanks that an empty insert left at the end are dropped.
  while (n > 0 && out[n - 1] == ' ') out[--n] = '\0';
  return n;
}

IMessageText::IMessageText(unsigned long number, const char *module, const char *insert1,
                           const char *insert2, const char *insert3, const char *insert4,
                           const char *insert5, const char *insert6, const char *insert7,
                           const char *insert8, const char *insert9) {
  QSXNewHandlerSuspension suspended;
  if (module) {
    const char *all[9] = {insert1, insert2, insert3, insert4, insert5,
                          insert6, insert7, insert8, insert9};
    unsigned long count = 0;
    while (count < 9 && all[count]) ++count;
    char buffer[512];
    try {
      unsigned long n = qsxFormatModuleMessage(module, number, all, count, buffer, sizeof buffer);
      if (n > 0) {
        while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = '\0';
        text_ = duplicate(buffer);
        loaded_ = text_ != nullptr;
      }
    } catch (const std::bad_alloc &) {
      // Memory is short while loading: the text falls back below.
    }
  }
  if (!text_) text_ = duplicate(QSX_NO_MESSAGE_TEXT);
}

IMessageText::IMessageText(const IMessageText &other)
    : text_(other.text_ ? duplicate(other.text_) : nullptr), loaded_(other.loaded_) {}

IMessageText &IMessageText::operator=(const IMessageText &other) {
  if (this != &other) {
    char *copy = other.text_ ? duplicate(other.text_) : nullptr;
    std::free(text_);
    text_ = copy;
    loaded_ = other.loaded_;
  }
  return *this;
}

IMessageText::~IMessageText() { std::free(text_); }

void IMessageText::setDefaultText(const char *text) {
  if (!text || loaded_) return;
  char *copy = duplicate(text);
  if (!copy) return;
  std::free(text_);
  text_ = copy;
}

unsigned long map_rc(unsigned long rc) {
  static const struct {
    unsigned short engine, client;
  } table[] = {
      {1, 9},     {2, 10},    {3, 8},     {101, 12},  {102, 72},  {103, 71},  {104, 47},
      {106, 75},  {107, 76},  {108, 66},  {109, 74},  {111, 22},  {112, 73},  {113, 61},
      {114, 45},  {115, 80},  {116, 7},   {117, 63},  {118, 96},  {119, 60},  {120, 64},
      {121, 43},  {130, 74},  {198, 9},   {202, 97},  {203, 98},  {204, 70},  {205, 85},
      {206, 67},  {207, 65},  {209, 58},  {210, 57},  {211, 55},  {212, 56},  {213, 33},
      {214, 62},  {215, 74},  {216, 17},  {218, 41},  {219, 18},  {220, 18},  {221, 31},
      {222, 91},  {223, 90},  {224, 92},  {225, 93},  {226, 89},  {227, 94},  {228, 95},
      {229, 88},  {230, 112}, {231, 113}, {240, 86},  {299, 49},  {302, 77},  {303, 78},
      {125, 52},
  };
  for (const auto &e : table)
    if (e.engine == rc) return e.client;
  return 32;
}

void base41(char *buffer, int value, int digits) {
  static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ#";
  if (!buffer || digits <= 0) return;
  unsigned long v = value < 0 ? 0 : static_cast<unsigned long>(value);
  for (int i = digits - 1; i >= 0; --i) {
    buffer[i] = alphabet[v % 37];
    v /= 37;
  }
}

char *oss_ltoa(char *buffer, long value) {
  std::snprintf(buffer, 21, "%ld", value);
  return buffer;
}

char *oss_itoa(char *buffer, int value) {
  std::snprintf(buffer, 12, "%d", value);
  return buffer;
}

namespace {

// Quicksort over indices [0, count) through an element accessor: less(i, j), swap(i, j),
// setPivot(i) and pivotLess(i) / lessPivot(i) compare with the saved pivot.
template <class Ops> void quicksort(int count, Ops &ops) {
  struct Range {
    int lo, hi;
  };
  Range stack[32];
  int top = 0;
  int lo = 0, hi = count - 1;
  for (;;) {
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      ops.setPivot(mid);
      int i = lo, j = hi;
      while (i <= j) {
        // The bounds keep an inconsistent comparison from running off the range.
        while (i < hi && ops.lessPivot(i)) ++i;
        while (j > lo && ops.pivotLess(j)) --j;
        if (i <= j) {
          if (i != j) ops.swap(i, j);
          ++i;
          --j;
        }
      }
      // Parts [lo, j] and [i, hi]: push the larger, go on with the smaller.
      if (j - lo < hi - i) {
        if (i < hi) stack[top++] = {i, hi};
        hi = j;
      } else {
        if (lo < j) stack[top++] = {lo, j};
        lo = i;
      }
    }
    if (top == 0) break;
    --top;
    lo = stack[top].lo;
    hi = stack[top].hi;
  }
}

struct PointerOps {
  char **a;
  int (*cmp)(const char *, const char *);
  const char *pivot = nullptr;
  void setPivot(int i) { pivot = a[i]; }
  bool lessPivot(int i) const { return cmp(a[i], pivot) < 0; }
  bool pivotLess(int i) const { return cmp(pivot, a[i]) < 0; }
  void swap(int i, int j) {
    char *t = a[i];
    a[i] = a[j];
    a[j] = t;
  }
};

struct ElementOps {
  char *base;
  size_t width;
  int (*cmp)(const void *, const void *);
  char *pivot; // first scratch element
  char *tmp;   // second scratch element (swap buffer)
  char *at(int i) const { return base + static_cast<size_t>(i) * width; }
  void setPivot(int i) { std::memcpy(pivot, at(i), width); }
  bool lessPivot(int i) const { return cmp(at(i), pivot) < 0; }
  bool pivotLess(int i) const { return cmp(pivot, at(i)) < 0; }
  void swap(int i, int j) {
    std::memcpy(tmp, at(i), width);
    std::memcpy(at(i), at(j), width);
    std::memcpy(at(j), tmp, width);
  }
};

} // namespace

void QSXQSRT1(char **array, int count, int (*compare)(const char *, const char *)) {
  if (!array || !compare || count < 2) return;
  PointerOps ops{array, compare};
  quicksort(count, ops);
}

int qsxqsrt(void *base, int count, int width, int (*compare)(const void *, const void *)) {
  if (!base || !compare || width <= 0 || count < 0) return 0;
  if (count < 2) return 1;
  char *scratch = static_cast<char *>(std::malloc(static_cast<size_t>(width) * 2));
  if (!scratch) return 0;
  ElementOps ops{static_cast<char *>(base), static_cast<size_t>(width), compare, scratch,
                 scratch + width};
  quicksort(count, ops);
  std::free(scratch);
  return 1;
}
