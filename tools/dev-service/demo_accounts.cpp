#include "demo_accounts.h"

#include <array>
#include <charconv>

#include <openssl/rand.h>

namespace {

// Server ids and counts match the demo server list: 4003 is the offline server.
constexpr std::array kAccounts{
    DemoAccount{"demo", "demo-pass-1", "Demo Player", 10001, "4001|4001,3,4002,1", 0, 0},
    DemoAccount{"curator", "curator-pass-3", "Curator", 10002, "4002|4002,2,4003,1", 1, 3},
};

const DemoAccount* find_account(std::string_view login) {
  for (const DemoAccount& account : kAccounts) {
    if (account.login == login) return &account;
  }
  return nullptr;
}

Json refusal(std::string_view message) {
  Json answer = Json::object();
  answer["Return"] = false;
  answer["Msg"] = message;
  return answer;
}

}  // namespace

std::span<const DemoAccount> demo_accounts() {
  return kAccounts;
}

Result<std::string> new_session_key() {
  std::array<unsigned char, 32> bytes{};
  // RAND_bytes returns 1 only on success. Any other result becomes a failure, so no key is ever
  // built from the zeroed array.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail("the system's random generator failed");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  // Each byte becomes two lower-case digits, high nibble first: 0xA3 gives "a3", so 32 bytes give
  // 64 characters.
  for (unsigned char byte : bytes) {
    key += kDigits[byte >> 4];
    key += kDigits[byte & 0x0F];
  }
  return key;
}

Result<Json> sign_in(std::string_view login, std::string_view password) {
  const DemoAccount* account = find_account(login);
  if (!account || account->password != password) {
    return refusal("Invalid login or password");
  }
  auto session_key = new_session_key();
  // Only the generator's failure reaches the caller as an error; a refused sign-in is still a
  // successful Result holding Return false.
  if (!session_key) return std::move(session_key).take_error();
  Json answer = Json::object();
  answer["Return"] = true;
  answer["Msg"] = "success";
  answer["AuthKey"] = std::move(*session_key);
  answer["UserName"] = account->user_name;
  answer["UserNo"] = account->user_no;
  answer["CharacterCount"] = account->character_count;
  answer["Permission"] = account->permission;
  answer["Privilege"] = account->privilege;
  return answer;
}

Json account_info(std::string_view account_db_id) {
  int user_no = 0;
  auto [end, error] =
      std::from_chars(account_db_id.data(), account_db_id.data() + account_db_id.size(), user_no);
  // The whole text must be a decimal int. "10001" finds the first demo account, while "null", ""
  // or "10001x" fall through to the refusal, as does a number no account has.
  if (error == std::errc() && end == account_db_id.data() + account_db_id.size()) {
    for (const DemoAccount& account : kAccounts) {
      if (account.user_no != user_no) continue;
      Json answer = Json::object();
      answer["Return"] = true;
      answer["Msg"] = "success";
      answer["UserNo"] = account.user_no;
      answer["UserName"] = account.user_name;
      answer["CharacterCount"] = account.character_count;
      answer["Permission"] = account.permission;
      answer["Privilege"] = account.privilege;
      return answer;
    }
  }
  return refusal("Account not found");
}
