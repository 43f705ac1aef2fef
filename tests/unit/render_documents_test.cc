// The JSON and YAML documents of generic answers: one document from several messages, field
// priority, YAML cleaning, and answers that must fail cleanly, rendered whole and as they arrive.
#include "render/documents.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pkg/client_factory.h"
#include "render/generic.h"
#include "support/fake_server.h"
#include "support/rendered_answer.h"
#include "support/string_out_err.h"

namespace vqctl::render {
namespace {

namespace pb = pkg::pb::vqctl;

using vqctl::testing::RenderArriving;
using vqctl::testing::StringOutErr;

// Renders lists of messages as JSON and YAML documents and compares the text exactly. Each table
// row is rendered in both formats and in two ways, from the complete list and as the messages
// arrive, and the two ways must agree on output and on error text. A failing row must leave
// standard output empty. A separate test renders nesting close to the allowed limit and counts
// brackets and dashes instead of spelling out the result.
render::GenericMessage jsonMsg(std::string text) {
  return render::GenericMessage(pb::JSON_METHOD, std::move(text));
}

// Builds `depth` arrays inside one another with the innermost empty: nested(3) is [[[]]].
std::string nested(int depth) {
  return std::string(static_cast<size_t>(depth), '[') +
         std::string(static_cast<size_t>(depth), ']');
}

struct DocCase {
  std::string name;
  std::vector<render::GenericMessage> msgs;
  // Fields whose priority is above this level are left out of the output.
  int debugLevel;
  std::string json;  // expected JSON output, or the error when `fails`
  // Not looked at when `fails` is set: both formats are then checked against the error in `json`,
  // so those rows leave it empty.
  std::string yaml;
  bool fails = false;
};

// A single object without "items" is printed as it is, but with several messages each one needs an
// "items" key, and the error names the first that lacks it by its zero-based index. An "items"
// that is not a list passes that check and contributes nothing. An empty merged list prints as
// null, just as no messages at all do.
std::vector<DocCase> documentCases() {
  // At level 1 the fields y and status.lock, both of priority 2, are dropped, and status keeps its
  // other key. The string "9" is not a number, so note stays although 9 would be above the level.
  const std::string priorities = R"({"meta":{"name":"j","fieldPriority":{
      "x":1.9,"y":2,"status.lock":2,"arr.a":5,"missing.z":9,"note":"9"}},
      "x":1,"y":2,"status":{"lock":"l","phase":"p"},"arr":[{"a":1}],"note":"n"})";
  // Keys come out sorted in both formats, and YAML ends with an extra blank line. YAML quotes
  // strings that could be read as another type, such as "yes", "0123" and the keys "y" and "n".
  // When a key is repeated the last value wins, so {"a":1,"a":2} prints 2. Priorities belong to
  // the item that carries them: in the level 2 row the first item loses z, and even its own meta
  // through the priority 1e300, while the second item keeps its z.
  return {
      {"no messages", {}, 0, "{\n  \"items\": null\n}\n", "items: null\n\n"},
      {"an empty list prints null items",
       {jsonMsg(R"({"items":[],"kind":"list"})")},
       0,
       "{\n  \"items\": null\n}\n",
       "items: null\n\n"},
      {"one object without items is printed itself",
       {jsonMsg(R"({"b":"yes","a":{"n":3,"list":["0123",true,null]}})")},
       0,
       "{\n  \"a\": {\n    \"list\": [\n      \"0123\",\n      true,\n      null\n    ],\n"
       "    \"n\": 3\n  },\n  \"b\": \"yes\"\n}\n",
       "a:\n  list:\n  - \"0123\"\n  - true\n  - null\n  \"n\": 3\nb: \"yes\"\n\n"},
      {"items of every chunk merged; a chunk whose items is no list adds nothing",
       {jsonMsg(R"({"items":[{"n":1}],"meta":{}})"), jsonMsg(R"({"items":{"n":9}})"),
        jsonMsg(R"({"items":[{"n":2},"s"]})")},
       0,
       "{\n  \"items\": [\n    {\n      \"n\": 1\n    },\n    {\n      \"n\": 2\n    },\n"
       "    \"s\"\n  ]\n}\n",
       "items:\n- \"n\": 1\n- \"n\": 2\n- s\n\n"},
      {"a later chunk without items",
       {jsonMsg(R"({"items":[]})"), jsonMsg(R"({"name":"x"})")},
       0,
       "failed to find 'items' array from server list responses (idx 1, total 2)",
       "",
       true},
      {"a first chunk without items",
       {jsonMsg(R"({"name":"x"})"), jsonMsg(R"({"items":[]})")},
       0,
       "failed to find 'items' array from server list responses (idx 0, total 2)",
       "",
       true},
      // 1.9 truncates to 1; nested paths remove one key; paths into arrays and non-numbers do
      // nothing; the priority map itself stays.
      {"field priority at level 1",
       {jsonMsg(priorities)},
       1,
       "{\n  \"arr\": [\n    {\n      \"a\": 1\n    }\n  ],\n  \"meta\": {\n    \"fieldPriority\": "
       "{\n      \"arr.a\": 5,\n      \"missing.z\": 9,\n      \"note\": \"9\",\n      "
       "\"status.lock\": 2,\n      \"x\": 1.9,\n      \"y\": 2\n    },\n    \"name\": \"j\"\n  "
       "},\n  \"note\": \"n\",\n  \"status\": {\n    \"phase\": \"p\"\n  },\n  \"x\": 1\n}\n",
       "arr:\n- a: 1\nmeta:\n  fieldPriority:\n    arr.a: 5\n    missing.z: 9\n    note: \"9\"\n"
       "    status.lock: 2\n    x: 1.9\n    \"y\": 2\n  name: j\nnote: \"n\"\nstatus:\n  phase: p\n"
       "x: 1\n\n"},
      {"field priority of each item, level 2 keeps priority 2",
       {jsonMsg(R"({"items":[{"meta":{"fieldPriority":{"y":2,"z":3,"meta":1e300}},"y":1,"z":1},
                 {"z":5}]})")},
       2,
       "{\n  \"items\": [\n    {\n      \"y\": 1\n    },\n    {\n      \"z\": 5\n    }\n  ]\n}\n",
       "items:\n- \"y\": 1\n- z: 5\n\n"},
      {"escapes and number forms",
       {jsonMsg(
           R"({"s":"<a href>&\u2028\u2029\"","n":[1,1.5,1e21,1e-7,0.000001,123456789012,-0.0]})")},
       0,
       "{\n  \"n\": [\n    1,\n    1.5,\n    1e+21,\n    1e-7,\n    0.000001,\n    123456789012,\n"
       "    -0\n  ],\n  \"s\": \"\\u003ca href\\u003e\\u0026\\u2028\\u2029\\\"\"\n}\n",
       "\"n\":\n- 1\n- 1.5\n- 1e+21\n- 1e-7\n- 0.000001\n- 123456789012\n- -0\n"
       "s: \"<a href>&\\L\\P\\\"\"\n\n"},
      // Controls and C1 characters vanish from YAML (keys too); undecodable bytes become U+FFFD.
      {"control characters and invalid UTF-8",
       {jsonMsg("{\"k\\u0001\":\"a\\u0000b\\u007fc\\u0085d\\te\\u00a0f\xff\"}")},
       0,
       "{\n  \"k\\u0001\": \"a\\u0000b\x7f"
       "c\xc2\x85"
       "d\\te\xc2\xa0"
       "f\xef\xbf\xbd\"\n}\n",
       "k: \"abcd\\te\xc2\xa0"
       "f\xef\xbf\xbd\"\n\n"},
      // The second chunk repeats a key and the third has a key YAML cleans: both go to the full
      // reader, the first does not.
      {"chunks read either way merge into one list",
       {jsonMsg(R"({"items":[{"a":1}]})"), jsonMsg(R"({"items":[{"a":1,"a":2}]})"),
        jsonMsg("{\"items\":[{\"k\x7f\":\"v\"}]}")},
       0,
       "{\n  \"items\": [\n    {\n      \"a\": 1\n    },\n    {\n      \"a\": 2\n    },\n"
       "    {\n      \"k\x7f\": \"v\"\n    }\n  ]\n}\n",
       "items:\n- a: 1\n- a: 2\n- k: v\n\n"},
      // An item that is a list itself: the rule applies to its items, not to the item. The second
      // chunk repeats a key, so the full reader reads it; both readers mask alike.
      {"field priority of the items of an item that is a list",
       {jsonMsg(R"({"items":[{"items":[{"meta":{"fieldPriority":{"x":1}},"x":1,"y":2}],
                 "meta":{"fieldPriority":{"y":1}},"y":3}]})"),
        jsonMsg(R"({"items":[{"items":[{"meta":{"fieldPriority":{"x":1}},"x":1,"y":2}],
                 "meta":{"fieldPriority":{"y":1}},"y":4,"y":3}]})")},
       0,
       "{\n  \"items\": [\n    {\n      \"items\": [\n        {\n          \"meta\": {\n"
       "            \"fieldPriority\": {\n              \"x\": 1\n            }\n          },\n"
       "          \"y\": 2\n        }\n      ],\n      \"meta\": {\n        \"fieldPriority\": {\n"
       "          \"y\": 1\n        }\n      },\n      \"y\": 3\n    },\n    {\n      \"items\": "
       "[\n"
       "        {\n          \"meta\": {\n            \"fieldPriority\": {\n              \"x\": "
       "1\n"
       "            }\n          },\n          \"y\": 2\n        }\n      ],\n      \"meta\": {\n"
       "        \"fieldPriority\": {\n          \"y\": 1\n        }\n      },\n      \"y\": 3\n    "
       "}\n"
       "  ]\n}\n",
       "items:\n- items:\n  - meta:\n      fieldPriority:\n        x: 1\n    \"y\": 2\n  meta:\n"
       "    fieldPriority:\n      \"y\": 1\n  \"y\": 3\n- items:\n  - meta:\n      fieldPriority:\n"
       "        x: 1\n    \"y\": 2\n  meta:\n    fieldPriority:\n      \"y\": 1\n  \"y\": 3\n\n"},
      {"wrong content type",
       {render::GenericMessage(pb::PROTOBUF_METHOD, "")},
       0,
       "content-type 'PROTOBUF_METHOD' in msg (idx 0) is not json-serializable",
       "",
       true},
      {"unknown content type",
       {jsonMsg(R"({"items":[]})"),
        render::GenericMessage(static_cast<pb::SerializationMethod>(9), "")},
       0,
       "content-type '9' in msg (idx 1) is not json-serializable",
       "",
       true},
      {"malformed bytes",
       {jsonMsg("{\"items\": [1,")},
       0,
       "failed to deserialize response (idx 0) from server, [json.exception.parse_error.101]",
       "",
       true},
      {"an array document",
       {jsonMsg("[1,2]")},
       0,
       "failed to deserialize response (idx 0) from server, the document is an array, not an "
       "object",
       "",
       true},
      {"a scalar document",
       {jsonMsg(R"({"items":[]})"), jsonMsg("42")},
       0,
       "failed to deserialize response (idx 1) from server, the document is a scalar, not an "
       "object",
       "",
       true},
      {"a null document",
       {jsonMsg("null")},
       0,
       "failed to deserialize response (idx 0) from server, the document is null, not an object",
       "",
       true},
      {"nesting too deep",
       {jsonMsg("{\"a\":" + nested(100000) + "}")},
       0,
       "failed to deserialize response (idx 0) from server, JSON nesting deeper than 1000 levels",
       "",
       true},
  };
}

