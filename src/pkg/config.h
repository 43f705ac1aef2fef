// The client configuration: its on-disk YAML form, the in-memory model, and the choice of cluster
// and namespace entry for one invocation.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/error.h"

namespace vqctl::pkg {

class ArchiveFs;

inline constexpr const char* kDefaultConfigPath = "/opt/tervanix/config_v2";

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
  Result<NamespaceCertAuthority> LoadNamespaceCertAuthority(const std::string& ns) const;
};

Config NewConfig();
std::string ReplaceHome(const std::string& path);
Result<Config> LoadConfig(const std::string& path);
// Parses a configuration document (YAML or JSON); `LoadConfig` without the file.
Result<NamedConfig> ParseNamedConfig(const std::string& text);
// The YAML text `SaveConfig` writes and `config view` prints.
Result<std::string> EncodeNamedConfig(const NamedConfig& named);

}  // namespace vqctl::pkg
