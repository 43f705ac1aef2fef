// Reading, writing and querying the client configuration. The file is read with yaml-cpp (JSON
// reads as YAML) and written with our own YAML writer, whole, through a temporary file.
#include "pkg/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <fmt/ranges.h>
#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include "pkg/fs.h"
#include "pkg/util.h"
#include "pkg/yaml_writer.h"

namespace vqctl::pkg {

namespace {

constexpr const char* kJobOperatorNamespace = "job-operator";
constexpr const char* kContactSysadmins = "Please contact sysadmins for support.";

// ---- reading --------------------------------------------------------------------------------

std::string describeNode(const YAML::Node& node) {
  if (node.IsSequence())
    return "a list";
  if (node.IsMap())
    return "a mapping";
  return fmt::format("`{}`", node.Scalar());
}

std::unexpected<Error> typeError(const YAML::Node& node, std::string_view field,
                                 std::string_view expected) {
  return Failf("yaml: line {}: {} must be {}, got {}", node.Mark().line + 1, field, expected,
               describeNode(node));
}

// A missing key and an explicit null both read as absent.
bool isAbsent(const YAML::Node& node) {
  return !node.IsDefined() || node.IsNull();
}

Result<std::string> readString(const YAML::Node& entry, const char* key, std::string_view where) {
  const YAML::Node node = entry[key];
  if (isAbsent(node))
    return std::string();
  if (!node.IsScalar())
    return typeError(node, fmt::format("{}{}", where, key), "a string");
  return node.Scalar();
}

// An entry of a list may be null (an empty entry) or a mapping.
Status checkEntry(const YAML::Node& entry, std::string_view what) {
  if (entry.IsNull() || entry.IsMap())
    return {};
  return typeError(entry, what, "a mapping");
}

// Calls `readEntry` for each element of the list under `key`; absent or null means empty.
template <typename ReadEntry>
Status forEachEntry(const YAML::Node& parent, const char* key, std::string_view what,
                    ReadEntry readEntry) {
  const YAML::Node list = parent[key];
  if (isAbsent(list))
    return {};
  if (!list.IsSequence())
    return typeError(list, key, fmt::format("a list of {} entries", what));
  for (const YAML::Node& entry : list) {
    if (auto ok = checkEntry(entry, fmt::format("a {} entry", what)); !ok)
      return ok;
    if (auto ok = readEntry(entry); !ok)
      return ok;
  }
  return {};
}

Result<std::optional<std::string>> readCertificateData(const YAML::Node& entry) {
  const YAML::Node node = entry["certificateAuthorityData"];
  if (isAbsent(node))
    return std::nullopt;
  if (!node.IsScalar()) {
    return typeError(node, "certificateAuthorityData", "a base64 string");
  }
  auto decoded = DecodeBase64Std(node.Scalar());
  if (!decoded) {
    return Failf("yaml: line {}: certificateAuthorityData: {}", node.Mark().line + 1,
                 decoded.error().Message());
  }
  return std::optional<std::string>(std::move(*decoded));
}

Result<NamespaceCertAuthority> readNamespace(const YAML::Node& entry) {
  auto name = readString(entry, "name", "namespace ");
  if (!name)
    return std::unexpected(name.error());
  auto path = readString(entry, "certificateAuthority", "namespace ");
  if (!path)
    return std::unexpected(path.error());
  auto data = readCertificateData(entry);
  if (!data)
    return std::unexpected(data.error());
  return NamespaceCertAuthority{std::move(*name), std::move(*path), std::move(*data)};
}

Result<NamedCluster> readCluster(const YAML::Node& entry) {
  NamedCluster named;
  std::pair<const char*, std::string*> fields[] = {{"name", &named.Name},
                                                   {"server", &named.Cluster.Server},
                                                   {"authority", &named.Cluster.Authority},
                                                   {"fabricType", &named.Cluster.FabricType}};
  for (auto [key, target] : fields) {
    auto value = readString(entry, key, "cluster ");
    if (!value)
      return std::unexpected(value.error());
    *target = std::move(*value);
  }
  auto ok = forEachEntry(entry, "namespaces", "namespace", [&](const YAML::Node& item) -> Status {
    auto ns = readNamespace(item);
    if (!ns)
      return std::unexpected(ns.error());
    named.Cluster.Namespaces.push_back(std::move(*ns));
    return {};
  });
  if (!ok)
    return std::unexpected(ok.error());
  return named;
}

Result<NamedContext> readContext(const YAML::Node& entry) {
  NamedContext named;
  auto name = readString(entry, "name", "context ");
  if (!name)
    return std::unexpected(name.error());
  auto cluster = readString(entry, "cluster", "context ");
  if (!cluster)
    return std::unexpected(cluster.error());
  named.Name = std::move(*name);
  named.Context.Cluster = std::move(*cluster);
  return named;
}

Result<NamedConfig> readNamedConfig(const YAML::Node& root) {
  NamedConfig named;
  if (isAbsent(root))
    return named;  // an empty file
  if (!root.IsMap())
    return typeError(root, "the configuration", "a mapping");
  auto current = readString(root, "currentContext", "");
  if (!current)
    return std::unexpected(current.error());
  named.CurrentContext = std::move(*current);
  auto ok = forEachEntry(root, "contexts", "context", [&](const YAML::Node& entry) -> Status {
    auto context = readContext(entry);
    if (!context)
      return std::unexpected(context.error());
    named.Contexts.push_back(std::move(*context));
    return {};
  });
  if (!ok)
    return std::unexpected(ok.error());
  ok = forEachEntry(root, "clusters", "cluster", [&](const YAML::Node& entry) -> Status {
    auto cluster = readCluster(entry);
    if (!cluster)
      return std::unexpected(cluster.error());
    named.Clusters.push_back(std::move(*cluster));
    return {};
  });
  if (!ok)
    return std::unexpected(ok.error());
  return named;
}

// ---- writing --------------------------------------------------------------------------------

nlohmann::json namespaceDocument(const NamespaceCertAuthority& ns) {
  nlohmann::json doc = {{"name", ns.Name}};
  if (!ns.CertificateAuthority.empty())
    doc["certificateAuthority"] = ns.CertificateAuthority;
  if (ns.CertificateAuthorityData && !ns.CertificateAuthorityData->empty()) {
    doc["certificateAuthorityData"] = EncodeBase64Std(*ns.CertificateAuthorityData);
  }
  return doc;
}

nlohmann::json clusterDocument(const NamedCluster& named) {
  const Cluster& cluster = named.Cluster;
  nlohmann::json doc = {{"name", named.Name}, {"server", cluster.Server}};
  if (!cluster.Authority.empty())
    doc["authority"] = cluster.Authority;
  if (!cluster.FabricType.empty())
    doc["fabricType"] = cluster.FabricType;
  if (!cluster.Namespaces.empty()) {
    nlohmann::json& list = doc["namespaces"] = nlohmann::json::array();
    for (const auto& ns : cluster.Namespaces)
      list.push_back(namespaceDocument(ns));
  }
  return doc;
}

std::string errnoText(std::string_view op, const std::string& path, int err) {
  return fmt::format("{} {}: {}", op, path, SystemErrorText(err));
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return Fail(errnoText("write", path, errno));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status closeChecked(int fd, const std::string& path) {
  if (::close(fd) != 0 && errno != EINTR)
    return Fail(errnoText("close", path, errno));
  return {};
}

// Truncates and rewrites the file itself: used where a replacement could not keep the file's
// owner or links, or where the directory does not let us create a file beside it.
Status writeInPlace(const std::string& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777);
  if (fd < 0)
    return Fail(errnoText("open", path, errno));
  if (auto ok = writeAll(fd, data, path); !ok) {
    ::close(fd);
    return ok;
  }
  return closeChecked(fd, path);
}

// Opens a new file beside `target` with the permission bits a new file gets (0777 under the
// umask), or `mode` when the target exists.
int createSibling(const std::string& target, std::optional<mode_t> mode, std::string& tmpPath) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path p(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmpPath = (p.parent_path() / fmt::format(".{}.{}-{}.tmp", p.filename().string(), ::getpid(),
                                             counter.fetch_add(1)))
                  .string();
    int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
    if (fd >= 0 && mode && ::fchmod(fd, *mode) != 0) {
      ::close(fd);
      ::unlink(tmpPath.c_str());
      return -1;
    }
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  return -1;
}

// A failed save must not leave a half-written configuration: write a sibling and rename it over.
Status replaceFile(const std::string& path, std::string_view data) {
  std::string target = path;
  std::error_code ec;
  if (auto resolved = std::filesystem::canonical(path, ec); !ec)
    target = resolved.string();
  struct stat st;
  std::optional<mode_t> mode;
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink > 1) {
      return writeInPlace(target, data);
    }
    mode = st.st_mode & 07777;
  }
  std::string tmpPath;
  int fd = createSibling(target, mode, tmpPath);
  if (fd < 0)
    return writeInPlace(target, data);
  auto ok = writeAll(fd, data, target);
  if (ok && ::fsync(fd) != 0)
    ok = Fail(errnoText("sync", target, errno));
  if (auto closed = closeChecked(fd, target); ok && !closed)
    ok = closed;
  if (ok && ::rename(tmpPath.c_str(), target.c_str()) != 0) {
    ok = Fail(errnoText("rename", target, errno));
  }
  if (!ok)
    ::unlink(tmpPath.c_str());
  return ok;
}

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return home;
  struct passwd pwd;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pwd, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return "";
  }
  return found->pw_dir != nullptr ? found->pw_dir : "";
}

