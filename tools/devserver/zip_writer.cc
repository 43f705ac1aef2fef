// The ZIP writer: CRC-32 (with the combination of two CRCs, so that a file of a repeated block
// costs a few operations per doubling), the layout of headers and contents, and reads by range.
#include "zip_writer.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace vqctl::devserver {
namespace {

using Clock = std::chrono::system_clock;

std::uint32_t crc32Update(std::uint32_t crc, const char* data, std::size_t size) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xff] ^ (crc >> 8);
  }
  return ~crc;
}

std::uint32_t gf2Times(const std::array<std::uint32_t, 32>& matrix, std::uint32_t vector) {
  std::uint32_t sum = 0;
  for (int i = 0; vector != 0; ++i, vector >>= 1) {
    if (vector & 1)
      sum ^= matrix[i];
  }
  return sum;
}

std::array<std::uint32_t, 32> gf2Square(const std::array<std::uint32_t, 32>& matrix) {
  std::array<std::uint32_t, 32> square{};
  for (int i = 0; i < 32; ++i)
    square[i] = gf2Times(matrix, matrix[i]);
  return square;
}

// The CRC of A followed by B from the CRCs of both and the length of B: zero bits are shifted
// through crcA by squaring the CRC's GF(2) matrix, log2(lengthB) times.
std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::int64_t lengthB) {
  if (lengthB <= 0)
    return crcA;
  std::array<std::uint32_t, 32> shift{};  // one zero bit
  shift[0] = 0xEDB88320u;
  for (int i = 1; i < 32; ++i)
    shift[i] = 1u << (i - 1);
  shift = gf2Square(gf2Square(gf2Square(shift)));  // one zero byte
  for (; lengthB != 0; lengthB >>= 1) {
    if (lengthB & 1)
      crcA = gf2Times(shift, crcA);
    shift = gf2Square(shift);
  }
  return crcA ^ crcB;
}

// A file is its block repeated and cut at `size`: the whole blocks' CRC is built by doubling,
// so that a GiB costs microseconds instead of seconds of every export.
std::uint32_t repeatedCrc(const std::string& block, std::int64_t size) {
  const auto blockSize = static_cast<std::int64_t>(block.size());
  std::uint32_t blockCrc = crc32Update(0, block.data(), block.size());
  const std::int64_t count = size / blockSize;
  std::uint32_t crc = 0;
  std::int64_t length = 0;  // of the blocks in `crc`
  for (int bit = 62; bit >= 0; --bit) {
    if (length > 0) {
      crc = crc32Combine(crc, crc, length);
      length *= 2;
    }
    if ((count >> bit) & 1) {
      crc = crc32Combine(crc, blockCrc, blockSize);
      length += blockSize;
    }
  }
  const std::int64_t tail = size % blockSize;
  return crc32Combine(crc, crc32Update(0, block.data(), tail), tail);
}

std::vector<std::uint32_t> computeCrcs(const std::vector<ZipArchive::File>& files) {
  std::vector<std::uint32_t> crcs;
  for (const auto& file : files)
    crcs.push_back(repeatedCrc(file.block, file.size));
  return crcs;
}

void putLe(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

constexpr int kLocalHeader = 30;
constexpr int kCentralHeader = 46;
constexpr int kEnd = 22;
// Pieces of a file's content are at most this long, so that its run stays small.
constexpr std::int64_t kLongestPiece = 1 << 20;

std::string repeatedRun(const ZipArchive::File& file) {
  const std::size_t wanted =
      static_cast<std::size_t>(std::min(file.size, kLongestPiece)) + file.block.size();
  std::string run;
  run.reserve(wanted + file.block.size());
  while (run.size() < wanted)
    run += file.block;
  return run;
}

}  // namespace

ZipArchive::ZipArchive(std::vector<File> files, Clock::time_point created)
    : files_(std::move(files)), created_(created) {
  layout();
  for (const auto& file : files_)
    runs_.push_back(repeatedRun(file));
  crcs_ = std::async(std::launch::async, [files = files_] { return computeCrcs(files); }).share();
}

