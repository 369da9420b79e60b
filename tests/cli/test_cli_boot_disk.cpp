// Repairs that keep their rollback information on a boot disk: stopped at each of their writes,
// the stick they leave undoes the disk byte for byte; and the runs and sticks that cannot hold
// it are refused before anything is written.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "repair/boot_disk.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What kelvane made of the stick: its "... Sectors will be reverted" line, or else its last
// line.
std::string kelvane_verdict(const std::string& text) {
    std::istringstream in(text);
    std::string line, last;
    while (std::getline(in, line)) {
        if (line.find(" Sectors will be reverted") != std::string::npos) return line;
        if (line.find_first_not_of(" \r") != std::string::npos) last = line;
    }
    return last;
}

// A disk made by sfdisk and mkfs.fat with two FAT16 partitions: the first's entry has a bad
// boot indicator (a change of sector 0), the second's boot sector is wiped (rebuilt from the
// geometry its files confirm). A blank 1.44 MB stick is attached as a removable disk.
struct BootDiskRun {
    TestEnv env;
    std::string image = env.file("disk.img");
    std::string stick = env.file("stick.img");
    std::vector<uint8_t> damaged;

    BootDiskRun() {
        make_sparse_file(image, 24ull << 20);
        sfdisk_write(image, "start=2048, size=20480, type=6\nstart=22528, size=20480, type=6\n");
        make_fs_at(image, 2048, 20480, "fat16", {"-s", "1"});
        make_fs_at(image, 22528, 20480, "fat16", {"-s", "1"});
        const std::string note = env.file("note.txt");
        write_file_bytes(note, std::vector<uint8_t>(5000, 'n'));
        fat_copy_in(image, 22528, note, "NOTE.TXT");
        EXPECT_EQ(run_tool({"mmd", "-i", image + "@@" + std::to_string(22528ull * 512), "::SUB"}).status, 0);
        fat_copy_in(image, 22528, note, "SUB/INNER.TXT");
        std::vector<uint8_t> mbr = read_sectors(image, 0, 1);
        mbr[446] = 0x12;
        write_sectors(image, 0, mbr);
        write_sectors(image, 22528, std::vector<uint8_t>(512, 0));
        damaged = read_file_bytes(image);
        make_sparse_file(stick, 2880 * 512);
    }
    // The damaged disk and a blank stick again.
    void reset() const {
        write_file_bytes(image, damaged);
        write_file_bytes(stick, std::vector<uint8_t>(2880 * 512, 0));
    }
    ToolRun repair(const std::vector<std::string>& environment = {}) const {
        return env.run_cli(image, {"--removable", "--disk", stick, "--yes", "repair", "Disk 0", "--boot-disk", stick},
                           environment);
    }
};

}  // namespace

// The run on its own: two repairs, the stick's ROLLBACK.RBK undoes both through kelvane.
TEST(CommandLineBootDisk, ARunUndoneFromItsStick) {
    BootDiskRun run;
    const ToolRun done = run.repair();
    EXPECT_EQ(done.status, 1) << done.output;
    EXPECT_TRUE(has(done.output, "Disk 0  : 2 errors have been recovered.")) << done.output;
    EXPECT_NE(read_file_bytes(run.image), run.damaged);
    const ToolRun fsck = run_tool({"fsck.fat", "-n", run.stick});
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    const ToolRun undo = run_tool({HALVORA_KELVANE_PATH, "--boot-disk", run.stick, "--disk", run.image}, "1\nY");
    EXPECT_TRUE(has(undo.output, "2 Sectors will be reverted\n")) << undo.output;
    EXPECT_TRUE(read_file_bytes(run.image) == run.damaged);
}

// The run killed just before its write N, and killed half way through its write N, for every N
// from the end of the boot image to the end of the run (and a few inside the image, where the
// disk is not yet touched): kelvane, given the stick the run left and the disk, gives the
// damaged disk back byte for byte every time. The table of outcomes is printed.
TEST(CommandLineBootDisk, StoppedAtEveryWriteTheStickUndoesTheDisk) {
    struct Row {
        std::string how;
        uint64_t n;
        std::string ended;
        std::string kelvane;
        bool restored;
    };
    std::vector<Row> rows;
    BootDiskRun run;
    for (const char* how : {"HALVORA_TEST_CRASH_AT_WRITE", "HALVORA_TEST_TEAR_WRITE"}) {
        bool finished = false;
        for (uint64_t n = 1; !finished && n < 2000; ++n) {
            // The image's own sectors: the disk is untouched there, a few of them show it.
            if (n > 1 && n < 290 && n % 97 != 0) continue;
            run.reset();
            const ToolRun r = run.repair({std::string(how) + "=" + std::to_string(n)});
            finished = r.signal == 0;
            const ToolRun undo =
                run_tool({HALVORA_KELVANE_PATH, "--boot-disk", run.stick, "--disk", run.image}, "1\nY");
            const bool restored = read_file_bytes(run.image) == run.damaged;
            rows.push_back({how, n, finished ? "finished, exit " + std::to_string(r.status) : "killed",
                            kelvane_verdict(undo.output), restored});
            EXPECT_TRUE(restored) << how << "=" << n << "\n" << r.output << "\n" << undo.output;
        }
        EXPECT_TRUE(finished) << how;
    }
    std::ostringstream table;
    table << "write N | how | run | kelvane | disk\n";
    for (const Row& row : rows)
        table << row.n << " | " << (row.how == "HALVORA_TEST_CRASH_AT_WRITE" ? "kill before" : "torn") << " | "
              << row.ended << " | " << row.kelvane << " | " << (row.restored ? "restored" : "NOT restored") << "\n";
    std::cout << table.str();
}

