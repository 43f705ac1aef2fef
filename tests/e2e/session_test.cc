// The `session` commands against the fake server: the requests they send field by field, what
// they print in each format, the administrator gate in its place among the other checks, the
// server's errors, and the update's dry run with its confirmation on standard input.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include <sstream>
#include <streambuf>

#include "cmd/root.h"
#include "devserver/sample_data.h"
#include "support/command_fixture.h"

namespace vqctl::testing {
namespace {

// Builds a message from protobuf text format. A mistake in the text is recorded as a test failure
// with the text itself, but the function still returns whatever was parsed, since it has a value
// to return and cannot use ASSERT. When a test fails both here and in a comparison, look at this
// failure first.
template <class M>
M parseText(const std::string& text) {
  M message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
  return message;
}

// Compares messages, not their text, so the order in which `want` lists different fields is free.
// The order inside a repeated field counts: systems `a`, `b` do not equal `b`, `a`. A submessage
// that is present but empty also differs from one that is absent, so `resource_spec {}` in an
// expectation is not idle.
template <class M>
void expectMessage(const M& got, const std::string& want) {
  const M expected = parseText<M>(want);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got, expected))
      << "got:\n"
      << got.DebugString() << "want:\n"
      << expected.DebugString();
}

// A session as the server describes it: two systems, one activation node, a warning, a port
// affinity line and a history entry.
pbadm::Session sampleSession() {
  // The systems are listed as `sys-b`, `sys-a` so that the formats can be told apart: the wide
  // table sorts them, while JSON keeps the server's order. The reconcile time of 1700000000
  // seconds is the `2023-11-14T22:13:20Z` of the expected JSON.
  return parseText<pbadm::Session>(R"pb(
    name: "qa"
    state {
      update_history {
        succeeded: true
        message: "applied"
        spec {
          update_mode: SET_RESOURCE_SPEC
          resource_spec { system_count: 2 }
        }
        request_uid: "req-1"
        reconcile_time { seconds: 1700000000 }
      }
      current_resource_spec { system_count: 2 parallel_compile_count: 1 }
      resources { systems: "sys-b" systems: "sys-a" activation_nodes: "ax-1" }
    }
    status { running_job_count: 1 queueing_job_count: 2 inactive_duration: "5m" }
    properties { key: "tervanix/session-port-affinity-0" value: "ax-1 -> sys-a" }
  )pb");
}

// The sample has 2 systems and 1 activation node, so the advice asks for 2 - 1 = 1 more. Cells
// without a value are still padded to the column width, which is why the row ends in blanks; an
// editor that trims spaces would break the comparison.
const char* kSampleTable =
    "NAME  SYSTEMS  NODEGROUPS  CRD-NODES  AX-NODES  BX-NODES  IX-NODES  COMPILES  EXECUTES  "
    "LRG-MEM-RACKS  XLRG-MEM-RACKS  REDUNDANCY  LAST-ACTIVE  LABELS  WORKLOAD-TYPE  "
    "PENDING-JOBS-PAUSED\n"
    "qa    2        0           0          1         0         0         1         0         "
    "0              0                           5m                                  \n"
    "\n"
    "AX Port Affinity:\n"
    "ax-1 -> sys-a\n"
    "\n"
    "Warnings:\n"
    "- Session qa has 2 system(s) but 1 activation node(s), please consider moving 1 more "
    "activation node(s) into the session, otherwise performance may be degraded.\n";

// Differs from the plain table in showing a count with the sorted names, as in `(2) sys-a,sys-b`,
// and in two more columns for the running and queued jobs, filled from the sample's status with 1
// and 2. An empty group reads `(0)`.
const char* kSampleWide =
    "NAME  SYSTEMS          NODEGROUPS  CRD-NODES  AX-NODES  BX-NODES  IX-NODES  COMPILES  "
    "EXECUTES  LRG-MEM-RACKS  XLRG-MEM-RACKS  REDUNDANCY  LAST-ACTIVE  LABELS  WORKLOAD-TYPE  "
    "PENDING-JOBS-PAUSED  JOBSRUNNING  JOBSQUEUING\n"
    "qa    (2) sys-a,sys-b  (0)         (0)        (1) ax-1  (0)       (0)       1         0    "
    "     0              0                           5m                                        "
    "               1            2\n"
    "\n"
    "AX Port Affinity:\n"
    "ax-1 -> sys-a\n"
    "\n"
    "Warnings:\n"
    "- Session qa has 2 system(s) but 1 activation node(s), please consider moving 1 more "
    "activation node(s) into the session, otherwise performance may be degraded.\n";

// The canonical JSON of the sample: fields in declaration order, so the state shows what the
// session holds before its history.
const char* kSampleJson = R"({
  "name": "qa",
  "state": {
    "resources": {
      "systems": [
        "sys-b",
        "sys-a"
      ],
      "nodegroups": [],
      "managementNodes": [],
      "activationNodes": [
        "ax-1"
      ],
      "coordinatorNodes": [],
      "autoSelectActivationNodes": false,
      "inferenceDriverNodes": [],
      "autoSelectInferenceDriverNodes": false,
      "autoSelectInferenceDriverNodeCount": 0,
      "brelixNodes": [],
      "autoSelectBrelixNodeCount": 0
    },
    "currentResourceSpec": {
      "systemCount": 2,
      "largeMemoryRackCount": 0,
      "parallelCompileCount": 1,
      "parallelExecuteCount": 0,
      "xlargeMemoryRackCount": 0
    },
    "updateHistory": [
      {
        "succeeded": true,
        "message": "applied",
        "spec": {
          "updateMode": "SET_RESOURCE_SPEC",
          "resourceSpec": {
            "systemCount": 2,
            "largeMemoryRackCount": 0,
            "parallelCompileCount": 0,
            "parallelExecuteCount": 0,
            "xlargeMemoryRackCount": 0
          },
          "suppressAffinityErrors": false,
          "autoNodeLabels": []
        },
        "requestUid": "req-1",
        "reconcileTime": "2023-11-14T22:13:20Z"
      }
    ]
  },
  "status": {
    "runningJobCount": 1,
    "queueingJobCount": 2,
    "inactiveDuration": "5m"
  },
  "properties": {
    "tervanix/session-port-affinity-0": "ax-1 -\u003e sys-a"
  }
}
)";

// Adds two helpers to the fixture. A test uses `admin` to get past the administrator gate, or
// `run` directly when the gate itself or an ordinary user's view is being tested.
class SessionTest : public CommandFixture {
 protected:
  // The empty default for standard input means that a command which stops to ask a question meets
  // the end of input at once and does not wait.
  RunResult admin(const std::vector<std::string>& args, const std::string& stdinText = "") const {
    return run(args, {.onMgmtNode = true, .stdinText = stdinText});
  }
  // Counts how often a command got as far as making its client, because making one asks the server
  // for its configuration. The gate tests read the order of the checks from this number.
  size_t serverConfigCalls() const { return server_.CallsTo(methods::kGetServerConfig).size(); }
};

// ---- requests ----

