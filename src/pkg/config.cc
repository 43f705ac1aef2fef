// Reading, writing and querying the client configuration. The file is read with yaml-cpp (JSON
// reads as YAML) and written with our own YAML writer, whole, through a temporary file.
#include "pkg/config.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <vector>

#include <fmt/ranges.h>
#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include "json/utf8.h"
#include "json/yaml.h"
#include "pkg/fs.h"
#include "pkg/util.h"

namespace vqctl::pkg {

namespace {

constexpr const char* kContactSysadmins = "Please contact sysadmins for support.";
constexpr uint32_t kNewConfigFileMode = 0600;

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
  // The order matters: yaml-cpp throws when the type of a node from a failed lookup is asked for,
  // so IsDefined has to come first.
  return !node.IsDefined() || node.IsNull();
}

// Returns the scalar's text as written, so an unquoted 9000 is accepted as the string "9000". An
// absent key gives an empty string, which callers can't tell from an empty value.
Result<std::string> readString(const YAML::Node& entry, const char* key, std::string_view where) {
  const YAML::Node node = entry[key];
  if (isAbsent(node))
    return std::string();
  if (!node.IsScalar())
    return typeError(node, fmt::format("{}{}", where, key), "a string");
  return node.Scalar();
}

// Reads the string fields of `entry` into their targets, in the order given.
Status readStrings(const YAML::Node& entry, std::string_view where,
                   std::initializer_list<std::pair<const char*, std::string*>> fields) {
  for (auto [key, target] : fields) {
    auto value = readString(entry, key, where);
    if (!value)
      return std::unexpected(value.error());
    *target = std::move(*value);
  }
  return {};
}

// An entry of a list may be null (an empty entry) or a mapping.
Status checkEntry(const YAML::Node& entry, std::string_view what) {
  // A null entry can pass because looking up a key in it finds nothing, so its fields all read as
  // absent. A plain scalar has to be stopped here, since yaml-cpp throws when one is indexed by
  // key.
  if (entry.IsNull() || entry.IsMap())
    return {};
  return typeError(entry, what, "a mapping");
}

// Appends to `out` what `readEntry` reads of each element of the list under `key`; absent or
// null means empty.
template <typename ReadEntry, typename Entry>
Status readEntries(const YAML::Node& parent, const char* key, std::string_view what,
                   ReadEntry readEntry, std::vector<Entry>& out) {
  const YAML::Node list = parent[key];
  if (isAbsent(list))
    return {};
  if (!list.IsSequence())
    return typeError(list, key, fmt::format("a list of {} entries", what));
  for (const YAML::Node& entry : list) {
    if (auto ok = checkEntry(entry, fmt::format("a {} entry", what)); !ok)
      return ok;
    auto read = readEntry(entry);
    if (!read)
      return std::unexpected(read.error());
    out.push_back(std::move(*read));
  }
  return {};
}

// Has three outcomes: no value when the key is absent, the decoded bytes, or an error naming the
// line. The bytes are held decoded in memory and encoded again by namespaceDocument.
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
  NamespaceCertAuthority ns;
  auto ok = readStrings(entry, "namespace ",
                        {{"name", &ns.Name}, {"certificateAuthority", &ns.CertificateAuthority}});
  if (!ok)
    return std::unexpected(ok.error());
  auto data = readCertificateData(entry);
  if (!data)
    return std::unexpected(data.error());
  ns.CertificateAuthorityData = std::move(*data);
  return ns;
}

Result<NamedCluster> readCluster(const YAML::Node& entry) {
  NamedCluster named;
  auto ok = readStrings(entry, "cluster ",
                        {{"name", &named.Name},
                         {"server", &named.Cluster.Server},
                         {"authority", &named.Cluster.Authority},
                         {"fabricType", &named.Cluster.FabricType}});
  if (!ok)
    return std::unexpected(ok.error());
  ok = readEntries(entry, "namespaces", "namespace", readNamespace, named.Cluster.Namespaces);
  if (!ok)
    return std::unexpected(ok.error());
  return named;
}

