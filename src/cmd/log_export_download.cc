// The resumable download of a log archive: the partial archive and its progress file, the resume
// question, the signature guard, the page loop with its progress line, and the final move.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cmd/log_export.h"
#include "json/writer.h"
#include "pkg/factory.h"
#include "pkg/fs.h"
#include "pkg/page_writer.h"
#include "pkg/spinner.h"
#include "pkg/util.h"

namespace vqctl::cmd {
namespace {

namespace pbctl = pkg::pb::vqctl;
using Clock = std::chrono::steady_clock;

constexpr double kBytesToMB = 9.5367431640625e-7;
constexpr const char* kResumePrompt = "Do you want to resume this download? (Y/n) : ";

// The progress record kept beside the partial archive.
struct DownloadProgress {
  int64_t Offset = 0;
  std::string Signature;
  std::string NextPageToken;
  int64_t TotalBytesExpected = 0;
};

std::string encodeProgress(const DownloadProgress& progress) {
  nlohmann::ordered_json record;
  record["Offset"] = progress.Offset;
  record["Signature"] = progress.Signature;
  record["NextPageToken"] = progress.NextPageToken;
  record["TotalBytesExpected"] = progress.TotalBytesExpected;
  return json::WriteJson(record, 1);
}

bool readInt64(const nlohmann::json& record, const char* key, int64_t& field) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null())
    return true;
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return false;
    field = static_cast<int64_t>(it->get<uint64_t>());
    return true;
  }
  if (!it->is_number_integer())
    return false;
  field = it->get<int64_t>();
  return true;
}

bool readString(const nlohmann::json& record, const char* key, std::string& field) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null())
    return true;
  if (!it->is_string())
    return false;
  field = it->get<std::string>();
  return true;
}

// A negative offset is refused with the wrong types: no archive position can match it.
std::optional<DownloadProgress> decodeProgress(const std::string& text) {
  const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
  if (!record.is_object())
    return std::nullopt;
  DownloadProgress progress;
  if (!readInt64(record, "Offset", progress.Offset) ||
      !readString(record, "Signature", progress.Signature) ||
      !readString(record, "NextPageToken", progress.NextPageToken) ||
      !readInt64(record, "TotalBytesExpected", progress.TotalBytesExpected) || progress.Offset < 0)
    return std::nullopt;
  return progress;
}

// The server's estimate may be any value; the sum stays within the type.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return sum;
}

double percentOf(int64_t part, int64_t whole) {
  return whole <= 0 ? 100.0 : static_cast<double>(part) / static_cast<double>(whole) * 100.0;
}

struct archiveFiles {
  std::string final;
  std::string part;
  std::string next;
  // The next record is written here, then renamed over `next`.
  std::string nextTemp;
  // Held by one run at a time.
  std::string lock;
};

Result<archiveFiles> archiveFilesFor(std::string_view dir, std::string_view exportId) {
  if (auto st = CheckExportIdIsFileName(exportId); !st)
    return std::unexpected(st.error());
  std::string final = JoinCleanPath(dir, fmt::format("{}.zip", exportId));
  return archiveFiles{.final = final,
                      .part = final + ".part",
                      .next = final + ".next",
                      .nextTemp = final + ".next.tmp",
                      .lock = final + ".lock"};
}

// How saving a progress record went: a record file that cannot be created fails the download
// (`created`); a failed write, flush or rename leaves the last record in place (`replaced`).
struct recordSave {
  Status created;
  Status replaced;
};

// One run of the download; `progress_` always describes bytes already in the partial archive.
class archiveDownload {
 public:
  archiveDownload(const LogExportCmdOptions& opts, archiveFiles files, pkg::VqCtlV1Client client)
      : opts_(opts),
        fs_(*opts.cmdCtx.Fs),
        out_(opts.outErr->Out()),
        files_(std::move(files)),
        client_(std::move(client)) {}

  Status Run();

 private:
  Status refuseLinks();
  Status download();
  std::optional<DownloadProgress> resumableProgress();
  Status startFresh();
  Status receivePages(pkg::Spinner& spinner, pkg::ArchiveFile& archive);
  Status fetchPage(pkg::Spinner& spinner, pbctl::DownloadLogExportResponse& page);
  Status checkWritten(pkg::Spinner& spinner, pkg::PageWriter& writer);
  std::optional<std::string> recordWhenDue();
  bool acceptSignature(const std::string& signature);
  void showProgress(pkg::Spinner& spinner, const pbctl::DownloadLogExportResponse& page);
  recordSave writeProgress(const std::string& record);
  Status recordFailure(pkg::Spinner& spinner, Status failure);
  Status finish(pkg::Spinner& spinner, pkg::ArchiveFile& archive);
  Status keepPartial(pkg::Spinner& spinner, std::string_view message);
  Status flushFailed(pkg::Spinner& spinner, const Error& failure);
  Status partialKept(std::string_view message) const;
  int64_t total() const { return startBytes_ + runBytes_; }

