// KovFixtureIndex: test indexes written through the kernel's table writers.
//
// Design: add() keeps the documents; build() turns each copy's documents into its postings
// (word -> section -> sorted postings, list words as the union of their texts' postings,
// attribute value -> section -> documents), its document entries and its document-list chains,
// and hands them to KovIndexWriter, which writes the tables through the kernel's writers.
#include "tests/support/fixtureindex.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_map>

#include "tests/support/indexwriter.h"

namespace {

// Document numbers are handled in blocks of this size: update numbers start on a multiple of it,
// and build() fills the unused chains up to the end of a block.
constexpr uint32_t kUnit = 2048;

// Sorting first puts equal postings side by side, which std::unique needs in order to drop them.
// With documentsOnly, postings that differ only in position also count as equal, so one per
// document stays.
void tidy(std::vector<KovPosting> &ps, bool documentsOnly) {
  std::sort(ps.begin(), ps.end());
  if (documentsOnly)
    ps.erase(std::unique(ps.begin(), ps.end(), [](const KovPosting &a, const KovPosting &b) { return a.doc == b.doc; }),
             ps.end());
  else
    ps.erase(std::unique(ps.begin(), ps.end()), ps.end());
}

// Places the postings of each section (tidied) as one run of the store; the range of the runs.
KovRunRange place(KovPostingStore &store, std::map<uint16_t, std::vector<KovPosting>> &m, bool documentsOnly) {
  // Sorts and thins the caller's map in place. An empty map yields a range with runCount 0.
  KovRunRange r;
  r.firstRun = static_cast<uint32_t>(store.runs.size());
  for (auto &e : m) {
    tidy(e.second, documentsOnly);
    // The run's start is the store's size before the insert, so this must come before the postings
    // are appended. With 5 postings already stored, a section of 3 becomes {section, 5, 3}.
    store.runs.push_back({e.first, static_cast<uint32_t>(store.postings.size()), static_cast<uint32_t>(e.second.size())});
    store.postings.insert(store.postings.end(), e.second.begin(), e.second.end());
  }
  r.runCount = static_cast<uint32_t>(store.runs.size()) - r.firstRun;
  return r;
}

// The content of one copy, without its chains and values.
KovCopyContent gather(const std::vector<KovFixtureDocument> &docs,
                      const std::map<std::string, std::vector<std::string>> &listWords) {
  // Deleted documents are gathered like the others: their postings and entries stay, and only the
  // chain built in build() marks them.
  KovCopyContent c;
  std::unordered_map<std::string, std::map<uint16_t, std::vector<KovPosting>>> terms;
  std::unordered_map<std::string, std::pair<bool, std::vector<uint16_t>>> forms; // stored bytes -> width, languages
  std::map<float, std::map<uint16_t, std::vector<KovPosting>>> attributes;
  for (const KovFixtureDocument &d : docs) {
    c.documents.push_back({d.number, d.id,
                           d.companion >= 0 ? static_cast<uint32_t>(d.companion)
                                            : static_cast<uint32_t>(d.words.size())});
    for (const KovFixtureWord &w : d.words) {
      std::string stored = w.text;
      if (w.wide) {
        stored.clear();
        // Each character gets a leading zero byte, so "ab" becomes the four bytes 00 61 00 62. The
        // stored form is the key of both maps, which keeps wide and single-byte spellings of a
        // word apart.
        for (char ch : w.text) stored += {'\0', ch};
      }
      terms[stored][w.section].push_back({d.number, w.paragraph, w.sentence, w.word});
      auto &form = forms[stored];
      form.first = w.wide;
      for (uint16_t l : w.languages)
        if (std::find(form.second.begin(), form.second.end(), l) == form.second.end()) form.second.push_back(l);
    }
    // Positions are all zero because attribute lists record documents only; a value repeated in
    // one document and section collapses to one posting when placed.
    for (const KovFixtureAttribute &a : d.attributes)
      attributes[a.value][a.section].push_back({d.number, 0, 0, 0});
  }
  // Texts are looked up by their stored bytes, and a text that does not occur in this copy adds
  // nothing. Occurrences shared by several texts of a list word are merged by the tidying in
  // place().
  for (const auto &lw : listWords) {
    std::map<uint16_t, std::vector<KovPosting>> s;
    for (const std::string &text : lw.second) {
      auto it = terms.find(text);
      if (it == terms.end()) continue;
      for (const auto &e : it->second) s[e.first].insert(s[e.first].end(), e.second.begin(), e.second.end());
    }
    c.listTerms.push_back({lw.first, place(c.store, s, false), lw.second});
  }
  // Words in byte order; their runs follow one another in the store in that order.
  std::vector<std::pair<const std::string, std::map<uint16_t, std::vector<KovPosting>>> *> order;
  order.reserve(terms.size());
  // Pointers to the map's elements are sorted instead of copies of the postings; they stay valid
  // because nothing is added to terms from here on.
  for (auto &t : terms) order.push_back(&t);
  // Dictionary order: single-byte words compare in their 16-bit form with the 16-bit words.
  auto key = [&forms](const std::string &stored) {
    // Wide words are already in 16-bit form; the others are widened for the comparison only.
    // Single-byte "a" (00 61) thus sorts before wide "b" (00 62), while on raw bytes the leading
    // zero would put the wide word first.
    if (forms[stored].first) return stored;
    std::string w;
    for (char ch : stored) w += {'\0', ch};
    return w;
  };
  std::sort(order.begin(), order.end(), [&key](const auto *a, const auto *b) { return key(a->first) < key(b->first); });
  c.terms.reserve(terms.size());
  for (auto *t : order) {
    const auto &form = forms[t->first];
    c.terms.push_back({t->first, place(c.store, t->second, false), {}, form.first, form.second});
  }
  // The map is ordered by value, so the attributes come out ascending.
  for (auto &a : attributes) c.attributes.push_back({a.first, place(c.store, a.second, true)});
  return c;
}

} // namespace

