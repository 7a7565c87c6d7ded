// The layout engine and renderer of the record-structured document reader.
//
// Layout (writing text): a line is collected until it ends; its column is the line's indent
// plus its length. A tab advances to the next multiple of the tab distance with the fill
// character; a line feed ends the line (in single-line mode, inside table cells, it is a blank).
// When the column passes the right margin the line breaks at its last blank (a break after a
// blank, or after one of ",.;:-" followed by a blank): the head is written without trailing
// blanks and the rest continues; blanks and tabs at the start of a line after a break are
// skipped. With no blank on the line it is not broken (never inside a word). 0xFF is never
// written. Lines are joined by a line feed inside a paragraph; a paragraph closes after 64
// lines. Start values: indent 0, right margin 65, tabs every 8 columns, fill blank.
//
// Rendering: a paragraph writes its text (fields in place of byte 0x01, field and note labels
// of its attribute runs at their positions), then its notes, each on a line of its own: the
// label, a blank and the note's text, continuation lines indented by the label's length plus one
// (at most 40); then embedded blocks. At the top level a paragraph is closed after it; nested
// (notes, cells, frames) it only ends its line. Images write "<*IMAGE: name*>" (never broken)
// or " IMAGE ", objects " OLE ". A table writes one line per row: each cell is rendered alone in single-line
// mode with the right margin 256; a cell of one paragraph under 81 characters stands as it is,
// any other is written "# text #"; cells are padded to the column's width (the larger of the
// stored width and the column's widest cell in the whole table) and separated by a blank. Entries
// (45) are written with the right margin 65, the fill "." and their tab distance, then the previous
// values return. A frame renders its block alone (right margin 4 less than the space left) and
// draws a line of "#" as wide as the widest line plus four, each line as "# " text " #", and a
// closing line of "#". Document information and page-style changes write a separator line of 70
// "#".
//
// Character sets: the target set comes from the CCSID (437 3, 850 4, 860 5, 861 6, 863 7,
// 865 8). When the document set (3..8) differs from it, bytes from 0x80 (but 0xFF) go through a
// table built from the common code-page tables (through Unicode; "?" without an equivalent).
// With a document set of 3..8, byte 0x15 becomes 0xA7 (target set 1), 0xA4 (2), 0xF5 (4) or
// 0x8F (7). Other sets pass unchanged.
//
// Recursion: style changes inside a header or footer are not followed, blocks inside attribute
// set definitions reference no sets, and rendering depth is capped ("CD803" beyond it).
#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/codepage/tables.h"
#include "formats/parserbuffer.h"
#include "formats/rdrsupport.h"
#include "formats/recorddoc.h"
#include "formats/recorddoc_tree.h"
#include "services/error/reqparms.h"

namespace {
std::time_t (*g_clock)() = nullptr;
} // namespace

void setRecordDocumentClock(std::time_t (*clock)()) { g_clock = clock; }

