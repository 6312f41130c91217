#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "runtime/async_mutex.h"
#include "runtime/result.h"
#include "runtime/task.h"

// The signed-in account as the pages hand it over; kept in memory only.
struct AuthInfo {
  std::string user_name;
  std::int32_t user_no = 0;
  std::string character_count;
  std::string auth_key;

  bool operator==(const AuthInfo&) const = default;
};

// The process-wide account session behind a read-write lock. Readers hold `read()` for as
// long as they need a consistent view; writers replace all four fields under `write()`.
// Lock order: the launching flag (`is_launching`) first, then this lock; never the other way
// round.
class AuthInfoStore {
 public:
  template <class Lock, class Value>
  class Guard {
   public:
    Guard(std::shared_mutex& mutex, Value& value) : m_lock(mutex), m_value(&value) {}
    Value& operator*() const { return *m_value; }
    Value* operator->() const { return m_value; }

   private:
    Lock m_lock;
    Value* m_value;
  };
  using ReadGuard = Guard<std::shared_lock<std::shared_mutex>, const AuthInfo>;
  using WriteGuard = Guard<std::unique_lock<std::shared_mutex>, AuthInfo>;

  ReadGuard read() { return ReadGuard(m_mutex, m_info); }
  WriteGuard write() { return WriteGuard(m_mutex, m_info); }

 private:
  std::shared_mutex m_mutex;
  AuthInfo m_info;
};

// Created empty on first use; lives until the process exits.
AuthInfoStore& AUTH_INFO();

// Inline command: replaces the session with the four values the pages hand over.
Result<void> set_auth_info(std::string auth_key, std::string user_name, std::int32_t user_no,
                           std::string character_count);

// Task command: sign-out. Clears the launching flag and the session; a running game is
// untouched.
runtime::Task<Result<void>> handle_logout(std::shared_ptr<runtime::AsyncMutex<bool>> is_launching);

// One asterisk per character of `secret`, so that a record shows no part of it.
std::string mask_secret(std::string_view secret);
