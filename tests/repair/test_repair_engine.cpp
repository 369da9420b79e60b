#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstring>

#include "disk/text.h"
#include "repair/interrupt.h"
#include "repair/repair_engine.h"
#include "repair/rollback_apply.h"
#include "repair/rollback_file.h"
#include "repair/repair_support.h"

using namespace halvora;
using namespace halvora::test;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A 2 MiB disk: a FAT32 boot sector at 2048 in entry 0, an NTFS-typed entry 1 at 3000.
SyntheticDisk small_disk() {
    SyntheticDisk d(4096);
    d.mbr_entry(0, 0, 0x0C, 2048, 900);
    d.mbr_entry(0, 1, 0x07, 3000, 1000);
    uint8_t* b = d.sector(2048);
    std::memcpy(b + 3, "MSWIN4.1", 8);
    d.put16(2048 * 512 + 11, 512);
    std::memcpy(b + 82, "FAT32   ", 8);
    d.put32(2048 * 512 + 67, 0x11112222);
    b[510] = 0x55;
    b[511] = 0xAA;
    return d;
}

// Bytes of the disk that differ from `was`.
std::vector<size_t> changed(const std::vector<uint8_t>& was, const std::vector<uint8_t>& now) {
    std::vector<size_t> out;
    for (size_t i = 0; i < was.size(); ++i)
        if (was[i] != now[i]) out.push_back(i);
    return out;
}

}  // namespace

