#include "runtime/memory_areas.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;

MemoryArea aligned_area(std::size_t alignment, std::size_t size) {
  auto rounded = (size + alignment - 1) & ~(alignment - 1);
  return MemoryArea(static_cast<unsigned char*>(std::aligned_alloc(alignment, rounded)));
}

}  // namespace

void prefer_huge_pages(void* data, std::size_t size) {
  auto start = reinterpret_cast<std::uintptr_t>(data);
  auto begin = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  auto end = (start + size) & ~(HUGE_PAGE - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void FreeMemoryArea::operator()(unsigned char* area) const {
  std::free(area);
}

MemoryArea page_area(std::size_t size) {
  return aligned_area(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), size);
}

MemoryArea huge_page_area(std::size_t size) {
  auto area = aligned_area(HUGE_PAGE, size);
  if (area) prefer_huge_pages(area.get(), (size + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
  return area;
}
