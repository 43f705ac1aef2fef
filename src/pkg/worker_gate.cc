// The gate between an abandonable worker and what it shares with its command.
#include "pkg/worker_gate.h"

namespace vqctl::pkg {

// Check and count happen under one lock, so Abandon either finds this entry in inside_ or has
// already closed the gate and the entry fails.
Status WorkerGate::enter(grpc::ClientContext* context) {
  std::lock_guard lock(mu_);
  if (abandoned_)
    return Fail(abandonedMessage_);
  ++inside_;
  call_ = context;
  return {};
}

void WorkerGate::leave() {
  std::lock_guard lock(mu_);
  --inside_;
  call_ = nullptr;
  changed_.notify_all();
}

Result<grpc::Status> WorkerGate::Call(
    const std::function<grpc::Status(grpc::ClientContext&)>& call) {
  grpc::ClientContext context;
  if (auto st = enter(&context); !st)
    return std::unexpected(st.error());
  grpc::Status status = call(context);
  // Clears call_ under the lock before `context` is destroyed, so Abandon cannot cancel a context
  // that is gone.
  leave();
  return status;
}

Status WorkerGate::Borrow(const std::function<void()>& work) {
  if (auto st = enter(nullptr); !st)
    return st;
  work();
  leave();
  return {};
}

bool WorkerGate::Pause(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  // wait_for returns the predicate's last value, hence the negation; a notification from leave()
  // does not cut the delay short.
  return !changed_.wait_for(lock, delay, [this] { return abandoned_; });
}

void WorkerGate::Abandon(std::chrono::milliseconds grace) {
  std::unique_lock lock(mu_);
  abandoned_ = true;
  if (call_)
    call_->TryCancel();
  changed_.notify_all();
  changed_.wait_for(lock, grace, [this] { return inside_ == 0; });
}

}  // namespace vqctl::pkg
