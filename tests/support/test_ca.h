#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

// A certificate authority made at test time with OpenSSL, and the server identities it
// signs, so that HTTPS tests verify certificates exactly as the product does: through the
// trust store that SSL_CERT_FILE names, never with verification switched off.
namespace test {

struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using CertificatePtr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A server's key and certificate, valid for 127.0.0.1, ::1 and localhost.
struct ServerIdentity {
  CertificatePtr certificate;
  KeyPtr key;
};

class TestCa {
 public:
  // A new authority with its own P-256 key, valid from a day ago to a day ahead.
  explicit TestCa(std::string common_name = "Wrenfall Test CA");

  std::string certificate_pem() const;
  // Writes the authority's certificate (PEM) to `path`, for SSL_CERT_FILE.
  void write_certificate(const std::filesystem::path& path) const;
  // A fresh key and a certificate for the loopback names, signed by this authority.
  ServerIdentity issue_server_identity() const;

  X509* certificate() const { return m_certificate.get(); }

 private:
  KeyPtr m_key;
  CertificatePtr m_certificate;
};

// The authority that the test process trusts: its certificate file is what SSL_CERT_FILE
// names after `prepare_loopback_environment` (test_server.h). Made once per process.
const TestCa& trusted_test_ca();
const std::filesystem::path& trusted_test_ca_file();

}  // namespace test
