// The client configuration: reading YAML and JSON files, writing them back, and choosing the
// cluster and namespace entry.
#include "pkg/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "pkg/fs.h"
#include "pkg/util.h"
#include "pkg_test_env.h"
#include "support/memory_fs.h"

namespace vqctl::pkg {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Follows a configuration from file text to the namespace entry a command ends up using, and back
// to disk. The loading tests write YAML or JSON into a temporary directory, then compare fields,
// error texts or the exact bytes of a new save. The later tests build a Config in memory with
// clusterConfig, spoil or vary one part of it and ask for a cluster, a namespace or a save. Saves
// run on real files where modes, owners and links matter, and on a MemoryFs where a chosen step
// has to fail or the order of steps is checked.
const std::string kPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// Contexts and clusters stand in reverse name order and context b names a cluster that is not
// defined, so the round trip shows both sorting and the keeping of a dangling reference. The raw
// string stops right after the last key, which puts the base64 text on the same line.
const std::string kFullYaml = R"(# a hand-written file
currentContext: a
contexts:
- name: b
  cluster: missing
- name: a
  cluster: alpha
clusters:
- name: beta
  server: beta:9000
- name: alpha
  server: alpha.example.test:443
  authority: cluster-server.example.test
  fabricType: vq4
  namespaces:
  - name: team-a
    certificateAuthority: /etc/ca.pem
  - name: job-operator
    certificateAuthorityData: )" +
                              EncodeBase64Std(kPem) + "\n";

// What saving kFullYaml must give, byte for byte. Clusters, contexts and the keys inside each
// mapping are sorted by name, but namespaces keep the order of the file, so team-a still precedes
// job-operator. The leading comment of the input is lost.
const std::string kFullSaved = R"(clusters:
- authority: cluster-server.example.test
  fabricType: vq4
  name: alpha
  namespaces:
  - certificateAuthority: /etc/ca.pem
    name: team-a
  - certificateAuthorityData: )" +
                               EncodeBase64Std(kPem) + R"(
    name: job-operator
  server: alpha.example.test:443
- name: beta
  server: beta:9000
contexts:
- cluster: alpha
  name: a
- cluster: missing
  name: b
currentContext: a
)";

// Path is left out on purpose: the round trip compares configurations loaded from two different
// files, whose paths must differ.
void expectSameContent(const Config& a, const Config& b) {
  EXPECT_EQ(a.CurrentContext, b.CurrentContext);
  EXPECT_EQ(a.Contexts, b.Contexts);
  EXPECT_EQ(a.Clusters, b.Clusters);
}

TEST(ConfigTest, LoadSaveLoadKeepsEverythingAndWritesSortedYaml) {
  TempDir dir;
  WriteFile(dir / "in.yaml", kFullYaml);
  auto loaded = LoadConfig(dir / "in.yaml");
  ASSERT_TRUE(loaded) << loaded.error().Message();
  EXPECT_EQ(loaded->Path, dir / "in.yaml");
  EXPECT_EQ(loaded->CurrentContext, "a");
  // A context may point to a cluster that does not exist; loading accepts it, and the lookup of
  // the current cluster deals with it later.
  EXPECT_EQ(loaded->Contexts.at("b").Cluster, "missing");
  const Cluster& alpha = loaded->Clusters.at("alpha");
  EXPECT_EQ(alpha.Server, "alpha.example.test:443");
  EXPECT_EQ(alpha.Authority, "cluster-server.example.test");
  EXPECT_EQ(alpha.FabricType, "vq4");
  ASSERT_EQ(alpha.Namespaces.size(), 2u);
  EXPECT_EQ(alpha.Namespaces[0].Name, "team-a");  // file order kept
  EXPECT_EQ(alpha.Namespaces[0].CertificateAuthority, "/etc/ca.pem");
  EXPECT_FALSE(alpha.Namespaces[0].CertificateAuthorityData.has_value());
  // The field holds the decoded bytes, not the base64 text of the file; encoding happens again on
  // saving.
  EXPECT_EQ(alpha.Namespaces[1].CertificateAuthorityData, kPem);

  // SaveConfig writes to the Path of the object, so a copy is redirected while `loaded` stays as
  // the reference for the comparison at the end.
  Config copy = *loaded;
  copy.Path = dir / "sub/dir/out.yaml";  // missing parents are created
  ASSERT_TRUE(copy.SaveConfig());
  EXPECT_EQ(ReadFile(copy.Path), kFullSaved);
  auto again = LoadConfig(copy.Path);
  ASSERT_TRUE(again) << again.error().Message();
  expectSameContent(*again, *loaded);
}

