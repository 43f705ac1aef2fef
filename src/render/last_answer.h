// Answers that are a command's last work, and the memory they are built in. The rule: an answer
// rendered here is never freed. A command renders its answer just before the process ends, and
// freeing thousands of parsed messages, maps and strings one by one costs more than printing them,
// while the kernel takes the whole heap back at exit at once. So whatever a caller hands over here
// must be all that is left to do, and no caller frees (or needs to know how to keep) an answer.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include <grpcpp/support/status.h>

#include "pkg/error.h"
#include "pkg/memory.h"
#include "pkg/out_err.h"
#include "render/typed.h"

namespace vqctl::render {

// Heap settings for an answer about to be received, made before it is asked for. One built of
// many small parts (thousands of parsed messages, table cells and strings) gets a heap reserved
// at once, so that its parts do not each cost a page fault; one held as a few large texts (a
// document rendered message by message) gets its freed buffers kept for the next message.
void ReserveHeapForManyParts();
void KeepBuffersForLargeTexts();

// Renders a typed answer by `format` (RenderTypedAnswer) and keeps it until the process ends.
template <class Message>
requires(!std::is_reference_v<Message>) Status
    RenderLastAnswer(Message&& answer, const Format& format, const pkg::OutErr& outErr,
                     const TypedTables<Message>& tables) {
  return RenderTypedAnswer(pkg::LeaveUntilExit(std::move(answer)), format, outErr, tables);
}

// A list that may hold thousands of items: `call` fills the answer, which is parsed onto an arena
// that is never freed either, so that each of its parts takes a bump of a pointer rather than a
// call of malloc, into a heap reserved for it; then it is rendered by `format`. A failed call is
// what `failed` makes of its status, and nothing is printed.
template <class Message>
Status ParseAndRenderLongList(const std::function<grpc::Status(Message&)>& call,
                              const std::function<Status(const grpc::Status&)>& failed,
                              const Format& format, const pkg::OutErr& outErr,
                              const TypedTables<Message>& tables) {
  ReserveHeapForManyParts();
  Message& answer = pkg::NewKeptMessage<Message>();
  if (grpc::Status status = call(answer); !status.ok())
    return failed(status);
  return RenderTypedAnswer(answer, format, outErr, tables);
}

}  // namespace vqctl::render
