// Argument counts, argument text checks and the family clients.
#include "cmd/family.h"

#include "json/utf8.h"
#include "pkg/util.h"

namespace vqctl::cmd {

Status ArgCount::Check(const cli::Args& args) const {
  if (args.size() < Min || args.size() > Max)
    return Fail(Message);
  return {};
}

cli::Hook ArgCount::Validator() const {
  return [count = *this](cli::Command&, const cli::Args& args) { return count.Check(args); };
}

ArgCount ExactArgs(size_t n, std::string message) {
  return {.Min = n, .Max = n, .Message = std::move(message)};
}

ArgCount MinArgs(size_t n, std::string message) {
  return {.Min = n, .Max = SIZE_MAX, .Message = std::move(message)};
}

ArgCount NoArgs(std::string message) {
  return ExactArgs(0, std::move(message));
}

Status RequireUtf8(std::string_view what, std::string_view value) {
  if (json::IsValidUtf8(value))
    return {};
  return Failf("{} {} is not valid UTF-8", what, pkg::Quote(value));
}

Result<pkg::VqCtlV1Client> NewServiceClient(CmdCtx& cmdCtx,
                                            std::type_identity<pkg::VqCtlV1Client>) {
  return cmdCtx.ClientFactory->NewVqCtlV1();
}

Result<pkg::VqAdmV1Client> NewServiceClient(CmdCtx& cmdCtx,
                                            std::type_identity<pkg::VqAdmV1Client>) {
  return cmdCtx.ClientFactory->NewVqAdmV1();
}

Result<pkg::ClusterV1Client> NewServiceClient(CmdCtx& cmdCtx,
                                              std::type_identity<pkg::ClusterV1Client>) {
  return cmdCtx.ClientFactory->NewClusterV1();
}

}  // namespace vqctl::cmd
