// The compound-part lookup of ZylClJuxPlugin: the decompositions that the dictionary library
// gives for a token become a tree of compound-part annotations.
//
// The first decomposition's components become the children of a root over the whole token.
// Every further decomposition is matched against the parts made so far: an item equal to a part
// is that part; a run of consecutive items that covers exactly a part without parts of its own
// divides it (and every copy of it elsewhere in the tree); anything else makes the decomposition
// an alternative, with a root of its own whose items copy the parts they coincide with.
// The reply is checked as it is read: items that would run past the token end the decomposition
// there, and a token gets at most kMaxCompoundParts annotations.
#include "platform/dictionary/zprnl27w.h"
#include "platform/textanalysis/engine.h"
#include "plugins/jux/plugin.h"
#include "plugins/jux/replies.h"
#include "plugins/jux/wrapper.h"

namespace {

enum : uint16_t { kUcs2CodePage = 13488 };
enum : uint32_t { kMaxCompoundParts = 1024 };
constexpr size_t kNone = static_cast<size_t>(-1);

bool isNoDecompositionCode(uint16_t rc) { return rc == 37 || rc == 104 || rc == 109; }

// The (position, length) items of the walk's current decomposition, up to the first one that
// would not fit into the token's `tokenLength` characters when placed one after the other.
// Components without characters stand for nothing in the document and are passed over.
void readItems(JuxDecompositionWalk &walk, uint32_t tokenLength,
               std::vector<std::pair<uint32_t, uint32_t>> &items) {
  items.clear();
  uint32_t placed = 0;
  JuxComponent component;
  while (walk.nextComponent(component)) {
    if (component.length == 0) continue;
    if (component.length > tokenLength - placed) break;
    placed += component.length;
    items.emplace_back(component.position, component.length);
  }
}

}  // namespace

ZylClAnnotation *ZylClJuxPlugin::makeCompoundPart(const ZylClDocPosition &at, uint32_t length,
                                                  ZylClAnnotation *parent) {
  if (compoundMade_ >= kMaxCompoundParts) return nullptr;
  const ZylClDocReference reference(at, length);
  if (ZylClTypeHook *hook = compoundPartType_->getHook())
    (void)hook->test(reference, tokenNumber_, sentenceNumber_, paragraphNumber_);
  ZylClAnnotation *part = atDocData_->createAnnotation(*compoundPartType_, reference);
  if (!part) return nullptr;
  ++compoundMade_;
  if (parent) ZylClAnnotation::linkAsParentChild(*parent, *part);
  return part;
}

void ZylClJuxPlugin::copyCompoundParts(const ZylClAnnotation &from, ZylClAnnotation &to) {
  for (const ZylClAnnotation *child : from.getChildren()) {
    ZylClDocPosition at = to.getDocReference().getBegin();
    at += child->getBegin() - from.getBegin();
    if (ZylClAnnotation *copy = makeCompoundPart(at, child->getDocReference().getLength(), &to))
      copyCompoundParts(*child, *copy);
  }
}

