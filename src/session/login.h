#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "runtime/result.h"
#include "runtime/task.h"

// Signs an account in at the service's account backend: posts the user name and password
// as a form to `LOGIN_ACTION_URL`, asks `ACCOUNT_INFO_ACTION_URL` about the account number
// in the answer, and answers the sign-in response as text (compact JSON when it is JSON,
// the body unchanged when it is not). Stores nothing; the pages keep the session.
runtime::Task<Result<std::string>> login(std::string username, std::string password);

// `login` with the endpoints read through `lookup` instead of `get_config_value`.
runtime::Task<Result<std::string>> login_using(
    std::function<Result<std::string>(std::string_view key)> lookup, std::string username,
    std::string password);

// `body` as "Response body: " prints it: when it is a JSON object, every character of the
// value of its member `AuthKey` becomes "*" and everything else stays as received; a body
// that opens like an object (after a byte-order mark and blanks) but is not readable JSON
// is not shown at all, as it may hold the key: "(withheld: unreadable JSON object)". Any
// other body as received.
std::string mask_auth_key(std::string_view body);
