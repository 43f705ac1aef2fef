// The output format a command was asked for, as one value from the flag to the renderer, and the
// registry of formats: which names generic answers take, and what each asks of the server.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/error.h"
#include "workflow/appliance/cluster_mgmt/vqctl/resources.pb.h"

namespace vqctl::render {

// What a format name means. `Unset` is the empty name: a command's own short answer, or its
// table where the command says so. `Other` is any name the tool has no renderer of.
enum class FormatKind { Unset, Table, Wide, Json, Yaml, Other };

// A format name as the user typed it, with its meaning. The name is kept for messages.
class Format {
 public:
  Format() = default;
  explicit Format(std::string name);

  FormatKind Kind() const { return kind_; }
  const std::string& Name() const { return name_; }
  bool operator==(FormatKind kind) const { return kind_ == kind; }

 private:
  std::string name_;
  FormatKind kind_ = FormatKind::Unset;
};

FormatKind KindOfFormat(std::string_view name);

// The names of the registered formats, in order: what CheckOutputFormat accepts, each rendered
// for generic answers by its marshaller (render/generic.h).
std::vector<std::string> RegisteredFormats();
// Fails with the message that names the registered formats when `format` is not one of them.
Status CheckOutputFormat(const Format& format);
// The optional formats of commands whose normal output is a short confirmation.
extern const std::set<std::string> acceptedOutFmt;

// The encoding a generic answer is asked for: the server's table for "table" (or the empty name),
// JSON objects for every other format.
struct GenericRequestForm {
  ::cluster::cluster_mgmt_pb::vqctl::SerializationMethod Accept;
  ::cluster::cluster_mgmt_pb::vqctl::ObjectRepresentation Representation;
};
GenericRequestForm RequestFormFor(const Format& format);

// What a typed answer gets for a format neither it nor its command renders.
Status UnsupportedOutputFormat(const Format& format);

}  // namespace vqctl::render
