#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "disk/text.h"
#include "structures/boot_sector.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

constexpr uint64_t kFirst = 2048;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Two partitions of one disk holding the same volume, as a partition copied with dd leaves
// them: C: the original, D: the copy, one serial number for both.
struct TwinDisk {
    TestEnv env;
    std::string kind;  // "fat16", "fat32" or "ntfs"
    uint64_t sectors = 0;
    std::string image = env.file("disk.img");
    std::string kept = env.file("kept.img");
    std::string rbk = env.file("serial.RBK");
    std::string label;
    std::vector<uint8_t> file = seeded_bytes(20000, 5);

    uint64_t second() const { return kFirst + sectors; }
    bool ntfs() const { return kind == "ntfs"; }

    void make(const std::string& fs, uint64_t count, const std::string& name) {
        kind = fs;
        sectors = count;
        label = name;
        make_sparse_file(image, (kFirst + 2 * count + 2048) * 512);
        const std::string type = ntfs() ? "7" : kind == "fat32" ? "c" : "6";
        sfdisk_write(image, "label: dos\nstart=2048, size=" + std::to_string(count) + ", type=" + type +
                                "\nstart=" + std::to_string(second()) + ", size=" + std::to_string(count) +
                                ", type=" + type + "\n");
        const std::string vol = env.file("made.vol"), host = env.file("file.bin");
        make_sparse_file(vol, count * 512);
        write_file_bytes(host, file);
        if (ntfs()) {
            ASSERT_EQ(run_tool({"mkntfs", "-Q", "-F", "-q", "-s", "512", "-p", "2048", "-H", "255", "-S", "63",
                                "-L", label, vol})
                          .status,
                      0);
            ASSERT_EQ(run_tool({"ntfscp", vol, host, "/FILE.BIN"}).status, 0);
        } else {
            ASSERT_EQ(run_tool({"mkfs.fat", "-F", kind.substr(3), "-s", "1", "-h", "2048", "-n", label, vol}).status, 0);
            ASSERT_EQ(run_tool({"mcopy", "-i", vol, host, "::FILE.BIN"}).status, 0);
        }
        const std::vector<uint8_t> bytes = read_file_bytes(vol);
        write_sectors(image, kFirst, bytes);
        write_sectors(image, second(), bytes);
    }
    void keep() { run_tool({"cp", "--sparse=always", image, kept}); }
    bool unchanged_from_kept() const { return run_tool({"cmp", "-s", image, kept}).status == 0; }
    ToolRun run(std::vector<std::string> args) const { return env.run_cli(image, std::move(args)); }

    std::string volume(uint64_t first) const {
        const std::string v = env.file("check" + std::to_string(first) + ".vol");
        run_tool({"dd", "if=" + image, "of=" + v, "bs=512", "skip=" + std::to_string(first),
                  "count=" + std::to_string(sectors), "conv=sparse"});
        return v;
    }
    uint32_t serial(uint64_t first) const {
        const std::vector<uint8_t> b = read_sectors(image, first, 1);
        return le32(b.data() + (ntfs() ? 72 : kind == "fat32" ? 67 : 39));
    }
    // The file system's own checker passes, the label and the file read back.
    void expect_sound(uint64_t first) const {
        SCOPED_TRACE("the volume at sector " + std::to_string(first));
        const std::string v = volume(first);
        if (ntfs()) {
            const ToolRun check = run_tool({"ntfsfix", "-n", v});
            EXPECT_EQ(check.status, 0) << check.output;
            EXPECT_FALSE(has(check.output, "BAD")) << check.output;
            EXPECT_EQ(run_tool({"ntfslabel", v}).output, label + "\n");
            const ToolRun cat = run_tool({"ntfscat", v, "/FILE.BIN"});
            EXPECT_EQ(std::vector<uint8_t>(cat.output.begin(), cat.output.end()), file);
        } else {
            const ToolRun check = run_tool({"fsck.fat", "-n", v});
            EXPECT_EQ(check.status, 0) << check.output;
            EXPECT_FALSE(has(check.output, "differences")) << check.output;
            EXPECT_EQ(run_tool({"fatlabel", v}).output, label + "\n");
            const std::string out = env.file("out.bin");
            std::remove(out.c_str());
            EXPECT_EQ(run_tool({"mcopy", "-n", "-i", v, "::FILE.BIN", out}).status, 0);
            EXPECT_EQ(read_file_bytes(out), file);
        }
    }
    void expect_rescan_clean_and_undone() const {
        const ToolRun rescan = run({"scan", "Disk 0"});
        EXPECT_EQ(rescan.status, 0) << rescan.output;
        EXPECT_FALSE(has(rescan.output, "FAIL")) << rescan.output;
        const ToolRun undo = run({"--yes", "rollback", "Disk 0", rbk});
        EXPECT_EQ(undo.status, 1) << undo.output;
        EXPECT_TRUE(unchanged_from_kept());
    }
};

}  // namespace

