// The GUID partition table repairs through the repair engine, judged by sgdisk, undone by the
// rollback byte for byte; and the write guard that lets exactly these writes through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "disk/text.h"
#include "repair/gpt_repair.h"
#include "repair/repair_engine.h"
#include "repair/repair_support.h"
#include "repair/rollback_apply.h"
#include "repair/rollback_file.h"
#include "repair/write_guard.h"
#include "structures/layout.h"
#include "structures/lost_search.h"
#include "structures/boot_sector.h"
#include "structures/gpt.h"
#include "structures/gpt_write.h"

using namespace halvora;
using namespace halvora::test;

namespace {

constexpr uint64_t kSectors = 16384;  // 8 MiB
constexpr uint64_t kLast = kSectors - 1;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// EFI System, a basic-data partition named DATA and a Linux one, as sgdisk makes them.
std::string make_gpt_disk(TestEnv& env) {
    const std::string image = env.file("made.img");
    make_sparse_file(image, kSectors * 512);
    const ToolRun r = run_tool({"sgdisk", "-n", "1:2048:+1M", "-t", "1:ef00", "-n", "2:4096:+2M",
                                "-t", "2:0700", "-c", "2:DATA", "-n", "3:10240:+2M", "-t", "3:8300",
                                image});
    EXPECT_EQ(r.status, 0) << r.output;
    return image;
}

uint8_t* at(std::vector<uint8_t>& disk, uint64_t lba) { return disk.data() + lba * 512; }

// Rewrites the header at `lba` after `change` altered it or its array, CRCs recomputed.
void reseal(std::vector<uint8_t>& disk, uint64_t lba) {
    GptHeader h = gpt_header_parse(at(disk, lba), lba, kSectors);
    const size_t bytes = size_t{h.entry_count} * h.entry_size;
    h.entries_crc = gpt_crc32(at(disk, h.entries_lba), bytes);
    const std::vector<uint8_t> sector = gpt_header_sector(h);
    std::memcpy(at(disk, lba), sector.data(), 512);
}

RollbackOutcome undo(RepairFixture& f) {
    f.env.ui.answer(Answer::yes);
    RollbackPages pages;
    pages.may_restart = false;
    pages.choose_file = [&](Session&, const std::string&) { return std::optional<std::string>(f.rbk); };
    return rollback_command(*f.s, pages);
}

}  // namespace

// Each table repair leaves the table sgdisk made, and its rollback gives back the damage.
TEST(GptRepair, TableRepairsRestoreWhatSgdiskMadeAndRollBack) {
    struct Case {
        const char* name;
        int32_t code;
        uint64_t sector, p1;
        std::function<void(std::vector<uint8_t>&)> damage;
        size_t pairs;  // sectors written, each a pair in the rollback file
        bool mbr = false;  // sector 0 rewritten: with the largest CHS end, where sgdisk works one out
    };
    const Case cases[] = {
        {"primary header zeroed", 100, 1, 1, [](auto& d) { std::memset(at(d, 1), 0, 512); }, 1},
        {"backup header zeroed", 101, kLast, 1, [](auto& d) { std::memset(at(d, kLast), 0, 512); }, 1},
        {"primary entry byte flipped", 102, 2, 1, [](auto& d) { at(d, 2)[40] ^= 0x10; }, 1},
        {"backup entry byte flipped", 103, kLast - 32, 1, [](auto& d) { at(d, kLast - 32)[128 + 60] ^= 1; }, 1},
        {"copies disagree", 104, kLast, 1,
         [](auto& d) {
             at(d, kLast - 32)[128 + 56] = 'X';  // the backup names DATA otherwise
             reseal(d, kLast);
         },
         2},
        {"protective entry too short", 107, 0, 1000, [](auto& d) { put_le32(at(d, 0) + 446 + 12, 1000); }, 1, true},
        {"hybrid", 108, 0, 1,
         [](auto& d) {
             uint8_t* e = at(d, 0) + 446 + 16;
             e[4] = 0x0C;
             put_le32(e + 8, 4096);
             put_le32(e + 12, 4096);
         },
         1, true},
    };
    TestEnv made_env;
    const std::string made = make_gpt_disk(made_env);
    const std::vector<uint8_t> healthy = read_file_bytes(made);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepairFixture f;
        std::vector<uint8_t> damaged = healthy;
        c.damage(damaged);
        write_file_bytes(f.image, damaged);
        f.open();
        const size_t i = f.record(c.code, c.sector, c.p1);
        const RepairOutcome out = f.run();
        ASSERT_TRUE(out.started);
        EXPECT_EQ(out.summary_line, "Successfully Repaired: Errors: 1");
        EXPECT_TRUE(f.result(i).repaired);
        EXPECT_FALSE(f.result(i).repair_failed);
        EXPECT_EQ(f.result(i).severity, 1u);
        EXPECT_TRUE(has(f.log(), text_format("Diagnostic check %i at sector %llu REPAIRED!\r\n", c.code,
                                             static_cast<unsigned long long>(c.sector))))
            << f.log();
        std::vector<uint8_t> expected = healthy;
        if (c.mbr) {
            const std::vector<uint8_t> mbr = gpt_protective_mbr(healthy.data(), kSectors);
            std::copy(mbr.begin(), mbr.end(), expected.begin());
        }
        EXPECT_TRUE(f.disk() == expected);
        expect_sgdisk_clean(f.image);

        RollbackFile rf;
        ASSERT_EQ(rollback_open(f.rbk, rf), RollbackOpenResult::opened);
        EXPECT_EQ(rf.pairs.size(), c.pairs);
        for (const RollbackPair& p : rf.pairs) EXPECT_EQ(p.tag, c.code);
        rollback_close(rf);
        const RollbackOutcome back = undo(f);
        EXPECT_TRUE(back.completed);
        EXPECT_TRUE(f.disk() == damaged);
    }
}

