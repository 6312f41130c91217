#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "runtime/memory_areas.h"
#include "update/file_cache.h"

// New cache entries by path, one per path, sized once for at most `capacity` paths. Open
// addressing in one block: a node per path would take fresh memory for each, which on a
// large installation costs more than the lookups. Holds pointers: the entries must outlive
// the table.
class CacheUpdateTable {
 public:
  explicit CacheUpdateTable(std::size_t capacity) {
    std::size_t size = 16;
    while (size < capacity * 2) size *= 2;
    m_slots.assign(size, nullptr);
  }

  // The place of the entry for `path`: that entry, or null where it would go.
  const CacheUpdate*& slot(std::string_view path) {
    std::size_t mask = m_slots.size() - 1;
    for (std::size_t i = std::hash<std::string_view>()(path) & mask;; i = (i + 1) & mask) {
      if (m_slots[i] == nullptr || m_slots[i]->first == path) return m_slots[i];
    }
  }
  const CacheUpdate* find(std::string_view path) const {
    return const_cast<CacheUpdateTable*>(this)->slot(path);
  }

 private:
  LargeArray<const CacheUpdate*> m_slots;
};