// Each field repair changes exactly the bytes its row names, and is undone byte for byte.
TEST(RepairEngine, FieldRepairsChangeOnlyTheirBytes) {
    struct Case {
        const char* name;
        int32_t code;
        uint64_t sector, p1, p2, p3;
        std::function<void(SyntheticDisk&)> damage;
        std::vector<size_t> bytes;  // every byte the repair changes
        std::string status;
    };
    const Case cases[] = {
        {"boot indicator of entry 2", 5, 0, 2, 0, 0,
         [](SyntheticDisk& d) { d.mbr_entry(0, 2, 0x83, 5000, 10); d.sector(0)[478] = 0x12; }, {478},
         "Successfully Repaired: Errors: 1"},
        {"entry past the disk end", 11, 0, 1, 1096, 0,
         [](SyntheticDisk& d) { d.put32(462 + 12, 9000); std::memset(d.sector(0) + 463, 0x11, 3); std::memset(d.sector(0) + 467, 0x22, 3); },
         {463, 464, 465, 467, 468, 469, 474, 475}, "Successfully Repaired: Errors: 1"},
        {"bytes per sector", 32, 2048, 512, 0, 0, [](SyntheticDisk& d) { d.put16(2048 * 512 + 11, 1024); },
         {2048 * 512 + 12}, "Successfully Repaired: Errors: 1"},
        {"duplicate FAT32 serial", 45, 2048, 0xCAFEF00D, 67, 0x11112222, [](SyntheticDisk&) {},
         {2048 * 512 + 67, 2048 * 512 + 68, 2048 * 512 + 69, 2048 * 512 + 70}, "Successfully Repaired: Errors: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepairFixture f;
        SyntheticDisk d = small_disk();
        c.damage(d);
        d.save(f.image);
        const std::vector<uint8_t> before = read_file_bytes(f.image);
        f.open();
        const size_t i = f.record(c.code, c.sector, c.p1, c.p2, c.p3);
        const RepairOutcome out = f.run();
        ASSERT_TRUE(out.started);
        EXPECT_EQ(changed(before, f.disk()), c.bytes);
        EXPECT_EQ(out.summary_line, c.status);
        EXPECT_TRUE(f.result(i).repaired);
        EXPECT_EQ(f.result(i).severity, 1u);
        EXPECT_TRUE(has(f.log(), text_format("Diagnostic check %i at sector %llu REPAIRED!\r\n", c.code,
                                             static_cast<unsigned long long>(c.sector))))
            << f.log();

        // The rollback file holds the pair with the check code as tag, and undoes it.
        RollbackFile rf;
        ASSERT_EQ(rollback_open(f.rbk, rf), RollbackOpenResult::opened);
        ASSERT_EQ(rf.pairs.size(), 1u);
        EXPECT_EQ(rf.pairs[0].tag, c.code);
        f.env.ui.file_choices.push_back(f.rbk);
        f.env.ui.answer(Answer::yes);
        RollbackPages pages;
        pages.may_restart = false;
        pages.choose_file = [&](Session&, const std::string&) { return std::optional<std::string>(f.rbk); };
        const RollbackOutcome undo = rollback_command(*f.s, pages);
        EXPECT_TRUE(undo.completed);
        EXPECT_EQ(read_file_bytes(f.image), before);
    }
}

// A repair killed once it has written keeps its lines in the event log file: the log is not
// left for the exit to write, and a killed run never reaches its exit.
TEST(RepairEngine, AKilledRepairsLinesAreInTheLogFile) {
    RepairFixture f;
    SyntheticDisk d = small_disk();
    d.mbr_entry(0, 2, 0x83, 5000, 10);
    d.sector(0)[478] = 0x12;
    d.save(f.image);
    f.open();
    f.record(5, 0, 2);
    Session* s = f.s.get();
    // Killed at the first read after the repair logged its change (the engine reads the disk
    // again to refresh the rollback file's header and the partition list).
    s->machine.opener = read_hooked_opener({}, {[s](size_t) {
                                                    if (log_text(*s).find("REPAIRED!") != std::string::npos)
                                                        ::raise(SIGKILL);
                                                },
                                                {}});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        f.run();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run was not killed";
    EXPECT_EQ(read_file_bytes(f.image)[478], 0x00) << "the repair was written before the kill";

    const std::vector<uint8_t> file = read_file_bytes(log_file_path(*s));
    const std::string logged(file.begin(), file.end());
    EXPECT_EQ(logged.rfind(log_text(*s), 0), 0u) << "the lines before the run stay as they were";
    const std::string stamp = "March 7, 09:05:03 - ";
    EXPECT_NE(logged.find(stamp + "\r\n" + stamp + "Repair Process Started\r\n"), std::string::npos)
        << logged;
    EXPECT_NE(logged.find(stamp + "Diagnostic check 5 at sector 0 REPAIRED!\r\n"), std::string::npos)
        << logged;
}

// Check 6 marks the first used entry that is not an extended link; with none, it says why.
TEST(RepairEngine, NoBootablePartitionMarksFirstRealEntry) {
    RepairFixture f;
    SyntheticDisk d(4096);
    d.mbr_entry(0, 0, 0x05, 100, 50);
    d.mbr_entry(0, 1, 0x83, 200, 50);
    d.save(f.image);
    f.open();
    f.record(6, 0, 0);
    EXPECT_TRUE(f.run().started);
    std::vector<uint8_t> b = f.disk();
    EXPECT_EQ(b[446], 0);
    EXPECT_EQ(b[462], 0x80);

    RepairFixture g;
    SyntheticDisk e(4096);
    e.mbr_entry(0, 0, 0x05, 100, 50);
    e.save(g.image);
    const std::vector<uint8_t> was = read_file_bytes(g.image);
    g.open();
    const size_t i = g.record(6, 0, 0);
    const RepairOutcome out = g.run();
    EXPECT_EQ(read_file_bytes(g.image), was);
    EXPECT_TRUE(g.result(i).repair_failed);
    EXPECT_EQ(out.not_fixed, 1);
    EXPECT_EQ(out.summary_line, "Successfully Repaired: Errors: 0 - Not Fixed: 1");
    EXPECT_TRUE(has(g.log(), "Recovery Report - Error could not be repaired because the master boot record "
                             "holds no partition that can be marked bootable. The error requires a manual repair."));
    EXPECT_TRUE(has(g.log(), "Diagnostic check 6 at sector 0 repair FAILED!\r\n"));
    EXPECT_TRUE(has(out.message, "Disk 0  :  1 error could not be repaired. \r\nIt is recommended"));
}

// Check 29 takes the boot sector's size only when it stays on the disk and before the next
// partition.
TEST(RepairEngine, SizeFromBootSectorMustFit) {
    for (uint64_t size : {900ull, 953ull, 952ull}) {
        SCOPED_TRACE(size);
        RepairFixture f;
        small_disk().save(f.image);
        const std::vector<uint8_t> was = read_file_bytes(f.image);
        f.open();
        PartitionRecord next;
        next.start = 3000;
        next.end = 3999;
        f.s->partitions = {PartitionRecord{}, next};
        f.s->device.highest_sector = 4095;
        const size_t i = f.record(29, 2048, 0, 0, size);
        f.run();
        const bool fits = 2048 + size - 1 < 3000;
        EXPECT_EQ(f.result(i).repair_failed, !fits);
        const std::vector<uint8_t> now = f.disk();
        EXPECT_EQ(now[446 + 12] | now[446 + 13] << 8, fits ? static_cast<int>(size) : 900);
        if (!fits) {
            EXPECT_EQ(now, was);
        }
    }
}

// A write that fails is a failed repair: earlier repairs stay, the summary and the message
// count it, and the rollback file keeps whole pairs.
TEST(RepairEngine, WriteFailureMidRunIsCountedAsNotFixed) {
    RepairFixture f;
    SyntheticDisk d = small_disk();
    d.sector(0)[446] = 0x12;
    d.put16(2048 * 512 + 11, 1024);
    d.save(f.image);
    f.open(true);
    const size_t first = f.record(5, 0, 0);
    const size_t second = f.record(32, 2048, 512);
    // The first write goes through; from then on the disk fails every write.
    auto inner = f.s->machine.opener;
    auto disk = f.fault;
    f.s->machine.opener = [inner, disk](const DeviceLocation& w, OpenMode m, int* e) {
        auto b = inner(w, m, e);
        struct FailAfterFirst final : Backend {
            std::unique_ptr<Backend> in;
            std::shared_ptr<FaultDisk> disk;
            int64_t read_at(uint64_t o, std::span<uint8_t> out) override { return in->read_at(o, out); }
            int64_t write_at(uint64_t o, std::span<const uint8_t> data) override {
                const int64_t n = in->write_at(o, data);
                disk->fail_writes = true;
                return n;
            }
            std::optional<uint64_t> size_bytes() override { return in->size_bytes(); }
            std::optional<Geometry> geometry() override { return in->geometry(); }
            int lock() override { return in->lock(); }
            void unlock() override { in->unlock(); }
            std::string write_refusal() override { return in->write_refusal(); }
            bool writable() const override { return in->writable(); }
        };
        if (!b) return b;
        auto h = std::make_unique<FailAfterFirst>();
        h->in = std::move(b);
        h->disk = disk;
        return std::unique_ptr<Backend>(std::move(h));
    };
    const RepairOutcome out = f.run();
    EXPECT_TRUE(f.result(first).repaired);
    EXPECT_FALSE(f.result(first).repair_failed);
    EXPECT_TRUE(f.result(second).repair_failed);
    EXPECT_EQ(f.fault->bytes[446], 0);
    EXPECT_EQ(f.fault->bytes[2048 * 512 + 12], 4);  // still 1024
    EXPECT_EQ(out.summary_line, "Successfully Repaired: Errors: 1 - Not Fixed: 1");
    EXPECT_EQ(out.message,
              "Disk 0  : 1 error has been recovered. 1 error could not be repaired. \r\nIt is recommended "
              "that the data should be recovered with Tressel's Varnic Professional. If the data cannot be "
              "recovered then the computer should be reviewed by a computer repair technician.");
    EXPECT_TRUE(has(f.log(), "Diagnostic check 32 at sector 2048 repair FAILED!\r\n"));
    RollbackFile rf;
    ASSERT_EQ(rollback_open(f.rbk, rf), RollbackOpenResult::opened);
    EXPECT_EQ(rf.pairs.size(), 2u);
}

// The drive went away between the scan and the repair (a pulled stick): the repair asks to try
// again while the open fails, each asking counted, and on No changes nothing and makes no
// rollback file.
TEST(RepairEngine, DriveGoneBeforeTheRepairAsksUntilNoAndChangesNothing) {
    RepairFixture f;
    SyntheticDisk d = small_disk();
    d.sector(0)[446] = 0x12;
    d.save(f.image);
    const std::vector<uint8_t> was = read_file_bytes(f.image);
    f.open(true);
    f.record(5, 0, 0);
    f.fault->open_error = ENOMEDIUM;
    f.env.ui.answer(Answer::yes);
    f.env.ui.answer(Answer::yes);
    f.env.ui.answer(Answer::no);
    const int opens_before = f.fault->opens;
    const RepairOutcome out = f.run();
    EXPECT_FALSE(out.started);
    EXPECT_EQ(f.fault->opens - opens_before, 3);
    EXPECT_EQ(f.env.ui.retry_counts, (std::vector<int>{0, 1, 2}));
    std::vector<std::string> questions;
    for (const Message& m : f.env.ui.messages)
        if (m.caption == "Drive error") questions.push_back(m.text);
    EXPECT_EQ(questions, std::vector<std::string>(3, "The drive is not ready.\r\nWould you like to try again?"));
    EXPECT_EQ(f.fault->writes, 0);
    EXPECT_EQ(f.fault->bytes, was);
    EXPECT_FALSE(std::filesystem::exists(f.rbk));
    EXPECT_FALSE(has(f.log(), "Repair Process Started"));
    EXPECT_FALSE(f.s->main.operation_running.load());
}

// Stopped between changes (a signal on the command line, a confirmed close in the window): the
// change in hand is finished and in the rollback file, the rest is left as it was, and the
// rollback file gives the disk back byte for byte.
TEST(RepairEngine, InterruptedBetweenChangesLeavesARollbackFileThatUndoesWhatWasDone) {
    RepairFixture f;
    SyntheticDisk d = small_disk();
    d.sector(0)[446] = 0x12;
    d.put16(2048 * 512 + 11, 1024);
    d.save(f.image);
    f.open(true);
    const std::vector<uint8_t> was = f.disk();
    const size_t first = f.record(5, 0, 0);
    const size_t second = f.record(32, 2048, 512);
    f.fault->after_write = [] { interrupt_requested = true; };
    const RepairOutcome out = f.run();
    f.fault->after_write = nullptr;
    interrupt_requested = false;
    EXPECT_TRUE(out.started);
    EXPECT_TRUE(f.result(first).repaired);
    EXPECT_FALSE(f.result(second).repaired);
    EXPECT_EQ(f.fault->bytes[446], 0);
    EXPECT_EQ(f.fault->bytes[2048 * 512 + 12], 4);  // still 1024
    EXPECT_TRUE(has(f.log(), "The repair was interrupted. The results not yet repaired are left as they were.\r\n"));
    RollbackFile rf;
    ASSERT_EQ(rollback_open(f.rbk, rf), RollbackOpenResult::opened);
    EXPECT_EQ(rf.pairs.size(), 1u);

    RollbackPages pages;
    pages.may_restart = false;
    const std::string rbk = f.rbk;
    pages.choose_file = [rbk](Session&, const std::string&) { return std::optional<std::string>(rbk); };
    pages.summary = [](Session&, const RollbackFile&) { return true; };
    const RollbackOutcome undo = rollback_command(*f.s, pages);
    EXPECT_TRUE(undo.completed);
    EXPECT_EQ(undo.applied, 1);
    EXPECT_EQ(f.disk(), was);
}

// Nothing but bad sectors selected: the message, and nothing written or logged.
TEST(RepairEngine, NothingSelectedWritesNothing) {
    RepairFixture f;
    small_disk().save(f.image);
    const std::vector<uint8_t> was = read_file_bytes(f.image);
    f.open();
    f.record(4, 100, 0);
    const RepairOutcome out = f.run();
    EXPECT_FALSE(out.started);
    EXPECT_EQ(f.env.ui.texts().back(), "Disk 0  : No errors or deleted drives have been selected for repair.");
    EXPECT_EQ(read_file_bytes(f.image), was);
    EXPECT_FALSE(has(f.log(), "Repair Process Started"));
}

// With rollback off, No to the confirmation changes nothing.
TEST(RepairEngine, RollbackDisabledAndDeclined) {
    RepairFixture f;
    SyntheticDisk d = small_disk();
    d.sector(0)[446] = 0x12;
    d.save(f.image);
    const std::vector<uint8_t> was = read_file_bytes(f.image);
    f.open();
    f.s->settings = f.s->settings.load() & ~uint32_t{rollback_enabled};
    f.record(5, 0, 0);
    f.env.ui.answer(Answer::no);
    EXPECT_FALSE(f.run().started);
    EXPECT_EQ(f.env.ui.texts().back(),
              "Rollback has been disabled. You will not be able to reverse any changes once these have been "
              "committed to the drive.  Are you sure you want to proceed?");
    EXPECT_EQ(read_file_bytes(f.image), was);
    EXPECT_FALSE(has(f.log(), "Repair Process Started"));
}

TEST(RepairEngine, SummaryAndMessageWordings) {
    EXPECT_EQ(repair_run_summary(0, 0, 0, true), "Successfully Repaired: Lost Drives: 0\r\n");
    EXPECT_EQ(repair_run_summary(2, 2, 0, true), "Successfully Repaired: Lost Drives: 2\r\n");
    EXPECT_EQ(repair_run_summary(4, 1, 1, true), "Successfully Repaired: Errors: 2 - Lost Drives: 1 - Not Fixed: 1\r\n");
    EXPECT_EQ(repair_result_message("C: (NTFS)", 3, 1, 0), "C:  : 1 deleted drive and 2 errors have been recovered.");
    EXPECT_EQ(repair_result_message("C: (NTFS)", 0, 0, 0), "");
}
