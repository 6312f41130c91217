/*
 * Keeps the signed-in session in one process-wide store. set_auth_info replaces all four fields
 * under the write lock and logs them with the key masked. handle_logout clears the launching flag
 * and then the session.
 */
#include "session/auth_info.h"

#include <utility>

#include "runtime/log.h"

namespace {
constexpr std::string_view kLogTarget = "wrenfall";
}

AuthInfoStore& AUTH_INFO() {
  // The store is never deleted, so it stays usable to the end of the process, static destructors
  // included.
  static auto* store = new AuthInfoStore();
  return *store;
}

std::string mask_secret(std::string_view secret) {
  std::size_t characters = 0;
  for (char byte : secret) {
    // Count characters, not bytes: continuation bytes of UTF-8 do not start one.
    if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++characters;
  }
  return std::string(characters, '*');
}

Result<void> set_auth_info(std::string auth_key, std::string user_name, std::int32_t user_no,
                           std::string character_count) {
  auto info = AUTH_INFO().write();
  info->auth_key = std::move(auth_key);
  info->user_name = std::move(user_name);
  info->user_no = user_no;
  info->character_count = std::move(character_count);
  logging::info(kLogTarget, "Auth info set from frontend:");
  logging::info(kLogTarget, "User Name: {}", info->user_name);
  logging::info(kLogTarget, "User No: {}", info->user_no);
  logging::info(kLogTarget, "Character Count: {}", info->character_count);
  logging::info(kLogTarget, "Auth Key: {}", mask_secret(info->auth_key));
  return ok();
}

runtime::Task<Result<void>> handle_logout(std::shared_ptr<runtime::AsyncMutex<bool>> is_launching) {
  // The flag is locked first and the store inside the block, in the declared lock order. The flag
  // stays held until the coroutine returns.
  auto launching = co_await is_launching->lock();
  *launching = false;
  {
    auto info = AUTH_INFO().write();
    *info = AuthInfo{};
  }
  co_return ok();
}
