// `vqctl label`, `vqctl cancel job` and the `job` group against the fake server: the requests
// they send, what they print, and the checks that run before any call.
#include <unistd.h>

#include <gtest/gtest.h>

#include "render/table.h"
#include "support/command_fixture.h"

namespace vqctl::testing {
namespace {

using LabelTest = CommandFixture;
using CancelTest = CommandFixture;
using JobTest = CommandFixture;

// The label words after the name are folded into a single JSON merge patch, in which null deletes
// a key and a string sets it.
TEST_F(LabelTest, ArgumentsBecomeOneMergePatch) {
  struct Case {
    std::vector<std::string> labels;
    std::string body;
  };
  // A word with '=' is split there, so "a=b-" sets a to "b-" and "a-=b" sets the key "a-". Only a
  // word without '=' that ends in '-' removes a label, and a bare "team" sets an empty value.
  // Spaces in values survive. For repeated keys the last value wins, as q ends up "2", but a
  // removal beats even a later value: k=v, k-, k=w leaves k null. The keys come out sorted.
  const std::vector<Case> cases = {
      {{"foo=val", "bar-"}, R"({"meta":{"labels":{"bar":null,"foo":"val"}}})"},
      {{"team", "a=b-", "a-=b", "x= y ", "e="},
       R"({"meta":{"labels":{"a":"b-","a-":"b","e":"","team":"","x":" y "}}})"},
      {{"k=v", "k-", "k=w"}, R"({"meta":{"labels":{"k":null}}})"},
      {{"-", "q=1", "q=2"}, R"({"meta":{"labels":{"":null,"q":"2"}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.labels));
    server_.ClearCalls();
    std::vector<std::string> args = {"label", "job", "rzjob-001"};
    args.insert(args.end(), c.labels.begin(), c.labels.end());
    RunResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "job/rzjob-001 was patched\n");
    auto requests = server_.Requests(methods::kPatch);
    // One request for all the words. This must be an ASSERT, because the lines below index the
    // first element.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].type(), "job");
    EXPECT_EQ(requests[0].name(), "rzjob-001");
    EXPECT_EQ(requests[0].content_type(), pbctl::JSON_METHOD);
    EXPECT_EQ(requests[0].accept(), pbctl::JSON_METHOD);
    EXPECT_EQ(requests[0].patch_type(), pbctl::PatchRequest::MERGE);
    EXPECT_EQ(requests[0].body(), c.body);
  }
}

// The patch reply is printed with its keys sorted, so "meta" comes before "name" although the
// server sent them the other way round.
TEST_F(LabelTest, JsonAndYamlPrintTheUpdatedObject) {
  pbctl::PatchResponse reply;
  reply.set_content_type(pbctl::JSON_METHOD);
  reply.set_raw(R"({"name":"rzjob-001","meta":{"labels":{"foo":"bar"}}})");
  server_.Answer(methods::kPatch, reply);
  struct Case {
    std::string format, out;
  };
  // The YAML form ends with an additional blank line, which is part of the expected output.
  const std::vector<Case> cases = {
      {"json",
       "{\n  \"meta\": {\n    \"labels\": {\n      \"foo\": \"bar\"\n    }\n  },\n"
       "  \"name\": \"rzjob-001\"\n}\n"},
      {"yaml", "meta:\n  labels:\n    foo: bar\nname: rzjob-001\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    server_.ClearCalls();
    RunResult r = run({"label", "job", "rzjob-001", "foo=bar", "-o", c.format});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    auto requests = server_.Requests(methods::kPatch);
    ASSERT_EQ(requests.size(), 1u);
    // YAML is produced on the client: the request asks for JSON in both cases.
    EXPECT_EQ(requests[0].accept(), pbctl::JSON_METHOD);
  }
}

TEST_F(LabelTest, BadInvocationsFailBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The first case lacks a name as well as using a bad format, and the format error is the one
  // reported. In the last case the valid ok=1 is not sent on its own: one bad label refuses the
  // whole command.
  const std::vector<Case> cases = {
      {{"label", "job", "-o", "table"}, "unhandled output format, accepted: [json yaml]"},
      {{"label", "job"}, "missing required arguments: TYPE NAME [labels...]"},
      {{"label", "job", "rzjob-001"}, "missing required arguments: TYPE NAME [labels...]"},
      {{"label", "job", "rzjob-001", "ok=1", "a=b=c"},
       "bad argument: a=b=c should be in format key=value where key and value must not contain "
       "'='"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
  // The calls are not cleared between the cases, so this one check covers all of them.
  EXPECT_TRUE(server_.CallsTo(methods::kPatch).empty());

  // From here the arguments are valid and the server refuses. Its message is printed after "Error:
  // " without the status code.
  server_.Answer(methods::kPatch,
                 std::unexpected(grpc::Status(grpc::StatusCode::NOT_FOUND, "no such resource")));
  RunResult r = run({"label", "job", "rzjob-404", "a=1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: no such resource\n");
}

// The word after `cancel` is not checked: "anything" sends the same request as "job", and -f does
// not change it either.
TEST_F(CancelTest, SendsCancelledStatusWhateverTheFirstWord) {
  pbctl::CancelJobResponse reply;
  reply.set_message("Job rzjob-1 cancelled");
  server_.Answer(methods::kCancelJobV2, reply);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"cancel", "job", "rzjob-1"}, {"cancel", "anything", "rzjob-1", "-f"}}) {
    SCOPED_TRACE(joined(args));
    server_.ClearCalls();
    RunResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Job rzjob-1 cancelled\n");
    auto requests = server_.Requests(methods::kCancelJobV2);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].job_id(), "rzjob-1");
    EXPECT_EQ(requests[0].job_status(), pbctl::JOB_STATUS_CANCELLED);
  }

