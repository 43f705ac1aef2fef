// Server addresses the connection would not dial as written: a port outside 1 to 65535 (the
// library takes it modulo 65536) and IPv6 literals without brackets.
#include <gtest/gtest.h>

#include <string>

#include "pkg/factory.h"

namespace vqctl::pkg {
namespace {

constexpr const char* kPortRange = "the port must be a number from 1 to 65535";
constexpr const char* kBrackets = "an IPv6 address must be written in brackets, as in [::1]:443";

TEST(ServerAddressTest, RefusesPortsOutOfRangeAndUnbracketedIpv6) {
  struct Case {
    std::string server;
    std::string err;  // empty: accepted
  };
  const Case cases[] = {
      // Dialled as written, or with 443 appended.
      {"localhost", ""},
      {"", ""},
      {"cluster-server.example.test:443", ""},
      {"127.0.0.1:1", ""},
      {"127.0.0.1:65535", ""},
      {"127.0.0.1:000443", ""},
      {"[::1]:443", ""},
      {"[::1]", ""},
      {"[fe80::1%eth0]:8443", ""},
      // A colon without digits gets ":443" after it, as before.
      {"localhost:", ""},
      // Ports the library would take modulo 65536.
      {"127.0.0.1:0", kPortRange},
      {"127.0.0.1:00000", kPortRange},
      {"127.0.0.1:65536", kPortRange},
      {"127.0.0.1:99999", kPortRange},
      {"127.0.0.1:100000", kPortRange},
      {"127.0.0.1:18446744073709551617", kPortRange},
      {"[::1]:65536", kPortRange},
      // IPv6 literals whose last group would be read as the port.
      {"::1", kBrackets},
      {"::", kBrackets},
      {"fe80::1:8080", kBrackets},
      {"2001:db8::1", kBrackets},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    Status st = CheckServerAddress(c.server);
    if (c.err.empty()) {
      EXPECT_TRUE(st) << st.error().Message();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Message(), c.err);
    }
  }
}

}  // namespace
}  // namespace vqctl::pkg
