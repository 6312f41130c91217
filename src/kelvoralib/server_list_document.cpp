/*
 * Chains JSON parsing, the server-list transform and the wire encoding; the first failing step's
 * error is returned, and later steps are skipped.
 */
#include "kelvoralib/server_list_document.h"

#include "kelvoralib/server_list_encoding.h"
#include "kelvoralib/server_list_transform.h"
#include "runtime/json_text.h"

Result<std::vector<std::uint8_t>> encode_server_list_document(std::string_view text) {
  const Result<Json> document = parse_json_text(text);
  if (!document) return fail(document.error());
  const Result<ServerList> list = transform_server_list(*document);
  if (!list) return fail(list.error());
  std::vector<std::uint8_t> encoded;
  encode_server_list(*list, encoded);
  return encoded;
}
