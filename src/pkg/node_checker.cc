// Whether this machine is a management node of the cluster and whether the cluster has a single
// node; every problem reads as "no".
#include "pkg/node_checker.h"

#include <charconv>

#include "pkg/fs.h"
#include "pkg/json_tree.h"
#include "pkg/json_writer.h"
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

}  // namespace

bool DefaultInClusterNodeChecker::CheckInClusterNode() {
  auto text = ReadWholeFile(nodeDescriptionPath_);
  if (!text)
    return checkViaKubelet();
  // Every command starts here, so the usual file goes through the fast reader; the full reader
  // takes whatever the fast one refuses.
  if (JsonTree tree; tree.Parse(*text) && tree.Root().is_object()) {
    auto isUsernode = tree.Root().Find("isUsernode");
    if (!isUsernode || !isUsernode->is_boolean())
      return checkViaKubelet();
    return !isUsernode->boolean();
  }
  auto description = ParseJsonAsDoubles(*text);
  if (!description || !description->is_object())
    return checkViaKubelet();
  auto isUsernode = description->find("isUsernode");
  if (isUsernode == description->end() || !isUsernode->is_boolean())
    return checkViaKubelet();
  return !isUsernode->get<bool>();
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
