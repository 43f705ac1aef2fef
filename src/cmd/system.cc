// The `system` group: status updates of systems and ports (management nodes only) and the event
// list.
#include "cmd/system.h"
#include "cmd/family.h"

#include <fmt/format.h>

#include "pkg/times.h"
#include "pkg/util.h"
#include "render/table.h"
#include "render/write.h"
#include "workflow/appliance/cluster_mgmt/vqadm/system.pb.h"

namespace vqctl::cmd {

namespace pb = pkg::pb;

namespace {

// Builds the `system` command tree and carries out its two leaf commands, the status update and
// the event list. Each leaf owns an options struct whose fields the flags write into, and the
// steps handed to Attach then check those fields, build a request and send it through the struct's
// client. The update uses the admin service and prints the message of the reply as one line. The
// event list fills its request in Complete, so Run only sends it and hands the events to the table
// function.
constexpr const char* kSystemExample = R"(
# Update system "system-001" as unhealthy with a message
vqctl system update --name=system-001 --state=error --note="System hang detected" --user=admin
)";

// The system is named by --name only (a positional argument is ignored), so the examples show it.
constexpr const char* kUpdateExample =
    R"(# Update system "system-001" as unhealthy with a message
vqctl system update --name=system-001 --state=error --note="System hang detected" --user=admin

# Update system "system-001" as ok
vqctl system update --name=system-001 --state=ok

# Update system "system-001" port "n01" as unhealthy with a message
vqctl system update --name=system-001 --port=n01 --state=error --note="Port unhealthy" --user=admin

# Update system "system-001" port "n01" as ok
vqctl system update --name=system-001 --port=n01 --state=ok)";

constexpr const char* kListEventsExample = R"(# List all system events for system "system-001"
vqctl system events list --name=system-001

# List system stall events for system "system-001" and hostname "host-001"
vqctl system events list --name=system-001 --hostname=host-001 --type=stall

# List system state change events for hostname "system-001" for specific date
vqctl system events list --hostname=system-001 --type=state-change --start-time=2025-01-01T00:00:00Z --end-time=2025-01-02T00:00:00Z)";

// The parser, its error text and the --type help all use these two strings, so the accepted values
// and the documented ones cannot drift apart.
constexpr const char* kStallType = "stall";
constexpr const char* kStateChangeType = "state-change";
constexpr const char* kCaller = "vqctl";

// The flag name serves only the error text, so the user can tell which of the two time flags was
// malformed.
Result<google::protobuf::Timestamp> parseTimeFlag(std::string_view flag, const std::string& text) {
  auto instant = pkg::ParseRFC3339(text);
  if (!instant)
    return Failf("invalid {} format: {}", flag, instant.error().Message());
  return pkg::ToTimestamp(*instant);
}

}  // namespace

// The length test comes first, which makes the index reads valid for an empty or short name. "n1"
// fails on length and "nxx" on the digit tests.
bool portPattern::Matches(std::string_view port) const {
  if (port.size() != 3 || port[0] != 'n' || port[1] < '0' || port[1] > '9' || port[2] < '0' ||
      port[2] > '9')
    return false;
  // This compares text, not numbers. The two orders agree because both sides have exactly two
  // digits: with highestPort "11", "09" passes and "12" does not.
  return port.substr(1) <= highestPort;
}

// The returned view points at a string literal, so the pattern stays valid after the argument is
// gone.
portPattern portPatternFor(std::string_view fabricType) {
  if (fabricType == "vq4" || fabricType == "unknown")
    return {.highestPort = "23"};
  return {.highestPort = "11"};
}

// The port text is wrapped first so that the user prefix ends up outermost. Port n01, state error,
// note "Port unhealthy" and user admin give "admin@<stamp>: Port n01 was set to error, Port
// unhealthy". With neither port nor user the note passes through unchanged.
std::string composeStatusNote(const std::string& port, const std::string& state,
                              const std::string& note, const std::string& user,
                              const std::string& localStamp) {
  std::string message = note;
  if (!port.empty())
    message = fmt::format("Port {} was set to {}, {}", port, state, message);
  if (!user.empty())
    message = fmt::format("{}@{}: {}", user, localStamp, message);
  return message;
}

// ---- system update ----

