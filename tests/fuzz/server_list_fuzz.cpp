// The service's server-list document, shaped for the game client and encoded: the input is
// the character-count text, a line feed, then the document. Whatever the shaping accepts
// must decode, with the game client's own reader, to exactly the list that was encoded.
#include <string>
#include <vector>

#include "formatting_logger.h"
#include "fuzz_support.h"
#include "kelvoralib/credentials.h"
#include "kelvoralib/server_list_encoding.h"
#include "kelvoralib/server_list_transform.h"
#include "runtime/json_text.h"
#include "server_list_reader.h"

namespace {

// Compares the list as shaped with the entry the client's reader decoded, number fields first and
// texts second, so the failure message shows which group differs.
void require_same(const ServerInfo& sent, const ServerEntry& read) {
  fuzz::require(sent.id == read.id && sent.address == read.address && sent.port == read.port &&
                    sent.always_one == read.always_one,
                "a server's number fields changed in the encoding");
  fuzz::require(sent.name == read.name && sent.category == read.category &&
                    sent.title == read.title && sent.queue == read.queue &&
                    sent.population == read.population &&
                    sent.unavailable_message == read.unavailable_message && sent.host == read.host,
                "a server's texts changed in the encoding");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::install_formatting_logger();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  auto line_end = input.find('\n');
  // Without a line feed, the counts text is empty and the whole input is the document.
  std::string_view counts = line_end == std::string_view::npos ? "" : input.substr(0, line_end);
  std::string_view text = line_end == std::string_view::npos ? input : input.substr(line_end + 1);
  // Set before shaping, so each run shapes its list with the counts from its own input.
  set_characters_count(std::string(counts));

  auto document = parse_json_text(text);
  // Input that is not JSON ends the run here; only parsed documents reach the shaping.
  if (!document) return 0;
  Result<ServerList> list = transform_server_list(*document);
  if (!list) {
    // A refusal must carry a non-empty reason.
    fuzz::require(!list.error().empty(), "a refused list without a reason");
    return 0;
  }
  // An accepted list keeps one entry for each element of the document's "servers" array.
  fuzz::require(list->servers.size() == (*document)["servers"].size(), "servers lost in shaping");

  std::vector<std::uint8_t> encoded;
  encode_server_list(*list, encoded);
  ServerListMessage read;
  std::string error;
  // The reader's own error text is attached to the message, so a decode failure shows where the
  // reading stopped.
  fuzz::require(read_server_list(encoded, read, error),
                "the encoded list does not decode: " + error);
  fuzz::require(
      read.last_server_id == list->last_server_id && read.sort_criterion == list->sort_criterion,
      "the list's number fields changed in the encoding");
  fuzz::require(read.servers.size() == list->servers.size(), "servers lost in the encoding");
  // Servers are compared by position, so the encoding must keep both their count and their order.
  for (std::size_t i = 0; i < read.servers.size(); ++i)
    require_same(list->servers[i], read.servers[i]);
  return 0;
}