std::string KovFixtureIndex::defaultPrimaryStamp() {
  // The explicit length keeps the final zero byte; built from the literal alone, the string would
  // end before it and hold 7 bytes.
  return std::string("\x20\x26\x34\x70\x10\x20\x30\x00", 8);
}
std::string KovFixtureIndex::defaultUpdateStamp() {
  return std::string("\x20\x26\x34\x70\x10\x21\x30\x00", 8);
}

uint32_t KovFixtureIndex::addTo(int copy, KovFixtureDocument doc) {
  if (doc.number == 0) {
    // An update number is the larger of the next update number and the first number of the unit
    // above the primary's highest. With a primary highest of 3000 the first update is 3000 / 2048
    // + 1 = 2 units up, 4096, and the next 4097. The primary's highest is read at this moment, so
    // add primary documents before update ones.
    if (copy == 0) doc.number = highest_[0] + 1;
    else doc.number = std::max(highest_[1] + 1, (highest_[0] / kUnit + 1) * kUnit);
  }
  // A number given by the caller is taken as it is and can only raise the highest; a repeated one
  // is noticed in build().
  highest_[copy] = std::max(highest_[copy], doc.number);
  docs_[copy].push_back(std::move(doc));
  return docs_[copy].back().number;
}

uint32_t KovFixtureIndex::add(KovFixtureDocument doc) { return addTo(0, std::move(doc)); }
uint32_t KovFixtureIndex::addUpdate(KovFixtureDocument doc) { return addTo(1, std::move(doc)); }

namespace {
KovFixtureDocument plain(const std::string &id, const std::string &text, uint16_t section) {
  KovFixtureDocument d;
  d.id = id;
  size_t at = 0;
  uint32_t k = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    // Leading, trailing or doubled blanks give an empty piece, which is skipped without using up a
    // word position.
    if (end > at) {
      KovFixtureWord w;
      w.text = text.substr(at, end - at);
      w.section = section;
      // k counts words from 0: k = 126 is sentence 1, word 127, and k = 127 is sentence 2, word 1.
      // The 8-bit sentence number holds up to 255 * 127 = 32385 words.
      w.sentence = static_cast<uint8_t>(1 + k / 127);
      w.word = static_cast<uint8_t>(1 + k % 127);
      d.words.push_back(w);
      ++k;
    }
    at = end + 1;
  }
  return d;
}
} // namespace

uint32_t KovFixtureIndex::add(const std::string &id, const std::string &text, uint16_t section) {
  return add(plain(id, text, section));
}
uint32_t KovFixtureIndex::addUpdate(const std::string &id, const std::string &text, uint16_t section) {
  return addUpdate(plain(id, text, section));
}

// Only sets the flag, so it takes effect at the next build(). The primary copy is searched first,
// and the first match ends the search.
bool KovFixtureIndex::markDeleted(uint32_t number) {
  for (auto &copy : docs_)
    for (KovFixtureDocument &d : copy)
      if (d.number == number) {
        d.deleted = true;
        return true;
      }
  return false;
}

void KovFixtureIndex::addListWord(const std::string &word, const std::vector<std::string> &texts) {
  // Giving the same word again replaces its earlier texts.
  listWords_[0][word] = texts;
  writeDictionaryList = true;
}
void KovFixtureIndex::addUpdateListWord(const std::string &word, const std::vector<std::string> &texts) {
  listWords_[1][word] = texts;
  writeDictionaryList = true;
}