// JSON goes through the same loader, as it is nearly a subset of YAML; the tabs used for
// indentation here must not upset it. Unknown keys sit at each level (extra, comment, port,
// owner), and all four are gone after the save, which replaces the JSON text in the same file.
TEST(ConfigTest, JsonFileIsRewrittenAsYamlWithoutUnknownKeys) {
  TempDir dir;
  WriteFile(dir / "config", R"({
	"currentContext": "prod",
	"extra": {"nested": [1, 2]},
	"contexts": [{"name": "prod", "cluster": "c1", "comment": "x"}],
	"clusters": [{"server": "h:1", "name": "c1", "port": 5,
	              "namespaces": [{"name": "ns", "certificateAuthority": "/ca", "owner": "me"}]}]
})");
  auto config = LoadConfig(dir / "config");
  ASSERT_TRUE(config) << config.error().Message();
  ASSERT_TRUE(config->SaveConfig());
  EXPECT_EQ(ReadFile(dir / "config"),
            "clusters:\n"
            "- name: c1\n"
            "  namespaces:\n"
            "  - certificateAuthority: /ca\n"
            "    name: ns\n"
            "  server: h:1\n"
            "contexts:\n"
            "- cluster: c1\n"
            "  name: prod\n"
            "currentContext: prod\n");
}

TEST(ConfigTest, EmptyOrMissingFilesGiveAnEmptyConfig) {
  TempDir dir;
  // Each of these texts is a document without content, which counts as an empty configuration and
  // not as a value of the wrong type, unlike the plain text `just text` in the test of bad files.
  for (const std::string content : {"", "\n", "# only a comment\n", "---\n", "null\n"}) {
    WriteFile(dir / "c", content);
    auto config = LoadConfig(dir / "c");
    ASSERT_TRUE(config) << content << ": " << config.error().Message();
    EXPECT_TRUE(config->Contexts.empty() && config->Clusters.empty());
    EXPECT_EQ(config->CurrentContext, "");
  }
  // A missing file is no error either: the result is empty but remembers the path, so a later save
  // knows where to create the file.
  auto missing = LoadConfig(dir / "none/config");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Path, dir / "none/config");
  auto encoded = EncodeNamedConfig(missing->ConvertToNamedConfig());
  ASSERT_TRUE(encoded);
  // Empty lists of contexts and clusters are left out, while currentContext is written even when
  // it is empty.
  EXPECT_EQ(*encoded, "currentContext: \"\"\n");
}