  // Drops the call of the last valid run, which would otherwise fail the check that the bad
  // invocations sent nothing.
  server_.ClearCalls();
  // Both too few and too many arguments give the same usage line, with exactly one name accepted.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"cancel", "job"}, {"cancel", "job", "a", "b"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: invalid arguments, usage: 'vqctl cancel job NAME'\n");
  }
  EXPECT_TRUE(server_.CallsTo(methods::kCancelJobV2).empty());

  server_.Answer(methods::kCancelJobV2,
                 std::unexpected(grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not yours")));
  RunResult r = run({"cancel", "job", "rzjob-2"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: not yours\n");
}

// Each run names a configuration file that the test never creates. Getting the argument error
// instead of a complaint about that file shows that the arguments are checked first.
TEST_F(JobTest, ArgumentErrorsComeBeforeConfigAndCalls) {
  const std::string hint = "Run 'vqctl job --help' for usage";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Only the first three messages end with the help hint; the other two stand alone.
  const std::vector<Case> cases = {
      {{"job", "get"}, "missing required NAME argument. " + hint},
      {{"job", "get", "a", "b"}, "too many positional arguments. " + hint},
      {{"job", "list", "a"}, "command takes no positional arguments. " + hint},
      {{"job", "set-priority", "a"}, "requires exactly two arguments: NAME and PRIORITY"},
      {{"job", "topology"}, "requires exactly one argument: JOB_NAME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // Builds the command line itself, because the fixture's usual run would not point at the
    // missing file.
    RunResult r = RunInProcess(WithConfig(dir_.File("missing-config"), c.args));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
  // Checks calls of every method, not just those the subcommands would make.
  EXPECT_TRUE(server_.Calls().empty());
}

// An unknown subcommand is not an error here: it prints the group's help on standard output and
// exits with 0, as the bare group does.
TEST_F(JobTest, GroupAloneOrWithUnknownWordPrintsItsHelp) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"job"}, {"job", "no-such-subcommand"}}) {
    SCOPED_TRACE(joined(args));
    RunResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Looks for fragments only, so the layout of the help can change without breaking this test.
    EXPECT_NE(r.out.find("List/Get jobs and set priority for jobs (experimental)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("set-priority"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("topology"), std::string::npos) << r.out;
  }
}

TEST_F(JobTest, GetSendsNamedJobRequest) {
  pbctl::GetResponse reply;
  reply.set_content_type(pbctl::JSON_METHOD);
  reply.set_raw(R"({"name":"rzjob-1"})");
  server_.Answer(methods::kGet, reply);
  // The format is attached to the flag here, while the later run passes it as a separate word.
  RunResult r = run({"job", "get", "rzjob-1", "-ojson"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"name\": \"rzjob-1\"\n}\n");
  auto gets = server_.Requests(methods::kGet);
  ASSERT_EQ(gets.size(), 1u);
  // The type is the plural "jobs" even though one job is named.
  EXPECT_EQ(gets[0].type(), "jobs");
  EXPECT_EQ(gets[0].name(), "rzjob-1");
  EXPECT_EQ(gets[0].accept(), pbctl::JSON_METHOD);
  EXPECT_EQ(gets[0].representation(), pbctl::OBJECT_REPRESENTATION);
  // A named request leaves the uid unset, unlike the unfiltered list, which sends -1 in its Get.
  EXPECT_EQ(gets[0].options().uid(), 0);
  EXPECT_TRUE(server_.CallsTo(methods::kListJobs).empty());

  r = run({"job", "get", "rzjob-1", "-o", "xml"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "Error: unable to find appropriate output handler for given output 'xml', options: "
            "[json table yaml]\n");
  // Still the one Get of the first run: an unknown format is refused before the server is asked.
  EXPECT_EQ(server_.CallsTo(methods::kGet).size(), 1u);
}

// The first run is served by the stream and must not touch Get. The handler is then removed, and
// the same command has to carry its filters over to a unary Get.
TEST_F(JobTest, ListUsesStreamThenFallsBackToGet) {
  RunResult r = run({"job", "list", "-a", "-l", "a=1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto lists = server_.Requests(methods::kListJobs);
  ASSERT_EQ(lists.size(), 1u);
  const auto& job = lists[0].options().job_options();
  EXPECT_TRUE(job.all_states());
  EXPECT_FALSE(job.current_user_only());
  EXPECT_EQ(job.limit(), 5000);
  EXPECT_EQ(job.label_filters().at("a"), "1");
  // `job list` leaves the order to the server, so no sort field is filled in.
  EXPECT_EQ(lists[0].options().sort_by(), "");
  EXPECT_EQ(lists[0].accept(), pbctl::PROTOBUF_METHOD);
  // Get is a fall-back only; a stream that answers must not be followed by it.
  EXPECT_TRUE(server_.CallsTo(methods::kGet).empty());

  server_.Handle(methods::kListJobs, nullptr);
  struct Case {
    std::vector<std::string> args;
    // Signed, because -1 is what the Get carries when --my-jobs is not given.
    int64_t uid;
    int32_t limit;
  };
  // With -m the real user id of this process is expected. A --max-jobs of 0 goes out as 0 and is
  // not turned back into the default 5000.
  const std::vector<Case> cases = {
      {{"job", "list", "-m", "--max-jobs", "0", "-l", "a=1"}, static_cast<int64_t>(::getuid()), 0},
      {{"job", "list", "-l", "a=1"}, -1, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    server_.ClearCalls();
    r = run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto gets = server_.Requests(methods::kGet);
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].type(), "jobs");
    // An empty name is what sets a list apart from a request for one job, as the type is "jobs"
    // for both.
    EXPECT_EQ(gets[0].name(), "");
    EXPECT_EQ(gets[0].options().uid(), c.uid);
    EXPECT_EQ(gets[0].options().limit(), c.limit);
    EXPECT_EQ(gets[0].options().label_filters().at("a"), "1");
  }
}

// The client does not judge the priority. "p9" reaches the server unchanged, and a refusal comes
// back as the server's own message.
TEST_F(JobTest, SetPrioritySendsPriorityAsTyped) {
  pbctl::UpdateJobPriorityResponse reply;
  reply.set_message("priority updated");
  server_.Answer(methods::kUpdateJobPriority, reply);
  RunResult r = run({"job", "set-priority", "rzjob-1", "p9", "-o", "table"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The reply's message is printed as it is, even with -o table.
  EXPECT_EQ(r.out, "priority updated\n");
  auto requests = server_.Requests(methods::kUpdateJobPriority);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].job_id(), "rzjob-1");
  EXPECT_EQ(requests[0].job_priority(), "p9");

  server_.Answer(
      methods::kUpdateJobPriority,
      std::unexpected(grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "invalid priority p9")));
  r = run({"job", "set-priority", "rzjob-1", "p9"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: invalid priority p9\n");
}

TEST_F(JobTest, TopologyTableSortedByPodWithMemory) {
  pbctl::GetJobTopologyResponse reply;
  // pod-b is added first on purpose: the expected table starts with pod-a, so output in the
  // reply's order would fail.
  auto* b = reply.add_connections();
  b->set_pod_id("pod-b");
  b->set_node_name("n2");
  b->set_is_one_hop(false);
  auto* a = reply.add_connections();
  a->set_pod_id("pod-a");
  a->set_node_name("n1");
  a->set_nics("eth0");
  a->set_is_one_hop(true);
  a->set_wio_bandwidth(42);
  auto* mem = reply.add_memory_allocations();
  mem->set_pod_id("pod-a");
  mem->set_pod_memory_mib("100");
  // A second allocation for the same pod. The expected cell is 2048, so the later entry replaces
  // the earlier one; the two are not added up to 2148.
  mem = reply.add_memory_allocations();
  mem->set_pod_id("pod-a");
  mem->set_pod_memory_mib("2048");
  server_.Answer(methods::kGetJobTopology, reply);

  RunResult r = run({"job", "topology", "rzjob-1", "-n", "team-a"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Layout is the table renderer's business; here the cells, their order and the headers count.
  pbv1::Table want;
  for (const char* column : {"POD", "NODE", "NICS", "NODE_LEAF_SWITCH", "EGRESS_TARGETS",
                             "SYSTEM_PORTS", "SYSTEM_AFFINITY_SWITCH", "POD_PREFERRED_PORTS",
                             "IS_ONE_HOP", "WIO_BANDWIDTH", "MEMORY_MIB"})
    want.add_columns()->set_name(column);
  // Unset text fields give empty cells, but an unset bandwidth gives "0" and a false flag "false".
  // pod-b has no memory allocation, so its last cell is empty.
  for (const auto& cells : std::vector<std::vector<std::string>>{
           {"pod-a", "n1", "eth0", "", "", "", "", "", "true", "42", "2048"},
           {"pod-b", "n2", "", "", "", "", "", "", "false", "0", ""}}) {
    auto* row = want.add_rows();
    for (const auto& cell : cells)
      row->add_cells(cell);
  }
  EXPECT_EQ(r.out, render::FormatTable(want));
  auto requests = server_.Requests(methods::kGetJobTopology);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].job_id(), "rzjob-1");
  EXPECT_EQ(requests[0].job_namespace(), "team-a");

  // Restarts the count, so that the check below sees only the run with the bad format.
  server_.ClearCalls();
  r = run({"job", "topology", "rzjob-1", "-o", "xml"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: unsupported output format: xml\n");
  // The call is made before the format is refused, unlike `job get`, where an unknown format sends
  // nothing.
  EXPECT_EQ(server_.CallsTo(methods::kGetJobTopology).size(), 1u);

  // mem still points at the second allocation inside reply, which must therefore outlive this
  // copy. The new reply has memory but no connections.
  pbctl::GetJobTopologyResponse onlyMemory;
  *onlyMemory.add_memory_allocations() = *mem;
  server_.Answer(methods::kGetJobTopology, onlyMemory);
  r = run({"job", "topology", "rzjob-1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Memory alone makes no rows: the command prints this notice in place of a table and still exits
  // with 0.
  EXPECT_EQ(r.out,
            "No topology connections found for this job. This could happen when the job is too "
            "old.\n");
}

}  // namespace
}  // namespace vqctl::testing
