// The settings file: any text through the INI reader; whatever it accepts must survive a
// write and a second read unchanged. The reader trims names, keys and values after
// decoding, so a document that was read holds nothing the trim could still take away.
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "settings/ini_reader.h"
#include "settings/ini_writer.h"

namespace {

void require_same(const IniDocument& expected, const IniDocument& read) {
  const auto& want = expected.sections();
  const auto& got = read.sections();
  fuzz::require(want.size() == got.size(), "the written text reads as another number of sections");
  for (std::size_t s = 0; s < want.size(); ++s) {
    fuzz::require(want[s].name == got[s].name, "a section name changed in the round trip");
    fuzz::require(want[s].entries == got[s].entries, "the entries changed in the round trip");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = parse_ini(fuzz::as_text(data, size));
  if (!document) {
    fuzz::require(!document.error().empty(), "a refusal without a reason");
    return 0;
  }
  std::string written = write_ini(*document);
  fuzz::require(fuzz::is_valid_utf8(written), "the writer produced text that is not UTF-8");
  auto read = parse_ini(written);
  if (!read) fuzz::property_failed("the written text does not read back: " + read.error());
  require_same(*document, *read);
  return 0;
}
