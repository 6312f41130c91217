// The hash cache `file_cache.json`: whatever the reader accepts must be written back and
// read again as the same cache, to the nanosecond.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto cache = parse_file_cache(fuzz::as_text(data, size));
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
