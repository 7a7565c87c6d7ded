// The trace control tool's name tables (products, event types, components, functions), the
// data formats of the record levels, and the data callback of the system's own product.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// A bounded output text: appends never take it beyond its capacity (the rest is cut).
struct TrcOut {
  std::string text;
  size_t capacity = 0;

  explicit TrcOut(size_t cap) : capacity(cap) {}
  size_t remaining() const { return capacity > text.size() ? capacity - text.size() : 0; }
  // Appends at most remaining() bytes of [data, data + length); answers the bytes appended.
  size_t append(const char *data, size_t length);
  size_t append(const char *text0) { return append(text0, std::char_traits<char>::length(text0)); }
  size_t append(const std::string &s) { return append(s.data(), s.size()); }
};

// A data format of one record level: a format text and the data bytes it consumes (above 0:
// that many bytes, read as 32-bit little-endian fields, one per conversion; -1: the data is a
// zero-terminated text; 0: nothing to format).
struct TrcDataFormat {
  const char *format = "";
  int length = 0;
};

// Builds the tables (they are constant in this program). 0, or -1 with the last reason 13 when
// memory runs out.
int trcLoadTranslation();

// The index of a product id in the product list (product 0 -> 0, product 3 -> 1), -1 when the
// product is not in the list.
int trcProductIndex(unsigned product);
// The name of product index 0..255: "TRC", "KOV", "? " for the others.
const char *trcProductName(int productIndex);
// The event type name (13 characters, padded), component name (18 characters, padded) and
// function name (padded to its component's width) of product index 0..255; "? " where the
// table holds no name.
std::string trcEventTypeName(int productIndex, unsigned eventType);
std::string trcComponentName(int productIndex, unsigned component);
std::string trcFunctionName(int productIndex, unsigned component, unsigned function);
// The data formats: the record header format of the product and the event type's format.
TrcDataFormat trcProductFormat(int productIndex);
TrcDataFormat trcEventFormat(int productIndex, unsigned eventType);
// True when the product has a data callback for the component (trcFunctionData).
bool trcHasCallback(int productIndex, unsigned component);

// Formats `length` bytes of record data by a format text: every conversion takes the next
// 32-bit little-endian field ("%p" prints it as 8 hexadecimal digits); a conversion without a
// field left prints nothing. Never reads beyond `length`.
void trcFormatFields(const char *format, const uint8_t *data, size_t length, TrcOut &out);

// The data callback of the system's product: method names and texts of function traces.
// `data`/`length` is the record data still unconsumed; returns the bytes it consumed.
size_t trcFunctionData(unsigned eventType, unsigned function, int32_t tracePoint,
                       const uint8_t *data, size_t length, TrcOut &out);
// Copies one word of the data (leading white space skipped) and one space after it. Returns the
// bytes consumed and advances *data / *length, or 0 (nothing consumed, data unchanged) when a
// character that is not printable ends it or no word is left.
size_t trcCopyWord(TrcOut &out, const uint8_t **data, size_t *length);
