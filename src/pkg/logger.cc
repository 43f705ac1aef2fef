// Two line layouts: "INFO[2026-01-02T03:04:05Z] message" (tag coloured) on a terminal, and
// time="…" level=info msg="…" elsewhere, so logs stay readable and still parse as key=value.
// gRPC and protobuf print to standard error themselves (a failed TLS handshake, a string field
// with invalid UTF-8); their lines are only of use when debugging, so they become debug lines.
#include "pkg/logger.h"

#include <google/protobuf/stubs/logging.h>
#include <grpc/support/log.h>

#include <ctime>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/ostream_sink.h>

namespace vqctl::pkg {
namespace {

// Gives local time in whole seconds with its offset from UTC, as in 2026-01-02T05:04:05+02:00.
std::string rfc3339(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  // localtime_r fills the caller's own struct; localtime would hand every thread the same static
  // one.
  localtime_r(&seconds, &local);
  char buf[40];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string text(buf, n);
  // Any zone that is at offset zero at that moment ends in Z, not only UTC.
  if (text.ends_with("+0000"))
    return text.substr(0, text.size() - 5) + "Z";
  // strftime's %z writes the offset without a colon, which RFC 3339 requires: "+0530" becomes
  // "+05:30" by splitting before the last two digits.
  return text.substr(0, text.size() - 2) + ":" + text.substr(text.size() - 2);
}

struct LevelStyle {
  const char* tag;
  const char* name;
  // The ANSI foreground colour code that goes between "\x1b[" and "m"; used on a terminal only.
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

// A value goes out bare only if a key=value parser would read it back whole. An empty one becomes
// "" so that the key still has a value, a=b becomes "a=b", and quotes and backslashes inside the
// quotes get a backslash in front.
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

  // This formatter stands in for spdlog's pattern formatter, which would add the line end, so both
  // layouts must bring their own \n.
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    LevelStyle style = styleOf(msg.level);
    std::string_view text(msg.payload.data(), msg.payload.size());
    std::string line = terminal_ ? fmt::format("\x1b[{}m{}\x1b[0m[{}] {}\n", style.colour,
                                               style.tag, rfc3339(msg.time), text)
                                 : fmt::format("time=\"{}\" level={} msg={}\n", rfc3339(msg.time),
                                               style.name, quoteIfNeeded(text));
    dest.append(line.data(), line.data() + line.size());
  }

  // spdlog clones the formatter when a logger has several sinks, so a copy must carry over all
  // state that format reads.
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>(terminal_);
  }

 private:
  bool terminal_;
};

// The libraries take plain function pointers, so their handlers can reach the program's logger
// only through this one global. Never destroyed: library threads may still log during exit.
struct libraryRoute {
  std::mutex mu;
  // Weak, so that the route does not keep the logger alive; once its owners let go of it, library
  // lines are dropped.
  std::weak_ptr<spdlog::logger> logger;
};

libraryRoute& route() {
  static auto* shared = new libraryRoute;
  return *shared;
}

void writeLibraryLine(std::string_view library, std::string_view severity, const char* file,
                      int line, std::string_view message) {
  std::shared_ptr<spdlog::logger> logger;
  {
    // The lock covers only the copying of the pointer. The strong reference then keeps the logger
    // alive through the write, which happens outside the lock.
    std::lock_guard lock(route().mu);
    logger = route().logger.lock();
  }
  // NewLogger starts at level info, so library lines stop here until the level is lowered to
  // debug.
  if (!logger || !logger->should_log(spdlog::level::debug))
    return;
  std::string_view path = file != nullptr ? file : "";
  // "src/core/tls.cc" is cut to "tls.cc". Without a slash, find_last_of returns npos, and npos + 1
  // wraps to 0, which keeps the whole name.
  std::string_view name = path.substr(path.find_last_of('/') + 1);
  logger->debug("{} {} {}:{}: {}", library, severity, name, line, message);
}

std::string_view grpcSeverity(gpr_log_severity severity) {
  switch (severity) {
    case GPR_LOG_SEVERITY_DEBUG:
      return "debug";
    case GPR_LOG_SEVERITY_INFO:
      return "info";
    default:
      return "error";
  }
}

// The library's own severity survives only as a word in the text, since the line itself is logged
// at debug whatever its severity.
void grpcLine(gpr_log_func_args* args) {
  writeLibraryLine("gRPC", grpcSeverity(args->severity), args->file, args->line, args->message);
}

std::string_view protobufSeverity(google::protobuf::LogLevel level) {
  switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
      return "info";
    case google::protobuf::LOGLEVEL_WARNING:
      return "warning";
    case google::protobuf::LOGLEVEL_ERROR:
      return "error";
    default:
      return "fatal";
  }
}

void protobufLine(google::protobuf::LogLevel level, const char* file, int line,
                  const std::string& message) {
  writeLibraryLine("protobuf", protobufSeverity(level), file, line, message);
}

// Once per process: protobuf's handler may not be replaced while another thread logs.
void installLibraryHandlers() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    gpr_set_log_function(grpcLine);
    google::protobuf::SetLogHandler(protobufLine);
  });
}

}  // namespace

// May be called again: the handlers stay and the newest logger takes over. The caller must hold on
// to the logger, as only a weak reference is kept.
void RouteLibraryLogs(const std::shared_ptr<spdlog::logger>& logger) {
  installLibraryHandlers();
  std::lock_guard lock(route().mu);
  route().logger = logger;
}

// While no logger has been routed, the installed handlers find none and return, so the libraries
// print nothing to standard error.
void DropLibraryLogs() {
  installLibraryHandlers();
}

// The sink keeps a reference to `err`, so the stream must outlive the logger. Each line is flushed
// as it is written.
std::shared_ptr<spdlog::logger> NewLogger(std::ostream& err, bool terminal) {
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(err, /*force_flush=*/true);
  auto logger = std::make_shared<spdlog::logger>("vqctl", sink);
  logger->set_formatter(std::make_unique<LineFormatter>(terminal));
  logger->set_level(spdlog::level::info);
  return logger;
}

}  // namespace vqctl::pkg
