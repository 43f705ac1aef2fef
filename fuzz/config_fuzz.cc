// The files the tool reads back: the configuration (YAML or JSON), and the progress record that a
// log-archive download keeps beside its partial archive.
//
// The first byte chooses. 0: the rest is a configuration. One that loads either saves (to memory)
// as exactly the text `config view --raw` shows, which loads again as the same configuration, or,
// when that text would not load as the same (a text that is not UTF-8), is refused and nothing is
// written; what loads is also shown with its data omitted and asked for its namespace entry.
// 1: the next two bytes are the size of the partial archive and the rest is the progress record;
// the download resumes or starts afresh from them, and its one call fails. 2: the rest is padded
// with a comment to a file whose length the next two bytes choose, from 32 KiB below the size
// limit to 32 KiB above it; read whole up to the limit, refused beyond it. 3: a configuration
// that never ends (/dev/zero) is refused.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "cmd/log_export.h"
#include "fuzz_input.h"
#include "pkg/config.h"
#include "pkg/fs.h"
#include "pkg/util.h"
#include "support/fake_factory.h"
#include "support/memory_fs.h"
#include "support/string_out_err.h"

namespace vqctl::fuzz {
namespace {

constexpr const char* kConfigPath = "fuzz-config";
constexpr const char* kExportId = "export-1";

// What a save keeps of a configuration: certificate data that is present but empty is left out.
pkg::Config savedForm(const pkg::Config& config) {
  pkg::Config saved;
  saved.CurrentContext = config.CurrentContext;
  saved.Contexts = config.Contexts;
  saved.Clusters = config.Clusters;
  for (auto& entry : saved.Clusters) {
    for (auto& ns : entry.second.Namespaces) {
      if (ns.CertificateAuthorityData && ns.CertificateAuthorityData->empty())
        ns.CertificateAuthorityData.reset();
    }
  }
  return saved;
}

bool sameConfig(const pkg::Config& a, const pkg::Config& b) {
  return a.CurrentContext == b.CurrentContext && a.Contexts == b.Contexts &&
         a.Clusters == b.Clusters;
}

// Whether the text loads as the configuration a save of `config` must keep.
bool loadsAsSaved(const std::string& text, const pkg::Config& config) {
  auto named = pkg::ParseNamedConfig(text);
  if (!named)
    return false;
  auto again = named->ConvertToConfig();
  return again && sameConfig(savedForm(config), *again);
}

void loadConfig(std::string_view text) {
  auto named = pkg::ParseNamedConfig(std::string(text));
  if (!named)
    return;
  auto config = named->ConvertToConfig();
  if (!config)
    return;
  config->Path = kConfigPath;
  (void)config->OmitData();
  (void)config->GetCurrentCluster();
  (void)config->LoadNamespaceCertAuthority("");

  // The view writes a byte that is not UTF-8 as U+FFFD: then the text no longer loads as the
  // same configuration (two names may even become one), and the save must refuse it.
  auto shown = pkg::EncodeNamedConfig(config->ConvertToNamedConfig());
  if (!shown)
    Violated("a loaded configuration cannot be shown");
  const bool faithful = loadsAsSaved(*shown, *config);
  testing::MemoryFs fs;
  auto saved = config->SaveConfig(fs);
  if (!faithful) {
    if (saved || !saved.error().Message().ends_with(" is not valid UTF-8") || !fs.ops.empty())
      Violated("a configuration that would be saved as another is not refused");
    return;
  }
  if (!saved)
    Violated("a loaded configuration does not save");
  if (fs.files[kConfigPath] != *shown)
    Violated("the saved file is not what the view shows");
}

// A file in memory of exactly this content, by a path the readers open like any other.
std::string fileOf(const std::string& content) {
  static const int fd = ::memfd_create("vqctl-fuzz-config", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size()))
    Violated("no file in memory");
  return fmt::format("/proc/self/fd/{}", fd);
}

void expectRefusedAsTooLarge(const std::string& path) {
  const std::string message = "read " + path + ": file is larger than 4 MiB";
  auto loaded = pkg::LoadConfig(path);
  if (loaded || loaded.error().Message() != message)
    Violated("a configuration beyond the size limit is not refused");
}

void readNearTheLimit(FuzzInput& input) {
  const size_t high = input.Byte();
  const size_t length = pkg::kMaxReadFileBytes - 32768 + (high << 8 | input.Byte());
  std::string content(input.Rest());
  content += "\n#";
  content.resize(std::max(length, content.size()), 'x');
  const std::string path = fileOf(content);
  if (content.size() > pkg::kMaxReadFileBytes) {
    expectRefusedAsTooLarge(path);
    return;
  }
  // Parsing megabytes would take most of the run: the read is what the limit decides.
  auto read = pkg::ReadWholeFile(path);
  if (!read || *read != content)
    Violated("a file within the size limit is not read whole");
}

// Nothing listens there: the download's page call fails at once.
std::shared_ptr<pkg::ClientFactory> unreachableServer() {
  static auto factory = std::make_shared<testing::ChannelFactory>("unix:/nonexistent/vqctl-fuzz");
  return factory;
}

void resumeDownload(FuzzInput& input) {
  const size_t high = input.Byte();
  const size_t partSize = high << 8 | input.Byte();
  auto fs = std::make_shared<testing::MemoryFs>();
  fs->files[std::string(kExportId) + ".zip.part"] = std::string(partSize, 'z');
  fs->files[std::string(kExportId) + ".zip.next"] = std::string(input.Rest());
  std::istringstream noAnswers;
  cmd::LogExportCmdOptions opts;
  opts.LogExportJobId = kExportId;
  opts.cmdCtx.ClientFactory = unreachableServer();
  opts.cmdCtx.Timings.ProgressSaveInterval = std::chrono::milliseconds(0);
  opts.cmdCtx.Fs = fs;
  opts.outErr = std::make_shared<testing::StringOutErr>();
  opts.answers = std::make_shared<pkg::StreamAnswerSource>(noAnswers);
  opts.gate = std::make_shared<pkg::WorkerGate>("abandoned");
  if (cmd::downloadLogArchive(opts))
    Violated("a download succeeded without a server");
}

}  // namespace
}  // namespace vqctl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqctl::fuzz::FuzzInput input(data, size);
  switch (input.Byte() % 4) {
    case 0:
      vqctl::fuzz::loadConfig(input.Rest());
      break;
    case 1:
      vqctl::fuzz::resumeDownload(input);
      break;
    case 2:
      vqctl::fuzz::readNearTheLimit(input);
      break;
    default:
      vqctl::fuzz::expectRefusedAsTooLarge("/dev/zero");
  }
  return 0;
}
