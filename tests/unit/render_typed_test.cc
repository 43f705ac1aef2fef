// Typed answers as JSON and YAML: the canonical form, and the field writer held to the library's
// path.
#include "render/typed.h"

#include <gtest/gtest.h>

#include "pkg/client_factory.h"
#include "support/fake_server.h"
#include "support/string_out_err.h"
#include "workflow/appliance/cluster_mgmt/vqadm/session.pb.h"
#include "workflow/appliance/cluster_mgmt/vqadm/system_maintenance.pb.h"
#include "workflow/appliance/cluster_mgmt/vqadm/user.pb.h"
#include "workflow/appliance/cluster_mgmt/vqctl/system_events.pb.h"

namespace vqctl::render {
namespace {

namespace pb = pkg::pb::vqctl;

using vqctl::testing::StringOutErr;

// JSON keeps the fields in declaration order, whereas YAML sorts the keys at each level and ends
// with an extra blank line. Both must print map entries sorted by key, so c, a, b inserted below
// come out as a, b, c.
TEST(TypedOutput, CanonicalJsonAndYaml) {
  pb::GetRequest withOptions;
  withOptions.set_type("jobs");
  withOptions.set_accept(pb::JSON_METHOD);
  // As an int64 this prints as the text "-1" in both forms, and YAML has to keep the quotes so
  // that it is not read back as a number. The limit field beside it prints as a bare 0.
  withOptions.mutable_options()->set_uid(-1);
  // Three keys: the library's own order of map entries changes from run to run.
  for (const char* key : {"c", "a", "b"})
    (*withOptions.mutable_options()->mutable_label_filters())[key] = "1";

  pb::SystemEvent event;
  event.set_note("<ok>");
  event.mutable_timestamp()->set_seconds(1704164645);  // 2024-01-02T03:04:05Z
  // Half a second prints as .500: the fraction takes three digits here, not nine and not one.
  event.mutable_timestamp()->set_nanos(500000000);
  pb::ListSystemEventsResponse listed;
  listed.add_events()->set_system_name("s1");
  pb::SystemEvent changed;
  // Setting this member makes its key appear with all its own fields, defaults included. The unset
  // timestamp, an ordinary message field, is printed as null instead of being left out.
  changed.mutable_state_change_event()->set_state("error");
  pb::SystemEvent beyondBasicPlane;
  beyondBasicPlane.set_note("\xF0\x9F\x98\x80\x01");

  struct Case {
    std::string name;
    // Borrowed, not owned: the messages built above must outlive the table. The default instance
    // lives as long as the program.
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
    // One sink per format, so that neither text is appended to the other.
    StringOutErr json, yaml;
    ASSERT_TRUE(render::AsJson(*c.message, json));
    ASSERT_TRUE(render::AsYaml(*c.message, yaml));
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
  first->set_name("s-1");
  (*first->mutable_properties())["z"] = "last";
  (*first->mutable_properties())["a<&>"] = "quote \" slash \\ tab \t \xC3\xA9 \xF0\x9F\x98\x80";
  (*first->mutable_properties())[""] = "";
  // Above the largest signed 32-bit value, 2147483647. A writer that read these bits as signed
  // would print -294967296.
  first->mutable_status()->set_running_job_count(4000000000U);
  first->mutable_status()->set_inactive_duration("3m");
  sessions.add_items();  // every field at its default
  adm::SessionSpec spec;
  spec.set_update_mode(adm::DEBUG_SET);
  spec.mutable_resource_spec();  // a one-of member set to an empty message
  spec.add_auto_node_labels("k=v");

  // The jobs differ in their create time alone, so a job case that is taken or declined
  // differently from the others owes it to the timestamp. The remaining fields are the same in
  // each: an unknown enum number, a negative priority and int64 values at -1 and at the maximum.
  auto job = [](int64_t seconds, int32_t nanos) {
    adm::SystemMaintenanceJob j;
    j.set_job_id("wf-1");
    j.set_workflow_type(static_cast<adm::SystemMaintenanceType>(99));  // unknown to this client
    j.set_priority(-7);
    j.add_systems("sys-1");
    j.mutable_create_time()->set_seconds(seconds);
    j.mutable_create_time()->set_nanos(nanos);
    j.mutable_user()->set_uid(-1);
    // The largest int64. It has to be printed as text, because a JSON reader that holds numbers as
    // doubles would round it.
    j.mutable_user()->add_groups(9223372036854775807LL);
    return j;
  };
  adm::WaferDiagPayload zeroFloats;
  zeroFloats.add_variants(-3);
  // A copy that differs just in the float set next, so the two payloads show that a nonzero float
  // is what makes the field writer decline.
  adm::WaferDiagPayload setFloat = zeroFloats;
  setFloat.set_duration(0.1F);
  adm::BlockedUser blocked;
  // The largest uint64, which would come out as -1 if it went through a signed type.
  blocked.set_user_id(18446744073709551615ULL);
  adm::Session notUtf8;
  // The byte 0xFF cannot occur in UTF-8. The field writer must decline this name, and the result
  // is then whatever the library's path gives, text or error.
  notUtf8.set_name("bad \xFF");
  // The library escapes the quote in this key, which the fast reader does not take: its text is
  // read by the full reader.
  adm::Session escapedKey;
  (*escapedKey.mutable_properties())["quote\"key"] = "v";
  escapedKey.mutable_status()->set_running_job_count(2);
  // Long enough to be written in slices on several threads, each slice's maps among them.
  adm::ListSessionResponse manySessions;
  // Values run from 0 to 49 characters, so the entries differ in size and some are empty.
  // Numbering the names makes a slice that is lost, repeated or joined out of order show up in the
  // comparison.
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
  // These times sit at the edges of what a protobuf timestamp may hold in JSON, years 1 to 9999.
  // 253402300799 is the last second of 9999 and is taken; 253402300800 is one past it and is
  // declined. -62135596800 starts year 1, and 951782400 is 29 February 2000. The nanoseconds give
  // fractions of 3, 6 and 9 digits: 1500000 after second -1 reads 23:59:59.001500. Nanoseconds
  // must lie from 0 to 999999999, so -1 is declined.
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
      {"a key the library escapes", &escapedKey, true},
      {"a float that is set", &setFloat, false},
      {"a timestamp beyond year 9999", &beyond, false},
      {"negative nanoseconds", &badNanos, false},
      {"text that is not UTF-8", &notUtf8, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string direct;
    // A false return means the writer declined the message. What it may have left in the buffer is
    // then not looked at.
    EXPECT_EQ(render::WriteMessageJson(*c.message, direct), c.written);
    // The library's result is the reference for both the direct text and the function that picks
    // between the two paths.
    auto library = render::LibraryMessageToJson(*c.message);
    auto chosen = render::MessageToJson(*c.message);
    // Failure is an allowed outcome as long as both agree on it. The check has to stop the test on
    // a mismatch, because the branches below read the value or the error of both results on the
    // strength of one.
    ASSERT_EQ(chosen.has_value(), library.has_value());
    if (library) {
      EXPECT_EQ(*chosen, *library);
      if (c.written) {
        // The writer's own text has no final newline, while the library path's result ends with
        // one, so it is added for the comparison.
        EXPECT_EQ(direct + "\n", *library);
      }
    } else {
      // Declining must not change what the caller is told: the message has to be the library
      // path's own, word for word.
      EXPECT_EQ(chosen.error().Message(), library.error().Message());
    }
  }
}

}  // namespace
}  // namespace vqctl::render
