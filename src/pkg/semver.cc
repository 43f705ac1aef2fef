// Written here: the tool needs one parse and one comparison, which no library in the build offers.
#include "pkg/semver.h"

#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pkg/util.h"

namespace vqctl::pkg {

namespace {

// False for empty text, so callers may look at the first character once this has passed.
bool isDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool isIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Result<uint64_t> parseNumber(std::string_view what, std::string_view text) {
  if (!isDigits(text))
    return Failf("{} number {} is not a number", what, Quote(text));
  // A lone "0" is fine, "01" is not.
  if (text.size() > 1 && text[0] == '0')
    return Failf("{} number {} has a leading zero", what, Quote(text));
  uint64_t value = 0;
  // With only digits left, overflow is the one way to fail: 18446744073709551615 still fits, one
  // more does not.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    return Failf("{} number {} is too large", what, Quote(text));
  return value;
}

Result<std::vector<std::string>> parseIdentifiers(std::string_view what, std::string_view text,
                                                  bool numericWithoutLeadingZero) {
  std::vector<std::string> identifiers = SplitAll(text, '.');
  for (const std::string& id : identifiers) {
    if (id.empty())
      return Failf("empty {} identifier", what);
    if (!std::ranges::all_of(id, isIdentifierChar))
      return Failf("invalid character in {} identifier {}", what, Quote(id));
    // compareIdentifiers ranks numbers by their length, which holds only without leading zeros.
    // Build identifiers are never compared, so "007" is accepted there.
    if (numericWithoutLeadingZero && isDigits(id) && id.size() > 1 && id[0] == '0')
      return Failf("numeric {} identifier {} has a leading zero", what, Quote(id));
  }
  return identifiers;
}

Result<SemVer> parse(std::string_view text) {
  SemVer version;
  std::string_view rest = text;
  // The build part is cut off first because it may contain '-'. "1.2.3-rc.1+b-7" gives the build
  // "b-7", then the pre-release "rc", "1", and leaves "1.2.3"; looking for the dash first would
  // turn "1.2.3+b-7" into a pre-release.
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = parseIdentifiers("build", rest.substr(plus + 1), false);
    if (!build)
      return std::unexpected(build.error());
    version.Build = std::move(*build);
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifiers, as in "1.0.0-x-y".
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = parseIdentifiers("pre-release", rest.substr(dash + 1), true);
    if (!pre)
      return std::unexpected(pre.error());
    version.PreRelease = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  std::vector<std::string> core = SplitAll(rest, '.');
  if (core.size() != 3)
    return Fail("expected major.minor.patch");
  // `fields`, `names` and `core` run in parallel, so their order must stay the same.
  uint64_t* fields[] = {&version.Major, &version.Minor, &version.Patch};
  const char* names[] = {"major", "minor", "patch"};
  for (size_t i = 0; i < 3; ++i) {
    auto number = parseNumber(names[i], core[i]);
    if (!number)
      return std::unexpected(number.error());
    *fields[i] = *number;
  }
  return version;
}

// Numeric identifiers rank below alphanumeric ones and compare as numbers; without leading
// zeros, a longer number is the larger one.
int compareIdentifiers(const std::string& a, const std::string& b) {
  const bool aNumeric = isDigits(a);
  const bool bNumeric = isDigits(b);
  if (aNumeric != bNumeric)
    return aNumeric ? -1 : 1;
  // "9" against "10" is decided here by 1 < 2 digits; as text "9" would come out larger. No
  // conversion is needed, so numbers beyond 64 bits compare correctly too.
  if (aNumeric && a.size() != b.size())
    return a.size() < b.size() ? -1 : 1;
  // Numbers of equal length sort the same as text and as values. Other identifiers go by byte
  // order, so "RC" ranks below "alpha".
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Subtracting instead would wrap around for unsigned values.
int compareNumbers(uint64_t a, uint64_t b) {
  return a < b ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::string SemVer::String() const {
  std::string text = fmt::format("{}.{}.{}", Major, Minor, Patch);
  if (!PreRelease.empty())
    text += fmt::format("-{}", fmt::join(PreRelease, "."));
  if (!Build.empty())
    text += fmt::format("+{}", fmt::join(Build, "."));
  return text;
}

// Adds the whole quoted text to the error, so the helpers need to name only the part that failed.
Result<SemVer> ParseSemVer(std::string_view text) {
  auto version = parse(text);
  if (!version)
    return Failf("{} is not a semantic version: {}", Quote(text), version.error().Message());
  return version;
}

// Returns -1, 0 or 1. Build is left out, so 1.0.0+a and 1.0.0+b compare as 0 although they differ.
int CompareSemVer(const SemVer& a, const SemVer& b) {
  for (int c : {compareNumbers(a.Major, b.Major), compareNumbers(a.Minor, b.Minor),
                compareNumbers(a.Patch, b.Patch)}) {
    if (c != 0)
      return c;
  }
  // A release ranks above its own pre-releases: 1.0.0-rc.1 against 1.0.0 gives -1.
  if (a.PreRelease.empty() || b.PreRelease.empty())
    return a.PreRelease.empty() == b.PreRelease.empty() ? 0 : (a.PreRelease.empty() ? 1 : -1);
  const size_t common = std::min(a.PreRelease.size(), b.PreRelease.size());
  for (size_t i = 0; i < common; ++i) {
    if (int c = compareIdentifiers(a.PreRelease[i], b.PreRelease[i]); c != 0)
      return c;
  }
  // When all shared identifiers are equal, the longer list wins: "alpha" ranks below "alpha.1".
  return compareNumbers(a.PreRelease.size(), b.PreRelease.size());
}

std::optional<SemVer> MinServerVersion(std::string_view feature) {
  // std::less<> lets find() take the string_view without building a string. A feature missing from
  // the table gives nullopt, not version 0.0.0.
  static const std::map<std::string, SemVer, std::less<>> kMinimums = {
      {std::string(kFeatureSysMaintPowerProfile), SemVer{.Major = 1, .Minor = 12, .Patch = 0}},
  };
  auto it = kMinimums.find(feature);
  if (it == kMinimums.end())
    return std::nullopt;
  return it->second;
}

}  // namespace vqctl::pkg
