#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "repair/boot_disk.h"
#include "repair/boot_image.h"
#include "repair/kelvane_host.h"
#include "repair/rollback_file.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

constexpr uint8_t kUntouched = 0xE5;

std::vector<uint8_t> sector_of(const std::vector<uint8_t>& b, uint64_t n) {
    return {b.begin() + static_cast<long>(n * 512), b.begin() + static_cast<long>((n + 1) * 512)};
}

std::vector<uint8_t> bytes_of(const std::vector<uint8_t>& b, uint64_t at, size_t len) {
    return {b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + len)};
}

std::vector<uint8_t> text_bytes(const std::string& t) { return {t.begin(), t.end()}; }

// The root directory's names as mdir lists them, in directory order.
std::vector<std::string> mdir_names(const std::string& image, uint64_t volume_start) {
    const ToolRun r = run_tool({"mdir", "-a", "-i", image + "@@" + std::to_string(volume_start * 512), "::"});
    EXPECT_EQ(r.status, 0) << r.output;
    std::vector<std::string> names;
    static const std::regex entry(R"(^(\S+)\s+(\S*)\s+(<DIR>|[\d ]+\d)\s+\d{4}-\d\d-\d\d.*?(\S.*)?$)");
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        const size_t is = line.find(" is ");
        if (line.rfind(" Volume in drive", 0) == 0 && is != std::string::npos) {
            std::string label = line.substr(is + 4);
            while (!label.empty() && label.back() == ' ') label.pop_back();
            names.push_back("label " + label);
        } else if (std::regex_match(line, m, entry)) names.push_back(m[2].str().empty() ? m[1].str() : m[1].str() + "." + m[2].str());
    }
    return names;
}

struct BootDiskTest : ::testing::Test {
    TestEnv env;
    std::string disk = env.file("disk.img");      // the drive under repair
    std::string target = env.file("target.img");  // the removable drive
    std::unique_ptr<Session> s;

    // A removable target of `sectors` sectors whose first 3,000 sectors hold a mark, so that
    // every sector the boot disk writes shows.
    void attach(uint64_t sectors, const std::string& table = {}) {
        SyntheticDisk d(64);
        d.mbr_entry(0, 0, 0x06, 1, 63);
        d.save(disk);
        make_sparse_file(target, sectors * 512);
        if (!table.empty()) sfdisk_write(target, table);
        std::vector<uint8_t> mark(3000 * 512, kUntouched);
        const std::vector<uint8_t> head = read_sectors(target, 0, 1);
        if (!table.empty()) std::copy(head.begin(), head.end(), mark.begin());
        put(mark, 0);
        s = env.session({{disk, false, false}, {target, false, true}});
        s->remembered_drive = DriveId{true, 0, 0};
        s->main.selected_drive_text = "Disk 0 (32.00 KB)";
    }
    void put(const std::vector<uint8_t>& bytes, uint64_t sector) {
        const int fd = ::open(target.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(sector * 512)),
                  static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    BootDiskPage made(uint64_t expected = 0) {
        BootDiskPage p = boot_disk_page_open(*s, expected);
        env.ui.answer(Answer::yes);
        EXPECT_EQ(create_boot_disk(*s, p).value_or(WizardResult::cancel), WizardResult::next);
        return p;
    }
    // A rollback file of `bytes` bytes (header first) to copy.
    void copy(uint64_t bytes, uint8_t fill) {
        const std::string path = env.file("ROLLBACK.RBK");
        std::vector<uint8_t> content(bytes, fill);
        std::copy_n(std::vector<uint8_t>{0x11, 0x98, 0xEF, 0x43}.begin(), 4, content.begin());
        write_file_bytes(path, content);
        RollbackFile f;
        f.fd = ::open(path.c_str(), O_RDONLY);
        f.path = path;
        f.end = bytes;
        ASSERT_GE(f.fd, 0);
        EXPECT_TRUE(copy_rollback_to_boot_disk(*s, f));
        EXPECT_FALSE(boot_disk_in_use(*s));
    }
};

}  // namespace

