// QSXIndexList: the answer of the list-indexes request, one entry per registered index, written
// as data-stream items into the reply buffer.
#pragma once
#include <memory>
#include <vector>

#include "engine/server/indexinfo.h"

class QSXBuffer;

class QSXIndexList {
public:
  QSXIndexList() { entries_.reserve(100); }
  // Takes ownership of the entry.
  void add(QSXIndexListEntry *e) { entries_.emplace_back(e); }
  size_t size() const { return entries_.size(); }
  const QSXIndexListEntry &at(size_t i) const { return *entries_[i]; }
  // Per entry: structure 50 (0xE2), character item 60 (the index ID), character item 65 (the
  // library ID, only when not empty), end of structure 50 (0xC5).
  void put(QSXBuffer &buffer) const;

private:
  std::vector<std::unique_ptr<QSXIndexListEntry>> entries_;
};
