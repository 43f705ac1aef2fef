// A document that came as many messages, rendered by the caller and a second thread: merged in
// message order, and its first failure in message order is the answer's.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <map>

#include "cmd/output.h"
#include "support/rendered_answer.h"
#include "support/string_out_err.h"

namespace vqctl::cmd {
namespace {

using vqctl::testing::RenderArriving;
using vqctl::testing::RenderedAnswer;
using vqctl::testing::StringOutErr;

GenericMessage jsonMsg(std::string text) {
  return GenericMessage(pkg::pb::vqctl::JSON_METHOD, std::move(text));
}

// Enough messages that a second thread renders some of them, whichever it takes: the document
// is the one a single message with all the items gives, and the first failure in message order
// is the answer's however late it was rendered.
TEST(DocumentOutput, ManyMessagesMergeInMessageOrder) {
  constexpr int kMessages = 64;
  auto item = [](int i) { return fmt::format(R"({{"i":{},"s":"{}"}})", i, std::string(200, 'x')); };
  auto chunk = [&](int i) {
    // Every seventh message has no items, so the opening may come with any message.
    return jsonMsg(i % 7 == 0 ? R"({"items":[]})" : fmt::format(R"({{"items":[{}]}})", item(i)));
  };
  std::vector<GenericMessage> msgs;
  std::vector<std::string> allItems;
  for (int i = 0; i < kMessages; ++i) {
    msgs.push_back(chunk(i));
    if (i % 7 != 0)
      allItems.push_back(item(i));
  }
  const std::vector<GenericMessage> whole = {
      jsonMsg(fmt::format(R"({{"items":[{}]}})", fmt::join(allItems, ",")))};
  for (const char* output : {"json", "yaml"}) {
    SCOPED_TRACE(output);
    StringOutErr expected;
    ASSERT_TRUE(MarshalOutput(whole, expected, output, 0));
    StringOutErr merged;
    ASSERT_TRUE(MarshalOutput(msgs, merged, output, 0));
    EXPECT_EQ(merged.out.str(), expected.out.str());
    RenderedAnswer arriving = RenderArriving(msgs, output, 0);
    EXPECT_EQ(arriving.out, expected.out.str());
    EXPECT_EQ(arriving.err, "");
  }

  struct Case {
    std::string name;
    std::map<int, std::string> replaced;  // message index to its text
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a malformed message before one without items",
       {{40, "{\"items\": ["}, {50, R"({"name":"x"})"}},
       "failed to deserialize response (idx 40) from server"},
      {"a message without items before a malformed one",
       {{10, R"({"name":"x"})"}, {20, "{\"items\": ["}},
       "failed to find 'items' array from server list responses (idx 10, total 64)\n"},
      {"the last message malformed", {{63, "[1]"}}, "failed to deserialize response (idx 63)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<GenericMessage> broken;
    for (int i = 0; i < kMessages; ++i)
      broken.push_back(c.replaced.contains(i) ? jsonMsg(c.replaced.at(i)) : chunk(i));
    for (const char* output : {"json", "yaml"}) {
      RenderedAnswer arriving = RenderArriving(broken, output, 0);
      EXPECT_TRUE(arriving.err.starts_with(c.err)) << arriving.err;
      EXPECT_EQ(arriving.out, "");
    }
  }
}

}  // namespace
}  // namespace vqctl::cmd
