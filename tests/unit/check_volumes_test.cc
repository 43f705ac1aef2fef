// The verdict on each NFS volume from what this machine has mounted, and the JSON of the results.
#include "cmd/check_volumes.h"

#include <gtest/gtest.h>

#include <map>

namespace vqctl::cmd {
namespace {

namespace v1 = pkg::pb::vqctl::v1;

// Tests checkVolumes and checkResultsAsJson without looking at real mounts. Volume lists are built
// in memory, and FakeMachine supplies the VolumeProbe callbacks, answering from a map and logging
// the mount queries it receives. One test runs a table of single-volume cases, another mixes kinds
// of volume in one list, and the last compares the JSON as exact text.
v1::Volume nfsVolume(const std::string& name, std::map<std::string, std::string> labels,
                     const std::string& containerPath) {
  v1::Volume volume;
  volume.mutable_meta()->set_name(name);
  volume.mutable_meta()->mutable_labels()->insert(labels.begin(), labels.end());
  volume.mutable_nfs()->set_server("srv");
  volume.mutable_nfs()->set_server_path("/export/data");
  volume.mutable_nfs()->set_container_path(containerPath);
  return volume;
}

// Paths in `mounts` exist and are mounted as given; every other path is absent.
struct FakeMachine {
  // Keyed by the volume's container path.
  std::map<std::string, pkg::NfsMountProbe> mounts;
  // One "server serverPath mountPath" entry for each mount query, in call order.
  std::vector<std::string> probed;

