// `vqctl system update` and `vqctl system events list` against the fake server: the requests,
// the composed note in the local zone, the management-node gate and the order of the checks,
// the events table, and the server's errors.
#include <gtest/gtest.h>

#include "pkg/times.h"
#include "support/command_fixture.h"

namespace vqctl::testing {
namespace {

// Runs the two system commands through the command fixture and checks exit code, output, error
// text and the requests the fake server recorded. Most tests walk a table of cases: each case
// clears the recorded calls, runs one command line and compares the result with that row. Where a
// command can fail in several ways, rows break more than one rule at once, so the error that comes
// out shows which check runs first. The fixed clock below feeds both the stamp in update notes and
// the event times, which makes the expected text exact.
const absl::Time kSystemsNow =
    absl::FromCivil(absl::CivilSecond(2025, 1, 2, 3, 4, 5), absl::UTCTimeZone());

// Passes the management-node gate and pins the clock, so a composed note has a predictable stamp.
// Tests that only look at errors set onMgmtNode alone, because their expected text holds no time.
RunSettings mgmtNode() {
  return {.onMgmtNode = true, .now = [] { return kSystemsNow; }};
}

class SystemTest : public CommandFixture {
 protected:
  // The fixture's configuration with a fabric type for its cluster.
  void setFabricType(const std::string& fabricType) {
    // The text is built afresh on each call, so calling this in a loop replaces the fabric type
    // instead of stacking a second fabricType line.
    std::string yaml = ConfigYaml({.server = server_.Address()});
    // Must match the generated YAML exactly, two-space indent included. If it is not found, find
    // gives npos and replace throws std::out_of_range, so a changed layout cannot pass unnoticed.
    const std::string server = "  server: " + server_.Address() + "\n";
    yaml.replace(yaml.find(server), server.size(), server + "  fabricType: " + fabricType + "\n");
    dir_.Write("config", yaml);
  }
};

using SystemUpdateTest = SystemTest;
using SystemEventsTest = SystemTest;

// The note is put together from up to three parts: "user@stamp: " when --user is given, "Port p
// was set to s, " when --port is given, then the --note text.
TEST_F(SystemUpdateTest, SendsTheComposedNoteStampedInTheLocalZone) {
  pbadm::UpdateSystemStatusResponse reply;
  reply.set_message("system-001 updated");
  server_.Answer(methods::kUpdateSystemStatus, reply);
  // flags and zone are the input; healthy, port and message are what the request must carry.
  struct Case {
    std::vector<std::string> flags;
    std::string zone;
    bool healthy;
    std::string port, message;
  };
  // The separators stay even when nothing follows them: a user without a note ends in ": ", a port
  // without a note in ", ". With neither user, port nor note the message is empty, not a bare
  // stamp.
  const std::vector<Case> cases = {
      {{"--state=error", "--note=System hang detected", "--user=admin"},
       "UTC",
       false,
       "",
       "admin@20250102-030405: System hang detected"},
      {{"--port=n01", "--state=error", "--note=X", "--user=U"},
       "Asia/Kolkata",
       false,
       "n01",
       "U@20250102-083405: Port n01 was set to error, X"},
      {{"--state=ok", "--user=U"}, "America/New_York", true, "", "U@20250101-220405: "},
      {{"--state=ok", "--port=n01"}, "Asia/Kolkata", true, "n01", "Port n01 was set to ok, "},
      {{"--state=ok"}, "UTC", true, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.flags) + " TZ=" + c.zone);
    // The stamp follows TZ, so one instant gives three texts: 03:04:05 UTC is 08:34:05 in Kolkata
    // (+5:30) and 22:04:05 on the previous day in New York (-5).
    ScopedEnv tz("TZ", c.zone);
    // Without this the calls of earlier rows would still be counted and the check for exactly one
    // request would fail from the second row on.
    server_.ClearCalls();
    std::vector<std::string> args = {"system", "update", "--name", "system-001"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args, mgmtNode());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "system-001 updated\n");
    EXPECT_EQ(r.err, "");
    auto requests = server_.Requests(methods::kUpdateSystemStatus);
    // ASSERT rather than EXPECT: it leaves the test here, so requests[0] is not read from an empty
    // vector.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].system_name(), "system-001");
    EXPECT_EQ(requests[0].healthy(), c.healthy);
    EXPECT_EQ(requests[0].message(), c.message);
    EXPECT_EQ(requests[0].port(), c.port);
    // The caller field names the tool whatever --user says; the user appears only inside the
    // message.
    EXPECT_EQ(requests[0].caller(), "vqctl");
    // Holds for the last row too, where the message is empty: an empty note does not ask the
    // server to reset the stored one.
    EXPECT_FALSE(requests[0].should_reset_message());
  }
}

