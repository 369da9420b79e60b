#include <cctype>
#include <climits>
#include <cstdlib>
#include <iostream>

#include "app/main_window.h"
#include "app/settings.h"
#include "cli.h"
#include "repair/interrupt.h"
#include "structures/layout.h"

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

bool select_drive(Context& ctx, const DriveId& id) {
    Session& s = *ctx.session;
    s.remembered_drive = id;
    const bool quiet = ctx.ui.quiet_status;
    ctx.ui.quiet_status = true;
    const bool built = drive_list_build(s);
    ctx.ui.quiet_status = quiet;
    for (size_t i = 0; built && i < s.drives.entries.size(); ++i) {
        const DriveEntry& e = s.drives.entries[i];
        if (e.kind == DriveKind::header || !(e.id == id)) continue;
        s.drives.selected = static_cast<int>(i);
        s.main.selected_drive_text = e.text;
        drive_caption_update(s.drives);
        return true;
    }
    s.main.selected_drive_text = id.physical ? drive_id_text(id) : drive_id_text(id) + "\\";
    return false;
}

bool drive_change(Session& s) {
    drive_state_reset(s);
    s.scan_settings.manual_range = false;
    return main_drive_layout(s);
}

namespace {
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};
extern "C" void on_interrupt(int) { interrupt_requested.store(true); }
}  // namespace

InterruptHandlers::InterruptHandlers() {
    interrupt_requested.store(false);
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < std::size(kInterruptSignals); ++i) sigaction(kInterruptSignals[i], &sa, &saved_[i]);
}

InterruptHandlers::~InterruptHandlers() {
    for (size_t i = 0; i < std::size(kInterruptSignals); ++i) sigaction(kInterruptSignals[i], &saved_[i], nullptr);
}

void print(const std::string& cp1252) { std::cout << terminal_text(cp1252); }

}  // namespace halvora::cli