// Several results asking for the same rebuild write it once; the others find nothing to change.
TEST(GptRepair, OneDamageReportedTwiceIsMendedOnce) {
    TestEnv made_env;
    std::vector<uint8_t> disk = read_file_bytes(make_gpt_disk(made_env));
    const std::vector<uint8_t> healthy = disk;
    std::memset(at(disk, 1), 0, 512);
    RepairFixture f;
    write_file_bytes(f.image, disk);
    f.open();
    const size_t header = f.record(100, 1, 1);
    const size_t entries = f.record(102, 2, 1);
    const RepairOutcome out = f.run();
    EXPECT_EQ(out.summary_line, "Successfully Repaired: Errors: 2");
    EXPECT_TRUE(f.result(header).repaired);
    EXPECT_TRUE(f.result(entries).repaired);
    EXPECT_TRUE(f.disk() == healthy);
    RollbackFile rf;
    ASSERT_EQ(rollback_open(f.rbk, rf), RollbackOpenResult::opened);
    EXPECT_EQ(rf.pairs.size(), 1u);  // the header alone: the array was whole
}

// What cannot be mended is reported, and nothing is written.
TEST(GptRepair, RepairsThatCannotBeMadeAreReportedAndWriteNothing) {
    struct Case {
        const char* name;
        int32_t code;
        uint64_t sector, p1;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::string reason;
        uint64_t p2 = 0, p3 = 0;
    };
    const Case cases[] = {
        {"both headers zeroed", 100, 1, 0,
         [](auto& d) {
             std::memset(at(d, 1), 0, 512);
             std::memset(at(d, kLast), 0, 512);
         },
         "the other copy of the GUID partition table is damaged as well."},
        {"both arrays broken", 103, kLast - 32, 0,
         [](auto& d) {
             at(d, 2)[40] ^= 1;
             at(d, kLast - 32)[40] ^= 1;
         },
         "the other copy of the GUID partition table is damaged as well."},
        // The protective record alone would leave a table whose backup is gone.
        {"protective record over a broken table", 107, 0, 1000,
         [](auto& d) {
             put_le32(at(d, 0) + 446 + 12, 1000);
             std::memset(at(d, kLast), 0, 512);
         },
         "the change would not leave a sound GUID partition table on this disk."},
        // A master-boot-record table repair on a GPT disk stays refused.
        {"boot indicator of the protective entry", 5, 0, 0, [](auto& d) { at(d, 0)[446] = 0x12; },
         "the partitions of this disk are listed in its GUID partition table, and its master boot "
         "record only protects it."},
        {"boot indicator of a hybrid entry", 5, 0, 1,
         [](auto& d) {
             at(d, 0)[446 + 16] = 0x12;
             at(d, 0)[446 + 16 + 4] = 0x0C;
         },
         "the partitions of this disk are listed in its GUID partition table, and its master boot "
         "record only protects it."},
        {"size from the boot sector reaching into the next partition", 29, 4096, 1,
         [](auto&) {}, "the partition would overlap a partition of the GUID partition table.", 1, 7000},
    };
    TestEnv made_env;
    const std::vector<uint8_t> healthy = read_file_bytes(make_gpt_disk(made_env));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepairFixture f;
        std::vector<uint8_t> damaged = healthy;
        c.damage(damaged);
        write_file_bytes(f.image, damaged);
        f.open();
        const size_t i = f.record(c.code, c.sector, c.p1, c.p2, c.p3);
        const RepairOutcome out = f.run();
        ASSERT_TRUE(out.started);
        EXPECT_EQ(out.summary_line, "Successfully Repaired: Errors: 0 - Not Fixed: 1");
        EXPECT_TRUE(f.result(i).repair_failed);
        EXPECT_TRUE(has(f.log(), "Recovery Report - Error could not be repaired because " + c.reason +
                                     " The error requires a manual repair."))
            << f.log();
        EXPECT_TRUE(f.disk() == damaged);
    }
}

