#include "runtime/memory_areas.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
// Below this, an array costs a few page faults at most and is left to the allocator.
constexpr std::size_t LARGE_ARRAY = std::size_t{1} << 20;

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

void* allocate_large_array(std::size_t bytes) {
  if (bytes < LARGE_ARRAY) return ::operator new(bytes);
  auto area = huge_page_area(bytes);
  if (!area) throw std::bad_alloc();
  return area.release();
}

void free_large_array(void* data, std::size_t bytes) {
  if (bytes < LARGE_ARRAY) {
    ::operator delete(data);
  } else {
    FreeMemoryArea()(static_cast<unsigned char*>(data));
  }
}
