// `vqctl system-maintenance` against the fake server: the create requests field by field, the
// checks in their order, the power-profile checks with the server's version, the outputs in
// every format, the queries, and the server's errors passed on unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "pkg/times.h"
#include "support/command_fixture.h"

namespace vqctl::testing {
namespace {

// The 64-bit type keeps products such as 80 * kGiB exact: that is 85,899,345,920, far beyond a
// 32-bit int.
constexpr int64_t kGiB = int64_t{1} << 30;
// The one instant that the replies' timestamps and the commands' clock share. Ages in the expected
// tables are differences from it, so moving it also changes the absolute times expected in the
// JSON output.
const absl::Time kNow =
    absl::FromCivil(absl::CivilSecond(2025, 6, 1, 12, 0, 0), absl::UTCTimeZone());

// Passed to run() wherever a table is compared character by character, since AGE and DURATION
// depend on the current time. Runs that print JSON or YAML, or that fail, can do without it.
RunSettings fixedClock() {
  return {.now = [] { return kNow; }};
}

// Larger durations give earlier times: ago(absl::Seconds(42)) is 11:59:18 UTC on the day of kNow.
google::protobuf::Timestamp ago(absl::Duration d) {
  return pkg::ToTimestamp(kNow - d);
}

// Copies a repeated field into a vector, so that one EXPECT_EQ compares the count, the order and
// the text of the entries and prints both sides on a mismatch.
std::vector<std::string> list(const google::protobuf::RepeatedPtrField<std::string>& items) {
  return {items.begin(), items.end()};
}

// Adds two helpers to the command fixture, whose server_ records calls and holds the answers. An
// answer stays in force until it is replaced, and ClearCalls() drops only the recorded calls, so
// tests may set answers first and clear afterwards.
class SysMaintTest : public CommandFixture {
 protected:
  // The cluster-management service's version and the systems that take a power profile.
  void serverSays(const std::string& version, std::vector<std::string> supported = {}) {
    // Replaces the whole configuration, so calling it with a version alone also empties the list
    // of supported systems.
    pbcm::GetServerConfigResponse config;
    config.set_cluster_server_semantic_version(version);
    config.mutable_power_profile_supported_systems()->Assign(supported.begin(), supported.end());
    server_.Answer(methods::kClusterGetServerConfig, config);
  }

