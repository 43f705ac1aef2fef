// Lowers spdlog's default logger to warnings at start, and drops gRPC's and protobuf's own lines
// until the program's logger takes them over.
#pragma once

namespace vqctl::internal::silentlogger {
void Init();
}