const std::string& omittedData() {
  static const std::string data = DecodeBase64Std("DATA+OMITTED").value_or("");
  return data;
}

}  // namespace

Result<NamedConfig> ParseNamedConfig(const std::string& text) {
  try {
    return readNamedConfig(YAML::Load(text));
  } catch (const YAML::Exception& e) {
    return Fail(e.what());
  }
}

Result<std::string> EncodeNamedConfig(const NamedConfig& named) {
  nlohmann::json doc = {{"currentContext", named.CurrentContext}};
  if (!named.Contexts.empty()) {
    nlohmann::json& list = doc["contexts"] = nlohmann::json::array();
    for (const auto& context : named.Contexts) {
      list.push_back({{"name", context.Name}, {"cluster", context.Context.Cluster}});
    }
  }
  if (!named.Clusters.empty()) {
    nlohmann::json& list = doc["clusters"] = nlohmann::json::array();
    for (const auto& cluster : named.Clusters)
      list.push_back(clusterDocument(cluster));
  }
  return WriteYaml(doc);
}

Result<Config> NamedConfig::ConvertToConfig() const {
  Config config = NewConfig();
  for (const auto& named : Contexts) {
    if (!config.Contexts.emplace(named.Name, named.Context).second) {
      return Failf("invalid config: context '{}' existed more than once", named.Name);
    }
  }
  for (const auto& named : Clusters) {
    if (!config.Clusters.emplace(named.Name, named.Cluster).second) {
      return Failf("invalid config: cluster '{}' existed more than once", named.Name);
    }
  }
  config.CurrentContext = CurrentContext;
  return config;
}

