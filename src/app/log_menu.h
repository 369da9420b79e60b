#pragma once
// The main window's Event log menu (button 1017) and print menu (button 1135): their items,
// their greying, and what each choice runs. The windows they open come in as hooks.
#include <functional>
#include <string>
#include <vector>

#include "app/main_window.h"

namespace halvora {

struct Session;

enum LogMenuItem : int {
    logm_enable = 1,
    logm_save = 2,
    logm_view = 4,
    logm_clear = 8,
    logm_print = 16,
    logm_disable = 32,
};

enum PrintMenuItem : int {
    printm_statistics = 1,
    printm_results = 2,
};

struct LogMenuHooks {
    std::function<void(const std::string& text)> view_log;  // the Event Log dialog (215)
    std::function<void()> print_log;                         // the print dialog, then the job
};

// Six items in the menu's order; all but "Enable Logging" are greyed while logging is off, and
// only it while logging is on.
std::vector<MenuItem> log_menu_items(const Session& s);
void log_menu_choose(Session& s, const LogMenuHooks& h, int id);

// "View Log": the dialog with a copy of the log text, or the message that logging is off.
void log_view(Session& s, const LogMenuHooks& h);

std::vector<MenuItem> print_menu_items();

}  // namespace halvora
