#pragma once

#include <cstddef>

// Asks that the whole 2 MiB pages inside a large buffer about to be filled be backed by huge
// pages, where the system allows it. A hash file or cache of tens of megabytes otherwise
// takes thousands of page faults as it is filled, which on a virtual machine cost more than
// receiving or reading it. A hint only: nothing changes where it is refused.
void prefer_huge_pages(void* data, std::size_t size);
