// The error value every fallible operation returns; a failed call keeps its gRPC status.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <grpcpp/support/status.h>

namespace vqctl {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, grpc::Status status)
      : message_(std::move(message)), status_(std::move(status)) {}

  // An error from a failed call; its text is the library's own rendering of code and message,
  // the server's message with its control characters shown escaped (pkg::PrintableText), unless
  // the tool itself failed the call (an interceptor), whose text is shown as it stands.
  static Error FromStatus(const grpc::Status& status);
  // Whether the tool itself failed the call, rather than the server.
  static bool IsLocal(const grpc::Status& status) {
    return status.error_details() == kLocalErrorDetail;
  }
  // Marks a status made by the tool's own interceptors rather than by the server.
  static constexpr const char* kLocalErrorDetail = "vqctl-local-error";

  const std::string& Message() const { return message_; }
  const std::optional<grpc::Status>& Status() const { return status_; }
  bool HasStatus() const { return status_.has_value(); }
  grpc::StatusCode Code() const { return status_ ? status_->error_code() : grpc::StatusCode::OK; }

  static const char* CodeName(grpc::StatusCode code);

 private:
  std::string message_;
  std::optional<grpc::Status> status_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}

}  // namespace vqctl
