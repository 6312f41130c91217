#include "kelvoralib/server_list_fetch.h"

// This build has no HTTP client. The bridge's own default source fails as an unreachable
// service would; the test host sets a source of its own.
runtime::Task<Result<std::vector<std::uint8_t>>> fetch_server_list() {
  co_return fail("no HTTP client in this build");
}
