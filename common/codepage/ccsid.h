// The coded character set identifier CoClCCSID and its table of known code pages.
#pragma once
#include <cstdint>

// One row of the code-page table: the CCSID, the name under which the platform conversion
// service opens the code page that the row carries, and the row's flags.
struct CoCodePageRow {
  uint32_t ccsid;
  const char *name;
  uint32_t flags;
};

// Flag bits of a code-page row.
enum : uint32_t {
  CO_CPFLAG_ASCII = 1,
  CO_CPFLAG_EBCDIC = 2,
  CO_CPFLAG_DBCS = 4,
  CO_CPFLAG_UNICODE = 64
};

// The code-page table: coCodePageTableSize rows sorted by ascending CCSID; row 0 is the unknown
// row (CCSID 0, "???", no flags). Static data; any thread may read it.
extern const CoCodePageRow coCodePageTable[];
extern const unsigned coCodePageTableSize;

// A CCSID with its row of the code-page table. The row is resolved on first use (binary search
// on the CCSID); a CCSID that no row has gets the unknown row. The queries never fail. Not
// thread-safe for one object that is first queried by two threads at once (the lazy row);
// distinct objects are independent.
class CoClCCSID {
public:
  // CCSID numbers; the value of each enumerator is the number itself. Any 16-bit number can be
  // given as CoEnCCSID(n).
  enum CoEnCCSID : uint16_t {
    CCSID_UNKNOWN = 0,
    CCSID_EBCDIC_US = 37,
    CCSID_EBCDIC_INTERNATIONAL = 500,
    CCSID_ISO_8859_1 = 819,
    CCSID_PC_LATIN1 = 850,
    CCSID_UTF8 = 1208,
    CCSID_UCS2 = 13488,
    CCSID_UCS2_BIG_ENDIAN = 65500,
    CCSID_UCS2_LITTLE_ENDIAN = 65501
  };

  // CCSID 0, no row (not valid).
  CoClCCSID() = default;
  // The number; the row is resolved on first use.
  CoClCCSID(CoEnCCSID ccsid) : ccsid_(ccsid) {}
  // From a decimal number ("1252") or a row name compared without case ("ibm850"). A text that
  // names no row gets the unknown row and the number that starts at its first digit (0 when it
  // has none). A null text gives CCSID 0.
  explicit CoClCCSID(const char *text);

  // The CCSID number.
  uint16_t getCCSID() const { return ccsid_; }
  // The row's name ("???" for the unknown row). The text is static.
  const char *getName() const;
  // Nonzero when the row has flag 1 (ASCII-based), 2 (EBCDIC-based) or 4 (double-byte).
  int isASCII() const;
  int isEBCDIC() const;
  int isDBCS() const;
  // Nonzero when the row has flag 64 (Unicode).
  int isUnicode() const;
  // True when the CCSID is not 0 and the row is not the unknown row.
  bool isValid() const;
  // 13488 or 65501 (UCS-2, low byte first).
  bool isUnicodeLittleEndian() const;
  // 65500 (UCS-2, high byte first).
  bool isUnicodeBigEndian() const;

  // Equal numbers, or equal after 65501 is read as 13488 on either side.
  bool operator==(CoEnCCSID other) const;
  bool operator!=(CoEnCCSID other) const { return !(*this == other); }

  // The CCSID of a two-byte byte-order mark: 0xFE 0xFF gives 65500, 0xFF 0xFE 65501, anything
  // else (or null) 0. REQUIRES: two readable bytes at `mark` when it is not null.
  static uint16_t getCCSIDForUCS2EndianId(const char *mark);

  // Resolves the row by binary search on the CCSID (the unknown row when none has it).
  void determineName();

  // The row (resolving it first); never null.
  const CoCodePageRow &row() const;

private:
  uint16_t ccsid_ = 0;
  mutable const CoCodePageRow *row_ = nullptr;
};

// The row of `ccsid` by binary search of the code-page table, or null when no row has it.
const CoCodePageRow *coFindCodePageRow(uint32_t ccsid);
