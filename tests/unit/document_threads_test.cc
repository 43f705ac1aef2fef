// A document that came as many messages, rendered by the caller and a second thread: merged in
// message order, and its first failure in message order is the answer's. A long typed list,
// written in slices on several threads: the same text as the library's path, and nothing of it
// where any slice cannot be written.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <map>

#include "pkg/client_factory.h"
#include "render/documents.h"
#include "render/generic.h"
#include "render/typed.h"
#include "support/rendered_answer.h"
#include "support/string_out_err.h"
#include "workflow/appliance/cluster_mgmt/vqadm/user.pb.h"

namespace vqctl::render {
namespace {

using vqctl::testing::RenderArriving;
using vqctl::testing::RenderedAnswer;
using vqctl::testing::StringOutErr;

render::GenericMessage jsonMessage(std::string text) {
  return render::GenericMessage(pkg::pb::vqctl::JSON_METHOD, std::move(text));
}

// Enough messages that a second thread renders some of them, whichever it takes: the document
// is the one a single message with all the items gives, and the first failure in message order
// is the answer's however late it was rendered.
TEST(DocumentOutput, ManyMessagesMergeInMessageOrder) {
  constexpr int kMessages = 64;
  auto item = [](int i) { return fmt::format(R"({{"i":{},"s":"{}"}})", i, std::string(200, 'x')); };
  auto chunk = [&](int i) {
    // Every seventh message has no items, so the opening may come with any message.
    return jsonMessage(i % 7 == 0 ? R"({"items":[]})"
                                  : fmt::format(R"({{"items":[{}]}})", item(i)));
  };
  std::vector<render::GenericMessage> msgs;
  std::vector<std::string> allItems;
  for (int i = 0; i < kMessages; ++i) {
    msgs.push_back(chunk(i));
    if (i % 7 != 0)
      allItems.push_back(item(i));
  }
  const std::vector<render::GenericMessage> whole = {
      jsonMessage(fmt::format(R"({{"items":[{}]}})", fmt::join(allItems, ",")))};
  for (const char* output : {"json", "yaml"}) {
    SCOPED_TRACE(output);
    StringOutErr expected;
    ASSERT_TRUE(render::MarshalOutput(whole, expected, render::Format(output), 0));
    StringOutErr merged;
    ASSERT_TRUE(render::MarshalOutput(msgs, merged, render::Format(output), 0));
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
    std::vector<render::GenericMessage> broken;
    for (int i = 0; i < kMessages; ++i)
      broken.push_back(c.replaced.contains(i) ? jsonMessage(c.replaced.at(i)) : chunk(i));
    for (const char* output : {"json", "yaml"}) {
      RenderedAnswer arriving = RenderArriving(broken, output, 0);
      EXPECT_TRUE(arriving.err.starts_with(c.err)) << arriving.err;
      EXPECT_EQ(arriving.out, "");
    }
  }
}

// Blocked users hold no map, whose reflection ThreadSanitizer's build of protobuf cannot take.
TEST(TypedJson, LongListWrittenInSlicesMatchesTheLibraryPath) {
  constexpr int kUsers = 5000;  // enough for every writer to take a slice
  auto users = [](int notUtf8At) {
    pkg::pb::vqadm::UserListBlockedResponse list;
    for (int i = 0; i < kUsers; ++i) {
      auto* user = list.add_users();
      user->set_user_id(static_cast<uint64_t>(i) * 7919);
      // Elements of different lengths, so that no slice is the size of another.
      user->set_blocked_since(i == notUtf8At ? "bad \xFF" : std::string(i % 40, 'd'));
    }
    return list;
  };
  struct Case {
    std::string name;
    int notUtf8At;  // -1 for none
  };
  const std::vector<Case> cases = {
      {"every element written", -1},
      {"the first element not UTF-8", 0},
      {"an element of the caller's slice not UTF-8", 100},
      {"the last element not UTF-8", kUsers - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto list = users(c.notUtf8At);
    auto library = render::LibraryMessageToJson(list);
    std::string direct;
    EXPECT_EQ(render::WriteMessageJson(list, direct), c.notUtf8At < 0);
    StringOutErr printed;
    auto status = render::AsJson(list, printed);
    ASSERT_EQ(status.has_value(), library.has_value());
    if (library) {
      EXPECT_EQ(printed.out.str(), *library);
      if (c.notUtf8At < 0) {
        EXPECT_EQ(direct + "\n", *library);
      }
    } else {
      EXPECT_EQ(status.error().Message(), library.error().Message());
      EXPECT_EQ(printed.out.str(), "");
    }
  }
}

}  // namespace
}  // namespace vqctl::render
