// The full reader: nlohmann's parser with a depth limit, every number turned into a double, and
// bytes that are not UTF-8 read leniently.
#include "json/read.h"

#include "json/utf8.h"

namespace vqctl::json {

namespace {

struct TooDeep {};

// The parser refuses bytes that are not UTF-8; servers are read leniently instead, each such byte
// standing for U+FFFD.
std::string replaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Utf8Rune rune = DecodeUtf8Rune(text, i);
    if (rune.Valid) {
      out.append(text.substr(i, rune.Length));
    } else {
      AppendUtf8(out, rune.CodePoint);
    }
    i += rune.Length;
  }
  return out;
}

template <typename Json>
ReadResult<Json> parseAsDoubles(std::string_view text) {
  using Event = nlohmann::json::parse_event_t;
  auto callback = [](int depth, Event event, Json& parsed) {
    if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxJsonDepth) {
      throw TooDeep{};
    }
    if (event == Event::value && (parsed.is_number_integer())) {
      parsed = parsed.template get<double>();
    }
    return true;
  };
  std::string repaired;
  if (!IsValidUtf8(text)) {
    repaired = replaceInvalidUtf8(text);
    text = repaired;
  }
  try {
    return Json::parse(text.begin(), text.end(), callback);
  } catch (const TooDeep&) {
    return std::unexpected(
        ReadError("JSON nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels"));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(ReadError(e.what()));
  }
}

}  // namespace

ReadResult<nlohmann::json> ParseJsonAsDoubles(std::string_view text) {
  return parseAsDoubles<nlohmann::json>(text);
}

ReadResult<nlohmann::ordered_json> ParseOrderedJsonAsDoubles(std::string_view text) {
  return parseAsDoubles<nlohmann::ordered_json>(text);
}

}  // namespace vqctl::json
