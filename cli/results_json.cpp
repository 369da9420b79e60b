/*
 * Turns a diagnostic result into a JSON object, with every text field converted to UTF-8 for the
 * terminal, and a file time into a local date-time string. A value that does not apply, such as an
 * information line's sector, an absent message or a zero file time, becomes JSON null.
 */
#include <nlohmann/json.hpp>

#include "cli.h"
#include "diagnostics/scan_control.h"
#include "disk/text.h"
#include "platform/clock.h"

namespace halvora::cli {

nlohmann::json result_json(const DiagnosticResult& r) {
    // An information line belongs to no sector.
    return {{"code", r.check_code},
            {"sector", r.sector == kInformationSector ? nlohmann::json() : nlohmann::json(r.sector)},
            {"severity", r.severity},
            {"initial_severity", r.initial_severity},
            {"selected", r.selected},
            {"repaired", r.repaired},
            {"repair_failed", r.repair_failed},
            {"parameter1", r.parameter1},
            {"parameter2", r.parameter2},
            {"parameter3", r.parameter3},
            {"parameter4", r.parameter4},
            {"label", terminal_text(r.label)},
            {"detail", terminal_text(r.detail)},
            {"message", r.message ? nlohmann::json(terminal_text(r.message)) : nlohmann::json()},
            {"headline", terminal_text(scan_result_headline(r))}};
}

nlohmann::json iso_date_json(uint64_t file_time) {
    // Zero means no time. Other values give local time as a four-digit year and two-digit
    // zero-padded fields, with no zone offset.
    if (file_time == 0) return nullptr;
    const LocalTime t = local_from_file_time(file_time);
    return text_format("%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                       t.second);
}

}  // namespace halvora::cli
