// The files the tool reads back: the configuration (YAML or JSON), and the progress record that a
// log-archive download keeps beside its partial archive.
//
// First byte even: the rest is a configuration. One that loads must save (to memory) as a text
// that loads again as the same configuration (its texts as UTF-8); what loads is also shown with
// its data omitted and asked for its namespace entry. First byte odd: the next two bytes are the
// size of the partial archive and the rest is the progress record; the download resumes or starts
// afresh from them, and its one call fails.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "cmd/log_export.h"
#include "fuzz_input.h"
#include "pkg/config.h"
#include "pkg/util.h"
#include "support/fake_factory.h"
#include "support/memory_fs.h"
#include "support/string_out_err.h"

namespace vqctl::fuzz {
namespace {

constexpr const char* kConfigPath = "fuzz-config";
constexpr const char* kExportId = "export-1";

// YAML text is Unicode: a byte that is not UTF-8 is written as U+FFFD.
std::string asWritten(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const pkg::Utf8Rune rune = pkg::DecodeUtf8Rune(text, i);
    if (rune.Valid)
      out.append(text, i, rune.Length);
    else
      pkg::AppendUtf8(out, rune.CodePoint);
    i += rune.Length;
  }
  return out;
}

// What a save keeps of a configuration: certificate data that is present but empty is left out,
// and texts are written as UTF-8.
pkg::Config savedForm(const pkg::Config& config) {
  pkg::Config saved;
  saved.CurrentContext = asWritten(config.CurrentContext);
  for (const auto& [name, context] : config.Contexts)
    saved.Contexts[asWritten(name)] = {asWritten(context.Cluster)};
  for (const auto& [name, cluster] : config.Clusters) {
    pkg::Cluster& copy = saved.Clusters[asWritten(name)];
    copy = {
        asWritten(cluster.Server), asWritten(cluster.Authority), {}, asWritten(cluster.FabricType)};
    for (const auto& ns : cluster.Namespaces) {
      pkg::NamespaceCertAuthority& entry = copy.Namespaces.emplace_back();
      entry = {asWritten(ns.Name), asWritten(ns.CertificateAuthority), ns.CertificateAuthorityData};
      if (entry.CertificateAuthorityData && entry.CertificateAuthorityData->empty())
        entry.CertificateAuthorityData.reset();
    }
  }
  return saved;
}

bool sameConfig(const pkg::Config& a, const pkg::Config& b) {
  return a.CurrentContext == b.CurrentContext && a.Contexts == b.Contexts &&
         a.Clusters == b.Clusters;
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

  // Names that differ only in bytes that are not UTF-8 are written alike, and the saved file then
  // repeats a name: left out here, reported as a limit of the file format.
  const pkg::Config expected = savedForm(*config);
  if (expected.Contexts.size() != config->Contexts.size() ||
      expected.Clusters.size() != config->Clusters.size())
    return;
  testing::MemoryFs fs;
  if (!config->SaveConfig(fs))
    Violated("a loaded configuration does not save");
  auto reread = pkg::ParseNamedConfig(fs.files[kConfigPath]);
  if (!reread)
    Violated("a saved configuration does not load");
  auto again = reread->ConvertToConfig();
  if (!again || !sameConfig(expected, *again))
    Violated("a saved configuration loads as another");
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
  if (cmd::downloadLogArchive(opts, {}))
    Violated("a download succeeded without a server");
}

}  // namespace
}  // namespace vqctl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqctl::fuzz::FuzzInput input(data, size);
  if (input.Byte() % 2 == 0) {
    vqctl::fuzz::loadConfig(input.Rest());
  } else {
    vqctl::fuzz::resumeDownload(input);
  }
  return 0;
}
