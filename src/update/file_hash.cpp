#include "update/file_hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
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

namespace {

// One buffer per thread, kept: the file check hashes many small files, and a fresh buffer
// for each cost more than reading it.
unsigned char* thread_buffer() {
  static thread_local std::unique_ptr<unsigned char[]> buffer =
      std::make_unique_for_overwrite<unsigned char[]>(HASH_READ_BUFFER_SIZE);
  return buffer.get();
}

// Whether `size` bytes read so far are the whole file: only for a plain file, whose size
// the metadata gave, and not for one of size 0, which may be one of the system's generated
// files whose content its size does not tell.
bool is_whole(std::uint64_t size, std::optional<std::uint64_t> plain_file_size) {
  return plain_file_size && *plain_file_size > 0 && size == *plain_file_size;
}

std::variant<FileDigest, FileDigestError> digest_in_turn(
    int fd, std::optional<std::uint64_t> plain_file_size) {
  unsigned char* buffer = thread_buffer();
  Sha256Stream digest;
  std::uint64_t size = 0;
  while (!is_whole(size, plain_file_size)) {
    // A failed read is final, whatever its kind: the caller treats the file as unreadable.
    ssize_t count = ::read(fd, buffer, HASH_READ_BUFFER_SIZE);
    if (count < 0) return FileDigestError{DigestFailure::Read, errno_text(errno)};
    if (count == 0) break;
    digest.update(buffer, static_cast<std::size_t>(count));
    size += static_cast<std::uint64_t>(count);
  }
  return FileDigest{digest.finish_hex(), size};
}

// A large file is read by a thread of its own into a few buffers while this one hashes what
// has arrived: copying out of the page cache then overlaps the digest instead of adding to
// it, and a file that outlasts all others (the digest of one file cannot be shared out)
// takes no longer than its digest alone.
std::variant<FileDigest, FileDigestError> digest_with_read_ahead(
    int fd, std::optional<std::uint64_t> plain_file_size) {
  constexpr std::size_t SLOTS = 8;
  struct Slot {
    std::unique_ptr<unsigned char[]> data =
        std::make_unique_for_overwrite<unsigned char[]>(HASH_READ_BUFFER_SIZE);
    ssize_t count = 0;
    int error = 0;
  };
  std::array<Slot, SLOTS> slots;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t filled = 0, hashed = 0;
  bool stop = false, ended = false;

  auto read_ahead = [&] {
    std::uint64_t total = 0;
    for (;;) {
      std::size_t next;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stop || filled - hashed < SLOTS; });
        if (stop) return;
        next = filled;
      }
      auto& slot = slots[next % SLOTS];
      slot.count = ::read(fd, slot.data.get(), HASH_READ_BUFFER_SIZE);
      slot.error = slot.count < 0 ? errno : 0;
      if (slot.count > 0) total += static_cast<std::uint64_t>(slot.count);
      bool last = slot.count <= 0 || is_whole(total, plain_file_size);
      {
        std::lock_guard lock(mutex);
        ++filled;
        ended = last;
      }
      changed.notify_all();
      if (last) return;
    }
  };
  std::thread reader;
  try {
    reader = std::thread(read_ahead);
  } catch (const std::system_error&) {
    return digest_in_turn(fd, plain_file_size);  // no thread to be had: read in turn
  }

  Sha256Stream digest;
  std::uint64_t size = 0;
  std::optional<FileDigestError> failure;
  for (;;) {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return filled > hashed || ended; });
      if (filled == hashed) break;
    }
    auto& slot = slots[hashed % SLOTS];
    if (slot.count < 0) failure = FileDigestError{DigestFailure::Read, errno_text(slot.error)};
    if (slot.count <= 0) break;
    digest.update(slot.data.get(), static_cast<std::size_t>(slot.count));
    size += static_cast<std::uint64_t>(slot.count);
    {
      std::lock_guard lock(mutex);
      ++hashed;
    }
    changed.notify_all();
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  changed.notify_all();
  reader.join();
  if (failure) return *failure;
  return FileDigest{digest.finish_hex(), size};
}

}  // namespace

std::variant<FileDigest, FileDigestError> stream_descriptor_digest(int fd,
                                                                   const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return digest_in_turn(fd, std::nullopt);
  auto size = static_cast<std::uint64_t>(info.st_size);
  if (size >= READ_AHEAD_FILE_SIZE) return digest_with_read_ahead(fd, size);
  return digest_in_turn(fd, size);
}

std::variant<FileDigest, FileDigestError> stream_file_digest(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return FileDigestError{DigestFailure::Open, errno_text(errno)};
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return digest_in_turn(file.get(), std::nullopt);
  return stream_descriptor_digest(file.get(), info);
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
