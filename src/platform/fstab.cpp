/*
 * Reads /etc/fstab as text and answers whether any line's first field names a given UUID. It also
 * formats FAT and NTFS serial numbers as the UUID text to look for, which is how a caller can
 * check whether changing a serial would break an fstab entry.
 */
#include "platform/fstab.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace halvora {

namespace {

std::string without_quotes(const std::string& s) {
    // Strips only a matching pair of quotes, both single or both double. A lone or mismatched
    // quote is kept.
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

// The UUID a first field names, or empty.
std::string uuid_of_source(const std::string& source) {
    static const std::string kTag = "UUID=", kByUuid = "/dev/disk/by-uuid/";
    if (source.compare(0, kTag.size(), kTag) == 0) return without_quotes(source.substr(kTag.size()));
    if (source.compare(0, kByUuid.size(), kByUuid) == 0) return source.substr(kByUuid.size());
    return {};
}

}  // namespace

std::string fstab_read() {
    std::ifstream in("/etc/fstab");
    if (!in) return {};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool fstab_names_uuid(const std::string& fstab, const std::string& uuid) {
    if (uuid.empty()) return false;
    std::istringstream lines(fstab);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string source;
        // Blank lines yield no first word, and lines starting with '#' are comments; both are
        // skipped. Only the first field is examined.
        if (!(words >> source) || source[0] == '#') continue;
        const std::string named = uuid_of_source(source);
        // The comparison ignores case, so a lower-case by-uuid entry matches the upper-case text
        // that the formatters below produce.
        if (named.size() == uuid.size() && ::strcasecmp(named.c_str(), uuid.c_str()) == 0) return true;
    }
    return false;
}

std::string fat_volume_uuid(uint32_t serial) {
    char text[16];
    // The high 16 bits come first, so serial 0x1234ABCD gives "1234-ABCD".
    std::snprintf(text, sizeof text, "%04X-%04X", serial >> 16, serial & 0xFFFFu);
    return text;
}

std::string ntfs_volume_uuid(uint64_t serial) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(serial));
    return text;
}

}  // namespace halvora