  // Runs a create command that should succeed and returns the one request it sent.
  pbadm::CreateSystemMaintenanceRequest created(const std::vector<std::string>& args) {
    // Clearing first makes the count below refer to this run alone, which lets one test call the
    // helper many times.
    server_.ClearCalls();
    std::vector<std::string> all = {"system-maintenance", "create"};
    all.insert(all.end(), args.begin(), args.end());
    RunResult r = run(all, fixedClock());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto requests = server_.Requests(methods::kCreateSystemMaintenance);
    // ASSERT_EQ cannot be used in a function that returns a value, so a wrong count is recorded as
    // a failure and the test goes on. The return below therefore covers the empty case with a
    // default request instead of indexing an empty vector.
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? pbadm::CreateSystemMaintenanceRequest() : requests[0];
  }
};

using SysMaintCreateTest = SysMaintTest;
using SysMaintQueryTest = SysMaintTest;

TEST_F(SysMaintCreateTest, MembistRequestFieldByField) {
  auto plain = created({"membist", "--systems", "system1,system2", "--systems", "system3"});
  EXPECT_EQ(plain.workflow_type(), pbadm::SYSTEM_MAINTENANCE_TYPE_MEM_BIST);
  // A comma-separated value and a repeated flag add up into one list, in the order of the command
  // line.
  EXPECT_EQ(list(plain.systems()), (std::vector<std::string>{"system1", "system2", "system3"}));
  // A zero offset looks the same whether the payload was set or not. The case of the oneof is what
  // shows that the membist payload was chosen even with all its options at their defaults.
  EXPECT_EQ(plain.payload_case(), pbadm::CreateSystemMaintenanceRequest::kMembist);
  EXPECT_EQ(plain.membist().vddc_voltage_offset(), 0);
  EXPECT_FALSE(plain.membist().skip_failed_ops());
  EXPECT_FALSE(plain.allow_error());
  EXPECT_FALSE(plain.dryrun());
  EXPECT_FALSE(plain.skip_system_tainting_on_failure());
  EXPECT_FALSE(plain.inject_failure());
  EXPECT_EQ(plain.power_profile(), "");
  EXPECT_FALSE(plain.skip_power_profile_check());
  EXPECT_FALSE(plain.has_debug_args());
  EXPECT_EQ(plain.resource_info().memory_bytes(), 32 * kGiB);
  // Without a power profile the cluster-management service is never asked.
  EXPECT_TRUE(server_.CallsTo(methods::kClusterGetServerConfig).empty());

  // Turns the membist options away from the defaults checked above. --inject-failure is accepted
  // here only because --dryrun comes with it, and "none" passes the power-profile check because it
  // is one of the listed names.
  auto every = created({"membist", "--systems", "ALL", "--vddc-offset", "-50", "--skip-failed-ops",
                        "--allow-error", "--skip-system-tainting-on-failure", "--inject-failure",
                        "--dryrun", "--power-profile", "none"});
  // A lone "ALL" is not sent as a name: the request carries an empty list instead. The lower-case
  // form is used the same way in the power-profile cases.
  EXPECT_TRUE(every.systems().empty());
  EXPECT_EQ(every.membist().vddc_voltage_offset(), -50);
  EXPECT_TRUE(every.membist().skip_failed_ops());
  EXPECT_TRUE(every.allow_error());
  EXPECT_TRUE(every.dryrun());
  EXPECT_TRUE(every.skip_system_tainting_on_failure());
  EXPECT_TRUE(every.inject_failure());
  EXPECT_EQ(every.power_profile(), "none");

  // Next to another name, "all" loses its special meaning and is sent as an ordinary system name.
  EXPECT_EQ(list(created({"membist", "--systems", "all,system1"}).systems()),
            (std::vector<std::string>{"all", "system1"}));
  // Together with the -50 above this shows that both limits are inclusive. 51 and -51 are refused
  // in ChecksRunInOrderBeforeAnyCall.
  EXPECT_EQ(
      created({"membist", "--systems", "s", "--vddc-offset", "50"}).membist().vddc_voltage_offset(),
      50);
  // Positional arguments are ignored.
  EXPECT_EQ(list(created({"membist", "extra", "--systems", "s"}).systems()),
            std::vector<std::string>{"s"});
}

TEST_F(SysMaintCreateTest, VddcSetAndUnset) {
  auto set = created({"vddc", "set", "--systems", "system1", "--vddc-offset", "25"});
  EXPECT_EQ(set.workflow_type(), pbadm::SYSTEM_MAINTENANCE_TYPE_VDDC);
  EXPECT_EQ(set.payload_case(), pbadm::CreateSystemMaintenanceRequest::kVddc);
  EXPECT_EQ(set.vddc().vddc_voltage_offset(), 25);
  EXPECT_EQ(set.resource_info().memory_bytes(), 32 * kGiB);
  // unset sends the same payload type as set but with offset 0. The 30 given here is dropped, and
  // so is the extra positional argument.
  auto unset = created({"vddc", "unset", "ignored", "--systems", "system1", "--vddc-offset", "30"});
  EXPECT_EQ(unset.payload_case(), pbadm::CreateSystemMaintenanceRequest::kVddc);
  EXPECT_EQ(unset.vddc().vddc_voltage_offset(), 0);
  // The form with an equals sign must work for negative values too, besides the separate argument
  // "-50" that the membist test uses.
  EXPECT_EQ(
      created({"vddc", "set", "--systems", "s", "--vddc-offset=-50"}).vddc().vddc_voltage_offset(),
      -50);
}

TEST_F(SysMaintCreateTest, WaferDiagRequestFieldByField) {
  auto full = created({"wafer-diag", "--systems", "system1", "--variants", "4,5", "--variants", "7",
                       "--duration", "10.5", "--sleep-scale", "0.25", "--memconfig", "--no-math",
                       "--continue-after-fail", "--coredump-on-fail", "--skip-config-api-check",
                       "--testmode", "--nxcore-image", "registry.cluster.local/nxcore:latest"});
  EXPECT_EQ(full.workflow_type(), pbadm::SYSTEM_MAINTENANCE_TYPE_WAFER_DIAG);
  ASSERT_EQ(full.payload_case(), pbadm::CreateSystemMaintenanceRequest::kWaferDiag);
  const auto& payload = full.wafer_diag();
  // Like --systems, --variants collects both comma lists and repeated flags: "4,5" and then "7"
  // give 4, 5, 7.
  EXPECT_EQ(std::vector<int32_t>(payload.variants().begin(), payload.variants().end()),
            (std::vector<int32_t>{4, 5, 7}));
  // 10.5 and 0.25 have exact binary forms, so comparing floats for equality is sound here.
  EXPECT_EQ(payload.duration(), 10.5f);
  EXPECT_EQ(payload.sleep_scale(), 0.25f);
  EXPECT_TRUE(payload.memconfig());
  EXPECT_TRUE(payload.no_math());
  EXPECT_TRUE(payload.continue_after_fail());
  EXPECT_TRUE(payload.coredump_on_fail());
  EXPECT_TRUE(payload.skip_config_api_check());
  EXPECT_TRUE(payload.testmode());
  EXPECT_EQ(payload.nxcore_image(), "registry.cluster.local/nxcore:latest");
  EXPECT_EQ(full.resource_info().memory_bytes(), 32 * kGiB);

  auto defaults = created({"wafer-diag", "--systems", "system1"});
  EXPECT_TRUE(defaults.wafer_diag().variants().empty());
  EXPECT_EQ(defaults.wafer_diag().duration(), 0.0f);
  // The unset sleep scale is sent as 1, not as protobuf's own zero default. Zero would be a value
  // that the command refuses when it is typed.
  EXPECT_EQ(defaults.wafer_diag().sleep_scale(), 1.0f);
  EXPECT_FALSE(defaults.wafer_diag().memconfig());
  EXPECT_EQ(defaults.wafer_diag().nxcore_image(), "");

  // Pairs a --variants value with the memory, in GiB, that the request must ask for.
  struct Case {
    std::string variants;
    int64_t gib;
  };
  // Memory depends on the variants chosen: none asks for 80 GiB, 4 alone for 4, 4 with 5 for 32,
  // and 2 with 1 for 80. The full request above, with 4, 5 and 7, also asks for 32.
  for (const Case& c : std::vector<Case>{{"", 80}, {"4", 4}, {"4,5", 32}, {"2,1", 80}}) {
    SCOPED_TRACE(c.variants);
    std::vector<std::string> args = {"wafer-diag", "--systems", "s"};
    // An empty string stands for leaving the flag out, not for passing it an empty value.
    if (!c.variants.empty())
      args.insert(args.end(), {"--variants", c.variants});
    EXPECT_EQ(created(args).resource_info().memory_bytes(), c.gib * kGiB);
  }
}

TEST_F(SysMaintCreateTest, ChecksRunInOrderBeforeAnyCall) {
  // The names in the order the error message prints them. The message is compared whole, so a
  // profile added to the command's list has to be added here at the same place.
  const std::string profiles =
      "950_core_1460_io, 1000_core_1460_io, 1050_core_1460_io, 1100_core_1460_io, "
      "1150_core_1460_io, 1200_core_1460_io, none";
  // err is the bare message. The loop adds the "Error: " prefix and the closing line feed.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Many cases hold two or more faults, and the one reported shows which check comes first.
  // membist checks systems, then voltage, then --inject-failure, then the profile; wafer-diag
  // checks systems, variants, duration, sleep scale and then --inject-failure. For instance,
  // "3,-2,-5" with duration -1 names -2, the first negative variant, and says nothing of the
  // duration. Reordering the checks in the command breaks these cases.
  const std::vector<Case> cases = {
      {{"membist", "--vddc-offset", "99", "--inject-failure"}, "--systems flag is required"},
      {{"membist", "--systems", "s", "--vddc-offset", "51", "--inject-failure"},
       "invalid voltage value: 51, must be a non-zero value between -50 and 50"},
      {{"membist", "--systems", "s", "--vddc-offset=-51"},
       "invalid voltage value: -51, must be a non-zero value between -50 and 50"},
      {{"membist", "--systems", "s", "--inject-failure", "--power-profile", "bogus"},
       "--inject-failure can only be used with --dryrun"},
      {{"vddc", "--vddc-offset", "0"}, "--systems flag is required"},
      {{"vddc", "--systems", "s"}, "vddc maintenance type requires input argument: set/unset"},
      {{"vddc", "set", "--systems", "s"},
       "vddc set requires input flag: --vddc-offset, with a non-zero value between -50 and 50, "
       "current value 0 is invalid"},
      {{"vddc", "set", "--systems", "s", "--vddc-offset", "51", "--inject-failure"},
       "vddc set requires input flag: --vddc-offset, with a non-zero value between -50 and 50, "
       "current value 51 is invalid"},
      {{"vddc", "SET", "--systems", "s", "--inject-failure"},
       "invalid operation type: SET, must be 'set' or 'unset'"},
      {{"vddc", "unset", "--systems", "s", "--inject-failure"},
       "--inject-failure can only be used with --dryrun"},
      {{"wafer-diag", "--variants", "-1"}, "--systems flag is required"},
      {{"wafer-diag", "--systems", "s", "--variants", "3,-2,-5", "--duration", "-1"},
       "invalid variant value: -2, must be non-negative"},
      {{"wafer-diag", "--systems", "s", "--duration", "-1.5", "--sleep-scale", "0"},
       "invalid duration: -1.5, must be non-negative"},
      {{"wafer-diag", "--systems", "s", "--duration", "-1e-7"},
       "invalid duration: -1e-07, must be non-negative"},
      {{"wafer-diag", "--systems", "s", "--sleep-scale", "0", "--inject-failure"},
       "invalid sleep scale: 0, must be greater than 0"},
      {{"wafer-diag", "--systems", "s", "--sleep-scale", "-0.5"},
       "invalid sleep scale: -0.5, must be greater than 0"},
      {{"wafer-diag", "--systems", "s", "--inject-failure"},
       "--inject-failure can only be used with --dryrun"},
      {{"membist", "--systems", "s", "--power-profile", "1300_core_1460_io"},
       "unsupported power profile \"1300_core_1460_io\". Supported profiles: " + profiles +
           ". Hint: if this profile is newly supported by the system software, rerun with "
           "--skip-power-profile-check to bypass"},
      {{"wafer-diag", "--systems", "s", "--power-profile", "NONE", "--dryrun"},
       "unsupported power profile \"NONE\". Supported profiles: " + profiles +
           ". Hint: if this profile is newly supported by the system software, rerun with "
           "--skip-power-profile-check to bypass"},
      {{"membist", "--systems", "s\xff"}, "--systems \"s\\xff\" is not valid UTF-8"},
      {{"wafer-diag", "--systems", "s", "--nxcore-image", "\xfe"},
       "--nxcore-image \"\\xfe\" is not valid UTF-8"},
      {{"membist", "--systems", "s", "--power-profile", "p\xff", "--skip-power-profile-check"},
       "--power-profile \"p\\xff\" is not valid UTF-8"},
      // The flags' own syntax.
      {{"wafer-diag", "--systems", "s", "--variants", "1,x"},
       "invalid argument \"1,x\" for \"--variants\" flag: invalid syntax"},
      {{"wafer-diag", "--systems", "s", "--variants", "3000000000"},
       "invalid argument \"3000000000\" for \"--variants\" flag: value out of range"},
      {{"wafer-diag", "--systems", "s", "--duration", "nan"},
       "invalid argument \"nan\" for \"--duration\" flag: invalid syntax"},
      {{"wafer-diag", "--systems", "s", "--sleep-scale", "inf"},
       "invalid argument \"inf\" for \"--sleep-scale\" flag: invalid syntax"},
      {{"wafer-diag", "--systems", "s", "--duration", "1e39"},
       "invalid argument \"1e39\" for \"--duration\" flag: value out of range"},
      {{"membist", "--systems", "s", "--vddc-offset", "x"},
       "invalid argument \"x\" for \"--vddc-offset\" flag: invalid syntax"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"system-maintenance", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Names the failing command line in the test output, since the cases share the same
    // expectations.
    SCOPED_TRACE(joined(args));
    server_.ClearCalls();
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
    // No call at all may be recorded, not even the GetServerConfig call whose failure ends a
    // create in ServerErrorsAreReturnedUnchanged. The checks must therefore finish before a client
    // is set up.
    EXPECT_TRUE(server_.Calls().empty());
  }
}

// "+2.5e1" is 2.5 times 10, so 25.
TEST_F(SysMaintCreateTest, FloatFlagsTakeSignsAndExponents) {
  auto request =
      created({"wafer-diag", "--systems", "s", "--duration", "+2.5e1", "--sleep-scale", "1e-3"});
  EXPECT_EQ(request.wafer_diag().duration(), 25.0f);
  // 0.001 has no exact binary form. Equality holds because the parsed text rounds to the same
  // float as the literal.
  EXPECT_EQ(request.wafer_diag().sleep_scale(), 0.001f);
}

TEST_F(SysMaintCreateTest, PowerProfileNeedsARecentServerAndCapableSystems) {
  // version and supported are what the fake cluster service reports, and args are added to a
  // membist create. The loop supplies a listed profile when a case does not bring its own.
  struct Case {
    std::vector<std::string> args;
    std::string version;
    std::vector<std::string> supported;
    std::string err;  // empty: the workflow is created
  };
  const std::string tooOld = " does not support power profile settings for system maintenance jobs";
  // Support starts at 1.12.0 by semantic-version order: build metadata does not count, so
  // 1.12.0+build.3 passes, while the pre-release 1.12.0-rc1 sorts before 1.12.0 and fails.
  // Unsupported systems are named in command-line order, so s3,s1,s2 with only s1 capable gives
  // [s3,s2]. A dry run with s3 and a request for all systems both pass although the supported list
  // is empty.
  const std::vector<Case> cases = {
      {{"--systems", "s1,s2"}, "1.12.0", {"s1", "s2"}, ""},
      {{"--systems", "s1"}, "1.13.2", {"s1"}, ""},
      {{"--systems", "s1"}, "1.12.0+build.3", {"s1"}, ""},
      {{"--systems", "s1"}, "1.12.0-rc1", {"s1"}, "cluster server version 1.12.0-rc1" + tooOld},
      {{"--systems", "s1"}, "1.11.9", {"s1"}, "cluster server version 1.11.9" + tooOld},
      {{"--systems", "s1"},
       "",
       {"s1"},
       "failed to parse client semantic version string:  from context: \"\" is not a semantic "
       "version: expected major.minor.patch"},
      {{"--systems", "s1"},
       "v1.13",
       {"s1"},
       "failed to parse client semantic version string: v1.13 from context: \"v1.13\" is not a "
       "semantic version: expected major.minor.patch"},
      {{"--systems", "s3,s1,s2"},
       "1.13.0",
       {"s1"},
       "systems [s3,s2] does not support setting power profile"},
      {{"--systems", "s3", "--dryrun"}, "1.13.0", {}, ""},
      {{"--systems", "all"}, "1.13.0", {}, ""},
      // Skipping the list check keeps the server checks.
      {{"--systems", "s1", "--power-profile", "9000_core", "--skip-power-profile-check"},
       "1.13.0",
       {"s1"},
       ""},
      {{"--systems", "s1", "--power-profile", "9000_core", "--skip-power-profile-check"},
       "1.11.0",
       {"s1"},
       "cluster server version 1.11.0" + tooOld},
      {{"--systems", "s2", "--power-profile", "9000_core", "--skip-power-profile-check"},
       "1.13.0",
       {"s1"},
       "systems [s2] does not support setting power profile"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"system-maintenance", "create", "membist"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The added profile is on the accepted list, so these cases get past the local check and reach
    // the version and system checks.
    if (std::ranges::find(c.args, "--power-profile") == c.args.end())
      args.insert(args.end(), {"--power-profile", "1000_core_1460_io"});
    SCOPED_TRACE(joined(args) + " against " + c.version);
    // The answer is set before the calls are cleared, so the counts below cover this run only and
    // the version still applies.
    serverSays(c.version, c.supported);
    server_.ClearCalls();
    RunResult r = run(args, fixedClock());
    EXPECT_EQ(r.exitCode, c.err.empty() ? 0 : 1);
    EXPECT_EQ(r.err, c.err.empty() ? "" : "Error: " + c.err + "\n");
    // The configuration is fetched exactly once in every case, including the refused ones and
    // those with --skip-power-profile-check.
    EXPECT_EQ(server_.CallsTo(methods::kClusterGetServerConfig).size(), 1u);
    auto requests = server_.Requests(methods::kCreateSystemMaintenance);
    // A refused profile must stop the command before the create request is sent.
    ASSERT_EQ(requests.size(), c.err.empty() ? 1u : 0u);
    if (!requests.empty()) {
      // The skip flag does more than bypass the local list: it is also passed on in the request,
      // and it must be false when the flag was not given.
      EXPECT_EQ(requests[0].skip_power_profile_check(),
                std::ranges::find(c.args, "--skip-power-profile-check") != c.args.end());
    }
  }
}

TEST_F(SysMaintCreateTest, ServerErrorsAreReturnedUnchanged) {
  // setUp makes one of the server's methods fail, and extra holds the arguments needed to reach
  // that method.
  struct Case {
    std::string name;
    std::function<void()> setUp;
    std::vector<std::string> extra;
    std::string err;
  };
  // Shared by two cases that break the same method. Without a profile the error appears bare. With
  // one it carries the "failed to get cluster server client: " prefix, which shows that the
  // cluster client is set up before the administrative one.
  const std::string internal = "rpc error: code = Internal desc = factory down";
  // The refused create has a message with two leading blanks, and the expected text keeps them
  // after the usual one, three in all. Trimming or rewording a server message would break this
  // case.
  const std::vector<Case> cases = {
      {"create refused",
       [&] {
         server_.Answer(methods::kCreateSystemMaintenance,
                        std::unexpected(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                                                     "  rzjobs.jobs.tervanix.com \"x\" is busy")));
       },
       {},
       "rpc error: code = InvalidArgument desc =   rzjobs.jobs.tervanix.com \"x\" is busy"},
      {"administrative client",
       [&] {
         server_.Answer(methods::kGetServerConfig,
                        std::unexpected(grpc::Status(grpc::StatusCode::INTERNAL, "factory down")));
       },
       {},
       internal},
      {"cluster client",
       [&] {
         server_.Answer(methods::kGetServerConfig,
                        std::unexpected(grpc::Status(grpc::StatusCode::INTERNAL, "factory down")));
       },
       {"--power-profile", "none"},
       "failed to get cluster server client: " + internal},
      {"server configuration",
       [&] {
         server_.Answer(
             methods::kClusterGetServerConfig,
             std::unexpected(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not you")));
       },
       {"--power-profile", "none"},
       "failed to get server config: rpc error: code = PermissionDenied desc = not you"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    std::vector<std::string> args = {"system-maintenance", "create", "membist", "--systems", "s"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
    // Answers outlive the run, so the three methods that a setUp can break are restored after each
    // case. Without this, an earlier failure would hide the later ones.
    server_.Answer(methods::kCreateSystemMaintenance, pbadm::CreateSystemMaintenanceResponse());
    server_.Answer(methods::kGetServerConfig, pbctl::GetServerConfigResponse());
    serverSays("1.13.0");
  }
}

// Builds a job that was created 42 seconds before kNow and has not started. Execution and
// completion times stay unset, so tables show a duration of 0s and JSON shows null until a test
// fills them in.
pbadm::SystemMaintenanceJob sampleJob(const std::string& id, std::vector<std::string> systems) {
  pbadm::SystemMaintenanceJob job;
  job.set_job_id(id);
  // Protobuf adds the trailing underscore because namespace is a C++ keyword. The field's JSON
  // name is still "namespace".
  job.set_namespace_("system-maintenance");
  job.set_workflow_type(pbadm::SYSTEM_MAINTENANCE_TYPE_MEM_BIST);
  job.set_status(pbadm::JOB_STATUS_CREATED);
  job.mutable_systems()->Assign(systems.begin(), systems.end());
  // Tables show this value as "P0 (50)".
  job.set_priority(50);
  (*job.mutable_labels())["tervanix/workflow-id"] = "wf-1";
  *job.mutable_create_time() = ago(absl::Seconds(42));
  job.mutable_user()->set_username("admin");
  job.mutable_user()->set_uid(1000);
  return job;
}

TEST_F(SysMaintCreateTest, PrintsTheJobsInEachFormat) {
  pbadm::CreateSystemMaintenanceResponse reply;
  *reply.add_jobs() = sampleJob("wsjob-m1", {"system1"});
  // This job goes into the reply's separate list of failed jobs. The table leaves it out, while
  // JSON and YAML show it with its note.
  auto failed = sampleJob("wsjob-m2", {"system9"});
  failed.set_notes("system system9 not found");
  *reply.add_failed_jobs() = failed;
  server_.Answer(methods::kCreateSystemMaintenance, reply);

  // WORKFLOW_ID comes from the job's tervanix/workflow-id label, and PHASE is the status without
  // its JOB_STATUS_ prefix. The columns are as wide as their longest cell, so a change to the
  // sample job can shift the header too.
  const std::string table =
      "SESSION             NAME      TYPE     PRIORITY  AGE  DURATION  PHASE    SYSTEMS      "
      "USER   NOTES  WORKFLOW_ID\n"
      "system-maintenance  wsjob-m1  membist  P0 (50)   42s  0s        CREATED  (1) system1  "
      "admin         wf-1\n";
  // Format names are matched by exact case, and a name that is not recognised falls back to the
  // table without an error. "JSON", "wide" and the empty string therefore all print what "table"
  // prints.
  for (const std::string format : {"table", "JSON", "wide", ""}) {
    SCOPED_TRACE(format);
    RunResult r = run({"system-maintenance", "create", "membist", "--systems", "system1,system9",
                       "--dryrun", "-o", format},
                      fixedClock());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, table);
  }

  RunResult json =
      run({"system-maintenance", "create", "membist", "--systems", "system1", "-o", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_TRUE(json.out.starts_with("{\n  \"jobs\": [\n    {\n      \"jobId\": \"wsjob-m1\",\n"))
      << json.out;
  EXPECT_NE(json.out.find("\"failedJobs\": [\n"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"notes\": \"system system9 not found\""), std::string::npos);
  // 42 seconds before 12:00:00. The value is absolute, so this run needs no fixed clock.
  EXPECT_NE(json.out.find("\"createTime\": \"2025-06-01T11:59:18Z\""), std::string::npos);
  // Protobuf's JSON mapping writes 64-bit integers as strings, hence the quotes around the number.
  EXPECT_NE(json.out.find("\"uid\": \"1000\""), std::string::npos);
  // Times that were never set are written as null and not left out, so readers of the output can
  // rely on the key.
  EXPECT_NE(json.out.find("\"executionTime\": null"), std::string::npos);

  RunResult yaml =
      run({"system-maintenance", "create", "membist", "--systems", "system1", "-o", "yaml"});
  ASSERT_EQ(yaml.exitCode, 0) << yaml.err;
  EXPECT_NE(yaml.out.find("failedJobs:\n- "), std::string::npos) << yaml.out;
  EXPECT_NE(yaml.out.find("  jobId: wsjob-m2\n"), std::string::npos) << yaml.out;
  // YAML output ends with one blank line after the document.
  EXPECT_TRUE(yaml.out.ends_with("\n\n"));
}

// The shipped binary registers protobuf's own descriptors (timestamp.proto here) only when a
// message first needs them, so its typed JSON must still find them. A systemctl that reports the
// kubelet active makes this a management node.
TEST_F(SysMaintCreateTest, ShippedBinaryWritesTimestampsInTypedJson) {
  pbadm::CreateSystemMaintenanceResponse reply;
  *reply.add_jobs() = sampleJob("wsjob-m1", {"system1"});
  server_.Answer(methods::kCreateSystemMaintenance, reply);
  TempDir bin;
  bin.Write("systemctl", "#!/bin/sh\necho active\n", 0755);
  const char* path = std::getenv("PATH");
  // The script's directory goes first, so it wins over a real systemctl, and the rest of PATH
  // stays usable. getenv returns null when PATH is unset, which must not reach the string
  // concatenation.
  RunResult r = RunBinary(WithConfig(configPath(), {"system-maintenance", "create", "membist",
                                                    "--systems", "system1", "-o", "json"}),
                          {{"PATH", bin.Path() + ":" + (path != nullptr ? path : "")}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Only the start of the value is checked. What matters is that the timestamp is written as a
  // JSON string at all.
  EXPECT_NE(r.out.find("\"createTime\": \""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"executionTime\": null"), std::string::npos) << r.out;
}

TEST_F(SysMaintQueryTest, GetSendsTheWorkflowAndPrintsItsJobs) {
  pbadm::GetSystemMaintenanceResponse reply;
  // The systems are given out of order on purpose: the table below sorts them and prints "(2)
  // system1,system2".
  auto running = sampleJob("wsjob-m1", {"system2", "system1"});
  // A job that has started but has no completion time is measured up to the clock, so a start 30
  // seconds before kNow gives a DURATION of 30s.
  running.set_status(pbadm::JOB_STATUS_IN_PROGRESS);
  *running.mutable_execution_time() = ago(absl::Seconds(30));
  *reply.add_jobs() = running;
  server_.Answer(methods::kGetSystemMaintenance, reply);

  RunResult r = run({"system-maintenance", "get", "wf-1", "-a"}, fixedClock());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "SESSION             NAME      TYPE     PRIORITY  AGE  DURATION  PHASE        "
            "SYSTEMS              USER   NOTES  WORKFLOW_ID\n"
            "system-maintenance  wsjob-m1  membist  P0 (50)   42s  30s       IN_PROGRESS  "
            "(2) system1,system2  admin         wf-1\n");
  auto requests = server_.Requests(methods::kGetSystemMaintenance);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].workflow_id(), "wf-1");
  EXPECT_TRUE(requests[0].all_states());

  // The first run's request is dropped so that the single request checked below is the one for
  // wf-2.
  server_.ClearCalls();
  RunResult json = run({"system-maintenance", "get", "wf-2", "-o", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_TRUE(
      json.out.starts_with("{\n  \"jobs\": [\n    {\n      \"jobId\": \"wsjob-m1\",\n"
                           "      \"namespace\": \"system-maintenance\",\n"
                           "      \"workflowType\": \"SYSTEM_MAINTENANCE_TYPE_MEM_BIST\",\n"
                           "      \"status\": \"JOB_STATUS_IN_PROGRESS\",\n"))
      << json.out;
  EXPECT_NE(json.out.find("\"completionTime\": null"), std::string::npos) << json.out;
  requests = server_.Requests(methods::kGetSystemMaintenance);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].workflow_id(), "wf-2");
  // Without -a the flag is sent as false, so the choice of states is left to the server.
  EXPECT_FALSE(requests[0].all_states());

  RunResult yaml = run({"system-maintenance", "get", "wf-2", "-o", "yaml"});
  ASSERT_EQ(yaml.exitCode, 0) << yaml.err;
  // YAML does not keep the key order of JSON: the same job starts with completionTime here and
  // with jobId above.
  EXPECT_TRUE(yaml.out.starts_with("jobs:\n- completionTime: null\n")) << yaml.out;
}

TEST_F(SysMaintQueryTest, ListSummarisesEachWorkflow) {
  pbadm::ListSystemMaintenanceResponse reply;
  auto* workflow = reply.add_workflows();
  workflow->set_workflow_id("wf-1");
  workflow->set_namespace_("system-maintenance");
  workflow->set_workflow_type(pbadm::SYSTEM_MAINTENANCE_TYPE_WAFER_DIAG);
  *workflow->mutable_create_time() = ago(absl::Hours(30));
  // This job ran from 29 to 26.5 hours ago and the failed one from 28 to 27. The workflow's
  // DURATION runs from the earliest start to the latest end, 2.5 hours or 150m, and is not the sum
  // of the two.
  auto done = sampleJob("wsjob-a", {"system1"});
  done.set_status(pbadm::JOB_STATUS_SUCCEEDED);
  *done.mutable_execution_time() = ago(absl::Hours(29));
  *done.mutable_completion_time() = ago(absl::Hours(26) + absl::Minutes(30));
  // Added to the reply before the succeeded job, yet the STATUS column still lists SUCCEEDED
  // first. Both jobs use system1, and the SYSTEMS column counts and prints it twice.
  auto failed = sampleJob("wsjob-b", {"system1"});
  failed.set_status(pbadm::JOB_STATUS_FAILED);
  *failed.mutable_execution_time() = ago(absl::Hours(28));
  *failed.mutable_completion_time() = ago(absl::Hours(27));
  *workflow->add_jobs() = failed;
  *workflow->add_jobs() = done;
  // A workflow with nothing but an id must still print a full row: 0s for the missing times, "(0)
  // TOTAL" for no jobs, and the enum's full name for the unspecified type.
  auto* empty = reply.add_workflows();
  empty->set_workflow_id("wf-2");
  server_.Answer(methods::kListSystemMaintenance, reply);

  // "Yaml" is not the exact name of a format, so it prints the table as well.
  for (const std::string format : {"table", "Yaml"}) {
    SCOPED_TRACE(format);
    server_.ClearCalls();
    RunResult r = run({"system-maintenance", "list", "ignored", "-o", format}, fixedClock());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Two and a half hours: whole minutes up to 179.
    EXPECT_EQ(r.out,
              "SESSION             WORKFLOW_ID  TYPE                                 AGE  "
              "DURATION  STATUS                          SYSTEMS\n"
              "system-maintenance  wf-1         wafer-diag                           30h  "
              "150m      (1/1/2) SUCCEEDED/FAILED/TOTAL  (2) system1,system1\n"
              "                    wf-2         SYSTEM_MAINTENANCE_TYPE_UNSPECIFIED  0s   "
              "0s        (0) TOTAL                       \n");
    auto requests = server_.Requests(methods::kListSystemMaintenance);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].all_states());
  }
  server_.ClearCalls();
  // The long form of -a, checked through the request below.
  RunResult json = run({"system-maintenance", "list", "--all-states", "-o", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_TRUE(
      json.out.starts_with("{\n  \"workflows\": [\n    {\n      \"workflowId\": \"wf-1\",\n"))
      << json.out;
  EXPECT_TRUE(server_.Requests(methods::kListSystemMaintenance)[0].all_states());
}

TEST_F(SysMaintQueryTest, ArgumentsAndErrors) {
  const std::string hint = "Run 'vqctl system-maintenance --help' for usage";
  // The argument count is checked before the configuration is read.
  const std::string missing = dir_.File("missing");
  RunResult none = RunInProcess(WithConfig(missing, {"system-maintenance", "get"}));
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.err, "Error: missing required NAME argument. " + hint + "\n");
  RunResult two = RunInProcess(WithConfig(missing, {"system-maintenance", "get", "a", "b"}));
  EXPECT_EQ(two.exitCode, 1);
  EXPECT_EQ(two.err, "Error: too many positional arguments. " + hint + "\n");
  // Uses the fixture's valid configuration. The bad byte is reported in escaped form, and the
  // check below confirms that no call was made for any of the three commands.
  RunResult text = run({"system-maintenance", "get", "wf\xff"});
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_EQ(text.err, "Error: argument \"wf\\xff\" is not valid UTF-8\n");
  EXPECT_TRUE(server_.Calls().empty());

  server_.Answer(methods::kGetSystemMaintenance,
                 std::unexpected(grpc::Status(grpc::StatusCode::NOT_FOUND,
                                              "sysetms.jobs.tervanix.com \"wf-9\" not found")));
  server_.Answer(methods::kListSystemMaintenance,
                 std::unexpected(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "admins only")));
  RunResult get = run({"system-maintenance", "get", "wf-9"});
  EXPECT_EQ(get.exitCode, 1);
  EXPECT_EQ(get.err,
            "Error: rpc error: code = NotFound desc = sysetms.jobs.tervanix.com \"wf-9\" not "
            "found\n");
  RunResult list = run({"system-maintenance", "list"});
  EXPECT_EQ(list.exitCode, 1);
  EXPECT_EQ(list.err, "Error: rpc error: code = PermissionDenied desc = admins only\n");

  // The answer for list is still PermissionDenied, but Internal is what gets reported: setting up
  // the client calls GetServerConfig first, and its failure ends the command.
  server_.Answer(methods::kGetServerConfig,
                 std::unexpected(grpc::Status(grpc::StatusCode::INTERNAL, "factory down")));
  RunResult client = run({"system-maintenance", "list"});
  EXPECT_EQ(client.err, "Error: rpc error: code = Internal desc = factory down\n");
}

TEST_F(SysMaintQueryTest, OddRepliesPrintWholeTables) {
  // A name far wider than any screen, an unknown status and type, and times out of order.
  pbadm::GetSystemMaintenanceResponse reply;
  auto odd = sampleJob(std::string(5000, 'j'), {std::string(5000, 's')});
  // Proto3 enums are open, so the number 77 survives the trip over the wire. With no name to show,
  // the table prints the number itself, as it does for type 12.
  odd.set_status(static_cast<pbadm::JobStatus>(77));
  odd.set_workflow_type(static_cast<pbadm::SystemMaintenanceType>(12));
  *odd.mutable_execution_time() = ago(absl::Minutes(1));
  *odd.mutable_completion_time() = ago(absl::Minutes(2));
  // The completion time already lies a minute before the start, and negative nanos are outside the
  // range a Timestamp allows. DURATION then reads "<invalid>" while the command still succeeds.
  odd.mutable_completion_time()->set_nanos(-7);
  *reply.add_jobs() = odd;
  *reply.add_jobs() = pbadm::SystemMaintenanceJob();
  server_.Answer(methods::kGetSystemMaintenance, reply);
  RunResult r = run({"system-maintenance", "get", "wf"}, fixedClock());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The header and one line for each of the two jobs. More line feeds would mean that the
  // 5000-character name was wrapped, fewer that the empty job was dropped.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
  // Cuts off the header only, so the searches below look through both job rows.
  const std::string row = r.out.substr(r.out.find('\n') + 1);
  EXPECT_NE(row.find("  12  "), std::string::npos) << row;
  EXPECT_NE(row.find("  42s  <invalid>  77  "), std::string::npos) << row;
  // The system name is cut to 56 characters plus "...". With the "(1) " in front the cell is 63
  // characters wide.
  EXPECT_NE(row.find("  (1) " + std::string(56, 's') + "...  admin  "), std::string::npos) << row;

  // Text that is not UTF-8 cannot be decoded by the client: the call fails, nothing is printed.
  pbadm::ListSystemMaintenanceResponse bad;
  bad.add_workflows()->set_workflow_id("wf-\xff");
  server_.Answer(methods::kListSystemMaintenance, bad);
  RunResult list = run({"system-maintenance", "list"});
  EXPECT_EQ(list.exitCode, 1);
  EXPECT_EQ(list.out, "");
  // The status code and text are left open; only the form of an rpc error is required.
  EXPECT_TRUE(list.err.starts_with("Error: rpc error: code = ")) << list.err;
}

TEST_F(SysMaintTest, HelpTexts) {
  // A command group run without a subcommand prints its help and counts as success.
  RunResult group = run({"system-maintenance"});
  EXPECT_EQ(group.exitCode, 0);
  EXPECT_TRUE(group.out.starts_with("Commands for create/retrieve system maintenance workflows\n"))
      << group.out;
  // An unknown maintenance type is treated the same way: help on standard output and exit code 0,
  // not an error.
  RunResult create = run({"system-maintenance", "create", "anything"});
  EXPECT_EQ(create.exitCode, 0);
  EXPECT_TRUE(create.out.starts_with(
      "Create system maintenance workflows for different maintenance types\n"))
      << create.out;

  // The example ends in a line feed of its own, so a blank line more follows it.
  RunResult get = run({"system-maintenance", "get", "--help"});
  EXPECT_TRUE(get.out.starts_with(
      "  Get the jobs of a system maintenance workflow.\n"
      "  The first argument is the workflow id.\n"
      "  The second argument is the output format. The supported ones are table (default), "
      "json, and yaml.\n\n"
      "Usage:\n"
      "  vqctl system-maintenance get <WORKFLOW_ID> [-o {table|json|yaml}] [flags]\n\n"
      "Examples:\n"
      "  vqctl system-maintenance get workflow-test\n"
      "  vqctl system-maintenance get workflow-test -o json\n"
      "  vqctl system-maintenance get workflow-test -o json --namespace job-operator\n"
      "\n\n"
      "Flags:\n"
      "  -a, --all-states      Show jobs in all states\n"
      "  -h, --help            help for get\n"
      "  -o, --output string   Output format. One of table, json, or yaml (default \"table\")\n"))
      << get.out;

  RunResult wafer = run({"system-maintenance", "create", "wafer-diag", "--help"});
  EXPECT_TRUE(wafer.out.starts_with(
      "  Create wafer diagnostic maintenance workflow.\n"
      "  Wafer-diag runs comprehensive hardware diagnostics with configurable test "
      "parameters.\n\n"
      "Usage:\n"
      "  vqctl system-maintenance create wafer-diag --systems <system-names> [flags]\n\n"
      "Examples:\n"
      "  vqctl system-maintenance create wafer-diag --systems system1,system2 --variants 0,2,3 "
      "--duration 10.0\n"))
      << wafer.out;
  // A flag's line: its names and type, blanks up to the usage column, its usage.
  auto flagLine = [&](const std::string& names, const std::string& usage) {
    std::istringstream lines(wafer.out);
    for (std::string line; std::getline(lines, line);) {
      // The usage column depends on the longest flag, so its position is not fixed here. The first
      // non-blank after the names must be where the usage begins: "Sleep scale factor (default 1)"
      // has 30 characters, so it must start 30 before the end of the line. The ends_with test
      // comes first, which keeps that subtraction from going below zero.
      if (line.starts_with(names + " ") && line.ends_with("   " + usage) &&
          line.find_first_not_of(' ', names.size()) == line.size() - usage.size())
        return true;
    }
    return false;
  };
  EXPECT_TRUE(flagLine("      --sleep-scale float32", "Sleep scale factor (default 1)"));
  EXPECT_TRUE(flagLine("      --variants int32Slice", "Test variants to run (comma-separated)"));
  EXPECT_TRUE(flagLine("      --systems strings", "Systems to run wafer-diag on (required)"));
  EXPECT_TRUE(
      flagLine("  -o, --output string", "Output format (table|json|yaml) (default \"table\")"));
  // --inject-failure is accepted by the command, as the create tests show, but must stay hidden
  // from its help.
  EXPECT_EQ(wafer.out.find("inject-failure"), std::string::npos);
}

}  // namespace
}  // namespace vqctl::testing