void KovFixtureIndex::addLarge(uint32_t count) {
  docs_[0].reserve(docs_[0].size() + count);
  // For k = 107 the id is "large/000107" and the words are "every", "odd", "r7" and "c07". The
  // document number equals k only if the primary copy was empty before.
  for (uint32_t k = 1; k <= count; ++k) {
    KovFixtureDocument d;
    char id[32], r[8], c[8];
    std::snprintf(id, sizeof id, "large/%06u", k);
    std::snprintf(r, sizeof r, "r%u", k % 10);
    std::snprintf(c, sizeof c, "c%02u", k % 100);
    d.id = id;
    const char *words[4] = {"every", k % 2 ? "odd" : "even", r, c};
    for (uint8_t i = 0; i < 4; ++i) {
      KovFixtureWord w;
      w.text = words[i];
      w.word = static_cast<uint8_t>(i + 1);
      d.words.push_back(w);
    }
    add(std::move(d));
  }
}

// Checks the numbers and works out the chains first, then writes copy A and, if there are update
// documents, copy 1. The first failure ends the build and is returned as text.
std::string KovFixtureIndex::build(uint32_t slot) {
  // A stamp that is not exactly 8 bytes long is ignored in favour of the default.
  std::string ps = primaryValues.stamp.size() == 8 ? primaryValues.stamp : defaultPrimaryStamp();
  std::string us = updateValues.stamp.size() == 8 ? updateValues.stamp : defaultUpdateStamp();
  const bool update = hasUpdate();
  // Document lists: deleted numbers and numbers without a document.
  KovChain deletedPrimary, deletedUpdate, unusedPrimary, unusedUpdate;
  std::set<uint32_t> used[2];
  uint32_t live[2] = {0, 0};
  for (int k = 0; k < 2; ++k)
    for (const KovFixtureDocument &doc : docs_[k]) {
      // Uniqueness is checked within each copy, before the writer is created, so a duplicate ends
      // the build with nothing written.
      if (!used[k].insert(doc.number).second) return "number used twice";
      if (doc.deleted) kov_chain_set(k == 0 ? deletedPrimary : deletedUpdate, doc.number);
      else ++live[k];
    }
  const uint32_t h0 = highest_[0];
  // Runs to the end of the highest number's unit: with documents 1 to 3 the chain holds 0 and 4 to
  // 2047.
  for (uint32_t n = 0; n < (h0 / kUnit + 1) * kUnit; ++n)
    if (!used[0].count(n)) kov_chain_set(unusedPrimary, n);
  // Starts where the primary's last unit ends, so the two unused chains do not overlap. With a
  // primary highest of 3 and updates 2048 and 2049, it holds 2050 to 4095.
  if (update)
    for (uint32_t n = (h0 / kUnit + 1) * kUnit; n < (highest_[1] / kUnit + 1) * kUnit; ++n)
      if (!used[1].count(n)) kov_chain_set(unusedUpdate, n);

  KovIndexWriter w(slot, indexId, family, ps, us, update);
  if (!w.ready()) return "no session";
  KovCopyContent primary = gather(docs_[0], listWords_[0]);
  primary.deleted = std::move(deletedPrimary);
  primary.unused = std::move(unusedPrimary);
  // A value of 0 or more set by the test replaces the computed one, even if it contradicts the
  // documents; a negative one keeps the computed value.
  primary.highest = primaryValues.highest >= 0 ? static_cast<uint32_t>(primaryValues.highest) : h0;
  primary.live = primaryValues.live >= 0 ? static_cast<uint32_t>(primaryValues.live) : live[0];
  primary.counter = primaryValues.counter >= 0 ? static_cast<uint32_t>(primaryValues.counter)
                                               : static_cast<uint32_t>(docs_[0].size());
  primary.value16 = primaryValues.value16;
  std::string failed = w.write('A', primary, writeDictionaryList);
  // Without update documents this is the normal end, and failed is empty on success.
  if (!failed.empty() || !update) return failed;
  KovCopyContent upd = gather(docs_[1], listWords_[1]);
  upd.deleted = primary.deleted; // deletions of primary numbers are kept with the update copy
  upd.unused = std::move(unusedUpdate);
  upd.updateDeleted = std::move(deletedUpdate);
  upd.highest = updateValues.highest >= 0 ? static_cast<uint32_t>(updateValues.highest) : highest_[1];
  // The update copy's totals cover both copies: 10 primary documents, one of them deleted, and 2
  // live updates give live 11 and counter 12.
  upd.live = updateValues.live >= 0 ? static_cast<uint32_t>(updateValues.live) : live[0] + live[1];
  upd.counter = updateValues.counter >= 0 ? static_cast<uint32_t>(updateValues.counter)
                                          : static_cast<uint32_t>(docs_[0].size() + docs_[1].size());
  upd.value16 = updateValues.value16;
  return w.write('1', upd, writeDictionaryList);
}
