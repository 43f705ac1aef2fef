// `vqctl check-volumes`: the cluster's volume list, one local check per NFS volume, a table or
// JSON, and a failure when no volume is set aside for virtual environments.
#include "cmd/check_volumes.h"
#include "cmd/family.h"

#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "json/writer.h"
#include "pkg/factory.h"
#include "pkg/util.h"
#include "render/table.h"
#include "render/write.h"
#include "workflow/appliance/cluster_mgmt/vqctl/resources.pb.h"
#include "workflow/appliance/cluster_mgmt/vqctl/v1/meta.pb.h"

namespace vqctl::cmd {

namespace pb = pkg::pb::vqctl;

namespace {

// Compares the NFS volumes the server lists with what this machine has mounted and reports the
// outcome. Run fetches and decodes the list, wraps the two local checks in a VolumeProbe and
// passes both to checkVolumes, which reaches the machine only through that probe. The results then
// go to the table or JSON writer. The allow-venv requirement is judged last, so the results are
// already printed when the command fails for lack of such a volume.
constexpr const char* kCheckVolumesExample = R"(# List volume validity checks in a table
vqctl check-volumes

# Show volume validity check output in JSON format
vqctl check-volumes -ojson)";

// Used for the help text only. The keys follow the JSON names; the table headings are set
// separately in ShowAsTable, so a renamed column must be changed there too.
const std::vector<std::pair<std::string, std::string>> kColumnHelp = {
    {"name", "Name of the volume"},
    {"serverPath", "NFS server path for this volume"},
    {"containerPath", "Mount path for this volume inside a container"},
    {"pathExists",
     "Boolean to indicate if the containerPath of the volume exists on this usernode (JSON-only)"},
    {"validMountDir",
     "Boolean to indicate if the containerPath of the volume can be passed to --mount_dirs option "
     "for ML jobs"},
    {"allowVenv",
     "Boolean to indicate if this is a volume in which Python virtual environment can be "
     "replicated to get dependency parity"},
    {"details", "Description of validity check results"},
};

// A single argument is accepted and ignored.
const ArgCount kCheckVolumesArgs{
    .Min = 0,
    .Max = 1,
    .Message = "the check-volumes command does not take more than one argument"};

std::string checkVolumesLong() {
  std::string text =
      "Check validity of NFS volumes on the usernode.\n\n"
      "This command helps determine if a volume can be passed to the --mount_dirs option for ML "
      "jobs.\nColumns/Keys:\n";
  // Each key with its colon is padded to 15 characters so that the descriptions line up: "name:"
  // gets ten spaces, "containerPath:" with its 14 characters gets one. A key of 15 letters or more
  // would push its text out of line.
  for (const auto& [key, help] : kColumnHelp)
    text += fmt::format("{:<15}{}\n", key + ":", help);
  return text;
}

// Only the exact text "true" counts; a missing label, "True" or "1" reads as false.
bool labelIsTrue(const pb::v1::ObjectMeta& meta, const std::string& key) {
  auto label = meta.labels().find(key);
  return label != meta.labels().end() && label->second == "true";
}

// The first role that applies names what the volume is for; a plain volume names its path.
std::string validVolumeDetails(const CheckVolumeResult& result) {
  // The order of the tests is the order of precedence: a volume labelled both allow-venv and
  // workdir-logs gets just this text.
  if (result.AllowVenv) {
    return "Appliance workflow can automatically copy Python virtual environments to this volume "
           "to get dependency parity in case of image build job failures.";
  }
  if (result.WorkdirLogs)
    return "Appliance workflow can be configured to write workdir logs to this volume.";
  if (result.CachedCompile)
    return "Appliance workflow can be configured to write cached compile artifacts to this volume.";
  return fmt::format(
      "Volume and its sub-directories can be passed to ML jobs via '--mount_dirs {}'. ",
      result.ContainerPath);
}

// Called for an existing path whose mount failed at least one of the three tests, so the text is
// never empty. Off NFS the other two flags are not consulted; on NFS both differences may be
// reported, and the space ending each sentence keeps them apart.
std::string mountMismatchDetails(const pkg::NfsMountProbe& mount, const std::string& serverPath) {
  if (!mount.OnNfs)
    return fmt::format("Volume is not NFS mounted from {}. ", serverPath);
  std::string details;
  if (!mount.ServerMatches)
    details += "Volume is mounted from a different server on the usernode. ";
  if (!mount.ServerPathMatches)
    details += "Volume is mounted from a different server path on the usernode. ";
  return details;
}

CheckVolumeResult checkNfsVolume(const pb::v1::Volume& volume, const VolumeProbe& probe) {
  const auto& nfs = volume.nfs();
  CheckVolumeResult result;
  result.Name = volume.meta().name();
  // The labels are read before the path is looked at, so a volume missing from this node still
  // carries its roles in the result, and its AllowVenv still counts in checkVolumes.
  result.AllowVenv = labelIsTrue(volume.meta(), "allow-venv");
  result.WorkdirLogs = labelIsTrue(volume.meta(), "workdir-logs");
  result.CachedCompile = labelIsTrue(volume.meta(), "cached-compile");
  result.ContainerPath = nfs.container_path();
  result.ServerPath = nfs.server() + ":" + nfs.server_path();
  // A missing path ends the check here: PathExists and ValidMountDir keep their false defaults and
  // the mount probe is not run.
  if (!probe.PathExists(result.ContainerPath)) {
    result.Details = fmt::format("{} does not exist on usernode. ", result.ContainerPath);
    return result;
  }
  result.PathExists = true;
  const pkg::NfsMountProbe mount =
      probe.CheckNfsMount(nfs.server(), nfs.server_path(), nfs.container_path());
  result.ValidMountDir = mount.OnNfs && mount.ServerMatches && mount.ServerPathMatches;
  // validVolumeDetails reads the role flags and ContainerPath from result, so they must be filled
  // in by now.
  result.Details = result.ValidMountDir ? validVolumeDetails(result)
                                        : mountMismatchDetails(mount, result.ServerPath);
  return result;
}

}  // namespace

