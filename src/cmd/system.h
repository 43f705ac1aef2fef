// The `system` command group: mark a system or one of its ports healthy or unhealthy, and list
// the events the cluster recorded for systems.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <google/protobuf/repeated_ptr_field.h>

#include "cmd/cmd_ctx.h"
#include "cmd/family.h"
#include "pkg/client_factory.h"
#include "workflow/appliance/cluster_mgmt/vqctl/system_events.pb.h"

namespace vqctl::cmd {

// The port names of a system: n00 up to n<highestPort>, two digits each.
struct portPattern {
  std::string_view highestPort;
  bool Matches(std::string_view port) const;
};
// Systems of the fabric types vq4 and unknown have 24 ports; every other type, none included, 12.
portPattern portPatternFor(std::string_view fabricType);

// The message `system update` sends: "Port <port> was set to <state>, <note>" for a port, then
// "<user>@<local time>: ..." when a user is given.
std::string composeStatusNote(const std::string& port, const std::string& state,
                              const std::string& note, const std::string& user,
                              const std::string& localStamp);

struct updateSystemStatusOptions : FamilyCmdCtx<pkg::VqAdmV1Client> {
  using FamilyCmdCtx::FamilyCmdCtx;

  std::string name;
  std::string port;
  std::string state;
  std::string note;
  std::string user;

  Status Complete(cli::Command& command, const cli::Args& args);
  // The port and the error note, checked once the client is made.
  Status Validate();
  Status Run();
};

struct listSystemEventsOptions : FamilyCmdCtx<pkg::VqCtlV1Client> {
  using FamilyCmdCtx::FamilyCmdCtx;

  std::string systemName;
  std::string systemHostname;
  std::string eventType;
  std::string startTimeStr;
  std::string endTimeStr;
  pkg::pb::vqctl::ListSystemEventsRequest request;

  Status Complete(cli::Command& command, const cli::Args& args);
  Status Run();
};

std::string formatEventSpecificDetails(const pkg::pb::vqctl::SystemEvent& event);
Status displaySystemEventsTable(
    const google::protobuf::RepeatedPtrField<pkg::pb::vqctl::SystemEvent>& events,
    const OutErr& outErr);

std::unique_ptr<cli::Command> NewSystemCmd(CmdCtx& cmdCtx);
std::unique_ptr<cli::Command> NewUpdateSystemCmd(CmdCtx& cmdCtx);
std::unique_ptr<cli::Command> NewSystemEventsCmd(CmdCtx& cmdCtx);
std::unique_ptr<cli::Command> NewListSystemEventsCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