TEST(ConfigTest, BadFilesGiveErrorsNamingTheProblem) {
  struct Case {
    std::string content;
    // A part of the message to search for, so that a case need not spell out the whole text or the
    // parser's own wording.
    std::string fragment;
  };
  // Base64 offsets count from 0 within the value: in `not base64!` byte 3 is the space. `QUJ=` has
  // the right length, but J stands for 9, binary 001001, and its last two bits fit in no byte;
  // they must be zero, hence the error at byte 2. The 100000 nested brackets must end in an error
  // and not exhaust the stack, and the list that contains itself must be reported without
  // following the cycle. Where both a context and a cluster are repeated, the context is reported.
  const Case cases[] = {
      {"contexts: 5", "contexts must be a list of context entries, got `5`"},
      {"contexts: {a: b}", "contexts must be a list"},
      {"contexts: [5]", "a context entry must be a mapping"},
      {"contexts: [{name: a, cluster: [x]}]", "context cluster must be a string, got a list"},
      {"clusters: [{name: [1]}]", "line 1: cluster name must be a string, got a list"},
      {"clusters:\n- name: c\n  server: {a: 1}", "line 3: cluster server must be a string"},
      {"clusters: [{namespaces: {a: b}}]", "namespaces must be a list of namespace entries"},
      {"clusters: [{namespaces: [[1]]}]", "a namespace entry must be a mapping"},
      {"clusters: [{namespaces: [{name: {x: 1}}]}]", "namespace name must be a string"},
      {"clusters: [{namespaces: [{certificateAuthorityData: [a]}]}]",
       "certificateAuthorityData must be a base64 string"},
      {"clusters: [{namespaces: [{certificateAuthorityData: 'not base64!'}]}]",
       "certificateAuthorityData: illegal base64 data at input byte 3"},
      {"clusters: [{namespaces: [{certificateAuthorityData: QUJD=}]}]", "illegal base64 data"},
      {"clusters: [{namespaces: [{certificateAuthorityData: QUJ=}]}]",
       "certificateAuthorityData: illegal base64 data at input byte 2"},
      {"currentContext: [a]", "currentContext must be a string"},
      {"- a\n- b", "the configuration must be a mapping, got a list"},
      {"just text", "the configuration must be a mapping, got `just text`"},
      {"key: [unclosed", "yaml-cpp"},
      {"{\"contexts\": ", "yaml-cpp"},
      {"a: 'unterminated", "yaml-cpp"},
      {"contexts: " + std::string(100000, '[') + std::string(100000, ']'), "yaml-cpp"},
      {"contexts: &loop [*loop]", "a context entry must be a mapping, got a list"},
      {"contexts:\n- name: x\n  cluster: a\n- name: x\n  cluster: b\nclusters:\n- name: c\n- name: "
       "c\n",
       "invalid config: context 'x' existed more than once"},
      {"clusters:\n- name: c\n  server: s\n- name: c\n",
       "invalid config: cluster 'c' existed more than once"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    WriteFile(dir / "c", c.content);
    auto config = LoadConfig(dir / "c");
    ASSERT_FALSE(config) << c.content;
    EXPECT_NE(config.error().Message().find(c.fragment), std::string::npos)
        << c.content << "\n  gave: " << config.error().Message();
  }
  // A directory is refused while reading, with a full text of its own, and is not treated like a
  // missing file.
  auto directory = LoadConfig(dir.Path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().Message(), "read " + dir.Path() + ": is a directory");
}

// A device never ends and a stray archive is no configuration: past the limit the load stops,
// naming the file, having read little more than the limit (a large file not at all).
TEST(ConfigTest, FilesBeyondTheSizeLimitAreRefused) {
  TempDir dir;
  // Ends in `#`, so the filler that follows is one long comment. The content is then valid at any
  // length and size alone decides the outcome.
  const std::string head = "currentContext: a\n#";
  WriteFile(dir / "at-limit", head + std::string(kMaxReadFileBytes - head.size(), 'x'));
  auto atLimit = LoadConfig(dir / "at-limit");
  ASSERT_TRUE(atLimit) << atLimit.error().Message();
  EXPECT_EQ(atLimit->CurrentContext, "a");

  // One byte more than the file above, which has exactly kMaxReadFileBytes; together they fix the
  // limit as inclusive.
  WriteFile(dir / "over", head + std::string(kMaxReadFileBytes - head.size() + 1, 'x'));
  WriteFile(dir / "sparse", "");
  // Growing the file this way gives it a large size without writing the bytes. The two other paths
  // complete the picture: /dev/zero reports no useful size, so there the limit has to be applied
  // to the bytes actually read.
  std::filesystem::resize_file(dir / "sparse", 100'000'000);
  for (const std::string& path : {dir / "over", dir / "sparse", std::string("/dev/zero")}) {
    auto loaded = LoadConfig(path);
    ASSERT_FALSE(loaded) << path;
    EXPECT_EQ(loaded.error().Message(), "read " + path + ": file is larger than 4 MiB");
  }
}

TEST(ConfigTest, CertificateDataPresenceIsKept) {
  struct Case {
    std::string value;  // the YAML text after the key; nullopt-like cases leave the key out
    std::optional<std::string> expected;
  };
  // Null and an empty string differ: a bare key, `null` and `~` leave the field unset, while
  // quoted empty text sets it to an empty value. In the block scalar the decoder must skip the
  // line break: `aGVs` gives `hel` and `bG8=` gives `lo`.
  const Case cases[] = {
      {"<absent>", std::nullopt},
      {"", std::nullopt},  // an empty value is null in YAML
      {"null", std::nullopt},
      {"~", std::nullopt},
      {"\"\"", std::string()},
      {"''", std::string()},
      {"aGVsbG8=", "hello"},
      {"|\n      aGVs\n      bG8=", "hello"},  // a block scalar keeps its line breaks
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string yaml = "clusters:\n- name: c\n  namespaces:\n  - name: ns\n";
    // `<absent>` is a marker of this table, not YAML. It drops the whole line, whereas the empty
    // value still writes the key with nothing after it.
    if (c.value != "<absent>")
      yaml += "    certificateAuthorityData: " + c.value + "\n";
    auto named = ParseNamedConfig(yaml);
    ASSERT_TRUE(named) << yaml << named.error().Message();
    // The named form keeps clusters as a list in which each element pairs a name with its Cluster,
    // hence the index where Config has a lookup by name.
    EXPECT_EQ(named->Clusters.at(0).Cluster.Namespaces.at(0).CertificateAuthorityData, c.expected)
        << c.value;
  }
  // Present but empty is not written back: an empty value is left out like no value.
  auto named = ParseNamedConfig(
      "clusters:\n- name: c\n  namespaces:\n  - name: ns\n"
      "    certificateAuthorityData: \"\"\n");
  ASSERT_TRUE(named);
  auto encoded = EncodeNamedConfig(*named);
  ASSERT_TRUE(encoded);
  // An empty server is still written, unlike the empty certificate data, which disappears together
  // with its key. Loading this text again would therefore give an unset field, not an empty one.
  EXPECT_EQ(*encoded,
            "clusters:\n- name: c\n  namespaces:\n  - name: ns\n  server: \"\"\ncurrentContext: "
            "\"\"\n");
}

TEST(ConfigTest, ReplaceHomeExpandsOnlyALeadingHome) {
  ScopedEnv home("HOME", "/home/tester");
  // Plain prefix replacement, not shell expansion: `$HOMEX` becomes the home directory followed by
  // X, where a shell would look up a variable called HOMEX. A `$HOME` further along and a leading
  // `~` stay as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"$HOME/cfg", "/home/tester/cfg"},
      {"$HOMEX", "/home/testerX"},
      {"$HOME", "/home/tester"},
      {"/x/$HOME/cfg", "/x/$HOME/cfg"},
      {"$HOM/cfg", "$HOM/cfg"},
      {"", ""},
      {"~/cfg", "~/cfg"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(ReplaceHome(input), expected) << input;

  // LoadConfig expands the path itself and stores the expanded form, so a later save does not
  // depend on HOME. The missing file is fine here, as only the path is of interest.
  auto config = LoadConfig("$HOME/does-not-exist/config");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->Path, "/home/tester/does-not-exist/config");
}

TEST(ConfigTest, ReplaceHomeFallsBackToTheUserDatabase) {
  // With HOME unset the directory comes from the account running the test, so its value is not
  // known here; the checks cover just the replaced prefix and the kept rest.
  ScopedEnv home("HOME", std::nullopt);
  std::string expanded = ReplaceHome("$HOME/cfg");
  EXPECT_FALSE(expanded.starts_with("$HOME"));
  EXPECT_TRUE(expanded.ends_with("/cfg"));
}

// Gives a configuration whose current context `ctx` leads to cluster `c` with server `s` and one
// namespace entry per name, in the order given. Path is not set here: a test that saves or
// resolves a namespace from the entries has to set it first.
Config clusterConfig(const std::vector<std::string>& namespaces) {
  Config config = NewConfig();
  config.CurrentContext = "ctx";
  config.Contexts["ctx"] = Context{"c"};
  Cluster cluster{.Server = "s"};
  for (const auto& name : namespaces)
    cluster.Namespaces.push_back({.Name = name});
  config.Clusters["c"] = cluster;
  return config;
}

TEST(ConfigTest, CurrentClusterFallsBackToTheDefault) {
  Config config = clusterConfig({"a"});
  // Compares addresses, not values: the result refers to the element inside config.Clusters, so it
  // must not outlive the config or the removal of that cluster.
  EXPECT_EQ(&config.GetCurrentCluster(), &config.Clusters.at("c"));
  // The lookup goes from the current context to its cluster name to the cluster, and a break at
  // any step gives the shared default. These two values break the first step; the change to `gone`
  // below breaks the last.
  for (std::string current : {"", "unknown"}) {
    config.CurrentContext = current;
    EXPECT_EQ(&config.GetCurrentCluster(), &DefaultCluster()) << current;
  }
  config.CurrentContext = "ctx";
  config.Contexts["ctx"].Cluster = "gone";
  EXPECT_EQ(&config.GetCurrentCluster(), &DefaultCluster());
  EXPECT_EQ(DefaultCluster(), Cluster{.Server = "localhost:9000"});
}

TEST(ConfigTest, NamespaceChoice) {
  const std::string kContact = "Please contact sysadmins for support.";
  struct Case {
    std::vector<std::string> entries;
    std::string requested;
    bool missingCluster;
    std::string expectedName;  // empty when an error is expected
    std::string expectedError;
  };
  // An entry called job-operator wins over the request, even when the requested name has an entry
  // of its own. Without it, a request must match a name exactly, including case, and no request is
  // accepted only if there is a single entry. With several entries the error lists them sorted, so
  // entries b and a are shown as [a b].
  const Case cases[] = {
      {{"b", "job-operator", "a"}, "a", false, "job-operator", ""},
      {{"b", "job-operator", "a"}, "", false, "job-operator", ""},
      {{"b", "a"}, "a", false, "a", ""},
      {{"only"}, "", false, "only", ""},
      {{"b", "a"},
       "",
       false,
       "",
       "This node has access to multiple namespaces. Please select a namespace with the "
       "'--namespace' option with one of [a b]."},
      {{"b", "a"}, "c", false, "", "This node does not have access to namespace c. " + kContact},
      {{"b", "a"}, "A", false, "", "This node does not have access to namespace A. " + kContact},
      {{}, "", false, "", "This node does not have access to any namespace. " + kContact},
      {{"a"}, "", true, "", "This node does not have access to any namespace. " + kContact},
      {{"a"}, "a", true, "", "This node does not have access to namespace a. " + kContact},
  };
  TempDir dir;
  // The file has to exist, or the choice fails before the entries are looked at. Its content plays
  // no part: the entries come from the Config built in memory.
  WriteFile(dir / "config", "");
  for (const auto& c : cases) {
    Config config = clusterConfig(c.entries);
    config.Path = dir / "config";
    // A context that leads nowhere yields the default cluster, which has no namespace entries, so
    // these cases give the same errors as an empty list.
    if (c.missingCluster)
      config.Contexts["ctx"].Cluster = "gone";
    auto chosen = config.LoadNamespaceCertAuthority(c.requested);
    if (c.expectedName.empty()) {
      ASSERT_FALSE(chosen) << c.requested;
      EXPECT_EQ(chosen.error().Message(), c.expectedError);
    } else {
      ASSERT_TRUE(chosen) << chosen.error().Message();
      EXPECT_EQ(chosen->Name, c.expectedName);
    }
  }
  // Even an entry that would win at once does not help when the file is missing: that check comes
  // first.
  Config config = clusterConfig({"job-operator"});
  config.Path = dir / "nope";
  auto missing = config.LoadNamespaceCertAuthority("");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "Specified vqconfig file '" + (dir / "nope") + "' does not exist.");
}

