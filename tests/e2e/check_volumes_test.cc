// `vqctl check-volumes` against the fake server, with a fake `df` first on the search path: what
// each mount situation reports, the probe's argument list whatever the server's paths hold, the
// table and JSON, and the final failure when no volume is set aside for virtual environments.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/command_fixture.h"

namespace vqctl::testing {
namespace {

// Expected on stderr whenever no listed volume has the label allow-venv with exactly the value
// true, even if its mounts are in order.
const std::string kNoVenvError =
    "Error: no valid volumes with the 'allow-venv' flag set. The cluster sysadmin must configure "
    "one using cluster-volumes.sh on the management node\n";

// The server is always nfs-01, so a case chooses between same and different server through the
// source that its fake df prints. Without labels the volume has none of the flags set, and the
// command ends with kNoVenvError.
pbv1::Volume nfsVolume(const std::string& name, const std::string& serverPath,
                       const std::string& containerPath,
                       std::map<std::string, std::string> labels = {}) {
  pbv1::Volume volume;
  volume.mutable_meta()->set_name(name);
  volume.mutable_meta()->mutable_labels()->insert(labels.begin(), labels.end());
  volume.mutable_nfs()->set_server("nfs-01");
  volume.mutable_nfs()->set_server_path(serverPath);
  volume.mutable_nfs()->set_container_path(containerPath);
  return volume;
}

// A shell command to use as the body of installDf: a header line, then `line` as one mount entry.
// The doubled backslashes leave the \n for the shell's printf to expand. `line` is passed through
// %s, so a percent sign in it is harmless, but it stands in single quotes and so must not hold one
// itself.
std::string dfSays(const std::string& line) {
  return "printf 'Type Filesystem      Mounted on\\n%s\\n' '" + line + "'";
}

// Each test gets its own directory, with bin as the whole search path and mnt for the mount
// points. A test that installs no df therefore has none at all, whatever the machine running it
// offers.
class CheckVolumesTest : public CommandFixture {
 protected:
  CheckVolumesTest() : path_("PATH", machine_ / "bin") {
    std::filesystem::create_directories(machine_ / "bin");
    std::filesystem::create_directories(machine_ / "mnt");
  }

