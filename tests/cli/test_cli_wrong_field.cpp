#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "structures/boot_sector.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A disk made by sfdisk and mkfs.fat with files on its volumes, damaged in one field, repaired
// and rolled back through the command.
struct WrongFieldDisk {
    TestEnv env;
    std::string image = env.file("disk.img");
    std::string original = env.file("original.img");
    std::string damaged = env.file("damaged.img");
    std::string rbk = env.file("run.RBK");
    std::vector<std::pair<uint64_t, uint64_t>> volumes;  // first sector, sectors

    void make(uint64_t disk_sectors, const std::string& script) {
        make_sparse_file(image, disk_sectors * 512);
        sfdisk_write(image, "label: dos\n" + script);
    }
    void fat(uint64_t first, uint64_t sectors, const std::string& bits) {
        const ToolRun r = run_tool({"mkfs.fat", "-F", bits, "--offset=" + std::to_string(first), "-h",
                                    std::to_string(first), image, std::to_string(sectors / 2)});
        ASSERT_EQ(r.status, 0) << r.output;
        volumes.emplace_back(first, sectors);
    }
    std::string target(uint64_t first) const { return image + "@@" + std::to_string(first * 512); }
    // The same three files on every volume, one in a directory.
    void fill() {
        for (const auto& [first, sectors] : volumes) {
            put(first, "BIG.BIN", seeded_bytes(70000, static_cast<uint32_t>(first)));
            ASSERT_EQ(run_tool({"mmd", "-i", target(first), "::SUB"}).status, 0);
            put(first, "SUB/INNER.TXT", seeded_bytes(3000, static_cast<uint32_t>(first + 1)));
        }
        run_tool({"cp", "--sparse=always", image, original});
    }
    void put(uint64_t first, const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string host = env.file("in.bin");
        write_file_bytes(host, bytes);
        const ToolRun r = run_tool({"mcopy", "-o", "-i", target(first), host, "::" + name});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    std::vector<uint8_t> get(uint64_t first, const std::string& name) const {
        const std::string host = env.file("out.bin");
        std::remove(host.c_str());
        const ToolRun r = run_tool({"mcopy", "-n", "-i", target(first), "::" + name, host});
        EXPECT_EQ(r.status, 0) << name << ": " << r.output;
        return read_file_bytes(host);
    }
    void patch(uint64_t byte, const std::vector<uint8_t>& bytes) {
        const uint64_t sector = byte / 512;
        std::vector<uint8_t> b = read_sectors(image, sector, 1);
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(byte % 512));
        write_sectors(image, sector, b);
    }
    void keep_damaged() { run_tool({"cp", "--sparse=always", image, damaged}); }
    bool same_as(const std::string& other) const { return run_tool({"cmp", "-s", image, other}).status == 0; }
    ToolRun run(std::vector<std::string> args) const { return env.run_cli(image, std::move(args)); }

    // What the volumes and tables look like after a repair: every table sound to sfdisk, every
    // volume sound to fsck.fat with its files, a new scan with nothing left, and the rollback
    // giving back the damaged image byte for byte.
    void expect_sound_then_undone() {
        const ToolRun verify = run_tool({"sfdisk", "-V", image});
        EXPECT_EQ(verify.status, 0) << verify.output;
        for (const auto& [first, sectors] : volumes) {
            SCOPED_TRACE("volume at " + std::to_string(first));
            const std::string v = env.file("volume.img");
            std::remove(v.c_str());
            run_tool({"dd", "if=" + image, "of=" + v, "bs=512", "skip=" + std::to_string(first),
                      "count=" + std::to_string(sectors), "conv=sparse", "status=none"});
            const ToolRun fsck = run_tool({"fsck.fat", "-n", v});
            EXPECT_EQ(fsck.status, 0) << fsck.output;
            EXPECT_EQ(get(first, "BIG.BIN"), seeded_bytes(70000, static_cast<uint32_t>(first)));
            EXPECT_EQ(get(first, "SUB/INNER.TXT"), seeded_bytes(3000, static_cast<uint32_t>(first + 1)));
        }
        const ToolRun rescan = run({"scan", "Disk 0"});
        EXPECT_EQ(rescan.status, 0) << rescan.output;
        EXPECT_FALSE(has(rescan.output, "FAIL")) << rescan.output;
        const ToolRun undo = run({"--yes", "rollback", "Disk 0", rbk});
        EXPECT_EQ(undo.status, 1) << undo.output;
        EXPECT_TRUE(same_as(damaged));
    }
};

constexpr uint64_t kTableArea = 446;

}  // namespace

