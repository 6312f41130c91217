// Addresses as the HTTP client normalises them before a request, and the host reader inside
// it. What comes out must be an absolute http(s) address of printable ASCII that normalises
// to itself.
#include <string>

#include "fuzz_support.h"
#include "runtime/http_url.h"
#include "runtime/url_host.h"

namespace {

// The host reader on its own: a host it gives is printable ASCII without upper case and
// reads as itself. An address in brackets it leaves to libcurl, as it is.
void check_host(std::string_view text) {
  if (text.starts_with('[')) return;
  auto host = http::ascii_host(text);
  if (!host) return;
  for (char c : *host) {
    auto byte = static_cast<unsigned char>(c);
    fuzz::require(byte > 0x20 && byte < 0x7F && !(c >= 'A' && c <= 'Z'),
                  "a host outside lower-case printable ASCII: " + *host);
  }
  auto again = http::ascii_host(*host);
  fuzz::require(again && *again == *host, "reading a host twice changed " + *host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_host(fuzz::as_text(data, size));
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
