#include "tls_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

namespace fs = std::filesystem;

// The free function is a template argument, so each pointer alias fixes its own release call at
// compile time, and the deleter holds no state.
template <auto Free>
struct OpensslDeleter {
  template <class T>
  void operator()(T* pointer) const {
    Free(pointer);
  }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpensslDeleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, OpensslDeleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, OpensslDeleter<BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpensslDeleter<BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpensslDeleter<X509_EXTENSION_free>>;

// The lifetimes in seconds fit in a 32-bit long. 3650 days is 315,360,000 seconds, and 397 days is
// 34,300,800.
constexpr long kSecondsPerDay = 24L * 60 * 60;
constexpr long kCaLifetimeDays = 3650;
constexpr long kServerLifetimeDays = 397;

// ERR_get_error takes the oldest queued error, and only that one is appended. The queue is then
// cleared so the rest cannot attach to a later failure.
std::string openssl_error(const std::string& what) {
  std::string text = what;
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

// Written beside the target and renamed into place, created with its final mode, so that a
// private key is never readable by others, not even for a moment.
Result<void> write_file(const fs::path& path, const std::string& bytes, mode_t mode) {
  // The temporary file sits in the same directory as the target, so the rename below stays within
  // one filesystem.
  fs::path temporary = path;
  temporary += ".tmp";
  ::unlink(temporary.c_str());
  // A leftover temporary file from an interrupted run was unlinked first, because O_EXCL makes
  // open fail on an existing file. The mode is applied at creation, with the umask taken off.
  int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (descriptor < 0) return fail("cannot write " + temporary.string() + ": " + strerror(errno));
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
    if (count < 0 && errno == EINTR) continue;
    // A zero-byte write also ends the loop. Without this check, the loop could spin without making
    // progress.
    if (count <= 0) {
      std::string reason = strerror(errno);
      ::close(descriptor);
      ::unlink(temporary.c_str());
      return fail("cannot write " + temporary.string() + ": " + reason);
    }
    written += static_cast<size_t>(count);
  }
  // fsync runs before the rename, so the name never points at a file whose bytes are not yet on
  // disk.
  if (::fsync(descriptor) != 0 || ::close(descriptor) != 0) {
    ::unlink(temporary.c_str());
    return fail("cannot write " + temporary.string() + ": " + strerror(errno));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    std::string reason = strerror(errno);
    ::unlink(temporary.c_str());
    return fail("cannot write " + path.string() + ": " + reason);
  }
  return ok();
}

// The data pointer refers to a buffer that the BIO owns, so the string copies it before the caller
// frees the BIO.
std::string bio_contents(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

Result<std::string> certificate_pem(X509* certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) {
    return fail(openssl_error("cannot encode a certificate"));
  }
  return bio_contents(bio.get());
}

Result<std::string> key_pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return fail(openssl_error("cannot encode a private key"));
  }
  return bio_contents(bio.get());
}

// Null stands for a missing or unparsable file alike. Callers treat both cases as a reason to
// regenerate.
CertPtr read_certificate(const fs::path& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) {
    ERR_clear_error();
    return nullptr;
  }
  CertPtr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return certificate;
}

KeyPtr read_key(const fs::path& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) {
    ERR_clear_error();
    return nullptr;
  }
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return key;
}

Result<KeyPtr> generate_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return fail(openssl_error("cannot generate a key"));
  return key;
}

// The context carries both the issuer and the subject. Values such as "hash" and "keyid:always"
// are computed from the certificate's public key and from the issuer's subject key identifier.
// This is why the public key is set before extensions are added, and why the authority carries a
// subject key identifier.
Result<void> add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
    return fail(openssl_error(std::string("cannot add the certificate extension ") + value));
  }
  return ok();
}

// A length of -1 makes OpenSSL measure each string up to its terminator. A location of -1 appends
// each entry, so O comes before CN.
Result<void> set_name(X509_NAME* name, const char* common_name) {
  const auto* organisation = reinterpret_cast<const unsigned char*>("Wrenfall development");
  const auto* common = reinterpret_cast<const unsigned char*>(common_name);
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, organisation, -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, common, -1, -1, 0) != 1) {
    return fail(openssl_error("cannot build a certificate name"));
  }
  return ok();
}

