// Rendering of server answers: table layout and merging, JSON and YAML documents with field
// priority, answers that must fail cleanly, typed messages, and list cells.
#include "cmd/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/fake_server.h"
#include "support/rendered_answer.h"
#include "support/string_out_err.h"
#include "workflow/appliance/cluster_mgmt/vqadm/session.pb.h"
#include "workflow/appliance/cluster_mgmt/vqadm/system_maintenance.pb.h"
#include "workflow/appliance/cluster_mgmt/vqadm/user.pb.h"
#include "workflow/appliance/cluster_mgmt/vqctl/system_events.pb.h"

namespace vqctl::cmd {
namespace {

namespace pb = pkg::pb::vqctl;

using vqctl::testing::RenderArriving;
using vqctl::testing::StringOutErr;

// Checks the text made from server answers. The helpers here wrap tables and JSON text as message
// chunks, the marshallers write them to a StringOutErr, and the tests compare all that was printed
// or the error returned. Document cases also go through RenderArriving, which must agree with the
// direct call. Typed messages take another path, through AsJson and AsYaml, and the writer behind
// them is held against the library's own output. The last test covers lists squeezed into a table
// cell.
GenericMessage tableMsg(const std::vector<std::string>& columns,
                        const std::vector<std::vector<std::string>>& rows) {
  return GenericMessage(pb::PROTOBUF_METHOD, vqctl::testing::SerializeTable(columns, rows));
}

// The text is not checked here, so cases can pass malformed JSON or documents that are no object.
GenericMessage jsonMsg(std::string text) {
  return GenericMessage(pb::JSON_METHOD, std::move(text));
}

// Gives arrays nested depth levels deep with the innermost one empty: 3 gives "[[[]]]".
std::string nested(int depth) {
  return std::string(static_cast<size_t>(depth), '[') +
         std::string(static_cast<size_t>(depth), ']');
}

TEST(TableOutput, LayoutAndMerging) {
  struct Case {
    std::string name;
    std::vector<GenericMessage> msgs;
    std::string want;
  };
  // Each column is as wide as its longest cell over all chunks, with two blanks after it, and the
  // last column is not padded. "longer-name" has 11 characters, so STATE starts after 13. In the
  // case with an accent the column is 2 bytes wide, yet that cell counts as one character and gets
  // three blanks. The short row "1" ends in five blanks: two after itself, and three for the empty
  // second cell.
  const std::vector<Case> cases = {
      {"no messages", {}, "\n"},
      {"widths from every chunk, one header",
       {tableMsg({"name", "state"}, {{"a", "RUNNING"}}),
        tableMsg({"name", "state"}, {{"longer-name", "FAILED"}})},
       "NAME         STATE\n"
       "a            RUNNING\n"
       "longer-name  FAILED\n"},
      {"chunks before the first with columns give rows only",
       {tableMsg({}, {{"early", "x"}}), tableMsg({"name", "state"}, {{"a", "b"}})},
       "NAME   STATE\n"
       "early  x\n"
       "a      b\n"},
      // "é" is two bytes wide but pads as one character.
      {"widths in bytes, padding in characters",
       {tableMsg({"n", "s"}, {{"\xc3\xa9", "x"}, {"ab", "y"}})},
       "N   S\n"
       "\xc3\xa9   x\n"
       "ab  y\n"},
      {"an empty last cell keeps the padding before it",
       {tableMsg({"a", "b"}, {{"x", ""}})},
       "A  B\n"
       "x  \n"},
      {"short rows padded, extra cells dropped",
       {tableMsg({"a", "b", "c"}, {{"1"}, {"1", "2", "3", "extra-cell-not-shown"}})},
       "A  B  C\n"
       "1     \n"
       "1  2  3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringOutErr outErr;
    ASSERT_TRUE(TableMarshaller(c.msgs, outErr, 0));
    EXPECT_EQ(outErr.out.str(), c.want);
  }
}

TEST(TableOutput, BadAnswersFailBeforePrinting) {
  struct Case {
    std::vector<GenericMessage> msgs;
    std::string err;
  };
  // Indexes in the messages count from 0, and columns are compared with those of the first
  // message. The bytes ff ff ff cannot be parsed because each one announces that the number goes
  // on and none ends it.
  const std::vector<Case> cases = {
      {{tableMsg({"a"}, {}), jsonMsg(R"({"items":[]})")},
       "attempted to serialize non-protobuf table, msg idx 1"},
      {{GenericMessage(pb::PROTOBUF_METHOD, "\xff\xff\xff")},
       "unparsable response (idx 0) from server, proto: cannot parse invalid wire-format data"},
      {{tableMsg({"a", "b"}, {{"1", "2"}}), tableMsg({"a", "b"}, {}), tableMsg({"a", "c"}, {})},
       "table column definition of msg idx 2 ([a c]) differ from 1st msg ([a b])"},
      {{tableMsg({"a", "b"}, {}), tableMsg({"a"}, {})},
       "table column definition of msg idx 1 ([a]) differ from 1st msg ([a b])"},
  };
  for (const auto& c : cases) {
    StringOutErr outErr;
    auto st = TableMarshaller(c.msgs, outErr, 0);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.err);
    // Holds also where the earlier chunks were good, so every chunk has to be checked before the
    // first row is printed.
    EXPECT_EQ(outErr.out.str(), "");
  }
}

TEST(TableOutput, DisplayTableAppendsNotes) {
  pb::v1::Table table;
  table.add_columns()->set_name("id");
  table.add_rows()->add_cells("7");
  StringOutErr outErr;
  // Every note ends its own line after the table, so the empty one shows as a blank line.
  ASSERT_TRUE(DisplayTable(table, {"note one", ""}, outErr));
  EXPECT_EQ(outErr.out.str(), "ID\n7\nnote one\n\n");
}

// One set of chunks with the text expected in both formats. A failing case puts the start of its
// error into json and leaves yaml empty, since both formats must fail alike. The flag comes last
// and defaults to false, so that successful cases can leave it out.
struct DocCase {
  std::string name;
  std::vector<GenericMessage> msgs;
  int debugLevel;
  std::string json;  // expected JSON output, or the error when `fails`
  std::string yaml;
  bool fails = false;
};

// Every entry is rendered as JSON and as YAML, directly and through RenderArriving, so a new case
// needs both texts unless it fails.
std::vector<DocCase> documentCases() {
  // A field goes when its priority, cut to a whole number, is above the debug level. At level 1, x
  // stays because 1.9 becomes 1, y goes with 2, and status loses lock but keeps phase. The path
  // arr.a leads into an array and the priority of note is text, so neither removes anything.
  const std::string priorities = R"({"meta":{"name":"j","fieldPriority":{
      "x":1.9,"y":2,"status.lock":2,"arr.a":5,"missing.z":9,"note":"9"}},
      "x":1,"y":2,"status":{"lock":"l","phase":"p"},"arr":[{"a":1}],"note":"n"})";
  // A single object may lack items and is then printed itself, but with several chunks each one
  // must have them. In the level 2 case meta has priority 1e300, so the first item loses the
  // priority map along with its z, while the second item has no map and keeps its own z. YAML
  // quotes "n", "y", "yes" and "0123", which a YAML reader could otherwise take for booleans or a
  // number, and its output ends with one more line break than the JSON.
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
      {"wrong content type",
       {GenericMessage(pb::PROTOBUF_METHOD, "")},
       0,
       "content-type 'PROTOBUF_METHOD' in msg (idx 0) is not json-serializable",
       "",
       true},
      {"unknown content type",
       {jsonMsg(R"({"items":[]})"), GenericMessage(static_cast<pb::SerializationMethod>(9), "")},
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
    SCOPED_TRACE(c.name);
    // Both formats run from the same chunks, so they must agree on which answers fail and why.
    for (bool yaml : {false, true}) {
      StringOutErr outErr;
      auto st = yaml ? YamlMarshaller(c.msgs, outErr, c.debugLevel)
                     : JsonMarshaller(c.msgs, outErr, c.debugLevel);
      // Renders the same chunks a second way; the checks below require the same output and the
      // same error from both.
      vqctl::testing::RenderedAnswer arriving =
          RenderArriving(c.msgs, yaml ? "yaml" : "json", c.debugLevel);
      if (c.fails) {
        ASSERT_FALSE(st);
        // Only the start is compared, because the parser's own message goes on with details that
        // the case leaves out.
        EXPECT_TRUE(st.error().Message().starts_with(c.json)) << st.error().Message();
        // A failing answer prints nothing at all, even when an earlier chunk could be read.
        EXPECT_EQ(outErr.out.str(), "");
        // On this path the error arrives as printed text, hence the added line break.
        EXPECT_EQ(arriving.err, st.error().Message() + "\n");
        EXPECT_EQ(arriving.out, "");
      } else {
        ASSERT_TRUE(st) << st.error().Message();
        EXPECT_EQ(outErr.out.str(), yaml ? c.yaml : c.json);
        EXPECT_EQ(arriving.out, outErr.out.str());
        EXPECT_EQ(arriving.err, "");
      }
    }
  }
}