// What each use makes of the choice above: the namespace worked in and the entry connected with.
TEST(ConfigTest, NamespaceResolutionByUse) {
  const std::string kContact = "Please contact sysadmins for support.";
  using enum NamespaceUse;
  struct Case {
    std::vector<std::string> entries;
    std::string requested;
    NamespaceUse use;
    std::string expectedName;
    std::string expectedEntry;  // empty: no entry
    std::string expectedError;  // empty: no error
  };
  // Name and entry can differ: on an operator's node a request for team-a works in team-a but
  // connects with the job-operator entry. There kNamedOnOperatorNode insists on a request and
  // names the command family, `fam` here, in its error, while kConnects falls back to
  // job-operator. kFlagOnly hands back the request unchecked and without an entry, so even an
  // unknown or empty name succeeds.
  const Case cases[] = {
      // An operator's node works in the namespace named, or in its own.
      {{"b", "job-operator"}, "team-a", kConnects, "team-a", "job-operator", ""},
      {{"b", "job-operator"}, "", kConnects, "job-operator", "job-operator", ""},
      {{"job-operator"}, "team-a", kNamedOnOperatorNode, "team-a", "job-operator", ""},
      {{"job-operator"},
       "",
       kNamedOnOperatorNode,
       "",
       "",
       "namespace option must be specified when using the fam command"},
      // Elsewhere the entry decides, whatever the use.
      {{"b", "a"}, "a", kConnects, "a", "a", ""},
      {{"only"}, "", kNamedOnOperatorNode, "only", "only", ""},
      {{"b", "a"},
       "c",
       kNamedOnOperatorNode,
       "",
       "",
       "This node does not have access to namespace c. " + kContact},
      // The flag as given, without reading the entries, which could not serve it.
      {{"b", "a"}, "c", kFlagOnly, "c", "", ""},
      {{}, "", kFlagOnly, "", "", ""},
  };
  TempDir dir;
  WriteFile(dir / "config", "");
  for (const auto& c : cases) {
    Config config = clusterConfig(c.entries);
    config.Path = dir / "config";
    auto chosen = ResolveNamespace(config, c.requested, c.use, "fam");
    // Several cases share a request and differ in the use alone, so the label carries both; the
    // enum is printed as its number.
    const std::string label = c.requested + " " + std::to_string(static_cast<int>(c.use));
    if (!c.expectedError.empty()) {
      ASSERT_FALSE(chosen) << label;
      EXPECT_EQ(chosen.error().Message(), c.expectedError) << label;
      continue;
    }
    ASSERT_TRUE(chosen) << label << ": " << chosen.error().Message();
    EXPECT_EQ(chosen->Name, c.expectedName) << label;
    EXPECT_EQ(chosen->Entry ? chosen->Entry->Name : "", c.expectedEntry) << label;
    // Checked separately because the line above turns a missing entry into an empty name and could
    // not tell it from an entry whose name is empty.
    EXPECT_EQ(chosen->Entry.has_value(), !c.expectedEntry.empty()) << label;
  }
  // Only a use that connects needs the file.
  Config missing = clusterConfig({"a"});
  missing.Path = dir / "nope";
  EXPECT_TRUE(ResolveNamespace(missing, "x", kFlagOnly, "fam"));
  auto refused = ResolveNamespace(missing, "", kConnects, "fam");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "Specified vqconfig file '" + (dir / "nope") + "' does not exist.");
}

