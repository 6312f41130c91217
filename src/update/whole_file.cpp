#include "update/whole_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "runtime/errno_text.h"
#include "runtime/unique_fd.h"

WholeFile::WholeFile(WholeFile&& other) noexcept
    : m_mapped(std::exchange(other.m_mapped, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_read(std::move(other.m_read)) {}

WholeFile& WholeFile::operator=(WholeFile&& other) noexcept {
  if (this != &other) {
    WholeFile gone(std::move(*this));
    m_mapped = std::exchange(other.m_mapped, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_read = std::move(other.m_read);
  }
  return *this;
}

WholeFile::~WholeFile() {
  if (m_mapped != nullptr) ::munmap(m_mapped, m_size);
}

Result<WholeFile> read_whole_file(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(errno_text(errno));
  const int fd = file.get();
  WholeFile whole;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    // Mapped rather than copied: the cache of a large installation is tens of megabytes, and
    // copying it into fresh memory took longer than reading the members out of it, for the
    // page fault that each fresh 4 KiB takes, wherever the copy starts. Every page is put in
    // place at once: touching them one by one would take a fault for each.
    void* mapped = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ,
                          MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapped != MAP_FAILED) {
      whole.m_mapped = mapped;
      whole.m_size = static_cast<std::size_t>(info.st_size);
      return whole;
    }
  }
  // Anything that cannot be mapped is read to its end as it comes.
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (count == 0) break;
    whole.m_read.append(buffer, static_cast<std::size_t>(count));
  }
  return whole;
}