NamedConfig Config::ConvertToNamedConfig() const {
  NamedConfig named;
  named.CurrentContext = CurrentContext;
  // std::map iterates in byte order of the names.
  for (const auto& [name, context] : Contexts)
    named.Contexts.push_back({name, context});
  for (const auto& [name, cluster] : Clusters)
    named.Clusters.push_back({name, cluster});
  return named;
}

const Cluster& DefaultCluster() {
  static const Cluster cluster{.Server = "localhost:9000"};
  return cluster;
}

Config NewConfig() {
  return Config{};
}

std::string ReplaceHome(const std::string& path) {
  constexpr std::string_view kHome = "$HOME";
  if (!path.starts_with(kHome))
    return path;
  std::string home = homeDirectory();
  if (home.empty())
    return path;
  return home + path.substr(kHome.size());
}

Result<Config> LoadConfig(const std::string& path) {
  const std::string expanded = ReplaceHome(path);
  struct stat st;
  if (::stat(expanded.c_str(), &st) != 0 && errno == ENOENT) {
    Config config = NewConfig();
    config.Path = expanded;
    return config;
  }
  auto text = ReadWholeFile(expanded);
  if (!text)
    return std::unexpected(text.error());
  auto named = ParseNamedConfig(*text);
  if (!named)
    return std::unexpected(named.error());
  auto config = named->ConvertToConfig();
  if (!config)
    return std::unexpected(config.error());
  config->Path = expanded;
  return config;
}