Result<NamedContext> readContext(const YAML::Node& entry) {
  NamedContext named;
  auto ok =
      readStrings(entry, "context ", {{"name", &named.Name}, {"cluster", &named.Context.Cluster}});
  if (!ok)
    return std::unexpected(ok.error());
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
  auto ok = readEntries(root, "contexts", "context", readContext, named.Contexts);
  if (!ok)
    return std::unexpected(ok.error());
  ok = readEntries(root, "clusters", "cluster", readCluster, named.Clusters);
  if (!ok)
    return std::unexpected(ok.error());
  return named;
}

// ---- writing --------------------------------------------------------------------------------

nlohmann::json namespaceDocument(const NamespaceCertAuthority& ns) {
  // The name is written even when empty; the other two keys appear only when they hold something,
  // and leaving them out reads back as absent.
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
    // The assignment returns the element stored inside doc, so what is pushed through this
    // reference lands in the document itself.
    nlohmann::json& list = doc["namespaces"] = nlohmann::json::array();
    for (const auto& ns : cluster.Namespaces)
      list.push_back(namespaceDocument(ns));
  }
  return doc;
}

// YAML text is Unicode: a byte that is not UTF-8 would be written as U+FFFD, so the file would
// hold another text than the one given, and names that differ only there would become one name
// that the saved file then repeats (and no longer loads). Such a configuration is not saved.
Status requireUtf8Texts(const Config& config) {
  std::optional<std::string> found;
  const auto check = [&](std::string_view what, const std::string& text,
                         std::string_view owner = {}) {
    if (!found && !json::IsValidUtf8(text))
      found = fmt::format("{} {}{}", what, Quote(text), owner);
  };
  check("current context", config.CurrentContext);
  for (const auto& [name, context] : config.Contexts) {
    check("context", name);
    check("cluster", context.Cluster, fmt::format(" of context {}", Quote(name)));
  }
  for (const auto& [name, cluster] : config.Clusters) {
    check("cluster", name);
    const std::string owner = fmt::format(" of cluster {}", Quote(name));
    check("server", cluster.Server, owner);
    check("authority", cluster.Authority, owner);
    check("fabric type", cluster.FabricType, owner);
    for (const auto& ns : cluster.Namespaces) {
      check("namespace", ns.Name, owner);
      check("certificate authority", ns.CertificateAuthority,
            fmt::format(" of namespace {}{}", Quote(ns.Name), owner));
    }
  }
  if (found)
    return Failf("config error: {} is not valid UTF-8", *found);
  return {};
}

std::string errnoText(std::string_view op, const std::string& path, int err) {
  return fmt::format("{} {}: {}", op, path, SystemErrorText(err));
}

// Rewrites the file itself and cuts it to the new length: used where a replacement could not keep
// the file's owner or links, or where the directory does not let us create a file beside it.
Status writeInPlace(ArchiveFs& fs, const std::string& path, const FileInfo& info,
                    std::string_view data) {
  auto file = fs.Open(path);
  if (!file)
    return std::unexpected(file.error());
  if (auto ok = (*file)->Write(data); !ok)
    return ok;
  if (!info.Regular)
    return {};  // a device or pipe has no length to cut
  // Cuts what remains of a longer old text: writing 300 bytes over a file of 500 leaves 200 old
  // bytes at the end until this call.
  if (auto ok = (*file)->Truncate(static_cast<int64_t>(data.size())); !ok)
    return ok;
  return (*file)->Sync();
}

// A replacement would change a file owned by someone else, or split it from its other links.
bool replaceable(const FileInfo& info) {
  // Devices and pipes fail the first test as well, because a rename would put a plain file in
  // their place.
  return info.Regular && info.OwnedByUs && info.Links == 1;
}

Status writeAndSync(ArchiveFile& file, std::string_view data) {
  if (auto ok = file.Write(data); !ok)
    return ok;
  // Synced before replaceFile renames, so the configuration's name doesn't come to stand for
  // contents that have not reached the disk.
  return file.Sync();
}