// Two copies of one volume: the serial repair gives the first a new serial number and writes it
// into the backup boot sector too (NTFS: the sector behind the volume; FAT32: sector 6), so the
// checkers find the pair alike; the second result then finds the duplicate gone.
TEST(CommandLineSerial, DuplicateSerialRepairWritesTheBackupBootSectorToo) {
    struct Case {
        const char* kind;
        uint64_t sectors;
        const char* label;
    };
    const Case cases[] = {{"ntfs", 40960, "NTFSDATA"}, {"fat32", 69632, "FATDATA"}, {"fat16", 32768, "SMALL"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        TwinDisk d;
        d.make(c.kind, c.sectors, c.label);
        const uint32_t shared = d.serial(kFirst);
        ASSERT_EQ(d.serial(d.second()), shared);
        d.keep();

        // The results' detail texts, with what the repair did, are in the JSON document.
        const ToolRun repair = d.run({"--json", "--yes", "repair", "Disk 0", "--rollback", d.rbk});
        EXPECT_EQ(repair.status, 1) << repair.output;
        EXPECT_TRUE(has(repair.output, text_format("Duplicate volume serial numbers detected - C: and D: (%X)", shared)))
            << repair.output;
        const uint32_t fresh = d.serial(kFirst);
        EXPECT_NE(fresh, shared);
        EXPECT_EQ(d.serial(d.second()), shared);
        EXPECT_TRUE(has(repair.output, text_format("The new serial number %X was written to C:; D: keeps %X.", fresh, shared)))
            << repair.output;
        EXPECT_TRUE(has(repair.output, text_format("C: no longer carries the serial number %X: the duplicate is gone, "
                                                   "and D: keeps its serial number.",
                                                   shared)))
            << repair.output;
        d.expect_sound(kFirst);
        d.expect_sound(d.second());
        d.expect_rescan_clean_and_undone();
    }
}

// D:, a copy of C:, has a damaged boot sector that still carries C:'s serial number. The run
// rebuilds D:'s boot sector with a serial number of its own, which parts the two: C:, the volume
// the system knows by that serial number, keeps it, and each result says why.
TEST(CommandLineSerial, ARebuildOfTheDamagedCopyLeavesTheOriginalsSerialAlone) {
    TwinDisk d;
    d.make("fat16", 32768, "ORIGINAL");
    const uint32_t shared = d.serial(kFirst);
    // No root directory entries: the copy's boot sector no longer describes its volume.
    std::vector<uint8_t> boot = read_sectors(d.image, d.second(), 1);
    put_le16(boot.data() + 17, 0);
    write_sectors(d.image, d.second(), boot);
    d.keep();

    const ToolRun scan = d.run({"scan", "Disk 0"});
    EXPECT_TRUE(has(scan.output, "Diagnostic check 48 at sector " + std::to_string(d.second()))) << scan.output;
    EXPECT_TRUE(has(scan.output, "Diagnostic check 45 at sector 2048")) << scan.output;

    const ToolRun repair = d.run({"--json", "--yes", "repair", "Disk 0", "--rollback", d.rbk});
    EXPECT_EQ(repair.status, 1) << repair.output;
    EXPECT_EQ(read_sectors(d.image, kFirst, 1), read_sectors(d.kept, kFirst, 1));
    EXPECT_NE(d.serial(d.second()), shared);
    EXPECT_TRUE(has(repair.output, "D: was given a serial number of its own by its boot-sector rebuild: the "
                                   "duplicate is gone, and C: keeps its serial number."))
        << repair.output;
    d.expect_sound(kFirst);
    d.expect_sound(d.second());
    d.expect_rescan_clean_and_undone();
}