// Random 127-bit serial numbers: a re-issued certificate never repeats an earlier serial,
// which some clients reject.
Result<void> set_random_serial(X509* certificate) {
  // With 127 random bits, the top bit of the top byte is always clear. The positive serial
  // therefore encodes in at most 16 octets without a leading zero byte.
  BignumPtr serial(BN_new());
  if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate))) {
    return fail(openssl_error("cannot make a serial number"));
  }
  return ok();
}

struct Extension {
  int nid;
  const char* value;
};

// `issuer` null makes a self-signed certificate.
Result<CertPtr> issue_certificate(EVP_PKEY* subject_key, const char* common_name,
                                  long lifetime_days, X509* issuer, EVP_PKEY* issuer_key,
                                  std::initializer_list<Extension> extensions) {
  // Version 2 is zero-based and means X.509 v3, which is the version that allows extensions.
  CertPtr certificate(X509_new());
  if (!certificate || X509_set_version(certificate.get(), 2) != 1) {
    return fail(openssl_error("cannot create a certificate"));
  }
  if (auto serial = set_random_serial(certificate.get()); !serial)
    return std::move(serial).take_error();
  // An hour of slack absorbs clocks that differ a little between processes and machines.
  if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), lifetime_days * kSecondsPerDay) ||
      X509_set_pubkey(certificate.get(), subject_key) != 1) {
    return fail(openssl_error("cannot fill a certificate"));
  }
  if (auto name = set_name(X509_get_subject_name(certificate.get()), common_name); !name) {
    return std::move(name).take_error();
  }
  // With no issuer, the certificate's own subject name becomes its issuer name. In that case
  // X509_sign below uses the subject key. set_name has to run first so that this name exists.
  X509* signer = issuer ? issuer : certificate.get();
  if (X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer)) != 1) {
    return fail(openssl_error("cannot set a certificate issuer"));
  }
  for (const Extension& extension : extensions) {
    if (auto added = add_extension(certificate.get(), signer, extension.nid, extension.value);
        !added) {
      return std::move(added).take_error();
    }
  }
  // X509_sign returns the signature length, and zero or less means failure.
  if (X509_sign(certificate.get(), issuer_key ? issuer_key : subject_key, EVP_sha256()) <= 0) {
    return fail(openssl_error("cannot sign a certificate"));
  }
  return certificate;
}

// The certificate must still be valid 86,400 seconds from now, and its start time must have
// passed. A certificate that expires in 12 hours fails this test and is reissued. A fresh
// certificate passes at once, because its notBefore lies an hour in the past.
bool valid_for_another_day(X509* certificate) {
  time_t tomorrow = time(nullptr) + kSecondsPerDay;
  return X509_cmp_time(X509_get0_notAfter(certificate), &tomorrow) > 0 &&
         X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0;
}

// The authority's name is fixed, so a regenerated authority would pass the name and key-identifier
// check. The signature check with the current authority key is what rejects a server certificate
// from an earlier authority.
bool issued_by(X509* certificate, X509* authority, EVP_PKEY* authority_key) {
  return X509_check_issued(authority, certificate) == X509_V_OK &&
         X509_verify(certificate, authority_key) == 1;
}

// A mismatch pushes an error onto the queue, so the queue is cleared whichever way the check goes.
bool key_matches(X509* certificate, EVP_PKEY* key) {
  bool matches = X509_check_private_key(certificate, key) == 1;
  ERR_clear_error();
  return matches;
}

// Certificates are written 0644 because they are public. Keys are written 0600.
Result<void> write_certificate(const fs::path& path, X509* certificate) {
  auto pem = certificate_pem(certificate);
  if (!pem) return std::move(pem).take_error();
  return write_file(path, *pem, 0644);
}

Result<void> write_key(const fs::path& path, EVP_PKEY* key) {
  auto pem = key_pem(key);
  if (!pem) return std::move(pem).take_error();
  return write_file(path, *pem, 0600);
}

