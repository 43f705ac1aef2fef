// Code without a logger of its own (libraries, gRPC's core) must not print to the user's terminal.
#include "internal/silentlogger/silentlogger.h"

#include <spdlog/spdlog.h>

#include "pkg/logger.h"

namespace vqctl::internal::silentlogger {

void Init() {
  spdlog::set_level(spdlog::level::warn);
  // gRPC's GRPC_VERBOSITY still chooses which of its lines it produces; they reach the user only
  // as debug lines of the program's logger.
  pkg::DropLibraryLogs();
}

}  // namespace vqctl::internal::silentlogger
