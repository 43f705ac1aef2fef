// `vqctl get` against the fake server: what it prints, which call it makes with which request,
// the fall-back from the job-list stream, and the checks that precede any call.
#include <unistd.h>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace vqctl::testing {
namespace {

using google::protobuf::util::MessageDifferencer;

// Builds one stream message holding a whole serialized table. Each row lists its cells in column
// order. Every chunk carries its own column definitions, which the marshaller test uses to create
// a mismatch.
pbctl::ListJobResponse tableChunk(const std::vector<std::string>& columns,
                                  const std::vector<std::vector<std::string>>& rows) {
  pbctl::ListJobResponse chunk;
  chunk.set_content_type(pbctl::PROTOBUF_METHOD);
  chunk.set_raw(SerializeTable(columns, rows));
  return chunk;
}

// The text is not checked or reformatted, so a test can send keys in an order that differs from
// the one the command prints.
pbctl::ListJobResponse jsonChunk(std::string text) {
  pbctl::ListJobResponse chunk;
  chunk.set_content_type(pbctl::JSON_METHOD);
  chunk.set_raw(std::move(text));
  return chunk;
}

// Lets one set of job data serve both methods. Only the encoding and the payload are carried over;
// the type field of the response stays unset.
pbctl::GetResponse asGetResponse(const pbctl::ListJobResponse& chunk) {
  pbctl::GetResponse response;
  response.set_content_type(chunk.content_type());
  response.set_raw(chunk.raw());
  return response;
}

// Two chunks of a job list in the form the request asks for; the first job has a field shown
// from debug level 1 only.
std::vector<pbctl::ListJobResponse> jobChunks(pbctl::SerializationMethod accept) {
  // The JSON form carries the secret field together with the priority that hides it. The table
  // form has no such column, so the debug level makes no difference to its data.
  if (accept == pbctl::JSON_METHOD) {
    return {jsonChunk(R"({"items":[{"name":"job-a","meta":{"fieldPriority":{"secret":1}},)"
                      R"("secret":"s","state":"RUNNING"}]})"),
            jsonChunk(R"({"items":[{"name":"job-bb","state":"FAILED"}]})")};
  }
  return {tableChunk({"name", "state"}, {{"job-a", "RUNNING"}}),
          tableChunk({"name", "state"}, {{"job-bb", "FAILED"}})};
}

// Columns are as wide as their longest cell plus two spaces: job-bb has 6 characters, so STATE
// starts at offset 8. With job-a alone it would start at 7, which is why single-job output is
// spelled differently further down.
const std::string kTable =
    "NAME    STATE\n"
    "job-a   RUNNING\n"
    "job-bb  FAILED\n";
// Shows three effects at once: the items of both chunks are merged into one array, keys come out
// in alphabetical order although name was sent first, and secret is left out while the meta entry
// that hides it remains.
const std::string kJson =
    "{\n  \"items\": [\n    {\n      \"meta\": {\n        \"fieldPriority\": {\n"
    "          \"secret\": 1\n        }\n      },\n      \"name\": \"job-a\",\n"
    "      \"state\": \"RUNNING\"\n    },\n    {\n      \"name\": \"job-bb\",\n"
    "      \"state\": \"FAILED\"\n    }\n  ]\n}\n";
// At debug level 1 the field with priority 1 appears. The YAML form also ends with an additional
// empty line.
const std::string kYamlDebug1 =
    "items:\n- meta:\n    fieldPriority:\n      secret: 1\n  name: job-a\n  secret: s\n"
    "  state: RUNNING\n- name: job-bb\n  state: FAILED\n\n";

// Every test starts with a server that streams the two-job list. A test that needs other behaviour
// replaces the handler, and one that reaches Get with particular data has to script that itself.
class GetTest : public CommandFixture {
 protected:
  GetTest() {
    server_.Handle(methods::kListJobs, [](const pbctl::ListJobRequest& request, const Metadata&,
                                          grpc::ServerWriter<pbctl::ListJobResponse>& writer) {
      // The chunks follow the accept value of the request, so a command that asks for the wrong
      // encoding gets output that fails the comparison.
      for (const auto& chunk : jobChunks(request.accept()))
        writer.Write(chunk);
      return grpc::Status::OK;
    });
  }

