// `vqctl session update`: a change of redundancy sessions, user labels or auto node labels on
// its own, or a change of capabilities, previewed by a dry run and applied as the previewed
// resource set once the administrator confirms it.
#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/family.h"
#include "cmd/session.h"
#include "pkg/factory.h"
#include "pkg/prompts.h"
#include "pkg/util.h"
#include "render/write.h"

namespace vqctl::cmd {

namespace {

constexpr const char* kUpdateLong =
    "Sets the session's desired capabilities, completely replacing the previous request with the "
    "updated request.\nThe arguments passed in to session update are minimums so the appliance "
    "may grant more resources than requested.";

constexpr const char* kUpdateExample = R"(# update session
vqctl session update qa-test \
  --system-count 4 \
  --large-memory-rack-count 1 \
  --xlarge-memory-rack-count 1 \
  --parallel-compile-count 3 \
  --parallel-execute-count 3

# update redundancy sessions, note: redundancy can't be updated together with other session level resources
vqctl session update qa-test --redundancy-sessions=session1,session2

# remove redundancy sessions, note: redundancy can't be updated together with other session level resources
vqctl session update qa-test --redundancy-sessions=""

# release all the session's resources without a confirmation prompt
vqctl session update qa-test --system-count=0 -y

# update labels on a session
vqctl session update qa-test --labels no-val=,key=value,remove-)";

constexpr const char* kEmptyAutoNodeLabels =
    "--auto-node-labels cannot be set to empty: the server would take the update for a release of "
    "all of the session's resources";

// This text is written out as it stands, so it carries its own line end. It is the whole output
// when the dry run summary comes back empty.
constexpr const char* kNothingToDo =
    "No resource changes will occur as a result of this request. Nothing to do\n";

using Names = google::protobuf::RepeatedPtrField<std::string>;
using ResourceList = const Names& (pbadm::SessionResources::*)() const;
using MutableResourceList = Names* (pbadm::SessionResources::*)();

// Holds pointers to the generated getter and mutable getter of one list, so a single table drives
// both the comparison in resourceLines and the filling of empty lists in applyRequest. The label
// is singular because the summary appends the "s" itself.
struct ResourceField {
  const char* label;
  ResourceList names;
  MutableResourceList mutableNames;
};

// The lists a dry run previews and a confirmed apply sets, in the order of the summary.
constexpr ResourceField kResourceFields[] = {
    {"system", &pbadm::SessionResources::systems, &pbadm::SessionResources::mutable_systems},
    {"nodegroup", &pbadm::SessionResources::nodegroups,
     &pbadm::SessionResources::mutable_nodegroups},
    {"coordinator node", &pbadm::SessionResources::coordinator_nodes,
     &pbadm::SessionResources::mutable_coordinator_nodes},
    {"activation node", &pbadm::SessionResources::activation_nodes,
     &pbadm::SessionResources::mutable_activation_nodes},
    {"brelix node", &pbadm::SessionResources::brelix_nodes,
     &pbadm::SessionResources::mutable_brelix_nodes},
    {"inference driver node", &pbadm::SessionResources::inference_driver_nodes,
     &pbadm::SessionResources::mutable_inference_driver_nodes},
};

// One count compared between the current and the previewed spec. A capability without an entry in
// the table below never reaches the summary, so a change in that alone would read as nothing to
// do.
struct CapabilityField {
  const char* label;
  uint32_t (pbadm::SessionResourceSpec::*count)() const;
};

constexpr CapabilityField kCapabilityFields[] = {
    {"parallel compile limit", &pbadm::SessionResourceSpec::parallel_compile_count},
    {"parallel execute limit", &pbadm::SessionResourceSpec::parallel_execute_count},
    {"large memory rack count", &pbadm::SessionResourceSpec::large_memory_rack_count},
    {"xlarge memory rack count", &pbadm::SessionResourceSpec::xlarge_memory_rack_count},
};

std::vector<std::string> namesOf(const Names& names) {
  return {names.begin(), names.end()};
}

std::string printableList(const std::vector<std::string>& names) {
  std::vector<std::string> shown;
  for (const auto& name : names)
    shown.push_back(pkg::PrintableText(name));
  return fmt::format("{}", fmt::join(shown, ","));
}

std::vector<std::string> capabilityLines(const pbadm::SessionResourceSpec& before,
                                         const pbadm::SessionResourceSpec& after) {
  std::vector<std::string> lines;
  for (const auto& field : kCapabilityFields) {
    const uint32_t was = (before.*field.count)();
    const uint32_t will = (after.*field.count)();
    // The direction is found by comparing, not by subtracting, because the counts are unsigned and
    // a decrease would wrap around. A change from 4 to 2 gives "large memory rack count decreases
    // from 4 to 2"; equal counts give no line.
    if (will != was) {
      lines.push_back(fmt::format("{} {} from {} to {}", field.label,
                                  will < was ? "decreases" : "increases", was, will));
    }
  }
  return lines;
}

// The lines of added and removed names, and how many names change.
std::pair<std::vector<std::string>, size_t> resourceLines(const pbadm::SessionResources& before,
                                                          const pbadm::SessionResources& after) {
  std::vector<std::string> lines;
  size_t changes = 0;
  for (const auto& field : kResourceFields) {
    auto diff = pkg::ArrayDiff(namesOf((before.*field.names)()), namesOf((after.*field.names)()));
    if (!diff.Added.empty()) {
      lines.push_back(fmt::format("{} {}s added: {}", diff.Added.size(), field.label,
                                  printableList(diff.Added)));
    }
    if (!diff.Removed.empty()) {
      lines.push_back(fmt::format("{} {}s removed: {}", diff.Removed.size(), field.label,
                                  printableList(diff.Removed)));
    }
    // Additions and removals both count, so swapping one system for another is two changes. The
    // caller takes zero to mean that the resource lists are the same.
    changes += diff.Added.size() + diff.Removed.size();
  }
  return {std::move(lines), changes};
}

// Exactly the previewed set; a list the preview shows empty is sent as the one-empty-name marker,
// since an empty list would leave that kind of resource as it is.
pbadm::UpdateSessionRequest applyRequest(const std::string& name, const pbadm::Session& dryRun,
                                         bool suppressAffinityErrors) {
  pbadm::UpdateSessionRequest request;
  request.set_name(name);
  auto* spec = request.mutable_spec();
  spec->set_update_mode(pbadm::DEBUG_SET);
  // Entry 0 of the update history holds the resource lists and is read here without a check. The
  // reply must therefore have passed summarizeDryRunResult first, which refuses any history that
  // doesn't have exactly two entries.
  auto* resources = spec->mutable_resources();
  *resources = dryRun.state().update_history(0).spec().resources();
  for (const auto& field : kResourceFields) {
    // Add() without an argument appends one empty string, which is the marker. Lists that already
    // have names stay as they were copied.
    if ((resources->*field.mutableNames)()->empty())
      (resources->*field.mutableNames)()->Add();
  }
  // The spec is built anew rather than copied from the user's request, so this option has to be
  // carried over by hand.
  spec->set_suppress_affinity_errors(suppressAffinityErrors);
  return request;
}

// Refuses a change meant to stand alone when another flag of the session's resources was given;
// otherwise sends it. The flags that change nothing in the session (the configuration, the
// namespace, the log and debug levels, the output format, -y) do not count: a node with access to
// several namespaces needs -n on every command.
Status singleFlagUpdateOnly(std::string_view flagName, cli::Command& command,
                            sessionCmdCtx& sessionCtx,
                            const std::vector<const cli::Flag*>& resources,
                            const pbadm::UpdateSessionRequest& request) {
  std::string other;
  command.VisitChanged([&](const cli::Flag& flag) {
    if (flag.Name != flagName && std::ranges::find(resources, &flag) != resources.end())
      other = flag.Name;
  });
  if (!other.empty())
    return Failf("can't update '{}' while modifying other resource of '{}'", flagName, other);
  return sessionCtx.handleProtoOutput([&] { return sessionCtx.updateSession(request); });
}

// How Run sends the request: SingleFlag after checking that no other flag was given, Direct
// without any preview, and DryRun through preview, question and apply. Complete makes the choice.
enum class UpdateWay { SingleFlag, Direct, DryRun };

struct sessionUpdateCmdOptions : sessionCmdCtx {
  explicit sessionUpdateCmdOptions(CmdCtx& ctx) : sessionCmdCtx(ctx) {
    Utf8Texts = {{"--redundancy-sessions", &flags.RedundancySessions},
                 {"--labels", &flags.Labels},
                 {"--auto-node-labels", &flags.AutoNodeLabels}};
  }
  sessionSetResourceSpecFlags flags;
  // The flags that `flags` registers: the only ones a single-flag way counts as other resources.
  std::vector<const cli::Flag*> resourceFlags;
  bool NoConfirm = false;

