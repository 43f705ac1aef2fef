// The job-list query made into the stream's request and the unary Get's, the label filter, and
// the stream with its fall-back to the unary call.
#include "cmd/job_list.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include "pkg/factory.h"
#include "pkg/util.h"
#include "render/format.h"
#include "render/generic.h"

namespace vqctl::cmd {

namespace pb = pkg::pb::vqctl;

namespace {

// Turns one job-list query into two equivalent requests, asks the server through the stream first,
// and falls back to a unary Get when the stream is unimplemented. ListJobsOrGet picks the request
// form from the output format once, so both routes ask for the same encoding. listJobs then drains
// the stream into a renderer and returns the raw call error, whose code decides whether
// GetAndRender runs. The query's optional Get part is copied into either request only when it is
// present, so a plain job list leaves those fields unset.
pb::ListJobRequest listJobRequestFor(const JobListQuery& query,
                                     const render::GenericRequestForm& form) {
  pb::ListJobRequest request;
  request.set_accept(form.Accept);
  request.set_representation(form.Representation);
  pb::ListOptions* options = request.mutable_options();
  pb::ListJobOptions* job = options->mutable_job_options();
  job->mutable_label_filters()->insert(query.Labels.begin(), query.Labels.end());
  job->set_all_states(query.AllStates);
  job->set_limit(query.Limit);
  job->set_current_user_only(query.CurrentUserOnly);
  if (const auto& get = query.Get) {
    job->set_workflow_id(get->Workflow);
    job->set_show_pending_status(get->ShowPendingStatus);
    options->set_sort_by(get->SortBy);
    options->set_order_by(get->OrderBy);
  }
  return request;
}

// The user filter travels in two ways here. With CurrentUserOnly set for real uid 1000, a query
// without the Get part sends uid 1000 and leaves current_user_only unset, while one with it sends
// both; without CurrentUserOnly the uid is -1.
pb::GetOptions getOptionsFor(const JobListQuery& query) {
  pb::GetOptions options;
  options.mutable_label_filters()->insert(query.Labels.begin(), query.Labels.end());
  options.set_all_states(query.AllStates);
  // The process's real user id, not the identity sent as call metadata.
  options.set_uid(query.CurrentUserOnly ? static_cast<int64_t>(::getuid()) : -1);
  options.set_limit(query.Limit);
  if (const auto& get = query.Get) {
    options.set_system_only(get->SystemOnly);
    options.set_node_only(get->NodeOnly);
    options.set_error_only(get->ErrorOnly);
    options.set_system(get->System);
    options.set_role(get->Role);
    options.set_version(get->PlatformVersion);
    options.set_sort_by(get->SortBy);
    options.set_order_by(get->OrderBy);
    options.set_workflow_id(get->Workflow);
    options.set_current_user_only(query.CurrentUserOnly);
    options.set_show_pending_status(get->ShowPendingStatus);
  }
  return options;
}

// Drains one job-list stream and renders all of its chunks as one answer. Call and stream
// failures are returned unchanged, so that the caller can tell Unimplemented apart.
Status listJobs(const pkg::VqCtlV1Client& client, const pb::ListJobRequest& request,
                const GenericOutput& to) {
  grpc::ClientContext context;
  auto reader = client->ListJobs(&context, request);
  // Declared outside the read loop so that chunks accumulate in one renderer; Print is reached
  // only after the stream has ended well.
  render::AnswerRenderer answer(to.format, to.debugLevel);  // a chunk is rendered as it arrives
  pb::ListJobResponse chunk;
  while (reader->Read(&chunk))
    answer.Add(render::GenericMessage(std::move(chunk)));
  // Read returns false both at the end of the stream and on a broken call, so only Finish tells a
  // complete list from a cut-off one.
  grpc::Status status = reader->Finish();
  if (!status.ok())
    return std::unexpected(Error::FromStatus(status));
  return std::move(answer).Print(to.outErr);
}

}  // namespace

Result<std::map<std::string, std::string>> extractLabels(const std::string& text) {
  std::map<std::string, std::string> labels;
  if (text.empty())
    return labels;
  for (const std::string& piece : pkg::SplitAll(text, ',')) {
    std::vector<std::string> kv = pkg::SplitAll(piece, '=');
    // Exactly one '=' must split the piece: "a" gives one part and "a=b=c" gives three, and either
    // fails the whole text rather than dropping that piece.
    if (kv.size() != 2) {
      return Failf(
          "unexpected labels: '{}' (should be comma-separated key-value pairs with the format of "
          "'key=value'",
          text);
    }
    // Trimming comes after both splits, so the blank after a comma or around '=' is not part of
    // the key or value. A repeated key keeps its last value: "a=1,a=2" yields 2.
    labels[pkg::TrimSpace(kv[0])] = pkg::TrimSpace(kv[1]);
  }
  return labels;
}

pb::GetRequest UnaryGetRequest(std::string type, std::string name,
                               const render::GenericRequestForm& form, pb::GetOptions options) {
  pb::GetRequest request;
  request.set_type(std::move(type));
  request.set_name(std::move(name));
  request.set_accept(form.Accept);
  request.set_representation(form.Representation);
  *request.mutable_options() = std::move(options);
  return request;
}

pb::GetRequest GetRequestFor(const JobListQuery& query, const std::string& name,
                             const render::GenericRequestForm& form) {
  return UnaryGetRequest(query.Type, name, form, getOptionsFor(query));
}

Status GetAndRender(const pkg::VqCtlV1Client& client, const pb::GetRequest& request,
                    const GenericOutput& to) {
  grpc::ClientContext context;
  pb::GetResponse response;
  if (grpc::Status status = client->Get(&context, request, &response); !status.ok())
    return callFailure(status);
  // The renderer takes a list of messages, so the single response is wrapped in a list of one.
  std::vector<render::GenericMessage> msgs;
  msgs.emplace_back(std::move(response));
  return render::RenderOutput(msgs, to.outErr, to.format, to.debugLevel);
}

Status ListJobsOrGet(const pkg::VqCtlV1Client& client, const JobListQuery& query,
                     const GenericOutput& to) {
  const render::GenericRequestForm form = render::RequestFormFor(to.format);
  // The outcome must be inspected before any formatting, because the fall-back depends on the
  // original status code.
  auto listed = listJobs(client, listJobRequestFor(query, form), to);
  if (listed)
    return {};
  // A server without the stream answers the same question through Get.
  if (listed.error().Code() != grpc::StatusCode::UNIMPLEMENTED)
    return std::unexpected(pkg::FormatGrpcError(listed.error()));
  // This is a second call with its own ClientContext inside GetAndRender; a gRPC context must not
  // be reused from the failed stream.
  return GetAndRender(client, GetRequestFor(query, "", form), to);
}

}  // namespace vqctl::cmd
