#include "pkg/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace vqctl::pkg {

namespace {

// Lets the kernel back the whole 2 MiB pages inside [data, data + size) with huge pages, so that
// filling a large buffer costs a page fault per 2 MiB instead of one per 4 KiB. Only advice.
void AdviseHugePages(void* data, size_t size) {
  constexpr uintptr_t kHugePage = 2 << 20;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (start + size) & ~(kHugePage - 1);
  if (first < last)
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void KeepLargeBuffers(size_t largest) {
  const auto limit =
      static_cast<int>(std::min(largest, static_cast<size_t>(std::numeric_limits<int>::max() / 2)));
  (void)mallopt(M_MMAP_THRESHOLD, limit);
  (void)mallopt(M_TRIM_THRESHOLD, 2 * limit);
}

void keepReachable(const void* object) {
  // Never destroyed either, so that the objects it points to are not.
  static auto* kept = new std::vector<const void*>();
  kept->push_back(object);
}

void ReserveHugePageHeap(size_t bytes) {
  // The allocator's largest threshold for serving a request from the heap rather than from a
  // mapping of its own; above it nothing would grow the heap.
  constexpr int kLargestHeapRequest = 32 << 20;
  const auto pad =
      static_cast<int>(std::min(bytes, static_cast<size_t>(std::numeric_limits<int>::max() / 2)));
  (void)mallopt(M_MMAP_THRESHOLD, kLargestHeapRequest);
  (void)mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  (void)mallopt(M_TOP_PAD, pad);
  auto* before = static_cast<char*>(sbrk(0));
  // Larger than any free block of a process that has not yet received anything large, so the
  // allocator has to grow the heap, and grows it by the pad as well.
  void* grow = malloc(kLargestHeapRequest / 2);
  asm volatile("" : : "r"(grow) : "memory");  // the compiler may drop an unused malloc and free
  free(grow);
  auto* after = static_cast<char*>(sbrk(0));
  if (before != reinterpret_cast<char*>(-1) && after > before)
    AdviseHugePages(before, static_cast<size_t>(after - before));
}

}  // namespace vqctl::pkg
