// The exact requests that `get job(s)` and `job get/list` send, through the job-list stream and
// through the unary Get that a server without the stream gets instead.
#include <unistd.h>

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace vqctl::testing {
namespace {

// Every field that is set, present sub-messages and optional fields included, on one line.
std::string requestText(const google::protobuf::Message& message) {
  google::protobuf::TextFormat::Printer printer;
  // Single-line mode puts nested messages on the same line as their parent, so one string can be
  // compared with the joined literals of the cases.
  printer.SetSingleLineMode(true);
  std::string text;
  printer.PrintToString(message, &text);
  // The printer may leave a space after the last field. The expected texts end without one, so it
  // is dropped here; an empty request stays an empty string.
  if (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

// "uid: $UID" stands for the process's real user id, which the fall-back sends for --my-jobs; as
// root that is 0, which a proto3 field does not carry.
std::string withUid(std::string text) {
  // The trailing space belongs to the field, so user id 1000 gives "uid: 1000 " and root gives
  // nothing at all. Either way the neighbouring fields stay exactly one space apart.
  const std::string field = ::getuid() == 0 ? "" : "uid: " + std::to_string(::getuid()) + " ";
  // The length 10 used below is that of the marker with its trailing space. The search goes on
  // from the same position, which ends because the replacement never contains the marker.
  for (size_t at = text.find("uid: $UID "); at != std::string::npos;
       at = text.find("uid: $UID ", at))
    text.replace(at, 10, field);
  return text;
}

// One call as sent: the method's short name and the request's text.
struct SentCall {
  std::string method;
  std::string request;
  // Lets EXPECT_EQ compare whole vectors of calls, so a wrong method, a changed field, an extra
  // call or a different order all fail.
  bool operator==(const SentCall&) const = default;
};

// GoogleTest finds this overload through the argument's namespace and uses it in failure messages,
// giving text such as Get {type: "jobs"} in place of raw bytes.
void PrintTo(const SentCall& call, std::ostream* os) {
  *os << call.method << " {" << call.request << "}";
}

class JobListRequestTest : public CommandFixture {
 protected:
  // The Get and ListJobs calls in the order sent; the connection's own calls are left out.
  std::vector<SentCall> sent() const {
    std::vector<SentCall> calls;
    for (const auto& call : server_.Calls()) {
      // The comparison uses the full method path; the shortening below is only for the expected
      // values and the messages.
      if (call.method != methods::kGet.path && call.method != methods::kListJobs.path)
        continue;
      // Keeps what follows the last slash, so a path ending in "/ListJobs" becomes "ListJobs".
      std::string method = call.method.substr(call.method.rfind('/') + 1);
      calls.push_back({std::move(method), requestText(*call.request)});
    }
    return calls;
  }
};

// These two fields open a stream request directly, but in a unary Get they come after the type and
// any name, so the Get texts put them together by hand.
constexpr const char* kTableForm =
    R"(accept: PROTOBUF_METHOD representation: TABLE_REPRESENTATION)";
// Expected for both -o json and -o yaml: the object is asked for as JSON in either case.
constexpr const char* kJsonForm = R"(accept: JSON_METHOD representation: OBJECT_REPRESENTATION)";

// A stream request: the answer's form, then the rest.
std::string form(const char* base, const std::string& rest) {
  return std::string(base) + " " + rest;
}

// Each case runs twice, once with the stream served and once without it. The second run still
// expects the ListJobs call first, because the command learns that the stream is absent only by
// trying it.
TEST_F(JobListRequestTest, StreamAndFallBackRequestsOfBothCommands) {
  struct Case {
    std::vector<std::string> args;
    // Through the stream; a server without it gets the stream call, then these.
    std::vector<SentCall> stream;
    std::vector<SentCall> fallback;
  };
  // `get` sends this order when no --sort or --order is given, whereas the `job list` cases expect
  // no sort fields at all.
  const std::string getDefaults = R"(sort_by: "priority" order_by: "desc")";
  // Label filters are trimmed and appear by key: " b = 2 ,a=1" becomes a=1, then b=2. With
  // --max-jobs 0 the limit vanishes from the text, since a zero proto3 field is not printed, while
  // 5000 stands when the flag is absent. A Get without --my-jobs carries uid -1, and from `get`
  // also an explicit current_user_only: false, which shows because that field tracks presence.
  const std::vector<Case> cases = {
      {{"get", "jobs"},
       {{"ListJobs",
         form(kTableForm, "options { job_options { limit: 5000 } " + getDefaults + " }")}},
       {{"Get", std::string(R"(type: "jobs" )") + kTableForm + " options { uid: -1 limit: 5000 " +
                    getDefaults + " current_user_only: false }"}}},
      {{"get", "job", "-o", "json", "-l", " b = 2 ,a=1", "-m", "-a", "--max-jobs", "7",
        "--workflow", "wf-9", "--sort", "age", "--order", "asc", "--pending-status"},
       {{"ListJobs",
         form(kJsonForm,
              R"(options { job_options { label_filters { key: "a" value: "1" } )"
              R"(label_filters { key: "b" value: "2" } all_states: true limit: 7 )"
              R"(workflow_id: "wf-9" current_user_only: true show_pending_status: true } )"
              R"(sort_by: "age" order_by: "asc" })")}},
       {{"Get", std::string(R"(type: "job" )") + kJsonForm +
                    R"( options { label_filters { key: "a" value: "1" } )"
                    R"(label_filters { key: "b" value: "2" } all_states: true uid: $UID limit: 7 )"
                    R"(sort_by: "age" order_by: "asc" workflow_id: "wf-9" current_user_only: true )"
                    R"(show_pending_status: true })"}}},
      {{"-d3", "get", "jobs", "-o", "yaml", "--max-jobs", "0", "--sort", "priority"},
       {{"ListJobs", form(kJsonForm, "options { job_options { } " + getDefaults + " }")}},
       {{"Get", std::string(R"(type: "jobs" )") + kJsonForm + " options { uid: -1 " + getDefaults +
                    " current_user_only: false }"}}},
      // The cluster filters filter no jobs, yet the fall-back carries them.
      {{"get", "jobs", "--system", "sys-1", "--role", "worker", "--system-only", "--node-only",
        "-e", "--version!=v1"},
       {{"ListJobs",
         form(kTableForm, "options { job_options { limit: 5000 } " + getDefaults + " }")}},
       {{"Get", std::string(R"(type: "jobs" )") + kTableForm +
                    R"( options { uid: -1 system_only: true node_only: true error_only: true )"
                    R"(system: "sys-1" role: "worker" version: "!v1" limit: 5000 )" +
                    getDefaults + " current_user_only: false }"}}},
      {{"job", "list"},
       {{"ListJobs", form(kTableForm, "options { job_options { limit: 5000 } }")}},
       {{"Get",
         std::string(R"(type: "jobs" )") + kTableForm + " options { uid: -1 limit: 5000 }"}}},
      {{"job", "list", "-o", "yaml", "-l", "k=v, j = w", "-m", "-a", "--max-jobs", "0"},
       {{"ListJobs",
         form(kJsonForm, R"(options { job_options { label_filters { key: "j" value: "w" } )"
                         R"(label_filters { key: "k" value: "v" } all_states: true )"
                         R"(current_user_only: true } })")}},
       {{"Get", std::string(R"(type: "jobs" )") + kJsonForm +
                    R"( options { label_filters { key: "j" value: "w" } )"
                    R"(label_filters { key: "k" value: "v" } all_states: true uid: $UID })"}}},
      {{"job", "list", "-o", "table", "--max-jobs", "12"},
       {{"ListJobs", form(kTableForm, "options { job_options { limit: 12 } }")}},
       {{"Get", std::string(R"(type: "jobs" )") + kTableForm + " options { uid: -1 limit: 12 }"}}},
  };
  for (bool withStream : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE((withStream ? "stream: " : "fall-back: ") + joined(c.args));
      // The server's record spans runs, so without this the calls of the previous case would be
      // counted in this one.
      server_.ClearCalls();
      if (withStream)
        server_.Handle(methods::kListJobs, [](const pbctl::ListJobRequest& request, const Metadata&,
                                              grpc::ServerWriter<pbctl::ListJobResponse>& writer) {
          // An empty list is enough here: only the requests are compared, and the command has to
          // finish with exit code 0.
          writer.Write(FakeClusterServer::EmptyListJobResponse(request));
          return grpc::Status::OK;
        });
      else
        server_.Handle(methods::kListJobs, nullptr);
      RunResult r = run(c.args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      std::vector<SentCall> want = c.stream;
      // The fall-back adds to the stream call and does not replace it, so the expected list is
      // ListJobs followed by Get.
      if (!withStream)
        want.insert(want.end(), c.fallback.begin(), c.fallback.end());
      // The marker is expanded in the copy, as the cases are constant and are used again in the
      // other pass.
      for (auto& call : want)
        call.request = withUid(call.request);
      EXPECT_EQ(sent(), want);
    }
  }
}

// Named jobs never take the stream; the type goes as typed.
TEST_F(JobListRequestTest, NamedJobsAskTheUnaryGet) {
  struct Case {
    std::vector<std::string> args;
    std::string request;
  };
  // "Jobs" with a capital also goes to the unary Get, unlike "jobs", and keeps its spelling in the
  // request. `job get` sends the type "jobs" whatever the name, with an options message that is
  // present but empty: no uid, limit or sort order.
  const std::vector<Case> cases = {
      {{"get", "job", "rzjob-1", "-o", "json", "-l", "a=1", "-m"},
       std::string(R"(type: "job" name: "rzjob-1" )") + kJsonForm +
           R"( options { label_filters { key: "a" value: "1" } uid: $UID limit: 5000 )"
           R"(sort_by: "priority" order_by: "desc" current_user_only: true })"},
      {{"get", "Jobs"},
       std::string(R"(type: "Jobs" )") + kTableForm +
           R"( options { uid: -1 limit: 5000 sort_by: "priority" order_by: "desc" )"
           R"(current_user_only: false })"},
      {{"job", "get", "rzjob-2"},
       std::string(R"(type: "jobs" name: "rzjob-2" )") + kTableForm + " options { }"},
      {{"job", "get", "rzjob-3", "-o", "yaml"},
       std::string(R"(type: "jobs" name: "rzjob-3" )") + kJsonForm + " options { }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    server_.ClearCalls();
    RunResult r = run(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Comparing the whole list also proves that no ListJobs call came before the Get.
    EXPECT_EQ(sent(), (std::vector<SentCall>{{"Get", withUid(c.request)}}));
  }
}

}  // namespace
}  // namespace vqctl::testing
