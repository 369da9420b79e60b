/*
 * Builds the Event log and print menus and runs the chosen log item on the session's event log.
 * Viewing and printing go through the window's hooks; the other items call the event log's
 * functions directly.
 */
#include "app/log_menu.h"

#include "app/session.h"
#include "report/event_log.h"
#include "ui/ui.h"

namespace halvora {

std::vector<MenuItem> log_menu_items(const Session& s) {
    const bool on = log_is_on(s);
    // The last field greys an item: only Enable is grey while logging is on, and all the others
    // are grey while it is off.
    return {
        {logm_enable, "Enable Logging", false, on},
        {logm_view, "View Log", false, !on},
        {logm_print, "Print Log", false, !on},
        {logm_save, "Save Log", false, !on},
        {logm_clear, "Clear Log", false, !on},
        {logm_disable, "Disable Logging", false, !on},
    };
}

void log_view(Session& s, const LogMenuHooks& h) {
    if (!log_is_on(s)) {
        ui_inform(s.ui,
                  "No log information is current stored\r\nPlease select create log to turn on logging",
                  "Logging not enabled", Icon::warning);
        return;
    }
    if (h.view_log) h.view_log(log_text(s));
}

void log_menu_choose(Session& s, const LogMenuHooks& h, int id) {
    switch (id) {
        case logm_enable:
            log_enable(s);
            break;
        case logm_view:
            log_view(s, h);
            break;
        case logm_print:
            // Print checks logging again and needs its hook; Save, Clear and Disable are called
            // here without a check.
            if (log_is_on(s) && h.print_log) h.print_log();
            break;
        case logm_save:
            log_save_as(s);
            break;
        case logm_clear:
            log_clear(s);
            break;
        case logm_disable:
            log_disable(s);
            break;
        default:
            break;
    }
}

std::vector<MenuItem> print_menu_items() {
    return {{printm_statistics, "Print Statistics", false, false},
            {printm_results, "Print Diagnostic Report", false, false}};
}

}  // namespace halvora
