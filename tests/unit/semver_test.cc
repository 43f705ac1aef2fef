// Semantic versions: what parses, what does not, and precedence.
#include "pkg/semver.h"

#include <gtest/gtest.h>

#include "pkg/util.h"

namespace vqctl::pkg {
namespace {

// Checks by table how version texts are parsed, refused and ordered. The ordering test goes
// through a helper that parses both texts, records a failure for any that does not parse, and
// returns the sign of the comparison. The other tests call the parser directly and look at the
// parts, the text printed back, or the error.
int compare(const std::string& a, const std::string& b) {
  auto va = ParseSemVer(a);
  auto vb = ParseSemVer(b);
  EXPECT_TRUE(va) << a;
  EXPECT_TRUE(vb) << b;
  // 99 stands in when a text did not parse, so that no missing value is read; the failure has
  // already been recorded above.
  return va && vb ? CompareSemVer(*va, *vb) : 99;
}

TEST(SemVerTest, Precedence) {
  struct Case {
    std::string lower, higher;
  };
  // semver.org's own ordering, then the cases the tool meets.
  const Case ascending[] = {
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.12.0-rc1", "1.12.0"},
      {"1.11.9", "1.12.0"},
      {"1.9.0", "1.10.0"},
      {"0.99.99", "1.0.0"},
      {"1.12.0", "1.13.2"},
      {"1.0.0-9", "1.0.0-a"},  // numeric identifiers rank below alphanumeric ones
      {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
  };
  // Each pair is compared both ways round, so a comparison that ignores the order of its arguments
  // cannot pass.
  for (const auto& c : ascending) {
    EXPECT_LT(compare(c.lower, c.higher), 0) << c.lower << " < " << c.higher;
    EXPECT_GT(compare(c.higher, c.lower), 0) << c.higher << " > " << c.lower;
  }
  // Build metadata takes no part in precedence, whether one side has it or both differ in it.
  const Case equal[] = {
      {"1.12.0", "1.12.0"},
      {"1.12.0+build.5", "1.12.0"},
      {"1.12.0-rc.1+a", "1.12.0-rc.1+b"},
  };
  for (const auto& c : equal)
    EXPECT_EQ(compare(c.lower, c.higher), 0) << c.lower << " = " << c.higher;
}

TEST(SemVerTest, ParsesPartsAndPrintsThemBack) {
  // Only the first hyphen after the patch number opens the pre-release part; later ones belong to
  // identifiers, as in "7-x".
  auto v = ParseSemVer("1.12.3-rc.1+build.7-x");
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->Major, 1u);
  EXPECT_EQ(v->Minor, 12u);
  EXPECT_EQ(v->Patch, 3u);
  EXPECT_EQ(v->PreRelease, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(v->Build, (std::vector<std::string>{"build", "7-x"}));
  EXPECT_EQ(v->String(), "1.12.3-rc.1+build.7-x");
  EXPECT_EQ(ParseSemVer("1.0.0-x-y-z.--")->String(), "1.0.0-x-y-z.--");
  // Leading zeros are kept in build identifiers, though a numeric pre-release identifier may not
  // have them.
  EXPECT_EQ(ParseSemVer("1.0.0+001")->Build, std::vector<std::string>{"001"});
}

TEST(SemVerTest, RefusesWhatIsNoVersion) {
  struct Case {
    std::string text, reason;
  };
  // The number of parts is checked before their content, so "latest" is reported as lacking parts
  // and not as a bad number. Spaces are not trimmed. 18446744073709551616 is one more than the
  // largest 64-bit unsigned value.
  const Case cases[] = {
      {"", "expected major.minor.patch"},
      {"1", "expected major.minor.patch"},
      {"1.12", "expected major.minor.patch"},
      {"1.12.0.1", "expected major.minor.patch"},
      {"v1.12.0", "major number \"v1\" is not a number"},
      {" 1.12.0", "major number \" 1\" is not a number"},
      {"1.12.0 ", "patch number \"0 \" is not a number"},
      {"1..0", "minor number \"\" is not a number"},
      {"01.2.3", "major number \"01\" has a leading zero"},
      {"1.2.3-01", "numeric pre-release identifier \"01\" has a leading zero"},
      {"1.2.3-", "empty pre-release identifier"},
      {"1.2.3-a..b", "empty pre-release identifier"},
      {"1.2.3+", "empty build identifier"},
      {"1.2.3-a_b", "invalid character in pre-release identifier \"a_b\""},
      {"1.2.3+é", "invalid character in build identifier \"é\""},
      {"18446744073709551616.0.0", "major number \"18446744073709551616\" is too large"},
      {"latest", "expected major.minor.patch"},
      {"1.2.x", "patch number \"x\" is not a number"},
  };
  for (const auto& c : cases) {
    auto v = ParseSemVer(c.text);
    // ASSERT, because error() may only be read from a failed result.
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().Message(), Quote(c.text) + " is not a semantic version: " + c.reason);
  }
}

TEST(SemVerTest, MinimumServerVersions) {
  auto power = MinServerVersion(kFeatureSysMaintPowerProfile);
  ASSERT_TRUE(power);
  EXPECT_EQ(power->String(), "1.12.0");
  // An unknown feature gives an empty result and not some default version.
  EXPECT_FALSE(MinServerVersion("time travel"));
}

}  // namespace
}  // namespace vqctl::pkg