  // The Get answer: the whole job list as one message.
  void answerGetWithJobs() {
    // For a table request only the first chunk is returned, so the output holds job-a alone and
    // can be told from streamed output. For JSON both jobs are in one document, which must print
    // the same as the merged stream. Both returns name Reply so that the lambda has a single
    // return type.
    server_.Handle(methods::kGet, [](const pbctl::GetRequest& request, const Metadata&) {
      auto chunks = jobChunks(request.accept());
      if (request.accept() != pbctl::JSON_METHOD)
        return Reply<pbctl::GetResponse>(asGetResponse(chunks[0]));
      return Reply<pbctl::GetResponse>(asGetResponse(jsonChunk(
          R"({"items":[{"name":"job-a","meta":{"fieldPriority":{"secret":1}},"secret":"s",)"
          R"("state":"RUNNING"},{"name":"job-bb","state":"FAILED"}]})")));
    });
  }
};

TEST_F(GetTest, StreamedJobListInEveryFormat) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    pbctl::SerializationMethod accept;
    pbctl::ObjectRepresentation representation;
  };
  // Covers the singular and plural type, the default format against an explicit one, and the short
  // option with its value attached. Table output requests protobuf tables; JSON and YAML both
  // request JSON objects, so YAML is produced on the client side.
  const std::vector<Case> cases = {
      {{"get", "jobs"}, kTable, pbctl::PROTOBUF_METHOD, pbctl::TABLE_REPRESENTATION},
      {{"get", "job", "-o", "table"}, kTable, pbctl::PROTOBUF_METHOD, pbctl::TABLE_REPRESENTATION},
      {{"get", "jobs", "-ojson"}, kJson, pbctl::JSON_METHOD, pbctl::OBJECT_REPRESENTATION},
      {{"-d1", "get", "jobs", "--output", "yaml"},
       kYamlDebug1,
       pbctl::JSON_METHOD,
       pbctl::OBJECT_REPRESENTATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // The server outlives the loop pass, so old records have to go or the count of exactly one
    // request would fail from the second case on.
    server_.ClearCalls();
    RunResult r = run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    auto requests = server_.Requests(methods::kListJobs);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].accept(), c.accept);
    EXPECT_EQ(requests[0].representation(), c.representation);
    EXPECT_TRUE(server_.CallsTo(methods::kGet).empty());
  }
}

TEST_F(GetTest, StreamOnlyForUnnamedJobLists) {
  answerGetWithJobs();
  struct Case {
    std::vector<std::string> args;
    bool stream;
    std::string type, name;
  };
  // A label filter keeps the stream, while a name switches to Get. The match on the type is
  // case-sensitive: Jobs goes to Get and is sent as typed. Of two names, the first is sent and the
  // other dropped without an error.
  const std::vector<Case> cases = {
      {{"get", "job"}, true, "", ""},
      {{"get", "jobs", "-l", "a=1"}, true, "", ""},
      {{"get", "job", "rzjob-0001"}, false, "job", "rzjob-0001"},
      {{"get", "jobs", "rzjob-0001", "ignored"}, false, "jobs", "rzjob-0001"},
      {{"get", "Jobs"}, false, "Jobs", ""},
      {{"get", "nodes"}, false, "nodes", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    server_.ClearCalls();
    RunResult r = run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.stream ? kTable : "NAME   STATE\njob-a  RUNNING\n");
    EXPECT_EQ(server_.CallsTo(methods::kListJobs).size(), c.stream ? 1u : 0u);
    auto gets = server_.Requests(methods::kGet);
    // This has to be fatal, because the next lines index the first request. In the streaming cases
    // the list is empty and is not indexed.
    ASSERT_EQ(gets.size(), c.stream ? 0u : 1u);
    if (!c.stream) {
      EXPECT_EQ(gets[0].type(), c.type);
      EXPECT_EQ(gets[0].name(), c.name);
      EXPECT_EQ(gets[0].accept(), pbctl::PROTOBUF_METHOD);
      EXPECT_EQ(gets[0].representation(), pbctl::TABLE_REPRESENTATION);
    }
  }
}