namespace qsxrcd {

namespace {

const int kRenderDepth = 32;
const unsigned kParagraphLines = 64;
const std::string kSeparator(70, '#');
const char kHeldBlank = '\0'; // a blank that is no break point (line text holds no zero byte)

int setOfCcsid(uint16_t ccsid) {
  switch (ccsid) {
  case 437: return 3;
  case 850: return 4;
  case 860: return 5;
  case 861: return 6;
  case 863: return 7;
  case 865: return 8;
  default: return 0;
  }
}

uint16_t ccsidOfSet(int set) {
  static const uint16_t kCcsids[6] = {437, 850, 860, 861, 863, 865};
  return set >= 3 && set <= 8 ? kCcsids[set - 3] : 0;
}

// The byte table of one document: identity but for the conversion and the 0x15 rule.
void buildTable(int docSet, int targetSet, uint8_t table[256]) {
  for (int b = 0; b < 256; ++b) table[b] = static_cast<uint8_t>(b);
  if (docSet >= 3 && docSet <= 8 && docSet != targetSet && targetSet) {
    const CoSbcsTable *from = coFindSbcsTable(ccsidOfSet(docSet));
    const CoSbcsTable *to = coFindSbcsTable(ccsidOfSet(targetSet));
    if (from && to) {
      for (int b = 0x80; b < 0xFF; ++b) {
        uint16_t u = from->toUcs2[b];
        table[b] = '?';
        if (u == 0xFFFD) continue;
        for (int d = 0; d < 256; ++d)
          if (to->toUcs2[d] == u) {
            table[b] = static_cast<uint8_t>(d);
            break;
          }
      }
    }
  }
  if (docSet >= 3 && docSet <= 8) {
    switch (targetSet) {
    case 1: table[0x15] = 0xA7; break;
    case 2: table[0x15] = 0xA4; break;
    case 4: table[0x15] = 0xF5; break;
    case 7: table[0x15] = 0x8F; break;
    default: break;
    }
  }
}

std::string rtrim(const std::string &s) {
  size_t n = s.size();
  while (n && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

// The layout engine over the parser buffer, or capturing lines into a string (each line ends
// with '\n'; nothing is closed there).
class Layout {
public:
  Layout(QSXParserBuffer *out, std::string *capture, const uint8_t *table, uint16_t ccsid,
         uint16_t language)
      : out_(out), cap_(capture), table_(table), ccsid_(ccsid), language_(language) {}

  int indent = 0, right = 65, tab = 8;
  uint8_t fill = ' ';
  bool single = false;
  int nest = 0;

  // A byte of document text (converted by the document's table).
  void putText(uint8_t c) {
    if (c == '\t' || c == '\n' || c == 0xFF) return put(c);
    if (c < 0x20 && c != 0x15) c = ' ';
    put(table_[c]);
  }
  void putText(const std::string &s) {
    for (unsigned char c : s) putText(c);
  }
  // Document text that is never broken: its blanks stand as kHeldBlank until the line is
  // written.
  void putWhole(const std::string &s) {
    for (unsigned char c : s) {
      if (c == 0xFF) continue;
      if (c < 0x20 || c == ' ')
        c = kHeldBlank;
      else
        c = table_[c];
      skipBlanks_ = false;
      if (!started_) startLine(indent);
      append(static_cast<char>(c));
    }
    wrap();
  }

  void put(uint8_t c) {
    if (c == 0xFF) return;
    if (c == '\n') {
      if (!single) return lineEnd(true);
      c = ' ';
    }
    if (c == '\t') {
      if (skipBlanks_) return;
      if (!started_) startLine(indent);
      int step = tab > 0 ? tab : 1;
      int col = column();
      for (int n = step - col % step; n > 0; --n) append(static_cast<char>(fill));
      return wrap();
    }
    if (c == ' ' && skipBlanks_) return;
    skipBlanks_ = false;
    if (!started_) startLine(indent);
    append(static_cast<char>(c));
    if (column() > right) wrap();
  }

  void startLine(int at) {
    started_ = true;
    lineIndent_ = at;
  }

  // Ends the current line; an empty line is written only when `force`.
  void lineEnd(bool force) {
    if (started_ || force) emit(rtrim(line_));
    clearLine();
    started_ = false;
    skipBlanks_ = false;
  }

  // Ends the current line and writes a whole line as it is (no indent, no conversion).
  void rawLine(const std::string &s) {
    lineEnd(false);
    lineIndent_ = 0;
    emit(s);
  }

  // Ends a paragraph: its line, and at the top level the paragraph itself.
  void paragraphEnd() {
    lineEnd(false);
    if (nest == 0) closeParagraph();
  }

  void closeParagraph() {
    lineEnd(false);
    if (!out_) return;
    if (wrote_) rdrEndParagraph(*out_, language_, ccsid_);
    pendingNewline_ = false;
    wrote_ = false;
    lines_ = 0;
  }

private:
  int column() const { return lineIndent_ + static_cast<int>(line_.size()); }

  // Appends a byte to the line, keeping the last blank that may break it (one with text before
  // it), so no wrap rescans the line.
  void append(char c) {
    if (c == ' ') {
      if (hasText_) lastBlank_ = line_.size();
    } else {
      hasText_ = true;
    }
    line_ += c;
  }

  void clearLine() {
    line_.clear();
    lastBlank_ = std::string::npos;
    hasText_ = false;
  }

  void wrap() {
    if (column() <= right || lastBlank_ == std::string::npos) return;
    // Everything after the last blank holds no blank: it starts the next line.
    std::string rest = line_.substr(lastBlank_ + 1);
    emit(rtrim(line_.substr(0, lastBlank_)));
    clearLine();
    line_ = rest;
    hasText_ = !rest.empty();
    started_ = true;
    lineIndent_ = indent;
    skipBlanks_ = rest.empty();
  }

  void emit(const std::string &content) {
    std::string full =
        content.empty() ? content : std::string(static_cast<size_t>(lineIndent_), ' ') + content;
    for (char &c : full)
      if (c == kHeldBlank) c = ' ';
    if (cap_) {
      *cap_ += full;
      *cap_ += '\n';
      return;
    }
    if (pendingNewline_) out_->putChar('\n');
    if (!full.empty()) out_->Put(full.data(), full.size());
    pendingNewline_ = true;
    wrote_ = true;
    if (++lines_ >= kParagraphLines) {
      rdrEndParagraph(*out_, language_, ccsid_);
      pendingNewline_ = false;
      wrote_ = false;
      lines_ = 0;
    }
  }

  QSXParserBuffer *out_;
  std::string *cap_;
  const uint8_t *table_;
  uint16_t ccsid_, language_;
  std::string line_;
  size_t lastBlank_ = std::string::npos;
  bool hasText_ = false;
  int lineIndent_ = 0;
  bool started_ = false;
  bool skipBlanks_ = false;
  bool pendingNewline_ = false;
  bool wrote_ = false;
  unsigned lines_ = 0;
};

std::vector<std::string> splitLines(const std::string &s) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < s.size()) {
    size_t nl = s.find('\n', at);
    if (nl == std::string::npos) nl = s.size();
    lines.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

} // namespace

struct Renderer::Impl {
  QSXParserBuffer &output;
  Context &ctx;
  uint16_t ccsid, language;
  uint8_t table[256];
  Layout main;
  std::vector<PageStyle> styles;
  int current = -1;
  int depth = 0;
  int styleOutput = 0; // inside a header or footer: style changes are not followed

  Impl(QSXParserBuffer &out, Context &c, uint16_t cs, uint16_t lang)
      : output(out), ctx(c), ccsid(cs), language(lang), main(&out, nullptr, table, cs, lang) {
    buildTable(ctx.documentSet, setOfCcsid(cs), table);
  }

  Layout capture(std::string &into, const Layout &like) {
    Layout l(nullptr, &into, table, ccsid, language);
    l.tab = like.tab;
    l.fill = like.fill;
    l.nest = 1;
    return l;
  }

  std::string fieldText(const Field &f) {
    if (f.flags & 0x40) return std::string();
    std::time_t now = g_clock ? g_clock() : std::time(nullptr);
    struct tm t;
    char buf[32];
    switch (f.type) {
    case 4:
    case 15:
    case 5:
    case 16:
      QSX_REENTRANT_LOCALTIME(&now, &t);
      if (f.type == 4 || f.type == 15)
        std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
      else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
      return buf;
    case 6:
    case 8:
    case 9: return "1";
    case 0:
    case 1:
    case 10:
    case 11:
    case 12:
    case 18:
    case 23:
    case 30: return f.text;
    default: return std::string();
    }
  }

  // The actions of a paragraph with its set references replaced by the sets' actions (a
  // parent's before its child's).
  std::vector<Action> expand(const std::vector<Action> &actions) {
    std::vector<Action> out;
    for (const Action &a : actions) {
      if (a.kind != Action::kSetReference) {
        out.push_back(a);
        continue;
      }
      std::vector<uint16_t> chain;
      // A block read before a later table of sets replaced the table may name sets that are
      // gone: those are passed over.
      for (uint32_t s = a.set;
           s != 0xFFFF && s < ctx.sets.size() && chain.size() <= ctx.sets.size();
           s = ctx.sets[s].parent)
        chain.push_back(static_cast<uint16_t>(s));
      for (size_t i = chain.size(); i-- > 0;)
        for (const Action &b : ctx.sets[chain[i]].actions) {
          out.push_back(b);
          out.back().pos = a.pos;
        }
    }
    return out;
  }

  void styleChange(Layout &l, const std::string &name) {
    if (styleOutput) return;
    int idx = -1;
    for (size_t i = 0; i < styles.size(); ++i)
      if (styles[i].name == name) {
        idx = static_cast<int>(i);
        break;
      }
    if (idx < 0 || idx == current) return;
    ++styleOutput;
    if (current >= 0 && styles[static_cast<size_t>(current)].footer) {
      BlockPtr footer = styles[static_cast<size_t>(current)].footer;
      l.rawLine(kSeparator);
      l.paragraphEnd();
      renderBlock(l, *footer);
    }
    current = idx;
    if (BlockPtr header = styles[static_cast<size_t>(idx)].header) {
      renderBlock(l, *header);
      l.rawLine(kSeparator);
      l.paragraphEnd();
    }
    --styleOutput;
  }

  void setHeaderFooter(const Action &a) {
    if (current < 0) return;
    PageStyle &s = styles[static_cast<size_t>(current)];
    (a.kind == Action::kHeader ? s.header : s.footer) = a.block;
  }

  void afterText(Layout &l, const std::vector<Action> &actions) {
    for (const Action &a : actions) {
      if (a.kind == Action::kNote && a.block) {
        l.lineEnd(false);
        int saved = l.indent;
        l.startLine(saved);
        size_t k = a.text.size() + 1;
        l.indent = saved + static_cast<int>(k < 40 ? k : 40);
        l.putText(a.text);
        l.put(' ');
        ++l.nest;
        renderBlock(l, *a.block);
        --l.nest;
        l.lineEnd(false);
        l.indent = saved;
      } else if (a.kind == Action::kEmbed && a.block) {
        l.lineEnd(false);
        ++l.nest;
        renderBlock(l, *a.block);
        --l.nest;
      } else if (a.kind == Action::kHeader || a.kind == Action::kFooter) {
        setHeaderFooter(a);
      }
    }
  }

  void paragraph(Layout &l, const Node &n) {
    std::vector<Action> actions = expand(n.actions);
    for (const Action &a : actions)
      if (a.kind == Action::kStyleChange) styleChange(l, a.text);
    std::vector<std::pair<uint32_t, std::string>> marks;
    for (const Action &a : actions) {
      if (a.kind == Action::kField)
        marks.emplace_back(a.pos, fieldText(a.field));
      else if (a.kind == Action::kNote)
        marks.emplace_back(a.pos, a.text);
    }
    std::stable_sort(marks.begin(), marks.end(),
                     [](const std::pair<uint32_t, std::string> &x,
                        const std::pair<uint32_t, std::string> &y) { return x.first < y.first; });
    size_t m = 0, f = 0;
    for (size_t i = 0; i < n.text.size(); ++i) {
      for (; m < marks.size() && marks[m].first <= i; ++m) l.putText(marks[m].second);
      uint8_t c = static_cast<uint8_t>(n.text[i]);
      if (c == 0x01) {
        if (f < n.fields.size()) l.putText(fieldText(n.fields[f++]));
        continue;
      }
      l.putText(c);
    }
    for (; m < marks.size(); ++m) l.putText(marks[m].second);
    afterText(l, actions);
    l.paragraphEnd();
  }

  void tableNode(Layout &l, const Node &n) {
    // First every cell is rendered alone and measured, then the rows are written.
    std::vector<std::vector<std::string>> rows;
    std::vector<size_t> widths(n.widths.begin(), n.widths.end());
    for (const std::vector<BlockPtr> &row : n.rows) {
      rows.emplace_back();
      for (const BlockPtr &cell : row) {
        std::string text;
        Layout c = capture(text, l);
        c.single = true;
        c.right = 256;
        renderBlock(c, *cell);
        c.lineEnd(false);
        for (char &ch : text)
          if (ch == '\n') ch = ' ';
        text = rtrim(text);
        bool isShort =
            cell->nodes.size() == 1 && cell->nodes[0].kind == Node::kParagraph && text.size() < 81;
        if (!isShort) text = "# " + text + " #";
        size_t i = rows.back().size();
        if (i < widths.size() && text.size() > widths[i]) widths[i] = text.size();
        rows.back().push_back(std::move(text));
      }
    }
    for (const std::vector<std::string> &cells : rows) {
      std::string composed;
      for (size_t i = 0; i < cells.size(); ++i) {
        if (i) composed += ' ';
        composed += cells[i];
        if (i + 1 < cells.size() && cells[i].size() < widths[i])
          composed.append(widths[i] - cells[i].size(), ' ');
      }
      l.rawLine(rtrim(composed));
    }
    l.paragraphEnd();
  }

  void renderBlock(Layout &l, const Block &b) {
    if (++depth > kRenderDepth) broken();
    for (const Node &n : b.nodes) {
      switch (n.kind) {
      case Node::kParagraph: paragraph(l, n); break;
      case Node::kImage:
        if (!n.text.empty()) {
          l.putWhole("<*IMAGE: " + n.text + "*>");
        } else {
          l.putText(" IMAGE ");
        }
        l.paragraphEnd();
        break;
      case Node::kObject:
        l.putText(" OLE ");
        l.paragraphEnd();
        break;
      case Node::kTable: {
        int savedRight = l.right;
        l.right = 256;
        tableNode(l, n);
        l.right = savedRight;
        break;
      }
      case Node::kEntry: {
        int savedRight = l.right, savedTab = l.tab;
        uint8_t savedFill = l.fill;
        l.right = 65;
        l.fill = '.';
        if (n.tabDistance) l.tab = n.tabDistance;
        if (n.block) renderBlock(l, *n.block);
        l.right = savedRight;
        l.tab = savedTab;
        l.fill = savedFill;
        break;
      }
      case Node::kSection:
        if (n.block) renderBlock(l, *n.block);
        break;
      }
    }
    --depth;
  }

  void frame(const Block &b) {
    std::string text;
    Layout c = capture(text, main);
    int space = main.right - main.indent - 4;
    c.right = space < 20 ? 20 : space;
    renderBlock(c, b);
    c.lineEnd(false);
    std::vector<std::string> lines = splitLines(text);
    size_t width = 0;
    for (const std::string &s : lines) width = s.size() > width ? s.size() : width;
    main.rawLine(std::string(width + 4, '#'));
    for (const std::string &s : lines)
      main.rawLine("# " + s + std::string(width - s.size(), ' ') + " #");
    main.rawLine(std::string(width + 4, '#'));
    main.paragraphEnd();
  }
};

Renderer::Renderer(QSXParserBuffer &output, Context &ctx, uint16_t ccsid, uint16_t language)
    : impl_(new Impl(output, ctx, ccsid, language)) {}
Renderer::~Renderer() = default;

void Renderer::block(const Block &b) { impl_->renderBlock(impl_->main, b); }
void Renderer::framedBlock(const Block &b) { impl_->frame(b); }

void Renderer::topLevelActions(const std::vector<Action> &actions) {
  std::vector<Action> expanded = impl_->expand(actions);
  for (const Action &a : expanded) {
    if (a.kind == Action::kStyleChange)
      impl_->styleChange(impl_->main, a.text);
    else if (a.kind == Action::kField)
      impl_->main.putText(impl_->fieldText(a.field));
  }
  impl_->afterText(impl_->main, expanded);
  impl_->main.paragraphEnd();
}

void Renderer::setStyles(std::vector<PageStyle> styles) {
  impl_->styles = std::move(styles);
  impl_->current = impl_->styles.empty() ? -1 : 0;
  if (impl_->current == 0 && impl_->styles[0].header) {
    BlockPtr header = impl_->styles[0].header;
    ++impl_->styleOutput;
    impl_->renderBlock(impl_->main, *header);
    --impl_->styleOutput;
    impl_->main.paragraphEnd();
  }
}

void Renderer::info(const DocumentInfo &info) {
  Layout &l = impl_->main;
  bool any = false;
  std::string first = info.strings[0];
  for (int i = 1; i < 3; ++i) {
    const std::string &s = info.strings[i];
    if (s.empty() || s == info.strings[0]) continue;
    if (!first.empty()) first += ',';
    first += s;
  }
  if (!first.empty()) {
    l.putText(first);
    l.lineEnd(false);
    any = true;
  }
  for (int i = 3; i < 7; ++i)
    if (!info.strings[i].empty()) {
      l.putText(info.strings[i]);
      l.lineEnd(false);
      any = true;
    }
  for (size_t i = 0; i < info.fields.size(); ++i) {
    const std::string &name = info.fields[i].first, &value = info.fields[i].second;
    if (value.empty() && name == "Info " + std::to_string(i)) continue;
    l.putText(name);
    if (!value.empty()) {
      l.putText(",");
      l.putText(value);
    }
    l.lineEnd(false);
    any = true;
  }
  if (any) {
    l.rawLine(kSeparator);
    l.paragraphEnd();
  }
}

void Renderer::finish() { impl_->main.closeParagraph(); }

} // namespace qsxrcd