// A link of the extended chain typed 0x01 (FAT12) instead of 0x05 points at the next extended
// table. It is reported as a link with a wrong type and given 0x05 again, which puts back the
// tables sfdisk wrote byte for byte; the extended table it points at is never taken for a
// damaged boot sector. In the first table the link's start counts from the table itself; in
// the second it does not, and read as a logical drive it points behind the third volume.
TEST(CommandLineWrongField, LinkTypedAsAVolumeIsGivenTheLinkTypeAgain) {
    struct Case {
        const char* what;
        const char* script;
        std::vector<uint64_t> volumes;  // each 32,768 sectors
        uint64_t table;                 // the table whose link is mistyped
        uint64_t next;                  // the table it points at
    };
    const Case cases[] = {
        {"the first table's link",
         "start=2048, size=106496, type=5\nstart=4096, size=32768, type=6\nstart=38912, size=32768, type=6\n",
         {4096, 38912}, 2048, 36864},
        {"the second table's link",
         "start=2048, size=106496, type=5\nstart=4096, size=32768, type=6\nstart=38912, size=32768, type=6\n"
         "start=73728, size=32768, type=6\n",
         {4096, 38912, 73728}, 36864, 71680},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WrongFieldDisk d;
        d.make(110592, c.script);
        for (uint64_t first : c.volumes) d.fat(first, 32768, "16");
        d.fill();
        ASSERT_EQ(read_sectors(d.image, c.table, 1)[kTableArea + 16 + 4], 0x05);
        d.patch(c.table * 512 + kTableArea + 16 + 4, {0x01});
        d.keep_damaged();

        const ToolRun scan = d.run({"scan", "Disk 0"});
        EXPECT_EQ(scan.status, 4) << scan.output;
        EXPECT_TRUE(has(scan.output, "FAIL - Moderate Error - Partition Table - Diagnostic check 28 at sector " +
                                         std::to_string(c.next) + "\n    Partition 1 at sector " +
                                         std::to_string(c.table) +
                                         " is of type 01, but it links to the extended partition table at sector " +
                                         std::to_string(c.next) + ".\n"))
            << scan.output;
        EXPECT_FALSE(has(scan.output, "Diagnostic check 48")) << scan.output;

        const ToolRun repair = d.run({"--yes", "repair", "Disk 0", "--rollback", d.rbk});
        EXPECT_EQ(repair.status, 1) << repair.output;
        EXPECT_TRUE(has(repair.output, "Disk 0  : 1 error has been recovered.")) << repair.output;
        EXPECT_TRUE(d.same_as(d.original));
        EXPECT_TRUE(has(d.env.cli_log(), "Diagnostic check 28 at sector " + std::to_string(c.next) + " REPAIRED!\r\n"))
            << d.env.cli_log();
        d.expect_sound_then_undone();
    }
}

