// Detachable forwarding of output and input streams.
#include "pkg/detachable.h"

#include <iostream>

namespace vqctl::pkg {

// Puts a mutex and a clearable target pointer between a stream and the buffer it forwards to. Each
// buffer operation takes the lock before it looks at the pointer, so once Detach returns no later
// operation touches the old target. After that, writes still report success and reads report end
// of input.
void DetachableBuf::Detach() {
  std::lock_guard lock(mu_);
  target_ = nullptr;
}

// No lock here: xsputn takes the mutex, which is not recursive.
DetachableBuf::int_type DetachableBuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof()))
    return traits_type::not_eof(ch);
  const char c = traits_type::to_char_type(ch);
  return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize DetachableBuf::xsputn(const char* s, std::streamsize n) {
  std::lock_guard lock(mu_);
  return target_ ? target_->sputn(s, n) : n;
}

int DetachableBuf::sync() {
  std::lock_guard lock(mu_);
  return target_ ? target_->pubsync() : 0;
}

DetachableBuf::int_type DetachableBuf::underflow() {
  std::lock_guard lock(mu_);
  if (!target_)
    return traits_type::eof();
  const int_type ch = target_->sbumpc();
  if (traits_type::eq_int_type(ch, traits_type::eof()))
    return ch;
  // The character is already consumed from the target, so this one-byte get area holds it until it
  // is read.
  held_ = traits_type::to_char_type(ch);
  setg(&held_, &held_, &held_ + 1);
  return ch;
}

void DetachableOutErr::Detach() {
  outBuf_.Detach();
  errBuf_.Detach();
}

DetachableAnswers::DetachableAnswers(std::istream& in)
    : fromDescriptor_(&in == &std::cin), buf_(in.rdbuf()) {}

Result<std::optional<char32_t>> DetachableAnswers::ReadRune(
    std::chrono::steady_clock::time_point deadline) {
  return fromDescriptor_ ? fd_.ReadRune(deadline) : stream_.ReadRune(deadline);
}

}  // namespace vqctl::pkg