  const LogExportCmdOptions& opts_;
  pkg::ArchiveFs& fs_;
  std::ostream& out_;
  archiveFiles files_;
  pkg::VqCtlV1Client client_;
  // After the last page received; the saved record counts only pages already written.
  DownloadProgress progress_;
  // Two messages for all pages, one received while the other is written: each page is parsed
  // into the buffer of the one before the last, since fresh memory for every page costs more in
  // page faults than the page's copies.
  pbctl::DownloadLogExportResponse pages_[2];
  int64_t startBytes_ = 0;
  int64_t runBytes_ = 0;
  Clock::time_point start_;
  Clock::time_point nextSave_;
};

// The partial archive is trusted only with a readable record that it fully covers.
std::optional<DownloadProgress> archiveDownload::resumableProgress() {
  auto partSize = fs_.Size(files_.part);
  if (!partSize || !*partSize)
    return std::nullopt;
  auto text = fs_.Read(files_.next);
  if (text && !*text) {
    out_ << "Partial download exists, but next token key is missing.\n" << std::flush;
    return std::nullopt;
  }
  std::optional<DownloadProgress> saved = text ? decodeProgress(**text) : std::nullopt;
  if (!saved) {
    out_ << "Unable to recover progress data from '.next' file.\n" << std::flush;
    return std::nullopt;
  }
  if (saved->Offset == 0)
    return std::nullopt;
  if (**partSize < saved->Offset) {
    out_ << "Partial archive and progress data do not match.\n" << std::flush;
    return std::nullopt;
  }
  out_ << fmt::format("Partial download exists: {:.2f} MB. ({:.2f}% of the archive)\n",
                      static_cast<double>(saved->Offset) * kBytesToMB,
                      percentOf(saved->Offset, saved->TotalBytesExpected))
       << std::flush;
  const bool resume =
      pkg::ConfirmYNWithTimeout(pkg::PromptIO{*opts_.answers, out_}, true,
                                opts_.cmdCtx.Timings.ResumeQuestionSeconds, kResumePrompt);
  return resume ? saved : std::nullopt;
}

Status archiveDownload::startFresh() {
  fs_.Remove(files_.part);
  fs_.Remove(files_.next);
  fs_.Remove(files_.nextTemp);
  progress_ = {};
  auto created = fs_.Create(files_.part);
  if (!created) {
    out_ << fmt::format("Error creating output file: {} ({})\n", files_.part,
                        created.error().Message())
         << std::flush;
    return std::unexpected(created.error());
  }
  return {};
}

// The whole run holds the lock, from before the resume check to the final move: a second run into
// the same place would otherwise remove, rename or overwrite the files this one is writing.
Status archiveDownload::Run() {
  auto lock = fs_.TryLock(files_.lock);
  if (!lock)
    return std::unexpected(lock.error());
  if (!*lock) {
    return Failf("another download of {} is running: its lock {} is held", files_.final,
                 files_.lock);
  }
  if (auto st = refuseLinks(); !st)
    return st;
  return download();
}

// A link planted at the partial archive or the record would have the download write its bytes
// into the link's target, outside --path.
Status archiveDownload::refuseLinks() {
  for (const std::string* path : {&files_.part, &files_.next}) {
    auto link = fs_.IsLink(*path);
    if (!link)
      return std::unexpected(link.error());
    if (*link)
      return Failf("the download does not follow the symbolic link {}", *path);
  }
  return {};
}

Status archiveDownload::download() {
  if (auto saved = resumableProgress()) {
    progress_ = *saved;
    startBytes_ = progress_.Offset;
  } else if (auto st = startFresh(); !st) {
    return st;
  }
  start_ = Clock::now();
  nextSave_ = start_ + opts_.cmdCtx.Timings.ProgressSaveInterval;
  pkg::Spinner spinner(out_);
  spinner.SetSuffix(" Downloading ... ");
  spinner.Start();
  auto archive = fs_.Open(files_.part);
  if (!archive) {
    spinner.Stop();
    out_ << fmt::format("Error opening the partial archive to receive new chunks == {}\n",
                        archive.error().Message())
         << std::flush;
    return std::unexpected(archive.error());
  }
  if (auto st = (*archive)->Seek(progress_.Offset); !st) {
    spinner.Stop();
    opts_.outErr->Err() << fmt::format(
                               "\nError seeking into the archive to insert the next chunk == {}\n",
                               st.error().Message())
                        << std::flush;
    return st;
  }
  return receivePages(spinner, **archive);
}

