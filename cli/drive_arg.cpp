#include <cctype>
#include <climits>
#include <cstdlib>
#include <iostream>

#include "cli.h"

namespace halvora::cli {

namespace {

std::string real(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

bool all_digits(const std::string& t) {
    if (t.empty() || t.size() > 6) return false;
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::optional<DriveId> resolve_drive(const Session& s, const std::string& text) {
    std::optional<DriveId> id;
    if (text.size() == 1 && std::isalpha(static_cast<unsigned char>(text[0]))) {
        id = drive_id_from_text(text + ":");
    } else if (all_digits(text)) {
        id = DriveId{true, 0, std::atoi(text.c_str())};
    } else if (auto parsed = drive_id_from_text(text)) {
        id = parsed;
    } else {
        const std::string wanted = real(text);
        for (const auto& d : s.machine.disks)
            if (d.attached && real(d.where.path) == wanted) return DriveId{true, 0, d.number};
        for (const auto& v : s.machine.volumes)
            if (v.disk < 0 && real(v.where.path) == wanted) return DriveId{false, v.letter, 0};
        return std::nullopt;
    }
    if (id && device_path(s, *id)) return id;
    return std::nullopt;
}

std::optional<DriveId> drive_argument(const Context& ctx, const std::string& text) {
    auto id = resolve_drive(*ctx.session, text);
    if (!id)
        std::cerr << "halvora: no drive is named " << text
                  << " (halvora drives lists them; attach an image with --disk or --volume)\n";
    return id;
}

void print(const std::string& cp1252) { std::cout << terminal_text(cp1252); }

}  // namespace halvora::cli
