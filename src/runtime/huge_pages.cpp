#include "runtime/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

void prefer_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
  auto start = reinterpret_cast<std::uintptr_t>(data);
  auto begin = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  auto end = (start + size) & ~(HUGE_PAGE - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