// An extended table whose code area holds a copy of a FAT32 volume's boot sector. While its
// entries still list the logical drives, it is a sound table: nothing is reported and nothing
// written. Once the whole sector is the copy, the chain is broken, but the extended entry is
// not retyped into a FAT32 partition over the logical drives, and no repair is selected.
TEST(CommandLineWrongField, BootSectorCopyInAnExtendedTableNeverRetypesTheExtendedEntry) {
    struct Case {
        const char* what;
        uint64_t copied;  // bytes of the boot sector copied over the table's sector
        bool listed;      // the logical drives are still listed
    };
    const Case cases[] = {
        {"the copy in the code area only", kTableArea, true},
        {"the whole sector a copy", 512, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WrongFieldDisk d;
        d.make(290816,
               "start=2048, size=284672, type=5\nstart=4096, size=139264, type=c\n"
               "start=145408, size=139264, type=c\n");
        d.fat(4096, 139264, "32");
        d.fat(145408, 139264, "32");
        d.fill();
        std::vector<uint8_t> copy = read_sectors(d.image, 4096, 1);
        copy.resize(c.copied);
        d.patch(2048 * 512, copy);
        d.keep_damaged();

        const ToolRun scan = d.run({"scan", "Disk 0"});
        EXPECT_FALSE(has(scan.output, "Diagnostic check 28 at sector 2048")) << scan.output;
        EXPECT_FALSE(has(scan.output, "does not suit its FAT32 file system")) << scan.output;
        if (c.listed) {
            EXPECT_EQ(scan.status, 0) << scan.output;
            EXPECT_FALSE(has(scan.output, "FAIL")) << scan.output;
            const ToolRun layout = d.run({"layout", "Disk 0"});
            EXPECT_EQ(count_of(layout.output, " FAT32 "), 2) << layout.output;
        } else {
            // The sector holds neither a table nor a volume that lies there.
            EXPECT_TRUE(has(scan.output, "FAIL - Major Error - Boot Sector - Diagnostic check 48 at sector 2048\n"))
                << scan.output;
        }

        const ToolRun repair = d.run({"--yes", "repair", "Disk 0", "--rollback", d.rbk});
        EXPECT_TRUE(c.listed ? repair.status == 0 : has(repair.output, "No errors or deleted drives have been selected for repair."))
            << repair.output;
        EXPECT_TRUE(d.same_as(d.damaged));
        EXPECT_EQ(mbr_entry_type(read_sectors(d.image, 0, 1).data(), 0), 0x05);
    }
}

// A FAT32 entry that starts at 2111 instead of 2048 (a 63/2048 mix-up) points into the
// volume's first allocation table; one at 2048 for a volume made at 63 points into it too. The
// boot sector in front still lays the volume out, so the entry is offered the move back to it
// rather than a boot sector rebuilt inside the table; the entry keeps its last sector, and
// nothing else on the disk changes.
TEST(CommandLineWrongField, EntryStartedInsideItsVolumeMovesBackToTheBootSector) {
    struct Case {
        const char* what;
        uint32_t volume;  // where mkfs.fat made the volume
        uint32_t start;   // the damaged entry's first sector
        uint32_t count;   // and its sector count
    };
    const Case cases[] = {
        {"2111 instead of 2048, its end kept", 2048, 2111, 140000 - 63},
        {"2111 instead of 2048, moved with its end", 2048, 2111, 140000},
        {"2048 instead of 63, its end kept", 63, 2048, 140000 - 1985},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WrongFieldDisk d;
        d.make(204800, "start=" + std::to_string(c.volume) + ", size=140000, type=c\n");
        d.fat(c.volume, 140000, "32");
        d.fill();
        const auto le = [](uint32_t v) {
            return std::vector<uint8_t>{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        };
        d.patch(kTableArea + 8, le(c.start));
        d.patch(kTableArea + 12, le(c.count));
        d.keep_damaged();

        const ToolRun scan = d.run({"scan", "Disk 0"});
        EXPECT_EQ(scan.status, 4) << scan.output;
        const std::string at = std::to_string(c.start);
        EXPECT_TRUE(has(scan.output, "FAIL - Moderate Error - Partition Table - Diagnostic check 110 at sector " + at +
                                         "\n    A valid boot sector has been detected at sector " +
                                         std::to_string(c.volume) +
                                         ". Partition 0 at sector 0 reports its start as sector " + at + ".\n"))
            << scan.output;
        EXPECT_FALSE(has(scan.output, "Diagnostic check 48")) << scan.output;

        const ToolRun repair = d.run({"--yes", "repair", "Disk 0", "--rollback", d.rbk});
        EXPECT_EQ(repair.status, 1) << repair.output;
        EXPECT_TRUE(has(repair.output, "Disk 0  : 1 error has been recovered.")) << repair.output;
        const std::vector<uint8_t> mbr = read_sectors(d.image, 0, 1);
        EXPECT_EQ(mbr_entry_start(mbr.data(), 0), c.volume);
        EXPECT_EQ(mbr_entry_count(mbr.data(), 0), c.start + c.count - c.volume);
        EXPECT_TRUE(has(d.env.cli_log(), "Diagnostic check 110 at sector " + at + " REPAIRED!\r\n")) << d.env.cli_log();
        // Only the entry changed: every sector behind the table is as it was.
        EXPECT_EQ(run_tool({"cmp", "-s", "-i", "512", d.image, d.damaged}).status, 0);
        d.expect_sound_then_undone();
    }
}

// A FAT32 volume whose entry was given an extended type holds no table, and its boot sector
// lays it out where it lies: that entry is still retyped, back to what sfdisk wrote.
TEST(CommandLineWrongField, VolumeUnderAnExtendedTypeIsStillRetyped) {
    WrongFieldDisk d;
    d.make(147456, "start=2048, size=139264, type=c\n");
    d.fat(2048, 139264, "32");
    d.fill();
    d.patch(kTableArea + 4, {0x05});
    d.keep_damaged();

    const ToolRun scan = d.run({"scan", "Disk 0"});
    EXPECT_EQ(scan.status, 4) << scan.output;
    EXPECT_TRUE(has(scan.output, "Diagnostic check 28 at sector 2048\n    Partition 0 at sector 0 is of type 05, "
                                 "which does not suit its FAT32 file system.\n"))
        << scan.output;
    const ToolRun repair = d.run({"--yes", "repair", "Disk 0", "--rollback", d.rbk});
    EXPECT_EQ(repair.status, 1) << repair.output;
    EXPECT_TRUE(d.same_as(d.original));
    d.expect_sound_then_undone();
}
