// The `system` family's pure pieces: port names by fabric type and the composed status note.
#include "cmd/system.h"

#include <gtest/gtest.h>

namespace vqctl::cmd {
namespace {

// Checks the cross product: each fabric type is tried against each port name, so both the chosen
// layout and its edges are covered.
TEST(SystemPortTest, PortNamesByFabricType) {
  struct Case {
    std::string fabricType;
    std::string highestPort;
  };
  // The fabric type is compared exactly. "vq4" selects ports up to 23, while "VQ4" and "vq4 " with
  // a space fall to 11.
  const Case layouts[] = {
      {"", "11"}, {"vq3", "11"}, {"VQ4", "11"}, {"vq4 ", "11"}, {"vq4", "23"}, {"unknown", "23"},
  };
  struct Port {
    std::string name;
    // Whether the name is valid when the highest port is 11, and when it is 23.
    bool in12, in24;
  };
  // The entire name must be a lower-case n and two digits. One digit, three digits, a leading
  // space or a trailing newline all fail.
  const Port ports[] = {
      {"n00", true, true},    {"n09", true, true},     {"n10", true, true},   {"n11", true, true},
      {"n12", false, true},   {"n19", false, true},    {"n20", false, true},  {"n23", false, true},
      {"n24", false, false},  {"n30", false, false},   {"n99", false, false}, {"n1", false, false},
      {"n001", false, false}, {"N01", false, false},   {"n0a", false, false}, {"", false, false},
      {" n01", false, false}, {"n01\n", false, false}, {"x01", false, false},
  };
  for (const auto& layout : layouts) {
    const portPattern pattern = portPatternFor(layout.fabricType);
    EXPECT_EQ(pattern.highestPort, layout.highestPort) << layout.fabricType;
    for (const auto& port : ports) {
      EXPECT_EQ(pattern.Matches(port.name), layout.highestPort == "23" ? port.in24 : port.in12)
          << "fabric " << layout.fabricType << ", port " << port.name;
    }
  }
}

TEST(SystemNoteTest, PortThenUserPrefix) {
  struct Case {
    std::string port, state, note, user, want;
  };
  // The parts are joined in a fixed order: user and stamp, then the port sentence, then the note.
  // The stamp appears only with a user and the state only with a port. An empty note still leaves
  // the separator before it, as in "Port n01 was set to ok, ".
  const Case cases[] = {
      {"", "error", "System hang detected", "admin", "admin@20250102-030405: System hang detected"},
      {"n01", "error", "X", "U", "U@20250102-030405: Port n01 was set to error, X"},
      {"", "ok", "", "U", "U@20250102-030405: "},
      {"n01", "ok", "", "", "Port n01 was set to ok, "},
      {"", "ok", "", "", ""},
      {"", "ok", "kept as typed ", "", "kept as typed "},
      {"", "ok", "n", "  ", "  @20250102-030405: n"},  // the user is not trimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(composeStatusNote(c.port, c.state, c.note, c.user, "20250102-030405"), c.want)
        << c.want;
  }
}

}  // namespace
}  // namespace vqctl::cmd