// Check 29 inside a GPT disk sizes the GUID entry to the boot sector, in both copies.
TEST(GptRepair, TheSizeRepairWritesTheGuidEntry) {
    TestEnv made_env;
    const std::vector<uint8_t> healthy = read_file_bytes(make_gpt_disk(made_env));
    RepairFixture f;
    write_file_bytes(f.image, healthy);
    f.open();
    // Slot 1 (DATA, from 4096) and a boot sector that counts 6,144 sectors, up to partition 3.
    const size_t i = f.record(29, 4096, 1, 1, 6144);
    const RepairOutcome out = f.run();
    EXPECT_EQ(out.summary_line, "Successfully Repaired: Errors: 1");
    EXPECT_TRUE(f.result(i).repaired);
    EXPECT_FALSE(f.result(i).repair_failed);
    expect_sgdisk_clean(f.image);
    const ToolRun info = run_tool({"sgdisk", "-i", "2", f.image});
    EXPECT_TRUE(has(info.output, "First sector: 4096")) << info.output;
    EXPECT_TRUE(has(info.output, "Last sector: 10239")) << info.output;
    EXPECT_TRUE(has(info.output, "Partition name: 'DATA'")) << info.output;
    EXPECT_TRUE(undo(f).completed);
    EXPECT_TRUE(f.disk() == healthy);
}

