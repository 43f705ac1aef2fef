// Whether this machine is a management node of the cluster and whether the cluster has a single
// node; every problem reads as "no".
#include "pkg/node_checker.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "json/access.h"
#include "json/read.h"
#include "pkg/fs.h"
#include "pkg/util.h"

namespace vqctl::pkg {

namespace {

// Single quotes keep the shell from reading anything in an unusual path; usual ones stay as is.
std::string shellQuote(const std::string& text) {
  bool plain = !text.empty() && text.find_first_not_of(
                                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                    "0123456789/._-") == std::string::npos;
  if (plain)
    return text;
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

// The node description's "isUsernode" when it is a boolean. Every command starts here, so the
// usual file goes through the fast reader; the full reader takes whatever the fast one refuses.
std::optional<bool> userNodeFlag(std::string_view description) {
  json::JsonTree tree;
  auto document = json::Read(description, tree);
  if (!document)
    return std::nullopt;
  return document->Visit([](const auto& read) -> std::optional<bool> {
    auto flag = json::FindMember(json::RootOf(read), "isUsernode");  // none when no object
    if (!flag || !flag->is_boolean())
      return std::nullopt;
    return json::BooleanOf(*flag);
  });
}

}  // namespace

bool DefaultInClusterNodeChecker::CheckInClusterNode() {
  auto text = ReadWholeFile(nodeDescriptionPath_);
  if (!text)
    return checkViaKubelet();
  auto isUsernode = userNodeFlag(*text);
  if (!isUsernode)
    return checkViaKubelet();
  return !*isUsernode;  // a user node is not a management node
}

bool DefaultInClusterNodeChecker::checkViaKubelet() {
  auto output = RunProgramForOutput({"systemctl", "is-active", "kubelet"});
  return output && TrimSpace(*output) == "active";
}

bool DefaultInClusterNodeChecker::CheckSingleNodeCluster() {
  auto output = RunProgramForOutput(
      {"bash", "-c", "yq '.nodes | length' " + shellQuote(clusterDescriptionPath_)});
  if (!output)
    return false;
  std::string count = TrimSpace(*output);
  std::string_view digits = count;
  if (digits.starts_with('+'))
    digits.remove_prefix(1);
  long long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  return ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() && value == 1;
}

}  // namespace vqctl::pkg
