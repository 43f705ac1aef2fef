// Code without a logger of its own (libraries, gRPC's core) must not print informational lines.
#include "internal/silentlogger/silentlogger.h"

#include <grpc/support/log.h>
#include <spdlog/spdlog.h>

namespace vqctl::internal::silentlogger {

void Init() {
  spdlog::set_level(spdlog::level::warn);
  // gRPC's core has no warning level between INFO and ERROR.
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
}

}  // namespace vqctl::internal::silentlogger
