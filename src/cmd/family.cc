// Argument counts and validators, argument text checks, the output flag and the family clients.
#include "cmd/family.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "json/utf8.h"
#include "pkg/util.h"
#include "render/format.h"

namespace vqctl::cmd {

// Supplies the parts that commands plug into their hooks and flags: argument counts, text checks,
// the output flag and the service clients. An argument rule is either an ArgCount, checked
// directly or turned into a hook, or a ready-made hook for one NAME or none. An OutputFlag is
// plain data: BindOutputFlag makes it a flag that writes into the record's format, and
// CheckOutputFlag applies its optional check later.
Status ArgCount::Check(const cli::Args& args) const {
  if (args.size() < Min || args.size() > Max)
    return Fail(Message);
  return {};
}

cli::Hook ArgCount::Validator() const {
  // The hook holds a copy of the counts and message, so it does not depend on how long this
  // ArgCount lives.
  return [count = *this](cli::Command&, const cli::Args& args) { return count.Check(args); };
}

ArgCount ExactArgs(size_t n, std::string message) {
  return {.Min = n, .Max = n, .Message = std::move(message)};
}

ArgCount MinArgs(size_t n, std::string message) {
  // No size exceeds SIZE_MAX, so the upper test in Check never fails.
  return {.Min = n, .Max = SIZE_MAX, .Message = std::move(message)};
}

ArgCount NoArgs(std::string message) {
  return ExactArgs(0, std::move(message));
}

cli::Hook RequireNameArg(std::string helpMsg) {
  return [helpMsg = std::move(helpMsg)](cli::Command&, const cli::Args& args) -> Status {
    if (args.empty())
      return Fail("missing required NAME argument. " + helpMsg);
    if (args.size() > 1)
      return Fail("too many positional arguments. " + helpMsg);
    return {};
  };
}

cli::Hook DisallowPosArg(std::string helpMsg) {
  return [helpMsg = std::move(helpMsg)](cli::Command&, const cli::Args& args) -> Status {
    if (!args.empty())
      return Fail("command takes no positional arguments. " + helpMsg);
    return {};
  };
}

void SetDefaults(cli::Command& command) {
  command.SilenceUsage = true;
}

Status PrintOwnHelp(cli::Command& command, const cli::Args&) {
  return command.Help();
}

Status RequireUtf8(std::string_view what, std::string_view value) {
  if (json::IsValidUtf8(value))
    return {};
  return Failf("{} {} is not valid UTF-8", what, pkg::Quote(value));
}

OutputCheck AcceptOnly(std::vector<std::string> names, std::string refusal) {
  return [names = std::move(names),
          refusal = std::move(refusal)](const render::Format& format) -> Status {
    if (std::ranges::find(names, format.Name()) != names.end())
      return {};
    // The refusal is known only at run time, hence fmt::runtime. A text without {} ignores the
    // name, but a stray brace in it would throw.
    return Fail(fmt::format(fmt::runtime(refusal), format.Name()));
  };
}

OutputFlag GenericOutputFlag(std::string help) {
  return {.Default = "table",
          .Help = std::move(help),
          .Offered = render::RegisteredFormats(),
          .BeforeTheCall = render::CheckOutputFormat};
}

OutputFlag TypedOutputFlag(std::string help) {
  return {.Default = "table", .Help = std::move(help), .Offered = {"table", "json", "yaml"}};
}

OutputFlag ConfirmationOutputFlag(bool checked) {
  std::vector<std::string> names(render::acceptedOutFmt.begin(), render::acceptedOutFmt.end());
  const std::string listed = fmt::format("[{}]", fmt::join(names, " "));
  OutputFlag flag{
      .Default = "",
      .Help = "Output format. Empty defaults to a success message. Also supports " + listed,
      .Offered = names};
  if (checked) {
    // Offered already has its own copy of the names, so the empty name passes the check without
    // being offered by completion.
    names.insert(names.begin(), "");
    flag.BeforeTheCall =
        AcceptOnly(std::move(names), "unhandled output format, accepted: " + listed);
  }
  return flag;
}

void BindOutputFlag(cli::Command& command, render::Format& format, const OutputFlag& flag) {
  std::string given;
  cli::Flag& bound = command.Flags().String(&given, "output", 'o', flag.Default, flag.Help);
  format = render::Format(flag.Default);
  // Any text is accepted here, and refused later if at all. The format is captured by reference,
  // so the record that holds it must live as long as the flag.
  bound.Set = [&format](std::string_view value) -> Status {
    format = render::Format(std::string(value));
    return {};
  };
  bound.Choices = flag.Offered;
}

Status CheckOutputFlag(const render::Format& format, const OutputFlag& flag) {
  // Calling an empty std::function throws, so a flag without a check has to return here.
  if (!flag.BeforeTheCall)
    return {};
  return flag.BeforeTheCall(format);
}

// Overloads cannot differ by return type alone, so the unnamed tag parameter selects the client.
Result<pkg::VqCtlV1Client> NewServiceClient(pkg::ClientFactory& factory,
                                            std::type_identity<pkg::VqCtlV1Client>) {
  return factory.NewVqCtlV1();
}

Result<pkg::VqAdmV1Client> NewServiceClient(pkg::ClientFactory& factory,
                                            std::type_identity<pkg::VqAdmV1Client>) {
  return factory.NewVqAdmV1();
}

Result<pkg::ClusterV1Client> NewServiceClient(pkg::ClientFactory& factory,
                                              std::type_identity<pkg::ClusterV1Client>) {
  return factory.NewClusterV1();
}

}  // namespace vqctl::cmd
