#include "update/file_hash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include <openssl/evp.h>

#include "runtime/errno_text.h"
#include "runtime/huge_pages.h"
#include "runtime/unique_fd.h"
#include "update/worker_pool.h"

namespace {

// Fetched once: an implicit fetch on every digest start takes a lock in the provider
// store, which the workers hashing many small files would fight over.
const EVP_MD* sha256_method() {
  static EVP_MD* method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return method != nullptr ? method : EVP_sha256();
}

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

// A large file is read by a thread of its own into a ring of buffers while this one hashes
// what has arrived: copying out of the page cache then overlaps the digest instead of adding
// to it, and a file that outlasts all others (the digest of one file cannot be shared out)
// takes no longer than its digest alone. Each piece is read at its own offset, by whichever
// side comes to it first: when the reader has not yet been given a core, at the start or on
// a busy machine, the digest reads the next piece itself instead of waiting for it. Each
// side wakes the other only when it waits, the reader only once a quarter of the ring is
// free, so that a wake-up, which costs a system call, seldom comes between two pieces.
std::variant<FileDigest, FileDigestError> digest_with_read_ahead(int fd, std::uint64_t file_size) {
  constexpr std::size_t SLOTS = 16;
  // One area in whole huge pages for the ring: first touched page by page, it would hold
  // the reader up for longer than the digest takes to catch up with it.
  HugePageArea area = huge_page_area(SLOTS * HASH_READ_BUFFER_SIZE);
  if (!area) return digest_in_turn(fd, file_size);

  struct Slot {
    unsigned char* data = nullptr;
    ssize_t count = 0;
    int error = 0;
    bool ready = false;
  };
  std::array<Slot, SLOTS> slots;
  for (std::size_t i = 0; i < SLOTS; ++i) slots[i].data = area.get() + i * HASH_READ_BUFFER_SIZE;

  std::mutex mutex;
  std::condition_variable changed;
  // Pieces by number: those taken to be read, those hashed, and the last one, which a short
  // read or a failure can bring forward.
  std::size_t taken = 0, hashed = 0;
  std::size_t last = static_cast<std::size_t>((file_size - 1) / HASH_READ_BUFFER_SIZE);
  bool stop = false, reader_waits = false, hasher_waits = false;

  // Reads piece `index` into its slot; called without the lock, marks it under the lock.
  auto read_piece = [&](std::size_t index) {
    auto& slot = slots[index % SLOTS];
    auto offset = static_cast<off_t>(index * HASH_READ_BUFFER_SIZE);
    slot.count = ::pread(fd, slot.data, HASH_READ_BUFFER_SIZE, offset);
    slot.error = slot.count < 0 ? errno : 0;
    auto end = static_cast<std::uint64_t>(offset) + HASH_READ_BUFFER_SIZE;
    bool short_read = slot.count < static_cast<ssize_t>(HASH_READ_BUFFER_SIZE) && end <= file_size;
    std::lock_guard lock(mutex);
    slot.ready = true;
    if (slot.count <= 0 || short_read) last = std::min(last, index);
  };

  auto read_ahead = [&] {
    for (;;) {
      std::size_t index;
      {
        std::unique_lock lock(mutex);
        if (!stop && taken <= last && taken - hashed == SLOTS) {
          reader_waits = true;
          changed.wait(lock, [&] { return stop || taken - hashed <= SLOTS * 3 / 4; });
          reader_waits = false;
        }
        if (stop || taken > last) return;
        index = taken++;
      }
      read_piece(index);
      bool wake;
      {
        std::lock_guard lock(mutex);
        wake = hasher_waits;
      }
      if (wake) changed.notify_all();
    }
  };
  worker_pool::HelperThread helper;
  std::thread reader;
  try {
    reader = std::thread(read_ahead);
  } catch (const std::system_error&) {
    return digest_in_turn(fd, file_size);  // no thread to be had: read in turn
  }

  Sha256Stream digest;
  std::uint64_t size = 0;
  std::optional<FileDigestError> failure;
  for (;;) {
    bool read_here = false;
    {
      std::unique_lock lock(mutex);
      if (hashed > last) break;
      auto& slot = slots[hashed % SLOTS];
      if (!slot.ready && hashed == taken) {
        read_here = true;
        ++taken;
      } else if (!slot.ready) {
        hasher_waits = true;
        changed.wait(lock, [&] { return slot.ready; });
        hasher_waits = false;
      }
    }
    if (read_here) read_piece(hashed);
    auto& slot = slots[hashed % SLOTS];
    if (slot.count < 0) failure = FileDigestError{DigestFailure::Read, errno_text(slot.error)};
    if (slot.count <= 0) break;
    digest.update(slot.data, static_cast<std::size_t>(slot.count));
    size += static_cast<std::uint64_t>(slot.count);
    bool wake;
    {
      std::lock_guard lock(mutex);
      slot.ready = false;
      ++hashed;
      wake = reader_waits && taken - hashed <= SLOTS * 3 / 4;
    }
    if (wake) changed.notify_all();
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
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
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
