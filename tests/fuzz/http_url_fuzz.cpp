// Addresses as the HTTP client normalises them before a request. What comes out must be an
// absolute http(s) address of printable ASCII that normalises to itself.
#include <string>

#include "fuzz_support.h"
#include "runtime/http_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto url = http::normalize_url(fuzz::as_text(data, size));
  if (!url) {
    fuzz::require(!url.error().empty(), "a refusal without a reason");
    return 0;
  }
  fuzz::require(url->starts_with("http://") || url->starts_with("https://"),
                "a normalised address of another scheme: " + *url);
  for (char c : *url) {
    auto byte = static_cast<unsigned char>(c);
    fuzz::require(byte > 0x20 && byte < 0x7F,
                  "a normalised address with a byte outside "
                  "printable ASCII: " +
                      *url);
  }
  auto again = http::normalize_url(*url);
  if (!again) fuzz::property_failed("a normalised address is refused: " + *url);
  fuzz::require(*again == *url, "normalising twice changed " + *url + " into " + *again);
  return 0;
}