TEST(ConfigTest, OmitDataHidesCertificatesInACopy) {
  // One entry for each state of the certificate data: `with` gets content, `without` stays unset
  // and `empty` is set to no bytes. Only the first may be replaced by the placeholder, or the
  // output would claim data that is not there.
  Config config = clusterConfig({"with", "without", "empty"});
  config.Clusters["c"].Namespaces[0].CertificateAuthorityData = kPem;
  config.Clusters["c"].Namespaces[2].CertificateAuthorityData = "";
  config.Contexts["other"] = Context{"elsewhere"};
  config.Path = "/some/path";
  config.OnMgmtNode = true;

  Config shown = config.OmitData();
  EXPECT_EQ(shown.Contexts, config.Contexts);
  EXPECT_EQ(shown.CurrentContext, "ctx");
  // The copy is meant for display, so it carries neither the path it came from nor the node flag.
  EXPECT_EQ(shown.Path, "");
  EXPECT_FALSE(shown.OnMgmtNode);
  const auto& namespaces = shown.Clusters.at("c").Namespaces;
  ASSERT_EQ(namespaces.size(), 3u);
  ASSERT_TRUE(namespaces[0].CertificateAuthorityData);
  // The placeholder is stored as bytes that encode to readable text: the 12 characters of
  // DATA+OMITTED carry 6 bits each, 72 bits or 9 bytes. The encoder therefore needs no special
  // case and writes the words themselves into the YAML.
  EXPECT_EQ(namespaces[0].CertificateAuthorityData->size(), 9u);
  EXPECT_EQ(EncodeBase64Std(*namespaces[0].CertificateAuthorityData), "DATA+OMITTED");
  EXPECT_FALSE(namespaces[1].CertificateAuthorityData);
  EXPECT_EQ(namespaces[2].CertificateAuthorityData, "");
  EXPECT_EQ(config.Clusters.at("c").Namespaces[0].CertificateAuthorityData, kPem);

  auto encoded = EncodeNamedConfig(shown.ConvertToNamedConfig());
  ASSERT_TRUE(encoded);
  EXPECT_NE(encoded->find("  - certificateAuthorityData: DATA+OMITTED\n    name: with\n"),
            std::string::npos)
      << *encoded;
  EXPECT_NE(encoded->find("name: other"), std::string::npos);
}

