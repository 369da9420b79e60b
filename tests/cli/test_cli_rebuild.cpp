#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "structures/boot_sector.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

constexpr uint64_t kStart = 2048;  // the partition's first sector
const std::vector<uint8_t> kZeroSector(512, 0);

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One partition at sector 2048 of a sparse image, repaired and rolled back through the command.
struct RebuildDisk {
    TestEnv env;
    std::string image = env.file("disk.img");
    std::string damaged = env.file("damaged.img");
    std::string rbk = env.file("rebuild.RBK");
    uint64_t sectors = 0;

    void partition(uint64_t count, const std::string& type) {
        sectors = count;
        make_sparse_file(image, (kStart + count + 2048) * 512);
        sfdisk_write(image, "label: dos\nstart=" + std::to_string(kStart) + ", size=" +
                                std::to_string(count) + ", type=" + type + "\n");
    }
    // mkfs.fat writes into the image in place, so that a large volume stays sparse.
    void make_fat(uint64_t count, const std::string& type, std::vector<std::string> args) {
        partition(count, type);
        std::vector<std::string> argv = {"mkfs.fat", "--offset=" + std::to_string(kStart), "-h",
                                         std::to_string(kStart)};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(image);
        argv.push_back(std::to_string(count / 2));
        const ToolRun r = run_tool(argv);
        ASSERT_EQ(r.status, 0) << r.output;
    }
    std::string mtools_target() const { return image + "@@" + std::to_string(kStart * 512); }
    void fat_put(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string host = env.file("in.bin");
        write_file_bytes(host, bytes);
        const ToolRun r = run_tool({"mcopy", "-o", "-i", mtools_target(), host, "::" + name});
        ASSERT_EQ(r.status, 0) << r.output;
    }
    std::vector<uint8_t> fat_get(const std::string& name) const {
        const std::string host = env.file("out.bin");
        std::remove(host.c_str());
        const ToolRun r = run_tool({"mcopy", "-n", "-i", mtools_target(), "::" + name, host});
        EXPECT_EQ(r.status, 0) << name << ": " << r.output;
        return read_file_bytes(host);
    }
    // The volume on its own, for the file system's checker.
    std::string volume() const {
        const std::string v = env.file("volume.img");
        run_tool({"dd", "if=" + image, "of=" + v, "bs=512", "skip=" + std::to_string(kStart),
                  "count=" + std::to_string(sectors), "conv=sparse"});
        return v;
    }
    void keep_damaged() { run_tool({"cp", "--sparse=always", image, damaged}); }
    bool unchanged() const { return run_tool({"cmp", "-s", image, damaged}).status == 0; }
    ToolRun run(std::vector<std::string> args) const { return env.run_cli(image, std::move(args)); }
    // After a repair: the next scan finds nothing, and the rollback gives back the damaged
    // image byte for byte.
    void expect_rescan_clean_and_undone() const {
        const ToolRun rescan = run({"scan", "Disk 0"});
        EXPECT_EQ(rescan.status, 0) << rescan.output;
        EXPECT_FALSE(rescan.output.find("FAIL") != std::string::npos) << rescan.output;
        const ToolRun undo = run({"--yes", "rollback", "Disk 0", rbk});
        EXPECT_EQ(undo.status, 1) << undo.output;
        EXPECT_TRUE(unchanged());
    }
};

// The fields that place the tables and the data area.
struct Layout {
    uint16_t bytes_per_sector, reserved, root_entries, total16, per_fat16;
    uint8_t per_cluster, fats, media;
    uint32_t total32, per_fat32, root_cluster;
    bool operator==(const Layout&) const = default;
};

Layout layout_of(const std::vector<uint8_t>& b) {
    const uint8_t* p = b.data();
    const bool fat32 = fat_sectors_per_fat16(p) == 0;
    return {boot_bytes_per_sector(p), fat_reserved_sectors(p), fat_root_entries(p),
            fat_total_sectors16(p), fat_sectors_per_fat16(p), boot_sectors_per_cluster(p),
            fat_number_of_fats(p), boot_media_descriptor(p), fat_total_sectors32(p),
            fat32 ? fat32_sectors_per_fat(p) : 0, fat32 ? fat32_root_cluster(p) : 0};
}

}  // namespace

