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

std::size_t round_up(std::size_t size, std::size_t alignment) {
  return (size + alignment - 1) & ~(alignment - 1);
}

// `size` must be a multiple of `alignment`.
MemoryArea aligned_area(std::size_t alignment, std::size_t size) {
  return MemoryArea(static_cast<unsigned char*>(std::aligned_alloc(alignment, size)));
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
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return aligned_area(page, round_up(size, page));
}

MemoryArea huge_page_area(std::size_t size) {
  const auto rounded = round_up(size, HUGE_PAGE);
  auto area = aligned_area(HUGE_PAGE, rounded);
  if (area) prefer_huge_pages(area.get(), rounded);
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
