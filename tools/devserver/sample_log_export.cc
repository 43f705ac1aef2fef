// Log exports of the sample jobs: the gathering (RUNNING for a few polls), the archive of the
// job's logs, and its download page by page.
#include <algorithm>
#include <charconv>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/io/coded_stream.h>

#include "sample_cluster.h"

namespace vqctl::devserver {
namespace {

// "job/activation-0.log" logs as "activation-0".
std::string taskOf(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  return name.substr(0, name.rfind('.'));
}

// Fixed-width log lines, so any byte range of a file is cheap to produce.
std::string logBlock(const std::string& task) {
  std::string block;
  for (int i = 0; i < 512; ++i) {
    auto line = fmt::format("2025-03-01T12:{:02}:{:02}.{:03}Z INFO  [{}] step={:06} loss={:.4f}",
                            i / 60 % 60, i % 60, (i * 37) % 1000, task, i, 2.5 / (1 + i * 0.01));
    line.resize(99, ' ');
    block += line + "\n";
  }
  return block;
}

ZipArchive::File logFile(std::string path, std::int64_t size) {
  std::string block = logBlock(taskOf(path));
  return {std::move(path), size, std::move(block)};
}

// Small pages by default so that even the small archives take several pages to download.
std::int64_t downloadPageBytes(const SampleOptions& options) {
  if (options.pageKib > 0)
    return static_cast<std::int64_t>(options.pageKib) << 10;
  return options.archiveMib > 0 ? std::int64_t{1} << 20 : std::int64_t{32} << 10;
}

// The files of a job's archive: a log per task the request wants, and the extras it asks for.
std::vector<ZipArchive::File> archiveFiles(const Job& job,
                                           const pbctl::CreateLogExportRequest& request,
                                           const SampleOptions& options) {
  std::vector<ZipArchive::File> files;
  std::vector<std::string> wanted;
  if (!request.tasks().empty()) {
    std::string tasks = request.tasks();
    for (std::size_t at = 0; at <= tasks.size();) {
      std::size_t comma = std::min(tasks.find(',', at), tasks.size());
      wanted.push_back(tasks.substr(at, comma - at));
      at = comma + 1;
    }
  }
  auto isWanted = [&](const std::string& type, const std::string& task) {
    return wanted.empty() || std::find(wanted.begin(), wanted.end(), type) != wanted.end() ||
           std::find(wanted.begin(), wanted.end(), task) != wanted.end();
  };
  for (const auto& group : job.replicas) {
    for (int i = 0; i < group.count; ++i) {
      std::string task = fmt::format("{}-{}", group.type, i);
      if (!isWanted(group.type, task))
        continue;
      files.push_back(logFile(fmt::format("{}/{}.log", job.name, task), 24 * 1024 + i * 4096));
    }
  }
  if (request.include_compile_artifacts()) {
    files.push_back(logFile(fmt::format("{}/compile/compile-report.txt", job.name), 40 * 1024));
  }
  if (!request.skip_cluster_logs()) {
    files.push_back(logFile(fmt::format("{}/cluster/job-operator.log", job.name), 64 * 1024));
  }
  if (options.archiveMib > 0) {
    files.push_back(logFile(fmt::format("{}/bulk/worker-trace.log", job.name),
                            static_cast<std::int64_t>(options.archiveMib) << 20));
  }
  return files;
}

// Names one build of an archive, so that a download resumed against another build (other tasks,
// say, in an archive of the same size) is refused rather than spliced.
std::string signatureOf(const std::string& id, int build, const ZipArchive& archive) {
  return fmt::format("{:016x}",
                     std::hash<std::string>{}(fmt::format("{}#{}#{}", id, build, archive.Size())));
}

// The reply of a page as protobuf would serialize it, with the chunk's bytes left where they are:
// the chunk (field 1) comes first, then the other fields. Each slice keeps the archive alive.
grpc::ByteBuffer pageReply(const std::shared_ptr<ZipArchive>& archive,
                           const std::vector<std::string_view>& chunk,
                           const pbctl::DownloadLogExportResponse& rest) {
  std::size_t chunkSize = 0;
  for (auto piece : chunk)
    chunkSize += piece.size();
  std::vector<grpc::Slice> slices;
  if (chunkSize > 0) {
    using google::protobuf::io::CodedOutputStream;
    constexpr int kLongestVarint = 10;
    std::uint8_t prefix[1 + kLongestVarint];
    prefix[0] = (1 << 3) | 2;  // field 1, length-delimited
    std::uint8_t* end = CodedOutputStream::WriteVarint64ToArray(chunkSize, prefix + 1);
    slices.emplace_back(prefix, static_cast<std::size_t>(end - prefix));
  }
  for (auto piece : chunk) {
    auto* owner = new std::shared_ptr<ZipArchive>(archive);
    grpc_slice slice = grpc_slice_new_with_user_data(
        const_cast<char*>(piece.data()), piece.size(),
        [](void* held) { delete static_cast<std::shared_ptr<ZipArchive>*>(held); }, owner);
    slices.emplace_back(slice, grpc::Slice::STEAL_REF);
  }
  slices.emplace_back(rest.SerializeAsString());
  return grpc::ByteBuffer(slices.data(), slices.size());
}

}  // namespace

// One export per job and namespace: exporting the job again answers the same id, so that a
// download cut off earlier goes on where it stopped. The archive is kept, already gathered, unless
// the request changes what goes in it.
Reply<pbctl::CreateLogExportResponse> SampleCluster::createExport(
    const pbctl::CreateLogExportRequest& request, const Metadata& metadata) {
  const std::string ns = callerNamespace(metadata);
  const Job* job = findJob(request.name());
  if (!job)
    return jobNotFound(request.name(), ns);
  auto now = Clock::now();
  auto [known, isNew] = exportIds_.try_emplace({ns, job->name});
  if (isNew) {
    known->second = fmt::format("{}-logs-{}-{}", job->name, Clock::to_time_t(now), ++exportCount_);
  }
  const std::string& id = known->second;
  LogExport& logExport = exports_[id];
  logExport.job = job->name;
  logExport.target = request.export_target_type();
  auto files = archiveFiles(*job, request, options_);
  if (!logExport.archive || logExport.archive->Files() != files) {
    logExport.runningPollsLeft = options_.exportRunningPolls;
    logExport.archive = std::make_shared<ZipArchive>(std::move(files), now);
    logExport.signature = signatureOf(id, ++archiveCount_, *logExport.archive);
  }
  pbctl::CreateLogExportResponse reply;
  reply.set_export_id(id);
  return reply;
}

Reply<pbctl::GetLogExportResponse> SampleCluster::exportStatus(
    const pbctl::GetLogExportRequest& request, const Metadata&) {
  auto it = exports_.find(request.export_id());
  if (it == exports_.end()) {
    return refuse(grpc::StatusCode::NOT_FOUND,
                  fmt::format("log export {} not found", request.export_id()));
  }
  LogExport& logExport = it->second;
  pbctl::GetLogExportResponse reply;
  if (logExport.runningPollsLeft > 0) {
    int total = options_.exportRunningPolls + 1;
    int done = total - logExport.runningPollsLeft;
    --logExport.runningPollsLeft;
    reply.set_status(pbctl::LOG_EXPORT_STATUS_RUNNING);
    reply.set_status_detail(fmt::format("collecting logs: step {} of {}", done, total));
    return reply;
  }
  reply.set_status(pbctl::LOG_EXPORT_STATUS_COMPLETED);
  reply.set_status_detail(
      fmt::format("archive ready ({:.1f} MiB)", logExport.archive->Size() / 1048576.0));
  return reply;
}

Reply<grpc::ByteBuffer> SampleCluster::download(const pbctl::DownloadLogExportRequest& request,
                                                const Metadata&) {
  std::shared_ptr<ZipArchive> archive;
  std::string signature;
  {
    std::lock_guard lock(mu_);
    auto it = exports_.find(request.export_id());
    if (it == exports_.end()) {
      return refuse(grpc::StatusCode::NOT_FOUND,
                    fmt::format("log export {} not found", request.export_id()));
    }
    if (it->second.runningPollsLeft > 0) {
      return refuse(grpc::StatusCode::FAILED_PRECONDITION,
                    fmt::format("log export {} is still running", request.export_id()));
    }
    if (it->second.target != pbctl::EXPORT_TARGET_TYPE_CLIENT_LOCAL) {
      return refuse(grpc::StatusCode::FAILED_PRECONDITION,
                    fmt::format("log export {} was not kept for download", request.export_id()));
    }
    archive = it->second.archive;
    signature = it->second.signature;
  }
  std::int64_t offset = 0;
  const std::string& token = request.page_token();
  if (!token.empty()) {
    constexpr std::string_view prefix = "offset-";
    // from_chars, not stoll: a token with too many digits is refused, not thrown on.
    const char* digits = token.data() + std::min(token.size(), prefix.size());
    const char* last = token.data() + token.size();
    auto [stop, err] = std::from_chars(digits, last, offset);
    bool valid = token.starts_with(prefix) && digits != last && err == std::errc() &&
                 stop == last && offset >= 0;
    if (!valid || offset >= archive->Size()) {
      return refuse(grpc::StatusCode::INVALID_ARGUMENT,
                    fmt::format("invalid page token \"{}\"", token));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(options_.pageDelayMs));
  const std::int64_t page = downloadPageBytes(options_);
  const std::int64_t end = std::min(archive->Size(), offset + page);
  pbctl::DownloadLogExportResponse rest;
  if (end < archive->Size())
    rest.set_next_page_token(fmt::format("offset-{}", end));
  rest.set_signature(signature);
  rest.set_estimated_remaining_bytes(archive->Size() - end);
  return pageReply(archive, archive->Pieces(offset, end - offset), rest);
}

}  // namespace vqctl::devserver