  // The fake df logs its arguments one a line, then runs `body`; it uses shell built-ins only, as
  // the search path holds nothing else.
  void installDf(const std::string& body) const {
    // The log is opened for appending, so several df runs within one command line up in the order
    // they ran. Arguments are logged before `body` runs, so even a body that exits with an error
    // leaves its arguments behind. The script names its shell by absolute path because the search
    // path holds no sh, and it needs mode 0755 to be executable.
    machine_.Write(
        "bin/df",
        "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + machine_ / "df-args" + "'\n" + body + "\n", 0755);
  }
  // A missing log means that df never ran; it reads as the empty string, so a test can compare
  // with "" for that.
  std::string dfArgs() const {
    return std::filesystem::exists(machine_ / "df-args") ? machine_.Read("df-args") : "";
  }
  // The name goes into the path unchanged, so blanks, quotes and shell characters end up in a real
  // directory that the command can find.
  std::string mountDir(const std::string& name) const {
    std::filesystem::create_directories(machine_ / ("mnt/" + name));
    return machine_ / ("mnt/" + name);
  }
  void serveVolumes(const std::vector<pbv1::Volume>& volumes) {
    pbv1::VolumeList list;
    for (const auto& volume : volumes)
      *list.add_items() = volume;
    serveRaw(list.SerializeAsString());
  }
  // The reply claims to be protobuf whatever `raw` holds, so a test can send bytes that do not
  // decode and still reach the command's decoding step.
  void serveRaw(const std::string& raw) {
    pbctl::GetResponse reply;
    reply.set_type("volumes");
    reply.set_content_type(pbctl::PROTOBUF_METHOD);
    reply.set_raw(raw);
    server_.Answer(methods::kGet, reply);
  }

  // Must stay declared before path_, which is initialised from it: members are built in
  // declaration order.
  TempDir machine_;
  ScopedEnv path_;
};

// What the fake df logs for one run. The "--" ends the options, so that a path such as -h is taken
// as a path; tests with several volumes join one such block for each.
std::string dfArgsFor(const std::string& path) {
  return "--output=fstype\n--output=source\n--output=target\n--\n" + path + "\n";
}

// The expected JSON for the single volume "v" without labels, which is why the three flags are
// fixed at false. Doubled braces are fmt's way to write one. The strings are inserted without JSON
// escaping, so paths and details passed here must not need any.
std::string jsonOf(const std::string& containerPath, const std::string& serverPath, bool exists,
                   bool valid, const std::string& details) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return fmt::format(
      "[\n  {{\n    \"name\": \"v\",\n    \"serverPath\": \"nfs-01:{}\",\n"
      "    \"containerPath\": \"{}\",\n    \"pathExists\": {},\n    \"validMountDir\": {},\n"
      "    \"allowVenv\": false,\n    \"workdirLogs\": false,\n    \"cachedCompile\": false,\n"
      "    \"details\": \"{}\"\n  }}\n]\n",
      serverPath, containerPath, b(exists), b(valid), details);
}

TEST_F(CheckVolumesTest, EachMountSituationGivesItsVerdict) {
  const std::string mounted = mountDir("data");
  // The link's target is never created. The link itself is there, so the case passes only if the
  // command follows it and reports the path as missing.
  std::filesystem::create_symlink(machine_ / "mnt/gone", machine_ / "mnt/dangling");
  const std::string dangling = machine_ / "mnt/dangling";
  const std::string absent = machine_ / "mnt/absent";
  struct Case {
    std::string what;
    std::string serverPath;
    std::string containerPath;
    std::optional<std::string> df;  // none: no df on the search path
    std::string said;               // diagnostic lines before the output
    bool exists, valid;
    std::string details;
  };
  // Each verdict sentence ends in a blank because the command strings them together: a different
  // server with a different export gives both sentences, one after the other, in the details.
  const std::string plain =
      "Volume and its sub-directories can be passed to ML jobs via "
      "'--mount_dirs " +
      mounted + "'. ";
  const std::string notNfs = "Volume is not NFS mounted from nfs-01:/export/data. ";
  const std::string otherPath = "Volume is mounted from a different server path on the usernode. ";
  // A mount is valid when its server matches and its export is the volume's server path or a
  // directory above it. So /export serves /export/data, but /export/data serves neither
  // /export/data2, which only shares its leading characters, nor /export, which lies above it.
  // When df is missing, fails or cannot be parsed, a diagnostic comes first and the volume counts
  // as not NFS mounted.
  const Case cases[] = {
      {"same server and export", "/export/data", mounted,
       dfSays("nfs4 nfs-01:/export/data " + mounted), "", true, true, plain},
      {"parent export", "/export/data", mounted, dfSays("nfs nfs-01:/export " + mounted), "", true,
       true, plain},
      {"not nfs", "/export/data", mounted, dfSays("ext4 /dev/vda1 /"), "", true, false, notNfs},
      {"another server", "/export/data", mounted, dfSays("nfs4 10.1.2.3:/export/data /mnt"), "",
       true, false, "Volume is mounted from a different server on the usernode. "},
      {"another server and export", "/export/data", mounted, dfSays("nfs4 nfs-02:/srv /mnt"), "",
       true, false, "Volume is mounted from a different server on the usernode. " + otherPath},
      {"another export", "/export/data", mounted, dfSays("nfs4 nfs-01:/export/other /mnt"), "",
       true, false, otherPath},
      {"sibling sharing a prefix", "/export/data2", mounted, dfSays("nfs4 nfs-01:/export/data /m"),
       "", true, false, otherPath},
      {"export below the volume's", "/export", mounted, dfSays("nfs4 nfs-01:/export/data /m"), "",
       true, false, otherPath},
      {"no df", "/export/data", mounted, std::nullopt,
       "Failed to run command for mount information (df " + mounted +
           " ): exec: \"df\": executable file not found in $PATH\n",
       true, false, notNfs},
      {"df fails", "/export/data", mounted, "exit 1",
       "Failed to run command for mount information (df " + mounted + " ): exit status 1\n", true,
       false, notNfs},
      {"df in another language", "/export/data", mounted,
       "printf 'Typ Dateisystem Eingeh\\303\\244ngt auf\\nnfs4 nfs-01:/export/data /m\\n'",
       "Failed to parse mount information for " + mounted + " : 0 input does not match format\n",
       true, false, notNfs},
      {"df says too little", "/export/data", mounted,
       "printf 'Type Filesystem Mounted on\\nnfs4\\n'",
       "Failed to parse mount information for " + mounted + " : 1 unexpected newline\n", true,
       false, notNfs},
      {"path does not exist", "/export/data", absent, dfSays("nfs4 nfs-01:/export/data /"), "",
       false, false, absent + " does not exist on usernode. "},
      {"dangling symbolic link", "/export/data", dangling, dfSays("nfs4 nfs-01:/export/data /"), "",
       false, false, dangling + " does not exist on usernode. "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left: its df, so that the case without one finds none, and its
    // log, which would otherwise grow from case to case. Removing a file that is not there is no
    // error.
    std::filesystem::remove(machine_ / "bin/df");
    std::filesystem::remove(machine_ / "df-args");
    if (c.df)
      installDf(*c.df);
    serveVolumes({nfsVolume("v", c.serverPath, c.containerPath)});
    RunResult r = run({"check-volumes", "-o", "json"});
    // Even the valid mounts end with exit code 1, since the volume has no allow-venv label. The
    // list is still printed in full; the failure goes to stderr only.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, c.said + jsonOf(c.containerPath, c.serverPath, c.exists, c.valid, c.details));
    EXPECT_EQ(r.err, kNoVenvError);
    // A path that does not exist is reported without asking df, so the log stays empty there
    // although df is installed.
    EXPECT_EQ(dfArgs(), c.exists && c.df ? dfArgsFor(c.containerPath) : "");
  }
}

TEST_F(CheckVolumesTest, AServerPathReachesDfAsOneArgumentAndNothingElseRuns) {
  installDf(dfSays("nfs4 nfs-01:/export/data /m"));
  // Names that a shell would split, expand or run. As the log has one argument a line, a split at
  // blanks would show: "a b  c" would add three lines ending in a, b and c instead of one.
  const std::string odd[] = {"a b  c",        "x;touch pwned",    "$(touch pwned)",
                             "`touch pwned`", "'quoted' \"too\"", "*",
                             "tab\there",     "caf\xc3\xa9"};
  std::vector<pbv1::Volume> volumes;
  std::string expectedArgs;
  for (const auto& name : odd) {
    const std::string path = mountDir(name);
    volumes.push_back(nfsVolume("v", "/export/data", path, {{"allow-venv", "true"}}));
    expectedArgs += dfArgsFor(path);
  }
  // Paths relative to the working directory that look like df's own options.
  const std::string cwd = std::filesystem::current_path();
  // The container paths below are relative, so the working directory has to be the one in which
  // directories called -h, --output=size and --version exist; otherwise they would be reported as
  // missing and df would not run.
  std::filesystem::current_path(machine_.Path());
  for (const std::string option : {"-h", "--output=size", "--version"}) {
    std::filesystem::create_directory(machine_ / option);
    volumes.push_back(nfsVolume("v", "/export/data", option, {{"allow-venv", "true"}}));
    expectedArgs += dfArgsFor(option);
  }
  serveVolumes(volumes);
  RunResult r = run({"check-volumes"});
  // Restored before the first ASSERT, which leaves the test when it fails and would keep later
  // tests in a temporary directory.
  std::filesystem::current_path(cwd);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Comparing the whole log checks three things at once: one df run for each volume, in the order
  // of the list, with the path as a single unchanged argument.
  EXPECT_EQ(dfArgs(), expectedArgs);
  EXPECT_FALSE(std::filesystem::exists(machine_ / "pwned"));
  EXPECT_FALSE(std::filesystem::exists(machine_ / "mnt/pwned"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(cwd) / "pwned"));
  EXPECT_EQ(r.out.find("Failed"), std::string::npos) << r.out;
}

TEST_F(CheckVolumesTest, TableListsNfsVolumesThenFailsWithoutAVenvVolume) {
  installDf(dfSays("nfs4 nfs-01:/export/data /m"));
  const std::string data = mountDir("d");
  pbv1::Volume hostPath;
  hostPath.mutable_meta()->set_name("scratch");
  hostPath.mutable_host_path()->set_container_path("/scratch");
  // Has neither an NFS nor a host path source; like the host path volume, it must not appear in
  // the list.
  pbv1::Volume noSource;
  noSource.mutable_meta()->set_name("nothing");
  struct Case {
    std::string what;
    std::vector<pbv1::Volume> volumes;
    std::vector<std::string> flags;
    int exitCode;
    std::string out;
  };
  const std::string header =
      "NAME  SERVER_PATH  CONTAINER_PATH  ALLOW_VENV  VALID_MOUNT_DIR  DETAILS\n";
  // Without NFS volumes the table is its header alone and the JSON is null rather than []. An
  // empty -o means the table. The label's value is compared exactly: "True" gives false, so only
  // volume a makes the last case succeed. Columns are as wide as their longest cell plus two
  // blanks: nfs-01:/export/data has 19 characters, so CONTAINER_PATH starts 21 after SERVER_PATH.
  const Case cases[] = {
      {"only host paths", {hostPath, noSource}, {}, 1, header},
      {"only host paths, json", {hostPath, noSource}, {"-o", "json"}, 1, "null\n"},
      {"nothing at all", {}, {"-o", ""}, 1, header},
      {"a venv volume that is not here still counts",
       {hostPath, nfsVolume("a", "/x", "/nonexistent/vqctl/a", {{"allow-venv", "true"}}),
        nfsVolume("bb", "/export/data", "/nonexistent/vqctl/bb", {{"allow-venv", "True"}})},
       {"ignored-argument"},
       0,
       "NAME  SERVER_PATH          CONTAINER_PATH         ALLOW_VENV  VALID_MOUNT_DIR  DETAILS\n"
       "a     nfs-01:/x            /nonexistent/vqctl/a   true        false            "
       "/nonexistent/vqctl/a does not exist on usernode. \n"
       "bb    nfs-01:/export/data  /nonexistent/vqctl/bb  false       false            "
       "/nonexistent/vqctl/bb does not exist on usernode. \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Forgets the calls of the previous case, so that the count of one below is about this run
    // alone.
    server_.ClearCalls();
    serveVolumes(c.volumes);
    std::vector<std::string> args = {"check-volumes"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = run(args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.exitCode == 0 ? "" : kNoVenvError);
    auto requests = server_.Requests(methods::kGet);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].type(), "volumes");
    EXPECT_EQ(requests[0].accept(), pbctl::PROTOBUF_METHOD);
    EXPECT_EQ(requests[0].name(), "");
    EXPECT_EQ(requests[0].representation(), pbctl::REPRESENTATION_UNSPECIFIED);
    EXPECT_FALSE(requests[0].has_options());
  }
  // The log is never removed in this test, so being empty here means that no case ran df: host
  // paths are not probed, and the NFS paths do not exist.
  EXPECT_EQ(dfArgs(), "");
}

TEST_F(CheckVolumesTest, BadInvocationsAndBadAnswersPrintNoTable) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    bool sent;
  };
  // The last case makes both mistakes and shows their order: the number of arguments is checked
  // before the output format.
  const Case cases[] = {
      {{"check-volumes", "a", "b"},
       "Error: the check-volumes command does not take more than one argument\n",
       false},
      {{"check-volumes", "-o", "yaml"},
       "Error: invalid output format. Valid options are 'table' or 'json'\n",
       false},
      {{"check-volumes", "a", "b", "-o", "yaml"},
       "Error: the check-volumes command does not take more than one argument\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(joined(c.args));
    server_.ClearCalls();
    RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(server_.Calls().empty());
  }

  const std::string undecodable =
      "Error: failed to deserialize response from server: the answer is not an encoded volume "
      "list\n";
  // The 0xFF byte survives serialisation, so the message has a sound structure and only the text
  // of its name is invalid. It must be refused with the same error as bytes that are no message at
  // all.
  pbv1::VolumeList notUtf8;
  *notUtf8.add_items() = nfsVolume("vol-\xff", "/export/data", "/mnt");
  struct Answer {
    std::string what;
    std::optional<std::string> raw;  // none: the call fails
    std::string err;
  };
  // In the first answer each byte has its continuation bit set, so not even the first field tag
  // ends. The failing call's message starts with a blank, which the printed error must not show.
  const Answer answers[] = {
      {"not protobuf", std::string("\xff\xff\xff\xff", 4), undecodable},
      {"a name that is not UTF-8", notUtf8.SerializeAsString(), undecodable},
      {"call fails", std::nullopt, "Error: Volume list unavailable\n"},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.what);
    if (a.raw) {
      serveRaw(*a.raw);
    } else {
      server_.Answer(methods::kGet, std::unexpected(grpc::Status(grpc::StatusCode::INTERNAL,
                                                                 " Volume list unavailable")));
    }
    RunResult r = run({"check-volumes"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, a.err);
  }
}

}  // namespace
}  // namespace vqctl::testing