Status updateSystemStatusOptions::Complete(cli::Command&, const cli::Args&) {
  // Refused in Complete, ahead of the client step, so nobody on another node waits for a
  // connection first.
  if (!cmdCtx.OnMgmtNode)
    return Fail("permission denied, update api is only allowed for cluster admin usage");
  // The match is exact, so "OK" is refused. Run reduces the state to a boolean, and without this
  // check a typo such as "okay" would be sent as unhealthy.
  if (state != "ok" && state != "error")
    return Failf("invalid --state value: {} (must be 'ok' or 'error')", pkg::Quote(state));
  // These texts go into protobuf string fields, which must hold valid UTF-8. The port is left out
  // because Validate accepts only plain ASCII names for it.
  for (const auto& [flag, value] :
       {std::pair{"--name", &name}, {"--note", &note}, {"--user", &user}}) {
    if (auto st = RequireUtf8(flag, *value); !st)
      return st;
  }
  return {};
}

Status updateSystemStatusOptions::Validate() {
  // The allowed range depends on the current cluster's fabric type: n15 passes on vq4 and fails
  // where the highest port is n11. An empty port skips the check.
  const portPattern ports = portPatternFor(cmdCtx.Cfg.GetCurrentCluster().FabricType);
  if (!port.empty() && !ports.Matches(port)) {
    return Failf("{} is not a valid port name. Allowed ports: n00, n01, n02, ..., n{}", port,
                 ports.highestPort);
  }
  // Whitespace alone counts as missing. Trimming is for this test only; the message is composed
  // from the texts as typed. State "ok" needs neither flag.
  if (state == "error" && (pkg::TrimSpace(user).empty() || pkg::TrimSpace(note).empty()))
    return Fail("--user and --note are required when setting state to 'error'");
  return {};
}

Status updateSystemStatusOptions::Run() {
  pb::vqadm::UpdateSystemStatusRequest request;
  request.set_system_name(name);
  request.set_healthy(state == "ok");
  // The clock is read here, at sending time, but the stamp shows up in the message only when a
  // user is given.
  request.set_message(
      composeStatusNote(port, state, note, user, pkg::FormatCompactLocal(cmdCtx.Now())));
  request.set_port(port);
  request.set_caller(kCaller);
  grpc::ClientContext context;
  pb::vqadm::UpdateSystemStatusResponse response;
  // The reply is read only after an OK status; a failed call returns the formatted gRPC error
  // instead.
  if (grpc::Status status = client->UpdateSystemStatus(&context, request, &response); !status.ok())
    return std::unexpected(pkg::FormatGrpcError(Error::FromStatus(status)));
  return render::WriteServerLine(outErr->Out(), response.message());
}

// ---- system events list ----

Status listSystemEventsOptions::Complete(cli::Command&, const cli::Args&) {
  // One of the two is enough. When both are given, both go into the request.
  if (systemName.empty() && systemHostname.empty())
    return Fail("either --name or --hostname are required");
  if (auto st = RequireUtf8("--name", systemName); !st)
    return st;
  if (auto st = RequireUtf8("--hostname", systemHostname); !st)
    return st;
  request.set_system_name(systemName);
  request.set_system_hostname(systemHostname);
  // An omitted time flag leaves its request field unset instead of filling in a default on this
  // side; the same holds for the end time.
  if (!startTimeStr.empty()) {
    auto start = parseTimeFlag("--start-time", startTimeStr);
    if (!start)
      return std::unexpected(start.error());
    *request.mutable_start_time() = *start;
  }
  if (!endTimeStr.empty()) {
    auto end = parseTimeFlag("--end-time", endTimeStr);
    if (!end)
      return std::unexpected(end.error());
    *request.mutable_end_time() = *end;
  }
  if (!eventType.empty()) {
    // Lower-casing makes "Stall" and "STALL" work too, while the error below still shows the text
    // as the user typed it.
    const std::string type = pkg::LowerAscii(eventType);
    if (type == kStallType) {
      request.set_type(pb::vqctl::SYSTEM_EVENT_TYPE_STALL);
    } else if (type == kStateChangeType) {
      request.set_type(pb::vqctl::SYSTEM_EVENT_TYPE_STATE_CHANGE);
    } else {
      return Failf("invalid --type value: {} (must be '{}', '{}', or empty for all types)",
                   eventType, kStallType, kStateChangeType);
    }
  }
  return {};
}

Status listSystemEventsOptions::Run() {
  grpc::ClientContext context;
  pb::vqctl::ListSystemEventsResponse response;
  if (grpc::Status status = client->ListSystemEvents(&context, request, &response); !status.ok())
    return std::unexpected(pkg::FormatGrpcError(Error::FromStatus(status)));
  return displaySystemEventsTable(response.events(), *outErr);
}