// A stick smaller than the boot image's FAT12 volume: refused with a message that says why,
// before the erase question; exit 8, the stick and the disk as they were.
TEST(CommandLineBootDisk, ATooSmallStickIsRefused) {
    BootDiskRun run;
    make_sparse_file(run.stick, 300 * 512);
    const ToolRun r = run.repair();
    EXPECT_EQ(r.status, 8) << r.output;
    EXPECT_TRUE(has(r.output, " is too small for a Boot Disk. The drive holds 150.00 KB and a Boot Disk needs 1.41 MB.\n"
                              "Please select a larger removable drive.")) << r.output;
    EXPECT_FALSE(has(r.output, "The operation will erase all the data on ")) << r.output;
    EXPECT_EQ(read_file_bytes(run.stick), std::vector<uint8_t>(300 * 512, 0));
    EXPECT_TRUE(read_file_bytes(run.image) == run.damaged);
}

// A GUID partition table of 8,192 entries whose primary copy is overwritten: its rebuild writes
// 2,049 sectors, more pairs than ROLLBACK.RBK holds. With a boot disk the run is refused before
// anything is written (exit 8, the message, the stick and the disk as they were). Counted, not
// guessed: the same table with only its primary header wiped needs 1 pair, and that run goes
// ahead and is undone from its stick.
TEST(CommandLineBootDisk, ARunLargerThanRollbackRbkIsRefused) {
    TestEnv env;
    const std::string image = env.file("gpt.img"), stick = env.file("stick.img");
    make_sparse_file(image, 32ull << 20);
    sfdisk_write(image, "label: gpt\ntable-length: 8192\nstart=4096, size=32768, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n");
    make_fs_at(image, 4096, 32768, "fat16");
    const std::vector<uint8_t> healthy = read_file_bytes(image);
    write_sectors(image, 1, std::vector<uint8_t>(2049 * 512, 0xA5));
    std::vector<uint8_t> damaged = read_file_bytes(image);
    make_sparse_file(stick, 2880 * 512);
    const std::vector<std::string> args = {"--removable", "--disk", stick, "--yes", "repair", "Disk 0", "--boot-disk", stick};

    const ToolRun r = env.run_cli(image, args);
    EXPECT_EQ(r.status, 8) << r.output;
    EXPECT_TRUE(has(r.output, "Diagnostic check 100 at sector 1")) << r.output;
    EXPECT_TRUE(has(r.output, "The rollback information of these changes may need more than the 1,024,000 bytes a "
                              "Boot Disk holds, and changes beyond that could not be rolled back from the Boot Disk.\n"
                              "Please choose a Rollback File instead.")) << r.output;
    EXPECT_FALSE(has(r.output, "The operation will erase all the data on ")) << r.output;
    EXPECT_EQ(read_file_bytes(stick), std::vector<uint8_t>(2880 * 512, 0));
    EXPECT_TRUE(read_file_bytes(image) == damaged);

    damaged = healthy;
    std::fill_n(damaged.begin() + 512, 512, 0);
    write_file_bytes(image, damaged);
    const ToolRun small = env.run_cli(image, args);
    EXPECT_EQ(small.status, 1) << small.output;
    EXPECT_TRUE(has(small.output, "1 error has been recovered.")) << small.output;
    EXPECT_FALSE(read_file_bytes(image) == damaged);
    const ToolRun undo = run_tool({HALVORA_KELVANE_PATH, "--boot-disk", stick, "--disk", image}, "1\nY");
    EXPECT_TRUE(has(undo.output, "1 Sectors will be reverted\nRepair for error 100 at sector 1 rolled back\n"))
        << undo.output;
    EXPECT_TRUE(read_file_bytes(image) == damaged);
}
