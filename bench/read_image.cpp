// Reads a whole image through sector_read in batches of 128 sectors, the way the data-area
// scan walks a disk; prints the number of sectors read. Timed from outside against dd.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/session.h"
#include "disk/sector_device.h"
#include "platform/clock.h"

using namespace halvora;

namespace {
struct NoUi final : Ui {
    Reply ask(const Message&) override { return {Answer::no, false}; }
    std::optional<std::string> save_file(const FileDialog&) override { return std::nullopt; }
    std::optional<std::string> open_file(const FileDialog&) override { return std::nullopt; }
    void status_show(const std::string&) override {}
    void status_close() override {}
};
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
        return 2;
    }
    NoUi ui;
    SystemClock clock;
    SeededRandom random(1);
    LinuxShell shell;
    Session s({&ui, &clock, &random, &shell}, Paths{}, Machine{});
    int error = 0;
    auto dev = device_open_location({argv[1], 0, std::nullopt}, OpenMode::probe, &error);
    if (!dev) {
        std::perror(argv[1]);
        return 1;
    }
    const uint32_t highest = device_highest_sector(*dev, nullptr);
    std::vector<uint8_t> buffer(128 * kSectorSize);
    uint64_t read = 0;
    for (uint64_t sector = 0; sector <= highest; sector += 128)
        if (sector_read(s, *dev, static_cast<uint32_t>(sector), 128, buffer.data())) read += 128;
    std::printf("%llu sectors read\n", static_cast<unsigned long long>(read));
    return 0;
}
