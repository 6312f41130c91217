#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/result.h"

struct evp_md_ctx_st;

// SHA-256 fed piece by piece, so that no file is ever held in memory whole.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(const void* data, std::size_t length);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // The digest as 64 lower-case hexadecimal characters; the stream is spent afterwards.
  std::string finish_hex();

 private:
  struct Deleter {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Deleter> m_context;
};

// Hashes are read through a fixed buffer of this size: large enough that the system calls
// cost little next to the digest (a read per 170 microseconds of hashing), small enough to
// keep memory flat whatever the file size and to cost little when first touched, which on
// a virtual machine costs more than the system calls.
inline constexpr std::size_t HASH_READ_BUFFER_SIZE = 256 << 10;
// From this size on, a file is read ahead by a second thread while it is hashed.
inline constexpr std::uint64_t READ_AHEAD_FILE_SIZE = 32 << 20;

struct FileDigest {
  std::string hex;
  std::uint64_t size = 0;
};

enum class DigestFailure { Open, Read };

struct FileDigestError {
  DigestFailure failure;
  // The file system's own description, without any prefix.
  std::string text;
};

// Streams the file at `path` through SHA-256: the digest and the number of bytes read, or
// where and why it failed.
std::variant<FileDigest, FileDigestError> stream_file_digest(const std::filesystem::path& path);

// The same for a file already open as `fd`, read from its start, whose metadata is `info`.
// A plain file's reading stops once its size has been read, without a last read to find its
// end; a large one is read ahead by a second thread while it is hashed.
std::variant<FileDigest, FileDigestError> stream_descriptor_digest(int fd, const struct stat& info);

// The SHA-256 of the file at `path` as 64 lower-case hexadecimal characters, or
// "Failed to open file: ..." / "Failed to read file: ...".
Result<std::string> file_sha256_hex(const std::filesystem::path& path);
