#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An INI file as read: the unnamed general section first, then the named sections in file
// order, each with its entries in order. A name or key that occurs twice is kept twice, so
// that a save writes back everything that was read; lookups take the first occurrence.
struct IniSection {
  std::optional<std::string> name;  // nothing for the general section
  std::vector<std::pair<std::string, std::string>> entries;
};

class IniDocument {
 public:
  IniDocument();

  // The first section with this name (case-sensitive), or nullptr.
  const IniSection* section(std::string_view name) const;
  // The first value of `key` in the first section named `section`.
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  // Sets `key` in the first section named `section` (appended at the end when missing): an
  // existing key keeps its place and loses its other values, a new key goes last.
  void set(std::string_view section, std::string_view key, std::string value);

  const std::vector<IniSection>& sections() const { return m_sections; }
  IniSection& general() { return m_sections.front(); }
  IniSection& last_section() { return m_sections.back(); }
  // Starts a new named section at the end, even when one of that name exists.
  IniSection& add_section(std::string name);

 private:
  std::vector<IniSection> m_sections;
};
