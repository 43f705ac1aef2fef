// The job list as `get job(s)` and `job list` ask for it: the label filter, the query, the
// stream's request with its unary fall-back, and the rendering of either answer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "cmd/family.h"
#include "pkg/client_factory.h"
#include "render/format.h"
#include "workflow/appliance/cluster_mgmt/vqctl/resources.pb.h"

namespace vqctl::cmd {

// The type that `job` names in its unary Gets.
inline constexpr const char* kJobsType = "jobs";

// "a=1, b=2" to {a: 1, b: 2}; empty text gives no filters.
Result<std::map<std::string, std::string>> extractLabels(const std::string& text);

// What `get` adds to the filters of a job list. `job list` has none of it and sends none of it,
// not even the defaults of sort and order.
struct GetJobFilters {
  std::string Workflow;
  std::string SortBy;
  std::string OrderBy;
  bool ShowPendingStatus = false;
  // The cluster-status filters: no job list uses them, yet the unary Get carries them along.
  std::string System;
  bool SystemOnly = false;
  bool NodeOnly = false;
  bool ErrorOnly = false;
  std::string Role;
  std::string PlatformVersion;
};

// One job-list query. `get` sends the same filters in its unary Get of every type.
struct JobListQuery {
  // What the unary Get names: the type as typed for `get`, "jobs" for `job list`.
  std::string Type = kJobsType;
  std::map<std::string, std::string> Labels;
  bool AllStates = false;
  bool CurrentUserOnly = false;
  int32_t Limit = 0;
  // `get`'s own filters; with them the unary Get also says current_user_only, false included.
  std::optional<GetJobFilters> Get;
};

// A unary Get of `name` (empty: the whole list) of `type`, with `options` as they are.
pkg::pb::vqctl::GetRequest UnaryGetRequest(std::string type, std::string name,
                                           const render::GenericRequestForm& form,
                                           pkg::pb::vqctl::GetOptions options);
// The unary Get of `name` with the query's filters: what a server without the stream is asked.
pkg::pb::vqctl::GetRequest GetRequestFor(const JobListQuery& query, const std::string& name,
                                         const render::GenericRequestForm& form);

// Where a generic answer goes: the writers, the output format and the debug level.
struct GenericOutput {
  const OutErr& outErr;
  const render::Format& format;
  int debugLevel = 0;
};

// Where the generic answer of a command goes, from its options record.
template <class Client, class Context>
GenericOutput GenericOutputOf(const FamilyCmdCtx<Client, Context>& ctx) {
  return {.outErr = *ctx.outErr, .format = ctx.Output, .debugLevel = ctx.cmdCtx.DebugLevel};
}

// One unary Get, rendered like the job list; a failed call is returned formatted by
// FormatGrpcError.
Status GetAndRender(const pkg::VqCtlV1Client& client, const pkg::pb::vqctl::GetRequest& request,
                    const GenericOutput& to);

// The job list through the stream, rendered as one answer with the marshaller registered under
// the output format; from a server without the stream, through the unary Get of the same query.
// Errors are returned formatted by FormatGrpcError; a marshaller failure is written to the error
// writer and is no error.
Status ListJobsOrGet(const pkg::VqCtlV1Client& client, const JobListQuery& query,
                     const GenericOutput& to);

}  // namespace vqctl::cmd