// Each image on a target of its size: the layout's fields byte for byte, a volume the checker
// passes, the entries mdir lists in their order, nothing written past the image, and the
// copied rollback file read back through the file system as ROLLBACK.RBK.
TEST_F(BootDiskTest, EachImageOnATargetOfItsSize) {
    struct Case {
        const char* name;
        uint64_t sectors;
        uint32_t volume, rollback_start;
        std::vector<uint8_t> mbr_entry;   // empty for the floppy
        std::vector<uint8_t> bpb;         // offsets 11 to 38
        const char* label;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"1.44 MB floppy", 2880, 0, 293, {},
         {0x00, 0x02, 0x01, 0x01, 0x00, 0x02, 0xE0, 0x00, 0x40, 0x0B, 0xF0, 0x09, 0x00, 0x12, 0x00,
          0x02, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x29},
         "NO NAME    ",
         {"KV.EXE", "COMMAND.COM", "KERNEL.SYS", "ROLLBACK.RBK", "AUTOEXEC.BAT"}},
        {"32 MB stick", 65536, 32, 365,
         {0x80, 0x01, 0x01, 0x00, 0x01, 0x03, 0x20, 0x7F, 0x20, 0, 0, 0, 0xE0, 0x3F, 0, 0},
         {0x00, 0x02, 0x08, 0x01, 0x00, 0x02, 0x00, 0x02, 0xE0, 0x3F, 0xF8, 0x06, 0x00, 0x20, 0x00,
          0x04, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x00, 0x29},
         "NO NAME    ",
         {"label KELVANEKIT", "KERNEL.SYS", "COMMAND.COM", "AUTOEXEC.BAT", "KV.EXE", "ROLLBACK.RBK"}},
        {"2 GB stick", 2597153 + 7, 63, 436,
         {0x80, 0x01, 0x01, 0x00, 0x01, 0x0F, 0x3F, 0x0F, 0x3F, 0, 0, 0, 0xC1, 0x3E, 0, 0},
         {0x00, 0x02, 0x08, 0x01, 0x00, 0x02, 0x00, 0x02, 0xC1, 0x3E, 0xF8, 0x06, 0x00, 0x3F, 0x00,
          0x10, 0x00, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x00, 0x29},
         "KELVANEKIT ",
         {"label KELVANEKIT", "KERNEL.SYS", "COMMAND.COM", "KV.EXE", "SYSTEM~1", "AUTOEXEC.BAT",
          "ROLLBACK.RBK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        attach(c.sectors);
        const BootDiskPage p = made();
        EXPECT_EQ(p.path, env.paths.temp_dir + "/ROLLBACK.RBK");
        EXPECT_EQ(p.pending_log_line, "Boot Disk created at: " + boot_disk_page_selected_text(p) + "\r\n");
        EXPECT_EQ(env.ui.status_texts.back(), "Creating a Boot Disk...");
        ASSERT_TRUE(boot_disk_in_use(*s));
        EXPECT_EQ(s->boot_disk.rollback_start, c.rollback_start);

        std::vector<uint8_t> b = read_sectors(target, 0, 3000);
        if (!c.mbr_entry.empty()) {
            EXPECT_EQ(bytes_of(b, 446, 16), c.mbr_entry);
            EXPECT_EQ(bytes_of(b, 462, 48), std::vector<uint8_t>(48, 0));
            EXPECT_EQ(bytes_of(b, 510, 2), (std::vector<uint8_t>{0x55, 0xAA}));
        }
        const uint64_t boot = uint64_t{c.volume} * 512;
        EXPECT_EQ(bytes_of(b, boot + 3, 8), text_bytes("FreeDOS "));
        EXPECT_EQ(bytes_of(b, boot + 11, 28), c.bpb);
        EXPECT_NE(bytes_of(b, boot + 39, 4), std::vector<uint8_t>(4, 0)) << "a serial is drawn";
        EXPECT_EQ(bytes_of(b, boot + 43, 11), text_bytes(c.label));
        EXPECT_EQ(bytes_of(b, boot + 54, 8), text_bytes("FAT12   "));
        // ROLLBACK.RBK's header and first record header are zeros, so that nothing the drive
        // held before reads as records; nothing is written past them.
        EXPECT_EQ(bytes_of(b, uint64_t{c.rollback_start} * 512, 1024), std::vector<uint8_t>(1024, 0));
        EXPECT_EQ(sector_of(b, c.rollback_start + 2), std::vector<uint8_t>(512, kUntouched));
        EXPECT_NE(sector_of(b, c.rollback_start - 1), std::vector<uint8_t>(512, kUntouched));

        copy(1536, 0x3C);
        b = read_sectors(target, 0, 3000);
        const ToolRun check = run_tool({"fsck.fat", "-n", "--", [&] {
            const std::string vol = env.file("volume.img");
            const uint32_t total = c.volume == 0 ? 2880 : c.volume == 32 ? 16352 : 16065;
            write_file_bytes(vol, read_sectors(target, c.volume, total));
            return vol;
        }()});
        // The small disk's boot sector is labelled "NO NAME" while its root directory holds the
        // label entry KELVANEKIT, as the layout has it; the checker remarks on that alone.
        if (c.volume == 32) {
            EXPECT_EQ(check.status, 1) << check.output;
            EXPECT_TRUE(check.output.find("There is no label in boot sector, but there is volume label "
                                          "'KELVANEKIT' stored in root directory\n  Auto-copying volume "
                                          "label from root directory to boot sector.\n\nLeaving "
                                          "filesystem unchanged.\n") != std::string::npos)
                << check.output;
        } else {
            EXPECT_EQ(check.status, 0) << check.output;
        }
        EXPECT_EQ(mdir_names(target, c.volume), c.entries);

        // The file's data starts at the rollback start sector; the copy's zero sectors follow.
        const ToolRun read = run_tool({"mcopy", "-n", "-i", target + "@@" + std::to_string(boot),
                                       "::ROLLBACK.RBK", env.file("back.rbk")});
        EXPECT_EQ(read.status, 0) << read.output;
        const std::vector<uint8_t> back = read_file_bytes(env.file("back.rbk"));
        ASSERT_EQ(back.size(), 1024000u);
        EXPECT_EQ(bytes_of(back, 0, 4), (std::vector<uint8_t>{0x11, 0x98, 0xEF, 0x43}));
        EXPECT_EQ(bytes_of(back, 4, 1532), std::vector<uint8_t>(1532, 0x3C));
        EXPECT_EQ(bytes_of(back, 1536, 5 * 512), std::vector<uint8_t>(5 * 512, 0));
        EXPECT_EQ(bytes_of(back, 1536 + 5 * 512, 512), std::vector<uint8_t>(512, kUntouched));
        EXPECT_EQ(bytes_of(b, uint64_t{c.rollback_start} * 512, 4), bytes_of(back, 0, 4));
    }
}

// A USB disk shown as "Disk n" whose volume starts at 2048: the 436 image sectors all lie
// below the volume and go through the disk; a rollback file of 1,536 bytes lands at 436 to
// 438 with five zero sectors at 439 to 443, and the volume is left as it was.
TEST_F(BootDiskTest, DiskTargetWithItsVolumeAt2048) {
    attach(4ull << 21, "start=2048, size=65536, type=6\n");  // 4 GiB
    make_fs_at(target, 2048, 65536, "fat16");
    const std::vector<uint8_t> volume_boot = read_sectors(target, 2048, 1);
    s = env.session({{disk, false, false}, {target, false, true}});
    s->remembered_drive = DriveId{true, 0, 0};

    BootDiskPage p = boot_disk_page_open(*s, 0);
    ASSERT_EQ(p.targets.entries.size(), 1u);
    EXPECT_EQ(p.targets.entries[0].text.rfind("Disk 1 (", 0), 0u) << p.targets.entries[0].text;
    ASSERT_EQ(p.targets.table.size(), 1u);
    EXPECT_EQ(p.targets.table[0].first_sector, 2048u);
    env.ui.answer(Answer::yes);
    ASSERT_EQ(create_boot_disk(*s, p).value_or(WizardResult::cancel), WizardResult::next)
        << env.ui.texts().back();
    EXPECT_EQ(env.ui.messages.back().text,
              "The operation will erase all the data on " + p.targets.entries[0].text +
                  ". Are you sure you want to proceed?");
    EXPECT_EQ(s->boot_disk.volume_offset, 2048u);
    copy(1536, 0x3C);

    const std::vector<uint8_t> b = read_sectors(target, 0, 3000);
    EXPECT_EQ(b[446 + 8], 63);
    for (uint64_t n = 436; n <= 438; ++n) EXPECT_EQ(sector_of(b, n)[100], 0x3C) << n;
    for (uint64_t n = 439; n <= 443; ++n) EXPECT_EQ(sector_of(b, n), std::vector<uint8_t>(512, 0)) << n;
    EXPECT_EQ(sector_of(b, 444), std::vector<uint8_t>(512, kUntouched));
    EXPECT_EQ(sector_of(b, 2048), volume_boot);
}

// A rollback file larger than ROLLBACK.RBK (one that was never sent through as the run went):
// part of a run's undo is no undo, so none of it is copied, and the copy reports the failure.
TEST_F(BootDiskTest, AFileLargerThanRollbackRbkIsNotCopied) {
    attach(2880);
    made();
    const std::string path = env.file("ROLLBACK.RBK");
    std::vector<uint8_t> content(1100000, 0x77);
    write_file_bytes(path, content);
    RollbackFile f;
    f.fd = ::open(path.c_str(), O_RDONLY);
    f.end = content.size();
    ASSERT_GE(f.fd, 0);
    EXPECT_FALSE(copy_rollback_to_boot_disk(*s, f));
    EXPECT_FALSE(boot_disk_in_use(*s));
    const std::vector<uint8_t> b = read_file_bytes(target);
    EXPECT_EQ(bytes_of(b, 293 * 512, 1024), std::vector<uint8_t>(1024, 0));
    for (uint64_t n = 295; n < 2880; ++n) EXPECT_EQ(sector_of(b, n), std::vector<uint8_t>(512, kUntouched)) << n;
}

// During a run every record is in ROLLBACK.RBK's sectors when rollback_write_record returns,
// with a zero record header after it; a pair that would not fit the 2,000 sectors is refused
// before its before-image, and the stick keeps the pairs before it.
TEST_F(BootDiskTest, RecordsReachTheStickAsTheyAreWritten) {
    attach(2880);
    made();
    std::unique_ptr<Device> d = device_open(*s, DriveId{true, 0, 0}, OpenMode::working);
    ASSERT_TRUE(d);
    RollbackFile f;
    ASSERT_TRUE(rollback_create(*s, f, env.file("run.RBK"), *d, 0));
    ASSERT_TRUE(boot_disk_write_through(*s, f));
    EXPECT_TRUE(s->boot_disk.target->locked) << "the stick is held for the run";

    auto stick_file = [&] { return bytes_of(read_file_bytes(target), 293 * 512, kRollbackFileBytes); };
    auto expect_held = [&](const char* when) {
        SCOPED_TRACE(when);
        const std::vector<uint8_t> stick = stick_file();
        const std::vector<uint8_t> file = read_file_bytes(env.file("run.RBK"));
        ASSERT_EQ(file.size(), f.end);
        EXPECT_TRUE(bytes_of(stick, 0, file.size()) == file);
        EXPECT_EQ(bytes_of(stick, file.size(), 16), std::vector<uint8_t>(16, 0));
    };
    expect_held("the header");

    // Records of 64 sectors: 15 pairs fit in 1,024,000 bytes, the 16th does not.
    std::vector<uint8_t> image(64 * 512);
    int pairs = 0;
    for (;; ++pairs) {
        std::fill(image.begin(), image.end(), static_cast<uint8_t>(0x40 + pairs));
        if (!rollback_write_record(&f, 100 + pairs, 64, 45, image.data())) break;
        expect_held("a before-image");
        std::fill(image.begin(), image.end(), static_cast<uint8_t>(0x80 + pairs));
        ASSERT_TRUE(rollback_write_record(&f, 0, 64, 45, image.data()));
        expect_held("an after-image");
    }
    EXPECT_EQ(pairs, 15);
    EXPECT_EQ(f.end, boot_disk_rollback_bytes(15, 64));
    expect_held("the refused pair");

    // The header's copy of sector 0 goes through as well.
    std::vector<uint8_t> mbr = read_sectors(disk, 0, 1);
    mbr[446] = 0x80;
    write_sectors(disk, 0, mbr);
    ASSERT_TRUE(rollback_refresh_header(*s, f, *d));
    EXPECT_EQ(bytes_of(stick_file(), 5, 512), mbr);
    EXPECT_TRUE(copy_rollback_to_boot_disk(*s, f));
    EXPECT_FALSE(boot_disk_in_use(*s));
    expect_held("the end");
}

// The ways the page stays open or goes back, with nothing written.
TEST_F(BootDiskTest, RefusalsWriteNothing) {
    // No removable drive: the one entry names none.
    SyntheticDisk(64).save(disk);
    s = env.session({{disk, false, false}});
    s->main.selected_drive_text = "Disk 0 (32.00 KB)";
    BootDiskPage none = boot_disk_page_open(*s, 0);
    EXPECT_EQ(boot_disk_page_selected_text(none), "Please attach a removable drive");
    EXPECT_FALSE(boot_disk_page_finish_enabled(none));
    EXPECT_FALSE(create_boot_disk(*s, none).has_value());
    EXPECT_EQ(env.ui.messages.back().text, "Please select a valid drive for the backup");
    EXPECT_EQ(env.ui.messages.back().caption, "Select a valid drive");
    EXPECT_EQ(none.heading, "Create a Boot Disk -");
    EXPECT_EQ(none.drive_text, "Disk 0");
    EXPECT_EQ(none.description,
              "Disk 0 Boot Disk will be created.  A Boot Disk will enable the drive to be rolled back "
              "to its original state. Select a removable drive to save the Boot Disk files "
              "to.\r\n\r\nWARNING: This operation will erase all the data on the removable drive.");

    attach(2880);
    const std::vector<uint8_t> before = read_file_bytes(target);
    BootDiskPage p = boot_disk_page_open(*s, 0);
    EXPECT_TRUE(boot_disk_page_finish_enabled(p));
    env.ui.answer(Answer::no);
    EXPECT_FALSE(create_boot_disk(*s, p).has_value());
    EXPECT_TRUE(p.pending_log_line.empty());

    // A run whose rollback information may outgrow ROLLBACK.RBK goes back to the choice.
    BootDiskPage large = boot_disk_page_open(*s, 1024001);
    EXPECT_EQ(create_boot_disk(*s, large).value_or(WizardResult::cancel), WizardResult::back);
    EXPECT_EQ(env.ui.messages.back().text, kBootDiskTooLargeText);
    EXPECT_TRUE(large.path.empty());

    EXPECT_EQ(read_file_bytes(target), before);
    EXPECT_FALSE(boot_disk_in_use(*s));
    EXPECT_TRUE(env.ui.replies.empty());

    // A drive smaller than the image's FAT12 volume (2,880 sectors for a floppy) keeps the
    // page open, before the erase question.
    const std::string small = env.file("small.img");
    make_sparse_file(small, 300 * 512);
    s = env.session({{disk, false, false}, {small, false, true}});
    s->remembered_drive = DriveId{true, 0, 0};
    s->main.selected_drive_text = "Disk 0 (32.00 KB)";
    const size_t told = env.ui.messages.size();
    BootDiskPage tiny = boot_disk_page_open(*s, 0);
    EXPECT_FALSE(create_boot_disk(*s, tiny).has_value());
    ASSERT_EQ(env.ui.messages.size(), told + 1);
    EXPECT_EQ(env.ui.messages.back().text,
              boot_disk_page_selected_text(tiny) +
                  " is too small for a Boot Disk. The drive holds 150.00 KB and a Boot Disk needs "
                  "1.41 MB.\r\nPlease select a larger removable drive.");
    EXPECT_EQ(env.ui.messages.back().caption, "Boot Disk");
    EXPECT_TRUE(tiny.pending_log_line.empty());
    EXPECT_EQ(read_file_bytes(small), std::vector<uint8_t>(300 * 512, 0));
    EXPECT_FALSE(boot_disk_in_use(*s));
    EXPECT_TRUE(env.ui.replies.empty());
}

TEST(BootImage, KindByHighestSector) {
    EXPECT_EQ(boot_image_kind(2879), BootImageKind::floppy);
    EXPECT_EQ(boot_image_kind(16000), BootImageKind::floppy);
    EXPECT_EQ(boot_image_kind(16001), BootImageKind::small_disk);
    EXPECT_EQ(boot_image_kind(2597152), BootImageKind::small_disk);
    EXPECT_EQ(boot_image_kind(2597153), BootImageKind::large_disk);
    EXPECT_EQ(boot_image_kind(0xFFFFFFFF), BootImageKind::large_disk);
}
