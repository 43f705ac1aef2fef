// gRPC's and protobuf's own lines: debug lines of the program's logger, or nothing at all.
#include "pkg/logger.h"

#include <grpc/grpc.h>
#include <grpc/support/log.h>

#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "workflow/appliance/cluster_mgmt/vqctl/system_events.pb.h"

namespace vqctl::pkg {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Makes protobuf and gRPC each write a line of their own and checks where it ends up. At debug
// level it must reach the stream of the logger given to RouteLibraryLogs; at info or err level, or
// once that logger is destroyed, it must vanish. Standard error is captured around each call, so a
// line that bypasses the route fails the test. Both tests share one table of callbacks.
struct LibraryLine {
  std::string name;
  std::function<void()> emit;
  std::string expected;  // the message, after the logger's msg=
};

const std::vector<LibraryLine>& libraryLines() {
  static const std::vector<LibraryLine> lines = {
      {"protobuf string field with invalid UTF-8",
       [] {
         ::cluster::cluster_mgmt_pb::vqctl::ListSystemEventsRequest request;
         // The byte 0xff never occurs in UTF-8. Setting it is silent; serializing the string field
         // brings out the complaint.
         request.set_system_name("sys\xff");
         (void)request.SerializeAsString();
       },
       "protobuf error wire_format_lite.cc:"},
      // gRPC drops every line until it is initialised.
      {"gRPC error",
       [] {
         grpc_init();
         gpr_log(GPR_ERROR, "handshake %s", "lost");
         grpc_shutdown();
       },
       "gRPC error logger_test.cc:"},
  };
  return lines;
}

TEST(LibraryLogsTest, DebugLinesOfTheProgramsLoggerOnly) {
  for (const auto& line : libraryLines()) {
    SCOPED_TRACE(line.name);
    for (auto level : {spdlog::level::debug, spdlog::level::info, spdlog::level::err}) {
      std::ostringstream err;
      auto logger = NewLogger(err, false);
      logger->set_level(level);
      RouteLibraryLogs(logger);
      ::testing::internal::CaptureStderr();
      line.emit();
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
      if (level == spdlog::level::debug) {
        // The number after the file name is a source position that moves with edits, so any digits
        // match, and the library's own wording after it is left open.
        EXPECT_THAT(err.str(), MatchesRegex("time=\"[^\"]+\" level=debug msg=\"" + line.expected +
                                            "[0-9]+: .*\"\n"));
      } else {
        EXPECT_EQ(err.str(), "");
      }
    }
  }
}

TEST(LibraryLogsTest, DroppedOnceTheLoggerIsGone) {
  std::ostringstream err;
  auto logger = NewLogger(err, false);
  logger->set_level(spdlog::level::debug);
  RouteLibraryLogs(logger);
  // This drops the test's own reference while the route stays installed. The stream outlives the
  // logger, so a line still written through it would show up in the last check.
  logger.reset();
  for (const auto& line : libraryLines()) {
    SCOPED_TRACE(line.name);
    ::testing::internal::CaptureStderr();
    line.emit();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace vqctl::pkg
