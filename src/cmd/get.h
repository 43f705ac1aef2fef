// `vqctl get`: fetches resources of a type, or one by name, and renders the server's answer; the
// job list goes through the job-list query that `job list` shares.
#pragma once

#include <memory>
#include <string>

#include "cmd/cmd_ctx.h"
#include "cmd/family.h"
#include "cmd/job_list.h"
#include "pkg/client_factory.h"

namespace vqctl::cmd {

struct GetCmdOptions : FamilyCmdCtx<pkg::VqCtlV1Client> {
  using FamilyCmdCtx::FamilyCmdCtx;
  std::string Name;
  std::string LabelsString;
  std::string PlatformVersionNotEqual;
  // The flags write into it, into `Get` too, which stays for the record's life. Its type is the
  // TYPE argument.
  JobListQuery Query{.Get = GetJobFilters{}};

  // Checks arguments and flags, in a fixed order, before any remote call.
  Status Complete(cli::Command& command, const cli::Args& args);
  Status Run();

 private:
  Status checkTexts() const;
};

std::unique_ptr<cli::Command> NewGetCmd(CmdCtx& cmdCtx);

}  // namespace vqctl::cmd
