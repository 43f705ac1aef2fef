// The small texts users type and the tool reads back: labels and their removals, session label
// operations, task lists, df's answer, RFC 3339 times, YYYY-MM-DD dates, semantic versions, base64,
// paths and names, and the forms the tool prints numbers, durations and dates in.
//
// The first byte picks the parser; the rest is its input, split on NUL where it takes several.
// Where a form is both read and written, what is written must read back as the same value.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <absl/time/time.h>
#include <nlohmann/json.hpp>

#include "cmd/job_list.h"
#include "cmd/label.h"
#include "cmd/log_export.h"
#include "cmd/session.h"
#include "cmd/system.h"
#include "cmd/system_maintenance.h"
#include "fuzz_input.h"
#include "json/float_text.h"
#include "json/read.h"
#include "json/utf8.h"
#include "json/writer.h"
#include "json/yaml.h"
#include "pkg/dates.h"
#include "pkg/factory.h"
#include "pkg/mounts.h"
#include "pkg/semver.h"
#include "pkg/times.h"
#include "pkg/util.h"

namespace vqctl::fuzz {
namespace {

using Texts = std::vector<std::string>;

// A piece the input did not supply reads as empty, so an input with too few NULs still reaches the
// parser instead of indexing past the end.
std::string at(const Texts& texts, size_t i) {
  return i < texts.size() ? texts[i] : std::string();
}

void labels(FuzzInput& input) {
  // The explicit length matters: a string_view made from "\0" alone would be empty. Until would
  // then match at offset 0 and consume nothing, and SplitRest would loop forever on a non-empty
  // input.
  const Texts args = input.SplitRest(std::string_view("\0", 1));
  auto parsed = cmd::parseLabels(args);
  if (!parsed)
    return;
  // Either step may refuse the labels, which is no violation; only a body that was actually
  // produced has to be JSON.
  auto body = cmd::labelPatchBody(parsed->first, parsed->second);
  if (body && !nlohmann::json::accept(*body))
    Violated("a label patch is not JSON");
}

void labelTexts(FuzzInput& input) {
  const std::string text(input.Rest());
  (void)cmd::extractLabels(text);
  // Computing the size walks the fields of each operation, so a message built from odd text is
  // exercised without being sent.
  if (auto ops = cmd::labelOperations(text)) {
    for (const auto& op : *ops)
      (void)op.ByteSizeLong();
  }
  (void)cmd::withoutSpaces(text);
  (void)pkg::PrintableText(text);
}

void tasksAndSystems(FuzzInput& input) {
  // Empty pieces must survive the split for the join to match: "a,,b" has to give "a", "" and "b",
  // which join to "a,,b" again.
  const Texts pieces = pkg::SplitAll(input.Rest(), ',');
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i)
    joined += (i ? "," : "") + pieces[i];
  if (joined != input.Rest())
    Violated("split pieces do not join to the text");
  for (const auto& piece : pieces)
    (void)pkg::LowerAscii(piece);
  (void)cmd::getSystemsFromStringSlice(pieces);
  // The reverse holds the same names the same number of times, so nothing can count as removed,
  // even with duplicates. The other half of the difference is not checked.
  const auto difference = pkg::ArrayDiff(pieces, Texts(pieces.rbegin(), pieces.rend()));
  if (!difference.Removed.empty())
    Violated("a list loses names to its own reverse");
}

void df(FuzzInput& input) {
  const Texts parts = input.SplitRest(std::string_view("\0", 1));
  auto mount = pkg::ParseDfOutput(at(parts, 0));
  if (mount)
    (void)pkg::MatchNfsMount(*mount, at(parts, 1), at(parts, 2));
}

void rfc3339(FuzzInput& input) {
  auto parsed = pkg::ParseRFC3339(input.Rest());
  if (!parsed)
    return;
  const std::string shown = pkg::FormatRFC3339Seconds(*parsed);
  auto again = pkg::ParseRFC3339(shown);
  // The shown form has whole seconds, so the expected value is rounded down, towards the past:
  // 1.75 s after the epoch must read back as 1 s, and 0.25 s before it as -1 s.
  if (!again || *again != absl::FromUnixSeconds(absl::ToUnixSeconds(*parsed)))
    Violated("a shown time does not read back");
  (void)pkg::FormatCompactLocal(*parsed);
  // A timestamp counts whole nanoseconds; finer fractions of a second are dropped.
  const absl::Time toNanos =
      absl::UnixEpoch() + absl::Floor(*parsed - absl::UnixEpoch(), absl::Nanoseconds(1));
  // absl::Time is finer than a nanosecond, hence the floor above. It rounds down before the epoch
  // too: -0.25 ns becomes -1 ns, not 0.
  if (pkg::FromTimestamp(pkg::ToTimestamp(*parsed)) != toNanos)
    Violated("a time does not survive its timestamp");
}

void date(FuzzInput& input) {
  auto seconds = pkg::ParseDateUtc(input.Rest());
  // Refusing a text is fine, but an accepted one must already be in the exact form the formatter
  // writes, so no second spelling of a date may be accepted.
  if (seconds && pkg::FormatDateUtc(*seconds) != input.Rest())
    Violated("a date does not show as it was read");
}

void semver(FuzzInput& input) {
  const std::string_view first = input.Until(std::string_view("\0", 1));
  auto a = pkg::ParseSemVer(first);
  if (!a)
    return;
  if (a->String() != first)
    Violated("a version does not show as it was read");
  if (pkg::CompareSemVer(*a, *a) != 0)
    Violated("a version ranks apart from itself");
  auto b = pkg::ParseSemVer(input.Rest());
  // Only signs are compared, not magnitudes: 1 one way requires a negative result the other way.
  // For equal versions both tests are false, and the check holds.
  if (b && (pkg::CompareSemVer(*a, *b) > 0) != (pkg::CompareSemVer(*b, *a) < 0))
    Violated("version precedence is not antisymmetric");
}

void instantsAndNumbers(FuzzInput& input) {
  // The casts keep the low bits, so negative and extreme values are reachable. When the input runs
  // out, Word returns a shorter number or 0.
  const auto seconds = static_cast<int64_t>(input.Word());
  const auto nanos = static_cast<int32_t>(input.Word());
  (void)pkg::HumanDuration(absl::Seconds(seconds) + absl::Nanoseconds(nanos));
  (void)pkg::FormatDateUtc(seconds);
  // The setters do not check ranges, so nanos may be negative or exceed a second here; the
  // conversion and the formatters must cope with such a stamp.
  google::protobuf::Timestamp stamp;
  stamp.set_seconds(seconds);
  stamp.set_nanos(nanos);
  const absl::Time instant = pkg::FromTimestamp(stamp);
  (void)pkg::FormatDateUtc(instant);
  (void)pkg::FormatRFC3339Seconds(instant);
  (void)pkg::FormatCompactLocal(instant);

  const uint64_t bits = input.Word();
  float single;
  // Copying the bytes gives every bit pattern, NaNs and infinities included, with no numeric
  // conversion. The float takes the first four bytes of bits as stored, the double below all
  // eight.
  std::memcpy(&single, &bits, sizeof single);
  const std::string singleText = json::FormatFloatShortest(single);
  // NaN differs from itself and infinities are not held to the round trip, so both are left out.
  // strtof rounds directly to float, the precision for which the shortest text was chosen.
  if (std::isfinite(single) && std::strtof(singleText.c_str(), nullptr) != single)
    Violated("a float does not read back");
  double number;
  std::memcpy(&number, &bits, sizeof number);
  const std::string numberText = json::FormatJsonNumber(number);
  if (std::isfinite(number) && std::strtod(numberText.c_str(), nullptr) != number)
    Violated("a JSON number does not read back");
}

void base64(FuzzInput& input) {
  const std::string_view text = input.Rest();
  auto decoded = pkg::DecodeBase64Std(pkg::EncodeBase64Std(text));
  if (!decoded || *decoded != text)
    Violated("base64 does not read back");
  auto read = pkg::DecodeBase64Std(text);
  if (!read)
    return;
  // The unused low bits of the last character before the padding are ignored, as most decoders
  // do; every other character must be the one the encoder writes.
  std::string given;
  // Line breaks are left out of the comparison because the encoder's output has none to match
  // them.
  for (char c : text) {
    if (c != '\r' && c != '\n')
      given += c;
  }
  const std::string written = pkg::EncodeBase64Std(*read);
  if (given.size() != written.size())
    Violated("accepted base64 has another length than its encoding");
  // Example: "QR==" decodes to "A", which encodes as "QQ==". They differ only at index 1, the last
  // character before the padding, so this is allowed. For empty output the result is npos and the
  // loop does not run.
  const size_t last = written.find_last_not_of('=');
  for (size_t i = 0; i < written.size(); ++i) {
    if (given[i] != written[i] && i != last)
      Violated("accepted base64 differs from its encoding");
  }
}

void textsAndPaths(FuzzInput& input) {
  const Texts parts = input.SplitRest(std::string_view("\0", 1));
  const std::string a = at(parts, 0), b = at(parts, 1);
  const std::string quoted = pkg::Quote(a);
  if (!json::IsValidUtf8(quoted))
    Violated("a quoted text is not UTF-8");
  (void)pkg::TrimSpace(a);
  std::string rebuilt;
  for (size_t i = 0; i < a.size();) {
    // Valid runes are re-encoded from their code point, while an invalid byte is copied unchanged.
    // The rebuilt text can equal the input only if the decoder advances by one byte for each
    // invalid one.
    const json::Utf8Rune rune = json::DecodeUtf8Rune(a, i);
    if (rune.Valid)
      json::AppendUtf8(rebuilt, rune.CodePoint);
    else
      rebuilt += a[i];
    i += rune.Length;
  }
  if (rebuilt != a)
    Violated("UTF-8 does not re-encode as it was");
  const std::string cleaned = cmd::JoinCleanPath(a, b);
  // Cleaning must be idempotent: joining the result with an empty path may not change it any
  // further.
  if (cmd::JoinCleanPath(cleaned, "") != cleaned)
    Violated("a clean path is cleaned again");
  (void)cmd::CheckExportIdIsFileName(b);
  (void)pkg::buildNsAwareAuthority(a, b);
  (void)cmd::portPatternFor(a).Matches(b);
  (void)cmd::composeStatusNote(a, b, at(parts, 2), at(parts, 3), at(parts, 4));
  (void)json::FormatYamlString(a);
}

void jsonText(FuzzInput& input) {
  auto doc = json::ParseJsonAsDoubles(input.Rest());
  if (!doc)
    return;
  if (!nlohmann::json::accept(json::WriteJson(*doc)))
    Violated("written JSON does not parse");
  (void)json::WriteYaml(*doc);
  if (auto ordered = json::ParseOrderedJsonAsDoubles(input.Rest()))
    (void)json::WriteJson(*ordered, 0);
}

using Parser = void (*)(FuzzInput&);
// The position in this table is what the first byte selects, modulo its 11 entries: 15 % 11 = 4
// picks rfc3339. Adding or reordering entries changes which parser a stored input reaches.
constexpr Parser kParsers[] = {
    labels, labelTexts,         tasksAndSystems, df,      rfc3339, date, semver,
    base64, instantsAndNumbers, textsAndPaths,   jsonText};

}  // namespace
}  // namespace vqctl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vqctl::fuzz;
  FuzzInput input(data, size);
  // The selector byte is consumed before the parser runs, so the parser sees only what follows. An
  // empty input yields 0 and runs labels on a single empty piece.
  kParsers[input.Byte() % std::size(kParsers)](input);
  return 0;
}