void ZylClJuxPlugin::lookupCompoundParts(const ZylClAnnotation &token, uint32_t units) {
  const uint16_t rc = wrapper_->decompose(convertBuffer_.get(), static_cast<uint16_t>(units * 2),
                                          kUcs2CodePage, languageNumber_, 1);
  if (isNoDecompositionCode(rc)) return;
  if (rc != LX_RC_OK) {
    engine_->getLogFacility().log(1, rc, "Compound-part lookup failed.");
    return;
  }
  const ZylClDocReference &whole = token.getDocReference();
  const ZylClDocPosition &start = whole.getBegin();
  const uint32_t tokenLength = whole.getLength();
  compoundMade_ = 0;
  compoundNodes_.clear();
  std::vector<CompoundNode> &nodes = compoundNodes_;
  std::vector<std::pair<uint32_t, uint32_t>> &items = compoundItems_;

  ZylClAnnotation *root = atDocData_->createAnnotation(*compoundPartType_, whole);
  if (!root) return;
  ++compoundMade_;
  JuxDecompositionWalk walk(wrapper_->getReplyArea(), wrapper_->getReplyAreaSize());
  uint16_t language = 0;
  uint8_t count = 0;
  if (!walk.nextDecomposition(language, count)) return;
  readItems(walk, tokenLength, items);
  ZylClDocPosition at = start;
  for (const auto &item : items) {
    if (ZylClAnnotation *part = makeCompoundPart(at, item.second, root))
      nodes.push_back({item.first, item.second, part, false});
    at += item.second;
  }

  auto findNode = [&](uint32_t position, uint32_t length, size_t limit) {
    for (size_t n = 0; n < limit; ++n)
      if (nodes[n].position == position && nodes[n].length == length) return n;
    return kNone;
  };
  auto divisible = [&](size_t n) {
    if (nodes[n].hasParts) return false;
    for (size_t planned : compoundPlanned_)
      if (planned == n) return false;
    return true;
  };
  // A part without parts that the contiguous items from `first` cover exactly; `last` is the
  // run's last item.
  auto findCovered = [&](size_t first, size_t &last) {
    const uint32_t begin = items[first].first;
    for (size_t n = 0; n < nodes.size(); ++n) {
      if (nodes[n].position != begin || !divisible(n)) continue;
      const uint64_t end = uint64_t{begin} + nodes[n].length;
      uint64_t reached = begin;
      for (size_t k = first; k < items.size() && items[k].first == reached && reached < end; ++k) {
        reached += items[k].second;
        if (reached == end) {
          last = k;
          return n;
        }
      }
    }
    return kNone;
  };

  while (compoundMade_ < kMaxCompoundParts && walk.nextDecomposition(language, count)) {
    readItems(walk, tokenLength, items);
    if (items.empty()) continue;
    const size_t made = nodes.size();
    compoundRuns_.clear();
    compoundPlanned_.clear();
    bool alternative = false;
    for (size_t i = 0; i < items.size();) {
      if (findNode(items[i].first, items[i].second, made) != kNone) {
        ++i;
        continue;
      }
      size_t last = i;
      const size_t covered = findCovered(i, last);
      if (covered == kNone) {
        alternative = true;
        break;
      }
      compoundRuns_.emplace_back(i, last);
      compoundPlanned_.push_back(covered);
      i = last + 1;
    }

    if (alternative) {
      ZylClAnnotation *other = atDocData_->createAnnotation(*compoundPartType_, whole);
      if (!other) return;
      ++compoundMade_;
      at = start;
      for (const auto &item : items) {
        const size_t same = findNode(item.first, item.second, made);
        if (ZylClAnnotation *part = makeCompoundPart(at, item.second, other)) {
          if (same != kNone) copyCompoundParts(*nodes[same].annotation, *part);
          nodes.push_back({item.first, item.second, part, same != kNone && nodes[same].hasParts});
        }
        at += item.second;
      }
      continue;
    }

    for (size_t r = 0; r < compoundRuns_.size(); ++r) {
      const size_t divided = compoundPlanned_[r];
      ZylClAnnotation &component = *nodes[divided].annotation;
      const size_t firstNew = nodes.size();
      at = component.getDocReference().getBegin();
      for (size_t k = compoundRuns_[r].first; k <= compoundRuns_[r].second; ++k) {
        if (ZylClAnnotation *part = makeCompoundPart(at, items[k].second, &component))
          nodes.push_back({items[k].first, items[k].second, part, false});
        at += items[k].second;
      }
      nodes[divided].hasParts = true;
      const size_t lastNew = nodes.size();
      // Every other part that stands for the same component receives copies of the new parts.
      for (size_t m = 0; m < firstNew; ++m) {
        if (m == divided || nodes[m].hasParts || nodes[m].position != nodes[divided].position ||
            nodes[m].length != nodes[divided].length)
          continue;
        ZylClAnnotation &copyParent = *nodes[m].annotation;
        for (size_t p = firstNew; p < lastNew; ++p) {
          ZylClDocPosition place = copyParent.getDocReference().getBegin();
          place += nodes[p].annotation->getBegin() - component.getBegin();
          if (ZylClAnnotation *copy = makeCompoundPart(place, nodes[p].length, &copyParent))
            nodes.push_back({nodes[p].position, nodes[p].length, copy, false});
        }
        nodes[m].hasParts = true;
      }
    }
  }
}
