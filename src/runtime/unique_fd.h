/*
 * Owns a descriptor so that it is closed once: a move passes ownership and leaves the source at
 * -1, copies are refused, and the destructor closes any non-negative value.
 */
#pragma once

#include <unistd.h>

#include <utility>

// Owns one file descriptor and closes it on every way out. -1 owns nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    // Move-and-swap: the descriptor this object held ends up in the temporary and is closed when
    // the temporary dies. A self-move hands the value out and back, so nothing is closed.
    UniqueFd(std::move(other)).swap(*this);
    return *this;
  }
  ~UniqueFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  void swap(UniqueFd& other) noexcept { std::swap(m_fd, other.m_fd); }

 private:
  int m_fd = -1;
};
