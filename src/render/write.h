// Writing what the renderer made: a document in one piece or in the pieces it was rendered in,
// and a line of the server's text shown safely.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/error.h"

namespace vqctl::render {

// Writes a rendered document in one piece; a stream that refuses it is an error.
Status WriteOut(std::ostream& stream, std::string_view text);
// Writes a server's text (a reply's message) as one line, as PrintableText shows it.
Status WriteServerLine(std::ostream& stream, std::string_view text);

// A text rendered in pieces (long documents are, so that they are never copied whole), written
// one piece after another, or joined into one string.
Status WritePieces(std::ostream& stream, const std::vector<std::string>& pieces);
std::string JoinPieces(const std::vector<std::string>& pieces);

}  // namespace vqctl::render
