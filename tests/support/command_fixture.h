// The set-up most command tests share: a fake server, a configuration file that points at it,
// and runs of the command tree in this process with that configuration.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_server.h"
#include "support/run.h"

namespace vqctl::testing {

// A configuration file with one cluster, one namespace entry, and a current context naming it.
struct ClusterConfig {
  std::string server;
  std::string authority;
  std::string ns = "team-a";
  std::string caFile;
  std::optional<std::string> caData;
};

std::string ConfigYaml(const ClusterConfig& config);

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture();

  // `vqctl --vqconfig <configPath()> <args>` in this process.
  RunResult run(const std::vector<std::string>& args, const RunSettings& settings = {}) const;
  // Names the fake server (insecure) with the one namespace entry team-a.
  std::string configPath() const { return dir_.File("config"); }

  // The arguments separated by blanks, for SCOPED_TRACE.
  static std::string joined(const std::vector<std::string>& args);

  FakeClusterServer server_;
  TempDir dir_;
};

}  // namespace vqctl::testing