// The umask belongs to the whole process, so the fixture sets a known one before each test and
// puts the old one back afterwards. Without that the expected modes would depend on the shell that
// started the tests, and a test that changes the mask would affect later ones.
class ConfigSaveTest : public ::testing::Test {
 protected:
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override { ::umask(oldMask_); }

  // Follows symlinks, so for a link it gives the mode of the target. A failed stat gives -1, which
  // equals no real mode and makes the comparison fail.
  static int modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
  // Counts hidden names too, so a leftover temporary file that starts with a dot is noticed.
  // Subdirectories count as one entry and are not entered.
  static size_t entriesIn(const std::filesystem::path& dir) {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                             std::filesystem::directory_iterator()));
  }

  TempDir dir_;

 private:
  mode_t oldMask_ = 0;
};

// The file may hold certificates: a new one is private whatever the umask; the replacement of an
// existing one keeps the bits its owner chose.
TEST_F(ConfigSaveTest, NewFilesArePrivateAndExistingFilesKeepTheirMode) {
  struct Case {
    std::optional<int> existing;
    mode_t umask;
    int expected;
  };
  // A new file must be 0600 even under umask 0, which would let wider bits through. The last case
  // works the other way: umask 077 would cut 0604 down to 0600, so the mode of the old file has to
  // be set explicitly on its replacement.
  const Case cases[] = {
      {std::nullopt, 022, 0600}, {std::nullopt, 0, 0600}, {0640, 022, 0640},
      {0755, 022, 0755},         {0604, 077, 0604},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing ? fmt::format("existing {:o}", *c.existing) : "new");
    // Mode and umask together give every case its own directory, such as d640-22, so the count of
    // entries below sees the files of one case. For a new file the directory does not exist yet
    // and the save creates it.
    const std::string dir = dir_ / fmt::format("d{:o}-{:o}", c.existing.value_or(0), c.umask);
    Config config = clusterConfig({"a"});
    config.Path = dir + "/config";
    // The old file is made before the umask of the case takes effect, so that mask bears on the
    // save alone.
    if (c.existing)
      WriteFile(config.Path, "currentContext: old\n", *c.existing);
    ::umask(c.umask);
    ASSERT_TRUE(config.SaveConfig());
    EXPECT_EQ(modeOf(config.Path), c.expected);
    EXPECT_EQ(ReadFile(config.Path).find("currentContext: old"), std::string::npos);
    EXPECT_EQ(entriesIn(dir), 1u);  // no temporary file left behind
  }
  ::umask(022);
  Config config = clusterConfig({"a"});
  config.Path = dir_ / "new/config";
  ASSERT_TRUE(config.SaveConfig());
  // Privacy covers the file, not the directory created for it, which others may still list.
  EXPECT_EQ(modeOf(dir_ / "new"), 0755);
}

