// The writer of typed JSON in production: the canonical proto3 JSON mapping written straight from
// a message's fields, for what typed answers hold.
#pragma once

#include <string>
#include <vector>

#include <google/protobuf/message.h>

namespace vqctl::render {

// MessageToJson's text (without its line break) written straight from the message's fields, for
// what typed answers hold; false, leaving `out` unspecified, for anything else: floating-point or
// byte values, well-known types other than timestamps, maps of messages, text that is not UTF-8.
bool WriteMessageJson(const google::protobuf::Message& message, std::string& out);
// The same text in pieces to be written one after another: a long list is written in slices on
// several threads, each slice into a text of its own, and never copied into one.
bool WriteMessageJsonPieces(const google::protobuf::Message& message,
                            std::vector<std::string>& pieces);

}  // namespace vqctl::render
