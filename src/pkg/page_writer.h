// Writing a download's pages to its file on threads of their own: each page while the next is
// received, a background flush behind the writes, and the buffers that pages pass through.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "pkg/error.h"
#include "pkg/fs.h"

namespace vqctl::pkg {

// Writes one page at a time, in order, on a thread of its own while the caller receives the next
// one, so that receiving and writing overlap. A page may carry a record (the progress record that
// counts it), which is saved only once the page is on the device, so that the record never runs
// ahead of the file.
//
// Behind the writes, a second thread makes every few megabytes durable as they come, so that the
// device's work overlaps the receiving instead of all falling to the final sync. A failed flush
// stays failed: the kernel reports a device error to one sync only, and a later sync would succeed
// over the lost bytes.
//
// Every page passes through buffers of its own size (the received message, the parsed chunk, the
// bytes handed to Start). From the first writer on, the process keeps freed buffers of a page's
// size instead of handing each back to the kernel, so that the next page does not fault its
// memory in anew.
class PageWriter {
 public:
  using SaveRecord = std::function<Status(const std::string& record)>;
  // What became of a page: its write, the flushes so far, then the saving of its record.
  struct Outcome {
    Status written;
    Status flushed;
    Status saved;
  };

  PageWriter(ArchiveFile& file, SaveRecord save);
  // After the page in flight, if any, and its record.
  ~PageWriter();
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // Starts on `bytes`, which stay untouched until Wait returns. No page may be in flight.
  void Start(std::string_view bytes, std::optional<std::string> record);
  // The outcome of the last page started, once it is done.
  Outcome Wait();
  // Once the flush due, if any, is done: whether every flush so far succeeded.
  Status Settle();

 private:
  void writePages();
  Outcome writePage(std::string_view bytes, const std::optional<std::string>& record);
  void countWritten(int64_t bytes);
  void flushWritten();

  ArchiveFile& file_;
  const SaveRecord save_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string_view bytes_;
  std::optional<std::string> record_;
  bool busy_ = false;
  bool stopping_ = false;
  Outcome outcome_;
  int64_t unflushed_ = 0;
  bool flushDue_ = false;
  bool flushing_ = false;
  Status flushFailure_;
  // Last: they start once the members they use exist.
  std::thread writer_;
  std::thread flusher_;
};

}  // namespace vqctl::pkg