Status archiveDownload::fetchPage(pkg::Spinner& spinner, pbctl::DownloadLogExportResponse& page) {
  pbctl::DownloadLogExportRequest request;
  request.set_export_id(opts_.LogExportJobId);
  request.set_page_token(progress_.NextPageToken);
  page.Clear();  // keeps the chunk's capacity
  auto status = opts_.gate->Call([&](grpc::ClientContext& context) {
    return client_->DownloadLogExport(&context, request, &page);
  });
  if (!status)
    return std::unexpected(status.error());
  if (!status->ok()) {
    spinner.Stop();
    const Error failure = Error::FromStatus(*status);
    out_ << fmt::format("Cluster reports an error: LogExportGetDataResponse.err == {}\n",
                        failure.Message())
         << std::flush;
    return std::unexpected(pkg::FormatGrpcError(failure));
  }
  return {};
}

// The first page names the archive; a resumed download must continue the same one.
bool archiveDownload::acceptSignature(const std::string& signature) {
  if (progress_.Signature.empty()) {
    progress_.Signature = signature;
    out_ << "Starting a fresh download of log archive.\n" << std::flush;
    return true;
  }
  return progress_.Signature == signature;
}

// Page n is written while page n + 1 is received.
Status archiveDownload::receivePages(pkg::Spinner& spinner, pkg::ArchiveFile& archive) {
  // Between pages only the creation of the record's file fails the download.
  pkg::PageWriter writer(
      archive, [this](const std::string& record) { return writeProgress(record).created; });
  bool writing = false;
  for (int turn = 0;; turn ^= 1) {
    pbctl::DownloadLogExportResponse& page = pages_[turn];
    if (auto st = fetchPage(spinner, page); !st)
      return st;
    if (writing) {
      if (auto st = checkWritten(spinner, writer); !st)
        return st;
    }
    if (!acceptSignature(page.signature())) {
      spinner.Stop();
      out_ << "ERROR: Remote archive signature does not match partially downloaded file!\n"
              "Please try again, choosing to NOT resume this partial download.\n"
           << std::flush;
      // Both files stay for the user to decide; the archive was not downloaded, which is a
      // failure of the command.
      return Fail("the log archive was not downloaded: its signature changed");
    }
    const auto chunkBytes = static_cast<int64_t>(page.chunk().size());
    runBytes_ += chunkBytes;
    if (page.next_page_token().empty()) {
      writer.Start(page.chunk(), std::nullopt);
      if (auto st = checkWritten(spinner, writer); !st)
        return st;
      if (auto st = writer.Settle(); !st)
        return flushFailed(spinner, st.error());
      return finish(spinner, archive);
    }
    progress_.Offset += chunkBytes;
    progress_.NextPageToken = page.next_page_token();
    progress_.TotalBytesExpected = saturatingAdd(total(), page.estimated_remaining_bytes());
    showProgress(spinner, page);
    writer.Start(page.chunk(), recordWhenDue());
    writing = true;
  }
}

Status archiveDownload::checkWritten(pkg::Spinner& spinner, pkg::PageWriter& writer) {
  pkg::PageWriter::Outcome outcome = writer.Wait();
  if (!outcome.written) {
    spinner.Stop();
    out_ << fmt::format("Error attempting to write to the partial archive == {}\n",
                        outcome.written.error().Message())
         << std::flush;
    return outcome.written;
  }
  if (!outcome.flushed)
    return flushFailed(spinner, outcome.flushed.error());
  if (!outcome.saved)
    return recordFailure(spinner, outcome.saved);
  return {};
}

void archiveDownload::showProgress(pkg::Spinner& spinner,
                                   const pbctl::DownloadLogExportResponse& page) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  const double bytesPerSecond = static_cast<double>(runBytes_) / seconds;
  const double minutesLeft =
      static_cast<double>(page.estimated_remaining_bytes()) / bytesPerSecond / 60;
  spinner.SetSuffix(
      fmt::format(" Downloading: {:.2f} MB: {:.2f}%   (Estimated time left: {:.1f} minutes) ",
                  static_cast<double>(total()) * kBytesToMB,
                  percentOf(total(), progress_.TotalBytesExpected), minutesLeft));
}

// The record of the page just received, when one is due; the writer saves it after the page.
std::optional<std::string> archiveDownload::recordWhenDue() {
  const auto now = Clock::now();
  if (now < nextSave_)
    return std::nullopt;
  nextSave_ = now + opts_.cmdCtx.Timings.ProgressSaveInterval;
  return encodeProgress(progress_);
}

