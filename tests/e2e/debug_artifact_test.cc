// `vqctl debug-artifact get|update` and `vqctl clear-worker-cache` against the fake server: the
// requests, the dates sent and printed (UTC, with the clock fixed), the order of the checks, and
// the server's errors.
#include <gtest/gtest.h>

#include <limits>

#include "support/command_fixture.h"

namespace vqctl::testing {
namespace {

// 23:30 on 2024-03-09 eight hours west of Greenwich: already 2024-03-10 in UTC.
const RunSettings kLateEveningWest{.now = [] {
  return absl::FromCivil(absl::CivilMinute(2024, 3, 10, 7, 30), absl::UTCTimeZone());
}};
// Both constants are midnight UTC in Unix seconds, that is, whole multiples of 86400. From
// 2024-01-01, which is 1704067200, 69 days lead to 2024-03-10, and one day less than it is
// 2023-12-31.
constexpr int64_t k20240310 = 1710028800;
constexpr int64_t k20231231 = 1703980800;

// Adds a second config file whose default namespace is job-operator, so that a test can choose the
// namespace by choosing the file. The server and the directory come from the base fixture, which
// is built before this constructor's body runs.
class DebugArtifactTest : public CommandFixture {
 protected:
  DebugArtifactTest() {
    dir_.Write("job-operator", ConfigYaml({.server = server_.Address(), .ns = "job-operator"}));
  }
  // Sets the answer for later get calls. With nullopt the field stays unset, which the command
  // must tell apart from a deadline of zero seconds: that one is present and prints as 1970-01-01.
  void replyDeadline(std::optional<google::protobuf::Timestamp> deadline) {
    pbctl::GetDebugArtifactStatusResponse reply;
    if (deadline)
      *reply.mutable_retention_deadline() = *deadline;
    server_.Answer(methods::kGetDebugArtifactStatus, reply);
  }
  // Returns one id for each recorded get request, in order, so comparing the result with a
  // one-element vector checks the number of requests as well as the id.
  std::vector<std::string> exportIdsAsked() const {
    std::vector<std::string> ids;
    for (const auto& request : server_.Requests(methods::kGetDebugArtifactStatus))
      ids.push_back(request.export_id());
    return ids;
  }
};

google::protobuf::Timestamp timestamp(int64_t seconds, int32_t nanos = 0) {
  google::protobuf::Timestamp ts;
  ts.set_seconds(seconds);
  ts.set_nanos(nanos);
  return ts;
}

TEST_F(DebugArtifactTest, GetPrintsTheUtcDateOfTheDeadline) {
  struct Case {
    std::optional<google::protobuf::Timestamp> deadline;
    std::string out;
  };
  // The first two values lie inside the same UTC day: 1704085200 is 05:00 on 2024-01-01, still
  // 2023-12-31 eight hours west, and 1704153599 with 999999999 nanos is its last nanosecond. One
  // second before the epoch must round down to 1969-12-31, not toward zero. The largest int64 with
  // negative nanos checks that the conversion neither overflows nor rejects the value.
  const Case cases[] = {
      {timestamp(1704085200),
       "Debug artifact rzjob-0001 is set to be retained until: 2024-01-01\n"},
      {timestamp(1704153599, 999999999),
       "Debug artifact rzjob-0001 is set to be retained until: 2024-01-01\n"},
      {timestamp(0), "Debug artifact rzjob-0001 is set to be retained until: 1970-01-01\n"},
      {timestamp(-1), "Debug artifact rzjob-0001 is set to be retained until: 1969-12-31\n"},
      {timestamp(std::numeric_limits<int64_t>::max(), -5),
       "Debug artifact rzjob-0001 is set to be retained until: 292277026596-12-04\n"},
      {std::nullopt, "No retention timestamp set for debug artifact rzjob-0001\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // The fixture's server serves all cases, so without this the ids asked for by earlier cases
    // would still be in the list compared below.
    server_.ClearCalls();
    replyDeadline(c.deadline);
    // The extra positional argument is accepted and has no effect: the run succeeds and the one id
    // sent is the first.
    RunResult r = run({"debug-artifact", "get", "rzjob-0001", "ignored"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(exportIdsAsked(), std::vector<std::string>{"rzjob-0001"});
  }
}

TEST_F(DebugArtifactTest, NotFoundNamesTheNamespaceTheCommandRanIn) {
  // These answers stay in place for all the cases below. Their text, "no such export", is absent
  // from the expected errors, because for NOT_FOUND the command writes its own message.
  server_.Answer(methods::kGetDebugArtifactStatus,
                 std::unexpected(grpc::Status(grpc::StatusCode::NOT_FOUND, "no such export")));
  server_.Answer(methods::kUpdateDebugArtifactStatus,
                 std::unexpected(grpc::Status(grpc::StatusCode::NOT_FOUND, "no such export")));
  struct Case {
    std::string config;
    std::vector<std::string> args;
    std::string err;
  };
  // The namespace in the message is the one in effect for the run: the config's default, or the
  // value of -n when given, as perf-test replaces job-operator in the third case.
  const Case cases[] = {
      {"config",
       {"debug-artifact", "get", "rzjob-9"},
       "Error: debug artifact 'rzjob-9' does not exist in namespace team-a\n"},
      {"job-operator",
       {"debug-artifact", "get", "rzjob-9"},
       "Error: debug artifact 'rzjob-9' does not exist in namespace job-operator\n"},
      {"job-operator",
       {"debug-artifact", "get", "rzjob-9", "-n", "perf-test"},
       "Error: debug artifact 'rzjob-9' does not exist in namespace perf-test\n"},
      {"config",
       {"debug-artifact", "update", "rzjob-9", "--mark-delete"},
       "Error: debug artifact 'rzjob-9' does not exist in namespace team-a\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    RunResult r = RunInProcess(WithConfig(dir_.File(c.config), c.args));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }

  // Any other failure is the server's message.
  server_.Answer(methods::kGetDebugArtifactStatus,
                 std::unexpected(grpc::Status(grpc::StatusCode::PERMISSION_DENIED,
                                              " rzjobs.jobs.tervanix.com rzjob-9 is not yours")));
  // The message is not passed on byte for byte: the qualified resource name comes out as Rzjob,
  // and a single space follows "Error:" although the server's text starts with one.
  RunResult r = run({"debug-artifact", "get", "rzjob-9"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: Rzjob rzjob-9 is not yours\n");
}

TEST_F(DebugArtifactTest, UpdateSendsMidnightUtcOfTheDate) {
  pbctl::UpdateDebugArtifactStatusResponse reply;
  reply.set_message("retention updated");
  server_.Answer(methods::kUpdateDebugArtifactStatus, reply);
  struct Case {
    std::vector<std::string> flags;
    int64_t seconds;
    std::string out;
  };
  // With the clock at 07:30 UTC on the 10th, marking for deletion must send 1710028800; the local
  // date, the 9th, would give 1709942400. An empty --retention-deadline counts as not given, so
  // the last case is no conflict with --mark-delete.
  const Case cases[] = {
      {{"--retention-deadline", "2023-12-31"},
       k20231231,
       "retention updated\nDebug artifact rzjob-0001 will be retained until 2023-12-31.\n"},
      {{"--retention-deadline=2024-02-29"},
       1709164800,
       "retention updated\nDebug artifact rzjob-0001 will be retained until 2024-02-29.\n"},
      // Today is taken in UTC from the command's clock.
      {{"--mark-delete"},
       k20240310,
       "retention updated\nDebug artifact rzjob-0001 has been marked for deletion.\n"},
      {{"--retention-deadline", "", "--mark-delete"},
       k20240310,
       "retention updated\nDebug artifact rzjob-0001 has been marked for deletion.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.flags));
    server_.ClearCalls();
    std::vector<std::string> args = {"debug-artifact", "update", "rzjob-0001", "ignored"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args, kLateEveningWest);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    auto requests = server_.Requests(methods::kUpdateDebugArtifactStatus);
    // This has to stop the test, since the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].export_id(), "rzjob-0001");
    ASSERT_TRUE(requests[0].has_retention_deadline());
    // The time of day must be cut off: the fixed clock itself reads 1710055800, which is 27000
    // seconds past the expected midnight.
    EXPECT_EQ(requests[0].retention_deadline().seconds(), c.seconds);
    EXPECT_EQ(requests[0].retention_deadline().nanos(), 0);
  }
}

TEST_F(DebugArtifactTest, UpdateChecksComeInOrderAndABadDateIsNeverSent) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool clientMade;  // the date is read after the client is made
  };
  // Several cases hold more than one fault, and the one reported shows the order. The first lacks
  // the id, gives both flags and has a bad date, yet the id is named; once the id is there, the
  // flag conflict comes before the date. Within the date, the shape is checked before the ranges:
  // "2023-2-30" fails for its one-digit month, while "2024-02-30" is well formed and fails for its
  // day.
  const Case cases[] = {
      {{"debug-artifact", "update", "--retention-deadline", "2024-02-30", "--mark-delete"},
       "Error: missing required argument JOB_ID\n",
       false},
      {{"debug-artifact", "get"}, "Error: missing required argument JOB_ID\n", false},
      {{"debug-artifact", "update", "j", "--retention-deadline", "2024-02-30", "--mark-delete"},
       "Error: cannot specify both --retention-deadline and --mark-delete\n",
       false},
      {{"debug-artifact", "update", "j"},
       "Error: must specify either --retention-deadline or --mark-delete\n",
       false},
      {{"debug-artifact", "update", "j", "--retention-deadline", ""},
       "Error: must specify either --retention-deadline or --mark-delete\n",
       false},
      {{"debug-artifact", "update", "j\xff", "--mark-delete"},
       "Error: JOB_ID \"j\\xff\" is not valid UTF-8\n",
       false},
      {{"debug-artifact", "update", "j", "--retention-deadline", "2024-02-30"},
       "Error: invalid date format: parsing date \"2024-02-30\": day out of range\n",
       true},
      {{"debug-artifact", "update", "j", "--retention-deadline", "2023-2-30"},
       "Error: invalid date format: parsing date \"2023-2-30\": want YYYY-MM-DD\n",
       true},
      {{"debug-artifact", "update", "j", "--retention-deadline", "2024-2-1"},
       "Error: invalid date format: parsing date \"2024-2-1\": want YYYY-MM-DD\n",
       true},
      {{"debug-artifact", "update", "j", "--retention-deadline", "2024-01-01 and more"},
       "Error: invalid date format: parsing date \"2024-01-01 and more\": want YYYY-MM-DD\n",
       true},
      {{"debug-artifact", "update", "j", "--retention-deadline", "2024-13-01"},
       "Error: invalid date format: parsing date \"2024-13-01\": month out of range\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    server_.ClearCalls();
    RunResult r = run(c.args, kLateEveningWest);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(server_.CallsTo(methods::kUpdateDebugArtifactStatus).empty());
    EXPECT_TRUE(server_.CallsTo(methods::kGetDebugArtifactStatus).empty());
    // A request for the server's config is the visible sign that a client was made, so its count
    // separates checks done before any contact from the date check done after it.
    EXPECT_EQ(server_.CallsTo(methods::kGetServerConfig).size(), c.clientMade ? 1u : 0u);
  }
}

TEST_F(DebugArtifactTest, TheGroupAloneShowsItsHelp) {
  // The config path names a file this test does not write, so the help must appear without a
  // usable config.
  RunResult r = RunInProcess({"--vqconfig", dir_.File("absent"), "debug-artifact"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Manage debug artifacts retention status and expiration."),
            std::string::npos);
  // The newline at the front pins the example to the start of a line, and the command must follow
  // its description directly.
  EXPECT_NE(r.out.find("\n# Mark a debug artifact for deletion (sets retention to today's date)\n"
                       "vqctl debug-artifact update rzjob-0001 --mark-delete"),
            std::string::npos)
      << r.out;
}

using ClearWorkerCacheTest = CommandFixture;

TEST_F(ClearWorkerCacheTest, PrintsTheServerMessageOrItsError) {
  pbctl::ClearWorkerCacheResponse reply;
  reply.set_message("cleared on 3 workers");
  server_.Answer(methods::kClearWorkerCache, reply);
  RunResult ok = run({"clear-worker-cache"});
  ASSERT_EQ(ok.exitCode, 0) << ok.err;
  EXPECT_EQ(ok.out, "cleared on 3 workers\n");
  EXPECT_EQ(server_.Requests(methods::kClearWorkerCache).size(), 1u);

  // The successful run above left its calls on record. Once they are cleared, the empty list below
  // shows that the extra argument is refused before the server is contacted at all, not just
  // before the cache call.
  server_.ClearCalls();
  RunResult extra = run({"clear-worker-cache", "now"});
  EXPECT_EQ(extra.exitCode, 1);
  EXPECT_EQ(extra.err, "Error: the clear-worker-cache command does not take any arguments\n");
  EXPECT_TRUE(server_.Calls().empty());

  // Replaces the successful answer set at the top. The message starts with a space, which must not
  // show up as a second one after "Error:".
  server_.Answer(
      methods::kClearWorkerCache,
      std::unexpected(grpc::Status(grpc::StatusCode::INTERNAL, " worker 3 unreachable")));
  RunResult failed = run({"clear-worker-cache"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "Error: worker 3 unreachable\n");
}

}  // namespace
}  // namespace vqctl::testing
