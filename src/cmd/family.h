// The shape every command shares. A command keeps its flags in an options record derived from
// `FamilyCmdCtx` (the invocation's context, the output format, the writers and the family's
// client), with `Complete` (checks and completes the record) and `Run`, built by `New…Cmd`. The
// command declares the order of its steps (`Steps`); the shared steps (argument texts, the output
// format, the client) run where that order puts them, and the writers exist from the start.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cmd/cmd_ctx.h"
#include "pkg/client_factory.h"
#include "pkg/factory.h"
#include "render/format.h"
#include "render/last_answer.h"
#include "render/typed.h"

namespace vqctl::cmd {

// ---- positional arguments ----

// How many positional arguments a command takes and what it says otherwise; declared with each
// command. `Validator` checks before the root's pre-run hook, `Check` wherever the command's
// order of checks puts it.
struct ArgCount {
  size_t Min = 0;
  size_t Max = 0;
  std::string Message;

  Status Check(const cli::Args& args) const;
  cli::Hook Validator() const;
};

ArgCount ExactArgs(size_t n, std::string message);
ArgCount MinArgs(size_t n, std::string message);
ArgCount NoArgs(std::string message);

// Validators of commands that take one NAME, or none; `helpMsg` ends the message.
cli::Hook RequireNameArg(std::string helpMsg);
cli::Hook DisallowPosArg(std::string helpMsg);

// Arguments that become text fields of a request must be UTF-8: protobuf refuses to send
// anything else. `what` names the argument in the message.
Status RequireUtf8(std::string_view what, std::string_view value);

// No usage text after an error.
void SetDefaults(cli::Command& command);
// The action of parents that have sub-commands: show this command's help.
Status PrintOwnHelp(cli::Command& command, const cli::Args& args);

// ---- the output flag ----

// What a command says of a format before its call: nothing, or why it refuses it.
using OutputCheck = std::function<Status(const render::Format&)>;
// Accepts the names given and refuses any other with `refusal` (`{}` is the name given).
OutputCheck AcceptOnly(std::vector<std::string> names, std::string refusal);

// A command's -o: its default, its help text, what completion offers, and whether the format is
// checked before the call (by the `Output` step) or left to the renderer after it.
struct OutputFlag {
  std::string Default;
  std::string Help;
  std::vector<std::string> Offered;
  OutputCheck BeforeTheCall;
};

// The server's own formats for generic answers, checked before the call.
OutputFlag GenericOutputFlag(std::string help = "Output format. One of table, json, or yaml.");
// table, json or yaml for a typed answer; the renderer refuses any other after the call.
OutputFlag TypedOutputFlag(std::string help = "Output format. One of table, json, or yaml.");
// Commands whose usual output is a short confirmation: nothing by default, or json or yaml;
// `checked` refuses any other name before the call.
OutputFlag ConfirmationOutputFlag(bool checked);

// Binds -o/--output to `format` as `flag` declares it.
void BindOutputFlag(cli::Command& command, render::Format& format, const OutputFlag& flag);
// The `Output` step: `format` by the declaration's check, when it has one.
Status CheckOutputFlag(const render::Format& format, const OutputFlag& flag);

// ---- options records ----

// The client of a family that calls no server.
using NoClient = std::monostate;

// `Context` is the invocation's context; a family whose run may outlive the command holds a copy
// of what it needs of it instead.
template <class Client, class Context = CmdCtx&>
struct FamilyCmdCtx {
  explicit FamilyCmdCtx(Context ctx) : cmdCtx(std::forward<Context>(ctx)) {}

  Context cmdCtx;
  render::Format Output;
  OutputFlag outputFlag;
  std::shared_ptr<OutErr> outErr;
  Client client;
  // Flag texts that become request fields, by the name messages give them; the `Utf8Args` step
  // checks them after the positional arguments.
  std::vector<std::pair<std::string, const std::string*>> Utf8Texts;

