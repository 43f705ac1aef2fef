// The field writer: the canonical proto3 JSON mapping written by reflection, straight from the
// message, with a long list written in slices on several threads.
#include "render/field_writer.h"

#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "json/utf8.h"
#include "json/writer.h"
#include "pkg/dates.h"
#include "pkg/util.h"
#include "render/typed_json.h"
#include "render/write.h"

namespace vqctl::render {

namespace {

// Writes the canonical form straight from the message, without the library's printer and a
// second reading of its text, which cost far more on a list of thousands of items. It
// takes what typed answers hold (proto3 messages of strings, integers, booleans, enums, nested
// messages and maps of such scalars) and gives up on anything else: floating-point or byte
// values, well-known types, maps of messages, text that is not UTF-8. The caller then takes the
// library's path, which prints the same text wherever this writer does not give up.
class fieldWriter : IndentedJson {
 public:
  // With `before`, a long list of messages is written in slices on several threads, and the
  // text written up to the end of each slice but the last is moved there as a piece of its own;
  // the text goes on in `out`. Without it, everything is written to `out` on this thread.
  explicit fieldWriter(std::string& out, std::vector<std::string>* before = nullptr)
      : IndentedJson(out), before_(before) {}

  bool Message(const google::protobuf::Message& message, int depth) {
    const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
    if (descriptor->full_name() == "google.protobuf.Timestamp")
      return timestamp(message);
    if (IsWellKnownType(descriptor) ||
        descriptor->file()->syntax() != google::protobuf::FileDescriptor::SYNTAX_PROTO3)
      return false;
    const google::protobuf::Reflection* reflection = message.GetReflection();
    size_t written = 0;
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const google::protobuf::FieldDescriptor* field = descriptor->field(i);
      // One-of members, proto3 optional fields among them, are printed only when set.
      if (field->containing_oneof() != nullptr && !reflection->HasField(message, field))
        continue;
      key(field->json_name(), written++, '{', depth);
      if (!value(message, *reflection, field, depth + 1))
        return false;
    }
    close(written, '{', '}', depth);
    return true;
  }

 private:
  using Field = google::protobuf::FieldDescriptor;

  // The message's reflection is passed down: asking a message for it costs a call of its own,
  // and a list of thousands of messages asks for every field.
  bool value(const google::protobuf::Message& message,
             const google::protobuf::Reflection& reflection, const Field* field, int depth) {
    if (field->is_map())
      return map(message, reflection, field, depth);
    if (field->is_repeated())
      return repeated(message, reflection, field, depth);
    if (field->cpp_type() != Field::CPPTYPE_MESSAGE)
      return scalar(message, reflection, field, -1);
    if (!reflection.HasField(message, field)) {
      out_ += "null";
      return true;
    }
    return Message(reflection.GetMessage(message, field), depth);
  }

  bool repeated(const google::protobuf::Message& message,
                const google::protobuf::Reflection& reflection, const Field* field, int depth) {
    const int size = reflection.FieldSize(message, field);
    const size_t start = out_.size();
    if (!elements(message, reflection, field, depth, 0, std::min(size, 1)))
      return false;
    const size_t firstBytes = out_.size() - start;
    const size_t writers =
        before_ != nullptr && size >= kSharedList && field->cpp_type() == Field::CPPTYPE_MESSAGE
            ? writerCount()
            : 1;
    if (writers == 1 && size >= kLongList)
      makeRoomFor(static_cast<size_t>(size - 1), firstBytes);
    const bool rest =
        writers > 1 ? sharedElements(message, reflection, field, depth, size, firstBytes, writers)
                    : elements(message, reflection, field, depth, 1, size);
    if (!rest)
      return false;
    close(static_cast<size_t>(size), '[', ']', depth);
    return true;
  }

