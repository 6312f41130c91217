#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

// Readies a large buffer about to be filled: its whole 2 MiB pages are backed by huge pages
// where the system allows it, and all its pages are put in place at once. A hash file or
// cache of tens of megabytes otherwise takes thousands of page faults as it is filled, and
// on a virtual machine each costs several microseconds, more than receiving or reading the
// page; the kernel puts the same pages in place in one call for a tenth of that. A hint
// only: nothing changes where it is refused, and the contents are left as they are.
void ready_to_fill(void* data, std::size_t size);

struct FreeMemoryArea {
  void operator()(unsigned char* area) const;
};
using MemoryArea = std::unique_ptr<unsigned char[], FreeMemoryArea>;

// `size` bytes that start on a page boundary, for the kernel to copy file contents into: on
// some cores its copy runs at a quarter of its speed into a buffer that starts a few bytes
// past one, as the allocator's own large blocks do. Ready to fill (see `ready_to_fill`);
// null when there is no memory for it.
MemoryArea page_area(std::size_t size);

// `size` bytes (a whole number of 2 MiB pages) that start on a 2 MiB boundary, ready to fill
// and preferably backed by huge pages: a working area touched all at once costs a few page
// faults instead of hundreds. Null when there is no memory for it.
MemoryArea huge_page_area(std::size_t size);

// Room for `bytes` of a large array; see `LargeArrayAllocator`. Throws std::bad_alloc when
// there is none.
void* allocate_large_array(std::size_t bytes);
void free_large_array(void* data, std::size_t bytes);

// Places arrays of a megabyte or more in huge pages where the system allows it, ready to
// fill. A run over a large installation fills several arrays of an entry per file at once,
// and a fresh process takes a page fault for every 4 KiB of them as they are filled, which on
// a virtual machine costs more than filling them.
template <class T>
struct LargeArrayAllocator {
  using value_type = T;
  LargeArrayAllocator() = default;
  template <class U>
  LargeArrayAllocator(const LargeArrayAllocator<U>&) {}
  T* allocate(std::size_t count) {
    if (count > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_large_array(count * sizeof(T)));
  }
  void deallocate(T* data, std::size_t count) { free_large_array(data, count * sizeof(T)); }
  template <class U>
  bool operator==(const LargeArrayAllocator<U>&) const {
    return true;
  }
};

template <class T>
using LargeArray = std::vector<T, LargeArrayAllocator<T>>;
