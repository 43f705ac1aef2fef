// The program's own leveled logger: coloured tags on a terminal, key=value lines otherwise; and
// the lines of the gRPC and protobuf libraries, which it takes over as debug lines.
#pragma once

#include <memory>
#include <ostream>

#include <spdlog/logger.h>

namespace vqctl::pkg {

std::shared_ptr<spdlog::logger> NewLogger(std::ostream& err, bool terminal);

// From now on gRPC's and protobuf's own lines are written only as debug lines of `logger`, in its
// layout. The logger is held weakly: once it is gone, the lines are dropped again.
void RouteLibraryLogs(const std::shared_ptr<spdlog::logger>& logger);
// Takes the libraries' lines over before there is a logger for them: they are dropped until
// RouteLibraryLogs.
void DropLibraryLogs();

}  // namespace vqctl::pkg