TEST(DocumentOutput, JsonAndYaml) {
  for (const auto& c : documentCases()) {
    // Names the row in each failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.name);
    for (bool yaml : {false, true}) {
      // Fresh for each format, so that text from one rendering cannot reach the comparison of the
      // other.
      StringOutErr outErr;
      auto st = yaml ? render::YamlMarshaller(c.msgs, outErr, c.debugLevel)
                     : render::JsonMarshaller(c.msgs, outErr, c.debugLevel);
      // Runs for failing rows too, because the same messages must produce the same error when they
      // are rendered as they arrive.
      vqctl::testing::RenderedAnswer arriving =
          RenderArriving(c.msgs, yaml ? "yaml" : "json", c.debugLevel);
      if (c.fails) {
        // Fatal, because the lines below read st.error(), which is meaningful only for a failed
        // result.
        ASSERT_FALSE(st);
        // Only the beginning is compared: for malformed JSON the expected text stops after the
        // parser's error id, and the parser's own wording follows it.
        EXPECT_TRUE(st.error().Message().starts_with(c.json)) << st.error().Message();
        // Holds even when an earlier message was valid, as in the row where only the second
        // document is a scalar: nothing may be printed before the failure is known.
        EXPECT_EQ(outErr.out.str(), "");
        // The marshaller hands its error back to the caller, while the arriving form prints it
        // with a newline. This comparison covers the full text, unlike the prefix check above.
        EXPECT_EQ(arriving.err, st.error().Message() + "\n");
        EXPECT_EQ(arriving.out, "");
      } else {
        ASSERT_TRUE(st) << st.error().Message();
        EXPECT_EQ(outErr.out.str(), yaml ? c.yaml : c.json);
        // Compared with the marshaller's actual output, so the two ways of rendering are tied to
        // each other as well as to the table.
        EXPECT_EQ(arriving.out, outErr.out.str());
        EXPECT_EQ(arriving.err, "");
      }
    }
  }
}

TEST(DocumentOutput, DeepButAllowedNestingRendersWhole) {
  // With the outer object and the items list this makes 902 levels, below the 1000 named in the
  // error of the "nesting too deep" row.
  const int depth = 900;
  std::vector<render::GenericMessage> msgs;
  msgs.push_back(jsonMsg(R"({"items":[)" + nested(depth) + "]}"));
  auto json = render::RenderJson(msgs, 0);
  ASSERT_TRUE(json) << json.error().Message();
  // The 900 nested arrays and the items list itself each open one bracket, 901 in all.
  EXPECT_EQ(std::ranges::count(*json, '['), depth + 1);
  auto yaml = render::RenderYaml(msgs, 0);
  ASSERT_TRUE(yaml) << yaml.error().Message();
  // Each list entry adds one dash. The items list and the 899 outer arrays hold one entry each,
  // and the empty innermost array adds none, which makes 900.
  EXPECT_EQ(std::ranges::count(*yaml, '-'), depth);
}

}  // namespace
}  // namespace vqctl::render
