// Resource keys, the texts that name shared operating-system resources (OsClResourceKeyABase,
// OsClResourceKeySemaphore).
#pragma once

// "prefix:name" or "prefix:name:suffix" in a 256-character field; the name part is addressable.
// Texts that do not fit are cut at 255 characters.
class OsClResourceKeyABase {
public:
  static constexpr unsigned kMaxKey = 255;

  OsClResourceKeyABase(const char *prefix, const char *name, const char *suffix = nullptr);
  OsClResourceKeyABase(const OsClResourceKeyABase &other);
  OsClResourceKeyABase &operator=(const OsClResourceKeyABase &other);
  virtual ~OsClResourceKeyABase() = default;

  // Appends ':' (when the key is not empty) and `text`.
  void add(const char *text);
  // True when `text` begins with the whole key text.
  bool matches(const char *text) const;

  const char *getKey() const { return key_; }
  unsigned getLength() const { return length_; }
  // The name part: from the name's first character to the end of the key.
  const char *getName() const { return key_ + nameOffset_; }

private:
  void append(const char *text);

  unsigned length_ = 0;
  char key_[kMaxKey + 1] = {};
  unsigned nameOffset_ = 0;
};

// A semaphore's key: "SEM32:name" or "SEM32:name:suffix". Creates no system object.
class OsClResourceKeySemaphore : public OsClResourceKeyABase {
public:
  explicit OsClResourceKeySemaphore(const char *name, const char *suffix = nullptr)
      : OsClResourceKeyABase("SEM32", name, suffix) {}
};
