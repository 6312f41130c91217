/*
 * Gives memory a huge-page hint: only the whole 2 MiB pages inside a buffer are passed to madvise,
 * and huge_page_area allocates 2 MiB-aligned memory that its deleter frees with std::free.
 */
#include "runtime/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;

}  // namespace

void prefer_huge_pages(void* data, std::size_t size) {
  auto start = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up and end rounds down: a 3 MiB buffer at 1 MiB advises only 2 MiB to 4 MiB.
  auto begin = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  auto end = (start + size) & ~(HUGE_PAGE - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void FreeHugePageArea::operator()(unsigned char* area) const {
  std::free(area);
}

HugePageArea huge_page_area(std::size_t size) {
  // aligned_alloc needs a size that is a multiple of the alignment, so 5 MiB is requested as 6
  // MiB.
  auto rounded = (size + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  HugePageArea area(static_cast<unsigned char*>(std::aligned_alloc(HUGE_PAGE, rounded)));
  if (area) prefer_huge_pages(area.get(), rounded);
  return area;
}