  void BindOutput(cli::Command& command, OutputFlag flag) {
    outputFlag = std::move(flag);
    BindOutputFlag(command, Output, outputFlag);
  }
};

// The service client of the type a family holds, from the invocation's factory.
Result<pkg::VqCtlV1Client> NewServiceClient(pkg::ClientFactory& factory,
                                            std::type_identity<pkg::VqCtlV1Client>);
Result<pkg::VqAdmV1Client> NewServiceClient(pkg::ClientFactory& factory,
                                            std::type_identity<pkg::VqAdmV1Client>);
Result<pkg::ClusterV1Client> NewServiceClient(pkg::ClientFactory& factory,
                                              std::type_identity<pkg::ClusterV1Client>);
template <class Client>
Result<Client> NewServiceClient(pkg::ClientFactory& factory) {
  return NewServiceClient(factory, std::type_identity<Client>{});
}

// ---- the steps of a command ----

// What a command does, in the order it declares. The steps before `RequiredFlags` run as the
// command's pre-run hook, so before the parser's check of required flags; the rest as its action.
enum class Step {
  Utf8Args,       // every positional argument, then every `Utf8Texts` entry, is UTF-8
  Output,         // -o by its declaration
  Client,         // the family's client; the factory's error is returned unchanged
  CallClient,     // the family's client as part of the call: its failure reads as a failed call's
  RequiredFlags,  // the parser checks the required flags here
  Complete,       // the record's Complete(command, args)
  Validate,       // the record's Validate(): the checks its order puts after the client
  Run,            // the record's Run()
};
using Steps = std::vector<Step>;

// The usual order: check and complete the record, then make the client and call.
inline const Steps kCompleteThenRun = {Step::Complete, Step::Client, Step::Run};

template <class Options>
Status RunStep(Step step, Options& options, cli::Command& command, const cli::Args& args) {
  switch (step) {
    case Step::Utf8Args:
      for (const std::string& arg : args) {
        if (auto st = RequireUtf8("argument", arg); !st)
          return st;
      }
      for (const auto& [name, text] : options.Utf8Texts) {
        if (auto st = RequireUtf8(name, *text); !st)
          return st;
      }
      return {};
    case Step::Output:
      return CheckOutputFlag(options.Output, options.outputFlag);
    case Step::Client:
    case Step::CallClient:
      if constexpr (!std::is_same_v<decltype(options.client), NoClient>) {
        auto client = NewServiceClient<decltype(options.client)>(*options.cmdCtx.ClientFactory);
        if (!client && step == Step::CallClient)
          return std::unexpected(pkg::FormatGrpcError(client.error()));
        if (!client)
          return std::unexpected(client.error());
        options.client = std::move(*client);
      }
      return {};
    case Step::Complete:
      return options.Complete(command, args);
    case Step::Validate:
      if constexpr (requires { options.Validate(); })
        return options.Validate();
      return {};
    case Step::Run:
      return options.Run();
    case Step::RequiredFlags:
      return {};
  }
  return {};
}

// Gives the record its writers and the command its hooks, which take the steps in `steps`'s
// order.
template <class Options>
void Attach(cli::Command& command, std::shared_ptr<Options> options, Steps steps) {
  options->outErr = std::make_shared<CmdOutErr>(command);
  auto split = std::ranges::find(steps, Step::RequiredFlags);
  auto hook = [options](Steps part) -> cli::Hook {
    return [options, part = std::move(part)](cli::Command& cmd, const cli::Args& args) -> Status {
      for (Step step : part) {
        if (auto st = RunStep(step, *options, cmd, args); !st)
          return st;
      }
      return {};
    };
  };
  if (split != steps.end()) {
    command.PreRunE = hook(Steps(steps.begin(), split));
    ++split;
  } else {
    split = steps.begin();
  }
  command.RunE = hook(Steps(split, steps.end()));
}

// ---- calls and answers ----

// A failed call as the user is told of it: the server's error in the tool's words.
inline Status callFailure(const grpc::Status& status) {
  return std::unexpected(pkg::FormatGrpcError(Error::FromStatus(status)));
}

// Performs one typed call, then renders its answer by the record's output format. A failed call
// is returned formatted by FormatGrpcError; the format is looked at only after the call. The
// answer is the command's last work, which the renderer keeps (render/last_answer.h).
template <class Ctx, class Message>
Status handleTypedAnswer(Ctx& ctx, const std::function<Result<Message>()>& call,
                         const render::TypedTables<Message>& tables) {
  auto answer = call();
  if (!answer)
    return std::unexpected(pkg::FormatGrpcError(answer.error()));
  return render::RenderLastAnswer(std::move(*answer), ctx.Output, *ctx.outErr, tables);
}

// handleTypedAnswer for a list that may hold thousands of items: `call` fills the answer the
// renderer makes for it (render::ParseAndRenderLongList).
template <class Ctx, class Message>
Status handleLongListAnswer(Ctx& ctx, const std::function<grpc::Status(Message&)>& call,
                            const render::TypedTables<Message>& tables) {
  return render::ParseAndRenderLongList<Message>(call, callFailure, ctx.Output, *ctx.outErr,
                                                 tables);
}

// Turns a finished unary call into the answer or the call's error. Make the call before this one:
// an argument list does not fix the order in which the reply is read and moved.
template <class Message>
Result<Message> answerOf(const grpc::Status& status, Message message) {
  if (!status.ok())
    return std::unexpected(Error::FromStatus(status));
  return message;
}

}  // namespace vqctl::cmd
