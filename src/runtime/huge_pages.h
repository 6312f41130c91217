#pragma once

#include <cstddef>
#include <memory>

// Asks that the whole 2 MiB pages inside a large buffer about to be filled be backed by huge
// pages, where the system allows it. A hash file or cache of tens of megabytes otherwise
// takes thousands of page faults as it is filled, which on a virtual machine cost more than
// receiving or reading it. A hint only: nothing changes where it is refused.
void prefer_huge_pages(void* data, std::size_t size);

struct FreeHugePageArea {
  void operator()(unsigned char* area) const;
};
using HugePageArea = std::unique_ptr<unsigned char[], FreeHugePageArea>;

// `size` bytes (a whole number of 2 MiB pages) that start on a 2 MiB boundary and are
// preferably backed by huge pages: a working area touched all at once costs a few page
// faults instead of hundreds. Null when there is no memory for it.
HugePageArea huge_page_area(std::size_t size);
