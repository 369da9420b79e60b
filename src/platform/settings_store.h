#pragma once
// The settings store: a small file of binary entries by name (a name may hold any byte). It is
// replaced atomically, and a damaged or foreign file reads as holding no entries.
#include <map>
#include <optional>
#include <string>

namespace halvora {

using SettingsEntries = std::map<std::string, std::string>;

// The file's entries; empty when the file is missing, truncated, damaged or not ours.
SettingsEntries settings_store_read(const std::string& file);
// Writes all entries to a new file beside it, syncs it and renames it over the old one. False,
// with errno telling why, when the file could not be replaced; the old one is then untouched.
bool settings_store_write(const std::string& file, const SettingsEntries& entries);

// The one settings file in the configuration folder.
std::string settings_store_file(const std::string& config_dir);

std::optional<std::string> settings_store_get(const std::string& config_dir,
                                              const std::string& name);
// Changes one entry, keeping the others; false (errno set) when nothing could be stored.
bool settings_store_put(const std::string& config_dir, const std::string& name,
                        const std::string& value);

}  // namespace halvora
