// The session table: one row per session, then the port affinity of a single session and the
// warnings about sessions whose activation nodes do not match their systems.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <span>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cmd/session.h"
#include "pkg/config.h"
#include "pkg/util.h"
#include "render/table.h"

namespace vqctl::cmd {

namespace {

using Properties = google::protobuf::Map<std::string, std::string>;

// Turns session messages into table cells and trailing notes, and hands both to the shared table
// renderer. Both public overloads reduce their input to a span of pointers and meet in
// renderSessions, whose fill callback sets the columns, then makes one pass in which each session
// yields a row and adds to a shared SessionWarnings. The notes can be chosen only after that pass,
// because whether warnings appear, and which ones, depends on totals over all the sessions. Text
// from the server goes through PrintableText before it is shown.
constexpr int kListCellWidth = 60;

// The server's own rows: the default namespace and the row of unassigned resources.
bool isPseudoSession(const std::string& name) {
  return name == pkg::kJobOperatorNamespace || name == "*unassigned";
}

std::vector<std::string> displayNames(
    const google::protobuf::RepeatedPtrField<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(names.size()));
  for (const auto& name : names)
    out.push_back(pkg::PrintableText(name));
  return out;
}

// A missing key and a key with an empty value both come back as an empty string, so callers cannot
// tell them apart.
std::string property(const Properties& properties, const std::string& key) {
  auto found = properties.find(key);
  return found == properties.end() ? "" : found->second;
}

// The values come in the map's iteration order, which protobuf leaves unspecified; appendSection
// sorts them before they are shown.
std::vector<std::string> valuesWithKeyPrefix(const Properties& properties,
                                             std::string_view prefix) {
  std::vector<std::string> values;
  for (const auto& [key, value] : properties) {
    if (key.starts_with(prefix))
      values.push_back(value);
  }
  return values;
}

// Redundant mode wins over an assigned list. Without either, the raw mode value is shown, which is
// an empty cell when the key is absent.
std::string redundancyCell(const Properties& properties) {
  const std::string mode = property(properties, kRedundantModeKey);
  if (mode == "true")
    return "*redundant";
  const std::string assigned = property(properties, kAssignedRedundancyKey);
  if (!assigned.empty()) {
    std::vector<std::string> names;
    // Splits on double underscores: "s1__s2" is cut at 2, giving s1, then 4 characters are dropped
    // and s2 is taken whole because no separator remains. A single underscore stays part of a
    // name.
    for (std::string_view rest = assigned;;) {
      const size_t cut = rest.find("__");
      names.push_back(pkg::PrintableText(rest.substr(0, cut)));
      if (cut == std::string_view::npos)
        break;
      rest.remove_prefix(cut + 2);
    }
    return "[" + render::arrayCol(names, kListCellWidth) + "]";
  }
  return pkg::PrintableText(mode);
}

std::string labelsCell(const Properties& properties) {
  std::vector<std::string> labels;
  for (const auto& [key, value] : properties) {
    if (key.starts_with(kSessionUserLabelPrefix))
      labels.push_back(key.substr(kSessionUserLabelPrefix.size()) + "=" + value);
  }
  // Sorting keeps the cell the same from run to run, since map order is not stable. A label with
  // an empty value shows as "key=".
  std::ranges::sort(labels);
  return pkg::PrintableText(fmt::format("{}", fmt::join(labels, ",")));
}

// Expects the two counts to differ; the caller checks this. The zero cases must come first,
// because they mean no job can start, whereas the later ones concern only degraded or idle
// capacity. With 4 systems and 1 activation node it asks for 3 more; with 2 and 5 it suggests
// moving 3 out.
std::string activationAdvice(int systems, int activationNodes) {
  if (activationNodes == 0) {
    return fmt::format(
        "please consider moving {} activation node(s) into the session, otherwise no job can be "
        "launched.",
        systems);
  }
  if (systems == 0) {
    return fmt::format(
        "please consider moving {} system(s) into the session, otherwise no job can be launched.",
        activationNodes);
  }
  if (activationNodes < systems) {
    return fmt::format(
        "please consider moving {} more activation node(s) into the session, otherwise "
        "performance may be degraded.",
        systems - activationNodes);
  }
  return fmt::format(
      "please consider moving {} activation node(s) out of the session, since only {} activation "
      "node(s) will get utilized in the sesion.",
      activationNodes - systems, systems);
}

void addRow(pkg::pb::vqctl::v1::Table& table, const pbadm::Session& session, bool wide) {
  const auto& resources = session.state().resources();
  const auto& capabilities = session.state().current_resource_spec();
  const auto& properties = session.properties();
  // Management nodes stand in when a session lists no coordinator nodes, so the Crd-Nodes column
  // is empty only if both lists are.
  const auto& coordinators = resources.coordinator_nodes().empty() ? resources.management_nodes()
                                                                   : resources.coordinator_nodes();
  auto list = [wide](const google::protobuf::RepeatedPtrField<std::string>& names) {
    return render::arrayColWithCount(displayNames(names), kListCellWidth, wide);
  };
  // Moved into the row: a list of strings in braces could only be copied from.
  std::array<std::string, 16> cells{
      pkg::PrintableText(session.name()),
      list(resources.systems()),
      list(resources.nodegroups()),
      list(coordinators),
      list(resources.activation_nodes()),
      list(resources.brelix_nodes()),
      list(resources.inference_driver_nodes()),
      std::to_string(capabilities.parallel_compile_count()),
      std::to_string(capabilities.parallel_execute_count()),
      std::to_string(capabilities.large_memory_rack_count()),
      std::to_string(capabilities.xlarge_memory_rack_count()),
      redundancyCell(properties),
      pkg::PrintableText(session.status().inactive_duration()),
      labelsCell(properties),
      pkg::PrintableText(property(properties, kWorkloadTypeKey)),
      property(properties, kPausePendingJobsKey) == "true" ? std::string("true") : ""};
  auto* row = table.add_rows();
  row->mutable_cells()->Reserve(static_cast<int>(cells.size()) + (wide ? 2 : 0));
  for (std::string& cell : cells)
    row->add_cells(std::move(cell));
  // These two cells must follow the 16 fixed ones, matching the order in which renderSessions adds
  // its columns; a cell added in one place needs its column in the other.
  if (wide) {
    row->add_cells(std::to_string(session.status().running_job_count()));
    row->add_cells(std::to_string(session.status().queueing_job_count()));
  }
}

struct SessionWarnings {
  std::vector<std::string> warnings;
  std::vector<std::string> consolidated;
  // Total over all the rows, the server's own included; at zero, renderSessions leaves out the
  // warnings section.
  uint64_t activationNodes = 0;
};

void gatherWarnings(SessionWarnings& gathered, const pbadm::Session& session) {
  const auto& properties = session.properties();
  std::ranges::move(valuesWithKeyPrefix(properties, kSessionWarningPrefix),
                    std::back_inserter(gathered.warnings));
  const int systems = session.state().resources().systems_size();
  const int activationNodes = session.state().resources().activation_nodes_size();
  // Counted before the early return below, so unassigned activation nodes also allow warnings to
  // be shown. The server's own rows still contribute their session warnings, but neither
  // consolidated ones nor the mismatch advice, as they are not sessions that run jobs on a matched
  // set.
  gathered.activationNodes += static_cast<uint64_t>(activationNodes);
  if (isPseudoSession(session.name()))
    return;
  std::ranges::move(valuesWithKeyPrefix(properties, kConsolidatedWarningPrefix),
                    std::back_inserter(gathered.consolidated));
  if (systems != activationNodes) {
    gathered.warnings.push_back(fmt::format(
        "- Session {} has {} system(s) but {} activation "
        "node(s), {}",
        session.name(), systems, activationNodes, activationAdvice(systems, activationNodes)));
  }
}

// An empty list adds nothing, not even the heading. Otherwise a blank line sets the section apart
// from what precedes it.
void appendSection(std::vector<std::string>& notes, std::string_view heading,
                   std::vector<std::string> lines) {
  if (lines.empty())
    return;
  std::ranges::sort(lines);
  notes.emplace_back();
  notes.emplace_back(heading);
  for (const auto& line : lines)
    notes.push_back(pkg::PrintableText(line));
}

// `single` is the one session shown by get, create and the updates; a list passes none.
Status renderSessions(std::span<const pbadm::Session* const> sessions, const pbadm::Session* single,
                      bool wide, const OutErr& outErr) {
  // Filled by reference from inside the callback, so it holds the notes only once fill has run.
  std::vector<std::string> notes;
  auto fill = [&](pkg::pb::vqctl::v1::Table& table) {
    for (const char* column :
         {"Name", "Systems", "Nodegroups", "Crd-Nodes", "Ax-Nodes", "Bx-Nodes", "Ix-Nodes",
          "Compiles", "Executes", "Lrg-Mem-Racks", "XLrg-Mem-Racks", "Redundancy", "Last-Active",
          "Labels", "Workload-Type", "Pending-Jobs-Paused"}) {
      table.add_columns()->set_name(column);
    }
    if (wide) {
      table.add_columns()->set_name("JobsRunning");
      table.add_columns()->set_name("JobsQueuing");
    }
    SessionWarnings gathered;
    for (const pbadm::Session* session : sessions) {
      addRow(table, *session, wide);
      gatherWarnings(gathered, *session);
    }
    if (single)
      appendSection(notes, "AX Port Affinity:",
                    valuesWithKeyPrefix(single->properties(), kPortAffinityPrefix));
    if (gathered.activationNodes > 0) {
      // Consolidated warnings replace the individual ones, including the mismatch lines built in
      // gatherWarnings; a single consolidated entry from any session is enough to hide them all.
      appendSection(notes, "Warnings:",
                    gathered.consolidated.empty() ? std::move(gathered.warnings)
                                                  : std::move(gathered.consolidated));
    }
  };
  return render::DisplayListTable(static_cast<int>(sessions.size()), fill, notes, outErr);
}

}  // namespace

Status sessionAsTable(const pbadm::Session& session, bool wide, const OutErr& outErr) {
  // The array and the pointer in it only need to last for this call, as the rendering finishes
  // before it returns.
  const pbadm::Session* one[] = {&session};
  return renderSessions(one, &session, wide, outErr);
}

Status sessionAsTable(const pbadm::ListSessionResponse& list, bool wide, const OutErr& outErr) {
  std::vector<const pbadm::Session*> sessions;
  sessions.reserve(static_cast<size_t>(list.items_size()));
  // Points into the list instead of copying the messages, so the list must stay unchanged until
  // rendering is done.
  for (const auto& session : list.items())
    sessions.push_back(&session);
  return renderSessions(sessions, nullptr, wide, outErr);
}

}  // namespace vqctl::cmd