  // Elements [first, last) of a repeated field, each after its separator.
  bool elements(const google::protobuf::Message& message,
                const google::protobuf::Reflection& reflection, const Field* field, int depth,
                int first, int last) {
    for (int i = first; i < last; ++i) {
      separator(static_cast<size_t>(i), '[', depth);
      const bool done = field->cpp_type() == Field::CPPTYPE_MESSAGE
                            ? Message(reflection.GetRepeatedMessage(message, field, i), depth + 1)
                            : scalar(message, reflection, field, i);
      if (!done)
        return false;
    }
    return true;
  }

  // The elements after the first of a long list of messages, in as many slices as `writers`: the
  // caller writes the first slice where it writes the rest, and each other slice is written on a
  // thread of its own into a text of its own, which becomes a piece of the answer so that nothing
  // is copied after. A list of thousands of sessions or workflows spends most of its printing here,
  // and its elements are independent; reading a message from several threads is safe while none
  // changes it. A slice whose thread cannot be started is written by the caller, still into its own
  // text.
  bool sharedElements(const google::protobuf::Message& message,
                      const google::protobuf::Reflection& reflection, const Field* field, int depth,
                      int size, size_t firstBytes, size_t writers) {
    struct slice {
      int first;
      int last;
      std::string text;
      bool done = false;
    };
    const int perSlice = (size - 1 + static_cast<int>(writers) - 1) / static_cast<int>(writers);
    std::vector<slice> slices;
    for (int first = 1; first < size; first += perSlice)
      slices.push_back({first, std::min(size, first + perSlice)});
    auto write = [&](slice& s) {
      s.done = fieldWriter(s.text).elements(message, reflection, field, depth, s.first, s.last);
    };
    std::vector<std::thread> threads;
    size_t started = 1;
    for (; started < slices.size(); ++started) {
      slice& s = slices[started];
      // Reserved here, on the heap set up for the answer, rather than in the thread's own.
      s.text.reserve(roomFor(static_cast<size_t>(s.last - s.first), firstBytes));
      try {
        threads.emplace_back(write, std::ref(s));
      } catch (const std::system_error&) {
        break;
      }
    }
    makeRoomFor(static_cast<size_t>(slices[0].last - slices[0].first), firstBytes);
    bool done = elements(message, reflection, field, depth, slices[0].first, slices[0].last);
    for (size_t k = started; k < slices.size(); ++k)
      write(slices[k]);
    for (std::thread& thread : threads)
      thread.join();
    if (!done || !std::ranges::all_of(slices.begin() + 1, slices.end(), &slice::done))
      return false;
    before_->push_back(std::move(out_));
    out_.clear();
    for (size_t k = 1; k < slices.size(); ++k)
      before_->push_back(std::move(slices[k].text));
    return true;
  }

  // Room for `count` more elements of up to twice `each` bytes, the size of the first: that one
  // may well be among the smallest (docs/performance.md). Grown by doubling, the text of a long
  // list was copied into ever larger buffers, and the kernel zeroed each new one, memory touched
  // for the first time several times over. Room that is not written is never touched.
  void makeRoomFor(size_t count, size_t each) { out_.reserve(out_.size() + roomFor(count, each)); }
  static size_t roomFor(size_t count, size_t each) { return 2 * count * each; }
  static constexpr int kLongList = 64;
  // Long enough that the threads save more than their start costs.
  static constexpr int kSharedList = 1024;
  // More writers print faster still, but the whole command gains little beyond four, for more CPU
  // in all (docs/performance.md).
  static constexpr size_t kMostWriters = 4;
  static size_t writerCount() { return std::min(pkg::UsableCpus(), kMostWriters); }

  std::vector<std::string>* before_;