// The record replaces the last one only once it is whole on the device: a run cut off while
// saving leaves the last record, never an empty or half-written one.
recordSave archiveDownload::writeProgress(const std::string& record) {
  fs_.Remove(files_.nextTemp);  // left by a run cut off while saving
  auto file = fs_.Create(files_.nextTemp);
  if (!file)
    return {.created = std::unexpected(file.error()), .replaced = {}};
  Status replaced = (*file)->Write(record);
  if (replaced)
    replaced = (*file)->Sync();
  file->reset();
  if (replaced)
    replaced = fs_.Rename(files_.nextTemp, files_.next);
  if (!replaced)
    fs_.Remove(files_.nextTemp);
  return {.created = {}, .replaced = std::move(replaced)};
}

Status archiveDownload::recordFailure(pkg::Spinner& spinner, Status failure) {
  spinner.Stop();
  out_ << fmt::format("Error creating progress tracking file: {} ({})\n", files_.next,
                      failure.error().Message())
       << std::flush;
  return failure;
}

// The archive is moved into place only once it is complete on the device. If a step fails, the
// partial archive stays for a resume, with a record pointing at the last page once its bytes are
// known to be on the device, else with the last record saved.
Status archiveDownload::finish(pkg::Spinner& spinner, pkg::ArchiveFile& archive) {
  if (auto st = archive.Truncate(total()); !st) {
    return keepPartial(spinner, fmt::format("unable to complete the archive {}: {}", files_.part,
                                            st.error().Message()));
  }
  if (auto st = archive.Sync(); !st)
    return flushFailed(spinner, st.error());
  if (auto st = fs_.Rename(files_.part, files_.final); !st) {
    return keepPartial(spinner, fmt::format("unable to move the downloaded archive to {}: {}",
                                            files_.final, st.error().Message()));
  }
  fs_.Remove(files_.next);
  fs_.Remove(files_.nextTemp);
  spinner.Done(fmt::format(" Downloaded {:.2f} MB.   ", static_cast<double>(total()) * kBytesToMB));
  out_ << fmt::format("Logs archive: {}\n", files_.final) << std::flush;
  return {};
}

Status archiveDownload::keepPartial(pkg::Spinner& spinner, std::string_view message) {
  spinner.Stop();
  recordSave saved = writeProgress(encodeProgress(progress_));
  if (!saved.created)
    return recordFailure(spinner, saved.created);
  if (!saved.replaced) {
    return Failf("{}; the partial download is kept in {}, but its progress could not be saved: {}",
                 message, files_.part, saved.replaced.error().Message());
  }
  return partialKept(message);
}

// Bytes that did not reach the device are not counted: the saved record stays at the last page
// known to be there, and a resume fetches the pages after it again.
Status archiveDownload::flushFailed(pkg::Spinner& spinner, const Error& failure) {
  spinner.Stop();
  return partialKept(
      fmt::format("unable to flush the archive {} to storage: {}", files_.part, failure.Message()));
}

Status archiveDownload::partialKept(std::string_view message) const {
  return Failf("{}; the partial download is kept in {} and resumes when the command is run again",
               message, files_.part);
}

}  // namespace

std::string JoinCleanPath(std::string_view dir, std::string_view name) {
  const std::string joined = dir.empty() ? std::string(name) : fmt::format("{}/{}", dir, name);
  const bool rooted = joined.starts_with('/');
  std::vector<std::string_view> kept;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view element = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (element.empty() || element == ".")
      continue;
    if (element != "..") {
      kept.push_back(element);
    } else if (!kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (!rooted) {
      kept.push_back(element);
    }
  }
  std::string cleaned = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i)
    cleaned += fmt::format("{}{}", i == 0 ? "" : "/", kept[i]);
  return cleaned.empty() ? "." : cleaned;
}

Status CheckExportIdIsFileName(std::string_view exportId) {
  const bool plain = !exportId.empty() && exportId != "." && exportId != ".." &&
                     std::ranges::none_of(exportId, [](char c) {
                       const auto byte = static_cast<unsigned char>(c);
                       return c == '/' || byte < 0x20 || byte == 0x7f;
                     });
  if (!plain)
    return Failf("invalid log export id {} from the server", pkg::Quote(exportId));
  return {};
}

Status downloadLogArchive(const LogExportCmdOptions& options) {
  auto files = archiveFilesFor(options.Path, options.LogExportJobId);
  if (!files)
    return std::unexpected(files.error());
  auto client = NewLogExportClient(options);
  if (!client)
    return std::unexpected(client.error());
  return archiveDownload(options, std::move(*files), std::move(*client)).Run();
}

}  // namespace vqctl::cmd
