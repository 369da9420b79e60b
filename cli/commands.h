#pragma once
// Each command adds itself to the parser; its callback leaves in Context::run what to do once
// the session stands, and that returns the exit status.
namespace CLI {
class App;
}

namespace halvora::cli {

struct Context;

void add_log_command(CLI::App& app, Context& ctx);
void add_settings_command(CLI::App& app, Context& ctx);
void add_drives_command(CLI::App& app, Context& ctx);
void add_layout_command(CLI::App& app, Context& ctx);
void add_explore_command(CLI::App& app, Context& ctx);
void add_properties_command(CLI::App& app, Context& ctx);
void add_scan_command(CLI::App&, Context&);
void add_rollback_command(CLI::App& app, Context& ctx);
void add_repair_command(CLI::App& app, Context& ctx);
void add_edit_command(CLI::App& app, Context& ctx);

}  // namespace halvora::cli
