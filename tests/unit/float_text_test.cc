// The shortest text of a float in messages.
#include "json/float_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace vqctl::json {
namespace {

TEST(FormatFloatShortestTest, PlainOrExponentByMagnitude) {
  struct Case {
    float value;
    std::string want;
  };
  const Case cases[] = {
      {0.0f, "0"},
      {-0.0f, "-0"},
      {1.0f, "1"},
      {-1.0f, "-1"},
      {-0.5f, "-0.5"},
      {0.1f, "0.1"},  // the float nearest 0.1, written as the shortest text that reads back
      {10.0f, "10"},
      {123.25f, "123.25"},
      {100000.0f, "100000"},
      {123456.0f, "123456"},
      {1000000.0f, "1e+06"},
      {1234567.0f, "1.234567e+06"},
      {0.0001f, "0.0001"},
      {0.00012f, "0.00012"},
      {0.00001f, "1e-05"},
      {-2.5e-7f, "-2.5e-07"},
      {3.4028235e38f, "3.4028235e+38"},
      {std::numeric_limits<float>::infinity(), "+Inf"},
      {-std::numeric_limits<float>::infinity(), "-Inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloatShortest(c.value), c.want) << c.want;
}

}  // namespace
}  // namespace vqctl::json
