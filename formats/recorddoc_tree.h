// Internal to the record-structured document reader: the bounded record reader, the document
// tree and the renderer with its layout engine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QSXParserBuffer;

namespace qsxrcd {

// Thrown inside the reader for a damaged document; the entry turns it into "CD803".
struct Broken {};
[[noreturn]] void broken();

// Text blocks nest at most this deep (cells, frames, notes, entries, header and footer).
const int kMaxDepth = 8;

struct Block;
using BlockPtr = std::shared_ptr<Block>;

struct Field {
  uint8_t type = 0;
  uint16_t flags = 0;
  std::string text;
};

// Something an attribute run or set contributes at a text position.
struct Action {
  enum Kind { kField, kNote, kEmbed, kHeader, kFooter, kStyleChange, kSetReference };
  Kind kind = kField;
  uint32_t pos = 0;
  std::string text; // note label, style name
  Field field;
  BlockPtr block;
  uint16_t set = 0;
};

struct AttributeSet {
  uint16_t parent = 0xFFFF;
  uint16_t language = 0;
  std::vector<Action> actions;
};

struct Node {
  enum Kind { kParagraph, kImage, kObject, kTable, kEntry, kSection };
  Kind kind = kParagraph;
  uint16_t style = 0;
  std::string text;   // paragraph text, image name, section's first string
  std::string second; // section's second string
  std::vector<Field> fields;
  std::vector<Action> actions;
  std::vector<uint8_t> widths;
  std::vector<std::vector<BlockPtr>> rows;
  uint8_t tabDistance = 0;
  BlockPtr block;
};

struct Block {
  std::vector<Node> nodes;
};

struct PageStyle {
  std::string name;
  BlockPtr header, footer;
};

struct DocumentInfo {
  std::string strings[7];
  std::vector<std::pair<std::string, std::string>> fields;
};

// What the records of one document share.
struct Context {
  uint16_t version = 0;
  uint8_t documentSet = 0;
  uint8_t groupBase[7] = {0, 0, 0, 0, 0, 0, 0};
  uint32_t noteNumber = 0;
  std::vector<AttributeSet> sets;
  uint32_t setsUsable = 0; // sets that paragraphs may reference (0 while the table is read)
};

// A bounded cursor over one record's data; every get past the end throws Broken.
class RecReader {
public:
  RecReader(Context *ctx, const uint8_t *p, size_t n) : ctx_(ctx), p_(p), e_(p + n) {}
  size_t left() const { return static_cast<size_t>(e_ - p_); }
  Context &ctx() { return *ctx_; }
  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  const uint8_t *bytes(size_t n);
  // A string (length by version), keeping at most min(capacity, 255) bytes.
  std::string str(size_t capacity);
  // A count (width by version) whose entries take at least `smallest` bytes each.
  uint32_t count(size_t smallest);
  // The next record inside this one: its type and a reader over its data.
  RecReader record(unsigned &type);
  // The next record, which must be of type `expected`.
  RecReader record(unsigned expected, bool);

private:
  Context *ctx_;
  const uint8_t *p_;
  const uint8_t *e_;
};

BlockPtr parseBlockBody(RecReader r, int depth);
uint16_t languageOf(uint16_t id, uint16_t current);

// Writes the tree as text (recordlayout.cpp).
class Renderer {
public:
  Renderer(QSXParserBuffer &output, Context &ctx, uint16_t ccsid, uint16_t language);
  ~Renderer();
  Renderer(const Renderer &) = delete;
  Renderer &operator=(const Renderer &) = delete;

  void block(const Block &b);
  void framedBlock(const Block &b);
  void topLevelActions(const std::vector<Action> &actions);
  void setStyles(std::vector<PageStyle> styles);
  void info(const DocumentInfo &info);
  void finish();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace qsxrcd