CheckedVolumes checkVolumes(const pb::v1::VolumeList& volumes, const VolumeProbe& probe) {
  CheckedVolumes checked;
  for (const auto& volume : volumes.items()) {
    if (!volume.has_nfs())
      continue;
    CheckVolumeResult result = checkNfsVolume(volume, probe);
    checked.HasVenvVolume = checked.HasVenvVolume || result.AllowVenv;
    // result is moved from here, so its AllowVenv flag has to be read on the line above.
    checked.Results.push_back(std::move(result));
  }
  return checked;
}

Status ShowAsTable(const std::vector<CheckVolumeResult>& results, const OutErr& outErr) {
  pb::v1::Table table;
  for (const char* column :
       {"name", "server_path", "container_path", "allow_venv", "valid_mount_dir", "details"})
    table.add_columns()->set_name(column);
  auto boolText = [](bool value) { return value ? "true" : "false"; };
  for (const auto& result : results) {
    auto* row = table.add_rows();
    // The cells must follow the order of the column names above. PathExists, WorkdirLogs and
    // CachedCompile are left to the JSON form. The explicit std::string conversions give the
    // braced list a single element type, without which the loop could not deduce it.
    for (const std::string& cell : {result.Name, result.ServerPath, result.ContainerPath,
                                    std::string(boolText(result.AllowVenv)),
                                    std::string(boolText(result.ValidMountDir)), result.Details})
      row->add_cells(cell);
  }
  return render::DisplayTable(table, {}, outErr);
}

std::string checkResultsAsJson(const std::vector<CheckVolumeResult>& results) {
  if (results.empty())
    return "null";
  // ordered_json keeps the keys in the order written below, where plain nlohmann::json would sort
  // them by name.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& result : results) {
    array.push_back({{"name", result.Name},
                     {"serverPath", result.ServerPath},
                     {"containerPath", result.ContainerPath},
                     {"pathExists", result.PathExists},
                     {"validMountDir", result.ValidMountDir},
                     {"allowVenv", result.AllowVenv},
                     {"workdirLogs", result.WorkdirLogs},
                     {"cachedCompile", result.CachedCompile},
                     {"details", result.Details}});
  }
  return json::WriteJson(array, 2);
}

