// Memory settings for commands that pass large buffers through the process.
#pragma once

#include <cstddef>

namespace vqctl::pkg {

// Keeps freed buffers of up to `largest` bytes in the process: left to itself, the allocator gives
// buffers over 128 KiB back to the kernel when they are freed, so that every buffer of the next
// message faults its memory in again, which costs more than all the copies of its bytes.
void KeepLargeBuffers(size_t largest);

// Lets the kernel back the whole 2 MiB pages inside [data, data + size) with huge pages, so that
// filling a large buffer costs a page fault per 2 MiB instead of one per 4 KiB. Only advice.
void AdviseHugePages(void* data, size_t size);

}  // namespace vqctl::pkg
