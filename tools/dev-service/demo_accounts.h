#pragma once

#include <span>
#include <string>
#include <string_view>

#include "runtime/json.h"
#include "runtime/result.h"

// The accounts of the local stand-in. Their passwords are demo data, listed in the README;
// the service listens on loopback only.
struct DemoAccount {
  std::string_view login;
  std::string_view password;
  std::string_view user_name;
  int user_no;
  // Last server, "|", then server ids and character counts in alternation.
  std::string_view character_count;
  int permission;
  int privilege;
};

std::span<const DemoAccount> demo_accounts();

// The sign-in answer: the account with a fresh random session key, or Return false with a
// message that does not tell which of the two fields was wrong. Fails only when the
// system's random generator does.
Result<Json> sign_in(std::string_view login, std::string_view password);

// The account-information answer for an account number as the launcher sends it (the
// compact JSON of the sign-in answer's UserNo, so "null" after a refused sign-in).
Json account_info(std::string_view account_db_id);

// 32 random bytes from the system's generator, as 64 lower-case hexadecimal characters.
Result<std::string> new_session_key();
