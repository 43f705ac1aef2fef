#include "pkg/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace vqctl::pkg {

void KeepLargeBuffers(size_t largest) {
  const auto limit =
      static_cast<int>(std::min(largest, static_cast<size_t>(std::numeric_limits<int>::max() / 2)));
  (void)mallopt(M_MMAP_THRESHOLD, limit);
  (void)mallopt(M_TRIM_THRESHOLD, 2 * limit);
}

void AdviseHugePages(void* data, size_t size) {
  constexpr uintptr_t kHugePage = 2 << 20;
  const auto start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (start + size) & ~(kHugePage - 1);
  if (first < last)
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace vqctl::pkg
