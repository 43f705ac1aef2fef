// Configuration files for the fake server, and the shared command fixture.
#include "support/command_fixture.h"

#include <absl/strings/escaping.h>

namespace vqctl::testing {

// Builds a one-cluster YAML configuration and runs commands in process against it. The fixture's
// constructor writes that file with the address of its own, already running fake server, and run()
// puts the file's path in front of the caller's arguments. Authority and certificate lines are
// written only when their fields are set.
std::string ConfigYaml(const ClusterConfig& config) {
  std::string entry = "  - name: " + config.ns + "\n";
  if (!config.caFile.empty())
    entry += "    certificateAuthority: " + config.caFile + "\n";
  // An engaged but empty caData still writes its key, with "" as value; an empty caFile writes
  // nothing.
  if (config.caData)
    entry += "    certificateAuthorityData: \"" + absl::Base64Escape(*config.caData) + "\"\n";
  std::string text = "clusters:\n- name: c\n  server: " + config.server + "\n";
  if (!config.authority.empty())
    text += "  authority: " + config.authority + "\n";
  text += "  namespaces:\n" + entry;
  return text + "contexts:\n- name: c\n  cluster: c\ncurrentContext: c\n";
}

CommandFixture::CommandFixture() {
  dir_.Write("config", ConfigYaml({.server = server_.Address()}));
}

RunResult CommandFixture::run(const std::vector<std::string>& args,
                              const RunSettings& settings) const {
  return RunInProcess(WithConfig(configPath(), args), settings);
}

std::string CommandFixture::joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& arg : args)
    text += (text.empty() ? "" : " ") + arg;
  return text;
}

}  // namespace vqctl::testing