// The guard lets a table repair's sectors through only as a whole sound change, and nothing
// else into the table's area.
TEST(GptRepair, TheGuardWeighsTheWholeChange) {
    TestEnv made_env;
    std::vector<uint8_t> disk = read_file_bytes(make_gpt_disk(made_env));
    std::memset(at(disk, 1), 0, 512);
    RepairFixture f;
    write_file_bytes(f.image, disk);
    f.open();
    ASSERT_TRUE(open_selected_drive(*f.s, f.s->main.selected_drive_text));
    f.s->device.transfer_unit = 1;
    const std::string area =
        "Sector 1 of this disk lies in its GUID partition table area (the first 34 and the last 33 "
        "sectors). Writing there would damage the partition table, so it is refused.";
    const std::string unsound =
        "The change would not leave a sound GUID partition table on this disk, so it is refused.";
    EXPECT_EQ(write_guard(*f.s, 1, 1), area);

    std::string refusal;
    const GptWrites rebuild = gpt_copy_rebuild(gpt_read_device(*f.s).backup, true, kSectors, &refusal);
    ASSERT_FALSE(rebuild.empty()) << refusal;
    EXPECT_EQ(write_guard(*f.s, 1, 1, {&rebuild, 0}), "");
    EXPECT_EQ(write_guard(*f.s, 2, 1, {&rebuild, 0}), "");
    // A sector the change does not name, or more than one sector at once, is still refused.
    EXPECT_EQ(write_guard(*f.s, 0, 1, {&rebuild, 0}), text_format("Sector 0%s", area.substr(8).c_str()));
    EXPECT_EQ(write_guard(*f.s, 1, 2, {&rebuild, 0}),
              "Sectors 1 to 2 of this disk lie in its GUID partition table area (the first 34 and the "
              "last 33 sectors). Writing there would damage the partition table, so it is refused.");

    // A change that leaves the table broken, or writes a master-boot-record table, is refused.
    GptWrites broken = rebuild;
    broken.back().bytes[60] ^= 1;  // the header's CRC no longer holds
    EXPECT_EQ(write_guard(*f.s, 1, 1, {&broken, 0}), unsound);
    GptWrites hybrid = rebuild;
    std::vector<uint8_t> mbr(disk.begin(), disk.begin() + 512);
    mbr[446 + 16 + 4] = 0x0C;
    hybrid.push_back({0, mbr});
    EXPECT_EQ(write_guard(*f.s, 0, 1, {&hybrid, 0}), unsound);
    // A rollback gives back only what a table repair or a restore saved.
    EXPECT_EQ(write_guard(*f.s, 1, 1, {nullptr, 100}), "");
    EXPECT_EQ(write_guard(*f.s, 1, 1, {nullptr, 31}), "");
    EXPECT_EQ(write_guard(*f.s, 1, 1, {nullptr, 29}), "");
    EXPECT_EQ(write_guard(*f.s, 1, 1, {nullptr, 45}), area);
    EXPECT_EQ(write_guard(*f.s, 1, 1, {nullptr, 5}), area);
}

