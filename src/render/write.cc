// Writing rendered text to the command's streams.
#include "render/write.h"

#include "pkg/util.h"

namespace vqctl::render {

// The stream's state is tested after the write, so a stream that had already failed before this
// call also gives the error.
Status WriteOut(std::ostream& stream, std::string_view text) {
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!stream)
    return Fail("failed to write output");
  return {};
}

Status WriteServerLine(std::ostream& stream, std::string_view text) {
  // The line break is added after PrintableText has run, so it is written as it stands.
  return WriteOut(stream, pkg::PrintableText(text) + "\n");
}

Status WritePieces(std::ostream& stream, const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) {
    // The first failure ends the loop; the pieces already written stay written.
    if (auto st = WriteOut(stream, piece); !st)
      return st;
  }
  return {};
}

std::string JoinPieces(const std::vector<std::string>& pieces) {
  size_t size = 0;
  for (const std::string& piece : pieces)
    size += piece.size();
  std::string text;
  // Reserving the summed size lets the appends below fill one allocation.
  text.reserve(size);
  for (const std::string& piece : pieces)
    text += piece;
  return text;
}

}  // namespace vqctl::render
