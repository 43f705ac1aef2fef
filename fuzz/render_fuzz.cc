// The generic answers of the server (get, label, job list): one answer in several messages,
// rendered as the table, JSON and YAML documents, with field priority and YAML sanitising.
//
// The first byte is the debug level (field priority); the rest is split on "\0\0" into messages,
// each a content-type byte (odd: JSON, even: protobuf, 0xff: unspecified) and the raw bytes.
// Properties: a JSON document rendered is JSON and a YAML one is YAML; sanitised text is UTF-8
// without control characters other than tab, line feed and carriage return; the answer rendered
// message by message prints as the whole answer does.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "json/utf8.h"
#include "pkg/client_factory.h"
#include "render/documents.h"
#include "render/generic.h"
#include "render/sanitize.h"
#include "support/string_out_err.h"

namespace vqctl::fuzz {
namespace {

namespace pb = pkg::pb::vqctl;

pb::SerializationMethod contentTypeOf(uint8_t selector) {
  if (selector == 0xff)
    return pb::SERIALIZATION_METHOD_UNSPECIFIED;
  return selector % 2 == 1 ? pb::JSON_METHOD : pb::PROTOBUF_METHOD;
}

std::vector<render::GenericMessage> messagesOf(FuzzInput& input) {
  std::vector<render::GenericMessage> msgs;
  for (const std::string& piece : input.SplitRest(std::string_view("\0\0", 2))) {
    const uint8_t selector = piece.empty() ? 1 : static_cast<uint8_t>(piece[0]);
    msgs.emplace_back(contentTypeOf(selector), piece.empty() ? piece : piece.substr(1));
  }
  return msgs;
}

bool keptInYaml(char32_t cp) {
  return cp == '\t' || cp == '\n' || cp == '\r' || (cp >= 0x20 && cp <= 0x7e) || cp >= 0xa0;
}

void checkSanitized(const std::string& raw) {
  const std::string text = render::SanitizeStringForYaml(raw);
  if (!json::IsValidUtf8(text))
    Violated("sanitised text is not UTF-8");
  for (size_t i = 0; i < text.size();) {
    const json::Utf8Rune rune = json::DecodeUtf8Rune(text, i);
    if (!keptInYaml(rune.CodePoint))
      Violated("sanitised text keeps a control character");
    i += rune.Length;
  }
}

void checkJson(const std::string& text) {
  if (!nlohmann::json::accept(text))
    Violated("rendered JSON does not parse");
}

void checkYaml(const std::string& text) {
  try {
    (void)YAML::Load(text);
  } catch (const YAML::Exception&) {
    Violated("rendered YAML does not parse");
  }
}

// The renderer that takes an answer message by message must print what the one that takes the
// whole answer prints, in every format, failures included.
void checkStreamedAsWhole(const std::vector<render::GenericMessage>& msgs, int debugLevel) {
  for (const char* format : {"table", "json", "yaml"}) {
    testing::StringOutErr whole, streamed;
    const bool wholeOk =
        render::RenderOutput(msgs, whole, render::Format(format), debugLevel).has_value();
    render::AnswerRenderer renderer(render::Format(format), debugLevel);
    for (const auto& msg : msgs)
      renderer.Add(msg);
    const bool streamedOk = std::move(renderer).Print(streamed).has_value();
    if (wholeOk != streamedOk || whole.out.str() != streamed.out.str() ||
        whole.err.str() != streamed.err.str())
      Violated("the message-by-message renderer prints another answer");
  }
}

}  // namespace
}  // namespace vqctl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vqctl;
  fuzz::FuzzInput input(data, size);
  const int debugLevel = static_cast<int8_t>(input.Byte());
  const std::vector<render::GenericMessage> msgs = fuzz::messagesOf(input);
  (void)render::RenderTable(msgs);
  if (auto json = render::RenderJson(msgs, debugLevel))
    fuzz::checkJson(*json);
  if (auto yaml = render::RenderYaml(msgs, debugLevel))
    fuzz::checkYaml(*yaml);
  fuzz::checkSanitized(msgs.front().GetRaw());
  fuzz::checkStreamedAsWhole(msgs, debugLevel);
  return 0;
}
