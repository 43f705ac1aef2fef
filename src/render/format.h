// The output format a command was asked for, as one value from the flag to the renderer.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace vqctl::render