TEST_F(SessionTest, CreateSendsTheFlagsAsSpecPropertiesAndLabelOperations) {
  struct Case {
    std::vector<std::string> flags;
    // The name is put in front by the loop, so a case states just the part that its flags decide.
    std::string request;  // after name: "qa"
  };
  // An update mode and an empty resource spec are sent even when no flag is given. Flags that do
  // not touch the counts add to this text and do not replace it.
  const std::string zeros = "spec { update_mode: SET_RESOURCE_SPEC resource_spec {} }";
  // In the label list `a=b,c=,d-,e`, both `c=` and a bare `e` set an empty value, and a trailing
  // `-` removes the key. The set operations go first and the removals last, whatever their order
  // on the command line. Node labels are trimmed, but an empty entry between two commas is kept,
  // so `a,,b` sends three labels. An empty workload type or label list adds nothing to the
  // request.
  const std::vector<Case> cases = {
      {{}, zeros},
      {{"--system-count", "4", "--large-memory-rack-count=1", "--xlarge-memory-rack-count", "2",
        "--parallel-compile-count", "3", "--parallel-execute-count", "5",
        "--suppress-affinity-errors"},
       "spec { update_mode: SET_RESOURCE_SPEC suppress_affinity_errors: true resource_spec { "
       "system_count: 4 large_memory_rack_count: 1 xlarge_memory_rack_count: 2 "
       "parallel_compile_count: 3 parallel_execute_count: 5 } }"},
      {{"--redundant"}, zeros + R"( properties { key: "tervanix/redundant-mode" value: "true" })"},
      {{"--workload-type", "training"},
       zeros + R"( properties { key: "tervanix/session-workload-type" value: "training" })"},
      {{"--workload-type", ""}, zeros},
      {{"--labels", "a=b,c=,d-,e"},
       zeros + R"( user_label_operations { op: UPSERT key: "a" value: "b" }
                   user_label_operations { op: UPSERT key: "c" }
                   user_label_operations { op: UPSERT key: "e" }
                   user_label_operations { op: REMOVE key: "d" })"},
      {{"--labels", ""}, zeros},
      {{"--auto-node-labels", " pool-a , pool-b"},
       R"(spec { update_mode: SET_RESOURCE_SPEC resource_spec {}
                 auto_node_labels: "pool-a" auto_node_labels: "pool-b" })"},
      {{"--auto-node-labels", "a,,b"},
       R"(spec { update_mode: SET_RESOURCE_SPEC resource_spec {}
                 auto_node_labels: "a" auto_node_labels: "" auto_node_labels: "b" })"},
      // Given empty, the list is empty, which the wire cannot tell from no list.
      {{"--auto-node-labels", ""}, zeros},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.flags));
    // The server keeps its record from case to case. Without this the check for a single request
    // below would fail from the second case on.
    server_.ClearCalls();
    std::vector<std::string> args = {"session", "create", "qa", "-o", "json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = admin(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto requests = server_.Requests(methods::kCreateSession);
    // Has to stop the test on a mismatch, since the next line indexes the first request.
    ASSERT_EQ(requests.size(), 1u);
    expectMessage(requests[0], R"(name: "qa" )" + c.request);
  }
}

// Covers the mode names, the split of the name lists and the defaults that the command adds by
// itself. The request should carry the named resources and no resource spec.
TEST_F(SessionTest, DebugUpdateSendsTheNamedResources) {
  struct Case {
    std::vector<std::string> flags;
    std::string spec;
  };
  // Without `-m` the mode is DEBUG_SET. Activation nodes are selected automatically unless
  // `--auto-set-activation-nodes=false` is given, so most expectations carry that field unasked.
  // `--management-node-names` fills both the coordinator and the management list; when
  // `--coordinator-node-names` is given too, its names win in both, so `c1` and `m1` together send
  // `c1` twice. Names are trimmed, and the gap in `x,,y` stays as an empty name.
  const std::vector<Case> cases = {
      {{"--system-names", ""},
       R"(update_mode: DEBUG_SET resources { systems: "" auto_select_activation_nodes: true })"},
      {{"-m", "append", "--system-names", " a , b", "--brelix-node-names", "x,,y"},
       R"(update_mode: DEBUG_APPEND resources { systems: "a" systems: "b" brelix_nodes: "x"
          brelix_nodes: "" brelix_nodes: "y" auto_select_activation_nodes: true })"},
      {{"-m", "remove", "--nodegroup-names", "ng0", "--inference-driver-node-names", "ix0"},
       R"(update_mode: DEBUG_REMOVE resources { nodegroups: "ng0" inference_driver_nodes: "ix0"
          auto_select_activation_nodes: true })"},
      {{"-m", "remove-all", "--suppress-affinity-errors"},
       R"(update_mode: DEBUG_REMOVE_ALL suppress_affinity_errors: true
          resources { auto_select_activation_nodes: true })"},
      {{"-m", "append", "--auto-set-brelix-node-count", "2"},
       R"(update_mode: DEBUG_APPEND resources { auto_select_brelix_node_count: 2
          auto_select_activation_nodes: true })"},
      {{"--auto-set-inference-driver-node-count", "3", "--system-names", "s"},
       R"(update_mode: DEBUG_SET resources { systems: "s"
          auto_select_inference_driver_node_count: 3 auto_select_activation_nodes: true })"},
      {{"--management-node-names", "m1"},
       R"(update_mode: DEBUG_SET resources { coordinator_nodes: "m1" management_nodes: "m1"
          auto_select_activation_nodes: true })"},
      {{"--coordinator-node-names", "c1", "--management-node-names", "m1"},
       R"(update_mode: DEBUG_SET resources { coordinator_nodes: "c1" management_nodes: "c1"
          auto_select_activation_nodes: true })"},
      {{"--activation-node-names", "ax-0", "--auto-set-activation-nodes=false"},
       R"(update_mode: DEBUG_SET resources { activation_nodes: "ax-0" })"},
      // In set mode an empty value is the marker of an emptied list; left out, nothing.
      {{"--activation-node-names", "", "--auto-set-activation-nodes=false", "--nodegroup-names",
        "n"},
       R"(update_mode: DEBUG_SET resources { activation_nodes: "" nodegroups: "n" })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.flags));
    server_.ClearCalls();
    std::vector<std::string> args = {"session", "debug-update", "qa", "-o", "json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = admin(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto requests = server_.Requests(methods::kUpdateSession);
    ASSERT_EQ(requests.size(), 1u);
    // The case gives the inside of `spec`, and the braces are added here. An unexpected field
    // beside `name` and `spec` would also fail the comparison.
    expectMessage(requests[0], R"(name: "qa" spec { )" + c.spec + " }");
  }
}