// A backup header beyond the sectors a 32-bit number names is not rebuilt; the repair says so.
TEST(GptRepair, ABackupBeyondTwoTebibytesIsRefusedWithAReason) {
    RepairFixture f;
    const uint64_t sectors = (3ull << 40) / 512;  // 3 TiB, sparse
    make_sparse_file(f.image, sectors * 512);
    ASSERT_EQ(run_tool({"sgdisk", "-n", "1:2048:+1G", "-t", "1:0700", f.image}).status, 0);
    const std::vector<uint8_t> zero(512, 0);
    {
        std::FILE* file = std::fopen(f.image.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(fseeko(file, static_cast<off_t>((sectors - 1) * 512), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(zero.data(), 1, 512, file), 512u);
        std::fclose(file);
    }
    f.s = f.env.session({{f.image, false, false}});
    log_enable(*f.s);
    f.s->main.selected_drive_text = "Disk 0";
    f.s->layout.sector_limit = UINT32_MAX;
    f.s->settings = f.s->settings.load() | rollback_enabled;
    // Recorded as the checks leave it; a result beyond 32 bits is not one record_result takes.
    DiagnosticResult r;
    r.check_code = 101;
    r.sector = sectors - 1;
    r.severity = r.initial_severity = 3;
    r.parameter1 = 1;
    r.selected = true;
    f.s->diag.results.items.push_back(r);
    const size_t i = 0;
    f.run();
    EXPECT_TRUE(f.result(i).repair_failed);
    EXPECT_TRUE(has(f.log(), text_format("because sector %llu of the GUID partition table lies beyond the "
                                         "sectors a repair can write.",
                                         static_cast<unsigned long long>(sectors - 33))))
        << f.log();
    EXPECT_EQ(read_sectors(f.image, sectors - 1, 1), zero);
}

namespace {

constexpr uint64_t kLostSectors = 131072;  // 64 MiB
constexpr uint64_t kFatFirst = 10240, kFatCount = 73728;
constexpr uint64_t kNtfsFirst = 83968, kNtfsCount = 32768;

// EFI System, a FAT32 basic-data partition labelled PHOTOS with a file on it, an NTFS one and
// a Linux one, each made by the real tools.
std::string make_volumes_disk(TestEnv& env) {
    const std::string image = env.file("volumes.img");
    make_sparse_file(image, kLostSectors * 512);
    const ToolRun r = run_tool({"sgdisk", "-n", "1:2048:+4M", "-t", "1:ef00", "-n",
                                text_format("2:%llu:+36M", static_cast<unsigned long long>(kFatFirst)),
                                "-t", "2:0700", "-c", "2:PHOTOS", "-n",
                                text_format("3:%llu:+16M", static_cast<unsigned long long>(kNtfsFirst)),
                                "-t", "3:0700", "-c", "3:Basic data partition", "-n", "4:116736:+4M",
                                "-t", "4:8300", image});
    EXPECT_EQ(r.status, 0) << r.output;
    make_fs_at(image, kFatFirst, kFatCount, "fat32", {"-n", "PHOTOS", "-i", "1234ABCD"});
    make_fs_at(image, kNtfsFirst, kNtfsCount, "ntfs", {"-L", "WIN"});
    const std::string host = env.file("note.txt");
    write_file_bytes(host, std::vector<uint8_t>(3000, 'q'));
    fat_copy_in(image, kFatFirst, host, "NOTE.TXT");
    return image;
}

// The partition's sectors as a file of their own, for the file-system checkers.
std::string extract(TestEnv& env, const std::string& image, uint64_t first, uint64_t count,
                    const std::string& name) {
    const std::string out = env.file(name);
    write_file_bytes(out, read_sectors(image, first, static_cast<uint32_t>(count)));
    return out;
}

}  // namespace

// Deleted entries whose slots sgdisk only zeroed: the lost-drive search finds both volumes in
// the gaps, the restore brings them back as new entries, and the rollback takes them away.
TEST(GptRepair, DeletedEntriesAreFoundAndRestored) {
    RepairFixture f;
    const std::string made = make_volumes_disk(f.env);
    ASSERT_EQ(run_tool({"cp", "--sparse=always", made, f.image}).status, 0);
    const ToolRun del = run_tool({"sgdisk", "-d", "2", "-d", "3", f.image});
    ASSERT_EQ(del.status, 0) << del.output;
    const std::vector<uint8_t> deleted = read_file_bytes(f.image);
    f.open();
    f.s->settings = f.s->settings.load() | check_lost_partitions;
    ASSERT_TRUE(layout_build(*f.s, f.s->main.selected_drive_text, true, LayoutCaller::lost_drive_scan));

    std::vector<DiagnosticResult> found;
    for (const DiagnosticResult& r : results_snapshot(*f.s))
        if (r.check_code == 31) found.push_back(r);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].sector, kFatFirst);
    EXPECT_EQ(found[0].detail,
              "A lost volume has been detected at sector 10240. FAT 32 file system - Serial number "
              "1234ABCD - " + format_size(static_cast<int64_t>(found[0].parameter4)) + ".");
    EXPECT_EQ(found[1].sector, kNtfsFirst);
    EXPECT_TRUE(has(found[1].detail, "A lost volume has been detected at sector 83968. NTFS file system"))
        << found[1].detail;
    size_t lost_records = 0;
    for (const PartitionRecord& p : f.s->partitions) lost_records += p.lost ? 1 : 0;
    EXPECT_EQ(lost_records, 2u);
    {
        std::lock_guard<std::mutex> guard(f.s->diag.results.lock);
        for (DiagnosticResult& r : f.s->diag.results.items) r.selected = r.check_code == 31;
    }

    const RepairOutcome out = f.run();
    ASSERT_TRUE(out.started);
    EXPECT_EQ(out.summary_line, "Successfully Repaired: Lost Drives: 2");
    EXPECT_TRUE(has(f.log(), "Deleted partition detected - Sector 10240 to"));
    expect_sgdisk_clean(f.image);
    const ToolRun dump = run_tool({"sfdisk", "-d", f.image});
    const std::string basic = "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
    EXPECT_TRUE(has(dump.output, "start=       10240, size=       73728, " + basic)) << dump.output;
    EXPECT_TRUE(has(dump.output, "start=       83968, size=       32768, " + basic)) << dump.output;
    EXPECT_TRUE(has(dump.output, "name=\"PHOTOS\"")) << dump.output;
    EXPECT_TRUE(has(dump.output, "name=\"Basic data partition\"")) << dump.output;

    const std::string fat = extract(f.env, f.image, kFatFirst, kFatCount, "fat.vol");
    const ToolRun fsck = run_tool({"fsck.fat", "-n", fat});
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    const ToolRun note = run_tool({"mtype", "-i", fat, "::NOTE.TXT"});
    EXPECT_EQ(note.output, std::string(3000, 'q'));
    const std::string ntfs = extract(f.env, f.image, kNtfsFirst, kNtfsCount, "ntfs.vol");
    const ToolRun ntfsfix = run_tool({"ntfsfix", "-n", ntfs});
    EXPECT_EQ(ntfsfix.status, 0) << ntfsfix.output;

    EXPECT_TRUE(undo(f).completed);
    EXPECT_TRUE(read_file_bytes(f.image) == deleted);
}

