// The hash cache `file_cache.json`: whatever the reader accepts must be written back and
// read again as the same cache, to the nanosecond; and a large text built of the input reads
// the same in pieces as whole.
#include "fuzz_support.h"
#include "update/file_cache.h"

namespace {

bool same_cache(const FileCache& a, const FileCache& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [path, entry] : a) {
    auto found = b.find(path);
    if (found == b.end() || found->second.hash != entry.hash ||
        found->second.last_modified != entry.last_modified) {
      return false;
    }
  }
  return true;
}

// A large text, which is read in pieces at once, reads as the same text with a blank after
// it, which is read whole: the same cache, or a refusal of both.
void check_in_pieces(const std::string& text) {
  auto pieces = parse_file_cache(text);
  auto whole = parse_file_cache(text + " ");
  fuzz::require(pieces.has_value() == whole.has_value(), "read in pieces, read whole: not alike");
  if (pieces) fuzz::require(same_cache(*pieces, *whole), "pieces read another cache");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  // The input as each member of an object long enough to be read in pieces.
  if (!text.empty() && text.size() <= 2048) check_in_pieces(fuzz::repeated_in("{", text, "}"));
  auto cache = parse_file_cache(text);
  if (!cache) {
    fuzz::require(!cache.error().empty(), "a refusal without a reason");
    return 0;
  }
  auto written = serialize_file_cache(*cache);
  if (!written)
    fuzz::property_failed("a cache that was read cannot be written: " + written.error());
  auto read = parse_file_cache(*written);
  if (!read) fuzz::property_failed("the written cache does not read back: " + read.error());
  fuzz::require(same_cache(*cache, *read), "the cache changed through the writer");
  return 0;
}
