// Typed JSON the library's way: the protobuf library's printer, its text made canonical. The
// field writer (render/field_writer.h) gives up to it, and tests and fuzz targets hold the field
// writer to it.
#pragma once

#include <string>

#include <google/protobuf/message.h>

#include "pkg/error.h"

namespace vqctl::render {

// MessageToJson's text (with its line break) made from the library's JSON printer.
Result<std::string> LibraryMessageToJson(const google::protobuf::Message& message);

}  // namespace vqctl::render