  // Not owned. Run needs it to visit the changed flags and to read the answer from standard input.
  cli::Command* command = nullptr;
  pbadm::UpdateSessionRequest request;
  UpdateWay way = UpdateWay::DryRun;
  // The flag's name without dashes, as VisitChanged reports it. It is set only when the way is
  // SingleFlag.
  std::string singleFlag;

  Status Complete(cli::Command& cmd, const cli::Args& args) {
    if (auto st = requireAdmin("update"); !st)
      return st;
    command = &cmd;
    // There is always a first argument here because the command's ArgsValidator asks for the name.
    // The spec is filled for every kind of update; no later step adds the auto node labels, so
    // they can reach the request only through toSessionSpec.
    request.set_name(args[0]);
    *request.mutable_spec() = flags.toSessionSpec();
    // The test is whether the flag was given, not whether it has text, because an explicit empty
    // value is the way to remove the redundancy sessions. The first stand-alone flag found here
    // decides the way; a second one is refused later, in singleFlagUpdateOnly.
    if (isGiven(flags.RedundancySessions)) {
      (*request.mutable_properties())[kAssignedRedundancyKey] =
          withoutSpaces(flags.RedundancySessions);
      return standAlone("redundancy-sessions");
    }
    if (!flags.Labels.empty()) {
      // A label text that can't be parsed ends the command here, before anything is sent.
      auto operations = labelOperations(flags.Labels);
      if (!operations)
        return std::unexpected(operations.error());
      request.mutable_user_label_operations()->Add(operations->begin(), operations->end());
      return standAlone("labels");
    }
    if (isGiven(flags.AutoNodeLabels)) {
      // An empty list is not on the wire, so the request would read as zero counts: a release
      // of every resource the session holds.
      if (flags.AutoNodeLabels.empty())
        return Fail(kEmptyAutoNodeLabels);
      return standAlone("auto-node-labels");
    }
    // Only a change of capabilities gets this far. With -y the requested counts are sent as they
    // are, so no resource list is shown beforehand.
    way = NoConfirm ? UpdateWay::Direct : UpdateWay::DryRun;
    return {};
  }

