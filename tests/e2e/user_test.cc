// `vqctl user block|unblock|list-blocked` against the fake server: the namespace rule, the
// required flag, the client's own admission gate and the root-user rule in their order, the
// requests, each output format, and the server's errors.
#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace vqctl::testing {
namespace {

// Drives the user commands under three identities and two configurations, then checks the output
// and what reached the fake server. The settings constants vary the uid and the kind of node
// separately, so the gate's two conditions can fail one at a time. Commands go through run for the
// default configuration, or through runAsJobOperator for a second file that the fixture's
// constructor writes. The namespace a command acts on is checked in the metadata of the recorded
// call, as it is not read from the request message.
const RunSettings kAdmin{.identity = pkg::UidGidGroups{.Uid = 0, .Gid = 0, .Groups = {0}},
                         .onMgmtNode = true};
const RunSettings kUserOnMgmtNode{
    .identity = pkg::UidGidGroups{.Uid = 1000, .Gid = 1000, .Groups = {1000}}, .onMgmtNode = true};
const RunSettings kRootOnUserNode{.identity = pkg::UidGidGroups{.Uid = 0, .Gid = 0, .Groups = {0}},
                                  .onMgmtNode = false};

// Builds the complete error text, with prefix and newline, for comparison with the whole of
// standard error. The argument is the subcommand as typed, so list-blocked keeps its hyphen.
std::string permissionDenied(const std::string& type) {
  return "Error: permission denied, User " + type +
         " job admission control command is only allowed for cluster admin usage\n";
}

// Returns a marker for a missing key, so a failed comparison tells a header that was not sent from
// one sent with an empty value.
std::string metadataValue(const RecordedCall& call, const std::string& key) {
  auto it = call.metadata.find(key);
  return it == call.metadata.end() ? "<absent>" : it->second;
}

// Adds a second configuration whose namespace is job-operator, the one that makes the -n flag
// compulsory. The constructor can use server_ and dir_ because the base class is built first.
class UserTest : public CommandFixture {
 protected:
  UserTest() {
    dir_.Write("job-operator", ConfigYaml({.server = server_.Address(), .ns = "job-operator"}));
  }
  RunResult runAsJobOperator(const std::vector<std::string>& args,
                             const RunSettings& settings) const {
    return RunInProcess(WithConfig(dir_.File("job-operator"), args), settings);
  }
};

// Pins the order of refusals: the namespace rule, flag parsing, the admission gate, then the
// root-user rule. As the client applies them itself, a refused command leaves no trace on the
// server.
TEST_F(UserTest, RefusalsComeInTheirOrderAndNothingIsSent) {
  struct Case {
    std::vector<std::string> args;
    // A pointer to one of the constants above, which outlive the table.
    const RunSettings* settings;
    bool jobOperatorConfig;
    std::string err;
  };
  // Most orderings are proved by commands that break two rules. Unblocking user 0 as an ordinary
  // user gives the permission error, so the gate precedes the root-user rule. The format wide is
  // not reported in either list-blocked case, since an earlier check stops both. The id is
  // unsigned, so -1 fails as a syntax error. With -n team-b the job-operator configuration gets
  // past the namespace rule and is stopped at the gate.
  const Case cases[] = {
      // The root's namespace rule comes before the required flag and the gate.
      {{"user", "block"},
       &kAdmin,
       true,
       "Error: namespace option must be specified when using the user command\n"},
      {{"user", "list-blocked", "-o", "wide"},
       &kUserOnMgmtNode,
       true,
       "Error: namespace option must be specified when using the user command\n"},
      // The parser's required flag comes before the gate.
      {{"user", "block"}, &kRootOnUserNode, false, "Error: required flag(s) \"user-id\" not set\n"},
      {{"user", "unblock", "extra"},
       &kAdmin,
       false,
       "Error: required flag(s) \"user-id\" not set\n"},
      {{"user", "block", "--user-id", "-1"},
       &kAdmin,
       false,
       "Error: invalid argument \"-1\" for \"--user-id\" flag: invalid syntax\n"},
      // The gate: uid 0 on a management node, and nothing else, passes.
      {{"user", "block", "--user-id", "42"}, &kUserOnMgmtNode, false, permissionDenied("block")},
      {{"user", "block", "--user-id", "42"}, &kRootOnUserNode, false, permissionDenied("block")},
      {{"user", "unblock", "--user-id", "0"}, &kUserOnMgmtNode, false, permissionDenied("unblock")},
      {{"user", "list-blocked", "-o", "wide"},
       &kRootOnUserNode,
       false,
       permissionDenied("list-blocked")},
      {{"user", "block", "--user-id", "42", "-n", "team-b"},
       &kUserOnMgmtNode,
       true,
       permissionDenied("block")},
      // After the gate, the root user cannot be blocked or unblocked.
      {{"user", "block", "--user-id", "0"},
       &kAdmin,
       false,
       "Error: root user cannot be block/unblock\n"},
      {{"user", "unblock", "--user-id", "0", "ignored"},
       &kAdmin,
       false,
       "Error: root user cannot be block/unblock\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    server_.ClearCalls();
    RunResult r =
        c.jobOperatorConfig ? runAsJobOperator(c.args, *c.settings) : run(c.args, *c.settings);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Takes in the configuration question as well, so even the making of the client must not have
    // begun.
    EXPECT_TRUE(server_.Calls().empty());
  }
}

// The handlers put the received id into their reply, so the printed line proves both that the
// right method was called and that the id survived the trip.
TEST_F(UserTest, BlockAndUnblockSendTheIdAndPrintTheServerMessage) {
  server_.Handle(methods::kUserBlock, [](const pbadm::UserBlockRequest& request, const Metadata&) {
    pbadm::UserResponse reply;
    reply.set_message("blocked " + std::to_string(request.user_id()));
    return Reply<pbadm::UserResponse>(reply);
  });
  server_.Handle(methods::kUserUnblock,
                 [](const pbadm::UserUnblockRequest& request, const Metadata&) {
                   pbadm::UserResponse reply;
                   reply.set_message("unblocked " + std::to_string(request.user_id()));
                   return Reply<pbadm::UserResponse>(reply);
                 });
  struct Case {
    std::string type;
    std::string id;
    uint64_t sent;
  };
  // The last id is 2^64 - 1, the largest a uint64 can hold; passing it through a signed or
  // narrower type would change it or fail to parse it. The messages print it unsigned.
  const Case cases[] = {
      {"block", "42", 42},
      {"unblock", "7", 7},
      {"block", "18446744073709551615", 18446744073709551615u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.id);
    server_.ClearCalls();
    // The trailing words are accepted and ignored, as these commands take no positional arguments
    // into account.
    RunResult r = run({"user", c.type, "--user-id", c.id, "extra", "args"}, kAdmin);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              (c.type == "block" ? "blocked " : "unblocked ") + std::to_string(c.sent) + "\n");
    EXPECT_EQ(r.err, "");
    // Collects the ids from both methods into one list. Comparing it with a single id also shows
    // that the opposite command was not sent.
    std::vector<uint64_t> sent;
    for (const auto& request : server_.Requests(methods::kUserBlock))
      sent.push_back(request.user_id());
    for (const auto& request : server_.Requests(methods::kUserUnblock))
      sent.push_back(request.user_id());
    EXPECT_EQ(sent, std::vector<uint64_t>{c.sent});
    // Picks by path because the conditional needs one common type for both branches, and the two
    // method descriptors carry different request types.
    auto calls = server_.CallsTo(std::string_view(c.type == "block" ? methods::kUserBlock.path
                                                                    : methods::kUserUnblock.path));
    ASSERT_EQ(calls.size(), 1u);
    // No -n flag is given, so the namespace comes from the default configuration.
    EXPECT_EQ(metadataValue(calls[0], "resource-namespace"), "team-a");
  }
}

// The flag both satisfies the namespace rule and takes the place of job-operator from the file, as
// the value sent is team-b.
TEST_F(UserTest, AJobOperatorConfigurationNeedsAndUsesTheNamespaceFlag) {
  RunResult r = runAsJobOperator({"user", "list-blocked", "-n", "team-b"}, kAdmin);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto calls = server_.CallsTo(methods::kUserListBlocked);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(metadataValue(calls[0], "resource-namespace"), "team-b");
}

// One reply is shown in all formats, with a plain entry, one with the largest id and no time, and
// one with a very long text.
TEST_F(UserTest, ListBlockedPrintsEachFormatAfterTheCall) {
  pbadm::UserListBlockedResponse reply;
  auto* user = reply.add_users();
  user->set_user_id(1042);
  user->set_blocked_since("2024-05-01T10:00:00Z");
  user = reply.add_users();
  user->set_user_id(18446744073709551615u);  // shown as a signed number
  user = reply.add_users();
  user->set_user_id(7);
  user->set_blocked_since(std::string(300, 'x'));
  server_.Answer(methods::kUserListBlocked, reply);
  // The id column is 7 wide from its title plus 2 blanks. The largest id appears as -1, the same
  // 64 bits read as signed, and its missing time leaves trailing blanks on the line. The 300
  // characters are neither cut nor wrapped.
  const std::string table =
      "USER ID  BLOCKED SINCE\n"
      "1042     2024-05-01T10:00:00Z\n"
      "-1       \n"
      "7        " +
      std::string(300, 'x') + "\n";
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  };
  // An empty -o means table here. JSON and YAML show the largest id unsigned and in quotes, as
  // protobuf's JSON form writes 64-bit integers as strings, and they print the missing time as an
  // empty string. YAML also quotes the timestamp but leaves the run of x bare on one line.
  const Case cases[] = {
      {{}, table},
      {{"-o", "table"}, table},
      {{"-o", ""}, table},
      {{"-o", "json"},
       "{\n  \"users\": [\n    {\n      \"userId\": \"1042\",\n      \"blockedSince\": "
       "\"2024-05-01T10:00:00Z\"\n    },\n    {\n      \"userId\": \"18446744073709551615\",\n"
       "      \"blockedSince\": \"\"\n    },\n    {\n      \"userId\": \"7\",\n      "
       "\"blockedSince\": \"" +
           std::string(300, 'x') + "\"\n    }\n  ]\n}\n"},
      {{"-o", "yaml"},
       "users:\n- blockedSince: \"2024-05-01T10:00:00Z\"\n  userId: \"1042\"\n- blockedSince: "
       "\"\"\n  userId: \"18446744073709551615\"\n- blockedSince: " +
           std::string(300, 'x') + "\n  userId: \"7\"\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.flags));
    server_.ClearCalls();
    std::vector<std::string> args = {"user", "list-blocked"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args, kAdmin);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    // The call is made once whatever the format; the ClearCalls in this loop keeps the earlier
    // cases out of the count.
    EXPECT_EQ(server_.Requests(methods::kUserListBlocked).size(), 1u);
  }

  // An unknown format is found out only after the call.
  server_.ClearCalls();
  RunResult wide = run({"user", "list-blocked", "-o", "wide"}, kAdmin);
  EXPECT_EQ(wide.exitCode, 1);
  EXPECT_EQ(wide.out, "");
  EXPECT_EQ(wide.err, "Error: unsupported output format: wide\n");
  EXPECT_EQ(server_.Requests(methods::kUserListBlocked).size(), 1u);

  // Replaces the filled reply. An empty list still succeeds and prints the header alone, not a
  // sentence as the empty topology does.
  server_.Answer(methods::kUserListBlocked, pbadm::UserListBlockedResponse());
  RunResult empty = run({"user", "list-blocked"}, kAdmin);
  ASSERT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(empty.out, "USER ID  BLOCKED SINCE\n");
}

// The status code is not shown, leading blanks are dropped, and the dotted resource name in the
// first message comes out as Rzjob.
TEST_F(UserTest, ServerErrorsShowTheServerMessageAndNothingElse) {
  const grpc::Status refused(grpc::StatusCode::FAILED_PRECONDITION,
                             "  user 42 has running rzjobs.jobs.tervanix.com in this namespace");
  server_.Answer(methods::kUserBlock, std::unexpected(refused));
  server_.Answer(methods::kUserUnblock, std::unexpected(grpc::Status(grpc::StatusCode::NOT_FOUND,
                                                                     "user 9 is not blocked")));
  server_.Answer(methods::kUserListBlocked,
                 std::unexpected(grpc::Status(grpc::StatusCode::UNAVAILABLE, "store offline")));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The three methods have separate replies loaded before the loop, so the cases do not depend on
  // their order. With -o json the error is still plain text on standard error.
  const Case cases[] = {
      {{"user", "block", "--user-id", "42"},
       "Error: user 42 has running Rzjob in this namespace\n"},
      {{"user", "unblock", "--user-id", "9"}, "Error: user 9 is not blocked\n"},
      {{"user", "list-blocked", "-o", "json"}, "Error: store offline\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    RunResult r = run(c.args, kAdmin);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(UserTest, AReplyThatCannotBeReadPrintsNoTable) {
  // A name that is not UTF-8 makes the reply unreadable to the client's protobuf library.
  pbadm::UserListBlockedResponse reply;
  // The bytes ff and fe cannot occur anywhere in UTF-8. The entry has no id, as the bad text alone
  // has to make the reading fail.
  reply.add_users()->set_blocked_since("since \xff\xfe");
  server_.Answer(methods::kUserListBlocked, reply);
  RunResult r = run({"user", "list-blocked"}, kAdmin);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // Checks the prefix only, since the rest of the message is the library's wording.
  EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
}

TEST_F(UserTest, TheGroupAloneShowsItsHelpWithoutLoadingTheConfiguration) {
  // The configuration path names a file that is not written here. Success shows that the group
  // prints its help before it would need a namespace or a server.
  RunResult r = RunInProcess({"--vqconfig", dir_.File("absent"), "user"}, kAdmin);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Block/Unblock/List-blocked users from running job in the session."),
            std::string::npos)
      << r.out;
  // Includes the newlines and indent, so the example has to sit on its own lines directly under
  // its comment.
  EXPECT_NE(r.out.find("\n  # List all blocked users\n  vqctl user list-blocked"),
            std::string::npos);
}

}  // namespace
}  // namespace vqctl::testing