// A wiped FAT boot sector is rebuilt with exactly the geometry mkfs.fat chose, whatever it was:
// the files read back byte for byte, the checker passes, a new scan finds nothing and the
// rollback puts the damaged image back.
TEST(CommandLineRebuild, FatBootSectorRebuiltWithTheGeometryTheVolumeConfirms) {
    struct Case {
        const char* what;
        uint64_t sectors;
        const char* type;
        std::vector<std::string> mkfs;
        bool wipe_backup;  // FAT32: the copy at sector 6 too
    };
    const Case cases[] = {
        {"FAT16 with 1 sector per cluster", 32768, "6", {"-F", "16", "-s", "1"}, false},
        {"FAT16 with 64 sectors per cluster", 266240, "6", {"-F", "16", "-s", "64"}, false},
        {"FAT16 with 1,024 root entries", 32768, "6", {"-F", "16", "-r", "1024"}, false},
        {"FAT16 with one table", 32768, "6", {"-F", "16", "-f", "1"}, false},
        {"FAT12 of 4 MiB with 4 sectors per cluster", 8192, "1", {"-F", "12", "-s", "4"}, false},
        {"FAT12 of 16 MiB with 16 sectors per cluster", 32768, "1", {"-F", "12", "-s", "16"}, false},
        {"FAT32 without its backup boot sector", 69632, "c", {"-F", "32", "-s", "1"}, true},
        {"FAT32 from its backup boot sector", 69632, "c", {"-F", "32", "-s", "1"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RebuildDisk d;
        d.make_fat(c.sectors, c.type, c.mkfs);
        const std::vector<uint8_t> big = seeded_bytes(70000, 1), small = seeded_bytes(300, 2),
                                   inner = seeded_bytes(5000, 3);
        d.fat_put("BIG.BIN", big);
        d.fat_put("SMALL.TXT", small);
        ASSERT_EQ(run_tool({"mmd", "-i", d.mtools_target(), "::SUB"}).status, 0);
        d.fat_put("SUB/INNER.BIN", inner);
        const std::vector<uint8_t> original = read_sectors(d.image, kStart, 1);
        write_sectors(d.image, kStart, kZeroSector);
        if (c.wipe_backup) write_sectors(d.image, kStart + 6, kZeroSector);
        d.keep_damaged();

        const ToolRun repair = d.run({"--yes", "repair", "Disk 0", "--rollback", d.rbk});
        EXPECT_EQ(repair.status, 1) << repair.output;
        EXPECT_TRUE(has(repair.output, "FAIL - Major Error - Boot Sector Diagnostic check 48 at sector 2048\n"))
            << repair.output;
        EXPECT_TRUE(has(repair.output, "Disk 0  : 1 error has been recovered.\n")) << repair.output;

        const std::vector<uint8_t> rebuilt = read_sectors(d.image, kStart, 1);
        EXPECT_EQ(layout_of(rebuilt), layout_of(original));
        EXPECT_EQ(boot_hidden_sectors(rebuilt.data()), kStart);
        if (!c.wipe_backup && c.type == std::string("c")) {
            EXPECT_EQ(rebuilt, original);
        }

        EXPECT_EQ(d.fat_get("BIG.BIN"), big);
        EXPECT_EQ(d.fat_get("SMALL.TXT"), small);
        EXPECT_EQ(d.fat_get("SUB/INNER.BIN"), inner);
        const ToolRun fsck = run_tool({"fsck.fat", "-n", d.volume()});
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        EXPECT_TRUE(has(fsck.output, " 4 files, ")) << fsck.output;

        d.expect_rescan_clean_and_undone();
    }
}

// With nothing on the volume to confirm a geometry (or no volume at all behind a partition
// entry that names one), the wiped boot sector is still a finding, but no rebuild is offered,
// and asking for one anyway writes nothing.
TEST(CommandLineRebuild, UnconfirmedLayoutIsReportedButNeverWritten) {
    struct Case {
        const char* what;
        const char* type;
        bool empty_fat16;  // otherwise the partition holds nothing at all
    };
    const Case cases[] = {
        {"an empty FAT16 volume", "6", true},
        {"a FAT12 entry with nothing behind it", "1", false},
        {"an NTFS entry with nothing behind it", "7", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RebuildDisk d;
        if (c.empty_fat16) d.make_fat(32768, c.type, {"-F", "16"});
        else d.partition(32768, c.type);
        write_sectors(d.image, kStart, kZeroSector);
        d.keep_damaged();

        const ToolRun scan = d.run({"scan", "Disk 0"});
        EXPECT_EQ(scan.status, 4) << scan.output;
        EXPECT_TRUE(has(scan.output,
                        "FAIL - Major Error - Boot Sector - Diagnostic check 48 at sector 2048\n"
                        "    The disk does not start with a valid boot sector or partition table. The "
                        "layout of the volume could not be confirmed from its contents, so its boot "
                        "sector is not rebuilt.\n"))
            << scan.output;
        // Nothing stands selected, so the scan offers no repair of "auto-selected" errors.
        EXPECT_FALSE(has(scan.output, "auto-selected")) << scan.output;

        const ToolRun plain = d.run({"--yes", "repair", "Disk 0", "--rollback", d.rbk});
        EXPECT_TRUE(has(plain.output, "Disk 0  : No errors or deleted drives have been selected for repair."))
            << plain.output;
        EXPECT_TRUE(d.unchanged());

        const ToolRun all = d.run({"--yes", "repair", "Disk 0", "--select", "all", "--no-rollback"});
        EXPECT_EQ(all.status, 4) << all.output;
        EXPECT_TRUE(has(all.output, "1 error could not be repaired.")) << all.output;
        EXPECT_TRUE(has(d.env.cli_log(),
                        " Recovery Report - Error could not be repaired because the layout of the "
                        "volume could not be confirmed. The error requires a manual repair.\r\n"))
            << d.env.cli_log();
        EXPECT_TRUE(d.unchanged());
    }
}

// FAT16 volumes with more than 512 root entries are sound: nothing is reported and a repair
// leaves them alone.
TEST(CommandLineRebuild, HealthyFat16WithMoreRootEntriesIsLeftAlone) {
    struct Case {
        const char* what;
        uint64_t sectors;
        std::vector<std::string> mkfs;
        uint16_t root_entries;
    };
    const Case cases[] = {
        {"1,024 entries asked for", 32768, {"-F", "16", "-r", "1024"}, 1024},
        {"32 KiB clusters", 266240, {"-F", "16", "-s", "64"}, 1024},
        {"64 KiB clusters", 528384, {"-F", "16", "-s", "128"}, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RebuildDisk d;
        d.make_fat(c.sectors, "6", c.mkfs);
        d.fat_put("DATA.BIN", seeded_bytes(4000, 7));
        ASSERT_EQ(fat_root_entries(read_sectors(d.image, kStart, 1).data()), c.root_entries);
        d.keep_damaged();

        const ToolRun scan = d.run({"scan", "Disk 0"});
        EXPECT_EQ(scan.status, 0) << scan.output;
        EXPECT_FALSE(has(scan.output, "FAIL")) << scan.output;
        const ToolRun repair = d.run({"--yes", "repair", "Disk 0", "--rollback", d.rbk});
        EXPECT_EQ(repair.status, 0) << repair.output;
        EXPECT_TRUE(d.unchanged());
    }
}

// A quick format over an older NTFS leaves the old file system's mirror record behind. The
// rebuilt boot sector takes the mirror the master file table names, goes to the backup place
// too, and ntfs-3g reads the volume again.
TEST(CommandLineRebuild, NtfsRebuildIgnoresAStaleMirrorAndWritesTheBackup) {
    constexpr uint64_t kSectors = 40960;
    RebuildDisk d;
    d.partition(kSectors, "7");
    const auto mkntfs = [&](const std::string& vol, uint64_t count) {
        make_sparse_file(vol, count * 512);
        const ToolRun r = run_tool({"mkntfs", "-F", "-f", "-q", "-s", "512", "-p", std::to_string(kStart),
                                    "-H", "255", "-S", "63", vol});
        ASSERT_EQ(r.status, 0) << r.output;
    };
    // The older file system spans half the partition, so its mirror lies before the new one's.
    const std::string older = d.env.file("older.vol"), newer = d.env.file("newer.vol");
    mkntfs(older, kSectors / 2);
    mkntfs(newer, kSectors);
    const std::vector<uint8_t> note = seeded_bytes(9000, 4);
    const std::string host = d.env.file("note.bin");
    write_file_bytes(host, note);
    ASSERT_EQ(run_tool({"ntfscp", newer, host, "/NOTE.BIN"}).status, 0);
    {
        const std::vector<uint8_t> old_bytes = read_file_bytes(older), new_bytes = read_file_bytes(newer);
        std::fstream f(d.image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(kStart * 512));
        f.write(reinterpret_cast<const char*>(old_bytes.data()), static_cast<std::streamsize>(old_bytes.size()));
        // The quick format writes its own structures only.
        for (size_t at = 0; at < new_bytes.size(); at += 512) {
            if (std::all_of(new_bytes.begin() + at, new_bytes.begin() + at + 512, [](uint8_t b) { return b == 0; }))
                continue;
            f.seekp(static_cast<std::streamoff>(kStart * 512 + at));
            f.write(reinterpret_cast<const char*>(new_bytes.data() + at), 512);
        }
    }
    const std::vector<uint8_t> boot = read_sectors(d.image, kStart, 1);
    const std::vector<uint8_t> old_boot = read_sectors(older, 0, 1);
    const uint64_t per_cluster = boot_sectors_per_cluster(boot.data());
    const uint64_t stale_mirror = ntfs_mft_mirror_cluster(old_boot.data()) * per_cluster;
    ASSERT_LT(stale_mirror, ntfs_mft_mirror_cluster(boot.data()) * per_cluster);
    ASSERT_EQ(std::memcmp(read_sectors(d.image, kStart + stale_mirror, 1).data(), "FILE", 4), 0);
    const uint64_t backup = kStart + ntfs_total_sectors(boot.data());
    write_sectors(d.image, kStart, kZeroSector);
    write_sectors(d.image, backup, kZeroSector);
    d.keep_damaged();

    const ToolRun repair = d.run({"--yes", "repair", "Disk 0", "--rollback", d.rbk});
    EXPECT_EQ(repair.status, 1) << repair.output;
    const std::vector<uint8_t> rebuilt = read_sectors(d.image, kStart, 1);
    EXPECT_EQ(ntfs_mft_cluster(rebuilt.data()), ntfs_mft_cluster(boot.data()));
    EXPECT_EQ(ntfs_mft_mirror_cluster(rebuilt.data()), ntfs_mft_mirror_cluster(boot.data()));
    EXPECT_EQ(boot_sectors_per_cluster(rebuilt.data()), per_cluster);
    EXPECT_EQ(ntfs_total_sectors(rebuilt.data()), ntfs_total_sectors(boot.data()));
    EXPECT_EQ(read_sectors(d.image, backup, 1), rebuilt);

    const std::string volume = d.volume();
    const ToolRun check = run_tool({"ntfsfix", "-n", volume});
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_FALSE(has(check.output, "Failed")) << check.output;
    const ToolRun cat = run_tool({"ntfscat", volume, "/NOTE.BIN"});
    EXPECT_EQ(cat.status, 0);
    EXPECT_EQ(std::vector<uint8_t>(cat.output.begin(), cat.output.end()), note);

    d.expect_rescan_clean_and_undone();
}

// An NTFS volume made for 4,096-byte sectors, imaged onto a disk of 512-byte sectors: the size
// mismatch is reported, and neither a rebuild nor the sector-size repair rewrites the volume.
TEST(CommandLineRebuild, NtfsOfOtherSectorsIsReportedAndLeftAlone) {
    constexpr uint64_t kSectors = 40960;
    RebuildDisk d;
    d.partition(kSectors, "7");
    const std::string vol = d.env.file("large.vol");
    make_sparse_file(vol, kSectors * 512);
    const ToolRun made = run_tool({"mkntfs", "-F", "-f", "-q", "-s", "4096", "-p", std::to_string(kStart),
                                   "-H", "255", "-S", "63", vol});
    ASSERT_EQ(made.status, 0) << made.output;
    run_tool({"dd", "if=" + vol, "of=" + d.image, "bs=512", "seek=" + std::to_string(kStart),
              "conv=notrunc,sparse"});
    d.keep_damaged();

    const ToolRun scan = d.run({"scan", "Disk 0"});
    EXPECT_EQ(scan.status, 4) << scan.output;
    EXPECT_TRUE(has(scan.output,
                    "FAIL - Minor Error - Boot Sector of C: - Diagnostic check 32 at sector 2048\n"
                    "    The volume was made for sectors of 4096 bytes, but this disk has sectors of "
                    "512 bytes. The boot sector is left as it is: values for this disk's sectors "
                    "would make the volume unreadable.\n"))
        << scan.output;
    EXPECT_FALSE(has(scan.output, "check 48")) << scan.output;

    const ToolRun plain = d.run({"--yes", "repair", "Disk 0", "--rollback", d.rbk});
    EXPECT_TRUE(has(plain.output, "Disk 0  : No errors or deleted drives have been selected for repair."))
        << plain.output;
    EXPECT_TRUE(d.unchanged()) << plain.output;
    const ToolRun all = d.run({"--yes", "repair", "Disk 0", "--select", "all", "--no-rollback"});
    EXPECT_EQ(all.status, 4) << all.output;
    EXPECT_TRUE(has(d.env.cli_log(),
                    " Recovery Report - Error could not be repaired because the volume was made for "
                    "sectors of another size; another size in its boot sector would make it "
                    "unreadable. The error requires a manual repair.\r\n"))
        << d.env.cli_log();
    EXPECT_TRUE(d.unchanged());
}

// A labelled FAT volume whose boot sector is lost: the rebuilt boot sector repeats the label the
// root directory holds (the checker calls a "NO NAME" beside it damage), and on FAT32 the copy
// at sector 6, zeroed or stale, is written alike, as a change pair of its own.
TEST(CommandLineRebuild, FatRebuildKeepsTheRootLabelAndWritesTheBackup) {
    struct Case {
        const char* what;
        uint64_t sectors;
        const char* type;
        std::vector<std::string> mkfs;
        std::string backup;  // FAT32: what becomes of sector 6 ("zero", "stale"), or nothing
    };
    const Case cases[] = {
        {"FAT12", 8192, "1", {"-F", "12", "-s", "4", "-n", "FLOPLABEL"}, ""},
        {"FAT16", 32768, "6", {"-F", "16", "-n", "MYLABEL"}, ""},
        {"FAT32, backup zeroed", 69632, "c", {"-F", "32", "-s", "1", "-n", "MY LABEL 32"}, "zero"},
        {"FAT32, backup stale", 69632, "c", {"-F", "32", "-s", "1", "-n", "DATA"}, "stale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RebuildDisk d;
        d.make_fat(c.sectors, c.type, c.mkfs);
        const std::vector<uint8_t> big = seeded_bytes(70000, 11), small = seeded_bytes(300, 12);
        d.fat_put("BIG.BIN", big);
        d.fat_put("SMALL.TXT", small);
        const std::string label = run_tool({"fatlabel", d.volume()}).output;
        ASSERT_NE(label, "") << c.what;
        write_sectors(d.image, kStart, kZeroSector);
        if (c.backup == "zero") write_sectors(d.image, kStart + 6, kZeroSector);
        if (c.backup == "stale") {
            // An older copy that no longer holds together: no signature, another serial.
            std::vector<uint8_t> stale = read_sectors(d.image, kStart + 6, 1);
            stale[67] ^= 0x5A;
            stale[510] = stale[511] = 0;
            write_sectors(d.image, kStart + 6, stale);
        }
        d.keep_damaged();

        const ToolRun repair = d.run({"--yes", "repair", "Disk 0", "--rollback", d.rbk});
        EXPECT_EQ(repair.status, 1) << repair.output;
        EXPECT_TRUE(has(repair.output, "Disk 0  : 1 error has been recovered.\n")) << repair.output;
        const std::vector<uint8_t> rebuilt = read_sectors(d.image, kStart, 1);
        if (!c.backup.empty()) {
            EXPECT_EQ(read_sectors(d.image, kStart + 6, 1), rebuilt);
        }

        const std::string volume = d.volume();
        const ToolRun fsck = run_tool({"fsck.fat", "-n", volume});
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        EXPECT_FALSE(has(fsck.output, "label")) << fsck.output;
        EXPECT_FALSE(has(fsck.output, "differences")) << fsck.output;
        EXPECT_EQ(run_tool({"fatlabel", volume}).output, label);
        EXPECT_EQ(d.fat_get("BIG.BIN"), big);
        EXPECT_EQ(d.fat_get("SMALL.TXT"), small);
        d.expect_rescan_clean_and_undone();
    }
}
