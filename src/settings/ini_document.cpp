/*
 * Keeps INI sections in one vector, with the unnamed general section always at index 0 and named
 * ones after it in order of addition. Lookups scan for the first match, and set rewrites one key
 * in place.
 */
#include "settings/ini_document.h"

#include <algorithm>

// Index 0 always exists, so general() and last_section() never see an empty vector.
IniDocument::IniDocument() {
  m_sections.push_back(IniSection{});
}

const IniSection* IniDocument::section(std::string_view name) const {
  for (const auto& section : m_sections) {
    if (section.name && *section.name == name) return &section;
  }
  return nullptr;
}

std::optional<std::string> IniDocument::get(std::string_view section_name,
                                            std::string_view key) const {
  const auto* section = this->section(section_name);
  if (!section) return std::nullopt;
  for (const auto& [entry_key, value] : section->entries) {
    if (entry_key == key) return value;
  }
  return std::nullopt;
}

IniSection& IniDocument::add_section(std::string name) {
  m_sections.push_back(IniSection{std::move(name), {}});
  // The reference holds only until the next section is added, because push_back may move the
  // elements.
  return m_sections.back();
}

void IniDocument::set(std::string_view section_name, std::string_view key, std::string value) {
  auto found = std::find_if(m_sections.begin(), m_sections.end(),
                            [&](const IniSection& s) { return s.name && *s.name == section_name; });
  // A missing section is created at the end, so the first set of "game" in an empty document adds
  // "[game]".
  IniSection& section = found != m_sections.end() ? *found : add_section(std::string(section_name));
  auto& entries = section.entries;
  auto first = std::find_if(entries.begin(), entries.end(),
                            [&](const auto& entry) { return entry.first == key; });
  if (first == entries.end()) {
    entries.emplace_back(std::string(key), std::move(value));
    return;
  }
  first->second = std::move(value);
  // Later duplicates of the key are dropped. Example: a=1, b=2, a=3 set to a=9 becomes a=9, b=2.
  entries.erase(std::remove_if(std::next(first), entries.end(),
                               [&](const auto& entry) { return entry.first == key; }),
                entries.end());
}
