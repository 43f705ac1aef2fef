// The sample cluster's other resources, kept as the JSON objects the server shows: nodes,
// systems, nodegroups, volumes and versions, with their table columns and filters; Get and
// label patches of every type; the resource types, the cluster topology, the debug artifacts of
// jobs, and the worker cache.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sample_cluster.h"

namespace vqctl::devserver {
namespace {

// The builders of nodes, systems, nodegroups, volumes and versions all put this block under
// "meta". An empty labels map still becomes the JSON object {}, which labelsOf can walk, and a
// builder without field priorities passes json::object() so that the member is {} and not null.
json meta(const std::string& type, const std::string& name, TimePoint created,
          std::map<std::string, std::string> labels, json fieldPriority) {
  return {{"type", type},
          {"name", name},
          {"createTime", rfc3339(created)},
          {"labels", std::move(labels)},
          {"fieldPriority", std::move(fieldPriority)}};
}

// State follows from error: an empty text gives OK, any other gives ERROR and is also shown as the
// message. The role is stored twice, as a label for label filters and under spec for the role
// option and the tables, so a label patch of role leaves the role column as it was.
json nodeObject(const std::string& name, const std::string& role, const std::string& nodegroup,
                const std::string& stamp, double cpu, double memUsedGi, const std::string& version,
                const std::string& error, TimePoint now) {
  // nlohmann reads a braced list as an object when each element is a pair starting with a string,
  // and as an array otherwise. So {"eth1", "eth2"} becomes an array of two names, while an object
  // with a single member needs double braces.
  return {{"meta", meta("node", name, now - std::chrono::days(41), {{"role", role}},
                        {{"spec.hostname", 1}, {"status.nics", 1}})},
          {"spec",
           {{"role", role},
            {"nodegroup", nodegroup},
            {"stamp", stamp},
            {"hostname", name + ".cluster.example.test"}}},
          {"status",
           {{"state", error.empty() ? "OK" : "ERROR"},
            {"message", error},
            {"cpuPercent", cpu},
            {"memoryUsedGi", memUsedGi},
            {"memoryTotalGi", 251.6},
            {"version", version},
            {"nics", {"eth1", "eth2"}}}}};
}

// Nodegroup membership is written here and again in sampleNodegroups, so moving a node means
// editing both. Management and coordinator nodes have an empty nodegroup. A version filter of
// 1.12.2 selects kx-node-01 and wk-node-02, and wk-node-02 is the one node in state ERROR.
std::vector<json> sampleNodes(TimePoint now) {
  return {
      nodeObject("mgmt-node-01", "management", "", "stamp-0", 18.2, 96.4, "1.13.0", "", now),
      nodeObject("mgmt-node-02", "management", "", "stamp-1", 9.7, 71.0, "1.13.0", "", now),
      nodeObject("coord-node-01", "coordinator", "", "stamp-0", 41.3, 130.2, "1.13.0", "", now),
      nodeObject("ax-node-01", "activation", "ng-0", "stamp-0", 63.0, 180.5, "1.13.0", "", now),
      nodeObject("ax-node-02", "activation", "ng-0", "stamp-0", 58.9, 176.1, "1.13.0", "", now),
      nodeObject("ax-node-03", "activation", "ng-1", "stamp-1", 2.1, 12.3, "1.13.0", "", now),
      nodeObject("ax-node-04", "activation", "ng-1", "stamp-1", 35.5, 90.0, "1.13.0", "", now),
      nodeObject("bx-node-01", "brelix", "ng-0", "stamp-0", 12.0, 40.8, "1.13.0", "", now),
      nodeObject("kx-node-01", "kestrom", "ng-1", "stamp-1", 4.4, 22.7, "1.12.2", "", now),
      nodeObject("ix-node-01", "inference-driver", "ng-1", "stamp-1", 27.8, 64.2, "1.13.0", "",
                 now),
      nodeObject("wk-node-01", "worker", "ng-0", "stamp-0", 71.6, 201.9, "1.13.0", "", now),
      nodeObject("wk-node-02", "worker", "ng-1", "stamp-1", 0.0, 0.0, "1.12.2",
                 "NIC eth2 link down since 06:12", now),
      nodeObject("wk-node-03", "worker", "ng-2", "stamp-1", 5.3, 18.0, "1.13.0", "", now),
  };
}

json systemObject(const std::string& name, const std::string& stamp, const std::string& session,
                  const std::string& version, std::vector<std::string> unhealthyPorts,
                  const std::string& message, TimePoint now) {
  // One unhealthy port or a non-empty message is enough for ERROR; OK needs both to be empty.
  bool ok = unhealthyPorts.empty() && message.empty();
  // A braced list is evaluated from left to right, so portsUp takes the size of unhealthyPorts
  // before the last entry moves the vector away; keep the two in this order. For system-003, with
  // {"n04"} unhealthy, portsUp is 12 - 1 = 11 and the table shows 11/12.
  return {
      {"meta", meta("system", name, now - std::chrono::days(88), {{"stamp", stamp}},
                    {{"spec.hostname", 1}, {"status.unhealthyPorts", 1}})},
      {"spec", {{"role", "system"}, {"stamp", stamp}, {"hostname", name + "-cm"}, {"ports", 12}}},
      {"status",
       {{"state", ok ? "OK" : "ERROR"},
        {"message", message},
        {"session", session},
        {"version", version},
        {"portsUp", 12 - static_cast<int>(unhealthyPorts.size())},
        {"unhealthyPorts", std::move(unhealthyPorts)}}}};
}

std::vector<json> sampleSystems(TimePoint now) {
  return {systemObject("system-001", "stamp-0", "team-nlp", "1.13.0", {}, "", now),
          systemObject("system-002", "stamp-0", "team-nlp", "1.13.0", {}, "", now),
          systemObject("system-003", "stamp-1", "team-vision", "1.13.0", {"n04"},
                       "port n04 marked unhealthy by admin", now),
          systemObject("system-004", "stamp-1", "team-serving", "1.12.2", {}, "", now)};
}

std::vector<json> sampleNodegroups(TimePoint now) {
  // The session names are fixed text that has to agree by hand with builtinSessions, where
  // team-nlp holds ng-0 and team-serving holds ng-1. The group with an empty session, ng-2, is the
  // one unassignedSession lists.
  auto group = [&](const std::string& name, const std::string& memoryClass,
                   std::vector<std::string> nodes, const std::string& session) {
    return json{{"meta", meta("nodegroup", name, now - std::chrono::days(88), {}, json::object())},
                {"spec", {{"memoryClass", memoryClass}, {"nodes", std::move(nodes)}}},
                {"status", {{"state", "OK"}, {"session", session}}}};
  };
  return {
      group("ng-0", "regular", {"ax-node-01", "ax-node-02", "bx-node-01", "wk-node-01"},
            "team-nlp"),
      group("ng-1", "large", {"ax-node-03", "ax-node-04", "kx-node-01", "ix-node-01", "wk-node-02"},
            "team-serving"),
      group("ng-2", "xlarge", {"wk-node-03"}, "")};
}

// A volume keeps its source under either "nfs" or "hostPath", and readers tell the two kinds apart
// by which key is present. Of these five only scratch is a hostPath volume; it has a container
// path but no server and no readonly flag.
std::vector<json> sampleVolumes(TimePoint now) {
  auto nfs = [&](const std::string& name, std::map<std::string, std::string> labels,
                 const std::string& server, const std::string& path,
                 const std::string& containerPath, bool readonly) {
    return json{{"meta", meta("volume", name, now - std::chrono::days(60), std::move(labels),
                              json::object())},
                {"nfs",
                 {{"server", server},
                  {"serverPath", path},
                  {"readonly", readonly},
                  {"containerPath", containerPath}}}};
  };
  return {nfs("training-data", {{"allow-venv", "true"}}, "nfs-01.cluster.example.test",
              "/export/training", "/mnt/training", false),
          nfs("workdir-logs", {{"workdir-logs", "true"}}, "nfs-01.cluster.example.test",
              "/export/logs", "/mnt/logs", false),
          nfs("compile-cache", {{"cached-compile", "true"}}, "10.40.0.12", "/srv/cache",
              "/mnt/compile-cache", false),
          nfs("datasets-ro", {}, "nfs-02.cluster.example.test", "/export/datasets", "/mnt/datasets",
              true),
          json{{"meta", meta("volume", "scratch", now - std::chrono::days(60), {}, json::object())},
               {"hostPath", {{"containerPath", "/scratch"}}}}};
}

std::vector<json> sampleVersions(TimePoint now) {
  auto component = [&](const std::string& name, const std::string& version,
                       const std::string& image) {
    return json{{"meta", meta("version", name, now - std::chrono::days(12), {}, json::object())},
                {"spec", {{"version", version}, {"image", image}}}};
  };
  // The empty image of system-firmware leaves its image cell in the versions table blank.
  return {component("cluster-server", "1.13.0", "registry.cluster.local/tervanix/cluster-server"),
          component("job-operator", "1.13.0", "registry.cluster.local/tervanix/job-operator"),
          component("ws-runtime", "1.13.0", kRuntimeImage),
          component("nxcore", "4.2.7", "registry.cluster.local/tervanix/nxcore"),
          component("system-firmware", "2.8.1", "")};
}

// Builds the protobuf form that get sends when the client wants neither JSON nor a table; no other
// type served here has one. The values are read with get<T>, which throws on a JSON value of the
// wrong type, so labels must be strings and readonly a boolean.
pbv1::VolumeList volumeListProto(const std::vector<json>& volumes) {
  pbv1::VolumeList out;
  for (const auto& volume : volumes) {
    auto* item = out.add_items();
    item->mutable_meta()->set_type("volume");
    item->mutable_meta()->set_name(volume["meta"]["name"].get<std::string>());
    for (const auto& [key, value] : volume["meta"]["labels"].items()) {
      (*item->mutable_meta()->mutable_labels())[key] = value.get<std::string>();
    }
    // Whatever lacks "nfs" is taken to have "hostPath". Indexing a const json with a missing key
    // is undefined behaviour in nlohmann, so a third kind of volume would need its own branch here
    // and in the row function of sampleKinds.
    if (volume.contains("nfs")) {
      const auto& nfs = volume["nfs"];
      // Inside this block out means the NFS message and hides the list of the same name.
      auto* out = item->mutable_nfs();
      out->set_server(nfs["server"].get<std::string>());
      out->set_server_path(nfs["serverPath"].get<std::string>());
      out->set_readonly(nfs["readonly"].get<bool>());
      out->set_container_path(nfs["containerPath"].get<std::string>());
    } else {
      item->mutable_host_path()->set_container_path(
          volume["hostPath"]["containerPath"].get<std::string>());
    }
  }
  return out;
}

// Copies the labels into a sorted string map, the form that labelsMatch, joinMap and
// applyLabelPatch are given. A label value that is not a string would make get throw; patch writes
// labels back from such a map, which keeps the stored values strings.
std::map<std::string, std::string> labelsOf(const json& object) {
  std::map<std::string, std::string> labels;
  for (const auto& [key, value] : object["meta"]["labels"].items())
    labels[key] = value.get<std::string>();
  return labels;
}

std::string labelsCell(const json& object) {
  return joinMap(labelsOf(object));
}

// mgmt-node-01 gives "96.4/251.6 GiB". Systems have no memory fields, so a caller that handles
// both must check the type first, as the cluster row does.
std::string memoryCell(const json& n) {
  return fmt::format("{:.1f}/{:.1f} GiB", n["status"]["memoryUsedGi"].get<double>(),
                     n["status"]["memoryTotalGi"].get<double>());
}

// Accepts the singular and plural spellings the examples of the client use.
std::optional<std::string> canonicalType(const std::string& type) {
  // The names on the right are the ones get, patch and objectsOf work with. A new stored type
  // needs its spellings here and entries in sampleObjects, sampleKinds and listTypes. The lookup
  // is exact, so "Nodes" finds nothing, and "cluster" has a single spelling.
  static const std::map<std::string, std::string> aliases = {{"job", "jobs"},
                                                             {"jobs", "jobs"},
                                                             {"node", "nodes"},
                                                             {"nodes", "nodes"},
                                                             {"system", "systems"},
                                                             {"systems", "systems"},
                                                             {"nodegroup", "nodegroups"},
                                                             {"nodegroups", "nodegroups"},
                                                             {"volume", "volumes"},
                                                             {"volumes", "volumes"},
                                                             {"version", "versions"},
                                                             {"versions", "versions"},
                                                             {"cluster", "cluster"}};
  auto it = aliases.find(type);
  if (it == aliases.end())
    return std::nullopt;
  return it->second;
}

// The filters add up: an object must pass each one that is set. get applies them to every type it
// lists itself, not just to cluster, and skips them when the request gives a name.
bool matchesClusterFilters(const json& object, const pbctl::GetOptions& options) {
  if (!labelsMatch(labelsOf(object), options.label_filters()))
    return false;
  bool isSystem = str(object, "meta", "type") == "system";
  // Anything whose type is not "system" counts as a node for these two options, so setting both
  // leaves nothing.
  if (options.system_only() && !isSystem)
    return false;
  if (options.node_only() && isSystem)
    return false;
  if (options.error_only() && str(object, "status", "state") == "OK")
    return false;
  // Systems carry the role "system" in their spec, so that role selects them as if it were a node
  // role.
  if (!options.role().empty() && str(object, "spec", "role") != options.role())
    return false;
  // This narrows the systems and lets everything else through: cluster with "system-002" gives
  // that one system together with the nodes that pass the other filters.
  if (!options.system().empty() && isSystem && str(object, "meta", "name") != options.system()) {
    return false;
  }
  const std::string& version = options.version();
  // A leading "!" turns the match round. For "!1.13.0" an object at 1.13.0 compares true == true
  // and is dropped, while one at 1.12.2 compares false == true and stays. For plain "1.13.0"
  // exclude is false, so the object at 1.12.2 is the one dropped. The emptiness check must come
  // first because version[0] is read next.
  if (!version.empty()) {
    bool exclude = version[0] == '!';
    std::string wanted = exclude ? version.substr(1) : version;
    if ((str(object, "status", "version") == wanted) == exclude)
      return false;
  }
  return true;
}

}  // namespace

// The keys are the plural names canonicalType returns. "cluster" has no list here because
// objectsOf joins it from systems and nodes, and "jobs" has none because getJobs answers for them.
// The builders share one now, so the ages agree: systems are 88 days old and nodes 41.
std::map<std::string, std::vector<json>> sampleObjects(TimePoint now) {
  return {{"nodes", sampleNodes(now)},
          {"systems", sampleSystems(now)},
          {"nodegroups", sampleNodegroups(now)},
          {"volumes", sampleVolumes(now)},
          {"versions", sampleVersions(now)}};
}

// Each entry holds the singular name used in error texts, the column names and a function that
// makes one row. get hands columns and rows to SerializeTable separately, so the cells must match
// the columns in number and order; change both together.
std::map<std::string, Kind> sampleKinds() {
  std::map<std::string, Kind> out;
  out["nodes"] = {"node",
                  {"name", "role", "nodegroup", "state", "cpu", "memory", "version", "message"},
                  [](const json& n) -> std::vector<std::string> {
                    return {str(n, "meta", "name"),
                            str(n, "spec", "role"),
                            str(n, "spec", "nodegroup"),
                            str(n, "status", "state"),
                            fmt::format("{:.1f}%", n["status"]["cpuPercent"].get<double>()),
                            memoryCell(n),
                            str(n, "status", "version"),
                            str(n, "status", "message")};
                  }};
  out["systems"] = {"system",
                    {"name", "state", "session", "ports_up", "version", "message"},
                    [](const json& s) -> std::vector<std::string> {
                      return {str(s, "meta", "name"),
                              str(s, "status", "state"),
                              str(s, "status", "session"),
                              fmt::format("{}/{}", s["status"]["portsUp"].get<int>(),
                                          s["spec"]["ports"].get<int>()),
                              str(s, "status", "version"),
                              str(s, "status", "message")};
                    }};
  out["nodegroups"] = {"nodegroup",
                       {"name", "memory_class", "nodes", "session", "state"},
                       [](const json& g) -> std::vector<std::string> {
                         return {str(g, "meta", "name"), str(g, "spec", "memoryClass"),
                                 std::to_string(g["spec"]["nodes"].size()),
                                 str(g, "status", "session"), str(g, "status", "state")};
                       }};
  out["volumes"] = {
      "volume",
      {"name", "type", "server_path", "container_path", "labels"},
      [](const json& v) -> std::vector<std::string> {
        bool nfs = v.contains("nfs");
        return {str(v, "meta", "name"), nfs ? "nfs" : "hostPath",
                nfs ? str(v, "nfs", "server") + ":" + str(v, "nfs", "serverPath") : "",
                nfs ? str(v, "nfs", "containerPath") : str(v, "hostPath", "containerPath"),
                labelsCell(v)};
      }};
  out["versions"] = {
      "version", {"name", "version", "image"}, [](const json& v) -> std::vector<std::string> {
        return {str(v, "meta", "name"), str(v, "spec", "version"), str(v, "spec", "image")};
      }};
  out["cluster"] = {
      "cluster",
      {"name", "type", "role", "state", "cpu", "memory", "version", "message"},
      [](const json& r) -> std::vector<std::string> {
        // This table mixes systems and nodes. Systems have no cpuPercent and no memory figures to
        // read, so those cells are left empty for them and the row still has its eight cells.
        bool isNode = str(r, "meta", "type") == "node";
        return {str(r, "meta", "name"),
                str(r, "meta", "type"),
                str(r, "spec", "role"),
                str(r, "status", "state"),
                isNode ? fmt::format("{:.1f}%", r["status"]["cpuPercent"].get<double>()) : "",
                isNode ? memoryCell(r) : "",
                str(r, "status", "version"),
                str(r, "status", "message")};
      }};
  return out;
}

Reply<pbctl::ListResourceTypesResponse> SampleCluster::listTypes(
    const pbctl::ListResourceTypesRequest&, const Metadata&) {
  pbctl::ListResourceTypesResponse reply;
  // The list is written out by hand, in alphabetical order and with the names canonicalType
  // returns, so a new type is not announced until it is added here.
  for (const char* name :
       {"cluster", "jobs", "nodegroups", "nodes", "systems", "versions", "volumes"}) {
    reply.add_items()->set_name(name);
  }
  return reply;
}

// Returns copies, so changing the result does not change the cluster; patch walks objects_ itself
// for that reason. For "cluster" the systems come first, then the nodes.
std::vector<json> SampleCluster::objectsOf(const std::string& type) {
  // operator[] on a map adds an empty list for an unknown key, so type has to be a name that
  // canonicalType returned.
  if (type != "cluster")
    return objects_[type];
  std::vector<json> all = objects_["systems"];
  for (const auto& node : objects_["nodes"])
    all.push_back(node);
  return all;
}

// Resolves the type, selects objects by name or by filters, then encodes the selection as JSON, as
// a protobuf volume list or as a table.
Reply<pbctl::GetResponse> SampleCluster::get(const pbctl::GetRequest& request,
                                             const Metadata& metadata) {
  auto type = canonicalType(request.type());
  if (!type) {
    return refuse(grpc::StatusCode::INVALID_ARGUMENT,
                  fmt::format("the server doesn't have a resource type \"{}\"", request.type()));
  }
  // This must come before the kinds_ lookup: sampleKinds makes no entry for jobs, and at() throws
  // on a missing key.
  if (*type == "jobs")
    return getJobs(request, metadata);

  pbctl::GetResponse reply;
  // The reply repeats the spelling of the request, so "node" is answered as "node" and not
  // "nodes". Tables are marked with the protobuf content type too.
  reply.set_type(request.type());
  bool asJson = request.accept() == pbctl::JSON_METHOD;
  reply.set_content_type(asJson ? pbctl::JSON_METHOD : pbctl::PROTOBUF_METHOD);
  const Kind& kind = kinds_.at(*type);
  std::vector<json> selected;
  for (auto& object : objectsOf(*type)) {
    // A name decides alone; filters sent along with it are not looked at.
    if (!request.name().empty()) {
      if (str(object, "meta", "name") == request.name())
        selected.push_back(object);
    } else if (matchesClusterFilters(object, request.options())) {
      selected.push_back(object);
    }
  }
  // A list that matches nothing is a valid empty answer, but a missing name is an error. Refusing
  // here also guarantees that selected.front() exists when a named object is written as JSON.
  if (!request.name().empty() && selected.empty()) {
    return refuse(grpc::StatusCode::NOT_FOUND,
                  fmt::format("{} \"{}\" not found", kind.singular, request.name()));
  }
  // JSON is served whatever representation was asked for. Of the other requests, those not for a
  // table get a volume list or a refusal. As the name was checked above, an unknown node name is
  // answered NOT_FOUND and not INVALID_ARGUMENT.
  if (!asJson && request.representation() != pbctl::TABLE_REPRESENTATION) {
    if (*type != "volumes") {
      return refuse(grpc::StatusCode::INVALID_ARGUMENT,
                    fmt::format("{} objects are served as JSON or tables only", kind.singular));
    }
    reply.set_raw(volumeListProto(selected).SerializeAsString());
    return reply;
  }
  if (asJson) {
    // A named object is sent bare, a list is wrapped as {"items": [...]}, and an empty list is
    // {"items": []}.
    if (!request.name().empty()) {
      reply.set_raw(selected.front().dump());
    } else {
      reply.set_raw(json{{"items", selected}}.dump());
    }
    return reply;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& object : selected)
    rows.push_back(kind.row(object));
  reply.set_raw(testing::SerializeTable(kind.columns, rows));
  return reply;
}

Reply<pbctl::PatchResponse> SampleCluster::patch(const pbctl::PatchRequest& request,
                                                 const Metadata& metadata) {
  auto type = canonicalType(request.type());
  // "cluster" is a joined view with no stored list of its own to write to, so it is refused like
  // an unknown type.
  if (!type || *type == "cluster") {
    return refuse(grpc::StatusCode::INVALID_ARGUMENT,
                  fmt::format("the server doesn't have a resource type \"{}\"", request.type()));
  }
  // With false as the third argument, bad JSON gives a discarded value instead of an exception.
  // The tests below run from the outside in, each making the next index valid. Members of the
  // patch other than meta.labels are not read.
  json body = json::parse(request.body(), nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("meta") ||
      !body["meta"].is_object() || !body["meta"].contains("labels") ||
      !body["meta"]["labels"].is_object()) {
    return refuse(grpc::StatusCode::INVALID_ARGUMENT,
                  "only merge patches of meta.labels are supported");
  }
  const json& patch = body["meta"]["labels"];
  pbctl::PatchResponse reply;
  reply.set_type(request.type());
  reply.set_content_type(pbctl::JSON_METHOD);
  if (*type == "jobs") {
    // Jobs are not in objects_; a refusal by patchJobLabels is passed on with its own status.
    auto job = patchJobLabels(request.name(), patch, metadata);
    if (!job)
      return std::unexpected(job.error());
    reply.set_raw(job->dump());
    return reply;
  }
  // The loop takes references into objects_, so the change lasts and the next get shows it.
  for (auto& object : objects_[*type]) {
    if (str(object, "meta", "name") != request.name())
      continue;
    std::map<std::string, std::string> labels = labelsOf(object);
    applyLabelPatch(patch, labels);
    // The whole label object is replaced, so a label that the patch took out of the map disappears
    // here as well.
    object["meta"]["labels"] = labels;
    reply.set_raw(object.dump());
    return reply;
  }
  return refuse(grpc::StatusCode::NOT_FOUND,
                fmt::format("{} \"{}\" not found", kinds_.at(*type).singular, request.name()));
}

Reply<pbctl::GetClusterTopologyResponse> SampleCluster::clusterTopology(
    const pbctl::GetClusterTopologyRequest&, const Metadata&) {
  pbctl::GetClusterTopologyResponse reply;
  // Adds one cable to the reply; the arguments follow the order stamp, switch, switch port, peer,
  // peer port, preferred ports.
  auto connect = [&](const std::string& stamp, const std::string& sw, const std::string& port,
                     const std::string& peer, const std::string& peerPort,
                     std::vector<std::string> preferred) {
    auto* c = reply.add_connections();
    c->set_stamp_id(stamp);
    c->set_switch_name(sw);
    c->set_switch_port(port);
    c->set_peer_name(peer);
    c->set_peer_port(peerPort);
    for (auto& p : preferred)
      c->add_preferred_vq_ports(p);
  };
  // The twelve ports of a system are split in halves: leaf switch a serves n00 to n05 and leaf
  // switch b serves n06 to n11.
  const std::vector<std::string> low = {"n00", "n01", "n02", "n03", "n04", "n05"};
  const std::vector<std::string> high = {"n06", "n07", "n08", "n09", "n10", "n11"};
  for (int stamp = 0; stamp < 2; ++stamp) {
    std::string stampId = fmt::format("stamp-{}", stamp);
    std::string a = fmt::format("leaf-sw-{}a", stamp), b = fmt::format("leaf-sw-{}b", stamp);
    for (int s = 1; s <= 2; ++s) {
      // Two systems fall to each stamp: stamp 0 gets system-001 and system-002, and stamp 1 with s
      // = 2 gives 1 * 2 + 2, system-004. The same sum numbers the nodes below.
      std::string system = fmt::format("system-{:03}", stamp * 2 + s);
      connect(stampId, a, fmt::format("Ethernet{}/1", s), system, "n00-n05", low);
      connect(stampId, b, fmt::format("Ethernet{}/1", s), system, "n06-n11", high);
    }
    for (int n = 1; n <= 2; ++n) {
      std::string node = fmt::format("ax-node-{:02}", stamp * 2 + n);
      // Adding 10 puts the nodes on Ethernet11/1 and Ethernet12/1, clear of the systems on
      // Ethernet1/1 and Ethernet2/1 of the same switch.
      connect(stampId, a, fmt::format("Ethernet{}/1", 10 + n), node, "eth1", low);
      // ax-node-04's second link is not cabled: it reaches leaf b through the spine.
      if (node != "ax-node-04") {
        connect(stampId, b, fmt::format("Ethernet{}/1", 10 + n), node, "eth2", high);
      }
    }
  }
  connect("stamp-0", "leaf-sw-0a", "Ethernet20/1", "coord-node-01", "eth1", {});
  // The management node is listed with an empty stamp and switch, an entry that has a peer but no
  // known switch side.
  connect("", "", "", "mgmt-node-01", "eth0", {});
  // These texts are written by hand and repeat the names, port ranges and switches made in the
  // loops above, so a change to the loops has to be carried over here.
  reply.add_per_stamp_affinity(
      "stamp-1: ax-node-03,ax-node-04 -> system-003,system-004 n00-n05 (leaf-sw-1a), n06-n11 "
      "(leaf-sw-1b)");
  reply.add_per_stamp_affinity(
      "stamp-0: ax-node-01,ax-node-02 -> system-001,system-002 n00-n05 (leaf-sw-0a), n06-n11 "
      "(leaf-sw-0b)");
  reply.add_affinity_suggestions(
      "ax-node-04 has no link to leaf-sw-1b: traffic to n06-n11 of stamp-1 crosses the spine");
  return reply;
}

Reply<pbctl::GetDebugArtifactStatusResponse> SampleCluster::artifactStatus(
    const pbctl::GetDebugArtifactStatusRequest& request, const Metadata&) {
  const Job* job = findJob(request.export_id());
  if (!job) {
    return refuse(grpc::StatusCode::NOT_FOUND,
                  fmt::format("no debug artifacts found for job {}", request.export_id()));
  }
  pbctl::GetDebugArtifactStatusResponse reply;
  // A job without a retention time leaves the deadline unset in the reply, so the client can tell
  // that from a real time.
  if (job->retention)
    *reply.mutable_retention_deadline() = toProto(*job->retention);
  return reply;
}

Reply<pbctl::UpdateDebugArtifactStatusResponse> SampleCluster::updateArtifactStatus(
    const pbctl::UpdateDebugArtifactStatusRequest& request, const Metadata&) {
  Job* job = findJob(request.export_id());
  if (!job) {
    return refuse(grpc::StatusCode::NOT_FOUND,
                  fmt::format("no debug artifacts found for job {}", request.export_id()));
  }
  // The deadline is kept in the job itself, replacing an earlier one, and artifactStatus reports
  // it from then on.
  job->retention = fromProto(request.retention_deadline());
  pbctl::UpdateDebugArtifactStatusResponse reply;
  reply.set_message(fmt::format("Debug artifacts of job {} are kept until {}", job->name,
                                rfc3339(*job->retention)));
  return reply;
}

Reply<pbctl::ClearWorkerCacheResponse> SampleCluster::clearCache(
    const pbctl::ClearWorkerCacheRequest&, const Metadata&) {
  pbctl::ClearWorkerCacheResponse reply;
  // A fixed answer; no state changes. The count of 3 agrees with wk-node-01 to wk-node-03 in
  // sampleNodes.
  reply.set_message("Worker cache cleared on 3 worker nodes (41.7 GiB freed)");
  return reply;
}

}  // namespace vqctl::devserver