TEST(DocumentOutput, DeepButAllowedNestingRendersWhole) {
  // With the outer object and its items list this makes 902 levels, still inside the limit of 1000
  // that the deep failing case runs into.
  const int depth = 900;
  std::vector<GenericMessage> msgs;
  msgs.push_back(jsonMsg(R"({"items":[)" + nested(depth) + "]}"));
  auto json = RenderJson(msgs, 0);
  ASSERT_TRUE(json) << json.error().Message();
  // One bracket for items and one for each nested array: 901.
  EXPECT_EQ(std::ranges::count(*json, '['), depth + 1);
  auto yaml = RenderYaml(msgs, 0);
  ASSERT_TRUE(yaml) << yaml.error().Message();
  // YAML writes one dash for each list entry. The items list has one entry and so has each nested
  // array but the innermost, which is empty: 1 + 899 = 900.
  EXPECT_EQ(std::ranges::count(*yaml, '-'), depth);
}

TEST(TypedOutput, CanonicalJsonAndYaml) {
  pb::GetRequest withOptions;
  withOptions.set_type("jobs");
  withOptions.set_accept(pb::JSON_METHOD);
  // A 64-bit integer is written as text, so this is expected as "-1" in quotes, in both formats.
  withOptions.mutable_options()->set_uid(-1);
  // Three keys: the library's own order of map entries changes from run to run.
  for (const char* key : {"c", "a", "b"})
    (*withOptions.mutable_options()->mutable_label_filters())[key] = "1";

  pb::SystemEvent event;
  event.set_note("<ok>");
  event.mutable_timestamp()->set_seconds(1704164645);  // 2024-01-02T03:04:05Z
  event.mutable_timestamp()->set_nanos(500000000);
  pb::ListSystemEventsResponse listed;
  // Only the name is set, so the repeated message shows that entries in a list print their unset
  // fields too.
  listed.add_events()->set_system_name("s1");
  pb::SystemEvent changed;
  // Setting a field inside the one-of member selects that member, so stateChangeEvent appears here
  // but not in the event above.
  changed.mutable_state_change_event()->set_state("error");
  pb::SystemEvent beyondBasicPlane;
  beyondBasicPlane.set_note("\xF0\x9F\x98\x80\x01");

  struct Case {
    std::string name;
    // Points at the messages above, or at the library's default instance, without owning them, so
    // they have to outlive the table of cases.
    const google::protobuf::Message* message;
    std::string json;
    std::string yaml;
  };
  // Declaration order, lower-camel names, enums by name, int64 as text, unset messages as null,
  // unset one-of members left out.
  const std::vector<Case> cases = {
      {"nested options", &withOptions,
       "{\n  \"type\": \"jobs\",\n  \"name\": \"\",\n  \"accept\": \"JSON_METHOD\",\n"
       "  \"representation\": \"REPRESENTATION_UNSPECIFIED\",\n  \"options\": {\n"
       "    \"labelFilters\": {\n      \"a\": \"1\",\n      \"b\": \"1\",\n      \"c\": \"1\"\n"
       "    },\n    \"allStates\": false,\n"
       "    \"uid\": \"-1\",\n    \"systemOnly\": false,\n    \"nodeOnly\": false,\n"
       "    \"errorOnly\": false,\n    \"namespace\": \"\",\n    \"system\": \"\",\n"
       "    \"role\": \"\",\n    \"version\": \"\",\n    \"limit\": 0,\n    \"sortBy\": \"\",\n"
       "    \"orderBy\": \"\",\n    \"workflowId\": \"\",\n    \"showPendingStatus\": false\n"
       "  }\n}\n",
       "accept: JSON_METHOD\nname: \"\"\noptions:\n  allStates: false\n  errorOnly: false\n"
       "  labelFilters:\n    a: \"1\"\n    b: \"1\"\n    c: \"1\"\n  limit: 0\n  namespace: \"\"\n "
       " nodeOnly: false\n"
       "  orderBy: \"\"\n  role: \"\"\n  showPendingStatus: false\n  sortBy: \"\"\n"
       "  system: \"\"\n  systemOnly: false\n  uid: \"-1\"\n  version: \"\"\n"
       "  workflowId: \"\"\nrepresentation: REPRESENTATION_UNSPECIFIED\ntype: jobs\n\n"},
      {"unset message field", &pb::GetRequest::default_instance(),
       "{\n  \"type\": \"\",\n  \"name\": \"\",\n  \"accept\": "
       "\"SERIALIZATION_METHOD_UNSPECIFIED\","
       "\n  \"representation\": \"REPRESENTATION_UNSPECIFIED\",\n  \"options\": null\n}\n",
       "accept: SERIALIZATION_METHOD_UNSPECIFIED\nname: \"\"\noptions: null\n"
       "representation: REPRESENTATION_UNSPECIFIED\ntype: \"\"\n\n"},
      {"timestamp, escapes, one-of unset", &event,
       "{\n  \"systemName\": \"\",\n  \"systemHostname\": \"\",\n  \"note\": \"\\u003cok\\u003e\","
       "\n  \"timestamp\": \"2024-01-02T03:04:05.500Z\"\n}\n",
       "note: <ok>\nsystemHostname: \"\"\nsystemName: \"\"\ntimestamp: "
       "\"2024-01-02T03:04:05.500Z\"\n\n"},
      {"one-of set", &changed,
       "{\n  \"systemName\": \"\",\n  \"systemHostname\": \"\",\n  \"note\": \"\",\n"
       "  \"timestamp\": null,\n  \"stateChangeEvent\": {\n    \"state\": \"error\",\n"
       "    \"port\": \"\",\n    \"caller\": \"\"\n  }\n}\n",
       "note: \"\"\nstateChangeEvent:\n  caller: \"\"\n  port: \"\"\n  state: error\n"
       "systemHostname: \"\"\nsystemName: \"\"\ntimestamp: null\n\n"},
      {"characters beyond the basic plane and controls", &beyondBasicPlane,
       "{\n  \"systemName\": \"\",\n  \"systemHostname\": \"\",\n  \"note\": "
       "\"\xF0\x9F\x98\x80\\u0001\",\n  \"timestamp\": null\n}\n",
       "note: \"\xF0\x9F\x98\x80\\x01\"\nsystemHostname: \"\"\nsystemName: \"\"\n"
       "timestamp: null\n\n"},
      {"repeated messages", &listed,
       "{\n  \"events\": [\n    {\n      \"systemName\": \"s1\",\n      \"systemHostname\": "
       "\"\",\n      \"note\": \"\",\n      \"timestamp\": null\n    }\n  ]\n}\n",
       "events:\n- note: \"\"\n  systemHostname: \"\"\n  systemName: s1\n  timestamp: null\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StringOutErr json, yaml;
    // The two outputs differ in order as well as in form: JSON starts with type, the first field
    // declared, while YAML sorts its keys and starts with accept. Map entries are sorted in both.
    ASSERT_TRUE(AsJson(*c.message, json));
    ASSERT_TRUE(AsYaml(*c.message, yaml));
    EXPECT_EQ(json.out.str(), c.json);
    EXPECT_EQ(yaml.out.str(), c.yaml);
  }
}

// The writer that reads the fields itself must print exactly what the library's path prints, and
// must leave to that path what it does not take; each case says which it expects.
TEST(TypedJson, FieldWriterMatchesTheLibraryPath) {
  namespace adm = ::cluster::cluster_mgmt_pb::vqadm;
  adm::ListSessionResponse sessions;
  adm::Session* first = sessions.add_items();
  // The map entries are added out of order, one of them under an empty key, and carry HTML
  // characters, quotes, a tab and multi-byte text, so that ordering and escaping are tested on
  // keys and on values.
  first->set_name("s-1");
  (*first->mutable_properties())["z"] = "last";
  (*first->mutable_properties())["a<&>"] = "quote \" slash \\ tab \t \xC3\xA9 \xF0\x9F\x98\x80";
  (*first->mutable_properties())[""] = "";
  // Larger than a signed 32-bit integer can hold, so a writer that went through one would print a
  // negative count.
  first->mutable_status()->set_running_job_count(4000000000U);
  first->mutable_status()->set_inactive_duration("3m");
  sessions.add_items();  // every field at its default
  adm::SessionSpec spec;
  spec.set_update_mode(adm::DEBUG_SET);
  spec.mutable_resource_spec();  // a one-of member set to an empty message
  spec.add_auto_node_labels("k=v");

  // The jobs differ only in their creation time; the other fields stay the same, so a case that is
  // not taken by the field writer is refused because of its timestamp.
  auto job = [](int64_t seconds, int32_t nanos) {
    adm::SystemMaintenanceJob j;
    j.set_job_id("wf-1");
    j.set_workflow_type(static_cast<adm::SystemMaintenanceType>(99));  // unknown to this client
    j.set_priority(-7);
    j.add_systems("sys-1");
    j.mutable_create_time()->set_seconds(seconds);
    j.mutable_create_time()->set_nanos(nanos);
    j.mutable_user()->set_uid(-1);
    // The largest int64, which a double cannot hold exactly; it comes out right only if it is
    // written from the integer.
    j.mutable_user()->add_groups(9223372036854775807LL);
    return j;
  };
  // Its float fields stay at zero, which the field writer takes. The copy below differs only in a
  // duration of 0.1, and that alone sends the message to the library's path.
  adm::WaferDiagPayload zeroFloats;
  zeroFloats.add_variants(-3);
  adm::WaferDiagPayload setFloat = zeroFloats;
  setFloat.set_duration(0.1F);
  adm::BlockedUser blocked;
  // The largest uint64, which would turn into -1 if it were handled as a signed number.
  blocked.set_user_id(18446744073709551615ULL);
  adm::Session notUtf8;
  notUtf8.set_name("bad \xFF");
  // Long enough to be written in slices on several threads, each slice's maps among them.
  adm::ListSessionResponse manySessions;
  // Every name is different and the values run from 0 to 49 characters, so a slice that is lost,
  // repeated or joined in the wrong place changes the text. The entries k0 to k6 sort before
  // owner.
  for (int i = 0; i < 3000; ++i) {
    adm::Session* session = manySessions.add_items();
    session->set_name("session-" + std::to_string(i));
    (*session->mutable_properties())["k" + std::to_string(i % 7)] = std::string(i % 50, 'v');
    (*session->mutable_properties())["owner"] = "user-" + std::to_string(i % 13);
  }

  struct Case {
    std::string name;
    google::protobuf::Message* message;
    bool written;  // by the field writer rather than the library's path
  };
  // The times sit at the edges of what the field writer takes. 253402300799 is
  // 9999-12-31T23:59:59Z and one second more is refused; -62135596800 is the start of year 1.
  // 951782400 is 2000-02-29. Nanoseconds count forward from the second, so -1 with 1500000 is
  // 1969-12-31T23:59:59.001500Z. A negative count of them is refused.
  adm::SystemMaintenanceJob epoch = job(0, 0), millis = job(1704164645, 500000000),
                            micros = job(-1, 1500000), nanos = job(253402300799, 123456789),
                            first_day = job(-62135596800, 1000), leap = job(951782400, 0),
                            beyond = job(253402300800, 0), badNanos = job(0, -1);
  const std::vector<Case> cases = {
      {"sessions with maps, escapes and defaults", &sessions, true},
      {"one-of set to an empty message, enum by name", &spec, true},
      {"timestamp at the epoch, unknown enum, int64 text", &epoch, true},
      {"timestamp with milliseconds", &millis, true},
      {"timestamp before the epoch with microseconds", &micros, true},
      {"last second of year 9999 with nanoseconds", &nanos, true},
      {"first day of year 1", &first_day, true},
      {"leap day", &leap, true},
      {"floats at zero", &zeroFloats, true},
      {"uint64 beyond int64", &blocked, true},
      {"a long list of sessions", &manySessions, true},
      {"a float that is set", &setFloat, false},
      {"a timestamp beyond year 9999", &beyond, false},
      {"negative nanoseconds", &badNanos, false},
      {"text that is not UTF-8", &notUtf8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string direct;
    // The result tells whether the field writer took the message. When it is false, the text in
    // direct is not looked at.
    EXPECT_EQ(WriteMessageJson(*c.message, direct), c.written);
    auto library = LibraryMessageToJson(*c.message);
    auto chosen = MessageToJson(*c.message);
    // Both must succeed or fail together; which of the two is left open, so the case with bad
    // UTF-8 only demands that they agree. It is fatal because the branches below read a value or
    // an error from both.
    ASSERT_EQ(chosen.has_value(), library.has_value());
    if (library) {
      EXPECT_EQ(*chosen, *library);
      if (c.written) {
        // The field writer leaves off the final line break that the library's path adds.
        EXPECT_EQ(direct + "\n", *library);
      }
    } else {
      // A message that cannot be written must give the same error text whichever way it was tried
      // first.
      EXPECT_EQ(chosen.error().Message(), library.error().Message());
    }
  }
}

TEST(ListCells, ArrayColAndCount) {
  const std::string sixty(60, 'x');
  struct Case {
    std::vector<std::string> vals;
    int length;
    bool wide;
    bool counted;
    std::string want;
  };
  // A text that fits exactly is kept: "abc,def" has 7 characters. At length 6 it is cut to 3 so
  // that the three dots still fit, and 64 characters at length 60 keep 57. With a count the values
  // are sorted, and the count prefix uses up part of the length: "(3) aaa" and the dots make 10.
  // Without wide only the number is shown.
  const std::vector<Case> cases = {
      {{"a", "b"}, 10, false, false, "a,b"},
      {{}, 10, false, false, ""},
      {{"abc", "def"}, 7, false, false, "abc,def"},
      {{"abc", "def"}, 6, false, false, "abc..."},
      {{sixty + "more"}, 60, false, false, sixty.substr(0, 57) + "..."},
      {{"c", "a", "b"}, 100, true, true, "(3) a,b,c"},
      {{"c", "a", "b"}, 100, false, true, "3"},
      {{"ccc", "aaa", "bbb"}, 10, true, true, "(3) aaa..."},
  };
  for (const auto& c : cases) {
    std::string got =
        c.counted ? arrayColWithCount(c.vals, c.length, c.wide) : arrayCol(c.vals, c.length);
    EXPECT_EQ(got, c.want);
    // The limit covers everything in the cell, the count prefix and the dots included.
    EXPECT_LE(got.size(), static_cast<size_t>(c.length));
  }
}

}  // namespace
}  // namespace vqctl::cmd