// The order pinned here is required flags, management-node gate, --state value, UTF-8 of the text
// flags, creation of the client, port name, and last the user and note that an error state needs.
TEST_F(SystemUpdateTest, ChecksRunInOrderBeforeTheCall) {
  struct Case {
    std::vector<std::string> args;
    bool onMgmtNode;
    std::string err;
    bool clientMade;  // the factory's GetServerConfig was reached
  };
  const std::string admin = "permission denied, update api is only allowed for cluster admin usage";
  // Rows overlap on purpose. State "OK" off a management node reports the gate, the same state
  // with port n99 on one reports the state, and port n12 with state error and no note reports the
  // port. A user of spaces or a note of one tab counts as not given. Bytes that are not UTF-8 are
  // shown escaped, as \xff.
  const std::vector<Case> cases = {
      // The parser's required flags come before the gate.
      {{}, false, "required flag(s) \"name\", \"state\" not set", false},
      {{"--name=s"}, true, "required flag(s) \"state\" not set", false},
      {{"--name=s", "--state=OK"}, false, admin, false},
      {{"--name=s", "--state=OK", "--port=n99"},
       true,
       "invalid --state value: \"OK\" (must be 'ok' or 'error')",
       false},
      {{"--name=s", "--state=\xff"},
       true,
       "invalid --state value: \"\\xff\" (must be 'ok' or 'error')",
       false},
      {{"--name=s\xff", "--state=ok"}, true, "--name \"s\\xff\" is not valid UTF-8", false},
      {{"--name=s", "--state=ok", "--note=\xfe"},
       true,
       "--note \"\\xfe\" is not valid UTF-8",
       false},
      {{"--name=s", "--state=error", "--port=n12"},
       true,
       "n12 is not a valid port name. Allowed ports: n00, n01, n02, ..., n11",
       true},
      {{"--name=s", "--state=ok", "--port=n1"},
       true,
       "n1 is not a valid port name. Allowed ports: n00, n01, n02, ..., n11",
       true},
      {{"--name=s", "--state=error", "--note=hang"},
       true,
       "--user and --note are required when setting state to 'error'",
       true},
      {{"--name=s", "--state=error", "--note=hang", "--user=   "},
       true,
       "--user and --note are required when setting state to 'error'",
       true},
      {{"--name=s", "--state=error", "--note=\t", "--user=admin"},
       true,
       "--user and --note are required when setting state to 'error'",
       true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"system", "update"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(joined(args));
    server_.ClearCalls();
    RunResult r = run(args, {.onMgmtNode = c.onMgmtNode});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
    // Shows how far the command got: the port check and those after it run once the client exists,
    // so they cost one GetServerConfig call, while earlier failures cost none.
    EXPECT_EQ(server_.CallsTo(methods::kGetServerConfig).size(), c.clientMade ? 1u : 0u);
    EXPECT_TRUE(server_.CallsTo(methods::kUpdateSystemStatus).empty());
  }
}

// Both the server's answer and the port are bad here. The error is the server's, which proves that
// the client is made before the port is looked at.
TEST_F(SystemUpdateTest, ClientFailureComesBeforeThePortCheck) {
  server_.Answer(methods::kGetServerConfig,
                 std::unexpected(grpc::Status(grpc::StatusCode::INTERNAL, "down")));
  RunResult r =
      run({"system", "update", "--name=s", "--state=ok", "--port=bogus"}, {.onMgmtNode = true});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: rpc error: code = Internal desc = down\n");
}

// The highest port depends on the fabric type in the configuration: n11 for vq3 and n23 for vq4.
// Names need two digits, so n1 is refused under either.
TEST_F(SystemUpdateTest, PortsFollowTheCurrentClustersFabricType) {
  struct Case {
    std::string fabricType, port, err;
  };
  // An empty err means the update goes through. The "unknown" row accepts n23, which vq3 refuses,
  // so an unrecognised type does not fall back to the smaller range.
  const std::vector<Case> cases = {
      {"vq4", "n12", ""},
      {"vq4", "n23", ""},
      {"vq4", "n24", "n24 is not a valid port name. Allowed ports: n00, n01, n02, ..., n23"},
      {"unknown", "n23", ""},
      {"vq3", "n11", ""},
      {"vq3", "n12", "n12 is not a valid port name. Allowed ports: n00, n01, n02, ..., n11"},
      {"vq4", "n1", "n1 is not a valid port name. Allowed ports: n00, n01, n02, ..., n23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fabricType + " " + c.port);
    // Has to come before run, since the configuration written here is what decides the allowed
    // ports for this row.
    setFabricType(c.fabricType);
    server_.ClearCalls();
    RunResult r =
        run({"system", "update", "--name=s", "--state=ok", "--port=" + c.port}, mgmtNode());
    EXPECT_EQ(r.exitCode, c.err.empty() ? 0 : 1);
    EXPECT_EQ(r.err, c.err.empty() ? "" : "Error: " + c.err + "\n");
    // A refused port must stop the command before anything is sent, not merely print an error
    // after the update.
    EXPECT_EQ(server_.CallsTo(methods::kUpdateSystemStatus).size(), c.err.empty() ? 1u : 0u);
  }
}

// For NOT_FOUND the leading blanks go, the resource name before the quoted system becomes
// "System", and no "rpc error" prefix is printed, unlike the Internal error in the port-order test
// above.
TEST_F(SystemUpdateTest, ServerErrorsAreFormatted) {
  server_.Answer(
      methods::kUpdateSystemStatus,
      std::unexpected(grpc::Status(grpc::StatusCode::NOT_FOUND,
                                   "  sysetms.jobs.tervanix.com \"system-9\" not found")));
  RunResult r = run({"system", "update", "--name=system-9", "--state=ok"}, mgmtNode());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: System \"system-9\" not found\n");
}

TEST_F(SystemEventsTest, RequestCarriesFiltersAndTimes) {
  // Protobuf messages have no operator==, so expected times are kept as debug text and compared
  // with the debug text of the request's field.
  auto ts = [](int64_t seconds, int32_t nanos) {
    google::protobuf::Timestamp t;
    t.set_seconds(seconds);
    t.set_nanos(nanos);
    return t.DebugString();
  };
  // An empty start or end means the field must be absent from the request, which is different from
  // a timestamp of zero.
  struct Case {
    std::vector<std::string> flags;
    std::string name, hostname;
    pbctl::SystemEventType type;
    std::optional<std::string> start, end;
  };
  // Types match in any letter case. 05:30:00.25 at +05:30 is midnight UTC plus a quarter second,
  // so 1735689600 s and 250000000 ns. Half a second before the epoch becomes -1 s and 500000000
  // ns, because the nanos of a Timestamp count forward and are not negative.
  const std::vector<Case> cases = {
      {{"--name=system-001"}, "system-001", "", pbctl::SYSTEM_EVENT_TYPE_UNSPECIFIED, {}, {}},
      {{"--hostname=host-1", "--type=STALL"}, "", "host-1", pbctl::SYSTEM_EVENT_TYPE_STALL, {}, {}},
      {{"--name=a", "--hostname=b", "--type=State-Change"},
       "a",
       "b",
       pbctl::SYSTEM_EVENT_TYPE_STATE_CHANGE,
       {},
       {}},
      {{"--name=a", "--start-time=2025-01-01T00:00:00Z", "--end-time=2025-01-02T00:00:00Z"},
       "a",
       "",
       pbctl::SYSTEM_EVENT_TYPE_UNSPECIFIED,
       ts(1735689600, 0),
       ts(1735776000, 0)},
      {{"--name=a", "--start-time=2025-01-01T05:30:00.25+05:30"},
       "a",
       "",
       pbctl::SYSTEM_EVENT_TYPE_UNSPECIFIED,
       ts(1735689600, 250000000),
       {}},
      {{"--name=a", "--end-time=1969-12-31T23:59:59.5Z"},
       "a",
       "",
       pbctl::SYSTEM_EVENT_TYPE_UNSPECIFIED,
       {},
       ts(-1, 500000000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.flags));
    server_.ClearCalls();
    std::vector<std::string> args = {"system", "events", "list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto requests = server_.Requests(methods::kListSystemEvents);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].system_name(), c.name);
    EXPECT_EQ(requests[0].system_hostname(), c.hostname);
    EXPECT_EQ(requests[0].type(), c.type);
    // Presence is checked first for both outcomes; the value is compared below only when one is
    // expected.
    EXPECT_EQ(requests[0].has_start_time(), c.start.has_value());
    EXPECT_EQ(requests[0].has_end_time(), c.end.has_value());
    if (c.start) {
      EXPECT_EQ(requests[0].start_time().DebugString(), *c.start);
    }
    if (c.end) {
      EXPECT_EQ(requests[0].end_time().DebugString(), *c.end);
    }
  }
}

// The rows fix this order: a name or hostname must be given, then the start time, the end time and
// last the type.
TEST_F(SystemEventsTest, ChecksRunInOrderBeforeAnyCall) {
  // The hint for text of the wrong shape, such as a date alone or a time without a zone. A
  // well-formed time with an impossible day, 30 February, gets "Out-of-range field" instead.
  const std::string shape =
      ": not an RFC 3339 date and time with a zone, such as 2025-01-02T15:04:05Z or "
      "2025-01-02T15:04:05.5+01:00";
  struct Case {
    std::vector<std::string> flags;
    std::string err;
  };
  // The type error repeats the value as typed ("Bogus"), although matching ignores case. An
  // underscore is not taken for the hyphen of state-change.
  const std::vector<Case> cases = {
      {{}, "either --name or --hostname are required"},
      {{"--type=bogus", "--start-time=bad"}, "either --name or --hostname are required"},
      {{"--name=\xff"}, "--name \"\\xff\" is not valid UTF-8"},
      {{"--name=a", "--start-time=2025-01-01", "--end-time=x", "--type=bogus"},
       "invalid --start-time format: parsing time \"2025-01-01\"" + shape},
      {{"--name=a", "--start-time=2025-01-01T00:00:00", "--end-time=x"},
       "invalid --start-time format: parsing time \"2025-01-01T00:00:00\"" + shape},
      {{"--hostname=h", "--end-time=2025-02-30T00:00:00Z", "--type=bogus"},
       "invalid --end-time format: parsing time \"2025-02-30T00:00:00Z\": Out-of-range field"},
      {{"--hostname=h", "--type=Bogus"},
       "invalid --type value: Bogus (must be 'stall', 'state-change', or empty for all types)"},
      {{"--hostname=h", "--type=state_change"},
       "invalid --type value: state_change (must be 'stall', 'state-change', or empty for all "
       "types)"},
      {{"--hostname=h", "-o", "json"}, "unknown shorthand flag: 'o' in -o"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.flags));
    server_.ClearCalls();
    std::vector<std::string> args = {"system", "events", "list"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
    // No call of any kind is allowed, not even GetServerConfig: all these checks need only the
    // command line, unlike the port check of update.
    EXPECT_TRUE(server_.Calls().empty());
  }
}

TEST_F(SystemEventsTest, PrintsEveryEventAsATableRowInUtc) {
  pbctl::ListSystemEventsResponse reply;
  // This event lies 750 ms past the second and must still print as 03:04:05Z, so fractions are cut
  // off, not rounded. The next one is 30 hours earlier and lands on 2024-12-31T21:04:05Z.
  auto* stall = reply.add_events();
  stall->set_system_name("system-001");
  stall->set_system_hostname("host-001");
  stall->set_note("execution stalled");
  *stall->mutable_timestamp() = pkg::ToTimestamp(kSystemsNow + absl::Milliseconds(750));
  stall->mutable_stall_event()->set_job_name("wsjob-1");
  stall->mutable_stall_event()->set_job_namespace("team-a");
  stall->mutable_stall_event()->set_model("llama");
  auto* change = reply.add_events();
  change->set_system_name("system-002");
  change->set_note("admin@20250101-000000: Port n04 was set to error, CRC");
  *change->mutable_timestamp() = pkg::ToTimestamp(kSystemsNow - absl::Hours(30));
  change->mutable_state_change_event()->set_state("error");
  change->mutable_state_change_event()->set_port("n04");
  change->mutable_state_change_event()->set_caller("vqctl");
  // Neither hostname, note, time nor a specific event is set: the cells must stay blank, with no
  // 1970 date for the time, and the details read "Unknown event type".
  auto* bare = reply.add_events();
  bare->set_system_name("system-003");
  server_.Answer(methods::kListSystemEvents, reply);

  // Each column is as wide as its longest cell plus two spaces. SYSTEM_NAME has 11 characters, so
  // system-001 with 10 is followed by three spaces. The last column is not padded.
  const std::string want =
      "SYSTEM_NAME  SYSTEM_HOSTNAME  NOTE                                                   "
      "TIMESTAMP             EVENT_SPECIFIC_DETAILS\n"
      "system-001   host-001         execution stalled                                      "
      "2025-01-02T03:04:05Z  Stall: job=wsjob-1, namespace=team-a, model=llama\n"
      "system-002                    admin@20250101-000000: Port n04 was set to error, CRC  "
      "2024-12-31T21:04:05Z  State Change: state=error, port=n04, caller=vqctl\n"
      "system-003                                                                           "
      "                      Unknown event type\n";
  // Both zones must give the same table: event times are printed in UTC, whereas the stamp in an
  // update note follows TZ.
  for (const std::string zone : {"UTC", "Asia/Kolkata"}) {
    SCOPED_TRACE(zone);
    ScopedEnv tz("TZ", zone);
    RunResult r = run({"system", "events", "list", "--name=any"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, want);
  }

  // With no events the header is still printed, and the columns shrink to the width of their
  // titles.
  server_.Answer(methods::kListSystemEvents, pbctl::ListSystemEventsResponse());
  RunResult empty = run({"system", "events", "list", "--name=any"});
  ASSERT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(empty.out, "SYSTEM_NAME  SYSTEM_HOSTNAME  NOTE  TIMESTAMP  EVENT_SPECIFIC_DETAILS\n");
}

// For INVALID_ARGUMENT only the server's text is shown, with its leading blank removed and without
// the status code.
TEST_F(SystemEventsTest, ServerErrorsAreFormatted) {
  server_.Answer(methods::kListSystemEvents,
                 std::unexpected(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                                              " start time after end time")));
  RunResult r = run({"system", "events", "list", "--name=a"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: start time after end time\n");
}

// A group named without a subcommand is not an error: it prints its help, exits with 0 and
// contacts no server.
TEST_F(SystemTest, GroupsPrintTheirHelp) {
  RunResult system = run({"system"});
  EXPECT_EQ(system.exitCode, 0);
  // Cutting at the command list keeps this check independent of which subcommands exist. If that
  // heading is absent, find gives npos, the whole text is compared and the check fails.
  EXPECT_EQ(system.out.substr(0, system.out.find("\n\nAvailable Commands:")),
            " Manage Tervanix system resources\n\n"
            "Usage:\n"
            "  vqctl system [command]\n\n"
            "Examples:\n\n"
            "  # Update system \"system-001\" as unhealthy with a message\n"
            "  vqctl system update --name=system-001 --state=error --note=\"System hang "
            "detected\" --user=admin\n");
  RunResult events = run({"system", "events"});
  EXPECT_EQ(events.exitCode, 0);
  EXPECT_TRUE(
      events.out.starts_with("Retrieve system events for Tervanix systems.\n\nUsage:\n"
                             "  vqctl system events [flags]\n"
                             "  vqctl system events [command]\n"))
      << events.out;
  EXPECT_TRUE(server_.Calls().empty());
}

// Help wins over the other checks: --name and --state are required, yet the command exits with 0
// without them.
TEST_F(SystemTest, UpdateHelpShowsItsExamplesAndFlags) {
  RunResult r = run({"system", "update", "--help"});
  EXPECT_EQ(r.exitCode, 0);
  const std::string head =
      "Update System Status to mark systems/ports as healthy or unhealthy (Requires "
      "administrator privileges).\n\n"
      "Usage:\n"
      "  vqctl system update [flags]\n\n"
      "Examples:\n"
      " # Update system \"system-001\" as unhealthy with a message\n"
      " vqctl system update --name=system-001 --state=error --note=\"System hang detected\" "
      "--user=admin\n\n"
      " # Update system \"system-001\" as ok\n"
      " vqctl system update --name=system-001 --state=ok\n\n"
      " # Update system \"system-001\" port \"n01\" as unhealthy with a message\n"
      " vqctl system update --name=system-001 --port=n01 --state=error --note=\"Port unhealthy\" "
      "--user=admin\n\n"
      " # Update system \"system-001\" port \"n01\" as ok\n"
      " vqctl system update --name=system-001 --port=n01 --state=ok\n\n"
      "Flags:\n"
      "  -h, --help           help for update\n"
      "      --name string    Name of the system to update\n"
      "      --note string    Note or message to include with the status update\n"
      "      --port string    Optional port of the system to update\n"
      "      --state string   State to set for the system/port (e.g., error, ok)\n"
      "      --user string    User performing the update\n";
  // Compares only the beginning, so text after the command's own flags is left open. Output
  // shorter than head makes a shorter substring and fails the comparison.
  EXPECT_EQ(r.out.substr(0, head.size()), head);
}

}  // namespace
}  // namespace vqctl::testing