// A save that fails half-way leaves the old file whole and no temporary file beside it; where no
// temporary file can be made, the file is rewritten in place.
TEST_F(ConfigSaveTest, FailedStepsLeaveTheOldFile) {
  // Only in memory: the directory exists, the file does not.
  const std::string path = dir_ / "config";
  // The temporary file lies in the directory of its target, because a rename can replace a file in
  // one step only within a file system. Each case has a fresh MemoryFs, so the number at the end
  // is the same every time.
  const std::string temp = dir_ / ".config.tmp-1";
  const std::string old = "currentContext: old\n";
  Config config = clusterConfig({"a"});
  config.Path = path;
  struct Case {
    std::string failing;
    std::string error;  // empty: the save succeeds
  };
  // The first three steps fail once the temporary file exists, so it has to be removed again and
  // the error names the step. When creating it fails there is nothing to clean up, and the save
  // goes on in place and succeeds.
  const Case cases[] = {
      {"write", "write " + temp + ": boom"},
      {"sync", "sync " + temp + ": boom"},
      {"rename", "rename " + temp + " " + path + ": boom"},
      {"create " + temp, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    testing::MemoryFs fs;
    fs.files[path] = old;
    fs.failing = c.failing;
    auto saved = config.SaveConfig(fs);
    if (c.error.empty()) {
      ASSERT_TRUE(saved) << saved.error().Message();
      EXPECT_EQ(fs.files, (std::map<std::string, std::string>{
                              {path, *EncodeNamedConfig(config.ConvertToNamedConfig())}}));
      continue;
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Message(),
              "config error: failed to write config file, " + path + " " + c.error);
    // Comparing the whole map checks two things at once: the old text is unchanged and no other
    // file remains.
    EXPECT_EQ(fs.files, (std::map<std::string, std::string>{{path, old}}));
  }
}

// A group that shares the file keeps it: the replacement takes the old file's owner and group.
TEST_F(ConfigSaveTest, ExistingFilesKeepTheirOwnerAndGroup) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "giving a file another owner needs root";
  // Any id other than root's would do; chown takes numbers, so no such account needs to exist.
  constexpr uid_t kNobody = 65534;
  struct Case {
    uid_t uid;
    gid_t gid;
  };
  // The three pairs change the group alone, both ids, and the owner alone, so a replacement that
  // restores just one of them fails in at least one case.
  for (const Case c : {Case{0, kNobody}, Case{kNobody, kNobody}, Case{kNobody, 0}}) {
    SCOPED_TRACE(fmt::format("{}:{}", c.uid, c.gid));
    Config config = clusterConfig({"a"});
    config.Path = dir_ / fmt::format("config-{}-{}", c.uid, c.gid);
    WriteFile(config.Path, "currentContext: old\n", 0660);
    ASSERT_EQ(::chown(config.Path.c_str(), c.uid, c.gid), 0);
    ASSERT_TRUE(config.SaveConfig());
    struct stat st {};
    ASSERT_EQ(::stat(config.Path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(ReadFile(config.Path), *EncodeNamedConfig(config.ConvertToNamedConfig()));
  }
}

// Where the replacement may not take the old file's group (a user outside it), the file is
// rewritten in place rather than shutting that group out.
TEST_F(ConfigSaveTest, AReplacementThatCannotKeepTheGroupBecomesAnInPlaceWrite) {
  const std::string path = dir_ / "config";
  Config config = clusterConfig({"a"});
  config.Path = path;
  testing::MemoryFs fs;
  fs.files[path] = "currentContext: old, and longer than what replaces it\n";
  fs.failing = "chown";
  ASSERT_TRUE(config.SaveConfig(fs));
  EXPECT_EQ(fs.files, (std::map<std::string, std::string>{
                          {path, *EncodeNamedConfig(config.ConvertToNamedConfig())}}));
  // Ownership is settled before any content goes into the temporary file, so the refused chown
  // costs nothing but that empty file, which is gone from `files` afterwards. The in-place path
  // then writes first and cuts the file to its new length second, before syncing.
  EXPECT_EQ(fs.ops, (std::vector<std::string>{"create " + dir_ / ".config.tmp-1", "chown",
                                              "open " + path, "write", "truncate", "sync"}));
}

// Texts that are not UTF-8 would be saved as other texts, and two names that differ only there
// as one: such a configuration is refused before anything is written.
TEST_F(ConfigSaveTest, TextsThatAreNotUtf8AreRefusedBeforeAnythingIsWritten) {
  struct Case {
    // Damages one field of an otherwise valid configuration, so the error can come from that field
    // alone.
    std::function<void(Config&)> spoil;
    std::string error;
  };
  // The bytes cover different ways to break UTF-8: ff and fe occur in no valid text, 80 and 81 are
  // continuation bytes without a start, and c3 is a start with nothing after it. The sequence ed
  // a0 80 spells the surrogate U+D800, and c0 af is an overlong form of `/`; a check of the bit
  // patterns alone would accept both. Errors show the bytes as escapes, so the message itself
  // stays readable.
  const Case cases[] = {
      {[](Config& c) { c.CurrentContext = "x\xff"; },
       R"(current context "x\xff" is not valid UTF-8)"},
      {[](Config& c) { c.Contexts["\x80"] = {"c"}; }, R"(context "\x80" is not valid UTF-8)"},
      {[](Config& c) { c.Contexts["ctx"].Cluster = "c\xc3"; },
       R"(cluster "c\xc3" of context "ctx" is not valid UTF-8)"},
      {[](Config& c) { c.Clusters["\xed\xa0\x80"] = {}; },
       R"(cluster "\xed\xa0\x80" is not valid UTF-8)"},
      {[](Config& c) { c.Clusters["c"].Server = "h\xfe:1"; },
       R"(server "h\xfe:1" of cluster "c" is not valid UTF-8)"},
      {[](Config& c) { c.Clusters["c"].Authority = "\xc0\xaf"; },
       R"(authority "\xc0\xaf" of cluster "c" is not valid UTF-8)"},
      {[](Config& c) { c.Clusters["c"].FabricType = "\xff"; },
       R"(fabric type "\xff" of cluster "c" is not valid UTF-8)"},
      {[](Config& c) { c.Clusters["c"].Namespaces.push_back({.Name = "n\x81"}); },
       R"(namespace "n\x81" of cluster "c" is not valid UTF-8)"},
      {[](Config& c) { c.Clusters["c"].Namespaces[0].CertificateAuthority = "/ca\xff.pem"; },
       R"(certificate authority "/ca\xff.pem" of namespace "a" of cluster "c" is not valid UTF-8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Config config = clusterConfig({"a"});
    config.Path = dir_ / "new/config";
    c.spoil(config);
    testing::MemoryFs fs;
    auto saved = config.SaveConfig(fs);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Message(), "config error: " + c.error);
    EXPECT_TRUE(fs.ops.empty());
    // The directory `new` is missing beforehand, so its absence now shows that the texts are
    // checked before any directory is created.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "new"));
  }
  // Certificate data is bytes, and written as base64: any byte is fine there.
  Config config = clusterConfig({"a"});
  // These two bytes are not UTF-8 either, yet they are saved as `/4A=` and come back unchanged.
  config.Clusters["c"].Namespaces[0].CertificateAuthorityData = "\xff\x80";
  config.Path = dir_ / "config";
  ASSERT_TRUE(config.SaveConfig());
  auto reloaded = LoadConfig(config.Path);
  ASSERT_TRUE(reloaded);
  expectSameContent(*reloaded, config);
}

TEST_F(ConfigSaveTest, SavingThroughASymlinkUpdatesItsTarget) {
  WriteFile(dir_ / "real/config", "currentContext: old\n", 0640);
  std::filesystem::create_symlink(dir_ / "real/config", dir_ / "link");
  Config config = clusterConfig({});
  config.Path = dir_ / "link";
  ASSERT_TRUE(config.SaveConfig());
  // Renaming a temporary file onto the link's own path would replace the link with a regular file
  // and leave the target old. The link has to be resolved first, and the mode kept is that of the
  // target.
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link"));
  EXPECT_NE(ReadFile(dir_ / "real/config").find("currentContext: ctx\n"), std::string::npos);
  EXPECT_EQ(modeOf(dir_ / "real/config"), 0640);
}

TEST_F(ConfigSaveTest, FailuresUseTheConfigErrorTexts) {
  WriteFile(dir_ / "file", "x");
  Config config = NewConfig();
  // A regular file stands where a directory is needed, so the save stops at creating the directory
  // and has no file to write yet.
  config.Path = dir_ / "file/sub/config";
  auto noDir = config.SaveConfig();
  ASSERT_FALSE(noDir);
  EXPECT_EQ(noDir.error().Message(), "config error: failed to create config dir " +
                                         (dir_ / "file/sub") + ", mkdir " + (dir_ / "file/sub") +
                                         ": not a directory");

  // Here the parent exists and the target is itself a directory, so the failure comes one step
  // later and the message names the open.
  std::filesystem::create_directories(dir_ / "isdir");
  config.Path = dir_ / "isdir";
  auto noFile = config.SaveConfig();
  ASSERT_FALSE(noFile);
  EXPECT_EQ(noFile.error().Message(), "config error: failed to write config file, " +
                                          (dir_ / "isdir") + " open " + (dir_ / "isdir") +
                                          ": is a directory");
}

}  // namespace
}  // namespace vqctl::pkg
