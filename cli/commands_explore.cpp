#include <CLI/CLI.hpp>

#include "cli.h"
#include "commands.h"

namespace halvora::cli {

void add_explore_command(CLI::App&, Context&) {}

}  // namespace halvora::cli