struct Authority {
  CertPtr certificate;
  KeyPtr key;
};

// The stored pair is reused only when both files parse, the key matches the certificate, and the
// certificate is valid for another day.
Result<Authority> ensure_authority(const fs::path& certificate_path, const fs::path& key_path) {
  Authority authority{read_certificate(certificate_path), read_key(key_path)};
  if (authority.certificate && authority.key &&
      key_matches(authority.certificate.get(), authority.key.get()) &&
      valid_for_another_day(authority.certificate.get())) {
    return authority;
  }
  auto key = generate_key();
  if (!key) return std::move(key).take_error();
  auto certificate =
      issue_certificate(key->get(), "Wrenfall development CA", kCaLifetimeDays, nullptr, nullptr,
                        {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                         {NID_key_usage, "critical,keyCertSign,cRLSign"},
                         {NID_subject_key_identifier, "hash"}});
  if (!certificate) return std::move(certificate).take_error();
  // The key is written before the certificate. If the certificate write then fails, the next run
  // finds a key that does not match the old certificate, and it regenerates both.
  if (auto written = write_key(key_path, key->get()); !written)
    return std::move(written).take_error();
  if (auto written = write_certificate(certificate_path, certificate->get()); !written) {
    return std::move(written).take_error();
  }
  return Authority{std::move(*certificate), std::move(*key)};
}

// The server pair is reissued when it is missing, mismatched, expiring within a day, or signed by
// any other authority. The same key-first write order applies here.
Result<void> ensure_server_certificate(const Authority& authority, const fs::path& certificate_path,
                                       const fs::path& key_path) {
  CertPtr existing = read_certificate(certificate_path);
  KeyPtr existing_key = read_key(key_path);
  if (existing && existing_key && key_matches(existing.get(), existing_key.get()) &&
      valid_for_another_day(existing.get()) &&
      issued_by(existing.get(), authority.certificate.get(), authority.key.get())) {
    return ok();
  }
  auto key = generate_key();
  if (!key) return std::move(key).take_error();
  // Clients check the subject alternative names, so this certificate is valid only for the host
  // name localhost and the address 127.0.0.1.
  auto certificate = issue_certificate(key->get(), "localhost", kServerLifetimeDays,
                                       authority.certificate.get(), authority.key.get(),
                                       {{NID_basic_constraints, "critical,CA:FALSE"},
                                        {NID_key_usage, "critical,digitalSignature"},
                                        {NID_ext_key_usage, "serverAuth"},
                                        {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                                        {NID_subject_key_identifier, "hash"},
                                        {NID_authority_key_identifier, "keyid:always"}});
  if (!certificate) return std::move(certificate).take_error();
  if (auto written = write_key(key_path, key->get()); !written)
    return std::move(written).take_error();
  return write_certificate(certificate_path, certificate->get());
}

}  // namespace

Result<TlsIdentity> ensure_tls_identity(const fs::path& data_folder) {
  std::error_code error;
  // create_directories reports true only when it made the folder. This is what limits the chmod to
  // folders created here.
  bool created = fs::create_directories(data_folder, error);
  if (error) return fail("cannot create " + data_folder.string() + ": " + error.message());
  // The folder holds private keys: one made here is for the user alone. A folder that was
  // given and already exists keeps its mode; the keys in it are private either way.
  if (created && ::chmod(data_folder.c_str(), 0700) != 0) {
    return fail("cannot restrict " + data_folder.string() + ": " + strerror(errno));
  }
  TlsIdentity identity{data_folder / "ca.pem", data_folder / "server.pem",
                       data_folder / "server-key.pem"};
  // The authority key's path is not part of TlsIdentity, since clients need only the authority
  // certificate.
  auto authority = ensure_authority(identity.ca_certificate, data_folder / "ca-key.pem");
  if (!authority) return std::move(authority).take_error();
  if (auto server =
          ensure_server_certificate(*authority, identity.server_certificate, identity.server_key);
      !server) {
    return std::move(server).take_error();
  }
  return identity;
}
