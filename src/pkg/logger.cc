// Two line layouts: "INFO[2026-01-02T03:04:05Z] message" (tag coloured) on a terminal, and
// time="…" level=info msg="…" elsewhere, so logs stay readable and still parse as key=value.
#include "pkg/logger.h"

#include <ctime>

#include <fmt/format.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/ostream_sink.h>

namespace vqctl::pkg {
namespace {

std::string rfc3339(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char buf[40];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string text(buf, n);
  if (text.ends_with("+0000"))
    return text.substr(0, text.size() - 5) + "Z";
  return text.substr(0, text.size() - 2) + ":" + text.substr(text.size() - 2);
}

struct LevelStyle {
  const char* tag;
  const char* name;
  int colour;
};

LevelStyle styleOf(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return {"TRAC", "trace", 37};
    case spdlog::level::debug:
      return {"DEBU", "debug", 37};
    case spdlog::level::info:
      return {"INFO", "info", 36};
    case spdlog::level::warn:
      return {"WARN", "warning", 33};
    case spdlog::level::err:
      return {"ERRO", "error", 31};
    default:
      return {"FATA", "fatal", 31};
  }
}

std::string quoteIfNeeded(std::string_view value) {
  bool plain = !value.empty() && value.find_first_of(" \t\n\"=\\") == std::string_view::npos;
  if (plain)
    return std::string(value);
  std::string quoted = "\"";
  for (char c : value) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        quoted += c;
    }
  }
  return quoted + "\"";
}

class LineFormatter : public spdlog::formatter {
 public:
  explicit LineFormatter(bool terminal) : terminal_(terminal) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    LevelStyle style = styleOf(msg.level);
    std::string_view text(msg.payload.data(), msg.payload.size());
    std::string line = terminal_ ? fmt::format("\x1b[{}m{}\x1b[0m[{}] {}\n", style.colour,
                                               style.tag, rfc3339(msg.time), text)
                                 : fmt::format("time=\"{}\" level={} msg={}\n", rfc3339(msg.time),
                                               style.name, quoteIfNeeded(text));
    dest.append(line.data(), line.data() + line.size());
  }

  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>(terminal_);
  }

 private:
  bool terminal_;
};

}  // namespace

std::shared_ptr<spdlog::logger> NewLogger(std::ostream& err, bool terminal) {
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(err, /*force_flush=*/true);
  auto logger = std::make_shared<spdlog::logger>("vqctl", sink);
  logger->set_formatter(std::make_unique<LineFormatter>(terminal));
  logger->set_level(spdlog::level::info);
  return logger;
}

}  // namespace vqctl::pkg