  // Both callbacks capture `this`, so the machine must stay alive and in place while the probe is
  // used. They read `mounts` when called, so entries added after Probe() count too.
  VolumeProbe Probe() {
    return {.PathExists = [this](const std::string& path) { return mounts.contains(path); },
            .CheckNfsMount =
                [this](const std::string& server, const std::string& serverPath,
                       const std::string& mountPath) {
                  probed.push_back(server + " " + serverPath + " " + mountPath);
                  // at() throws for a path not in the map, so querying the mount of an absent path
                  // fails the test instead of returning a made-up answer.
                  return mounts.at(mountPath);
                }};
  }
};

TEST(CheckVolumesTest, DetailsSayWhyAVolumeCanOrCannotBeMounted) {
  // As the cases show, the three values of a mount probe are, in order: NFS mounted, same server
  // path, same server.
  struct Case {
    std::string what;
    std::map<std::string, std::string> labels;
    std::optional<pkg::NfsMountProbe> mount;  // none: the path does not exist here
    bool valid;
    std::string details;
  };
  // Expected when no usage label is exactly "true". The trailing space belongs to the text;
  // messages ending that way can be joined, as in the "other server and export" case.
  const std::string plain =
      "Volume and its sub-directories can be passed to ML jobs via "
      "'--mount_dirs /mnt/v'. ";
  const std::string venv =
      "Appliance workflow can automatically copy Python virtual environments to this volume to "
      "get dependency parity in case of image build job failures.";
  // A mount that is not NFS gives one message whatever the other two values say, while a wrong
  // server and a wrong path are each reported. For valid volumes a single usage text is expected:
  // venv wins over logs, and logs over cache.
  const Case cases[] = {
      {"absent", {}, std::nullopt, false, "/mnt/v does not exist on usernode. "},
      {"not nfs",
       {},
       pkg::NfsMountProbe{false, false, false},
       false,
       "Volume is not NFS mounted from srv:/export/data. "},
      {"not nfs, names match",
       {},
       pkg::NfsMountProbe{false, true, true},
       false,
       "Volume is not NFS mounted from srv:/export/data. "},
      {"other server",
       {},
       pkg::NfsMountProbe{true, true, false},
       false,
       "Volume is mounted from a different server on the usernode. "},
      {"other server and export",
       {},
       pkg::NfsMountProbe{true, false, false},
       false,
       "Volume is mounted from a different server on the usernode. Volume is mounted from a "
       "different server path on the usernode. "},
      {"other export",
       {},
       pkg::NfsMountProbe{true, false, true},
       false,
       "Volume is mounted from a different server path on the usernode. "},
      {"valid", {}, pkg::NfsMountProbe{true, true, true}, true, plain},
      {"valid venv and logs",
       {{"allow-venv", "true"}, {"workdir-logs", "true"}},
       pkg::NfsMountProbe{true, true, true},
       true,
       venv},
      {"valid logs and cache",
       {{"workdir-logs", "true"}, {"cached-compile", "true"}},
       pkg::NfsMountProbe{true, true, true},
       true,
       "Appliance workflow can be configured to write workdir logs to this volume."},
      {"valid cache",
       {{"cached-compile", "true"}},
       pkg::NfsMountProbe{true, true, true},
       true,
       "Appliance workflow can be configured to write cached compile artifacts to this volume."},
      {"labels are exact",
       {{"allow-venv", "True"}, {"workdir-logs", "yes"}},
       pkg::NfsMountProbe{true, true, true},
       true,
       plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMachine machine;
    // Without an entry PathExists answers false, which is how the "absent" case arises.
    if (c.mount)
      machine.mounts["/mnt/v"] = *c.mount;
    v1::VolumeList list;
    *list.add_items() = nfsVolume("v", c.labels, "/mnt/v");
    const CheckedVolumes checked = checkVolumes(list, machine.Probe());
    // ASSERT stops here on a wrong count, before the index below could run past the end.
    ASSERT_EQ(checked.Results.size(), 1u);
    const CheckVolumeResult& r = checked.Results[0];
    EXPECT_EQ(r.Name, "v");
    EXPECT_EQ(r.ServerPath, "srv:/export/data");
    EXPECT_EQ(r.ContainerPath, "/mnt/v");
    EXPECT_EQ(r.PathExists, c.mount.has_value());
    EXPECT_EQ(r.ValidMountDir, c.valid);
    EXPECT_EQ(r.Details, c.details);
    // contains() guards at(), which throws on a missing key. "True" in the last case must give
    // false.
    EXPECT_EQ(r.AllowVenv, c.labels.contains("allow-venv") && c.labels.at("allow-venv") == "true");
    EXPECT_EQ(r.WorkdirLogs,
              c.labels.contains("workdir-logs") && c.labels.at("workdir-logs") == "true");
    // An existing path is queried exactly once, with server, export and container path in that
    // order; an absent one must not be queried at all.
    EXPECT_EQ(machine.probed, c.mount ? std::vector<std::string>{"srv /export/data /mnt/v"}
                                      : std::vector<std::string>{});
  }
}

// Five volumes go in and three results come out, in list order: the host path volume and the one
// without a source are skipped. HasVenvVolume is true because of "a", although its path is absent.
TEST(CheckVolumesTest, OnlyNfsVolumesAreCheckedAndAnyVenvLabelCounts) {
  FakeMachine machine;
  machine.mounts["/mnt/b"] = {false, false, false};
  v1::VolumeList list;
  list.add_items()->mutable_host_path()->set_container_path("/scratch");
  list.add_items()->mutable_meta()->set_name("no-source");
  *list.add_items() = nfsVolume("a", {{"allow-venv", "true"}}, "/mnt/a");  // absent here
  *list.add_items() = nfsVolume("b", {}, "/mnt/b");
  // Calling mutable_nfs() is enough to mark the NFS source as present, so this volume is checked
  // with every string empty.
  list.add_items()->mutable_nfs();  // no metadata at all
  const CheckedVolumes checked = checkVolumes(list, machine.Probe());
  EXPECT_TRUE(checked.HasVenvVolume);
  ASSERT_EQ(checked.Results.size(), 3u);
  EXPECT_EQ(checked.Results[0].Name, "a");
  EXPECT_EQ(checked.Results[1].Name, "b");
  EXPECT_EQ(checked.Results[2].Name, "");
  // Server and path are joined with a colon, so two empty strings leave just ":".
  EXPECT_EQ(checked.Results[2].ServerPath, ":");
  // The message starts with the container path; an empty one leaves the leading space.
  EXPECT_EQ(checked.Results[2].Details, " does not exist on usernode. ");

  // The same label on a host path volume must not set HasVenvVolume, since the volume is not NFS.
  v1::VolumeList venvOnHostPath;
  auto* hostPath = venvOnHostPath.add_items();
  (*hostPath->mutable_meta()->mutable_labels())["allow-venv"] = "true";
  hostPath->mutable_host_path()->set_container_path("/venv");
  const CheckedVolumes none = checkVolumes(venvOnHostPath, machine.Probe());
  EXPECT_FALSE(none.HasVenvVolume);
  EXPECT_TRUE(none.Results.empty());
}

TEST(CheckVolumesTest, JsonHasTheNineKeysInOrderOrIsNull) {
  // An empty list is written as null, not as [].
  EXPECT_EQ(checkResultsAsJson({}), "null");
  const CheckVolumeResult result{.Name = "a<b",
                                 .ServerPath = "srv:/e",
                                 .ContainerPath = "/mnt/\xff",
                                 .PathExists = true,
                                 .ValidMountDir = false,
                                 .AllowVenv = true,
                                 .WorkdirLogs = false,
                                 .CachedCompile = true,
                                 .Details = "x. "};
  // Because whole strings are compared, key order, the two-space indentation and the lack of a
  // final newline are all fixed here.
  EXPECT_EQ(checkResultsAsJson({result}),
            "[\n"
            "  {\n"
            "    \"name\": \"a\\u003cb\",\n"
            "    \"serverPath\": \"srv:/e\",\n"
            "    \"containerPath\": \"/mnt/\\ufffd\",\n"
            "    \"pathExists\": true,\n"
            "    \"validMountDir\": false,\n"
            "    \"allowVenv\": true,\n"
            "    \"workdirLogs\": false,\n"
            "    \"cachedCompile\": true,\n"
            "    \"details\": \"x. \"\n"
            "  }\n"
            "]");
}

}  // namespace
}  // namespace vqctl::cmd