// A failed save must not leave a half-written configuration: write a sibling and rename it over.
// The configuration may hold certificates, so a new file is private to its owner; an existing
// file keeps the permission bits, the owner and the group its owner chose (a group may share it).
// A replacement that may not take that group (a user outside it) would shut the group out, so
// the file is then rewritten in place.
Status replaceFile(ArchiveFs& fs, const std::string& path, std::string_view data) {
  std::string target = path;
  std::error_code ec;
  if (auto resolved = std::filesystem::canonical(path, ec); !ec)
    target = resolved.string();
  auto info = fs.Stat(target);
  if (!info)
    return std::unexpected(info.error());
  if (*info && !replaceable(**info))
    return writeInPlace(fs, target, **info, data);
  const std::filesystem::path p(target);
  const std::string prefix = (p.parent_path() / fmt::format(".{}.tmp-", p.filename().string()));
  auto temp = fs.CreateTemp(prefix, *info ? (*info)->Mode : kNewConfigFileMode);
  if (!temp) {
    if (*info)
      return writeInPlace(fs, target, **info, data);
    return std::unexpected(temp.error());
  }
  if (*info && !temp->File->Chown((*info)->Uid, (*info)->Gid)) {
    temp->File.reset();
    fs.Remove(temp->Path);
    return writeInPlace(fs, target, **info, data);
  }
  auto ok = writeAndSync(*temp->File, data);
  temp->File.reset();
  if (ok)
    ok = fs.Rename(temp->Path, target);
  if (!ok)
    fs.Remove(temp->Path);
  return ok;
}

std::string homeDirectory() {
  // An empty HOME counts as unset, and the password database is asked for the real user id
  // instead.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return home;
  struct passwd pwd;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // getpwuid_r returns 0 with a null result when the user has no entry, so both have to be tested.
  if (::getpwuid_r(::getuid(), &pwd, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return "";
  }
  // The directory text lies in buf; it is copied into the returned string before buf is destroyed.
  return found->pw_dir != nullptr ? found->pw_dir : "";
}

const std::string& omittedData() {
  // The marker is kept in decoded form because the field holds raw bytes that are encoded on
  // output. Its 12 characters are all valid base64 and decode to 9 bytes, which encode back to the
  // same "DATA+OMITTED".
  static const std::string data = DecodeBase64Std("DATA+OMITTED").value_or("");
  return data;
}

}  // namespace

Result<NamedConfig> ParseNamedConfig(const std::string& text) {
  try {
    // The walk over the nodes stays inside the try as well, since yaml-cpp can throw on node
    // access and not only while parsing.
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
  return json::WriteYaml(doc);
}

Result<Config> NamedConfig::ConvertToConfig() const {
  Config config = NewConfig();
  for (const auto& named : Contexts) {
    // emplace leaves the map unchanged when the name is taken, so a duplicate is reported instead
    // of one entry silently hiding the other.
    if (!config.Contexts.emplace(named.Name, named.Context).second) {
      return Failf("invalid config: context '{}' existed more than once", named.Name);
    }
  }
  for (const auto& named : Clusters) {
    if (!config.Clusters.emplace(named.Name, named.Cluster).second) {
      return Failf("invalid config: cluster '{}' existed more than once", named.Name);
    }
  }
  // The name is not matched against the contexts here; GetCurrentCluster deals with one that leads
  // nowhere.
  config.CurrentContext = CurrentContext;
  return config;
}

// Because the maps are sorted, a file listing clusters b and a is saved as a and b.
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
  // A single static instance lets GetCurrentCluster return a reference in the fallback case too.
  static const Cluster cluster{.Server = "localhost:9000"};
  return cluster;
}

Config NewConfig() {
  return Config{};
}

