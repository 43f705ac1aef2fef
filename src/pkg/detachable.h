// Streams that a task running beside the main flow writes and reads through, and that the main
// flow can cut off: a task abandoned at a time limit must never reach streams that its command
// owned once the command has returned.
#pragma once

#include <istream>
#include <mutex>
#include <ostream>
#include <streambuf>

#include "pkg/out_err.h"
#include "pkg/prompts.h"

namespace vqctl::pkg {

// Forwards to another buffer until Detach; afterwards writes are dropped and reads find the end
// of input.
class DetachableBuf final : public std::streambuf {
 public:
  explicit DetachableBuf(std::streambuf* target) : target_(target) {}
  void Detach();

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;
  int_type underflow() override;

 private:
  std::mutex mu_;
  std::streambuf* target_;
  char held_ = 0;
};

class DetachableOutErr final : public OutErr {
 public:
  DetachableOutErr(std::ostream& out, std::ostream& err)
      : outBuf_(out.rdbuf()), errBuf_(err.rdbuf()) {}
  std::ostream& Out() const override { return out_; }
  std::ostream& Err() const override { return err_; }
  void Detach();

 private:
  DetachableBuf outBuf_;
  DetachableBuf errBuf_;
  mutable std::ostream out_{&outBuf_};
  mutable std::ostream err_{&errBuf_};
};

// Standard input is read through its descriptor so that a question's time limit holds; any other
// stream (tests give their own) is read through a detachable forwarder.
class DetachableAnswers final : public AnswerSource {
 public:
  explicit DetachableAnswers(std::istream& in);
  Result<std::optional<char32_t>> ReadRune(std::chrono::steady_clock::time_point deadline) override;
  void Detach() { buf_.Detach(); }

 private:
  bool fromDescriptor_;
  FdAnswerSource fd_;
  DetachableBuf buf_;
  std::istream in_{&buf_};
  StreamAnswerSource stream_{in_};
};

}  // namespace vqctl::pkg
