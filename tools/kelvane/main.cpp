// kelvane: the boot disk's rollback tool on Linux, for a rescue system. The same dialogue and
// the same undo as KV.EXE, over image files and block devices named on the command line.
#include <CLI/CLI.hpp>

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "repair/kelvane_host.h"

using namespace halvora;

namespace {

// The terminal without line editing or echo while the tool reads keys, as the BIOS keyboard is.
struct RawTerminal {
    bool active = false;
    termios saved{};
    RawTerminal() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
        termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    ~RawTerminal() {
        if (active) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
};

int read_key() {
    unsigned char c = 0;
    if (read(STDIN_FILENO, &c, 1) != 1) return -1;
    if (c == '\n' || c == '\r') return kKelvaneKeyEnter;
    if (c == 0x7F || c == 0x08) return kKelvaneKeyBackspace;
    return c;
}

// CR LF as LF; a lone CR is dropped, a backspace passes through.
void print(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kelvane: undo the changes of a rollback file, last first, from a rescue system"};
    app.set_version_flag("--version", "kelvane 1.0");
    KelvaneHost host;
    app.add_option("--disk", host.disks,
                   "an image file or block device; the first is BIOS disk 80, the next 81, ...")
        ->type_name("PATH")
        ->required()
        // One path per --disk, so that `--disk DEV FOLDER` leaves FOLDER to the folder.
        ->allow_extra_args(false);
    app.add_option("--boot-disk", host.boot_disk,
                   "a boot disk (image or device) whose ROLLBACK.RBK is offered")
        ->type_name("PATH");
    app.add_option("FOLDER", host.folder, "the folder whose .RBK files are offered (default: here)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : 16;
    }
    RawTerminal terminal;
    host.print = print;
    host.read_key = read_key;
    const KelvaneEnd end = kelvane_host_run(host);
    print("\n");
    switch (end) {
        case KelvaneEnd::rolled_back: return 1;
        default: return 8;
    }
}