std::string ReplaceHome(const std::string& path) {
  constexpr std::string_view kHome = "$HOME";
  // Only a leading $HOME is replaced; one further along the path stays as it is.
  if (!path.starts_with(kHome))
    return path;
  std::string home = homeDirectory();
  if (home.empty())
    return path;
  // With a home of /root, "$HOME/vq/config" becomes "/root/vq/config". When no home is found, the
  // path was already returned unchanged above.
  return home + path.substr(kHome.size());
}

Result<Config> LoadConfig(const std::string& path) {
  const std::string expanded = ReplaceHome(path);
  struct stat st;
  // Only ENOENT means there is no configuration yet. The result is then an empty one that still
  // knows its path, so a later SaveConfig can create the file. Other stat failures go on to the
  // read below.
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
  return SaveConfig(*NewOsArchiveFs());
}

Status Config::SaveConfig(ArchiveFs& fs) const {
  if (auto ok = requireUtf8Texts(*this); !ok)
    return ok;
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
  if (auto ok = replaceFile(fs, Path, *text); !ok) {
    return Failf("config error: failed to write config file, {} {}", Path, ok.error().Message());
  }
  return {};
}

// Makes a copy for display. Path is not carried over, so the copy isn't tied to the file it came
// from.
Config Config::OmitData() const {
  Config shown = NewConfig();
  shown.CurrentContext = CurrentContext;
  shown.Contexts = Contexts;
  for (const auto& [name, cluster] : Clusters) {
    Cluster copy = cluster;
    for (auto& ns : copy.Namespaces) {
      // Entries without data stay as they are, so the marker appears only where there was
      // something to hide.
      if (ns.CertificateAuthorityData && !ns.CertificateAuthorityData->empty()) {
        ns.CertificateAuthorityData = omittedData();
      }
    }
    shown.Clusters.emplace(name, std::move(copy));
  }
  return shown;
}

// Goes from the current context's name to its cluster's name to the cluster, and a gap at either
// step gives the default, localhost:9000. The reference may point into Clusters, so it must not be
// used after that map changes.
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
  // Checked first so that a missing file isn't reported as a lack of access to namespaces.
  if (::stat(Path.c_str(), &st) != 0 && errno == ENOENT) {
    return Failf("Specified vqconfig file '{}' does not exist.", Path);
  }
  const Cluster& cluster = GetCurrentCluster();
  std::vector<std::string> names;
  for (const auto& entry : cluster.Namespaces) {
    // A job-operator entry wins over the requested namespace: with entries a and job-operator,
    // asking for a still returns job-operator.
    if (entry.Name == kJobOperatorNamespace)
      return entry;
    names.push_back(entry.Name);
  }
  std::sort(names.begin(), names.end());
  // An explicit request needs an exact match and doesn't fall back to the sole namespace below.
  if (!ns.empty()) {
    for (const auto& entry : cluster.Namespaces) {
      if (entry.Name == ns)
        return entry;
    }
    return Failf("This node does not have access to namespace {}. {}", ns, kContactSysadmins);
  }
  // With no namespace requested, a single entry leaves no choice to make; with several, the error
  // lists their sorted names, such as [a b].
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

Result<NamespaceChoice> ResolveNamespace(const Config& config, const std::string& requested,
                                         NamespaceUse use, std::string_view command) {
  if (use == NamespaceUse::kFlagOnly)
    return NamespaceChoice{.Name = requested};
  auto entry = config.LoadNamespaceCertAuthority(requested);
  if (!entry)
    return std::unexpected(entry.error());
  if (entry->Name != kJobOperatorNamespace)
    return NamespaceChoice{.Name = entry->Name, .Entry = std::move(*entry)};
  if (!requested.empty())
    return NamespaceChoice{.Name = requested, .Entry = std::move(*entry)};
  if (use == NamespaceUse::kNamedOnOperatorNode)
    return Failf("namespace option must be specified when using the {} command", command);
  return NamespaceChoice{.Name = kJobOperatorNamespace, .Entry = std::move(*entry)};
}

}  // namespace vqctl::pkg
