// The page writer's two threads, and the buffer policy of the pages it writes.
#include "pkg/page_writer.h"

#include <utility>

#include "pkg/memory.h"

namespace vqctl::pkg {
namespace {

// Above the largest message a connection accepts (10 MiB), so that every page's buffers come from
// the heap and stay there between pages.
constexpr size_t kLargestPageBuffer = size_t{16} << 20;
// How much of the file may wait in the page cache before a background flush starts on it.
constexpr int64_t kFlushEvery = int64_t{16} << 20;

}  // namespace

PageWriter::PageWriter(ArchiveFile& file, SaveRecord save)
    : file_(file),
      save_(std::move(save)),
      writer_([this] { writePages(); }),
      flusher_([this] { flushWritten(); }) {
  KeepLargeBuffers(kLargestPageBuffer);
}

PageWriter::~PageWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
  flusher_.join();
}

void PageWriter::Start(std::string_view bytes, std::optional<std::string> record) {
  {
    std::lock_guard lock(mutex_);
    bytes_ = bytes;
    record_ = std::move(record);
    busy_ = true;
  }
  changed_.notify_all();
}

PageWriter::Outcome PageWriter::Wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !busy_; });
  Outcome outcome = std::exchange(outcome_, Outcome{});
  if (outcome.flushed)
    outcome.flushed = flushFailure_;
  return outcome;
}

Status PageWriter::Settle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !flushDue_ && !flushing_; });
  return flushFailure_;
}

void PageWriter::writePages() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return busy_ || stopping_; });
    if (!busy_)
      return;
    const std::string_view bytes = bytes_;
    std::optional<std::string> record = std::move(record_);
    lock.unlock();
    Outcome outcome = writePage(bytes, record);
    lock.lock();
    outcome_ = std::move(outcome);
    busy_ = false;
    changed_.notify_all();
  }
}

PageWriter::Outcome PageWriter::writePage(std::string_view bytes,
                                          const std::optional<std::string>& record) {
  Outcome outcome{.written = file_.Write(bytes), .flushed = {}, .saved = {}};
  if (!outcome.written)
    return outcome;
  countWritten(static_cast<int64_t>(bytes.size()));
  if (record) {
    outcome.flushed = file_.Sync();
    if (outcome.flushed)
      outcome.flushed = Settle();  // a failed background flush may have taken the error
    if (outcome.flushed)
      outcome.saved = save_(*record);
  }
  return outcome;
}

void PageWriter::countWritten(int64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    unflushed_ += bytes;
    if (unflushed_ < kFlushEvery)
      return;
    unflushed_ = 0;
    flushDue_ = true;
  }
  changed_.notify_all();
}

void PageWriter::flushWritten() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return flushDue_ || stopping_; });
    if (!flushDue_)
      return;
    flushDue_ = false;
    flushing_ = true;
    lock.unlock();
    Status flushed = file_.Sync();
    lock.lock();
    flushing_ = false;
    if (!flushed && flushFailure_)
      flushFailure_ = std::move(flushed);
    changed_.notify_all();
  }
}

}  // namespace vqctl::pkg