Status CheckVolumesCmdOptions::Complete(cli::Command&, const cli::Args& args) {
  if (auto st = kCheckVolumesArgs.Check(args); !st)
    return st;
  return {};
}

Status CheckVolumesCmdOptions::Run() {
  pb::GetRequest request;
  request.set_type("volumes");
  // Asks for the protobuf form because the raw bytes of the answer are parsed as a VolumeList
  // below.
  request.set_accept(pb::PROTOBUF_METHOD);
  grpc::ClientContext context;
  pb::GetResponse response;
  if (grpc::Status status = client->Get(&context, request, &response); !status.ok())
    return callFailure(status);
  pb::v1::VolumeList volumes;
  if (!volumes.ParseFromString(response.raw())) {
    return Fail(
        "failed to deserialize response from server: the answer is not an encoded volume list");
  }

  // The probes' diagnostic lines go where the results go, in the order they happen. A probe says
  // one line at most, which names the server's paths: it is shown as PrintableText shows it, so
  // that a path can neither end the line early nor drive the terminal.
  std::ostream& out = outErr->Out();
  // Runs one probe with a stream of its own, prints what it said and hands back its result; a
  // silent probe prints nothing. One closing line feed is taken off before PrintableText and
  // written again after it, so that it is not treated as part of the text.
  auto saying = [&out](const auto& probe) {
    std::ostringstream diagnostics;
    auto result = probe(diagnostics);
    std::string_view line = diagnostics.view();
    if (!line.empty()) {
      if (line.ends_with('\n'))
        line.remove_suffix(1);
      out << pkg::PrintableText(line) << '\n';
    }
    return result;
  };
  // The callbacks capture locals of Run by reference, so the probe must not be used after Run
  // returns. checkVolumes calls it while running and does not keep it.
  const VolumeProbe probe{
      .PathExists =
          [&](const std::string& path) {
            return saying([&](std::ostream& said) { return pkg::PathExists(path, said); });
          },
      .CheckNfsMount =
          [&](const std::string& server, const std::string& serverPath,
              const std::string& mountPath) {
            return saying([&](std::ostream& said) {
              return pkg::CheckNfsMount(server, serverPath, mountPath, said);
            });
          }};
  const CheckedVolumes checked = checkVolumes(volumes, probe);

  // Any format other than Json gives the table. The line feed is added here because the JSON text
  // comes without one.
  Status shown = Output == render::FormatKind::Json
                     ? render::WriteOut(outErr->Out(), checkResultsAsJson(checked.Results) + "\n")
                     : ShowAsTable(checked.Results, *outErr);
  if (!shown)
    return shown;
  if (!checked.HasVenvVolume) {
    return Fail(
        "no valid volumes with the 'allow-venv' flag set. The cluster sysadmin must configure one "
        "using cluster-volumes.sh on the management node");
  }
  return {};
}

std::unique_ptr<cli::Command> NewCheckVolumesCmd(CmdCtx& cmdCtx) {
  auto cmd =
      std::make_unique<cli::Command>("check-volumes", "Check volume validity on this usernode");
  cmd->Long = checkVolumesLong();
  cmd->Example = cli::Indent(kCheckVolumesExample);
  auto opts = std::make_shared<CheckVolumesCmdOptions>(cmdCtx);
  opts->BindOutput(*cmd, {.Default = "table",
                          .Help = "Output format. One of table or json",
                          .Offered = {"table", "json"},
                          .BeforeTheCall = AcceptOnly(
                              {"", "table", "json"},
                              "invalid output format. Valid options are 'table' or 'json'")});
  // The output and client steps stand between Complete and Run because Run reads Output and calls
  // through client.
  Attach(*cmd, opts, {Step::Complete, Step::Output, Step::Client, Step::Run});
  SetDefaults(*cmd);
  return cmd;
}

}  // namespace vqctl::cmd
