// Table layout: column widths in characters, cells escaped only where they need it.
#include "render/table.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "json/utf8.h"
#include "pkg/memory.h"
#include "pkg/util.h"
#include "render/write.h"

namespace vqctl::render {

namespace pb = ::cluster::cluster_mgmt_pb::vqctl;

namespace {

// Changes only the bytes a to z, whatever the locale. The bytes of a multi-byte UTF-8 character
// are all 0x80 or above, so such characters pass through whole.
std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Characters, not bytes: each undecodable byte counts as one.
size_t charCount(std::string_view text) {
  // In pure ASCII a byte is a character, so the decoder is needed only for other texts.
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return text.size();
  }
  size_t count = 0;
  for (size_t i = 0; i < text.size(); i += json::DecodeUtf8Rune(text, i).Length)
    ++count;
  return count;
}

// `cellAt` gives a view that is copied into `out` before the next cell is asked for. The last
// column gets no padding.
template <class CellAt>
void appendTableLine(std::string& out, const std::vector<size_t>& widths, CellAt cellAt) {
  for (size_t c = 0; c < widths.size(); ++c) {
    std::string_view cell = cellAt(c);
    out.append(cell);
    if (c + 1 < widths.size()) {
      size_t used = charCount(cell);
      // Two blanks part the columns: with a width of 5, the cell "ab" is followed by 7 - 2 = 5
      // blanks.
      size_t target = widths[c] + 2;
      // Both numbers are unsigned, so without this test a cell wider than its target would wrap
      // the difference into a huge count.
      if (used < target)
        out.append(target - used, ' ');
    }
  }
  out.push_back('\n');
}

}  // namespace

std::vector<std::string> ColumnNames(const pb::v1::Table& table) {
  std::vector<std::string> names;
  for (const auto& column : table.columns())
    names.push_back(column.name());
  return names;
}

std::string FormatTable(const pb::v1::Table& table, const std::vector<std::string>& notes) {
  // Every text of a table may be the server's, and each is shown as PrintableText shows it. Most
  // cells are plain and are printed from the table itself; only the others are kept escaped here,
  // by the cell they stand for.
  std::unordered_map<const std::string*, std::string> escaped;
  // Looks a cell up by its address, so the rows must have been measured first and `table` must
  // stay unchanged until the last line is built. While nothing is escaped, cells are not even
  // scanned.
  auto shown = [&escaped](const std::string& text) -> std::string_view {
    if (escaped.empty() || pkg::IsPlainText(text))
      return text;
    auto found = escaped.find(&text);
    return found == escaped.end() ? std::string_view(text) : std::string_view(found->second);
  };
  auto measured = [&escaped](const std::string& text) -> size_t {
    if (pkg::IsPlainText(text))
      return text.size();
    std::string printable = pkg::PrintableText(text);
    if (printable == text)
      return text.size();
    // Read before the move below, which leaves `printable` without a dependable size.
    const size_t size = printable.size();
    escaped.emplace(&text, std::move(printable));
    return size;
  };
  std::vector<std::string> header = ColumnNames(table);
  std::vector<size_t> widths;
  for (auto& name : header) {
    // Upper case comes first, so that whatever PrintableText puts in is not changed by it.
    name = pkg::PrintableText(upperAscii(std::move(name)));
    widths.push_back(name.size());
  }
  for (const auto& row : table.rows()) {
    // Cells past the last column are never printed, so they must not be measured: `widths` has no
    // entry for them.
    const size_t n = std::min(widths.size(), static_cast<size_t>(row.cells_size()));
    for (size_t c = 0; c < n; ++c)
      widths[c] = std::max(widths[c], measured(row.cells(static_cast<int>(c))));
  }
  std::string out;
  appendTableLine(out, widths, [&](size_t c) -> std::string_view { return header[c]; });
  for (const auto& row : table.rows()) {
    appendTableLine(out, widths, [&](size_t c) -> std::string_view {
      if (c < static_cast<size_t>(row.cells_size()))
        return shown(row.cells(static_cast<int>(c)));
      return {};
    });
  }
  for (const auto& note : notes) {
    out += pkg::PrintableText(note);
    out.push_back('\n');
  }
  return out;
}

Status DisplayListTable(int rows, const TableFill& fill, const std::vector<std::string>& notes,
                        const pkg::OutErr& outErr) {
  auto& table = pkg::NewKeptMessage<pb::v1::Table>();
  table.mutable_rows()->Reserve(rows);
  fill(table);
  return DisplayTable(table, notes, outErr);
}

Status DisplayTable(const pb::v1::Table& table, const std::vector<std::string>& notes,
                    const pkg::OutErr& outErr) {
  return WriteOut(outErr.Out(), FormatTable(table, notes));
}

std::string arrayCol(const std::vector<std::string>& vals, int length) {
  std::string joined = fmt::format("{}", fmt::join(vals, ","));
  // At least 3, so that `limit - 3` cannot wrap, even for a negative `length`. With a length of
  // 10, "alpha,beta,gamma" becomes "alpha,b...".
  const size_t limit = static_cast<size_t>(std::max(length, 3));
  if (joined.size() <= limit)
    return joined;
  return joined.substr(0, limit - 3) + "...";
}

std::string arrayColWithCount(const std::vector<std::string>& vals, int length, bool wideMode) {
  if (!wideMode)
    return std::to_string(vals.size());
  std::vector<std::string> sorted = vals;
  std::ranges::sort(sorted);
  // Passed as a single value, so the join adds no comma and the cut takes from the end, after the
  // count: "b" and "a" give "(2) a,b", or "(2)..." at a length of 6.
  return arrayCol({fmt::format("({}) {}", sorted.size(), fmt::join(sorted, ","))}, length);
}

}  // namespace vqctl::render
