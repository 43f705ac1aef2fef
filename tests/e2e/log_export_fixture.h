// What the log-export tests share: the fake server's archive and statuses, the caller's ids, and
// the fixture that runs `vqctl log-export` in this process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/log_export.h"
#include "pkg/detachable.h"
#include "support/command_fixture.h"
#include "support/fake_factory.h"
#include "support/memory_fs.h"

extern char** environ;

// Named, not file-local: the test suite's fixture must be one class in every test file.
namespace vqctl::testing {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

inline constexpr const char* kJob = "rzjob-0001";
inline constexpr const char* kExportId = "E";
inline constexpr const char* kResumePrompt = "Do you want to resume this download? (Y/n) : ";
inline constexpr const char* kFresh = "Starting a fresh download of log archive.\n";

inline bool exists(const std::string& path) {
  return std::filesystem::exists(std::filesystem::symlink_status(path));
}

inline size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

inline std::string progressJson(int64_t offset, const std::string& signature,
                                const std::string& token, int64_t total) {
  return "{\n \"Offset\": " + std::to_string(offset) + ",\n \"Signature\": \"" + signature +
         "\",\n \"NextPageToken\": \"" + token +
         "\",\n \"TotalBytesExpected\": " + std::to_string(total) + "\n}";
}

// An archive served in pages; a page token is the offset of the page.
struct Archive {
  std::string bytes;
  size_t pageSize = 4;
  std::string signature = "sig-1";
  // Offsets whose page fails with this status.
  std::map<size_t, grpc::Status> failAt;
  std::chrono::milliseconds perPage{0};
};

// The fake server's handlers read the archive on the server's threads and tests change it between
// runs. gRPC orders the two through its own locks and the network, which ThreadSanitizer does not
// see, so both sides hold this lock.
inline std::mutex archiveMu;

inline pbctl::DownloadLogExportResponse pageOf(const Archive& archive, size_t offset) {
  pbctl::DownloadLogExportResponse page;
  page.set_chunk(archive.bytes.substr(std::min(offset, archive.bytes.size()), archive.pageSize));
  const size_t end = offset + page.chunk().size();
  page.set_next_page_token(end < archive.bytes.size() ? std::to_string(end) : "");
  page.set_signature(archive.signature);
  page.set_estimated_remaining_bytes(static_cast<int64_t>(archive.bytes.size() - end));
  return page;
}

inline void serveArchive(FakeClusterServer& server, const std::shared_ptr<Archive>& archive) {
  server.Handle(methods::kDownloadLogExport,
                [archive](const pbctl::DownloadLogExportRequest& request,
                          const Metadata&) -> Reply<pbctl::DownloadLogExportResponse> {
                  std::unique_lock lock(archiveMu);
                  const auto perPage = archive->perPage;
                  lock.unlock();
                  std::this_thread::sleep_for(perPage);
                  lock.lock();
                  const size_t offset =
                      request.page_token().empty() ? 0 : std::stoul(request.page_token());
                  if (auto it = archive->failAt.find(offset); it != archive->failAt.end())
                    return std::unexpected(it->second);
                  return pageOf(*archive, offset);
                });
}

inline void answerStatuses(FakeClusterServer& server,
                           std::vector<pbctl::GetLogExportResponse> replies) {
  auto next = std::make_shared<std::atomic<size_t>>(0);
  server.Handle(methods::kGetLogExport,
                [replies, next](const pbctl::GetLogExportRequest&, const Metadata&) {
                  return replies[std::min(next->fetch_add(1), replies.size() - 1)];
                });
}

inline pbctl::GetLogExportResponse status(pbctl::LogExportStatus value, std::string detail = "") {
  pbctl::GetLogExportResponse reply;
  reply.set_status(value);
  reply.set_status_detail(std::move(detail));
  return reply;
}

inline pbctl::GetResponse jobReply(const pbv1::Job& job) {
  pbctl::GetResponse reply;
  reply.set_type("jobs");
  reply.set_content_type(pbctl::PROTOBUF_METHOD);
  reply.set_raw(job.SerializeAsString());
  return reply;
}

inline pbv1::Job jobWithReplicas() {
  pbv1::Job job;
  auto* chief = job.mutable_status()->add_replicas();
  chief->set_type("chief");
  chief->add_instances()->set_name(std::string(kJob) + "-chief-0");
  auto* coordinator = job.mutable_status()->add_replicas();
  coordinator->set_type("coordinator");
  coordinator->add_instances()->set_name(std::string(kJob) + "-coordinator-0");
  return job;
}

// A caller whose primary group and only group have the number of its uid.
inline pkg::UidGidGroups userIds(int64_t uid) {
  return {.Uid = uid, .Gid = uid, .Groups = {uid}};
}

class LogExportTest : public CommandFixture {
 protected:
  void SetUp() override {
    server_.Answer(methods::kCreateLogExport, createReply(kExportId));
    answerStatuses(server_, {status(pbctl::LOG_EXPORT_STATUS_COMPLETED)});
    serveArchive(server_, archive_);
  }

  static pbctl::CreateLogExportResponse createReply(const std::string& id) {
    pbctl::CreateLogExportResponse reply;
    reply.set_export_id(id);
    return reply;
  }

  std::string downloads() const { return dir_.File("dl"); }
  std::string file(const std::string& name) const { return downloads() + "/" + name; }
  void write(const std::string& name, const std::string& content) const {
    dir_.Write("dl/" + name, content);
  }
  std::string read(const std::string& name) const { return dir_.Read("dl/" + name); }

  // `vqctl log-export NAME -p <downloads> <extra>` in this process.
  RunResult run(std::vector<std::string> extra = {}, const RunSettings& s = {}) {
    std::filesystem::create_directories(downloads());
    std::vector<std::string> args = {"log-export", kJob, "-p", downloads()};
    args.insert(args.end(), extra.begin(), extra.end());
    return runArgs(args, s);
  }

  // Runs as uid 1000 unless the settings name a caller.
  RunResult runArgs(const std::vector<std::string>& args, RunSettings s) const {
    if (!s.identity)
      s.identity = userIds(1000);
    return CommandFixture::run(args, s);
  }

  std::vector<std::string> pageTokens() const {
    std::vector<std::string> tokens;
    for (const auto& request : server_.Requests(methods::kDownloadLogExport))
      tokens.push_back(request.page_token());
    return tokens;
  }

  std::shared_ptr<Archive> archive_ =
      std::make_shared<Archive>(Archive{.bytes = "0123456789abcdefghij"});
};

}  // namespace vqctl::testing
