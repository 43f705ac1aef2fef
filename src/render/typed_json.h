// What both writers of typed JSON share (render/field_writer.cc, render/library_json.cc): the
// layout, members and elements one per line, two blanks per level, and an empty object or array
// closed on the line it opens; and which messages the JSON mapping writes in a form of their own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>

#include "json/writer.h"

namespace vqctl::render {

// The well-known types (timestamps and the like) have a JSON form of their own.
inline bool IsWellKnownType(const google::protobuf::Descriptor* descriptor) {
  return descriptor->file()->package() == "google.protobuf";
}

class IndentedJson {
 protected:
  explicit IndentedJson(std::string& out) : out_(out) {}

  // What comes before element `index` of a container opened by `open` at `depth`.
  void separator(size_t index, char open, int depth) {
    out_.push_back(index == 0 ? open : ',');
    newline(depth + 1);
  }
  // What comes before the value of member `index`, named `name`.
  void key(std::string_view name, size_t index, char open, int depth) {
    const char separator = index == 0 ? open : ',';
    json::AppendJsonMemberStart(out_, {&separator, 1}, 2 * static_cast<size_t>(depth + 1), name,
                                ": ");
  }
  // The end of a container that holds `written` members or elements.
  void close(size_t written, char open, char close, int depth) {
    if (written == 0) {
      out_.push_back(open);
    } else {
      newline(depth);
    }
    out_.push_back(close);
  }
  void newline(int depth) {
    out_.push_back('\n');
    out_.append(2 * static_cast<size_t>(depth), ' ');
  }

  std::string& out_;
};

}  // namespace vqctl::render
