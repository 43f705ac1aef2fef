// A failed call as users see it unformatted: the names of gRPC status codes and the server's
// message made safe for a terminal.
#include "pkg/error.h"

#include "pkg/text.h"

namespace vqctl {

// Turns a gRPC status into the error value the commands pass on, choosing the text by who failed
// the call. The status is stored unchanged in both cases, so Code() still works and
// FormatGrpcError can rebuild its text from the raw message.
Error Error::FromStatus(const grpc::Status& status) {
  // Must come first: a local failure's text gets neither the prefix nor the escaping.
  if (IsLocal(status))
    return Error(status.error_message(), status);
  // NOT_FOUND with message "no job" reads "rpc error: code = NotFound desc = no job".
  return Error(fmt::format("rpc error: code = {} desc = {}", CodeName(status.error_code()),
                           pkg::PrintableText(status.error_message())),
               status);
}

// Returns string literals, so the pointer stays valid and is not freed.
const char* Error::CodeName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK:
      return "OK";
    // One "l", unlike the enumerator.
    case grpc::StatusCode::CANCELLED:
      return "Canceled";
    case grpc::StatusCode::UNKNOWN:
      return "Unknown";
    case grpc::StatusCode::INVALID_ARGUMENT:
      return "InvalidArgument";
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return "DeadlineExceeded";
    case grpc::StatusCode::NOT_FOUND:
      return "NotFound";
    case grpc::StatusCode::ALREADY_EXISTS:
      return "AlreadyExists";
    case grpc::StatusCode::PERMISSION_DENIED:
      return "PermissionDenied";
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return "ResourceExhausted";
    case grpc::StatusCode::FAILED_PRECONDITION:
      return "FailedPrecondition";
    case grpc::StatusCode::ABORTED:
      return "Aborted";
    case grpc::StatusCode::OUT_OF_RANGE:
      return "OutOfRange";
    case grpc::StatusCode::UNIMPLEMENTED:
      return "Unimplemented";
    case grpc::StatusCode::INTERNAL:
      return "Internal";
    case grpc::StatusCode::UNAVAILABLE:
      return "Unavailable";
    case grpc::StatusCode::DATA_LOSS:
      return "DataLoss";
    case grpc::StatusCode::UNAUTHENTICATED:
      return "Unauthenticated";
    // A code outside the list, say 42, prints as "Code"; its number survives only in the stored
    // status.
    default:
      return "Code";
  }
}

}  // namespace vqctl