  Status Run() {
    switch (way) {
      case UpdateWay::SingleFlag:
        return singleFlagUpdateOnly(singleFlag, *command, *this, resourceFlags, request);
      case UpdateWay::Direct:
        return handleProtoOutput([this] { return updateSession(request); });
      case UpdateWay::DryRun:
        break;
    }
    return previewAndApply();
  }

 private:
  // Only records the choice and reports success, so that Complete can return it directly. Other
  // flags are looked for when Run calls singleFlagUpdateOnly.
  Status standAlone(std::string flagName) {
    way = UpdateWay::SingleFlag;
    singleFlag = std::move(flagName);
    return {};
  }

  Status previewAndApply() {
    pbadm::UpdateSessionRequest dryRun;
    dryRun.set_name(request.name());
    *dryRun.mutable_spec() = request.spec();
    dryRun.mutable_spec()->set_update_mode(pbadm::SET_RESOURCE_SPEC_DRYRUN);
    auto preview = updateSession(dryRun);
    if (!preview)
      return std::unexpected(pkg::FormatGrpcError(preview.error()));
    auto summary = summarizeDryRunResult(*preview);
    if (!summary)
      return std::unexpected(summary.error());
    if (summary->empty())
      return render::WriteOut(outErr->Out(), kNothingToDo);
    if (auto st = render::WriteOut(outErr->Out(), *summary); !st)
      return st;
    // The summary must be on screen before the question that asks about it.
    outErr->Out().flush();
    if (!pkg::GetUserConfirm(command->InOrStdin(), outErr->Err()))
      return {};
    const auto apply = applyRequest(request.name(), *preview, flags.SuppressAffinityErrors);
    return handleProtoOutput([&] { return updateSession(apply); });
  }
};

}  // namespace

// Reads the two history entries by position: 0 holds the resulting resource lists, 1 the estimated
// capabilities. They are compared with the session's current state, and an empty string means that
// neither differs.
Result<std::string> summarizeDryRunResult(const pbadm::Session& reply) {
  const auto& history = reply.state().update_history();
  // Without the current capabilities the summary would compare against zeros and misstate the
  // change, so such a reply is refused like any other malformed one.
  if (history.size() != 2 || !history[1].spec().has_resource_spec() ||
      !history[0].spec().has_resources() || !reply.state().has_current_resource_spec()) {
    return Fail("server returned an invalid dry run response, aborting");
  }
  const auto capabilities =
      capabilityLines(reply.state().current_resource_spec(), history[1].spec().resource_spec());
  const std::string capabilityText =
      capabilities.empty()
          ? ""
          : fmt::format("Update will result in the estimated resource capabilities changes:\n  {}",
                        fmt::join(capabilities, "\n  "));
  const auto [lines, changes] =
      resourceLines(reply.state().resources(), history[0].spec().resources());
  // Without changed names only the capability part remains, and with neither part the result must
  // be truly empty, because previewAndApply tests for that. The line end is therefore added only
  // when there is text.
  if (changes == 0)
    return capabilityText.empty() ? "" : capabilityText + "\n";
  // With no capability change and one added system s1, the text is an empty line, then "Update
  // will result in the following 1 resource changes:", then "1 systems added: s1" indented by two
  // spaces.
  return fmt::format("{}\nUpdate will result in the following {} resource changes:\n  {}\n",
                     capabilityText, changes, fmt::join(lines, "\n  "));
}

std::unique_ptr<cli::Command> newSessionUpdateCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("update NAME", "update an existing session");
  cmd->Long = kUpdateLong;
  cmd->Example = cli::Indent(kUpdateExample);
  auto opts = std::make_shared<sessionUpdateCmdOptions>(cmdCtx);
  opts->bind(*cmd);
  const size_t before = cmd->Flags().All().size();
  opts->flags.bind(*cmd, false);
  for (size_t i = before; i < cmd->Flags().All().size(); ++i)
    opts->resourceFlags.push_back(cmd->Flags().All()[i].get());
  cmd->Flags().Bool(&opts->NoConfirm, "no-confirm", 'y', false,
                    "Skip confirmation prompt and immediately apply the change");
  cmd->ArgsValidator = RequireNameArg(kSessionHelpHint);
  Attach(*cmd, opts, kSessionSteps);
  return cmd;
}

}  // namespace vqctl::cmd
