// The shape every command shares. A command keeps its flags in an options record with `Complete`
// (checks and completes the record, before any remote call) and `Run`, built by `New…Cmd`. The
// subcommands of a family share a context record (`jobCmdCtx`, `sessionCmdCtx`, ...) made of
// `FamilyCmdCtx` and filled by pre-run steps chained in the family's order; typed answers are
// rendered by format with the family's table functions.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <google/protobuf/message.h>

#include "cmd/cmd_ctx.h"
#include "pkg/client_factory.h"
#include "pkg/factory.h"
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

// Arguments that become text fields of a request must be UTF-8: protobuf refuses to send
// anything else. `what` names the argument in the message.
Status RequireUtf8(std::string_view what, std::string_view value);

// ---- options records ----

// The run hook of a command whose options record has `Complete(command, args)` and `Run()`.
template <class Options>
cli::Hook CompleteAndRun(std::shared_ptr<Options> options) {
  return [options = std::move(options)](cli::Command& command, const cli::Args& args) -> Status {
    if (auto st = options->Complete(command, args); !st)
      return st;
    return options->Run();
  };
}

// ---- family context records ----

template <class Client>
struct FamilyCmdCtx {
  explicit FamilyCmdCtx(CmdCtx& ctx) : cmdCtx(ctx) {}

  CmdCtx& cmdCtx;
  std::string Output;
  std::unique_ptr<OutErr> outErr;
  Client client;
};

using PreRunE = cli::Hook;
template <class Ctx>
using FamilyPreRunE = std::function<PreRunE(Ctx&)>;

// Runs the steps in order with the same command and arguments; the first error stops the chain.
template <class Ctx>
PreRunE chainedPreRunE(Ctx& ctx, std::initializer_list<FamilyPreRunE<Ctx>> steps) {
  return [&ctx, steps = std::vector<FamilyPreRunE<Ctx>>(steps)](cli::Command& command,
                                                                const cli::Args& args) -> Status {
    for (const auto& step : steps) {
      if (auto st = step(ctx)(command, args); !st)
        return st;
    }
    return {};
  };
}

// The service client of the type a family holds, from the invocation's factory.
Result<pkg::VqCtlV1Client> NewServiceClient(CmdCtx& cmdCtx, std::type_identity<pkg::VqCtlV1Client>);
Result<pkg::VqAdmV1Client> NewServiceClient(CmdCtx& cmdCtx, std::type_identity<pkg::VqAdmV1Client>);
Result<pkg::ClusterV1Client> NewServiceClient(CmdCtx& cmdCtx,
                                              std::type_identity<pkg::ClusterV1Client>);

// The family's client, for commands that make it in their run; the factory's error is returned
// unchanged.
template <class Ctx>
Status makeClient(Ctx& ctx) {
  auto client = NewServiceClient(ctx.cmdCtx, std::type_identity<decltype(ctx.client)>{});
  if (!client)
    return std::unexpected(client.error());
  ctx.client = std::move(*client);
  return {};
}

// Pre-run step: the family's client.
template <class Ctx>
PreRunE connectClient(Ctx& ctx) {
  return [&ctx](cli::Command&, const cli::Args&) { return makeClient(ctx); };
}

// Pre-run step: the running command's writers.
template <class Ctx>
PreRunE setWriters(Ctx& ctx) {
  return [&ctx](cli::Command& command, const cli::Args&) -> Status {
    ctx.outErr = std::make_unique<CmdOutErr>(command);
    return {};
  };
}

// Pre-run step: the output format, checked by the family's rule before any call.
template <class Ctx>
FamilyPreRunE<Ctx> expectOutput(std::function<Status(const std::string&)> check) {
  return [check = std::move(check)](Ctx& ctx) -> PreRunE {
    return [&ctx, check](cli::Command&, const cli::Args&) { return check(ctx.Output); };
  };
}

// Pre-run step: every positional argument becomes a text field of the request, so each must be
// UTF-8; checked before the client is made, so that nothing is sent.
template <class Ctx>
PreRunE expectUtf8Args(Ctx&) {
  return [](cli::Command&, const cli::Args& args) -> Status {
    for (const std::string& arg : args) {
      if (auto st = RequireUtf8("argument", arg); !st)
        return st;
    }
    return {};
  };
}

// A failed call as the user is told of it: the server's error in the tool's words.
inline Status callFailure(const grpc::Status& status) {
  return std::unexpected(pkg::FormatGrpcError(Error::FromStatus(status)));
}

// Performs one typed call, then renders its answer by the context's output format. A failed call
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
Status handleKeptAnswer(Ctx& ctx, const std::function<grpc::Status(Message&)>& call,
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
