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

void ready_to_fill(void* data, std::size_t size) {
  if (size == 0) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const auto huge_begin = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  const auto huge_end = (start + size) & ~(HUGE_PAGE - 1);
  if (huge_end > huge_begin) {
    (void)::madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);
  }
  // Every page that holds a byte of the buffer is mapped already, whoever else shares it, and
  // putting a page in place writes nothing into it.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = start & ~(page - 1);
  const auto end = (start + size + page - 1) & ~(page - 1);
  (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

void FreeMemoryArea::operator()(unsigned char* area) const {
  std::free(area);
}

MemoryArea page_area(std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto rounded = round_up(size, page);
  auto area = aligned_area(page, rounded);
  if (area) ready_to_fill(area.get(), rounded);
  return area;
}

MemoryArea huge_page_area(std::size_t size) {
  const auto rounded = round_up(size, HUGE_PAGE);
  auto area = aligned_area(HUGE_PAGE, rounded);
  if (area) ready_to_fill(area.get(), rounded);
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
