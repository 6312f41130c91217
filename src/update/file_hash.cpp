/*
 * Turns `digest_file`'s outcome into the hex digest or a prefixed error text.
 */
#include "update/file_hash.h"

#include <variant>

#include "update/file_digests.h"

Result<std::string> file_sha256_hex(const std::filesystem::path& path) {
  auto outcome = digest_file(path);
  if (auto* error = std::get_if<FileDigestError>(&outcome)) {
    // Only `DigestFailure::Read` gets the read prefix; `Open` and `NotAFile` are both reported as
    // open failures.
    return fail((error->failure == DigestFailure::Read ? "Failed to read file: "
                                                       : "Failed to open file: ") +
                error->text);
  }
  return std::move(std::get<FileDigest>(outcome).hex);
}