std::vector<std::string_view> ZipArchive::Pieces(std::int64_t offset, std::int64_t length) {
  std::call_once(headersOnce_, [this] { buildHeaders(crcs_.get()); });
  std::vector<std::string_view> out;
  std::int64_t end = std::min(size_, offset + length);
  for (const auto& segment : segments_) {
    std::int64_t from = std::max(offset, segment.offset);
    std::int64_t to = std::min(end, segment.offset + segment.size);
    if (from >= to)
      continue;
    if (segment.file < 0) {
      out.push_back(
          std::string_view(headers_[segment.header]).substr(from - segment.offset, to - from));
    } else {
      appendContent(out, segment.file, from - segment.offset, to - from);
    }
  }
  return out;
}

void ZipArchive::appendContent(std::vector<std::string_view>& out, int file, std::int64_t offset,
                               std::int64_t length) const {
  const std::string_view run = runs_[file];
  const auto blockSize = static_cast<std::int64_t>(files_[file].block.size());
  while (length > 0) {
    std::int64_t n = std::min(length, kLongestPiece);
    out.push_back(run.substr(offset % blockSize, n));
    offset += n;
    length -= n;
  }
}

void ZipArchive::layout() {
  std::int64_t at = 0;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    localOffsets_.push_back(at);
    std::int64_t header = kLocalHeader + files_[i].name.size();
    segments_.push_back({at, header, -1, static_cast<int>(i)});
    at += header;
    segments_.push_back({at, files_[i].size, static_cast<int>(i), -1});
    at += files_[i].size;
  }
  centralOffset_ = at;
  std::int64_t central = 0;
  for (const auto& file : files_)
    central += kCentralHeader + file.name.size();
  segments_.push_back({at, central + kEnd, -1, static_cast<int>(files_.size())});
  size_ = at + central + kEnd;
}

std::pair<std::uint16_t, std::uint16_t> ZipArchive::dosTime() const {
  std::time_t t = Clock::to_time_t(created_);
  std::tm tm{};
  gmtime_r(&t, &tm);
  auto time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  auto date =
      static_cast<std::uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  return {time, date};
}

void ZipArchive::putCommon(std::string& out, const File& file, std::uint32_t crc) const {
  auto [time, date] = dosTime();
  putLe(out, 10, 2);  // version needed: stored entries
  putLe(out, 0, 2);   // flags
  putLe(out, 0, 2);   // method: stored
  putLe(out, time, 2);
  putLe(out, date, 2);
  putLe(out, crc, 4);
  putLe(out, file.size, 4);
  putLe(out, file.size, 4);
  putLe(out, file.name.size(), 2);
  putLe(out, 0, 2);  // extra length
}

void ZipArchive::buildHeaders(const std::vector<std::uint32_t>& crcs) {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    std::string local;
    putLe(local, 0x04034b50, 4);
    putCommon(local, files_[i], crcs[i]);
    headers_.push_back(local + files_[i].name);
  }
  std::string central;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    putLe(central, 0x02014b50, 4);
    putLe(central, 0x031e, 2);  // made by: unix, zip 3.0
    putCommon(central, files_[i], crcs[i]);
    putLe(central, 0, 2);  // comment length
    putLe(central, 0, 2);  // disk
    putLe(central, 1, 2);  // internal attributes: text
    putLe(central, 0100644u << 16, 4);
    putLe(central, localOffsets_[i], 4);
    central += files_[i].name;
  }
  std::string end;
  putLe(end, 0x06054b50, 4);
  putLe(end, 0, 4);  // disk numbers
  putLe(end, files_.size(), 2);
  putLe(end, files_.size(), 2);
  putLe(end, central.size(), 4);
  putLe(end, centralOffset_, 4);
  putLe(end, 0, 2);
  headers_.push_back(central + end);
}

}  // namespace vqctl::devserver
