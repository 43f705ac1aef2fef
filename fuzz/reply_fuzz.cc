// The server's replies the commands print: the bytes are read as one reply message type (picked by
// the first byte) and the message is rendered in every format its commands offer: the proto3 JSON
// mapping, its YAML form, and the commands' own tables.
//
// Properties: the JSON rendering is JSON and the YAML rendering is YAML.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <absl/time/time.h>
#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include "cmd/check_volumes.h"
#include "cmd/job.h"
#include "cmd/session.h"
#include "cmd/system.h"
#include "cmd/system_maintenance.h"
#include "cmd/topology.h"
#include "cmd/user.h"
#include "fuzz_input.h"
#include "pkg/client_factory.h"
#include "render/table.h"
#include "render/typed.h"
#include "support/string_out_err.h"
#include "workflow/appliance/cluster_mgmt/vqctl/v1/job.pb.h"

namespace vqctl::fuzz {
namespace {

namespace pb = pkg::pb;
using google::protobuf::Message;

// The instant the tables measure ages from.
const absl::Time kNow = absl::FromUnixSeconds(1'750'000'000);

// Hides the concrete message type, so that one list can hold all replies. The message given to
// tables must come from the make of the same entry.
struct Reply {
  std::function<std::unique_ptr<Message>()> make;
  // Renders the command's tables of the message, choosing among them by `choice`.
  std::function<void(const Message&, uint8_t choice, const cmd::OutErr&)> tables;
};

// Without a tables argument the type is still rendered as JSON and YAML; only the table step does
// nothing.
template <class M>
Reply reply(std::function<void(const M&, uint8_t, const cmd::OutErr&)> tables = {}) {
  // The downcast below is unchecked. It holds because make and tables are built from the same M.
  return {[] { return std::make_unique<M>(); },
          [tables](const Message& message, uint8_t choice, const cmd::OutErr& outErr) {
            // Calling an empty std::function throws std::bad_function_call, so types without
            // tables need this test.
            if (tables)
              tables(static_cast<const M&>(message), choice, outErr);
          }};
}

// What the machine answers when the volumes are examined, from the bits of `choice`.
cmd::VolumeProbe probeFrom(uint8_t choice) {
  // The lambdas capture choice by value because the probe is used after this function has
  // returned.
  return {.PathExists = [choice](const std::string&) { return (choice & 1) != 0; },
          .CheckNfsMount =
              [choice](const std::string&, const std::string&, const std::string&) {
                // The bits are independent, so contradictory answers occur as well: choice 5
                // (binary 0101) means the path exists and the server path matches, yet the mount
                // is not on NFS.
                return pkg::NfsMountProbe{.OnNfs = (choice & 2) != 0,
                                          .ServerPathMatches = (choice & 4) != 0,
                                          .ServerMatches = (choice & 8) != 0};
              }};
}

void checkVolumes(const pb::vqctl::v1::VolumeList& volumes, uint8_t choice,
                  const cmd::OutErr& outErr) {
  // The results are computed once and then shown both as a table and as JSON, so both forms
  // describe the same answers from the probe.
  const cmd::CheckedVolumes checked = cmd::checkVolumes(volumes, probeFrom(choice));
  (void)cmd::ShowAsTable(checked.Results, outErr);
  if (!nlohmann::json::accept(cmd::checkResultsAsJson(checked.Results)))
    Violated("the volume check results are not JSON");
}

const std::vector<Reply>& replies() {
  // Built on first use and kept for the whole process. An entry's position is the value the first
  // byte selects, so inserting or reordering entries gives stored inputs another message type.
  static const std::vector<Reply> all = {
      reply<pb::vqctl::GetJobTopologyResponse>([](const auto& m, uint8_t, const auto& io) {
        (void)cmd::printTopologyTable(m.connections(), m.memory_allocations(), io);
      }),
      reply<pb::vqctl::GetClusterTopologyResponse>([](const auto& m, uint8_t, const auto& io) {
        (void)cmd::printDetailedView(m, io);
        (void)cmd::printSwitchOnlyView(m, io);
      }),
      reply<pb::vqadm::UserListBlockedResponse>(
          [](const auto& m, uint8_t, const auto& io) { (void)cmd::userAsTable(m, io); }),
      reply<pb::vqadm::Session>([](const auto& m, uint8_t choice, const auto& io) {
        (void)cmd::sessionAsTable(m, (choice & 1) != 0, io);
        (void)cmd::summarizeDryRunResult(m);
      }),
      reply<pb::vqadm::ListSessionResponse>([](const auto& m, uint8_t choice, const auto& io) {
        (void)cmd::sessionAsTable(m, (choice & 1) != 0, io);
      }),
      reply<pb::vqadm::CreateSystemMaintenanceResponse>([](const auto& m, uint8_t, const auto& io) {
        (void)cmd::displaySystemMaintenanceJobsTable(m.jobs(), kNow, io);
      }),
      reply<pb::vqadm::GetSystemMaintenanceResponse>([](const auto& m, uint8_t, const auto& io) {
        (void)cmd::displaySystemMaintenanceJobsTable(m.jobs(), kNow, io);
      }),
      reply<pb::vqadm::ListSystemMaintenanceResponse>([](const auto& m, uint8_t, const auto& io) {
        (void)cmd::displaySystemMaintenanceWorkflowsTable(m.workflows(), kNow, io);
      }),
      reply<pb::vqctl::ListSystemEventsResponse>([](const auto& m, uint8_t, const auto& io) {
        (void)cmd::displaySystemEventsTable(m.events(), io);
      }),
      reply<pb::vqctl::v1::VolumeList>(checkVolumes),
      reply<pb::vqctl::v1::Job>(),
      reply<pb::vqctl::v1::Table>([](const auto& m, uint8_t, const auto& io) {
        (void)render::DisplayTable(m, {"a note"}, io);
      }),
      reply<pb::vqctl::CancelJobResponse>(),
      reply<pb::vqctl::UpdateJobPriorityResponse>(),
      reply<pb::vqctl::ClearWorkerCacheResponse>(),
      reply<pb::vqctl::GetDebugArtifactStatusResponse>(),
      reply<pb::vqctl::UpdateDebugArtifactStatusResponse>(),
      reply<pb::vqctl::ListResourceTypesResponse>(),
      reply<pb::vqctl::CreateLogExportResponse>(),
      reply<pb::vqctl::GetLogExportResponse>(),
      reply<pb::vqadm::UserResponse>(),
      reply<pb::vqadm::UpdateSystemStatusResponse>(),
      reply<pb::vqadm::SessionPausePendingJobsResponse>(),
      reply<pb::vqadm::SessionUnpausePendingJobsResponse>(),
      reply<pb::GetServerConfigResponse>(),
  };
  return all;
}

}  // namespace
}  // namespace vqctl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vqctl;
  fuzz::FuzzInput input(data, size);
  // With 25 entries, a first byte of 30 selects index 5, the CreateSystemMaintenanceResponse. An
  // empty input gives 0, the first entry.
  const fuzz::Reply& kind = fuzz::replies()[input.Byte() % fuzz::replies().size()];
  // Read even for types that ignore it, so the message bytes begin at the third byte whatever the
  // type.
  const uint8_t choice = input.Byte();
  auto message = kind.make();
  const std::string_view bytes = input.Rest();
  // Bytes that do not parse as the chosen type end the run without a violation, since there is no
  // message to render.
  if (!message->ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
    return 0;
  // A conversion may fail, for instance on a timestamp outside the range JSON can express. That is
  // accepted; only text that was produced is checked.
  if (auto json = render::MessageToJson(*message); json && !nlohmann::json::accept(*json))
    fuzz::Violated("a reply's JSON does not parse");
  // The field writer may decline a message by returning false, and then nothing is compared. If it
  // succeeds, the library must succeed too and print the same text plus a final newline, for
  // example "{}" against "{}\n".
  if (std::string direct; render::WriteMessageJson(*message, direct)) {
    auto library = render::LibraryMessageToJson(*message);
    if (!library || direct + "\n" != *library)
      fuzz::Violated("the field writer and the library's path print different JSON");
  }
  // As with JSON, a failed conversion is accepted. The catch turns a parse exception into a
  // reported violation naming the property, rather than an uncaught exception.
  if (auto yaml = render::MessageToYaml(*message)) {
    try {
      (void)YAML::Load(*yaml);
    } catch (const YAML::Exception&) {
      fuzz::Violated("a reply's YAML does not parse");
    }
  }
  // Table output is collected in memory and not compared with anything, so for most types this
  // step finds only crashes; checkVolumes also tests its JSON.
  testing::StringOutErr outErr;
  kind.tables(*message, choice, outErr);
  return 0;
}
