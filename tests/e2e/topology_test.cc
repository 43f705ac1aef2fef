// `vqctl cluster topology` against the fake server: the request, the detailed and switch-only
// tables with their notes, JSON and YAML, the format checked after the call, and the errors.
#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace vqctl::testing {
namespace {

// Builds topology replies, loads them into the fake server and compares the whole printed output.
// The two builder functions fill the protobuf messages, and kConnections with its two expected
// tables serves the table cases, so a change to one of its rows has to be carried into both
// tables. The JSON, error and width cases build small replies of their own. Tests that count
// requests or expect none clear the recorded calls first, because the server keeps them from one
// run to the next.
pbctl::SwitchPortConnection connection(const std::string& stamp, const std::string& peer,
                                       const std::string& peerPort, const std::string& sw,
                                       std::vector<std::string> ports) {
  pbctl::SwitchPortConnection c;
  c.set_stamp_id(stamp);
  c.set_peer_name(peer);
  c.set_peer_port(peerPort);
  c.set_switch_name(sw);
  c.set_switch_port("Ethernet1/1");
  for (auto& port : ports)
    c.add_preferred_vq_ports(port);
  return c;
}

// Takes the lists by value and moves the connections out of its own copy, so the shared
// kConnections stays whole for the cases that follow. The order of the lines is kept as given,
// which lets a test hand over unsorted notes.
pbctl::GetClusterTopologyResponse topology(std::vector<pbctl::SwitchPortConnection> connections,
                                           std::vector<std::string> affinity,
                                           std::vector<std::string> suggestions) {
  pbctl::GetClusterTopologyResponse reply;
  for (auto& c : connections)
    *reply.add_connections() = std::move(c);
  for (auto& line : affinity)
    reply.add_per_stamp_affinity(line);
  for (auto& line : suggestions)
    reply.add_affinity_suggestions(line);
  return reply;
}

// Two connections on switch leaf-a with different ports, one without a switch name, and one
// with only an interface.
const std::vector<pbctl::SwitchPortConnection> kConnections = {
    connection("stamp-0", "system-001", "n00-n05", "leaf-a", {"n00", "n01"}),
    connection("stamp-0", "ax-node-01", "", "leaf-a", {}),
    connection("stamp-1", "ax-node-02", "eth1", "", {"n06"}),
    connection("", "", "eth0", "", {}),
};

// An empty interface, switch or port list prints a dash, while an empty stamp or resource stays
// blank, as the last row shows. Ports are joined with a comma and no blank.
const std::string kDetailedRows =
    "STAMP    RESOURCE    INTERFACE  SWITCH  VQ_PORTS\n"
    "stamp-0  system-001  n00-n05    leaf-a  n00,n01\n"
    "stamp-0  ax-node-01  -          leaf-a  -\n"
    "stamp-1  ax-node-02  eth1       -       n06\n"
    "                     eth0       -       -\n";

// Four connections become two rows: both leaf-a entries of stamp-0 share one, and the entry
// without stamp, switch and ports is dropped. A missing switch is blank in this view, not a dash
// as in the detailed one.
const std::string kSwitchRows =
    "STAMP    SWITCH  VQ_PORTS\n"
    "stamp-0  leaf-a  n00,n01\n"
    "stamp-1          n06\n";

using ClusterTopologyTest = CommandFixture;

TEST_F(ClusterTopologyTest, TablesShowEachViewWithItsNotes) {
  struct Case {
    std::string what;
    pbctl::GetClusterTopologyResponse reply;
    std::vector<std::string> flags;
    std::string out;
  };
  // Both note sections are sorted before printing, so c, a, b comes out as a, b, c, and a section
  // without lines loses its heading too. An empty topology prints a single sentence and leaves out
  // notes the server did send; the switch view has its own wording for this.
  const Case cases[] = {
      {"both note sections, sorted",
       topology(kConnections, {"c", "a", "b"}, {"z", "y"}),
       {},
       kDetailedRows + "\nAX Port Affinity:\na\nb\nc\n\nWarnings:\ny\nz\n"},
      {"affinity only",
       topology(kConnections, {"stamp-1: x", "stamp-0: y"}, {}),
       {},
       kDetailedRows + "\nAX Port Affinity:\nstamp-0: y\nstamp-1: x\n"},
      {"warnings only",
       topology(kConnections, {}, {"w"}),
       {"-o", "table"},
       kDetailedRows + "\nWarnings:\nw\n"},
      {"no notes", topology(kConnections, {}, {}), {}, kDetailedRows},
      {"switch only drops the notes",
       topology(kConnections, {"a"}, {"w"}),
       {"--switch-only"},
       kSwitchRows},
      {"empty with warnings",
       topology({}, {"a"}, {"w"}),
       {},
       "No topology information available in the cluster\n"},
      {"empty, switch only",
       topology({}, {"a"}, {"w"}),
       {"--switch-only"},
       "No switch information available in the cluster\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.ClearCalls();
    server_.Answer(methods::kGetClusterTopology, c.reply);
    // The stray argument shows that the command accepts positional arguments and ignores them.
    std::vector<std::string> args = {"cluster", "topology", "ignored"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    auto requests = server_.Requests(methods::kGetClusterTopology);
    ASSERT_EQ(requests.size(), 1u);
    // Looks at the first flag alone, so a new case has to put --switch-only first or the expected
    // value will be wrong.
    EXPECT_EQ(requests[0].switch_only(), !c.flags.empty() && c.flags[0] == "--switch-only");
  }
}

// Here --switch-only is sent but does not narrow the output: the peer name and port are still
// printed.
TEST_F(ClusterTopologyTest, JsonAndYamlPrintTheWholeAnswerEvenForSwitchOnly) {
  server_.Answer(methods::kGetClusterTopology,
                 topology({connection("s", "n", "eth0", "sw", {"a", "b"})}, {"x"}, {}));
  struct Case {
    std::string format;
    std::string out;
  };
  // JSON keeps the field order of the message, while YAML sorts its keys and ends with an extra
  // blank line. Both print the empty suggestions list instead of leaving it out.
  const Case cases[] = {
      {"json",
       "{\n"
       "  \"connections\": [\n"
       "    {\n"
       "      \"stampId\": \"s\",\n"
       "      \"switchName\": \"sw\",\n"
       "      \"switchPort\": \"Ethernet1/1\",\n"
       "      \"preferredVqPorts\": [\n"
       "        \"a\",\n"
       "        \"b\"\n"
       "      ],\n"
       "      \"peerName\": \"n\",\n"
       "      \"peerPort\": \"eth0\"\n"
       "    }\n"
       "  ],\n"
       "  \"perStampAffinity\": [\n"
       "    \"x\"\n"
       "  ],\n"
       "  \"affinitySuggestions\": []\n"
       "}\n"},
      {"yaml",
       "affinitySuggestions: []\n"
       "connections:\n"
       "- peerName: \"n\"\n"  // quoted, as a bare n reads as a boolean
       "  peerPort: eth0\n"
       "  preferredVqPorts:\n"
       "  - a\n"
       "  - b\n"
       "  stampId: s\n"
       "  switchName: sw\n"
       "  switchPort: Ethernet1/1\n"
       "perStampAffinity:\n"
       "- x\n"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    RunResult r = run({"cluster", "topology", "--switch-only", "-o", c.format});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// The request count of one shows that the format is looked at once the reply is in. An empty
// format is an error here, whereas the list of blocked users prints its table for it.
TEST_F(ClusterTopologyTest, AnUnknownFormatFailsAfterTheCall) {
  for (const std::string format : {"xml", "", "wide"}) {
    SCOPED_TRACE(format);
    server_.ClearCalls();
    RunResult r = run({"cluster", "topology", "-o", format});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: unsupported output format: " + format + "\n");
    EXPECT_EQ(server_.Requests(methods::kGetClusterTopology).size(), 1u);
  }
}

// Covers two failure points in one test: first the topology call itself, then the making of the
// client.
TEST_F(ClusterTopologyTest, ErrorsOfTheCallAndOfTheClientShowTheServerMessage) {
  server_.Answer(
      methods::kGetClusterTopology,
      std::unexpected(grpc::Status(grpc::StatusCode::INTERNAL, " switch inventory stale")));
  RunResult failed = run({"cluster", "topology"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "Error: switch inventory stale\n");

  // The server's configuration question is part of making the client; its failure is formatted
  // like the call's.
  server_.ClearCalls();
  server_.FailFirst(methods::kGetServerConfig, 1,
                    grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "not on this cluster"));
  RunResult noClient = run({"cluster", "topology"});
  EXPECT_EQ(noClient.exitCode, 1);
  EXPECT_EQ(noClient.err, "Error: not on this cluster\n");
  // Depends on the ClearCalls above; without it the request of the first run would still be
  // counted.
  EXPECT_TRUE(server_.CallsTo(methods::kGetClusterTopology).empty());
}

TEST_F(ClusterTopologyTest, LongNamesWidenTheirColumnAndUnreadableNamesPrintNothing) {
  // Far longer than a usual name, to show that cells are neither cut nor wrapped.
  const std::string longName(5000, 'n');
  server_.Answer(methods::kGetClusterTopology,
                 topology({connection("s", longName, "eth0", "sw", {}),
                           connection("s", "short", "eth1", "sw", {})},
                          {}, {}));
  RunResult r = run({"cluster", "topology"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The column is 5000 wide plus a gap of 2. RESOURCE has 8 characters and needs 4992 blanks to
  // fill it, and short has 5 and needs 4995.
  EXPECT_EQ(r.out, "STAMP  RESOURCE" + std::string(4992 + 2, ' ') +
                       "INTERFACE  SWITCH  VQ_PORTS\n" + "s      " + longName +
                       "  eth0       sw      -\n" + "s      short" + std::string(4995 + 2, ' ') +
                       "eth1       sw      -\n");

  server_.Answer(methods::kGetClusterTopology,
                 topology({connection("s", "node-\xc3\x28", "eth0", "sw", {})}, {}, {}));
  // The byte c3 opens a two-byte UTF-8 sequence, but 28 cannot continue one, so the name is
  // invalid. The run must fail without printing part of a table. Only the prefix of the error is
  // compared, which leaves the library's wording open.
  RunResult bad = run({"cluster", "topology"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("Error: ")) << bad.err;
}

TEST_F(ClusterTopologyTest, TheGroupAloneShowsItsHelpWithoutLoadingTheConfiguration) {
  // Points at a configuration file that this test does not write, so an attempt to load it would
  // show up as a failed run.
  RunResult r = RunInProcess({"--vqconfig", dir_.File("absent"), "cluster"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Manage Tervanix cluster resources, view status and topology information."),
            std::string::npos);
  EXPECT_TRUE(server_.Calls().empty());
}

}  // namespace
}  // namespace vqctl::testing
