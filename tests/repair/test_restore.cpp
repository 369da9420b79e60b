#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <span>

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

// A restore that cannot be made is refused with its reason before anything is asked: no wizard,
// no rollback file, nothing written, even when other errors are selected with it.
TEST(RestorePartition, RefusalComesBeforeTheWizard) {
    RepairFixture f;
    SyntheticDisk d(120000);
    for (int i = 0; i < 4; ++i) d.mbr_entry(0, i, 0x83, 2048 + 10000 * static_cast<uint32_t>(i), 9000);
    d.sector(0)[446] = 0x12;
    d.save(f.image);
    const std::vector<uint8_t> was = read_file_bytes(f.image);
    f.open();
    f.record(5, 0, 0);
    f.record(31, 60000, 0, 0, 0x06, 9999);
    const RepairOutcome out = f.run();
    EXPECT_FALSE(out.started);
    EXPECT_EQ(f.env.ui.texts().back(), kRestoreTableFullText);
    EXPECT_FALSE(std::filesystem::exists(f.rbk));
    EXPECT_EQ(read_file_bytes(f.image), was);
    EXPECT_FALSE(has(f.log(), "Repair Process Started"));
}

// Restores are planned one after the other: the second deleted logical drive of a chain whose
// extended entry the first brings back is not entered a second time, and both count; the
// extended entry spans the whole chain.
TEST(RestorePartition, ChainBroughtBackByAnEarlierRestoreIsNotEnteredTwice) {
    RepairFixture f;
    SyntheticDisk d(120000);
    // The extended entry is gone; the chain behind 2048 still links the second logical drive.
    d.mbr_entry(2048, 0, 0x06, 2048, 20000);
    d.mbr_entry(2048, 1, 0x05, 28000, 22048);
    d.mbr_entry(30048, 0, 0x07, 1, 20000);
    d.save(f.image);
    f.open();
    remember_table_sector(*f.s, 2048);
    f.record(31, 4096, 0, 0, 0x06, 19999);
    f.record(31, 30049, 0, 0, 0x07, 19999);
    const RepairOutcome out = f.run();
    EXPECT_EQ(out.restored, 2);
    EXPECT_EQ(out.message, "Disk 0  : 2 deleted drives have been recovered.");
    const std::string dump = sfdisk_dump(f.image);
    EXPECT_TRUE(has(dump, "start=        2048, size=       50048, type=5")) << dump;
    EXPECT_TRUE(has(dump, "start=        4096, size=       20000, type=6")) << dump;
    EXPECT_TRUE(has(dump, "start=       30049, size=       20000, type=7")) << dump;
    EXPECT_EQ(run_tool({"sfdisk", "-V", f.image}).status, 0);
    RollbackFile rf;
    ASSERT_EQ(rollback_open(f.rbk, rf), RollbackOpenResult::opened);
    ASSERT_EQ(rf.pairs.size(), 2u);
    EXPECT_EQ(rf.pairs[0].sector, 0u);
    EXPECT_EQ(rf.pairs[1].sector, 2048u);
}

// Writes that never reach the disk leave the partition unlisted when the tables are read back:
// the restore is reported as failed, not as recovered.
TEST(RestorePartition, RestoreNotListedAfterwardsIsReportedFailed) {
    RepairFixture f;
    SyntheticDisk d(20000);
    d.mbr_entry(0, 0, 0x83, 100, 1000);
    d.save(f.image);
    f.open(true);
    auto inner = f.s->machine.opener;
    f.s->machine.opener = [inner](const DeviceLocation& w, OpenMode m, int* e) -> std::unique_ptr<Backend> {
        struct SwallowsWrites final : Backend {
            std::unique_ptr<Backend> in;
            int64_t read_at(uint64_t o, std::span<uint8_t> out) override { return in->read_at(o, out); }
            int64_t write_at(uint64_t, std::span<const uint8_t> data) override {
                return static_cast<int64_t>(data.size());
            }
            std::optional<uint64_t> size_bytes() override { return in->size_bytes(); }
            std::optional<Geometry> geometry() override { return in->geometry(); }
            int lock() override { return in->lock(); }
            void unlock() override { in->unlock(); }
            std::string write_refusal() override { return in->write_refusal(); }
            bool writable() const override { return in->writable(); }
        };
        auto b = inner(w, m, e);
        if (!b) return b;
        auto h = std::make_unique<SwallowsWrites>();
        h->in = std::move(b);
        return h;
    };
    const size_t i = f.record(31, 2048, 0, 0, 0x06, 9999);
    const RepairOutcome out = f.run();
    EXPECT_EQ(out.restored, 0);
    EXPECT_EQ(out.not_fixed, 1);
    EXPECT_EQ(out.summary_line, "Successfully Repaired: Errors: 0 - Not Fixed: 1");
    EXPECT_TRUE(has(out.message, "Disk 0  :  1 error could not be repaired. \r\n")) << out.message;
    EXPECT_TRUE(f.result(i).repair_failed);
    EXPECT_EQ(f.result(i).severity, 4u);
    EXPECT_TRUE(has(f.log(), "Diagnostic check 31 at sector 2048 repair FAILED!\r\n")) << f.log();
    EXPECT_FALSE(has(f.log(), "RESTORED!")) << f.log();
    EXPECT_EQ(f.s->repair_stats.restored_partitions, 0);
}
