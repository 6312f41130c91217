#include "support/test_ca.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace test {
namespace {

// Every OpenSSL failure becomes a runtime_error, for example "test CA: X509_new failed".
void check(bool passed, const char* what) {
  if (!passed) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

KeyPtr new_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

void set_name(X509_NAME* name, const std::string& common_name) {
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Wrenfall tests"), -1, -1,
                                   0) == 1,
        "name O");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0) == 1,
        "name CN");
}

void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // Setting the issuer and the subject in the context lets "hash" and "keyid:always" compute key
  // identifiers from those certificates.
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "X509V3_EXT_conf_nid");
  check(X509_add_ext(certificate, extension, -1) == 1, "X509_add_ext");
  // X509_add_ext keeps its own copy, so the extension created here is freed.
  X509_EXTENSION_free(extension);
}

CertificatePtr new_certificate(EVP_PKEY* subject_key, const std::string& common_name) {
  CertificatePtr certificate(X509_new());
  check(certificate != nullptr, "X509_new");
  // A version value of 2 marks an X.509 v3 certificate, which the extensions require.
  check(X509_set_version(certificate.get(), 2) == 1, "X509_set_version");
  // Random serials: a verifier must never mistake two test certificates for one.
  unsigned char serial_bytes[16];
  check(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "RAND_bytes");
  // Clearing the top bit keeps the 128-bit serial positive, as an ASN.1 serial number must be.
  serial_bytes[0] &= 0x7F;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  check(serial != nullptr, "BN_bin2bn");
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate.get()));
  BN_free(serial);
  // Valid from one day before to one day after creation, so small clock differences do not reject
  // it.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  check(X509_set_pubkey(certificate.get(), subject_key) == 1, "X509_set_pubkey");
  set_name(X509_get_subject_name(certificate.get()), common_name);
  return certificate;
}

}  // namespace

TestCa::TestCa(std::string common_name) : m_key(new_key()) {
  m_certificate = new_certificate(m_key.get(), common_name);
  X509* certificate = m_certificate.get();
  // Self-signed: the issuer is its own subject, and it also acts as issuer for its own extensions.
  check(X509_set_issuer_name(certificate, X509_get_subject_name(certificate)) == 1, "issuer");
  add_extension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(certificate, certificate, NID_subject_key_identifier, "hash");
  // Signing comes last, because any change to the certificate after it would break the signature.
  check(X509_sign(certificate, m_key.get(), EVP_sha256()) > 0, "X509_sign (CA)");
}

std::string TestCa::certificate_pem() const {
  BIO* memory = BIO_new(BIO_s_mem());
  check(memory != nullptr, "BIO_new");
  check(PEM_write_bio_X509(memory, m_certificate.get()) == 1, "PEM_write_bio_X509");
  char* data = nullptr;
  long length = BIO_get_mem_data(memory, &data);
  // data points into the BIO's own buffer, so it is copied into the string before BIO_free.
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(memory);
  return pem;
}

void TestCa::write_certificate(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << certificate_pem();
  // Checked after writing, so both a failed open and a failed write throw.
  check(static_cast<bool>(out), "writing the CA certificate");
}

ServerIdentity TestCa::issue_server_identity() const {
  ServerIdentity identity;
  identity.key = new_key();
  identity.certificate = new_certificate(identity.key.get(), "localhost");
  X509* certificate = identity.certificate.get();
  check(X509_set_issuer_name(certificate, X509_get_subject_name(m_certificate.get())) == 1,
        "issuer");
  add_extension(certificate, m_certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate, m_certificate.get(), NID_key_usage,
                "critical,digitalSignature,keyEncipherment");
  add_extension(certificate, m_certificate.get(), NID_ext_key_usage, "serverAuth");
  add_extension(certificate, m_certificate.get(), NID_subject_alt_name,
                "IP:127.0.0.1,IP:::1,DNS:localhost");
  // This needs the authority's subject key identifier, which the TestCa constructor adds.
  add_extension(certificate, m_certificate.get(), NID_authority_key_identifier, "keyid:always");
  // Signed with the authority's key, not with the server's own key.
  check(X509_sign(certificate, m_key.get(), EVP_sha256()) > 0, "X509_sign (server)");
  return identity;
}

namespace {

// The trusted authority's certificate lives in a private temporary folder, removed at exit.
struct TrustedCa {
  TestCa ca;
  std::filesystem::path folder;
  std::filesystem::path file;

  TrustedCa() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wrenfall-test-ca-XXXXXX");
    check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    folder = pattern;
    file = folder / "ca.pem";
    ca.write_certificate(file);
  }
  ~TrustedCa() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

TrustedCa& trusted() {
  // Built on first use; its destructor runs at process exit and removes the folder.
  static TrustedCa instance;
  return instance;
}

}  // namespace

const TestCa& trusted_test_ca() {
  return trusted().ca;
}
const std::filesystem::path& trusted_test_ca_file() {
  return trusted().file;
}

}  // namespace test
