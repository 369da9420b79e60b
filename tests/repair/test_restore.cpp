#include <gtest/gtest.h>

#include <cstring>

#include "repair/restore.h"
#include "structures/boot_sector.h"
#include "repair/rollback_file.h"
#include "repair/repair_support.h"

using namespace halvora;
using namespace halvora::test;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string sfdisk_dump(const std::string& image) { return run_tool({"sfdisk", "-d", image}).output; }

}  // namespace

// A primary FAT32 entry deleted by sfdisk comes back with its type and size; the volume is
// clean for fsck.fat, and the rollback file holds the pair with tag 31.
TEST(RestorePartition, DeletedPrimaryFat32ComesBack) {
    RepairFixture f;
    make_sparse_file(f.image, 64ull << 20);
    sfdisk_write(f.image, "start=2048, size=69632, type=c\n");
    make_fs_at(f.image, 2048, 69632, "fat32");
    run_tool({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", "--delete", f.image, "1"});
    f.open();
    f.record(31, 2048, 0, 0, 0x0C, 69631);
    const RepairOutcome out = f.run();
    EXPECT_EQ(out.restored, 1);
    EXPECT_EQ(out.summary_line, "Successfully Repaired: Lost Drives: 1");
    EXPECT_EQ(out.message, "Disk 0  : 1 deleted drive has been recovered.");
    EXPECT_TRUE(has(sfdisk_dump(f.image), "start=        2048, size=       69632, type=c"));
    const std::string vol = f.env.file("vol.img");
    write_file_bytes(vol, read_sectors(f.image, 2048, 69632));
    const ToolRun fsck = run_tool({"fsck.fat", "-n", vol});
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_TRUE(has(f.log(), "Deleted partition detected - Sector 2048 to 71679 - Serial number "));
    RollbackFile rf;
    ASSERT_EQ(rollback_open(f.rbk, rf), RollbackOpenResult::opened);
    ASSERT_EQ(rf.pairs.size(), 1u);
    EXPECT_EQ(rf.pairs[0].tag, 31);
    EXPECT_EQ(rf.pairs[0].sector, 0u);
}

// Behind a known extended table, the partition goes back into the chain as a logical one; the
// master boot record stays as it was.
TEST(RestorePartition, LogicalBehindKnownTable) {
    RepairFixture f;
    SyntheticDisk d(120000);
    d.mbr_entry(0, 0, 0x05, 2048, 100000);
    d.mbr_entry(2048, 0, 0x06, 2048, 20000);
    // The second logical's table is still there; the link to it was deleted.
    d.mbr_entry(30000, 0, 0x06, 2048, 20000);
    d.save(f.image);
    const std::vector<uint8_t> mbr = read_sectors(f.image, 0, 1);
    f.open();
    remember_table_sector(*f.s, 0);
    remember_table_sector(*f.s, 2048);
    remember_table_sector(*f.s, 30000);
    f.record(31, 32048, 0, 667, 0x06, 19999);
    const RepairOutcome out = f.run();
    EXPECT_EQ(out.restored, 1);
    const std::string dump = sfdisk_dump(f.image);
    EXPECT_TRUE(has(dump, "start=        4096, size=       20000, type=6")) << dump;
    EXPECT_TRUE(has(dump, "start=       32048, size=       20000, type=6")) << dump;
    EXPECT_EQ(read_sectors(f.image, 0, 1), mbr);
    const std::vector<uint8_t> ebr = read_sectors(f.image, 2048, 1);
    EXPECT_EQ(ebr[446 + 16 + 4], 0x05);
    EXPECT_EQ(le32(ebr.data() + 446 + 16 + 8), 27952u);
    EXPECT_EQ(le32(ebr.data() + 446 + 16 + 12), 22047u);
}

// Overlapping selections and a partition inside the extended partition that no table serves
// are refused, nothing written.
TEST(RestorePartition, OverlapsAreRefused) {
    RepairFixture f;
    SyntheticDisk d(120000);
    d.mbr_entry(0, 0, 0x05, 2048, 100000);
    d.save(f.image);
    const std::vector<uint8_t> was = read_file_bytes(f.image);
    f.open();
    f.record(31, 50000, 0, 0, 0x06, 1000);
    f.record(31, 50500, 0, 0, 0x06, 1000);
    EXPECT_FALSE(f.run().started);
    EXPECT_EQ(f.env.ui.texts().back(), kRestoreOverlapSelectedText);

    RepairFixture g;
    d.save(g.image);
    g.open();
    g.record(31, 50000, 0, 0, 0x06, 1000);
    g.run();
    EXPECT_EQ(g.env.ui.texts().back(), kRestoreOverlapExistingText);
    EXPECT_EQ(read_file_bytes(g.image), was);
}
