// The client configuration: its on-disk YAML form, the in-memory model, and the choice of cluster
// and namespace entry for one invocation.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/error.h"

namespace vqctl::pkg {

class ArchiveFs;

inline constexpr const char* kDefaultConfigPath = "/opt/tervanix/config_v2";
// The entry of an operator's node, which may work in any namespace; the server's default
// namespace bears the same name.
inline constexpr const char* kJobOperatorNamespace = "job-operator";

struct NamespaceCertAuthority {
  std::string Name;
  std::string CertificateAuthority;
  // Raw PEM bytes. Present-but-empty (the key written with an empty value) differs from absent:
  // the connection refuses the former and connects without TLS on the latter.
  std::optional<std::string> CertificateAuthorityData;

  bool operator==(const NamespaceCertAuthority&) const = default;
};

struct Context {
  std::string Cluster;
  bool operator==(const Context&) const = default;
};

struct Cluster {
  std::string Server;
  std::string Authority;
  std::vector<NamespaceCertAuthority> Namespaces;
  std::string FabricType;
  bool operator==(const Cluster&) const = default;
};

struct NamedContext {
  std::string Name;
  pkg::Context Context;  // qualified: the member shares the type's name
};

struct NamedCluster {
  std::string Name;
  pkg::Cluster Cluster;
};

// The file's own shape: lists of named entries in file order.
struct NamedConfig {
  std::string CurrentContext;
  std::vector<NamedContext> Contexts;
  std::vector<NamedCluster> Clusters;

  Result<struct Config> ConvertToConfig() const;
};

const Cluster& DefaultCluster();

struct Config {
  std::string CurrentContext;
  std::map<std::string, Context> Contexts;
  std::map<std::string, Cluster> Clusters;
  std::string Path;
  bool OnMgmtNode = false;

  NamedConfig ConvertToNamedConfig() const;
  Status SaveConfig() const;
  // Saves through the given file operations (tests fail them one at a time).
  Status SaveConfig(ArchiveFs& fs) const;
  Config OmitData() const;
  const Cluster& GetCurrentCluster() const;
  // The current cluster's entry that a connection for namespace `ns` (empty: not named) uses;
  // the job-operator entry serves every namespace.
  Result<NamespaceCertAuthority> LoadNamespaceCertAuthority(const std::string& ns) const;
};

// What a command needs of the namespace.
enum class NamespaceUse {
  // The namespace it connects for: the configuration's entry, or on an operator's node the one
  // that --namespace names (by default the operator's own).
  kConnects,
  // As kConnects, but an operator's node must name the namespace.
  kNamedOnOperatorNode,
  // No connection: --namespace as given, the configuration's entries unread.
  kFlagOnly,
};

// The namespace one invocation works in, and the configuration entry it connects with (none for
// NamespaceUse::kFlagOnly).
struct NamespaceChoice {
  std::string Name;
  std::optional<NamespaceCertAuthority> Entry;
};

// Chooses the invocation's namespace from the configuration and `requested` (--namespace, empty
// when not given) for `command`, which the error of a namespace not named names.
Result<NamespaceChoice> ResolveNamespace(const Config& config, const std::string& requested,
                                         NamespaceUse use, std::string_view command);

Config NewConfig();
std::string ReplaceHome(const std::string& path);
Result<Config> LoadConfig(const std::string& path);
// Parses a configuration document (YAML or JSON); `LoadConfig` without the file.
Result<NamedConfig> ParseNamedConfig(const std::string& text);
// The YAML text `SaveConfig` writes and `config view` prints.
Result<std::string> EncodeNamedConfig(const NamedConfig& named);

}  // namespace vqctl::pkg
