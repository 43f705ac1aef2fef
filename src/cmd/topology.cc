// `vqctl cluster topology`: the detailed and switch-only tables, JSON and YAML.
#include "cmd/topology.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pkg/factory.h"
#include "render/table.h"
#include "render/typed.h"
#include "render/write.h"
#include "workflow/appliance/cluster_mgmt/vqctl/v1/meta.pb.h"

namespace vqctl::cmd {

namespace pb = pkg::pb::vqctl;

namespace {

// Builds the command that asks the cluster service for its network connections and prints them.
// Run wraps one gRPC call in a lambda, handleProtoOutput passes that call to the shared output
// code together with a table renderer, and topologyAsTable picks the detailed or the switch-only
// view. SwitchOnly is read twice, for the request and for the choice of view, so what is asked for
// and what is drawn follow the same flag.
constexpr const char* kTopologyExample = R"(# Get detailed topology information
vqctl cluster topology

# Get only switch information
vqctl cluster topology --switch-only

# Get topology in JSON format
vqctl cluster topology -o json

# Get topology in YAML format
vqctl cluster topology -o yaml)";

// Ports keep the order of the response: 3 followed by 1 gives "3,1". A connection without
// preferred ports gives "-", so the cell is not blank.
std::string portsCell(const pb::SwitchPortConnection& connection) {
  if (connection.preferred_vq_ports().empty())
    return "-";
  return fmt::format("{}", fmt::join(connection.preferred_vq_ports(), ","));
}

std::string orDash(const std::string& text) {
  return text.empty() ? "-" : text;
}

// An empty line, the title and the lines in byte order; nothing when there are no lines.
void appendNoteSection(std::vector<std::string>& notes, const std::string& title,
                       const google::protobuf::RepeatedPtrField<std::string>& lines) {
  if (lines.empty())
    return;
  // The response is const, so a copy is sorted. Byte order is not numeric order: a line starting
  // with "stamp 10" comes before one starting with "stamp 2".
  std::vector<std::string> sorted(lines.begin(), lines.end());
  std::ranges::sort(sorted);
  notes.emplace_back();
  notes.push_back(title);
  notes.insert(notes.end(), sorted.begin(), sorted.end());
}

pb::v1::Table tableWithColumns(std::initializer_list<const char*> columns) {
  pb::v1::Table table;
  for (const char* column : columns)
    table.add_columns()->set_name(column);
  return table;
}

// Cells belong to columns by position alone, so a caller lists them in the same order, and in the
// same number, as the names it gave tableWithColumns.
void addRow(pb::v1::Table& table, std::initializer_list<std::string> cells) {
  auto* row = table.add_rows();
  for (const std::string& cell : cells)
    row->add_cells(cell);
}

}  // namespace

Status printDetailedView(const pb::GetClusterTopologyResponse& response, const OutErr& outErr) {
  // An empty answer prints a sentence instead of bare column headers; it is not treated as an
  // error.
  if (response.connections().empty())
    return render::WriteOut(outErr.Out(), "No topology information available in the cluster\n");
  pb::v1::Table table = tableWithColumns({"stamp", "resource", "interface", "switch", "vq_ports"});
  for (const auto& c : response.connections()) {
    addRow(table, {c.stamp_id(), c.peer_name(), orDash(c.peer_port()), orDash(c.switch_name()),
                   portsCell(c)});
  }
  std::vector<std::string> notes;
  appendNoteSection(notes, "AX Port Affinity:", response.per_stamp_affinity());
  appendNoteSection(notes, "Warnings:", response.affinity_suggestions());
  return render::DisplayTable(table, notes, outErr);
}

Status printSwitchOnlyView(const pb::GetClusterTopologyResponse& response, const OutErr& outErr) {
  if (response.connections().empty())
    return render::WriteOut(outErr.Out(), "No switch information available in the cluster\n");
  pb::v1::Table table = tableWithColumns({"stamp", "switch", "vq_ports"});
  std::set<std::string> seen;
  for (const auto& c : response.connections()) {
    // insert reports true only for a name not yet in the set, so the first connection supplies the
    // stamp and the ports. With connections sw1 (stamp a), sw2 (stamp a), sw1 (stamp b), the table
    // has two rows and sw1 shows stamp a.
    if (seen.insert(c.switch_name()).second)
      addRow(table, {c.stamp_id(), c.switch_name(), portsCell(c)});
  }
  return render::DisplayTable(table, {}, outErr);
}

Status ClusterTopologyOptions::Complete(cli::Command&, const cli::Args&) {
  return {};
}

Status ClusterTopologyOptions::Run() {
  return handleProtoOutput([this]() -> Result<pb::GetClusterTopologyResponse> {
    pb::GetClusterTopologyRequest request;
    request.set_switch_only(SwitchOnly);
    // A gRPC ClientContext serves a single call, so it is created inside the lambda and not kept
    // in the options.
    grpc::ClientContext context;
    pb::GetClusterTopologyResponse response;
    grpc::Status status = client->GetClusterTopology(&context, request, &response);
    return answerOf(status, std::move(response));
  });
}

Status ClusterTopologyOptions::handleProtoOutput(
    const std::function<Result<pb::GetClusterTopologyResponse>()>& call) {
  // The lambda captures this because the view depends on SwitchOnly. Output goes to the options'
  // own outErr, which topologyAsTable uses, and not to the one passed in here.
  const render::TypedTables<pb::GetClusterTopologyResponse> tables{
      .ByFormat = {{render::FormatKind::Table,
                    [this](const pb::GetClusterTopologyResponse& response, const OutErr&) {
                      return topologyAsTable(response);
                    }}}};
  return handleTypedAnswer(*this, call, tables);
}

Status ClusterTopologyOptions::topologyAsTable(const pb::GetClusterTopologyResponse& response) {
  return SwitchOnly ? printSwitchOnlyView(response, *outErr) : printDetailedView(response, *outErr);
}

std::unique_ptr<cli::Command> NewClusterTopologyCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("topology", "Display cluster network topology");
  cmd->Long =
      "Display detailed network topology information of the cluster including nodes, NICs, and "
      "switches.";
  cmd->Example = kTopologyExample;
  // The switch-only flag writes through a pointer into this object, so it must still exist when
  // the flags are parsed; hence the shared pointer, which is also given to Attach.
  auto opts = std::make_shared<ClusterTopologyOptions>(cmdCtx);
  auto& f = cmd->Flags();
  f.Bool(&opts->SwitchOnly, "switch-only", 0, false, "Show only switch information");
  opts->BindOutput(*cmd, TypedOutputFlag());
  // Run uses client without testing it, so the client has to be in place by then; keep Run last.
  Attach(*cmd, opts, {Step::Complete, Step::CallClient, Step::Run});
  return cmd;
}

}  // namespace vqctl::cmd
