// Lets a flow that waits for a worker task abandon it at a time limit. The worker reaches
// shared resources (the client factory) only through the gate; once the gate is closed the call
// in flight is cancelled and no new one starts, so a worker that outlives its command touches
// nothing that the command owned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include <grpcpp/client_context.h>

#include "pkg/error.h"

namespace vqctl::pkg {

class WorkerGate {
 public:
  // `abandonedMessage` is the error of every entry once the gate is closed.
  explicit WorkerGate(std::string abandonedMessage)
      : abandonedMessage_(std::move(abandonedMessage)) {}

  // Runs a remote call with a context that Abandon cancels; fails without calling once abandoned.
  Result<grpc::Status> Call(const std::function<grpc::Status(grpc::ClientContext&)>& call);
  // Runs other work on the shared resources (which cannot be cancelled) unless abandoned.
  Status Borrow(const std::function<void()>& work);
  // Waits `delay`; false when the worker was abandoned meanwhile.
  bool Pause(std::chrono::milliseconds delay);
  // Closes the gate, cancels the call in flight and waits, at most `grace`, for the worker to
  // leave.
  void Abandon(std::chrono::milliseconds grace);

 private:
  Status enter(grpc::ClientContext* context);
  void leave();

  const std::string abandonedMessage_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool abandoned_ = false;
  int inside_ = 0;
  grpc::ClientContext* call_ = nullptr;
};

}  // namespace vqctl::pkg