// These updates go out as SET_RESOURCE_SPEC straight away, without a dry run. A change of the
// counts does so because of `-y`; the other flags need no `-y`.
TEST_F(SessionTest, SingleFlagUpdatesSendOneRequest) {
  struct Case {
    std::vector<std::string> flags;
    std::string request;  // after name: "qa"
  };
  const std::string zeros = "spec { update_mode: SET_RESOURCE_SPEC resource_spec {} }";
  // The session list is trimmed entry by entry and joined again, so ` s1, s2 ` becomes `s1,s2`.
  // Given empty, it still sends the property with an empty value, unlike the empty workload type
  // of `create`, which sends none. Label operations are sorted by key within their kind: `key`
  // comes before `no-val` although it was typed second.
  const std::vector<Case> cases = {
      {{"--redundancy-sessions", " s1, s2 "},
       zeros + R"( properties { key: "tervanix/assigned-redundancy" value: "s1,s2" })"},
      {{"--redundancy-sessions="},
       zeros + R"( properties { key: "tervanix/assigned-redundancy" value: "" })"},
      {{"--labels", "no-val=,key=value,remove-"},
       zeros + R"( user_label_operations { op: UPSERT key: "key" value: "value" }
                   user_label_operations { op: UPSERT key: "no-val" }
                   user_label_operations { op: REMOVE key: "remove" })"},
      {{"--auto-node-labels", " a, b"},
       R"(spec { update_mode: SET_RESOURCE_SPEC resource_spec {}
                 auto_node_labels: "a" auto_node_labels: "b" })"},
      {{"--system-count", "2", "--parallel-execute-count", "1", "-y"},
       R"(spec { update_mode: SET_RESOURCE_SPEC
                 resource_spec { system_count: 2 parallel_execute_count: 1 } })"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.flags));
    server_.ClearCalls();
    std::vector<std::string> args = {"session", "update", "qa", "-o", "json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = admin(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The confirmation question is written to standard error, so an empty stream shows that
    // nothing was asked.
    EXPECT_EQ(r.err, "");
    auto requests = server_.Requests(methods::kUpdateSession);
    ASSERT_EQ(requests.size(), 1u);
    expectMessage(requests[0], R"(name: "qa" )" + c.request);
  }
}

// The simple commands share a table because each sends a single request with few fields. The
// method is given by its short name and turned into the full path in the loop.
TEST_F(SessionTest, ListGetDeleteAndPendingJobsRequests) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string request;  // text format
  };
  // An empty label filter sends the same request as no filter at all: fields at their default
  // value are not printed in text format, so both read as an empty string.
  const std::vector<Case> cases = {
      {{"list"}, "ListSession", ""},
      {{"list", "-u", "--redundant"}, "ListSession", "show_unassigned: true redundant: true"},
      {{"list", "--auto-node-label-filter", ""}, "ListSession", ""},
      {{"list", "--auto-node-label-filter", "pool"},
       "ListSession",
       "auto_node_label_filter: \"pool\""},
      {{"get", "qa"}, "GetSession", "name: \"qa\""},
      {{"delete", "qa"}, "DeleteSession", "name: \"qa\""},
      {{"pause-pending-jobs", "qa"}, "SessionPausePendingJobs", "name: \"qa\""},
      {{"unpause-pending-jobs", "qa"}, "SessionUnpausePendingJobs", "name: \"qa\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    server_.ClearCalls();
    std::vector<std::string> args = {"session"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = admin(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string path = "/cluster.cluster_mgmt_pb.vqadm.VqAdmV1/" + c.method;
    // The view refers to `path`, which therefore has to be a named string that outlives the call.
    auto calls = server_.CallsTo(std::string_view(path));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].request->ShortDebugString(), c.request);
    // The client's GetServerConfig and the one session call.
    EXPECT_EQ(server_.Calls().size(), 2u);
  }
}

// ---- output ----

