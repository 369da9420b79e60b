/*
 * Tests of the boot-sector rebuild: the built-in templates, the sector built from check 48's four
 * parameters, and whole rebuilds run on disk images, in-memory fault disks and volume files. A
 * rebuild works on a check 48 result, made either by the boot-sector search or by record_48 here.
 * Its outcome is checked through the RebuildOutcome flags, the disk bytes, the result's repaired
 * and detail fields, and the rollback file's pairs, which pairs_of reads back. For FAT and NTFS
 * volumes the rebuilt image is also handed to fsck.fat, mdir or ntfsfix, so a sector that only
 * looks right fails. The undo path is run through rollback_command to show a rebuild can be undone
 * byte for byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "diagnostics/results.h"
#include "disk/text.h"
#include "repair/boot_code.h"
#include "repair/rebuild.h"
#include "repair/rollback_apply.h"
#include "repair/rollback_file.h"
#include "repair/rollback_support.h"
#include "report/event_log.h"
#include "structures/boot_sector.h"
#include "structures/fat_geometry.h"
#include "structures/layout.h"
#include "structures/lost_search.h"
#include "structures/search_support.h"

using namespace halvora;
using namespace halvora::test;

namespace {

// Stands for a wiped sector: it is written over boot sectors, and it is the before-image expected
// in rollback pairs.
const std::vector<uint8_t> kZeroSector(512, 0);
// The detail text of the check 48 results recorded here; a failed rebuild is expected to append
// its recovery report after this text.
constexpr const char* kNoBootSector =
    "The disk does not start with a valid boot sector or partition table.";

// The length is passed explicitly so the string keeps embedded zero bytes, which the jump, OEM and
// signature comparisons need.
std::string text_at(const uint8_t* b, size_t at, size_t n) {
    return std::string(reinterpret_cast<const char*>(b + at), n);
}

// Finds the text anywhere in the first n bytes, so a message is found wherever the boot code
// places it.
bool holds(const uint8_t* b, size_t n, const std::string& text) {
    return std::search(b, b + n, text.begin(), text.end()) != b + n;
}

// The returned index is results_count minus one, so it is right only if record_result appends the
// new result at the end of the list.
size_t record_48(Session& s, uint64_t sector, uint64_t p1, uint64_t p2, uint64_t p3, uint64_t p4) {
    s.diag.location_label = "Boot Sector ";
    record_result(s, 48, sector, 4, nullptr, p1, p2, p3, p4, kNoBootSector);
    return results_count(s) - 1;
}

// The fault disk is sized in 512-byte sectors and then given the synthetic bytes, so tests can
// read the rebuild's writes straight from its bytes.
std::shared_ptr<FaultDisk> in_memory(const SyntheticDisk& disk) {
    auto f = FaultDisk::of_size(disk.bytes.size() / 512);
    f->bytes = disk.bytes;
    return f;
}

// The data of both images of every pair in a finished rollback file.
std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> pairs_of(
    const std::string& path, std::vector<RollbackPair>* pairs = nullptr) {
    // Each pair's two images are count * 512 bytes read from their file offsets; a file that does
    // not open fails the expectation and yields no pairs.
    RollbackFile f;
    EXPECT_EQ(rollback_open(path, f), RollbackOpenResult::opened);
    std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> out;
    for (const RollbackPair& p : f.pairs) {
        std::vector<uint8_t> before(p.count * 512), after(p.count * 512);
        EXPECT_TRUE(rollback_read_at(f, p.before_data, before.data(), before.size()));
        EXPECT_TRUE(rollback_read_at(f, p.after_data, after.data(), after.size()));
        out.emplace_back(before, after);
    }
    // The optional out-parameter gets each pair's sector and tag, in the same order as the
    // returned images.
    if (pairs) *pairs = f.pairs;
    return out;
}

// Parameter 1 of a confirmed FAT geometry.
constexpr uint64_t fat(uint64_t kind, uint64_t fats, uint64_t media) {
    // Packs kind in the low bits, the confirmation flag, the number of FATs from bit 16 and the
    // media byte from bit 24; fat(2, 2, 0xF8) is 2 | kCheck48Confirmed | 0x20000 | 0xF8000000.
    return kind | kCheck48Confirmed | fats << 16 | media << 24;
}

}  // namespace

// The templates carry the table's fields, our boot code at each layout's code offset, and
// texts that make every reader of the system take them for what they are.
TEST(BootSectorRebuild, TemplatesHoldTheirFieldsAndOurBootCode) {
    // Expected field values of each FAT template; code_at is the offset where the boot code
    // begins.
    struct Case {
        uint8_t kind;
        uint8_t jump;
        const char* oem;
        uint8_t per_cluster;
        uint16_t reserved, root_entries, total16;
        uint32_t total32;
        uint8_t media;
        uint16_t per_fat16, per_track, heads;
        size_t code_at;
    };
    const Case cases[] = {
        {1, 0x3C, "MSWIN4.1", 1, 1, 224, 2880, 2880, 0xF0, 9, 18, 2, kFatCodeOffset},
        {2, 0x3C, "MSDOS5.0", 32, 6, 512, 0, 1970176, 0xF8, 241, 63, 255, kFatCodeOffset},
        {3, 0x58, "MSDOS5.0", 8, 4358, 0, 0, 1970176, 0xF8, 0, 63, 255, kFat32CodeOffset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.kind});
        const SectorImage t = boot_template(c.kind);
        const uint8_t* b = t.data();
        EXPECT_EQ(b[0], 0xEB);
        EXPECT_EQ(b[1], c.jump);
        EXPECT_EQ(b[2], 0x90);
        // The short jump EB xx lands at 2 + xx, so 0x3C reaches 0x3E and 0x58 reaches 0x5A; this
        // ties each jump to its layout's code offset.
        EXPECT_EQ(size_t{b[1]} + 2, c.code_at);  // the jump lands on the code
        EXPECT_EQ(boot_oem_name(b), c.oem);
        EXPECT_EQ(boot_bytes_per_sector(b), 512);
        EXPECT_EQ(boot_sectors_per_cluster(b), c.per_cluster);
        EXPECT_EQ(fat_reserved_sectors(b), c.reserved);
        EXPECT_EQ(fat_number_of_fats(b), 2);
        EXPECT_EQ(fat_root_entries(b), c.root_entries);
        EXPECT_EQ(fat_total_sectors16(b), c.total16);
        EXPECT_EQ(fat_total_sectors32(b), c.total32);
        EXPECT_EQ(boot_media_descriptor(b), c.media);
        EXPECT_EQ(fat_sectors_per_fat16(b), c.per_fat16);
        EXPECT_EQ(boot_sectors_per_track(b), c.per_track);
        EXPECT_EQ(boot_heads(b), c.heads);
        EXPECT_EQ(boot_hidden_sectors(b), 0u);
        EXPECT_TRUE(boot_signature_ok(b));
        // Both recognition orders must give the template's own kind, not only the one the rebuild
        // uses.
        EXPECT_EQ(fs_recognise(b, FsOrder::layout), c.kind);
        EXPECT_EQ(fs_recognise(b, FsOrder::fixed_fields), c.kind);
        // A FAT boot sector also ends in 55 AA, so the template must still not pass as a master
        // boot record.
        EXPECT_FALSE(sector_is_master_boot_record(b));
        const uint8_t* code = c.kind == 3 ? kFat32BootCode : kFatBootCode;
        // Everything from the code offset up to the signature at 510 must be the boot code.
        EXPECT_EQ(std::memcmp(b + c.code_at, code, 510 - c.code_at), 0);
        EXPECT_TRUE(holds(b, 510, "This volume is not bootable."));
        if (c.kind == 3) {
            EXPECT_EQ(fat32_sectors_per_fat(b), 1917u);
            EXPECT_EQ(fat32_flags(b), 0);
            EXPECT_EQ(fat32_version(b), 0);
            EXPECT_EQ(fat32_root_cluster(b), 2u);
            EXPECT_EQ(fat32_info_sector(b), 1);
            EXPECT_EQ(fat32_backup_boot_sector(b), 6);
            EXPECT_EQ(fat32_drive_number(b), 0x80);
            EXPECT_EQ(fat32_extended_signature(b), 0x29);
            EXPECT_EQ(fat32_volume_label(b), "NO NAME    ");
            EXPECT_EQ(fat32_fs_type(b), "FAT32   ");
        } else {
            // Only the FAT12 template takes drive number 0x00 and the "DISK" label; FAT16 and
            // FAT32 take 0x80 and "NO NAME".
            EXPECT_EQ(fat16_drive_number(b), c.kind == 1 ? 0x00 : 0x80);
            EXPECT_EQ(fat16_extended_signature(b), 0x29);
            EXPECT_EQ(fat16_volume_label(b), c.kind == 1 ? "DISK       " : "NO NAME    ");
            EXPECT_EQ(fat16_fs_type(b), c.kind == 1 ? "FAT12   " : "FAT16   ");
        }
    }

    // Kind 4 is the NTFS template.
    const SectorImage n = boot_template(4);
    const uint8_t* b = n.data();
    // Eleven bytes cover the jump, its padding byte and the eight-character OEM name with its
    // trailing spaces.
    EXPECT_EQ(text_at(b, 0, 11), std::string("\xEB\x52\x90NTFS    ", 11));
    EXPECT_EQ(boot_bytes_per_sector(b), 512);
    EXPECT_EQ(boot_sectors_per_cluster(b), 8);
    EXPECT_EQ(fat_reserved_sectors(b), 0);
    EXPECT_EQ(boot_media_descriptor(b), 0xF8);
    EXPECT_EQ(boot_sectors_per_track(b), 63);
    EXPECT_EQ(boot_heads(b), 255);
    EXPECT_EQ(boot_hidden_sectors(b), 0u);
    EXPECT_EQ(ntfs_total_sectors(b), 1970175u);
    EXPECT_EQ(ntfs_mft_cluster(b), 82090u);
    EXPECT_EQ(ntfs_mft_mirror_cluster(b), 123135u);
    EXPECT_EQ(ntfs_clusters_per_file_record(b), 0xF6u);
    EXPECT_EQ(ntfs_clusters_per_index_buffer(b), 1u);
    // The fixed template serial; the builder keeps its high 32 bits and replaces the low ones.
    EXPECT_EQ(ntfs_volume_serial(b), 0x3E660D3E660CF883ull);
    EXPECT_EQ(std::memcmp(b + kNtfsCodeOffset, kNtfsBootCode, 510 - kNtfsCodeOffset), 0);
    EXPECT_EQ(size_t{b[1]} + 2, kNtfsCodeOffset);
    EXPECT_TRUE(boot_signature_ok(b));
    EXPECT_EQ(fs_recognise(b, FsOrder::probe), 4);

    // The master boot record code: the messages its readers look for, and the signature.
    SectorImage mbr{};
    // The code goes into a zeroed sector, so any byte past kMbrCodeSize stays zero.
    std::memcpy(mbr.data(), kMbrBootCode, kMbrCodeSize);
    for (const char* message : {"Invalid partition table", "Error loading operating system",
                                "Missing operating system"})
        EXPECT_TRUE(holds(mbr.data(), kMbrCodeSize, message)) << message;
    EXPECT_TRUE(sector_is_master_boot_record(mbr.data()));
    // Under the layout order a master boot record gives 0xFF, not a file-system kind.
    EXPECT_EQ(fs_recognise(mbr.data(), FsOrder::layout), 0xFF);
    EXPECT_EQ(text_at(mbr.data(), 440, 6), std::string("\xCB\xCA\xCB\xCA\0\0", 6));
}

// The fields each kind patches, in the sector built for check 48's parameters.
TEST(BootSectorRebuild, BuiltSectorTakesTheRecoveredGeometry) {
    // The builder takes a session, which also supplies the serial generator.
    TestEnv env;
    auto s = env.session();
    // p1..p4 are check 48's parameters, unit is the transfer unit in 512-byte sectors (the buffer
    // is unit * 512 bytes), and expect checks the built buffer.
    struct Case {
        const char* name;
        uint64_t p1, p2, p3, p4;
        uint32_t unit;
        std::function<void(const uint8_t*)> expect;
    };
    // For FAT, p2 is the reserved count, p3 is total << 32 | sectors per FAT, and p4 is sectors
    // per cluster | root entries << 16 (for FAT32, the root cluster << 32); the first case gives 1
    // reserved, 8192 total, 6 per FAT, 4 per cluster and 512 entries.
    const Case cases[] = {
        {"FAT12 with the geometry the volume confirmed", fat(1, 2, 0xF8), 1, (8192ull << 32) | 6,
         4 | 512u << 16, 1,
         [](const uint8_t* b) {
             EXPECT_EQ(boot_bytes_per_sector(b), 512);
             EXPECT_EQ(boot_sectors_per_cluster(b), 4);
             EXPECT_EQ(fat_reserved_sectors(b), 1);
             EXPECT_EQ(fat_number_of_fats(b), 2);
             EXPECT_EQ(fat_root_entries(b), 512);
             // 8192 fits the 16-bit total, so the 32-bit total stays 0.
             EXPECT_EQ(fat_total_sectors16(b), 8192);
             EXPECT_EQ(fat_total_sectors32(b), 0u);
             EXPECT_EQ(boot_media_descriptor(b), 0xF8);
             EXPECT_EQ(fat_sectors_per_fat16(b), 6);
             EXPECT_EQ(fat16_volume_label(b), "NO NAME    ");
             EXPECT_EQ(fat16_fs_type(b), "FAT12   ");
             // The serial comes from the generator, so it can only be checked as set.
             EXPECT_NE(fat16_volume_serial(b), 0u);
             // The boot code and the rest of the template stay.
             EXPECT_EQ(std::memcmp(b + kFatCodeOffset, boot_template(1).data() + kFatCodeOffset,
                                   510 - kFatCodeOffset), 0);
         }},
        {"FAT16 of 65535 sectors", fat(2, 2, 0xF8), 4, (65535ull << 32) | 250, 4 | 1024u << 16, 1,
         [](const uint8_t* b) {
             EXPECT_EQ(fat_reserved_sectors(b), 4);
             EXPECT_EQ(fat_sectors_per_fat16(b), 250);
             EXPECT_EQ(boot_sectors_per_cluster(b), 4);
             // 65535 is the largest value the 16-bit total field holds.
             EXPECT_EQ(fat_total_sectors16(b), 65535);
             EXPECT_EQ(fat_total_sectors32(b), 0u);
             EXPECT_EQ(fat_root_entries(b), 1024);
             EXPECT_EQ(fat16_fs_type(b), "FAT16   ");
         }},
        {"FAT16 of 65536 sectors with one table", fat(2, 1, 0xF0), 4, (65536ull << 32) | 250,
         64 | 512u << 16, 1,
         [](const uint8_t* b) {
             // 65536 does not fit in 16 bits, so it goes to the 32-bit field and the 16-bit one is
             // 0.
             EXPECT_EQ(fat_total_sectors16(b), 0);
             EXPECT_EQ(fat_total_sectors32(b), 65536u);
             EXPECT_EQ(fat_number_of_fats(b), 1);
             EXPECT_EQ(boot_media_descriptor(b), 0xF0);
             EXPECT_EQ(boot_sectors_per_cluster(b), 64);
         }},
        {"FAT32 on a disk of 4096-byte sectors", fat(3, 2, 0xF8), 32, (1000000ull << 32) | 1000,
         8 | 5ull << 32, 8,
         [](const uint8_t* b) {
             // Bytes per sector is unit * 512 = 8 * 512 = 4096.
             EXPECT_EQ(boot_bytes_per_sector(b), 4096);
             EXPECT_EQ(fat32_sectors_per_fat(b), 1000u);
             EXPECT_EQ(fat_reserved_sectors(b), 32);
             EXPECT_EQ(fat_total_sectors32(b), 1000000u);
             EXPECT_EQ(fat_total_sectors16(b), 0);
             EXPECT_EQ(fat_sectors_per_fat16(b), 0);
             EXPECT_EQ(fat_root_entries(b), 0);
             EXPECT_EQ(boot_sectors_per_cluster(b), 8);
             EXPECT_EQ(fat32_root_cluster(b), 5u);
             // The rest of the 4096-byte sector is left as it was read.
             EXPECT_EQ(b[4095], 0x5A);
         }},
        {"NTFS with 16 sectors per cluster", 4 + kCheck48Confirmed + 16 * 65536, 16000, 80000, 64, 1,
         [](const uint8_t* b) {
             // For NTFS, p1 holds the sectors per cluster from bit 16 (here 16), p2 and p4 are
             // sector numbers that become clusters, and p3 is the volume's sector count.
             EXPECT_EQ(boot_sectors_per_cluster(b), 16);
             EXPECT_EQ(ntfs_clusters_per_index_buffer(b), 1u);
             EXPECT_EQ(ntfs_clusters_per_file_record(b), 0xF6u);
             // p4 of 64 sectors at 16 sectors per cluster is cluster 4.
             EXPECT_EQ(ntfs_mft_cluster(b), 4u);
             // p2 of 16000 sectors at 16 sectors per cluster is cluster 1000.
             EXPECT_EQ(ntfs_mft_mirror_cluster(b), 1000u);
             // The field is one less than p3: 80000 gives 79999, just as the template's 1970175
             // sits one below the FAT templates' 1970176.
             EXPECT_EQ(ntfs_total_sectors(b), 79999u);
             // The serial keeps the template's high half and gets a new low half.
             EXPECT_EQ(ntfs_volume_serial(b) >> 32, 0x3E660D3Eu);
             EXPECT_NE(static_cast<uint32_t>(ntfs_volume_serial(b)), 0x660CF883u);
         }},
        {"NTFS with 1 sector per cluster", 4 + kCheck48Confirmed + 1 * 65536, 16000, 80000, 64, 1,
         [](const uint8_t* b) {
             // At one sector per cluster the index buffer and file record sizes become 8 and 2
             // clusters, and the MFT cluster equals the sector, 64.
             EXPECT_EQ(ntfs_clusters_per_index_buffer(b), 8u);
             EXPECT_EQ(ntfs_clusters_per_file_record(b), 2u);
             EXPECT_EQ(ntfs_mft_cluster(b), 64u);
         }},
        {"NTFS with no sectors per cluster takes 1", 4 + kCheck48Confirmed, 16000, 80000, 64, 1,
         [](const uint8_t* b) {
             // Zero sectors per cluster is taken as 1, so the mirror cluster is p2 unchanged,
             // 16000.
             EXPECT_EQ(boot_sectors_per_cluster(b), 1);
             EXPECT_EQ(ntfs_mft_mirror_cluster(b), 16000u);
         }},
        {"an unknown kind leaves the sector as it was", 9, 1, 2, 3, 1,
         [](const uint8_t* b) { EXPECT_EQ(b[0], 0x5A); EXPECT_EQ(b[511], 0x5A); }},
    };
    // Every buffer starts as 0x5A, so bytes the builder leaves alone stay visible; an empty
    // returned string means success.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> sector(c.unit * 512, 0x5A);
        EXPECT_EQ(rebuild_build_sector(*s, c.p1, c.p2, c.p3, c.p4, c.unit, sector.data()), "");
        c.expect(sector.data());
    }

    // Parameters without the volume's confirmation are not a geometry to write.
    const uint64_t unconfirmed[][4] = {
        {1, 1, 0, 0}, {2, 4, (65535ull << 32) | 250, 4}, {3, 32, (1000000ull << 32) | 1000, 8},
        {4 + 16 * 65536, 16000, 80000, 64}, {fat(2, 2, 0xF8) & ~kCheck48Confirmed, 4, 1, 4},
    };
    // Each parameter set lacks kCheck48Confirmed, the last being an otherwise valid FAT16 value
    // with the flag cleared; the builder must refuse and leave the buffer untouched.
    for (const auto& p : unconfirmed) {
        SCOPED_TRACE(p[0]);
        std::vector<uint8_t> sector(512, 0x5A);
        EXPECT_EQ(rebuild_build_sector(*s, p[0], p[1], p[2], p[3], 1, sector.data()),
                  "the layout of the volume could not be confirmed.");
        EXPECT_EQ(sector, std::vector<uint8_t>(512, 0x5A));
    }

    // Each rebuilt sector gets a serial of its own.
    EXPECT_NE(serial_generate(*s), serial_generate(*s));
}

// A FAT volume whose boot sector was wiped is rebuilt from what the boot-sector search found in
// its tables (FAT32 from its backup boot sector); the file system's own checker and mtools read
// it again.
TEST(BootSectorRebuild, FatVolumeRebuiltFromItsTablesPassesTheCheckers) {
    // type is the table's partition type, record_type and fs_kind the values the partition record
    // must end with, and serial_at the volume serial's offset in that layout.
    struct Case {
        const char* kind;
        uint32_t sectors;
        uint8_t type, record_type, fs_kind;
        size_t serial_at;
    };
    const Case cases[] = {
        {"fat16", 40960, 0x06, 6, 2, 39},
        {"fat32", 131072, 0x0C, 11, 3, 67},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        OpenDisk d;
        // The image holds 2048 sectors before the volume and 2048 after it.
        make_sparse_file(d.path, (2048ull + c.sectors + 2048) * 512);
        sfdisk_write(d.path, "label: dos\nstart=2048, size=" + std::to_string(c.sectors) +
                                 ", type=" + text_format("%x", c.type) + "\n");
        make_fs_at(d.path, 2048, c.sectors, c.kind);
        const std::string note = d.env.file("note.txt");
        write_file_bytes(note, {'k', 'e', 'e', 'p', '\n'});
        // The one file the checkers must still find after the rebuild.
        fat_copy_in(d.path, 2048, note, "KEEPME.TXT");
        // The boot sector as mkfs.fat wrote it, kept before it is wiped.
        const std::vector<uint8_t> original = read_sectors(d.path, 2048, 1);
        overwrite_sector(d.path, 2048, kZeroSector);

        d.open();
        d.add_partition(2048, c.sectors, c.type);
        log_enable(*d.s);
        // The search must yield exactly one result, which the rebuild below addresses as index 0.
        boot_sector_search(*d.s, 2048);
        ASSERT_EQ(results_count(*d.s), 1u);
        const std::string rbk = d.env.file("rebuild.RBK");
        RollbackFile rollback;
        // The rollback file is created before the rebuild so the before-image of the boot sector
        // can be saved.
        ASSERT_TRUE(rollback_create(*d.s, rollback, rbk, *d.s->device.handle, 0));

        const RebuildOutcome o = rebuild_boot_sector(*d.s, 0, &rollback);
        rollback_close(rollback);
        EXPECT_TRUE(o.device_ready);
        EXPECT_TRUE(o.written);
        EXPECT_TRUE(o.verified) << o.failure_reason;
        EXPECT_EQ(o.boot_sector_repairs, 1);
        EXPECT_EQ(o.partitions_online, 1);
        EXPECT_EQ(o.not_fixed, 0);
        // A successful rebuild asks for a restart.
        EXPECT_TRUE(o.restart_needed);

        const DiagnosticResult r = results_snapshot(*d.s)[0];
        EXPECT_TRUE(r.repaired);
        EXPECT_FALSE(r.repair_failed);
        // Severity drops to 1 once repaired; the failure test shows it staying at 4 otherwise.
        EXPECT_EQ(r.severity, 1u);
        EXPECT_EQ(r.detail, kNoBootSector);
        const PartitionRecord& p = d.s->partitions[1];
        EXPECT_TRUE(p.online);
        // The partition record takes the type and kind the case lists once the volume comes back
        // online.
        EXPECT_EQ(p.type, c.record_type);
        EXPECT_EQ(p.fs_kind, c.fs_kind);

        // FAT16: the template with the geometry mkfs.fat chose, the partition's start as hidden
        // sectors and a fresh serial. FAT32: its backup boot sector, as it was.
        const std::vector<uint8_t> disk = read_sectors(d.path, 2048, 1);
        // FAT32 is rebuilt from its backup boot sector, so the whole sector must equal the
        // original.
        if (c.fs_kind == 3) {
            EXPECT_EQ(disk, original);
        } else {
            // The FAT16 expectation: the template with sectors per cluster (13), reserved (14),
            // sectors per FAT (22) and the 16-bit total (19) taken from mkfs.fat, the 32-bit total
            // cleared, hidden sectors (28) set to the partition start 2048, and the random serial
            // copied from the disk.
            SectorImage expected = boot_template(c.fs_kind);
            uint8_t* e = expected.data();
            e[13] = original[13];
            std::memcpy(e + 14, original.data() + 14, 2);
            std::memcpy(e + 22, original.data() + 22, 2);
            put_le32(e + 32, 0);
            put_le16(e + 19, static_cast<uint16_t>(c.sectors));
            put_le32(e + 28, 2048);
            std::memcpy(e + c.serial_at, disk.data() + c.serial_at, 4);
            EXPECT_EQ(disk, std::vector<uint8_t>(expected.begin(), expected.end()));
            EXPECT_NE(le32(disk.data() + c.serial_at),
                      le32(boot_template(c.fs_kind).data() + c.serial_at));
        }

        // One pair at sector 2048 tagged 48, holding the wiped sector before and the rebuilt one
        // after.
        std::vector<RollbackPair> pairs;
        const auto images = pairs_of(rbk, &pairs);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(pairs[0].sector, 2048u);
        EXPECT_EQ(pairs[0].tag, 48);
        EXPECT_EQ(images[0].first, kZeroSector);
        EXPECT_EQ(images[0].second, disk);

        const std::string volume = d.env.file("volume.img");
        write_file_bytes(volume, read_sectors(d.path, 2048, c.sectors));
        // -n makes fsck.fat only check, and "1 files" shows the directory still reaches
        // KEEPME.TXT.
        const ToolRun fsck = run_tool({"fsck.fat", "-n", volume});
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        EXPECT_NE(fsck.output.find("1 files"), std::string::npos) << fsck.output;
        // The image@@offset form points mtools at the volume at byte 2048 * 512 of the disk.
        const ToolRun mdir =
            run_tool({"mdir", "-b", "-i", d.path + "@@" + std::to_string(2048 * 512), "::"});
        EXPECT_EQ(mdir.status, 0) << mdir.output;
        EXPECT_NE(mdir.output.find("KEEPME.TXT"), std::string::npos) << mdir.output;
    }
}

// An NTFS volume whose boot sector is gone gets its backup back byte for byte; with the backup
// gone too, the template with the master file table's place found by the search, written to
// the backup place as well.
TEST(BootSectorRebuild, NtfsBootSectorFromItsBackupOrTheTemplate) {
    constexpr uint32_t kSectors = 40960;
    OpenDisk d;
    make_sparse_file(d.path, (2048ull + kSectors + 2048) * 512);
    sfdisk_write(d.path, "label: dos\nstart=2048, size=" + std::to_string(kSectors) + ", type=7\n");
    make_fs_at(d.path, 2048, kSectors, "ntfs");
    const std::vector<uint8_t> boot = read_sectors(d.path, 2048, 1);
    // The backup's place is the partition start plus the total-sectors field of the freshly made
    // boot sector.
    const uint64_t backup = 2048 + ntfs_total_sectors(boot.data());

    // Both passes use the same image, so the second starts from the disk the first restored and
    // wipes it again.
    for (bool backup_gone : {false, true}) {
        SCOPED_TRACE(backup_gone ? "both gone" : "backup intact");
        overwrite_sector(d.path, 2048, kZeroSector);
        if (backup_gone) overwrite_sector(d.path, backup, kZeroSector);
        // The disk is opened again on each pass so the search sees the freshly wiped sectors.
        d.open();
        d.add_partition(2048, kSectors, 0x07);
        boot_sector_search(*d.s, 2048);
        auto results = results_snapshot(*d.s);
        ASSERT_EQ(results.size(), 1u);
        // parameter2 carries the backup marker only while the backup survives.
        EXPECT_EQ(results[0].parameter2 == kNtfsBackupMarker, !backup_gone);

        const std::string rbk = d.env.file(backup_gone ? "template.RBK" : "backup.RBK");
        RollbackFile rollback;
        ASSERT_TRUE(rollback_create(*d.s, rollback, rbk, *d.s->device.handle, 0));
        const RebuildOutcome o = rebuild_boot_sector(*d.s, 0, &rollback);
        rollback_close(rollback);
        EXPECT_TRUE(o.verified) << o.failure_reason;
        EXPECT_EQ(d.s->partitions[1].fs_kind, 4);
        EXPECT_EQ(d.s->partitions[1].type, 7);
        const std::vector<uint8_t> disk = read_sectors(d.path, 2048, 1);
        if (!backup_gone) {
            EXPECT_EQ(disk, boot);
        } else {
            // The template path is checked field by field, since it cannot match mkfs's sector
            // byte for byte.
            EXPECT_EQ(ntfs_mft_cluster(disk.data()), ntfs_mft_cluster(boot.data()));
            EXPECT_EQ(ntfs_mft_mirror_cluster(disk.data()), ntfs_mft_mirror_cluster(boot.data()));
            EXPECT_EQ(boot_sectors_per_cluster(disk.data()), boot_sectors_per_cluster(boot.data()));
            EXPECT_EQ(ntfs_total_sectors(disk.data()), ntfs_total_sectors(boot.data()));
            // The backup place gets the new sector too, each write as a change pair of its own.
            EXPECT_EQ(read_sectors(d.path, backup, 1), disk);
        }
        std::vector<RollbackPair> pairs;
        const auto images = pairs_of(rbk, &pairs);
        // With the backup gone there are two pairs, the boot sector first and then the backup
        // place, each tagged 48.
        ASSERT_EQ(images.size(), backup_gone ? 2u : 1u);
        EXPECT_EQ(pairs[0].sector, 2048u);
        EXPECT_EQ(images[0].first, kZeroSector);
        EXPECT_EQ(images[0].second, disk);
        if (backup_gone) {
            EXPECT_EQ(pairs[1].sector, backup);
            EXPECT_EQ(pairs[1].tag, 48);
            EXPECT_EQ(images[1].first, kZeroSector);
            EXPECT_EQ(images[1].second, disk);
        }
        const std::string volume = d.env.file("volume.img");
        write_file_bytes(volume, read_sectors(d.path, 2048, kSectors));
        // -n makes ntfsfix only check the volume.
        const ToolRun check = run_tool({"ntfsfix", "-n", volume});
        EXPECT_EQ(check.status, 0) << check.output;
    }
}

// A master boot record gets our loader in front of its partition table, which stays.
TEST(BootSectorRebuild, MasterBootRecordCodeKeepsThePartitionTable) {
    SyntheticDisk disk(8192);
    // The code area is filled with 0x77 so any code byte the rebuild leaves unwritten would show.
    std::memset(disk.sector(0), 0x77, 446);
    disk.mbr_entry(0, 0, 0x06, 2048, 4096, true);
    disk.mbr_entry(0, 1, 0x07, 6144, 2000);
    // Bytes 446 to 509 are the four table entries that must survive the rebuild.
    const std::vector<uint8_t> table(disk.sector(0) + 446, disk.sector(0) + 510);
    OpenDisk d;
    d.open(in_memory(disk));
    // A record at sector 0 with p1 of 5 is the case this test expects to take the
    // master-boot-record path.
    const size_t index = record_48(*d.s, 0, 5, 0, 0, 0);

    // No rollback file: the rebuild runs with a null rollback.
    const RebuildOutcome o = rebuild_boot_sector(*d.s, index, nullptr);
    EXPECT_TRUE(o.verified) << o.failure_reason;
    EXPECT_EQ(o.partition_table_repairs, 1);
    EXPECT_EQ(o.boot_sector_repairs, 0);
    EXPECT_EQ(o.partitions_online, 1);
    const uint8_t* b = d.fault->bytes.data();
    EXPECT_EQ(std::memcmp(b, kMbrBootCode, kMbrCodeSize), 0);
    // These four bytes come from the code copy, as the template test showed.
    EXPECT_EQ(text_at(b, 440, 4), "\xCB\xCA\xCB\xCA");
    EXPECT_EQ(std::vector<uint8_t>(b + 446, b + 510), table);
    EXPECT_EQ(b[510], 0x55);
    EXPECT_EQ(b[511], 0xAA);
}

// The rebuild writes through the volume device that starts at the sector and shows the same
// first sector, and through the disk when none does.
TEST(BootSectorRebuild, WritesThroughTheMatchingVolume) {
    SyntheticDisk disk(8192);
    disk.mbr_entry(0, 0, 0x06, 2048, 4096);
    std::memset(disk.sector(2048), 0x33, 512);
    // letter goes to the partition record, volume_fill fills the volume file, and volume_start is
    // where the machine says the volume begins.
    struct Case {
        const char* name;
        uint8_t letter;
        uint8_t volume_fill;
        uint64_t volume_start;
        bool through_volume;
    };
    // Only the first case passes all three tests: a letter (matched regardless of case), the same
    // first sector and the same start; the others each fail one and go to the disk.
    const Case cases[] = {
        {"matching volume", 'v', 0x33, 2048, true},
        {"volume showing other bytes", 'V', 0x44, 2048, false},
        {"no letter", 0, 0x33, 2048, false},
        {"same bytes, but the volume starts elsewhere", 'V', 0x33, 4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenDisk d;
        d.open(in_memory(disk));
        const std::string volume = d.env.file("volume.img");
        write_file_bytes(volume, std::vector<uint8_t>(4096 * 512, c.volume_fill));
        MachineVolume v;
        v.letter = 'V';
        v.where.path = volume;
        v.disk = 0;
        v.partition = 1;
        v.first_sector = c.volume_start;
        d.s->machine.volumes.push_back(v);
        d.add_partition(2048, 4096, 0x06, c.letter);
        // A confirmed FAT12 geometry: 1 reserved sector, 4096 total, 9 per FAT, 1 per cluster, 224
        // root entries.
        const size_t index = record_48(*d.s, 2048, fat(1, 2, 0xF0), 1, (4096ull << 32) | 9,
                                       1 | 224u << 16);

        const RebuildOutcome o = rebuild_boot_sector(*d.s, index, nullptr);
        EXPECT_TRUE(o.written);
        const std::vector<uint8_t> on_volume = read_sectors(volume, 0, 1);
        const std::vector<uint8_t> on_disk(d.fault->bytes.begin() + 2048 * 512,
                                           d.fault->bytes.begin() + 2049 * 512);
        const std::vector<uint8_t>& written = c.through_volume ? on_volume : on_disk;
        const std::vector<uint8_t>& untouched = c.through_volume ? on_disk : on_volume;
        // The OEM name at byte 3 is the FAT12 template's, showing where the write went.
        EXPECT_EQ(text_at(written.data(), 3, 8), "MSWIN4.1");
        // The other copy keeps its fill at byte 3.
        EXPECT_EQ(untouched[3], c.through_volume ? 0x33 : c.volume_fill);
    }
}

// Two partitions whose boot sectors are the same bytes are two volumes with two letters, and
// the rebuild of the second one lands on the second one only, through its own volume or the
// disk, even when its record still carries the first one's letter. The rollback file holds
// the second one's sector, and undoing it gives back the disk byte for byte.
TEST(BootSectorRebuild, CopiedBootSectorNeverSendsTheWriteToTheOtherPartition) {
    // The second pass gives partition 2 the letter of partition 1, so a match by letter alone
    // would write to the wrong partition.
    const char stale_letters[] = {0, 'C'};
    for (const char stale : stale_letters) {
        SCOPED_TRACE(stale ? "record 2 still says C:" : "letters as the layout gives them");
        TestEnv env;
        const std::string image = env.file("disk.img");
        const std::string rbk = env.file("rebuild.RBK");
        make_twin_boot_disk(image);
        const std::vector<uint8_t> original = read_file_bytes(image);
        const std::vector<uint8_t> first_boot = read_sectors(image, kTwinFirst, 1);
        // The test relies on both boot sectors being identical bytes from the start.
        ASSERT_EQ(read_sectors(image, kTwinSecond, 1), first_boot);

        auto s = env.session({{image, false, false}});
        log_enable(*s);
        s->main.selected_drive_text = "Disk 0";
        // The layout gives three records, with the two partitions at indexes 1 and 2.
        ASSERT_TRUE(layout_build(*s, "Disk 0", false));
        ASSERT_EQ(s->partitions.size(), 3u);
        EXPECT_EQ(s->partitions[1].drive_letter, 'C');
        EXPECT_EQ(s->partitions[2].drive_letter, 'D');
        if (stale) s->partitions[2].drive_letter = static_cast<uint8_t>(stale);
        ASSERT_TRUE(open_selected_drive(*s, "Disk 0"));
        // The transfer unit is probed before writing, as a real session does.
        s->device.transfer_unit = transfer_unit_probe(*s, *s->device.handle);

        const uint8_t* b = first_boot.data();
        // The total comes from the 16-bit field at 19, or from the 32-bit field at 32 when that is
        // 0.
        const uint64_t total = le16(b + 19) != 0 ? le16(b + 19) : le32(b + 32);
        // A confirmed FAT16 geometry read from the boot sector itself: FATs (16), media (21),
        // reserved (14), sectors per FAT (22), sectors per cluster (13) and root entries (17).
        const size_t index =
            record_48(*s, kTwinSecond, fat(2, b[16], b[21]), le16(b + 14),
                      le16(b + 22) | total << 32, b[13] | uint64_t{le16(b + 17)} << 16);
        RollbackFile rollback;
        ASSERT_TRUE(rollback_create(*s, rollback, rbk, *s->device.handle, 0));
        const RebuildOutcome o = rebuild_boot_sector(*s, index, &rollback);
        rollback_close(rollback);
        // The device is closed before the image file is read back.
        device_close(s->device.handle);
        ASSERT_TRUE(o.written);

        std::vector<uint8_t> expected = original;
        const std::vector<uint8_t> second = read_sectors(image, kTwinSecond, 1);
        // MSDOS5.0 is the FAT16 template's OEM name, so its presence proves the rebuilt sector
        // landed at the second partition.
        EXPECT_EQ(text_at(second.data(), 3, 8), "MSDOS5.0") << "the rebuilt sector is not there";
        // The expected image is the original with only the second boot sector replaced.
        std::copy(second.begin(), second.end(), expected.begin() + kTwinSecond * 512);
        EXPECT_EQ(read_file_bytes(image), expected) << "a sector other than the rebuilt one changed";

        std::vector<RollbackPair> pairs;
        const auto images = pairs_of(rbk, &pairs);
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_EQ(pairs[0].sector, kTwinSecond);
        // The before-image is the second partition's old sector, which equals the first
        // partition's boot sector.
        EXPECT_EQ(images[0].first, first_boot);
        EXPECT_EQ(images[0].second, second);

        // The stubbed UI picks the file and answers yes, so the rollback command undoes the single
        // pair.
        env.ui.file_choices.push_back(rbk);
        env.ui.answer(Answer::yes);
        const RollbackOutcome undo = rollback_command(*s);
        EXPECT_EQ(undo.applied, 1);
        EXPECT_EQ(read_file_bytes(image), original) << "the undo is not exact";
    }
}

// Rebuilds that cannot be made, or made good: nothing is written unsaved, and nothing that
// failed is reported as repaired.
TEST(BootSectorRebuild, FailuresAreReportedAndLeaveNoUnsavedChange) {
    // A FAT16 sector whose tables are not where the parameters put them.
    const uint64_t p3 = (40960ull << 32) | 100;
    const uint64_t confirmed = fat(2, 2, 0xF8);
    // The %s takes the failure reason; the whole tail is appended to the result's detail.
    const std::string detail_tail =
        "\r\nRecovery Report - Error could not be repaired because %s The error requires a "
        "manual repair.";
    // close_rollback closes the file before the rebuild so the before-image cannot be saved; pairs
    // is both the expected disk writes and the pairs in the file.
    struct Case {
        const char* name;
        std::function<void(FaultDisk&)> fault;
        uint64_t p1;
        bool close_rollback;
        bool ready, rollback_failed, written, repaired;
        const char* reason;  // empty: no recovery report
        int pairs;
    };
    // Only the first two cases reach the write: with an all-zero disk past the 0x61 sector,
    // verification finds no FAT at the place the parameters give, and fail_writes makes the write
    // itself fail after its pair was saved.
    const Case cases[] = {
        {"verification fails", [](FaultDisk&) {}, confirmed, false, true, false, true, true,
         "the boot sector does not correctly link to a valid file allocation table.", 1},
        {"the write fails", [](FaultDisk& f) { f.fail_writes = true; }, confirmed, false, true,
         false, false, true, "the new boot sector could not be written to the disk.", 1},
        {"4096-byte sectors", [](FaultDisk& f) { f.min_transfer_sectors = 8; }, confirmed, false,
         true, false, false, true, "the sector may not be written on this drive.", 0},
        {"the layout was not confirmed", [](FaultDisk&) {}, 2, false, true, false, false, true,
         "the layout of the volume could not be confirmed.", 0},
        {"the before-image cannot be saved", [](FaultDisk&) {}, confirmed, true, true, true,
         false, false, "", 0},
        {"the sector cannot be read", [](FaultDisk& f) { f.bad_sectors = {{2048, 2048}}; },
         confirmed, false, false, false, false, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sector 2048 holds 0x61 so it is clear whether it was ever overwritten.
        auto fault = FaultDisk::of_size(50000);
        std::memset(fault->bytes.data() + 2048 * 512, 0x61, 512);
        c.fault(*fault);
        OpenDisk d;
        d.open(fault);
        d.add_partition(2048, 40960, 0x06);
        log_enable(*d.s);
        const size_t index = record_48(*d.s, 2048, c.p1, 4, p3, 4 | 512u << 16);
        const std::string rbk = d.env.file("fail.RBK");
        RollbackFile rollback;
        ASSERT_TRUE(rollback_create(*d.s, rollback, rbk, *d.s->device.handle, 0));
        if (c.close_rollback) rollback_close(rollback);
        // The counter is reset after setup so it counts only the rebuild's disk writes.
        fault->writes = 0;

        const RebuildOutcome o = rebuild_boot_sector(*d.s, index, &rollback);
        rollback_close(rollback);
        EXPECT_EQ(o.device_ready, c.ready);
        EXPECT_EQ(o.rollback_failed, c.rollback_failed);
        EXPECT_EQ(o.written, c.written);
        EXPECT_EQ(o.repaired, c.repaired);
        // No case may claim a verified rebuild.
        EXPECT_FALSE(o.verified);
        EXPECT_EQ(o.boot_sector_repairs, 0);
        EXPECT_EQ(o.partitions_online, 0);
        EXPECT_FALSE(o.restart_needed);
        EXPECT_EQ(o.failure_reason, c.reason);
        // Only the 4096-byte refusal carries the drive-sector explanation.
        const bool guarded =
            std::string(c.reason) == "the sector may not be written on this drive.";
        EXPECT_EQ(o.refusal.rfind("This drive has logical sectors of 4096 bytes.", 0) == 0,
                  guarded)
            << o.refusal;
        // not_fixed counts the repair only when one was attempted and failed.
        EXPECT_EQ(o.not_fixed, c.repaired ? 1 : 0);
        // A failed write still counts as one attempt, so both attempted cases show a single write.
        EXPECT_EQ(fault->writes, c.pairs);
        const std::vector<uint8_t> on_disk(fault->bytes.begin() + 2048 * 512,
                                           fault->bytes.begin() + 2049 * 512);
        // The sector keeps its 0x61 bytes exactly when nothing was written.
        EXPECT_EQ(on_disk == std::vector<uint8_t>(512, 0x61), !c.written);

        const DiagnosticResult r = results_snapshot(*d.s)[index];
        EXPECT_EQ(r.repaired, c.repaired);
        // An attempted repair that failed is marked both repaired and repair_failed.
        EXPECT_EQ(r.repair_failed, c.repaired);
        // A failed rebuild leaves the severity at 4.
        EXPECT_EQ(r.severity, 4u);
        EXPECT_FALSE(d.s->partitions[1].online);
        // Cases without a reason add no report, so the detail stays as recorded.
        const std::string report = *c.reason ? text_format(detail_tail.c_str(), c.reason) : "";
        EXPECT_EQ(r.detail, kNoBootSector + report);
        const std::string log = log_text(*d.s);
        if (*c.reason) {
            // The log line holds the report without its leading CRLF, after a space and ending in
            // CRLF.
            EXPECT_NE(log.find(" " + report.substr(2) + "\r\n"), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("Recovery Report"), std::string::npos);
        }

        // A pair is in the file only when a write was attempted after its before-image was saved.
        EXPECT_EQ(pairs_of(rbk).size(), size_t(c.pairs));
    }
}
