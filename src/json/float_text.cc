// Written here: the standard library gives the shortest digits but not this choice between the
// plain and the exponent form.
#include "json/float_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

namespace vqctl::json {

std::string FormatFloatShortest(float value) {
  // Handled first because to_chars writes these as words, with no exponent for the parsing below
  // to find.
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "+Inf" : "-Inf";
  std::array<char, 64> buffer{};
  // With no precision given, to_chars picks the shortest digits that read back exactly: 12.5
  // becomes "1.25e+01".
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                     std::chars_format::scientific);
  std::string_view scientific(buffer.data(), static_cast<size_t>(written.ptr - buffer.data()));
  const bool negative = scientific.starts_with('-');
  if (negative)
    scientific.remove_prefix(1);
  const size_t e = scientific.find('e');
  // The digits lose their point, so each branch below can place its own.
  std::string digits;
  for (char c : scientific.substr(0, e)) {
    if (c != '.')
      digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponentText = scientific.substr(e + 1);
  // from_chars takes a minus sign but not a plus; left in, the exponent would stay 0.
  if (exponentText.starts_with('+'))
    exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

  // Negative zero keeps its sign and comes out as "-0".
  std::string text = negative ? "-" : "";
  if (exponent < -4 || exponent >= 6) {
    text += digits.substr(0, 1);
    if (digits.size() > 1)
      text += "." + digits.substr(1);
    text += fmt::format("e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
  } else if (exponent < 0) {
    // 0.05 has digits "5" and exponent -2, so one zero goes between the point and the digits.
    text += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    // Digits before the point: 12.5 has exponent 1, so "125" splits after two; 100000 has the
    // single digit "1" and gets five zeros.
    const size_t whole = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      text += digits + std::string(whole - digits.size(), '0');
    } else {
      text += digits.substr(0, whole) + "." + digits.substr(whole);
    }
  }
  return text;
}

}  // namespace vqctl::json