// A FAT32 boot sector zeroed inside a GPT partition: the boot-sector search finds its backup,
// the repair writes it back at the partition's start (no table sector is touched), and the
// volume reads as before.
TEST(GptRepair, AFat32BootSectorInsideAGptPartitionIsRebuilt) {
    RepairFixture f;
    const std::string made = make_volumes_disk(f.env);
    ASSERT_EQ(run_tool({"cp", "--sparse=always", made, f.image}).status, 0);
    const std::vector<uint8_t> boot = read_sectors(f.image, kFatFirst, 1);
    {
        std::vector<uint8_t> disk = read_file_bytes(f.image);
        std::memset(at(disk, kFatFirst), 0, 512);
        write_file_bytes(f.image, disk);
    }
    const std::vector<uint8_t> damaged = read_file_bytes(f.image);
    f.open();
    ASSERT_TRUE(layout_build(*f.s, f.s->main.selected_drive_text, false, LayoutCaller::drive_change));
    // As the GPT listing gives it: the basic-data entry in slot 1.
    PartitionRecord p;
    p.start = kFatFirst;
    p.end = kFatFirst + kFatCount - 1;
    p.type = 0x0C;
    p.entry_index = 1;
    f.s->partitions.push_back(p);
    boot_sector_search(*f.s, kFatFirst);
    ASSERT_EQ(results_count(*f.s), 1u);
    {
        std::lock_guard<std::mutex> guard(f.s->diag.results.lock);
        f.s->diag.results.items[0].selected = true;
    }
    device_close(f.s->device.handle);

    const RepairOutcome out = f.run();
    EXPECT_EQ(out.summary_line, "Successfully Repaired: Errors: 1");
    EXPECT_EQ(read_sectors(f.image, kFatFirst, 1), boot);
    expect_sgdisk_clean(f.image);
    const std::string fat = extract(f.env, f.image, kFatFirst, kFatCount, "fat.vol");
    const ToolRun fsck = run_tool({"fsck.fat", "-n", fat});
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(run_tool({"mtype", "-i", fat, "::NOTE.TXT"}).output, std::string(3000, 'q'));
    EXPECT_TRUE(undo(f).completed);
    EXPECT_TRUE(read_file_bytes(f.image) == damaged);
}

// A lost-volume result at a sector where the GUID table already has an entry is no partition to
// restore: the restore says why and writes nothing, rather than reporting it restored.
TEST(GptRepair, ARestoreOverAnEntryInUseIsRefusedNotReportedRestored) {
    RepairFixture f;
    const std::string made = make_volumes_disk(f.env);
    ASSERT_EQ(run_tool({"cp", "--sparse=always", made, f.image}).status, 0);
    const std::vector<uint8_t> before = read_file_bytes(f.image);
    f.open();
    ASSERT_TRUE(layout_build(*f.s, f.s->main.selected_drive_text, true, LayoutCaller::clear_scan));
    f.record(31, kFatFirst, 0, 0, 0x0C, kFatCount - 1);

    const RepairOutcome out = f.run();
    EXPECT_TRUE(out.refused);
    EXPECT_FALSE(has(f.log(), "RESTORED!")) << f.log();
    const std::vector<std::string> texts = f.env.ui.texts();
    // The partition list holds the entry, so the selection is found to overlap it before any
    // plan is made.
    EXPECT_NE(std::find(texts.begin(), texts.end(), kRestoreOverlapExistingText), texts.end())
        << testing::PrintToString(texts);
    EXPECT_FALSE(f.result(0).repaired);
    EXPECT_TRUE(read_file_bytes(f.image) == before) << "nothing may be written";
}
