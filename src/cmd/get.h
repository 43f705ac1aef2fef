// `vqctl get`: fetches resources of a type, or one by name, and renders the server's answer; also
// the job-list stream and the label-filter parser that `job list` shares.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "cmd/cmd_ctx.h"
#include "cmd/family.h"
#include "cmd/output.h"
#include "pkg/client_factory.h"
#include "workflow/appliance/cluster_mgmt/vqctl/resources.pb.h"

namespace vqctl::cmd {

struct GetCmdOptions : FamilyCmdCtx<pkg::VqCtlV1Client> {
  using FamilyCmdCtx::FamilyCmdCtx;
  std::string Type;
  std::string Name;
  std::string LabelsString;
  std::map<std::string, std::string> Labels;
  std::string Workflow;
  bool GetCurrentUserJobs = false;
  bool GetAllStates = false;
  int32_t Limit = 0;
  std::string SortBy;
  std::string OrderBy;
  std::string SystemName;
  bool SystemOnly = false;
  bool NodeOnly = false;
  bool ErrorOnly = false;
  std::string Role;
  std::string PlatformVersion;
  std::string PlatformVersionNotEqual;
  bool ShowPendingStatus = false;

  // Checks arguments and flags, in a fixed order, before any remote call.
  Status Complete(cli::Command& command, const cli::Args& args);
  Status Run();
  pkg::pb::vqctl::ListOptions toListOptionsForJob() const;

 private:
  pkg::pb::vqctl::GetRequest getRequest(const GenericRequestForm& form) const;
  Status checkTexts() const;
};

std::unique_ptr<cli::Command> NewGetCmd(CmdCtx& cmdCtx);

// Drains one job-list stream and renders all of its chunks as one answer with the marshaller
// registered under `output`. Call and stream failures are returned unchanged (the caller tells
// Unimplemented apart); a marshaller failure is written to the error writer and is no error.
Status ListJobs(const pkg::pb::vqctl::ListJobRequest& request, const pkg::VqCtlV1Client& client,
                const OutErr& outErr, const std::string& output, int debugLevel);

// Where a generic answer goes: the writers, the output format and the debug level.
struct GenericOutput {
  const OutErr& outErr;
  const std::string& output;
  int debugLevel = 0;
};

// One unary Get, rendered like ListJobs; a failed call is returned formatted by FormatGrpcError.
Status GetAndRender(const pkg::VqCtlV1Client& client, const pkg::pb::vqctl::GetRequest& request,
                    const GenericOutput& to);

// The job list through the stream or, from a server without the stream, through the unary Get
// that `fallback` builds. Errors are returned formatted by FormatGrpcError.
Status ListJobsOrGet(const pkg::VqCtlV1Client& client,
                     const pkg::pb::vqctl::ListJobRequest& request,
                     const std::function<pkg::pb::vqctl::GetRequest()>& fallback,
                     const GenericOutput& to);

// "a=1, b=2" to {a: 1, b: 2}; empty text gives no filters.
Result<std::map<std::string, std::string>> extractLabels(const std::string& text);

}  // namespace vqctl::cmd
