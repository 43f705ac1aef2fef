// The program's own leveled logger: coloured tags on a terminal, key=value lines otherwise.
#pragma once

#include <memory>
#include <ostream>

#include <spdlog/logger.h>

namespace vqctl::pkg {

std::shared_ptr<spdlog::logger> NewLogger(std::ostream& err, bool terminal);

}  // namespace vqctl::pkg
