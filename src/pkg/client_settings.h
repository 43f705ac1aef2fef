// What one invocation's connection and its call interceptors need of the invocation: the
// namespace, the files and programs it names, the retry policy and the client's versions.
#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "pkg/identity_provider.h"
#include "pkg/version.h"

namespace vqctl::pkg {

// Copied when the client factory is made.
struct ClientSettings {
  // The resource namespace sent with every call.
  std::string Namespace;
  // The configuration file, named in the message of a failed TLS handshake.
  std::string ConfigPath;
  std::string TokenProgram = kTokenProgramPath;
  // The retry policy's first backoff.
  std::string RetryInitialBackoff = "3s";
  // Connection set-up is logged here; may be empty.
  std::shared_ptr<spdlog::logger> Logger;
  std::string SemanticVersion = pkg::SemanticVersion;
  std::string ReleaseVersion = pkg::TervanixVersion;
};

}  // namespace vqctl::pkg
