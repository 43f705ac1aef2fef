// Floating-point numbers in messages: the shortest digits that read back as the same value.
#pragma once

#include <string>

namespace vqctl::json {

// The shortest decimal digits of a 32-bit float, written plainly (-0.5, 100000) when the decimal
// exponent is from -4 to 5, else in exponent form with at least two exponent digits (1e+06,
// -2.5e-07); NaN, +Inf and -Inf by name.
std::string FormatFloatShortest(float value);

}  // namespace vqctl::json
