// `vqctl label`: argument parsing, the merge-patch document and the rendering of the answer.
#include "cmd/label.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "cmd/family.h"
#include "pkg/factory.h"
#include "render/generic.h"
#include "render/write.h"
#include "workflow/appliance/cluster_mgmt/vqctl/resources.pb.h"

namespace vqctl::cmd {

namespace pb = pkg::pb::vqctl;

namespace {

// Turns command-line words into a JSON merge patch of a resource's labels, sends it in one Patch
// call and reports the result. Complete checks the arguments and splits them into labels to set
// and labels to remove; Run needs those fields filled, as it builds the patch body and the request
// from them. Without an output format Run prints a one-line confirmation, otherwise it renders the
// server's response.
constexpr const char* kLabelExample =
    R"(# Set label foo to val and remove label bar on job rzjob-001
vqctl label job rzjob-001 foo=val bar-

# Set label foo to bar on job rzjob-001 and print the updated job as JSON
vqctl label job rzjob-001 foo=bar -ojson)";

// Three is TYPE, NAME and at least one label argument, so a command that would change nothing is
// refused.
const ArgCount kLabelArgs = MinArgs(3, "missing required arguments: TYPE NAME [labels...]");

}  // namespace

Result<ParsedLabels> parseLabels(const std::vector<std::string>& args) {
  ParsedLabels parsed;
  auto& [labels, remove] = parsed;
  for (const std::string& arg : args) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) {
      // The trailing dash counts only in a word without '=': "bar-" removes bar, whereas "bar-=x"
      // sets a label named "bar-".
      if (!arg.empty() && arg.back() == '-')
        remove.push_back(arg.substr(0, arg.size() - 1));
      else
        labels[arg] = "";
      continue;
    }
    if (arg.find('=', eq + 1) != std::string::npos) {
      return Failf(
          "bad argument: {} should be in format key=value where key and value must not contain "
          "'='",
          arg);
    }
    // A value may be empty, so "foo=" has the same effect as the bare word "foo". When a key is
    // given twice, the later argument wins.
    labels[arg.substr(0, eq)] = arg.substr(eq + 1);
  }
  return parsed;
}

Result<std::string> labelPatchBody(const std::map<std::string, std::string>& labels,
                                   const std::vector<std::string>& removeLabels) {
  // nlohmann's default object is an ordered map, so members come out in ascending key order.
  nlohmann::json patch = nlohmann::json::object();
  for (const auto& [key, value] : labels)
    patch[key] = value;
  // Removals last: a key both set and removed in one command ends up removed.
  for (const auto& key : removeLabels)
    patch[key] = nullptr;
  // Setting foo to val and removing bar gives {"meta":{"labels":{"bar":null,"foo":"val"}}}.
  nlohmann::json doc = {{"meta", {{"labels", std::move(patch)}}}};
  try {
    // dump throws on text that is not valid UTF-8; the catch below turns that into an ordinary
    // error result.
    return doc.dump();
  } catch (const nlohmann::json::exception& e) {
    return Fail(e.what());
  }
}

Status LabelCmdOptions::Complete(cli::Command&, const cli::Args& args) {
  // The count check must come first, since the indexing and the begin() + 2 below rely on at least
  // two arguments being there.
  if (auto st = kLabelArgs.Check(args); !st)
    return st;
  // Each argument becomes a text of the request; the server could not be sent anything else.
  for (const std::string& arg : args) {
    if (auto st = RequireUtf8("argument", arg); !st)
      return st;
  }
  Type = args[0];
  Name = args[1];
  auto parsed = parseLabels(std::vector<std::string>(args.begin() + 2, args.end()));
  if (!parsed)
    return std::unexpected(parsed.error());
  Labels = std::move(parsed->first);
  RemoveLabels = std::move(parsed->second);
  return {};
}

Status LabelCmdOptions::Run() {
  auto body = labelPatchBody(Labels, RemoveLabels);
  if (!body)
    return std::unexpected(body.error());

  pb::PatchRequest request;
  request.set_type(Type);
  request.set_name(Name);
  request.set_content_type(pb::JSON_METHOD);
  // JSON also for YAML output: the marshaller converts it.
  request.set_accept(pb::JSON_METHOD);
  // Under merge semantics a null deletes its key and labels the body does not name stay as they
  // are, which is why no prior read of the resource is needed.
  request.set_patch_type(pb::PatchRequest::MERGE);
  request.set_body(std::move(*body));

  grpc::ClientContext context;
  pb::PatchResponse response;
  grpc::Status status = client->Patch(&context, request, &response);
  if (!status.ok())
    return callFailure(status);

  if (Output == render::FormatKind::Unset)
    return render::WriteOut(outErr->Out(), fmt::format("{}/{} was patched\n", Type, Name));
  std::vector<render::GenericMessage> msgs;
  msgs.emplace_back(std::move(response));
  return render::MarshalOutput(msgs, *outErr, Output, cmdCtx.DebugLevel);
}

std::unique_ptr<cli::Command> NewLabelCmd(CmdCtx& cmdCtx) {
  auto cmd = std::make_unique<cli::Command>("label TYPE NAME [key=value...] [-o json|yaml]",
                                            "Label resources");
  cmd->Long = "Set or remove label key/value pairs on a resource.";
  cmd->Example = cli::Indent(kLabelExample);

  auto opts = std::make_shared<LabelCmdOptions>(cmdCtx);
  opts->BindOutput(*cmd, ConfirmationOutputFlag(true));
  // Complete stands before Client, so bad arguments are reported without a client being made, and
  // Run finds both the parsed fields and the client ready.
  Attach(*cmd, opts, {Step::Output, Step::Complete, Step::Client, Step::Run});
  SetDefaults(*cmd);
  return cmd;
}

}  // namespace vqctl::cmd
