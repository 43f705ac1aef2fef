// Test certificates made at test time: a CA, a server certificate it signed, and an unrelated CA.
#pragma once

#include <string>
#include <vector>

namespace vqctl::testing {

struct TestPki {
  std::string caPem;          // the CA certificate to configure as trusted
  std::string caKeyPem;       // its key, for tests that sign more certificates
  std::string serverCertPem;  // signed by caPem, carrying the subjectAltNames asked for
  std::string serverKeyPem;
  std::string unrelatedCaPem;  // a CA that signed nothing here: trusting it must fail
};

// DNS:localhost, IP:127.0.0.1, DNS:*.cluster-server.example.test and
// DNS:cluster-server.example.test.
std::vector<std::string> DefaultServerSans();

// Each entry in OpenSSL's subjectAltName form ("DNS:name", "IP:address"). Keys are EC P-256.
// A failure of the OpenSSL library aborts the process with its error text.
TestPki MakeTestPki(std::vector<std::string> sans = DefaultServerSans());

// One PKI with the default names, made on first use and shared by the whole test binary.
const TestPki& SharedTestPki();

}  // namespace vqctl::testing
