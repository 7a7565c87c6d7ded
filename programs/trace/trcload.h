// Loading a trace (live buffer or binary trace file), the checks of a trace file image, the
// output sinks of the tool and the information block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Where the tool's output goes: a C stream, a string (tests) or nowhere (fuzzing).
class TrcSink {
public:
  virtual ~TrcSink() = default;
  // Writes all bytes; false when the write failed.
  virtual bool write(const char *data, size_t length) = 0;
  bool write(const std::string &s) { return write(s.data(), s.size()); }
  // Formats (bounded at 1023 characters, typed arguments only) and writes.
  bool print(const char *format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
};

class TrcFileSink : public TrcSink {
public:
  explicit TrcFileSink(FILE *stream) : stream_(stream) {}
  bool write(const char *data, size_t length) override;

private:
  FILE *stream_;
};

class TrcStringSink : public TrcSink {
public:
  bool write(const char *data, size_t length) override {
    text.append(data, length);
    return true;
  }
  std::string text;
};

class TrcNullSink : public TrcSink {
public:
  bool write(const char *, size_t) override { return true; }
};

// A loaded trace: the 2812-byte header followed by the record area, as one private copy (of the
// file, or of the live buffer taken under the trace mutex). The formatter walks this copy with
// local state and never writes into the live buffer.
struct TrcLoaded {
  std::vector<uint8_t> image;  // header + record area (area may be empty for inf)
  uint32_t areaSize = 0;       // bytes of record area in `image`
  bool live = false;
  const uint8_t *header() const { return image.data(); }
  const uint8_t *area() const { return image.data() + 2812; }
};

// Checks the image of a binary trace file. Returns 0, 405 (not a trace file: too short for the
// header, or wrong eye-catcher) or 406 (format marker not 2816; *version gets the file's version
// text). A dump shorter than its header's record area passes: it is read as far as it goes.
int trcCheckImage(const uint8_t *data, size_t size, std::string *version);

// Loads the live buffer (source "-") or a binary trace file. `formatting` is true for fmt/flw
// (the records are needed), false for inf (the header is enough for the live buffer).
// Every failure prints its message and ends the program (throws TrcExit with code 1).
TrcLoaded trcReadTrace(const char *source, bool formatting);
// Reads a binary trace file into `loaded`; the same failures as trcReadTrace.
void trcReadTraceFile(const char *name, TrcLoaded &loaded);

// Prints the information block of a 2812-byte header.
bool trcInfo(const uint8_t *header, TrcSink &out);

// A 32-bit field of a header image at byte offset `offset` (little-endian).
int32_t trcHeaderField(const uint8_t *header, size_t offset);

// The output stream a command writes to: standard output when `dest` is null, otherwise the
// file `dest` opened for writing (created or truncated) and close-on-exec, so no program the
// tool starts inherits it. Ends the program with the "cannot create" message when it cannot
// be opened. The caller closes a returned file (not standard output) and checks the close.
FILE *trcOpenOutput(const char *dest);
