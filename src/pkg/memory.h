// Memory settings for commands that pass large buffers through the process.
#pragma once

#include <cstddef>
#include <utility>

#include <google/protobuf/arena.h>

namespace vqctl::pkg {

// Keeps freed buffers of up to `largest` bytes in the process: left to itself, the allocator gives
// buffers over 128 KiB back to the kernel when they are freed, so that every buffer of the next
// message faults its memory in again, which costs more than all the copies of its bytes.
void KeepLargeBuffers(size_t largest);

// Grows the heap by `bytes` at once and advises that span for huge pages, for a command about to
// build a large answer out of many small allocations (thousands of parsed messages, table cells
// and strings): each 4 KiB of those would otherwise cost a page fault of its own, and on a
// virtual machine the faults cost more than the allocations. The span is only reserved; it
// becomes resident as it is used. Freed memory stays in the process from then on.
void ReserveHugePageHeap(size_t bytes);

// Records `object` where a leak checker finds it (LeaveUntilExit).
void keepReachable(const void* object);

// Moves `value` to where it is never destroyed, for a large answer that a command has printed or
// is about to print just before the process ends: freeing thousands of parsed messages, maps and
// strings one by one costs more than printing them, while the kernel takes the whole heap back at
// exit at once. Only for what a command holds once; the moved-from value is left empty. The kept
// objects stay reachable, so leak checkers do not report them.
template <class T>
T& LeaveUntilExit(T&& value) {
  T* kept = new T(std::move(value));
  keepReachable(kept);
  return *kept;
}

// A message that is never destroyed (see LeaveUntilExit), made on an arena that is never freed
// either: filling it with thousands of parts (a parsed list, a table's cells) takes a bump of a
// pointer for each instead of a call of malloc, and nothing is freed part by part at the end.
template <class Message>
Message& NewKeptMessage() {
  auto* arena = new google::protobuf::Arena;
  keepReachable(arena);
  return *google::protobuf::Arena::CreateMessage<Message>(arena);
}

}  // namespace vqctl::pkg
