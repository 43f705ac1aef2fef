// Lowers the process-wide default loggers (spdlog's default and gRPC's own) to warnings at start.
#pragma once

namespace vqctl::internal::silentlogger {
void Init();
}
