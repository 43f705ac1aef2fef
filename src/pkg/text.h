// The texts made safe to show (quoted names, a server's text) and byte-level text helpers. Nothing
// here fails, so the error type itself may use them. UTF-8 itself is decoded in json/utf8.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vqctl::pkg {

// A double-quoted text as the tool quotes names in its messages: printable characters as they
// are; quotes, backslashes and control characters escaped; bytes that are not UTF-8 as \xNN.
std::string Quote(std::string_view text);
// A server's text as it may reach a terminal: control characters other than tab (line breaks and
// escape sequences among them) and bytes that are not UTF-8 are shown as \xNN, so that the text
// can neither drive the terminal nor pass for a line of the tool's own. Other texts stay as they
// are, byte for byte.
std::string PrintableText(std::string_view text);
// True when PrintableText keeps `text` as it is without looking further: printable ASCII and tab.
bool IsPlainText(std::string_view text);

std::string TrimSpace(std::string_view text);
// A-Z become a-z; every other byte stays.
std::string LowerAscii(std::string_view text);
// Every piece between separators, empty ones included: "a,,b" gives "a", "" and "b", and "" gives
// one empty piece.
std::vector<std::string> SplitAll(std::string_view text, char separator);

}  // namespace vqctl::pkg
