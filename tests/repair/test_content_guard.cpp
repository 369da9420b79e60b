#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "repair/repair_support.h"
#include "structures/fat_geometry.h"

using namespace halvora;
using namespace halvora::test;

namespace {

void must(const ToolRun& r) { ASSERT_EQ(r.status, 0) << r.output; }

void mkfs(const std::string& image, uint64_t first, uint64_t sectors, const std::string& bits) {
    must(run_tool({"mkfs.fat", "-F", bits, "--offset=" + std::to_string(first), "-h", std::to_string(first),
                   image, std::to_string(sectors / 2)}));
}

void patch(const std::string& image, uint64_t byte, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> b = read_sectors(image, byte / 512, 1);
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(byte % 512));
    write_sectors(image, byte / 512, b);
}

// Two FAT16 logical drives; the first extended table's link (to the table at 36864) typed 0x01.
void link_typed_fat12(const std::string& image) {
    make_sparse_file(image, 110592ull * 512);
    sfdisk_write(image, "label: dos\nstart=2048, size=106496, type=5\nstart=4096, size=32768, type=6\n"
                        "start=38912, size=32768, type=6\n");
    mkfs(image, 4096, 32768, "16");
    mkfs(image, 38912, 32768, "16");
    patch(image, 2048 * 512 + 446 + 16 + 4, {0x01});
}

// One FAT32 logical drive; its boot sector copied over the extended table, all of it or only
// the code area in front of the entries.
void extended_table_copied(const std::string& image, size_t bytes) {
    make_sparse_file(image, 147456ull * 512);
    sfdisk_write(image, "label: dos\nstart=2048, size=143360, type=5\nstart=4096, size=139264, type=c\n");
    mkfs(image, 4096, 139264, "32");
    std::vector<uint8_t> copy = read_sectors(image, 4096, 1);
    copy.resize(bytes);
    patch(image, 2048 * 512, copy);
}

// A FAT32 volume at 2048 whose entry starts at 2111, or at 2048 as made.
void fat32_entry_at(const std::string& image, bool moved) {
    make_sparse_file(image, 204800ull * 512);
    sfdisk_write(image, "label: dos\nstart=2048, size=140000, type=c\n");
    mkfs(image, 2048, 140000, "32");
    if (moved) patch(image, 446 + 8, {0x3F, 0x08, 0x00, 0x00});
}

// Parameters of check 48 as a confirmed geometry would carry them.
uint64_t confirmed(uint8_t kind) { return kind | kCheck48Confirmed | 2ull << 16 | 0xF8ull << 24; }

}  // namespace

// Results that name a write the disk's contents contradict (as a scan before these rules, or a
// hand-made selection, could leave them) are refused with the reason, and nothing is written.
TEST(ContentGuard, WritesTheDiskContradictsAreRefusedWithTheirReason) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        int32_t code;
        uint64_t sector, p1, p2, p3, p4;
        const char* reason;
    };
    const Case cases[] = {
        {"a boot sector over the extended table a mistyped link points at", link_typed_fat12, 48, 36864,
         confirmed(2), 4, 64ull << 32 | 32768, 4 | 512ull << 16,
         "the sector holds a partition table, which a boot sector would overwrite."},
        {"a boot sector in the extended partition's first sector",
         [](const std::string& i) { extended_table_copied(i, 512); }, 48, 2048, confirmed(3), 32,
         139264ull << 32 | 1077, 1 | 2ull << 32,
         "the sector is where the extended partition keeps its partition table."},
        {"a boot sector inside the tables of a volume that begins 63 sectors before",
         [](const std::string& i) { fat32_entry_at(i, true); }, 48, 2111, confirmed(3), 32,
         139937ull << 32 | 1077, 1 | 2ull << 32,
         "a valid boot sector at sector 2048 still describes the volume that holds this sector; the "
         "partition entry's start is wrong, not the boot sector."},
        {"an extended entry retyped while its table lists the logical drives",
         [](const std::string& i) { extended_table_copied(i, 446); }, 28, 2048, 0, 0, 0x0C, 0x05,
         "the extended partition's first sector holds a partition table that lists its logical drives; "
         "another type would hide them."},
        {"an extended entry retyped for a copy of a boot sector",
         [](const std::string& i) { extended_table_copied(i, 512); }, 28, 2048, 0, 0, 0x0C, 0x05,
         "the boot sector at the extended partition's first sector describes no volume that lies there."},
        {"a volume's entry made a link", [](const std::string& i) { fat32_entry_at(i, false); }, 28, 2048,
         0, 0, 0x05, 0x0C, "the entry does not point at an extended partition table."},
        {"a mistyped link resized to a volume's size", link_typed_fat12, 29, 2048, 2048, 1, 40000, 0,
         "the partition starts with a partition table: its entry links to it and describes no volume."},
        {"an entry moved to a sector that begins no volume",
         [](const std::string& i) { fat32_entry_at(i, true); }, 110, 2111, 0, 0, 2047, 140064,
         "the volume's boot sector no longer lies where the scan found it."},
        {"an entry moved over another partition",
         [](const std::string& i) {
             fat32_entry_at(i, true);
             // A second partition now begins right behind where the entry would end.
             patch(i, 446 + 16, {0, 0, 0, 0, 0x83, 0, 0, 0, 0x00, 0x28, 0x02, 0x00, 0x00, 0x10, 0, 0});
         },
         110, 2111, 0, 0, 2048, 140000 + 2048, "the partition would then overlap another partition or a partition table."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RepairFixture f;
        c.make(f.image);
        const std::vector<uint8_t> before = read_file_bytes(f.image);
        f.open();
        const size_t i = f.record(c.code, c.sector, c.p1, c.p2, c.p3, c.p4);

        const RepairOutcome out = f.run();
        EXPECT_EQ(out.not_fixed, 1);
        const DiagnosticResult r = f.result(i);
        EXPECT_TRUE(r.repair_failed);
        const std::string report = std::string("Recovery Report - Error could not be repaired because ") +
                                   c.reason + " The error requires a manual repair.";
        EXPECT_NE(r.detail.find("\r\n" + report), std::string::npos) << r.detail;
        EXPECT_NE(f.log().find(" " + report + "\r\n"), std::string::npos) << f.log();
        EXPECT_TRUE(f.disk() == before);
    }
}
