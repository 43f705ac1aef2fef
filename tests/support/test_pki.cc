// Test certificates through the OpenSSL C API; EC P-256 keys keep generation fast.
#include "support/test_pki.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vqctl::testing {
namespace {

// Builds X.509 test certificates and their keys in memory and hands them back as PEM text. A
// certificate starts in newCert with the common fields, then gets its issuer name and extensions,
// and is signed last because the signature covers everything set before it. MakeTestPki runs that
// path for a CA, a server certificate signed by it, and a second CA with its own key. OpenSSL
// objects live in unique_ptr with the deleter below, whose overloads pick the matching free
// function. Failures caught by check or fatal end the process, so the builders have no error
// return.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using CertPtr = std::unique_ptr<X509, Free>;

// Takes the oldest entry from OpenSSL's error queue; with an empty queue the preset text is
// printed instead. `what` need not end in a null byte, so its length is passed as the precision of
// %.*s.
[[noreturn]] void fatal(std::string_view what) {
  char detail[256] = "no OpenSSL error queued";
  if (unsigned long code = ERR_get_error())
    ERR_error_string_n(code, detail, sizeof(detail));
  std::fprintf(stderr, "test PKI: %.*s failed: %s\n", static_cast<int>(what.size()), what.data(),
               detail);
  std::fflush(stderr);
  std::abort();
}

// Only 1 passes, so both 0 and negative results are fatal. X509_sign returns the signature's size
// on success, which is why its callers test for <= 0 instead of using this.
void check(int ok, std::string_view what) {
  if (ok != 1)
    fatal(what);
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key)
    fatal("EC key generation");
  return key;
}

// The name returned belongs to the certificate: entries added to it change `cert` directly, and it
// must not be freed here. A length of -1 makes OpenSSL measure the string, and a position of -1
// appends, giving O and then CN.
void setSubject(X509* cert, const std::string& commonName) {
  X509_NAME* name = X509_get_subject_name(cert);
  check(
      X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("vqctl tests"), -1, -1, 0),
      "subject O");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0),
        "subject CN");
}

// Serials must differ between certificates of one issuer; random 63-bit values do.
void setSerial(X509* cert) {
  std::uint64_t serial = 0;
  check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof(serial)), "RAND_bytes");
  // The shift clears the top bit so the value stays positive as an int64_t, and the OR rules out
  // zero: 0 becomes 1, and all ones becomes INT64_MAX.
  serial = (serial >> 1) | 1;
  check(ASN1_INTEGER_set_int64(X509_get_serialNumber(cert), static_cast<int64_t>(serial)),
        "serial");
}

// The context names the certificates that `value` may refer to: "hash" reads the public key of
// `cert`, and "keyid" reads the subject key identifier of `issuer`. Both must be in place before
// the call. X509_add_ext stores a copy, so `ext` is still freed here.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext)
    fatal("extension " + value);
  check(X509_add_ext(cert, ext.get(), -1), "X509_add_ext");
}

// A certificate for `key` with the subject name set and validity from an hour ago to a week on.
CertPtr newCert(EVP_PKEY* key, const std::string& commonName) {
  CertPtr cert(X509_new());
  if (!cert)
    fatal("X509_new");
  check(X509_set_version(cert.get(), X509_VERSION_3), "version");
  setSerial(cert.get());
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600))
    fatal("notBefore");
  if (!X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600))
    fatal("notAfter");
  // The certificate takes its own reference to the key, so the caller goes on owning `key`.
  check(X509_set_pubkey(cert.get(), key), "set_pubkey");
  setSubject(cert.get(), commonName);
  return cert;
}

// Self-signed: the issuer name is the certificate's own subject and the signature comes from its
// own key.
CertPtr makeCa(EVP_PKEY* key, const std::string& commonName) {
  CertPtr cert = newCert(key, commonName);
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get())), "issuer");
  addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // makeServerCert depends on this one: its "keyid:always" fails when the issuer has no subject
  // key identifier.
  addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(cert.get(), key, EVP_sha256()) <= 0)
    fatal("CA signature");
  return cert;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty())
      out += ",";
    out += part;
  }
  return out;
}

// `caKey` must be the private half of the key in `ca`, or the result will not verify against it.
CertPtr makeServerCert(EVP_PKEY* key, X509* ca, EVP_PKEY* caKey,
                       const std::vector<std::string>& sans) {
  CertPtr cert = newCert(key, "cluster-server");
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(ca)), "issuer");
  addExtension(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), ca, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExtension(cert.get(), ca, NID_ext_key_usage, "serverAuth");
  addExtension(cert.get(), ca, NID_authority_key_identifier, "keyid:always");
  // An empty list leaves the extension out altogether, giving a certificate without
  // subjectAltNames.
  if (!sans.empty())
    addExtension(cert.get(), ca, NID_subject_alt_name, join(sans));
  if (X509_sign(cert.get(), caKey, EVP_sha256()) <= 0)
    fatal("server signature");
  return cert;
}

// The buffer still belongs to the BIO and has no terminating null, so the text is copied by length
// before the caller frees the BIO.
std::string bioText(BIO* bio) {
  BUF_MEM* mem = nullptr;
  BIO_get_mem_ptr(bio, &mem);
  return std::string(mem->data, mem->length);
}

std::string certPem(X509* cert) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert), "PEM_write_bio_X509");
  return bioText(bio.get());
}

// With no cipher and no password callback the key is written unencrypted.
std::string keyPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr),
        "PEM_write_bio_PrivateKey");
  return bioText(bio.get());
}

}  // namespace

std::vector<std::string> DefaultServerSans() {
  return {"DNS:localhost", "IP:127.0.0.1", "DNS:*.cluster-server.example.test",
          "DNS:cluster-server.example.test"};
}

TestPki MakeTestPki(std::vector<std::string> sans) {
  KeyPtr caKey = newKey();
  CertPtr ca = makeCa(caKey.get(), "vqctl test CA");
  KeyPtr serverKey = newKey();
  CertPtr server = makeServerCert(serverKey.get(), ca.get(), caKey.get(), sans);
  KeyPtr otherKey = newKey();
  CertPtr other = makeCa(otherKey.get(), "vqctl unrelated test CA");
  return TestPki{certPem(ca.get()), keyPem(caKey.get()), certPem(server.get()),
                 keyPem(serverKey.get()), certPem(other.get())};
}

// Initialization of a local static is thread-safe, so concurrent first callers wait for a single
// generation.
const TestPki& SharedTestPki() {
  static const TestPki pki = MakeTestPki();
  return pki;
}

}  // namespace vqctl::testing