Status Config::SaveConfig() const {
  const std::filesystem::path dir = std::filesystem::path(Path).parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      return Failf("config error: failed to create config dir {}, {}", dir.string(),
                   errnoText("mkdir", dir.string(), ec.value()));
    }
  }
  auto text = EncodeNamedConfig(ConvertToNamedConfig());
  if (!text)
    return std::unexpected(text.error());
  if (auto ok = replaceFile(Path, *text); !ok) {
    return Failf("config error: failed to write config file, {} {}", Path, ok.error().Message());
  }
  return {};
}

Config Config::OmitData() const {
  Config shown = NewConfig();
  shown.CurrentContext = CurrentContext;
  shown.Contexts = Contexts;
  for (const auto& [name, cluster] : Clusters) {
    Cluster copy = cluster;
    for (auto& ns : copy.Namespaces) {
      if (ns.CertificateAuthorityData && !ns.CertificateAuthorityData->empty()) {
        ns.CertificateAuthorityData = omittedData();
      }
    }
    shown.Clusters.emplace(name, std::move(copy));
  }
  return shown;
}

const Cluster& Config::GetCurrentCluster() const {
  auto context = Contexts.find(CurrentContext);
  if (context == Contexts.end())
    return DefaultCluster();
  auto cluster = Clusters.find(context->second.Cluster);
  if (cluster == Clusters.end())
    return DefaultCluster();
  return cluster->second;
}

Result<NamespaceCertAuthority> Config::LoadNamespaceCertAuthority(const std::string& ns) const {
  struct stat st;
  if (::stat(Path.c_str(), &st) != 0 && errno == ENOENT) {
    return Failf("Specified vqconfig file '{}' does not exist.", Path);
  }
  const Cluster& cluster = GetCurrentCluster();
  std::vector<std::string> names;
  for (const auto& entry : cluster.Namespaces) {
    if (entry.Name == kJobOperatorNamespace)
      return entry;
    names.push_back(entry.Name);
  }
  std::sort(names.begin(), names.end());
  if (!ns.empty()) {
    for (const auto& entry : cluster.Namespaces) {
      if (entry.Name == ns)
        return entry;
    }
    return Failf("This node does not have access to namespace {}. {}", ns, kContactSysadmins);
  }
  if (cluster.Namespaces.size() == 1)
    return cluster.Namespaces.front();
  if (cluster.Namespaces.size() > 1) {
    return Failf("This node has access to multiple namespaces. {}",
                 fmt::format("Please select a namespace with the '--namespace' option with one "
                             "of [{}].",
                             fmt::join(names, " ")));
  }
  return Failf("This node does not have access to any namespace. {}", kContactSysadmins);
}

}  // namespace vqctl::pkg