TEST_F(SessionTest, EachFormatPrintsTheAnswer) {
  // Get, create and update are given the same answer, so a difference between their outputs can
  // come from the command or the format but not from the data.
  server_.Answer(methods::kGetSession, sampleSession());
  server_.Answer(methods::kCreateSession, sampleSession());
  server_.Answer(methods::kUpdateSession, sampleSession());
  pbadm::ListSessionResponse list;
  *list.add_items() = sampleSession();
  server_.Answer(methods::kListSession, list);
  pbadm::DeleteSessionResponse deleted;
  deleted.set_message("Session qa deleted");
  server_.Answer(methods::kDeleteSession, deleted);
  pbadm::SessionPausePendingJobsResponse paused;
  paused.set_message("Paused 2 pending job(s) in session qa");
  server_.Answer(methods::kSessionPausePendingJobs, paused);
  pbadm::SessionUnpausePendingJobsResponse unpaused;
  unpaused.set_message("Unpaused 2");
  server_.Answer(methods::kSessionUnpausePendingJobs, unpaused);

  // A list shows no port affinity: the sample's table without that section.
  std::string listTable = kSampleTable;
  // Cuts the blank line before the heading, the heading and its one entry. The blank line that
  // introduces the warnings is left, so the table is still followed by exactly one.
  listTable.erase(listTable.find("\nAX Port Affinity:"),
                  std::string("\nAX Port Affinity:\nax-1 -> sys-a\n").size());
  std::string listJson = "{\n  \"items\": [\n";
  {
    // Indents the single sample by four spaces to make it an element of `items`. Deriving it keeps
    // the two expectations in step when the sample changes.
    std::istringstream in(kSampleJson);
    std::string line, body;
    while (std::getline(in, line))
      body += "    " + line + "\n";
    // Drops the newline after the closing brace, because the text appended next begins with one.
    body.pop_back();
    listJson += body + "\n  ]\n}\n";
  }
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // `delete` prints its bare message even when JSON or wide output is asked for. The pending-jobs
  // commands print the bare message for the table format and by default, but encode it for JSON
  // and YAML. The YAML text ends with one more empty line, hence the two newlines.
  const std::vector<Case> cases = {
      {{"get", "qa"}, kSampleTable},
      {{"get", "qa", "-o", "table"}, kSampleTable},
      {{"get", "qa", "-owide"}, kSampleWide},
      {{"get", "qa", "-ojson"}, kSampleJson},
      {{"create", "qa", "-o", "wide"}, kSampleWide},
      {{"debug-update", "qa", "--system-names", "a"}, kSampleTable},
      {{"update", "qa", "-y", "-o", "json"}, kSampleJson},
      {{"list"}, listTable},
      {{"list", "-o", "json"}, listJson},
      {{"delete", "qa", "-o", "json"}, "Session qa deleted\n"},
      {{"delete", "qa", "-o", "wide"}, "Session qa deleted\n"},
      {{"pause-pending-jobs", "qa"}, "Paused 2 pending job(s) in session qa\n"},
      {{"pause-pending-jobs", "qa", "-o", "table"}, "Paused 2 pending job(s) in session qa\n"},
      {{"pause-pending-jobs", "qa", "-o", "yaml"},
       "message: Paused 2 pending job(s) in session qa\n\n"},
      {{"unpause-pending-jobs", "qa", "-o", "json"}, "{\n  \"message\": \"Unpaused 2\"\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    std::vector<std::string> args = {"session"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = admin(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // YAML is the same document.
  RunResult yaml = admin({"session", "get", "qa", "-o", "yaml"});
  ASSERT_EQ(yaml.exitCode, 0) << yaml.err;
  // YAML puts the keys in alphabetical order, so `properties` follows `name` directly, where the
  // JSON document has `state` in that place.
  EXPECT_TRUE(yaml.out.starts_with("name: qa\nproperties:\n")) << yaml.out;
  EXPECT_NE(yaml.out.find("  currentResourceSpec:\n"), std::string::npos);
  EXPECT_TRUE(yaml.out.ends_with("\n\n"));
}

TEST_F(SessionTest, RepliesOfAnyShapePrintWholeTables) {
  pbadm::Session odd;
  // Over 300 characters long, with an escape sequence and a line break inside. Printed raw, the
  // name would drive the terminal and split its row in two.
  odd.set_name(std::string("very-") + std::string(300, 'l') + "\x1b[2J\r\nname");
  // An update mode no enum value names, and no state or status at all in the second item.
  odd.mutable_state()->add_update_history()->mutable_spec()->set_update_mode(
      static_cast<pbadm::SessionUpdateMode>(42));
  pbadm::ListSessionResponse list;
  *list.add_items() = odd;
  // An item with nothing set. Its row is blank but must still be printed, which the line count
  // below relies on.
  list.add_items()->set_name("");
  server_.Answer(methods::kListSession, list);
  server_.Answer(methods::kGetSession, odd);
  for (const char* format : {"table", "wide"}) {
    RunResult r = admin({"session", "list", "-o", format});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
      all.push_back(line);
    // A line break let through from the first name would make this four, and a skipped second
    // session would make it two. It also shows that neither session draws a warning.
    ASSERT_EQ(all.size(), 3u) << r.out;  // the header and one line per session
    // Control characters appear as a backslash, `x` and two hex digits, so the carriage return and
    // line feed read `\x0d\x0a`.
    EXPECT_NE(all[1].find("\\x1b[2J\\x0d\\x0aname"), std::string::npos);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  }
  RunResult json = admin({"session", "get", "x", "-o", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // A number without a name in the enum is printed as the number, so the value from the server is
  // not lost.
  EXPECT_NE(json.out.find("\"updateMode\": 42"), std::string::npos);
  // JSON uses its own escapes here, not the hex form of the table, so a JSON reader gets the
  // original name back.
  EXPECT_NE(json.out.find("\\u001b[2J\\r\\nname"), std::string::npos);
  RunResult yaml = admin({"session", "get", "x", "-o", "yaml"});
  ASSERT_EQ(yaml.exitCode, 0) << yaml.err;
  EXPECT_EQ(yaml.out.find('\x1b'), std::string::npos);
}

TEST_F(SessionTest, ReplyThatIsNotUtf8FailsWithoutOutput) {
  // The client cannot decode such a reply; it fails like any failed call, printing nothing.
  RawReplyServer raw;
  pbadm::Session session;
  // The invalid bytes are put in after serializing, since a string field is meant to hold UTF-8
  // and the library may object to bad text while encoding.
  session.set_name("placeholder");
  std::string bytes = session.SerializeAsString();
  // The new name is 10 bytes long, one shorter than the 11 of the placeholder, so the length
  // stored in the message no longer fits and is repaired next.
  bytes.replace(bytes.find("placeholder"), 11, "bad\xff\xfe-name");
  // The message is a tag byte, a length byte and the name. With 12 bytes in all, the length
  // becomes 12 - 2 = 10. Left at 11 it would reach past the end, and the reply would fail as cut
  // off and not for its text. This layout holds because the name is the one field set.
  bytes[1] = static_cast<char>(bytes.size() - 2);
  raw.SetReply(methods::kGetSession, bytes);
  // A second config file in the fixture's directory sends this one command to the raw server and
  // leaves the usual file alone.
  dir_.Write("raw", ConfigYaml({.server = raw.Address()}));
  RunResult r = RunInProcess(WithConfig(dir_.File("raw"), {"session", "get", "x"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
  // The decoding failure may be worded in any way, but it has to stay on one line like the other
  // errors.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// ---- the gate and the order of failures ----

TEST_F(SessionTest, GateComesAfterArgumentOutputAndClientButBeforeFlagErrors) {
  struct Case {
    std::vector<std::string> args;
    bool onMgmtNode;
    std::string err;
    // Also the total number of calls the case may cause, because a session request must not follow
    // in any of them.
    size_t serverConfigCalls;  // one when the client was made
  };
  const std::string hint = "Run 'vqctl session --help' for usage";
  // The name in the message is that of the subcommand, so each gated command has to pass its own.
  auto denied = [](const std::string& api) {
    return "Error: permission denied, session " + api +
           " api is only allowed for cluster admin usage\n";
  };
  // Each case carries two faults, or one fault and a way to see how far the command got, so the
  // message tells which check ran first. `create a b -o bad` has too many names and a bad format,
  // and the names are reported. `create qa -o bad` off the management node reports the format, not
  // the gate. A count of 0 means that the command stopped before making its client, and 1 that it
  // stopped after.
  const std::vector<Case> cases = {
      {{"create", "qa"}, false, denied("create"), 1},
      {{"update", "qa", "--system-count", "1"}, false, denied("update"), 1},
      {{"debug-update", "qa", "--system-names", "a"}, false, denied("debug-update"), 1},
      {{"delete", "qa"}, false, denied("delete"), 1},
      {{"list"}, false, denied("list"), 1},
      // The pending-jobs pair tests the gate before it makes its client.
      {{"pause-pending-jobs", "qa"}, false, denied("pause-pending-jobs"), 0},
      {{"unpause-pending-jobs", "qa"}, false, denied("unpause-pending-jobs"), 0},
      // Arguments first, then the output format, both before the gate.
      {{"create"}, false, "Error: missing required NAME argument. " + hint + "\n", 0},
      {{"create", "a", "b", "-o", "bad"},
       false,
       "Error: too many positional arguments. " + hint + "\n",
       0},
      {{"list", "extra"}, false, "Error: command takes no positional arguments. " + hint + "\n", 0},
      {{"pause-pending-jobs"}, false, "Error: missing required NAME argument. " + hint + "\n", 0},
      {{"create", "qa", "-o", "bad"},
       false,
       "Error: unable to find appropriate output handler for given output 'bad', options: table, "
       "wide, json, yaml\n",
       0},
      // The gate before the errors that come from flags.
      {{"create", "qa", "--workload-type", "Training"}, false, denied("create"), 1},
      {{"update", "qa", "--labels", "a=b=c"}, false, denied("update"), 1},
      {{"debug-update", "qa", "-m", "bad"}, false, denied("debug-update"), 1},
      // On the management node the flag errors; nothing is sent.
      {{"create", "qa", "--workload-type", "Training"},
       true,
       "Error: invalid workload type. Valid options are [inference training sdk]\n",
       1},
      {{"create", "qa", "--labels", "a=b=c"},
       true,
       "Error: bad argument: a=b=c should be in format key=value where key and value must not "
       "contain '='\n",
       1},
      {{"update", "qa", "--labels", "x,a=b=c"},
       true,
       "Error: bad argument: a=b=c should be in format key=value where key and value must not "
       "contain '='\n",
       1},
      {{"create", "qa", "--redundancy-sessions", "s"},
       true,
       "Error: unknown flag: --redundancy-sessions\n",
       0},
      {{"update", "qa", "--workload-type", "sdk"},
       true,
       "Error: unknown flag: --workload-type\n",
       0},
      {{"update", "qa", "--redundant"}, true, "Error: unknown flag: --redundant\n", 0},
      // Text that is not UTF-8 would become a request field: refused before the client.
      {{"get", "q\xff"}, true, "Error: argument \"q\\xff\" is not valid UTF-8\n", 0},
      {{"create", "qa", "--labels", "k=\xfe"},
       true,
       "Error: --labels \"k=\\xfe\" is not valid UTF-8\n",
       0},
      {{"pause-pending-jobs", "\xff"}, true, "Error: argument \"\\xff\" is not valid UTF-8\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args) + (c.onMgmtNode ? " (management node)" : ""));
    server_.ClearCalls();
    std::vector<std::string> args = {"session"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Uses `run` and not `admin`, because whether the command is on the management node is part of
    // the case.
    RunResult r = run(args, {.onMgmtNode = c.onMgmtNode});
    EXPECT_EQ(r.exitCode, 1);
    // One error line, no usage text, nothing on standard output.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(serverConfigCalls(), c.serverConfigCalls);
    // With the total equal to the configuration calls, no room is left for any other request,
    // whichever method it might use.
    EXPECT_EQ(server_.Calls().size(), c.serverConfigCalls) << "a session call was sent";
  }
}

// The same table as an administrator gets, from a run without the management node setting: `get`
// is outside the gate.
TEST_F(SessionTest, GetNeedsNoManagementNode) {
  server_.Answer(methods::kGetSession, sampleSession());
  RunResult r = run({"session", "get", "qa"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kSampleTable);
}

// The text of the `session` parent is chosen by the kind of node, so both kinds are run. The help
// of two subcommands is checked as well, for the indentation of their long text and examples.
TEST_F(SessionTest, ParentHelpDependsOnTheNode) {
  // Bare `session` prints its help and succeeds, so no `--help` is needed in this call.
  RunResult user = run({"session"});
  ASSERT_EQ(user.exitCode, 0) << user.err;
  EXPECT_TRUE(
      user.out.starts_with("View session information (Get command only). Other session "
                           "management commands require administrator privileges.\n"))
      << user.out;
  RunResult mgmt = admin({"session", "--help"});
  EXPECT_TRUE(mgmt.out.starts_with(
      "Create/Update/Get/List/Delete sessions for resource reservation\n\nUsage:\n  vqctl "
      "session [flags]\n  vqctl session [command]\n"))
      << mgmt.out;
  RunResult pause = admin({"session", "pause-pending-jobs", "--help"});
  EXPECT_TRUE(pause.out.starts_with(
      "  Pause pending jobs in a session to prevent them from being scheduled.\n  This will pause "
      "all pending jobs regardless of their workload type.\n  Jobs that are already running will "
      "continue to run.\n\nUsage:\n  vqctl session pause-pending-jobs SESSION_NAME [flags]\n\n"
      "Examples:\n  # pause all pending jobs in a session\n  vqctl session pause-pending-jobs "
      "my-session\n\n"))
      << pause.out;
  RunResult update = admin({"session", "update", "--help"});
  EXPECT_NE(update.out.find("Examples:\n  # update session\n  vqctl session update qa-test \\\n"
                            "    --system-count 4 \\\n"),
            std::string::npos)
      << update.out;
  // The flag's row is picked out by its name and checked at both ends. The width of the gap
  // between flag and description depends on the longest flag in the list, so the whole row is not
  // compared. If the flag were absent, the string would stay empty and both checks would fail.
  std::istringstream help(update.out);
  std::string noConfirm;
  for (std::string line; std::getline(help, line);) {
    if (line.find("--no-confirm") != std::string::npos)
      noConfirm = line;
  }
  EXPECT_TRUE(noConfirm.starts_with("  -y, --no-confirm   ")) << noConfirm;
  EXPECT_TRUE(noConfirm.ends_with("   Skip confirmation prompt and immediately apply the change"))
      << noConfirm;
}

// ---- server errors ----

TEST_F(SessionTest, ServerErrorsShowTheirMessage) {
  // The server speaks of its internal resource type, but the user is to read `Session "qa" not
  // found`. One answer serves all the methods, so the commands must agree on this rewording.
  const auto notFound = std::unexpected(grpc::Status(
      grpc::StatusCode::NOT_FOUND, "namespacereservations.jobs.tervanix.com \"qa\" not found"));
  server_.Answer(methods::kGetSession, notFound);
  server_.Answer(methods::kCreateSession, notFound);
  server_.Answer(methods::kUpdateSession, notFound);
  server_.Answer(methods::kListSession, notFound);
  server_.Answer(methods::kDeleteSession, notFound);
  server_.Answer(methods::kSessionPausePendingJobs, notFound);
  server_.Answer(methods::kSessionUnpausePendingJobs, notFound);
  // `update` comes in three ways because each sends its first request from a different point: the
  // dry run, the direct update with `-y`, and the single-flag update. None of them may print
  // anything before the error, not even the question.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"get", "qa"},
                                             {"create", "qa"},
                                             {"update", "qa"},
                                             {"update", "qa", "-y"},
                                             {"update", "qa", "--labels", "a=b"},
                                             {"debug-update", "qa", "-m", "remove-all"},
                                             {"list", "-o", "yaml"},
                                             {"delete", "qa"},
                                             {"pause-pending-jobs", "qa"},
                                             {"unpause-pending-jobs", "qa", "-o", "json"}}) {
    SCOPED_TRACE(joined(args));
    std::vector<std::string> full = {"session"};
    full.insert(full.end(), args.begin(), args.end());
    RunResult r = admin(full);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: Session \"qa\" not found\n");
    EXPECT_EQ(r.out, "");
  }
}

// ---- update: single flags, dry run and confirmation ----

// Flags that change nothing in the session (the configuration, the namespace, the debug and log
// levels, the output format, -y) are not another resource: the change is sent and its answer
// printed in the format asked for.
TEST_F(SessionTest, SingleFlagWaysTakeFlagsThatChangeNoResource) {
  // The sample is no valid dry-run reply, since its history has a single entry. If one of these
  // cases took the dry-run path, it would end in an error and not in the table.
  server_.Answer(methods::kUpdateSession, sampleSession());
  struct Case {
    std::vector<std::string> args;  // after "session update qa"
    std::string request;            // after name: "qa"
    std::string out;
  };
  const std::string zeros = "spec { update_mode: SET_RESOURCE_SPEC resource_spec {} }";
  // Shared by the cases with `--labels a=b`, because the surrounding flags must leave the request
  // as it is.
  const std::string labels = zeros + R"( user_label_operations { op: UPSERT key: "a" value: "b" })";
  // The flags stand before and after the label flag, in short, joined and long form, so neither
  // position nor spelling may decide what counts as a resource. `-y` is accepted although there is
  // no question to skip.
  const std::vector<Case> cases = {
      {{"--labels", "a=b"}, labels, kSampleTable},
      {{"-n", "team-a", "--labels", "a=b"}, labels, kSampleTable},
      {{"--labels", "a=b", "-o", "json"}, labels, kSampleJson},
      {{"--labels", "a=b", "-owide", "-d", "0", "-v", "error", "-y"}, labels, kSampleWide},
      {{"--namespace=team-a", "--redundancy-sessions", "s1", "-y", "-o", "json"},
       zeros + R"( properties { key: "tervanix/assigned-redundancy" value: "s1" })",
       kSampleJson},
      {{"--auto-node-labels", "p", "-n", "team-a", "-o", "table"},
       R"(spec { update_mode: SET_RESOURCE_SPEC resource_spec {} auto_node_labels: "p" })",
       kSampleTable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    server_.ClearCalls();
    std::vector<std::string> args = {"session", "update", "qa"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // --vqconfig comes first on every command line of this fixture.
    RunResult r = admin(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    auto calls = server_.CallsTo(methods::kUpdateSession);
    ASSERT_EQ(calls.size(), 1u);
    // The recorded request is held by its base class. The cast to a reference throws on a wrong
    // type, so a mismatch cannot go on as a null pointer.
    expectMessage(dynamic_cast<const pbadm::UpdateSessionRequest&>(*calls[0].request),
                  R"(name: "qa" )" + c.request);
    // The namespace travels as call metadata and not in the request. It is `team-a` for the cases
    // without `-n` too. The count is asserted first because the next line dereferences the result
    // of the search.
    ASSERT_EQ(calls[0].metadata.count("resource-namespace"), 1u);
    EXPECT_EQ(calls[0].metadata.find("resource-namespace")->second, "team-a");
  }
}

// A single-flag update sends its change without a preview, so it may not be combined with a flag
// that changes something else. The refusal has to come before an update is sent.
TEST_F(SessionTest, SingleFlagWaysRefuseAnotherResourceFlag) {
  struct Case {
    std::vector<std::string> flags;
    std::string err;
  };
  // The first name is the flag that asked for the single-flag update, the second the one that got
  // in its way; neither is written with its dashes.
  auto refused = [](const std::string& flag, const std::string& other) {
    return "Error: can't update '" + flag + "' while modifying other resource of '" + other + "'\n";
  };
  // A flag counts as soon as it is given, whatever its value: `--system-count 0` and
  // `--suppress-affinity-errors=false` are refused as well. The greatest name is meant
  // alphabetically, so `xlarge-memory-rack-count` is named before `large-memory-rack-count`, and
  // `parallel-execute-count` before `parallel-compile-count`.
  const std::vector<Case> cases = {
      {{"--labels", "a=b", "--system-count", "2"}, refused("labels", "system-count")},
      {{"--labels", "a=b", "-y", "--system-count", "0"}, refused("labels", "system-count")},
      // Among several, the greatest name; the flags that change no resource play no part.
      {{"-n", "team-a", "--labels", "a=b", "--xlarge-memory-rack-count", "1",
        "--large-memory-rack-count", "1", "-o", "json", "-y"},
       refused("labels", "xlarge-memory-rack-count")},
      {{"--labels", "a=b", "--parallel-execute-count", "0", "--parallel-compile-count=1"},
       refused("labels", "parallel-execute-count")},
      {{"--redundancy-sessions", "s", "--labels", "a=b"}, refused("redundancy-sessions", "labels")},
      {{"--redundancy-sessions", "s", "--auto-node-labels", "p"},
       refused("redundancy-sessions", "auto-node-labels")},
      {{"--auto-node-labels", "p", "--suppress-affinity-errors=false"},
       refused("auto-node-labels", "suppress-affinity-errors")},
      // Sent, the empty list would read as zero counts: a release of everything the session holds.
      {{"--auto-node-labels", ""},
       "Error: --auto-node-labels cannot be set to empty: the server would take the update for a "
       "release of all of the session's resources\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.flags));
    server_.ClearCalls();
    std::vector<std::string> args = {"session", "update", "qa"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = admin(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // Looks at update requests alone, so the case does not fix whether the client was made before
    // the refusal.
    EXPECT_TRUE(server_.CallsTo(methods::kUpdateSession).empty());
  }
}

// The fake's dry run: the session holds s1 and s2 with one compile, and would hold s2 and s3 with
// three; anything else is applied and answered with `applied` (the sample session unless given).
void answerDryRuns(FakeClusterServer& server,
                   std::optional<Reply<pbadm::Session>> applied = std::nullopt) {
  // The server calls the handler after this function has returned, so `applied` is captured by
  // value; a reference to the parameter would dangle.
  server.Handle(methods::kUpdateSession,
                [applied](const pbadm::UpdateSessionRequest& request,
                          const Metadata&) -> Reply<pbadm::Session> {
                  if (request.spec().update_mode() != pbadm::SET_RESOURCE_SPEC_DRYRUN)
                    return applied.value_or(sampleSession());
                  // The state holds what the session has now, and the history holds the outcome:
                  // the first entry lists the resources, the second the capabilities. The client
                  // reads them by position, as the cases of DryRunOutcomesWithoutAQuestion show.
                  return parseText<pbadm::Session>(R"pb(
                    name: "qa"
                    state {
                      resources { systems: "s1" systems: "s2" nodegroups: "ng0" }
                      current_resource_spec { parallel_compile_count: 1 }
                      update_history {
                        spec {
                          resources {
                            systems: "s2"
                            systems: "s3"
                            management_nodes: "m1"
                            auto_select_activation_nodes: true
                          }
                        }
                      }
                      update_history { spec { resource_spec { parallel_compile_count: 3 } } }
                    }
                  )pb");
                });
}

// Follows from the reply above. Going from s1 and s2 to s2 and s3 adds s3 and removes s1, and ng0
// goes because the outcome does not list it, which makes 1 + 1 + 1 = 3 changes. The compile limit
// moves from 1 to 3. The text does not depend on the flags of the command, since the fake gives
// the same preview for any dry run.
const char* kDryRunSummary =
    "Update will result in the estimated resource capabilities changes:\n"
    "  parallel compile limit increases from 1 to 3\n"
    "Update will result in the following 3 resource changes:\n"
    "  1 systems added: s3\n"
    "  1 systems removed: s1\n"
    "  1 nodegroups removed: ng0\n";

// Runs the same update with different typed answers. The summary is shown each time; what differs
// is whether a second request follows.
TEST_F(SessionTest, ConfirmationDecidesWhetherThePreviewIsApplied) {
  answerDryRuns(server_);
  struct Case {
    std::string stdinText;
    bool applied;
    std::string err;
  };
  const std::string question = "Continue? [y/n]: ";
  const std::string invalid = "Invalid input, please enter 'y' for yes or 'n' for no.\n";
  // `yes` is no valid answer: it brings a hint and the question again. The valid ones may have
  // blanks around them and may be upper case only where the code takes them, which for `Y` it does
  // not. Input that ends without an answer counts as a refusal, with a note about the end of
  // input.
  const std::vector<Case> cases = {
      {"n\n", false, question},
      {"", false, question + "Error reading input: EOF\n"},
      {"yes\nmaybe\n", false,
       question + invalid + question + invalid + question + "Error reading input: EOF\n"},
      {"y\n", true, question},
      {"Y\n  y \n", true, question + invalid + question},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stdinText);
    server_.ClearCalls();
    RunResult r = admin(
        {"session", "update", "qa", "--parallel-compile-count", "3", "--suppress-affinity-errors"},
        c.stdinText);
    // Declining is not a failure, and neither is running out of input, so the status is 0 in every
    // case.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    auto requests = server_.Requests(methods::kUpdateSession);
    // One request is the dry run, the second the apply. Asserting the size also guards the index
    // into the second request below.
    ASSERT_EQ(requests.size(), c.applied ? 2u : 1u);
    expectMessage(requests[0], R"(name: "qa" spec { update_mode: SET_RESOURCE_SPEC_DRYRUN
                                  suppress_affinity_errors: true
                                  resource_spec { parallel_compile_count: 3 } })");
    if (!c.applied) {
      // Nothing may follow the summary when the change was not applied, in particular no session
      // table.
      EXPECT_EQ(r.out, kDryRunSummary);
      continue;
    }
    // Exactly the previewed set; the lists it shows empty go as the one-empty-name marker.
    expectMessage(requests[1], R"(name: "qa" spec { update_mode: DEBUG_SET
                                  suppress_affinity_errors: true
                                  resources { systems: "s2" systems: "s3" nodegroups: ""
                                    management_nodes: "m1" activation_nodes: ""
                                    coordinator_nodes: "" inference_driver_nodes: ""
                                    brelix_nodes: "" auto_select_activation_nodes: true } })");
    // The fake answers the apply with the sample session, which is printed after the summary on
    // the same stream.
    EXPECT_EQ(r.out, std::string(kDryRunSummary) + kSampleTable);
  }
}

// Once the change is confirmed, a failure of the second request must fail the command. This
// differs from a declined question, which exits with 0.
TEST_F(SessionTest, AFailedApplyAfterTheSummaryIsOneError) {
  answerDryRuns(server_, std::unexpected(grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                                                      "system s3 is taken")));
  RunResult r = admin(
      {"session", "update", "qa", "--parallel-compile-count", "3", "--suppress-affinity-errors"},
      "y\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, kDryRunSummary);
  // The question ends without a newline, because the user's own Enter normally supplies it. With
  // standard input from a string, the error therefore continues on the same line.
  EXPECT_EQ(r.err, "Continue? [y/n]: Error: system s3 is taken\n");
  EXPECT_EQ(server_.Requests(methods::kUpdateSession).size(), 2u);
}

// A stream whose every read fails, as a terminal that went away.
class FailingInput : public std::streambuf {
 protected:
  // std::istream catches what its buffer throws and marks itself bad, so the reader sees a failed
  // stream. That state differs from a plain end of input, and the command words the two
  // differently.
  int_type underflow() override { throw std::ios_base::failure("read failed"); }
};

// A lost terminal must not be taken for consent. The change is left unapplied, and the status is 0
// as for a refusal.
TEST_F(SessionTest, ReadErrorLeavesTheSessionUnchanged) {
  answerDryRuns(server_);
  FailingInput failing;
  // The fixture's helpers take standard input as text, which cannot fail. For a broken stream the
  // test sets up the context itself and hands the streams to ExecuteWith.
  std::istream in(&failing);
  std::ostringstream out, err;
  cmd::CmdCtx ctx;
  // Needed for the gate: without a checker that reports a management node, the update would be
  // denied before the dry run.
  ctx.InClusterNodeChecker = std::make_shared<FixedNodeChecker>(true, false);
  int status = cmd::ExecuteWith(
      ctx, WithConfig(configPath(), {"session", "update", "qa", "--system-count", "2"}), out, err,
      in);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.str(), kDryRunSummary);
  EXPECT_EQ(err.str(), "Continue? [y/n]: Error reading input: input stream failed\n");
  // The one request is the dry run, so the session was not touched.
  EXPECT_EQ(server_.Requests(methods::kUpdateSession).size(), 1u);
}

// Covers the replies after which there is nothing to confirm: a preview without changes, which
// succeeds, and replies that lack what a preview needs, which are errors.
TEST_F(SessionTest, DryRunOutcomesWithoutAQuestion) {
  struct Case {
    std::string name;
    std::string reply;  // text format of the dry-run reply
    int exitCode;
    std::string out, err;
  };
  // In the first case the session has s1 and would have s1, and the limits are equal, so there is
  // nothing to do. The second has one history entry where two are needed. The third has two, but
  // the first of them describes capabilities and not resources. The empty reply has no state at
  // all. The last three must abort, because a missing list taken for an empty one would read as
  // the removal of what the session holds.
  const std::vector<Case> cases = {
      {"nothing would change",
       R"pb(state {
              resources { systems: "s1" }
              current_resource_spec {}
              update_history { spec { resources { systems: "s1" } } }
              update_history { spec { resource_spec {} } }
            })pb",
       0, "No resource changes will occur as a result of this request. Nothing to do\n", ""},
      {"one history entry",
       R"pb(state {
              current_resource_spec {}
              update_history { spec { resources { systems: "s1" } } }
            })pb",
       1, "", "Error: server returned an invalid dry run response, aborting\n"},
      {"capabilities where the resources belong",
       R"pb(state {
              current_resource_spec {}
              update_history { spec { resource_spec {} } }
              update_history { spec { resource_spec {} } }
            })pb",
       1, "", "Error: server returned an invalid dry run response, aborting\n"},
      {"an empty reply", "", 1, "",
       "Error: server returned an invalid dry run response, aborting\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearCalls();
    // This answer is the same for every update mode, unlike the handler of answerDryRuns. A
    // wrongly sent apply would thus get a reply too, and the count of requests below is what
    // exposes it.
    server_.Answer(methods::kUpdateSession, parseText<pbadm::Session>(c.reply));
    // "y" is ready on standard input: a question would take it and apply.
    RunResult r = admin({"session", "update", "qa"}, "y\n");
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    auto requests = server_.Requests(methods::kUpdateSession);
    // A single request, checked below to be the dry run, shows that the waiting `y` was not used.
    ASSERT_EQ(requests.size(), 1u);
    expectMessage(requests[0], R"(name: "qa" spec { update_mode: SET_RESOURCE_SPEC_DRYRUN
                                  resource_spec {} })");
  }
}

TEST_F(SessionTest, NoConfirmSendsOneRequestWithoutAQuestion) {
  answerDryRuns(server_);
  // The `n` on standard input would stop the update if it were read. The fake would also return a
  // preview for a dry run, so printing the sample's table means that the direct path was taken.
  RunResult r = admin({"session", "update", "qa", "--system-count=0", "-y"}, "n\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kSampleTable);
  auto requests = server_.Requests(methods::kUpdateSession);
  ASSERT_EQ(requests.size(), 1u);
  // A count given as 0 leaves the spec empty on the wire. The request is the same as one without
  // any count.
  expectMessage(requests[0],
                R"(name: "qa" spec { update_mode: SET_RESOURCE_SPEC resource_spec {} })");
}

// ---- the devserver's sample sessions ----

class SampleSessionsTest : public CommandFixture {
 protected:
  // Installs the sample data before the test body runs. The options have a default, so TEST_F can
  // create the fixture without arguments, while a derived fixture may pass its own.
  explicit SampleSessionsTest(devserver::SampleOptions options = {}) {
    devserver::InstallSampleData(server_, options);
  }
  // The same helper as in SessionTest, repeated because this fixture derives from CommandFixture
  // directly.
  RunResult admin(const std::vector<std::string>& args, const std::string& stdinText = "") const {
    return run(args, {.onMgmtNode = true, .stdinText = stdinText});
  }
  // The lines after the table.
  std::vector<std::string> notes(const std::vector<std::string>& args) const {
    RunResult r = admin(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    // Turns true at the first empty line and stays so. The separating line is kept in the result,
    // as are later empty ones, which is why the expected lists begin with an empty string.
    bool afterTable = false;
    for (std::string line; std::getline(in, line);) {
      afterTable = afterTable || line.empty();
      if (afterTable)
        lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(SampleSessionsTest, ShowEveryWarningAndNote) {
  // A long list replaces the advice for single sessions by this one line. The filtered list below
  // still gives the advice in full for the two sessions that it shows.
  const std::string consolidated =
      "- 4 sessions hold activation nodes that do not match their systems; 'vqctl session get "
      "NAME' shows the advice for each";
  using Notes = std::vector<std::string>;
  EXPECT_EQ(notes({"session", "list"}), (Notes{"", "Warnings:", consolidated}));
  EXPECT_EQ(notes({"session", "list", "-u"}), (Notes{"", "Warnings:", consolidated}));
  // The wording depends on the gap. With 3 systems and 2 nodes, 1 more is asked for to avoid
  // degraded performance; with 1 system and no node, the text warns that no job can be launched.
  // Messages from the server, like the one about the unhealthy port, follow the advice.
  EXPECT_EQ(notes({"session", "list", "--auto-node-label-filter", "nlp-pool"}),
            (Notes{"", "Warnings:",
                   "- Session team-nlp has 3 system(s) but 2 activation node(s), please consider "
                   "moving 1 more activation node(s) into the session, otherwise performance may "
                   "be degraded.",
                   "- Session team-vision has 1 system(s) but 0 activation node(s), please "
                   "consider moving 1 activation node(s) into the session, otherwise no job can "
                   "be launched.",
                   "- Session team-vision: system-003 has an unhealthy port (n04)"}));
  // The affinity lines appear for `get` and are absent from the lists above, where the same
  // session shows its warning alone.
  EXPECT_EQ(notes({"session", "get", "team-nlp"}),
            (Notes{"", "AX Port Affinity:", "ax-node-01 -> system-001 n00-n05 via leaf-sw-0a",
                   "ax-node-02 -> system-002 n06-n11 via leaf-sw-0b", "", "Warnings:",
                   "- Session team-nlp has 3 system(s) but 2 activation node(s), please consider "
                   "moving 1 more activation node(s) into the session, otherwise performance may "
                   "be degraded."}));
  EXPECT_EQ(notes({"session", "get", "team-research"}),
            (Notes{"", "Warnings:",
                   "- Session team-research has 0 system(s) but 1 activation node(s), please "
                   "consider moving 1 system(s) into the session, otherwise no job can be "
                   "launched."}));
  // Here there are too many nodes: 3 for 1 system, so 3 - 1 = 2 should move out. The text is
  // compared letter by letter, its spelling included.
  EXPECT_EQ(notes({"session", "list", "--redundant"}),
            (Notes{"", "Warnings:",
                   "- Session team-failover has 1 system(s) but 3 activation node(s), please "
                   "consider moving 2 activation node(s) out of the session, since only 1 "
                   "activation node(s) will get utilized in the sesion."}));
  // The pseudo-session gets no advice, but its server warning shows.
  EXPECT_EQ(notes({"session", "get", "job-operator"}),
            (Notes{"", "Warnings:",
                   "- Session job-operator holds an activation node for jobs outside sessions"}));
}

// Runs the preview against the sample data, where the outcome is worked out from the request, and
// checks that the confirmed update gives the session exactly what the preview promised.
TEST_F(SampleSessionsTest, DryRunPreviewsAPlausibleChange) {
  RunResult no = admin({"session", "update", "team-nlp", "--system-count", "4"}, "n\n");
  ASSERT_EQ(no.exitCode, 0) << no.err;
  // The session goes from 3 to 4 systems and from 2 to 4 activation nodes, so 1 + 2 = 3 changes
  // are listed. Counts left out of the command are zero in the request, and the compile limit
  // accordingly falls from 2 to 0.
  EXPECT_EQ(no.out,
            "Update will result in the estimated resource capabilities changes:\n"
            "  parallel compile limit decreases from 2 to 0\n"
            "  parallel execute limit increases from 1 to 4\n"
            "Update will result in the following 3 resource changes:\n"
            "  1 systems added: system-007\n"
            "  2 activation nodes added: ax-node-03,ax-node-10\n");
  // Unchanged by the dry run; then applied as previewed.
  RunResult before = admin({"session", "get", "team-nlp", "-o", "wide"});
  // Still three systems after the declined update. The count in front of the names makes the match
  // cover the whole cell.
  EXPECT_NE(before.out.find("(3) system-001,system-002,system-005"), std::string::npos);
  // Begins again with its own dry run. As the session has not changed, the preview is the same and
  // the `y` accepts it.
  RunResult yes = admin({"session", "update", "team-nlp", "--system-count", "4"}, "y\n");
  ASSERT_EQ(yes.exitCode, 0) << yes.err;
  RunResult after = admin({"session", "get", "team-nlp", "-o", "wide"});
  EXPECT_NE(after.out.find("(4) system-001,system-002,system-005,system-007"), std::string::npos)
      << after.out;
  EXPECT_NE(after.out.find("(4) ax-node-01,ax-node-02,ax-node-03,ax-node-10"), std::string::npos)
      << after.out;
}

// The same fixture with 250 generated sessions. The options go through the base constructor,
// because the data is installed there.
class GeneratedSessionsTest : public SampleSessionsTest {
 protected:
  GeneratedSessionsTest() : SampleSessionsTest({.sessions = 250}) {}
};

TEST_F(GeneratedSessionsTest, ServeTheAskedNumber) {
  RunResult r = admin({"session", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream in(r.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  // The header, 250 rows, then the warnings of the sessions short of activation nodes.
  ASSERT_GT(lines.size(), 252u);
  EXPECT_TRUE(lines[250].starts_with("session-00249 ")) << lines[250];
  EXPECT_EQ(lines[251], "");
  EXPECT_EQ(lines[252], "Warnings:");
}

}  // namespace
}  // namespace vqctl::testing
