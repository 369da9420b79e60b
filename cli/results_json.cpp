#include <nlohmann/json.hpp>

#include "cli.h"
#include "diagnostics/scan_control.h"

namespace halvora::cli {

nlohmann::json result_json(const DiagnosticResult& r) {
    return {{"code", r.check_code},
            {"sector", static_cast<int64_t>(r.sector)},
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

}  // namespace halvora::cli