// The details sit in a oneof, so at most one kind is set. The default branch also covers an event
// that carries none, which keeps its row in the table.
std::string formatEventSpecificDetails(const pb::vqctl::SystemEvent& event) {
  switch (event.event_specific_details_case()) {
    case pb::vqctl::SystemEvent::kStallEvent: {
      const auto& stall = event.stall_event();
      return fmt::format("Stall: job={}, namespace={}, model={}", stall.job_name(),
                         stall.job_namespace(), stall.model());
    }
    case pb::vqctl::SystemEvent::kStateChangeEvent: {
      const auto& change = event.state_change_event();
      return fmt::format("State Change: state={}, port={}, caller={}", change.state(),
                         change.port(), change.caller());
    }
    default:
      return "Unknown event type";
  }
}

Status displaySystemEventsTable(
    const google::protobuf::RepeatedPtrField<pb::vqctl::SystemEvent>& events,
    const OutErr& outErr) {
  pb::vqctl::v1::Table table;
  for (const char* column :
       {"SYSTEM_NAME", "SYSTEM_HOSTNAME", "NOTE", "TIMESTAMP", "EVENT_SPECIFIC_DETAILS"})
    table.add_columns()->set_name(column);
  // Cells are matched to columns by position, so the order of the add_cells calls must follow the
  // column list above.
  for (const auto& event : events) {
    auto* row = table.add_rows();
    row->add_cells(event.system_name());
    row->add_cells(event.system_hostname());
    row->add_cells(event.note());
    // Reading an unset timestamp would yield the 1970 epoch, so a missing one becomes an empty
    // cell.
    row->add_cells(event.has_timestamp()
                       ? pkg::FormatRFC3339Seconds(pkg::FromTimestamp(event.timestamp()))
                       : "");
    row->add_cells(formatEventSpecificDetails(event));
  }
  return render::DisplayTable(table, {}, outErr);
}

// ---- the commands ----

std::unique_ptr<cli::Command> NewUpdateSystemCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("update", "Update System Status");
  cmd->Long =
      "Update System Status to mark systems/ports as healthy or unhealthy (Requires administrator "
      "privileges).";
  cmd->Example = cli::Indent(kUpdateExample, 1);
  // The flags below keep raw pointers into this object, so it must live as long as the command;
  // that is why it is shared with Attach and not a local.
  auto opts = std::make_shared<updateSystemStatusOptions>(cmdCtx);
  auto& f = cmd->Flags();
  f.String(&opts->name, "name", 0, "", "Name of the system to update").Required = true;
  f.String(&opts->port, "port", 0, "", "Optional port of the system to update");
  f.String(&opts->state, "state", 0, "", "State to set for the system/port (e.g., error, ok)")
      .Required = true;
  f.String(&opts->note, "note", 0, "", "Note or message to include with the status update");
  f.String(&opts->user, "user", 0, "", "User performing the update");
  // Complete runs before the client is made, so wrong node, state or encoding fails early.
  // Validate follows the client, and Run comes last.
  Attach(*cmd, opts, {Step::Complete, Step::Client, Step::Validate, Step::Run});
  return cmd;
}

std::unique_ptr<cli::Command> NewListSystemEventsCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("list", "List System Events");
  cmd->Long = "List system events for Tervanix systems.";
  cmd->Example = cli::Indent(kListEventsExample, 1);
  auto opts = std::make_shared<listSystemEventsOptions>(cmdCtx);
  auto& f = cmd->Flags();
  f.String(&opts->systemName, "name", 0, "", "Name of the system to retrieve events for");
  f.String(&opts->systemHostname, "hostname", 0, "",
           "Hostname of the system to retrieve events for");
  f.String(&opts->eventType, "type", 0, "",
           fmt::format("Type of events to filter by (e.g., {}, {}), defaults to all event types",
                       kStallType, kStateChangeType));
  f.String(&opts->startTimeStr, "start-time", 0, "",
           "Start time for filtering events (RFC3339 format), defaults to two weeks ago");
  f.String(&opts->endTimeStr, "end-time", 0, "",
           "End time for filtering events (RFC3339 format), defaults to the current time");
  Attach(*cmd, opts, kCompleteThenRun);
  return cmd;
}

std::unique_ptr<cli::Command> NewSystemEventsCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("events", "Commands related to system events");
  cmd->Long = "Retrieve system events for Tervanix systems.";
  // `events` has no action of its own; run without a subcommand it prints its help.
  cmd->RunE = PrintOwnHelp;
  cmd->AddCommand(NewListSystemEventsCmd(cmdCtx));
  return cmd;
}

std::unique_ptr<cli::Command> NewSystemCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("system", "Manage system resources");
  cmd->Long = " Manage Tervanix system resources";
  cmd->Example = cli::Indent(kSystemExample);
  cmd->AddCommand(NewUpdateSystemCmd(cmdCtx));
  cmd->AddCommand(NewSystemEventsCmd(cmdCtx));
  return cmd;
}

}  // namespace vqctl::cmd
