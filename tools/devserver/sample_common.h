// What every family of the sample data uses: the message namespaces, time and text formatting,
// what a call's metadata says about its caller, and the error a handler answers with.
#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/map.h>
#include <google/protobuf/timestamp.pb.h>
#include <grpcpp/grpcpp.h>
#include <nlohmann/json.hpp>

#include "support/fake_server.h"

namespace vqctl::devserver {

namespace pbctl = testing::pbctl;
namespace pbv1 = testing::pbv1;
namespace pbadm = testing::pbadm;
namespace pbcm = testing::pbcm;
namespace methods = testing::methods;
using testing::Metadata;
using testing::Reply;
using json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

inline constexpr const char* kJobNamespace = "job-operator";
inline constexpr const char* kRuntimeImage = "registry.cluster.local/tervanix/ws-runtime:1.13.0";

std::unexpected<grpc::Status> refuse(grpc::StatusCode code, std::string message);

std::string rfc3339(TimePoint tp);
// The form the client stamps notes with: YYYYMMDD-hhmmss.
std::string compactTime(TimePoint tp);
// "42s", "5m", "3h12m", "2d4h".
std::string age(TimePoint since, TimePoint now);
google::protobuf::Timestamp toProto(TimePoint tp);
TimePoint fromProto(const google::protobuf::Timestamp& ts);

std::optional<long long> callerUid(const Metadata& metadata);
// The namespace the call is made in; kJobNamespace for a call that names none.
std::string callerNamespace(const Metadata& metadata);

std::string joinMap(const std::map<std::string, std::string>& values);
bool labelsMatch(const std::map<std::string, std::string>& labels,
                 const google::protobuf::Map<std::string, std::string>& filters);
// Sets the labels of a merge patch's object and removes those it sets to null.
void applyLabelPatch(const json& patch, std::map<std::string, std::string>& labels);
// object[a][b] as text: a string as is, any other value as JSON, "" when absent.
std::string str(const json& object, const char* a, const char* b);

}  // namespace vqctl::devserver
