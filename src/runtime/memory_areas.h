#pragma once

#include <cstddef>
#include <memory>

// Asks that the whole 2 MiB pages inside a large buffer about to be filled be backed by huge
// pages, where the system allows it. A hash file or cache of tens of megabytes otherwise
// takes thousands of page faults as it is filled, which on a virtual machine cost more than
// receiving or reading it. A hint only: nothing changes where it is refused.
void prefer_huge_pages(void* data, std::size_t size);

struct FreeMemoryArea {
  void operator()(unsigned char* area) const;
};
using MemoryArea = std::unique_ptr<unsigned char[], FreeMemoryArea>;

// `size` bytes that start on a page boundary, for the kernel to copy file contents into: on
// some cores its copy runs at a quarter of its speed into a buffer that starts a few bytes
// past one, as the allocator's own large blocks do. Null when there is no memory for it.
MemoryArea page_area(std::size_t size);

// `size` bytes (a whole number of 2 MiB pages) that start on a 2 MiB boundary and are
// preferably backed by huge pages: a working area touched all at once costs a few page
// faults instead of hundreds. Null when there is no memory for it.
MemoryArea huge_page_area(std::size_t size);
