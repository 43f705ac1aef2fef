// How much heap the answers get, and which buffers stay in the process.
#include "render/last_answer.h"

#include <cstddef>

namespace vqctl::render {

namespace {

// Reserved before asking for a list that may hold thousands of items: about what a list of
// 10,000 sessions takes once parsed and rendered (docs/performance.md).
constexpr size_t kLargeAnswerHeap = 64 << 20;
// Messages of a job list are a megabyte or so; a server may send larger ones.
constexpr size_t kLargestKeptBuffer = 32 << 20;

}  // namespace

void ReserveHeapForManyParts() {
  pkg::ReserveHugePageHeap(kLargeAnswerHeap);
}

void KeepBuffersForLargeTexts() {
  pkg::KeepLargeBuffers(kLargestKeptBuffer);
}

}  // namespace vqctl::render
