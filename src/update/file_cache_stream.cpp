#include "update/file_cache_stream.h"

FileCacheStream::FileCacheStream(std::filesystem::path file, std::size_t capacity)
    : m_file(std::move(file)), m_capacity(capacity) {}

void FileCacheStream::add(std::span<const CacheUpdate* const> updates) {
  if (updates.empty()) return;
  // Made here, while the thread still holds the entries in its caches.
  Part made{{}, {updates.begin(), updates.end()}};
  for (const auto* update : updates) made.text.add(update->first, update->second.view());
  {
    std::lock_guard lock(m_ready);
    m_parts.push_back(std::move(made));
    m_added = true;
  }
  // A thread that finds the writing taken goes back to its work: the writer, or `finish`,
  // writes its part.
  std::unique_lock writing(m_write, std::try_to_lock);
  if (writing) write_ready_parts();
}

void FileCacheStream::write_ready_parts() {
  for (;;) {
    std::optional<Part> part;
    {
      std::lock_guard lock(m_ready);
      if (m_parts.empty()) return;
      part = std::move(m_parts.front());
      m_parts.pop_front();
    }
    write_part(*part);
  }
}

void FileCacheStream::write_part(Part& part) {
  if (m_error || m_repeated_path) return;
  if (!part.updates.empty() && !m_written) m_written.emplace(m_capacity);
  for (const auto* update : part.updates) {
    auto& place = m_written->slot(update->first);
    if (place != nullptr) {
      // The later entry must win; the text already written cannot say so.
      m_repeated_path = true;
      m_writer.reset();
      return;
    }
    place = update;
  }
  write_members(part.text);
}

void FileCacheStream::write_members(CacheMembersText& members) {
  if (m_error) return;
  if (members.error) {
    m_error = std::move(members.error);
    m_writer.reset();
    return;
  }
  if (members.text.empty()) return;
  auto* file = writer();
  if (file == nullptr) return;
  std::string_view text = members.text;
  if (m_first_member) text.remove_prefix(1);  // no comma before the first member
  m_first_member = false;
  (void)file->append(text);  // a failure is kept for the commit
}

AtomicFileWriter* FileCacheStream::writer() {
  if (!m_writer && !m_error) {
    auto opened = AtomicFileWriter::open(m_file, Durability::rebuildable);
    if (!opened) {
      m_error = std::move(opened).take_error();
      return nullptr;
    }
    m_writer.emplace(std::move(*opened));
    (void)m_writer->append("{");
  }
  return m_writer ? &*m_writer : nullptr;
}

bool FileCacheStream::written(std::string_view path) const {
  return m_written && m_written->find(path) != nullptr;
}

Result<void> FileCacheStream::finish(
    const FileCache& cache, const std::function<std::vector<const CacheUpdate*>()>& all_updates,
    bool as_saved) {
  std::lock_guard lock(m_write);
  write_ready_parts();
  if (m_repeated_path) return save_file_cache(cache, all_updates(), m_file);
  if (m_error) return *m_error;
  bool added;
  {
    std::lock_guard ready(m_ready);
    added = m_added;
  }
  if (!added && as_saved) return probe_file_cache_save(m_file);

  auto rest = cache_member_pieces(cache, [&](std::string_view path) { return written(path); });
  for (auto& members : rest) write_members(members);
  auto* file = writer();  // opened here when there was no member at all
  if (file == nullptr) return *m_error;
  (void)file->append("}");
  auto saved = m_writer->commit();
  m_writer.reset();
  return saved;
}