// The fall-back is silent: stderr stays empty although the first call failed. JSON is requested
// because in that form the scripted Get answer holds both jobs, so the result can be compared with
// the streamed text.
TEST_F(GetTest, UnimplementedStreamFallsBackToGet) {
  server_.Handle(methods::kListJobs, nullptr);
  answerGetWithJobs();
  RunResult r = run({"get", "jobs", "-o", "json", "--max-jobs", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, kJson);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server_.CallsTo(methods::kListJobs).size(), 1u);
  auto gets = server_.Requests(methods::kGet);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].type(), "jobs");
  EXPECT_EQ(gets[0].name(), "");
  EXPECT_EQ(gets[0].accept(), pbctl::JSON_METHOD);
  EXPECT_EQ(gets[0].representation(), pbctl::OBJECT_REPRESENTATION);
  // The job limit travels in a different field on this path: the stream has it under job_options,
  // Get directly in its options.
  EXPECT_EQ(gets[0].options().limit(), 3);
}

TEST_F(GetTest, CallFailuresShowTheServerMessage) {
  // The empty chunk list makes the stream fail before any data. INTERNAL must not trigger the
  // fall-back, which is reserved for UNIMPLEMENTED; otherwise the NOT_FOUND text scripted for Get
  // would be printed instead.
  server_.Answer(methods::kListJobs, {}, grpc::Status(grpc::StatusCode::INTERNAL, "stream broke"));
  server_.Answer(methods::kGet,
                 std::unexpected(grpc::Status(grpc::StatusCode::NOT_FOUND, "no such node")));
  RunResult r = run({"get", "jobs"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: stream broke\n");
  EXPECT_TRUE(server_.CallsTo(methods::kGet).empty());

  r = run({"get", "node", "n1"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Error: no such node\n");
}

TEST_F(GetTest, JobListFlagsBecomeListOptions) {
  // The label text tests trimming and duplicates: " a = 1 ,b=2,a=3" becomes a=3 and b=2, as blanks
  // around keys and values are dropped and the later a wins.
  RunResult r = run({"get", "jobs", "-l", " a = 1 ,b=2,a=3", "-m", "-a", "--max-jobs", "0",
                     "--workflow", "wf-1", "--pending-status", "--sort", "age", "--order", "asc"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto requests = server_.Requests(methods::kListJobs);
  ASSERT_EQ(requests.size(), 1u);
  pbctl::ListOptions want;
  auto* job = want.mutable_job_options();
  (*job->mutable_label_filters())["a"] = "3";
  (*job->mutable_label_filters())["b"] = "2";
  job->set_all_states(true);
  // A limit of 0 is passed on as given and is not replaced by the default of 5000.
  job->set_limit(0);
  job->set_workflow_id("wf-1");
  job->set_current_user_only(true);
  job->set_show_pending_status(true);
  want.set_sort_by("age");
  want.set_order_by("asc");
  // Comparing whole messages also catches options that were set without being asked for, which
  // checks of single fields would miss.
  EXPECT_TRUE(MessageDifferencer::Equals(requests[0].options(), want))
      << requests[0].options().DebugString();

  server_.ClearCalls();
  // Without flags the client fills in its own defaults and sends them explicitly, so the server is
  // not left to choose the limit or the order.
  ASSERT_EQ(run({"get", "job"}).exitCode, 0);
  requests = server_.Requests(methods::kListJobs);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].options().job_options().limit(), 5000);
  EXPECT_EQ(requests[0].options().sort_by(), "priority");
  EXPECT_EQ(requests[0].options().order_by(), "desc");
}

TEST_F(GetTest, FlagsBecomeGetOptions) {
  // These are the values sent when no flag is given; a uid of -1 stands where --my-jobs would put
  // the caller's id. Setting current_user_only to false matters, because the field tracks presence
  // and the comparison tells unset from false.
  auto base = [] {
    pbctl::GetOptions o;
    o.set_uid(-1);
    o.set_limit(5000);
    o.set_sort_by("priority");
    o.set_order_by("desc");
    o.set_current_user_only(false);
    return o;
  };
  struct Case {
    std::vector<std::string> flags;
    std::function<void(pbctl::GetOptions&)> change;
  };
  // Each case changes only what its flags affect. The unusual spelling --version!=v1 yields the
  // value !v1, and when both version forms are given the later one wins. The long case shows that
  // many flags combine without disturbing one another.
  const std::vector<Case> cases = {
      {{}, [](pbctl::GetOptions&) {}},
      {{"--my-jobs"},
       [](pbctl::GetOptions& o) {
         // The expected id is read from the running process, so the test does not depend on the
         // account it runs under.
         o.set_uid(static_cast<int64_t>(::getuid()));
         o.set_current_user_only(true);
       }},
      {{"--version!=v1"}, [](pbctl::GetOptions& o) { o.set_version("!v1"); }},
      {{"--version", "v2"}, [](pbctl::GetOptions& o) { o.set_version("v2"); }},
      {{"--version=v2", "--version!=v1"}, [](pbctl::GetOptions& o) { o.set_version("!v1"); }},
      {{"--system", "sys-1", "--role", "worker", "--system-only", "--node-only", "-e", "-a",
        "--workflow", "wf", "--pending-status", "-l", "k=v", "--max-jobs", "9", "--sort", "age",
        "--order", "asc"},
       [](pbctl::GetOptions& o) {
         o.set_system("sys-1");
         o.set_role("worker");
         o.set_system_only(true);
         o.set_node_only(true);
         o.set_error_only(true);
         o.set_all_states(true);
         o.set_workflow_id("wf");
         o.set_show_pending_status(true);
         (*o.mutable_label_filters())["k"] = "v";
         o.set_limit(9);
         o.set_sort_by("age");
         o.set_order_by("asc");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.flags));
    server_.ClearCalls();
    std::vector<std::string> args = {"get", "nodes"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto gets = server_.Requests(methods::kGet);
    ASSERT_EQ(gets.size(), 1u);
    pbctl::GetOptions want = base();
    c.change(want);
    EXPECT_TRUE(gets[0].options().has_current_user_only());
    EXPECT_TRUE(MessageDifferencer::Equals(gets[0].options(), want))
        << gets[0].options().DebugString();
  }
}

TEST_F(GetTest, ChecksFailBeforeAnyCall) {
  // Starts with the quote that closes the offending text: for the argument a, the message reads
  // unexpected labels: 'a' followed by the explanation. A trailing comma is refused too, since it
  // leaves an empty pair.
  const std::string labelsMsg =
      "' (should be comma-separated key-value pairs with the format of 'key=value'\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"get"},
       "missing required argument TYPE. Run 'vqctl types' to see available resource types\n"},
      {{"get", "jobs", "-l", "a"}, "unexpected labels: 'a" + labelsMsg},
      {{"get", "jobs", "-l", "a=1,"}, "unexpected labels: 'a=1," + labelsMsg},
      {{"get", "jobs", "-l", "a=b=c"}, "unexpected labels: 'a=b=c" + labelsMsg},
      {{"get", "nodes", "--sort", "name"},
       "invalid sort type: name, allowed types: [priority, age]\n"},
      {{"get", "systems", "--order", "up"}, "invalid order type: up, allowed types: [desc, asc]\n"},
      {{"get", "jobs", "-o", "wide"},
       "unable to find appropriate output handler for given output 'wide', options: [json table "
       "yaml]\n"},
      // Labels are checked before sort, sort before order, order before output.
      {{"get", "jobs", "-l", "x", "--sort", "s", "--order", "o", "-o", "o"},
       "unexpected labels: 'x" + labelsMsg},
      {{"get", "jobs", "--sort", "s", "--order", "o", "-o", "o"},
       "invalid sort type: s, allowed types: [priority, age]\n"},
      {{"get", "jobs", "--order", "o", "-o", "o"},
       "invalid order type: o, allowed types: [desc, asc]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err);
  }
  // One check after the loop is enough: records are not cleared between cases, so a call made by
  // any of them would still be here.
  EXPECT_TRUE(server_.Calls().empty());
}

TEST_F(GetTest, MarshallerFailureIsReportedAndExitsZero) {
  // The second chunk has one column more than the first. The message calls it idx 1 because
  // indexes count from zero.
  server_.Answer(methods::kListJobs,
                 {tableChunk({"name"}, {{"a"}}), tableChunk({"name", "state"}, {{"b", "c"}})});
  pbctl::GetResponse array;
  array.set_content_type(pbctl::JSON_METHOD);
  // Valid JSON, but an array where the command needs an object, so the failure comes from the
  // shape of the document and not from its syntax.
  array.set_raw("[1,2]");
  server_.Answer(methods::kGet, array);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"get", "jobs"},
       "table column definition of msg idx 1 ([name state]) differ from 1st msg ([name])\n"},
      {{"get", "node", "n1", "-o", "yaml"},
       "failed to deserialize response (idx 0) from server, the document is an array, not an "
       "object\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 0);
    // Stdout stays empty even though the first table chunk was fine, so nothing is printed until
    // all chunks have been accepted.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace vqctl::testing
