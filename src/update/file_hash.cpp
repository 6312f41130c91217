#include "update/file_hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <variant>

#include <openssl/evp.h>

namespace {

// Fetched once: an implicit fetch on every digest start takes a lock in the provider
// store, which the workers hashing many small files would fight over.
const EVP_MD* sha256_method() {
  static EVP_MD* method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return method != nullptr ? method : EVP_sha256();
}

std::string errno_text(int error) {
  return std::system_category().message(error);
}

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return m_fd; }

 private:
  int m_fd;
};

}  // namespace

void Sha256Stream::Deleter::operator()(evp_md_ctx_st* context) const {
  EVP_MD_CTX_free(context);
}

Sha256Stream::Sha256Stream() : m_context(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(m_context.get(), sha256_method(), nullptr);
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(const void* data, std::size_t length) {
  if (length > 0) EVP_DigestUpdate(m_context.get(), data, length);
}

std::string Sha256Stream::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(m_context.get(), digest, &length);
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(digits[digest[i] >> 4]);
    hex.push_back(digits[digest[i] & 0x0f]);
  }
  return hex;
}

std::variant<FileDigest, FileDigestError> stream_file_digest(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return FileDigestError{DigestFailure::Open, errno_text(errno)};
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(HASH_READ_BUFFER_SIZE);
  Sha256Stream digest;
  std::uint64_t size = 0;
  for (;;) {
    // A failed read is final, whatever its kind: the caller treats the file as unreadable.
    ssize_t count = ::read(file.get(), buffer.get(), HASH_READ_BUFFER_SIZE);
    if (count < 0) return FileDigestError{DigestFailure::Read, errno_text(errno)};
    if (count == 0) break;
    digest.update(buffer.get(), static_cast<std::size_t>(count));
    size += static_cast<std::uint64_t>(count);
  }
  return FileDigest{digest.finish_hex(), size};
}

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
  auto outcome = stream_file_digest(path);
  if (auto* error = std::get_if<FileDigestError>(&outcome)) {
    return fail((error->failure == DigestFailure::Open ? "Failed to open file: "
                                                       : "Failed to read file: ") +
                error->text);
  }
  return std::move(std::get<FileDigest>(outcome).hex);
}