  // Entries in the order of their keys' text, as the library's path sorts them.
  bool map(const google::protobuf::Message& message, const google::protobuf::Reflection& reflection,
           const Field* field, int depth) {
    const Field* keyField = field->message_type()->map_key();
    const Field* valueField = field->message_type()->map_value();
    if (valueField->cpp_type() == Field::CPPTYPE_MESSAGE)
      return false;
    const int size = reflection.FieldSize(message, field);
    std::vector<std::pair<std::string, const google::protobuf::Message*>> entries;
    entries.reserve(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
      const google::protobuf::Message& entry = reflection.GetRepeatedMessage(message, field, i);
      auto text = keyText(entry, keyField);
      if (!text)
        return false;
      entries.emplace_back(std::move(*text), &entry);
    }
    std::ranges::sort(entries, {}, [](const auto& entry) { return entry.first; });
    for (size_t i = 0; i < entries.size(); ++i) {
      key(entries[i].first, i, '{', depth);
      // Every entry is of the map's one entry type, so the first one's reflection serves all.
      if (!scalar(*entries[i].second, *entries.front().second->GetReflection(), valueField, -1))
        return false;
    }
    close(entries.size(), '{', '}', depth);
    return true;
  }

  // RFC 3339 in UTC with 0, 3, 6 or 9 digits of fraction, as few as the nanoseconds need; a time
  // outside years 1 to 9999 is the library's to refuse with its own words.
  bool timestamp(const google::protobuf::Message& message) {
    constexpr int64_t kFirst = -62135596800;  // 0001-01-01T00:00:00Z
    constexpr int64_t kLast = 253402300799;   // 9999-12-31T23:59:59Z
    const google::protobuf::Descriptor* descriptor = message.GetDescriptor();
    const google::protobuf::Reflection* r = message.GetReflection();
    const Field* secondsField = descriptor->FindFieldByNumber(1);
    const Field* nanosField = descriptor->FindFieldByNumber(2);
    if (secondsField == nullptr || nanosField == nullptr)
      return false;
    const int64_t seconds = r->GetInt64(message, secondsField);
    const int32_t nanos = r->GetInt32(message, nanosField);
    if (seconds < kFirst || seconds > kLast || nanos < 0 || nanos > 999'999'999)
      return false;
    const pkg::CivilTimeUtc time = pkg::CivilTimeOf(seconds);
    // Written digit by digit: a list of thousands of workflows holds several times as many
    // timestamps, and a format string for each showed in its printing (docs/performance.md).
    std::array<char, 40> text;
    char* at = text.data();
    *at++ = '"';
    at = zeroPadded(at, time.Year, 4);
    *at++ = '-';
    at = zeroPadded(at, time.Month, 2);
    *at++ = '-';
    at = zeroPadded(at, time.Day, 2);
    *at++ = 'T';
    at = zeroPadded(at, time.SecondOfDay / 3600, 2);
    *at++ = ':';
    at = zeroPadded(at, time.SecondOfDay / 60 % 60, 2);
    *at++ = ':';
    at = zeroPadded(at, time.SecondOfDay % 60, 2);
    if (nanos % 1'000'000 == 0 && nanos != 0) {
      *at++ = '.';
      at = zeroPadded(at, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0 && nanos != 0) {
      *at++ = '.';
      at = zeroPadded(at, nanos / 1'000, 6);
    } else if (nanos != 0) {
      *at++ = '.';
      at = zeroPadded(at, nanos, 9);
    }
    *at++ = 'Z';
    *at++ = '"';
    out_.append(text.data(), static_cast<size_t>(at - text.data()));
    return true;
  }

  // The `width` last decimal digits of `value` (0 <= value < 10^width) at `at`; past them.
  static char* zeroPadded(char* at, int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      at[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    return at + width;
  }

  // A map key as the JSON mapping names it: integers and booleans as their text.
  static std::optional<std::string> keyText(const google::protobuf::Message& entry,
                                            const Field* field) {
    const google::protobuf::Reflection* r = entry.GetReflection();
    switch (field->cpp_type()) {
      case Field::CPPTYPE_STRING: {
        std::string text = r->GetString(entry, field);
        if (!json::IsValidUtf8(text))
          return std::nullopt;
        return text;
      }
      case Field::CPPTYPE_INT32:
        return std::to_string(r->GetInt32(entry, field));
      case Field::CPPTYPE_UINT32:
        return std::to_string(r->GetUInt32(entry, field));
      case Field::CPPTYPE_INT64:
        return std::to_string(r->GetInt64(entry, field));
      case Field::CPPTYPE_UINT64:
        return std::to_string(r->GetUInt64(entry, field));
      case Field::CPPTYPE_BOOL:
        return r->GetBool(entry, field) ? "true" : "false";
      default:
        return std::nullopt;
    }
  }

  // `number` in decimal, between two `quotes`.
  template <class Integer>
  void appendInteger(Integer number, std::string_view quotes = {}) {
    std::array<char, 24> digits;
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), number);
    out_.append(quotes);
    out_.append(digits.data(), static_cast<size_t>(end - digits.data()));
    out_.append(quotes);
  }

  // The field's value, or its element `index` when it is repeated.
  bool scalar(const google::protobuf::Message& message, const google::protobuf::Reflection& r,
              const Field* field, int index) {
    const bool one = index < 0;
    switch (field->cpp_type()) {
      case Field::CPPTYPE_INT32:
        appendInteger(one ? r.GetInt32(message, field) : r.GetRepeatedInt32(message, field, index));
        return true;
      case Field::CPPTYPE_UINT32:
        appendInteger(one ? r.GetUInt32(message, field)
                          : r.GetRepeatedUInt32(message, field, index));
        return true;
      case Field::CPPTYPE_INT64:  // 64-bit integers are strings in the JSON mapping
        appendInteger(one ? r.GetInt64(message, field) : r.GetRepeatedInt64(message, field, index),
                      "\"");
        return true;
      case Field::CPPTYPE_UINT64:
        appendInteger(
            one ? r.GetUInt64(message, field) : r.GetRepeatedUInt64(message, field, index), "\"");
        return true;
      case Field::CPPTYPE_BOOL:
        out_ += (one ? r.GetBool(message, field) : r.GetRepeatedBool(message, field, index))
                    ? "true"
                    : "false";
        return true;
      case Field::CPPTYPE_ENUM: {
        const int number =
            one ? r.GetEnumValue(message, field) : r.GetRepeatedEnumValue(message, field, index);
        const auto* known = field->enum_type()->FindValueByNumber(number);
        if (known != nullptr) {
          json::AppendJsonString(out_, known->name());
        } else {
          out_ += std::to_string(number);  // a value this client does not know by name
        }
        return true;
      }
      case Field::CPPTYPE_STRING: {
        std::string scratch;
        const std::string& text =
            one ? r.GetStringReference(message, field, &scratch)
                : r.GetRepeatedStringReference(message, field, index, &scratch);
        if (field->type() == Field::TYPE_BYTES ? !text.empty() : !json::IsValidUtf8(text))
          return false;
        json::AppendJsonString(out_, text);
        return true;
      }
      case Field::CPPTYPE_FLOAT:
      case Field::CPPTYPE_DOUBLE: {
        const double number =
            field->cpp_type() == Field::CPPTYPE_FLOAT
                ? (one ? r.GetFloat(message, field) : r.GetRepeatedFloat(message, field, index))
                : (one ? r.GetDouble(message, field) : r.GetRepeatedDouble(message, field, index));
        if (number != 0 || std::signbit(number))
          return false;
        out_ += '0';
        return true;
      }
      default:
        return false;
    }
  }
};

}  // namespace

bool WriteMessageJsonPieces(const google::protobuf::Message& message,
                            std::vector<std::string>& pieces) {
  std::string last;
  if (!fieldWriter(last, &pieces).Message(message, 0))
    return false;
  pieces.push_back(std::move(last));
  return true;
}

bool WriteMessageJson(const google::protobuf::Message& message, std::string& out) {
  std::vector<std::string> pieces;
  if (!WriteMessageJsonPieces(message, pieces))
    return false;
  if (pieces.size() == 1 && out.empty()) {
    out = std::move(pieces.front());
  } else {
    out += JoinPieces(pieces);
  }
  return true;
}

}  // namespace vqctl::render
