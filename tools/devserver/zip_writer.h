// A stored (uncompressed) ZIP archive laid out once, whose files repeat a block of text: any byte
// range is a few views into memory the archive keeps, so a large archive costs little memory and
// a page of it is sent without being copied.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vqctl::devserver {

class ZipArchive {
 public:
  struct File {
    std::string name;
    std::int64_t size;
    std::string block;  // the content: this block repeated and cut at `size`
    bool operator==(const File&) const = default;
  };

  // The CRCs are computed in the background; the first Pieces waits for them.
  ZipArchive(std::vector<File> files, std::chrono::system_clock::time_point created);

  std::int64_t Size() const { return size_; }
  const std::vector<File>& Files() const { return files_; }
  // The bytes from `offset`, `length` of them or up to the end, in order: views into the
  // archive's own memory, valid while it lives.
  std::vector<std::string_view> Pieces(std::int64_t offset, std::int64_t length);

 private:
  struct Segment {
    std::int64_t offset;
    std::int64_t size;
    int file = -1;    // content of this file, or
    int header = -1;  // this header
  };

  void layout();
  void appendContent(std::vector<std::string_view>& out, int file, std::int64_t offset,
                     std::int64_t length) const;
  std::pair<std::uint16_t, std::uint16_t> dosTime() const;
  void putCommon(std::string& out, const File& file, std::uint32_t crc) const;
  void buildHeaders(const std::vector<std::uint32_t>& crcs);

  std::vector<File> files_;
  std::chrono::system_clock::time_point created_;
  std::vector<Segment> segments_;
  std::vector<std::int64_t> localOffsets_;
  std::int64_t centralOffset_ = 0;
  std::int64_t size_ = 0;
  std::shared_future<std::vector<std::uint32_t>> crcs_;
  std::once_flag headersOnce_;
  std::vector<std::string> headers_;
  // Per file, its block repeated past the longest piece plus one block: any piece of the file's
  // content starts within the first block of it.
  std::vector<std::string> runs_;
};

}  // namespace vqctl::devserver
