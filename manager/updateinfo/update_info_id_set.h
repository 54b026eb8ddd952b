// CUpdateInfoIdSet: a set of 64-bit module ids in one open-addressing table,
// without a heap node per id (a manager holds tens of thousands of them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CUpdateInfoIdSet {
 public:
  // Whether the id was not in the set before.
  bool Insert(std::uint64_t id) {
    if (id == 0) {
      const bool added = !m_hasZero;
      m_hasZero = true;
      return added;
    }
    if ((m_count + 1) * 2 > m_slots.size()) Grow(m_slots.empty() ? 64 : m_slots.size() * 2);
    std::uint64_t& slot = m_slots[Find(id)];
    if (slot == id) return false;
    slot = id;
    ++m_count;
    return true;
  }

  bool Contains(std::uint64_t id) const {
    if (id == 0) return m_hasZero;
    return !m_slots.empty() && m_slots[Find(id)] == id;
  }

  // Room for n ids without growing.
  void Reserve(std::size_t n) {
    std::size_t size = 64;
    while (size < n * 2) size *= 2;
    if (size > m_slots.size()) Grow(size);
  }

  // Empties the set; the table keeps its size for the next ids.
  void Clear() {
    if (m_count != 0) m_slots.assign(m_slots.size(), 0);
    m_count = 0;
    m_hasZero = false;
  }

 private:
  // The index of the id's slot, or of the empty slot where it belongs (the
  // table is never full).
  std::size_t Find(std::uint64_t id) const {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (m_slots[i] != 0 && m_slots[i] != id) i = (i + 1) & mask;
    return i;
  }

  void Grow(std::size_t size) {
    std::vector<std::uint64_t> old(size, 0);
    old.swap(m_slots);
    for (std::uint64_t id : old) {
      if (id != 0) m_slots[Find(id)] = id;
    }
  }

  std::vector<std::uint64_t> m_slots;  // 0 marks an empty slot; id 0 is m_hasZero
  std::size_t m_count = 0;             // ids in m_slots
  bool m_hasZero = false;
};
