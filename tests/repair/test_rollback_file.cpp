/*
 * Tests the rollback file, which keeps undo data for disk writes. The file is a 517-byte header
 * followed by record pairs. The header holds four magic bytes, a drive id byte and a copy of
 * sector 0. Each pair is a before-image record and then an after-image record. Each record is a
 * 16-byte header of four little-endian 32-bit words (sector low, sector high, sector count, tag)
 * followed by count × 512 bytes. The tests check how records are written, how rollback_open
 * validates damaged files, path naming and refusal, and how failed writes trim the file back to
 * its last whole record.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "repair/rollback_file.h"
#include "repair/rollback_support.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

// Reads a little-endian 32-bit word at byte offset `at`, the byte order of every record header
// field; the caller must ensure at + 3 is within the buffer.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// Each test gets a fresh environment and a 64-sector disk image, with a session opened over that
// image.
struct RollbackFileTest : ::testing::Test {
    TestEnv env;
    std::string image = env.file("disk.img");
    std::unique_ptr<Session> s;

    void SetUp() override {
        SyntheticDisk d(64);
        // Every byte of sector n is n, so the first byte of a before-image shows which sector it
        // was read from. For example, a before-image of sector 7 starts with byte 7.
        for (uint64_t n = 0; n < 64; ++n) std::fill_n(d.sector(n), 512, static_cast<uint8_t>(n));
        d.save(image);
        s = env.session({{image, false, false}});
    }
};

}  // namespace

TEST_F(RollbackFileTest, PairsAreWrittenInTheFileFormat) {
    const std::string rbk = env.file("RollBack_0.RBK");
    record_changes(*s, "Disk 0", rbk,
                   0, {{7, 1, 45, fill_with(0xA1)},
                       {9, 4, kRollbackTagEditor, fill_with(0xB2, 2048)},
                       {20, 1, kRollbackTagRestore, fill_with(0xC3)},
                       {0, 1, 6, fill_with(0xD4)}});
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t> b = read_file_bytes(rbk);
    // Total size is the header plus two 528-byte records for each one-sector change and two
    // 2064-byte records for the four-sector change: 517 + 3 × 1056 + 4128 = 7813.
    ASSERT_EQ(b.size(), 517u + 2 * (16 + 512) + 2 * (16 + 2048) + 2 * (16 + 512) + 2 * (16 + 512));
    // The fifth byte is the drive id, 0 here because drive "Disk 0" is a numbered disk.
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 5), (std::vector<uint8_t>{0x11, 0x98, 0xEF, 0x43, 0}));
    // The header's sector 0 is the state after the last change.
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 5, b.begin() + 517), std::vector<uint8_t>(512, 0xD4));

    // In the expected table, a before-image's sector field is the changed sector. An after-image's
    // sector field is 0, except that a restore-tagged pair repeats the sector. The editor tag is
    // stored as 0xFFFFFFFF.
    struct Expected { uint32_t sector_lo, sector_hi, count, tag; uint8_t first_byte; };
    const Expected records[] = {
        {7, 0, 1, 45, 7},     {0, 0, 1, 45, 0xA1},
        {9, 0, 4, 0xFFFFFFFF, 9},  {0, 0, 4, 0xFFFFFFFF, 0xB2},
        {20, 0, 1, 31, 20},   {20, 0, 1, 31, 0xC3},  // a restore repeats its sector
        {0, 0, 1, 6, 0},      {0, 0, 1, 6, 0xD4},
    };
    size_t at = 517;
    for (const Expected& e : records) {
        SCOPED_TRACE(at);
        EXPECT_EQ(le32(b, at), e.sector_lo);
        EXPECT_EQ(le32(b, at + 4), e.sector_hi);
        EXPECT_EQ(le32(b, at + 8), e.count);
        EXPECT_EQ(le32(b, at + 12), e.tag);
        EXPECT_EQ(b[at + 16], e.first_byte);
        // The four-sector before-image spans sectors 9 to 12, so its last byte is 12. Every other
        // image is a single fill value, so its last byte equals its first.
        EXPECT_EQ(b[at + 16 + e.count * 512 - 1], e.count == 4 && e.first_byte == 9 ? 12 : e.first_byte);
        // Advances past the 16-byte header and count × 512 data bytes to the next record.
        at += 16 + e.count * 512;
    }

    RollbackFile f;
    ASSERT_EQ(rollback_open(rbk, f), RollbackOpenResult::opened);
    EXPECT_EQ(f.drive_id, 0);
    EXPECT_EQ(rollback_count_changes(f), 4u);
    ASSERT_EQ(f.pairs.size(), 4u);
    EXPECT_EQ(f.pairs[1].sector, 9u);
    EXPECT_EQ(f.pairs[1].count, 4u);
    EXPECT_EQ(f.pairs[1].tag, -1);
    // The data offsets point past each record header. The first pair takes 2 × 528 bytes, so the
    // second pair's before data starts at 517 + 1056 + 16 = 1589, and its after data starts 2048 +
    // 16 bytes later.
    EXPECT_EQ(f.pairs[1].before_data, 517u + 2 * 528 + 16);
    EXPECT_EQ(f.pairs[1].after_data, 517u + 2 * 528 + 16 + 2048 + 16);
}

namespace {

// A valid file of `pairs` one-sector pairs, for damaging.
std::vector<uint8_t> valid_file(int pairs) {
    // The header is the magic bytes, drive id 'C' and an all-zero sector 0 copy. Record i is
    // filled with byte i, names sector 10 + i/2, has count 1 and tag 45, so both records of a pair
    // agree.
    std::vector<uint8_t> b(517, 0);
    b[0] = 0x11, b[1] = 0x98, b[2] = 0xEF, b[3] = 0x43, b[4] = 'C';
    for (int i = 0; i < 2 * pairs; ++i) {
        std::vector<uint8_t> record(16 + 512, static_cast<uint8_t>(i));
        record[0] = static_cast<uint8_t>(10 + i / 2), record[1] = record[2] = record[3] = 0;
        record[4] = record[5] = record[6] = record[7] = 0;
        record[8] = 1, record[9] = record[10] = record[11] = 0;
        record[12] = 45, record[13] = record[14] = record[15] = 0;
        b.insert(b.end(), record.begin(), record.end());
    }
    return b;
}

// Overwrites a little-endian word in place, used to corrupt one header field of an otherwise valid
// file.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Byte length of one one-sector pair: two records of 16 + 512 bytes each.
constexpr size_t kPair = 2 * 528;

}  // namespace

TEST_F(RollbackFileTest, OpenChecksTheWholeFile) {
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> make;
        RollbackOpenResult result;
        size_t pairs;
        // The count reads record headers front to back without validation. A file that fails to
        // open, or whose last before-image is cut short, can therefore give a count that differs
        // from `pairs`.
        uint32_t counted;  // as the front-to-back count finds them
        bool last_after_missing = false;
    };
    const Case cases[] = {
        {"header only", [] { return valid_file(0); }, RollbackOpenResult::opened, 0, 0},
        {"two pairs", [] { return valid_file(2); }, RollbackOpenResult::opened, 2, 2},
        {"zero header ends the data", [] {
             auto b = valid_file(1);
             // A 16-byte header of zeros marks the end of the data, so the 700 junk bytes after it
             // are neither parsed nor rejected.
             b.resize(b.size() + 16, 0);
             b.resize(b.size() + 700, 0x5A);
             return b;
         }, RollbackOpenResult::opened, 1, 1},
        {"516 bytes", [] { auto b = valid_file(0); b.pop_back(); return b; }, RollbackOpenResult::invalid, 0, 0},
        {"foreign magic", [] { auto b = valid_file(1); b[3] = 0x44; return b; }, RollbackOpenResult::invalid, 0, 1},
        // The before-image is stored before the disk is touched: a run stopped inside it made
        // no change, and the data ends before it.
        {"before-image cut short", [] { auto b = valid_file(1); b.resize(517 + 16 + 100); return b; },
         RollbackOpenResult::opened, 0, 1},
        {"the next change's before-image cut short", [] {
             auto b = valid_file(3);
             // Keeps two whole pairs, then a header and only 300 of 512 bytes of the third
             // before-image. The open keeps two pairs, but the count still sees three headers.
             b.resize(517 + 2 * kPair + 16 + 300);
             return b;
         }, RollbackOpenResult::opened, 2, 3},
        // A run stopped between a write and its after-image: the last pair is kept, to be
        // undone from its whole before-image.
        {"after-image missing", [] { auto b = valid_file(1); b.resize(517 + 528); return b; },
         RollbackOpenResult::opened, 1, 1, true},
        {"after-image header cut", [] { auto b = valid_file(1); b.resize(517 + 528 + 7); return b; },
         RollbackOpenResult::opened, 1, 1, true},
        {"after-image cut short", [] { auto b = valid_file(2); b.pop_back(); return b; },
         RollbackOpenResult::opened, 2, 2, true},
        // A boot disk's copy is followed by zero sectors: a header of zeros where the
        // after-image belongs is a missing after-image.
        {"zeros in the after-image's place", [] {
             auto b = valid_file(1);
             b.resize(517 + 528);
             // Zero bytes where the after-image header belongs read as a missing after-image, not
             // as corrupt data.
             b.resize(b.size() + 1024, 0);
             return b;
         }, RollbackOpenResult::opened, 1, 1, true},
        {"part of a record header", [] { auto b = valid_file(1); b.resize(b.size() + 9, 1); return b; },
         RollbackOpenResult::opened, 1, 1},
        {"count far past the end", [] { auto b = valid_file(2); put32(b, 517 + kPair + 8, 0xFFFFFFFF); return b; },
         RollbackOpenResult::invalid, 0, 2},
        {"count too large to transfer", [] {
             auto b = valid_file(0);
             // A 65-sector record pair: this case checks that a count of 65 makes the file invalid
             // even though all of its data is present.
             std::vector<uint8_t> rec(16 + 65 * 512, 0);
             rec[8] = 65;
             b.insert(b.end(), rec.begin(), rec.end());
             b.insert(b.end(), rec.begin(), rec.end());
             return b;
         }, RollbackOpenResult::invalid, 0, 1},
        {"images of different counts", [] { auto b = valid_file(1); put32(b, 517 + 528 + 8, 2); return b; },
         RollbackOpenResult::invalid, 0, 1},
        {"images of different tags", [] { auto b = valid_file(1); put32(b, 517 + 528 + 12, 46); return b; },
         RollbackOpenResult::invalid, 0, 1},
        {"sector beyond 32 bits", [] { auto b = valid_file(1); put32(b, 517 + 4, 1); return b; },
         RollbackOpenResult::invalid, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = env.file("case.RBK");
        // Every case rewrites the same path, so a case never sees an earlier case's file.
        write_file_bytes(path, c.make());
        RollbackFile f;
        EXPECT_EQ(rollback_open(path, f), c.result);
        EXPECT_EQ(f.pairs.size(), c.pairs);
        if (c.result == RollbackOpenResult::opened) {
            // drive_id comes from header byte 4, which valid_file sets to 'C'.
            EXPECT_EQ(f.drive_id, 'C');
        }
        for (size_t i = 0; i < f.pairs.size(); ++i)
            EXPECT_EQ(f.pairs[i].after_missing, c.last_after_missing && i + 1 == f.pairs.size()) << i;
        // The count walks the file as it stands, whether or not it passed.
        RollbackFile raw;
        // The descriptor is opened directly instead of through rollback_open, so the count also
        // runs on files that open rejects.
        raw.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(rollback_count_changes(raw), c.counted);
    }

    RollbackFile f;
    EXPECT_EQ(rollback_open(env.file("missing.RBK"), f), RollbackOpenResult::not_openable);
    // A directory can be opened by name but is still reported as not openable.
    EXPECT_EQ(rollback_open(env.dir, f), RollbackOpenResult::not_openable);
    EXPECT_EQ(rollback_open_message(RollbackOpenResult::not_openable), "Unable to open rollback file!");
    EXPECT_EQ(rollback_open_message(RollbackOpenResult::invalid),
              "The file you have selected does not appear to be a valid rollback file or is corrupt");
}

// Before a change of sector 0 is written, the header's copy takes its new contents; other
// sectors leave it alone.
TEST_F(RollbackFileTest, ChangeOfSectorZeroIsNotedInTheHeader) {
    auto dev = device_open(*s, DriveId{true, 0, 0}, OpenMode::working);
    ASSERT_TRUE(dev);
    const std::string rbk = env.file("note.RBK");
    RollbackFile f;
    // Creating the file writes only the 517-byte header, whose sector 0 copy starts equal to the
    // disk's sector 0 (all zeros here).
    ASSERT_TRUE(rollback_create(*s, f, rbk, *dev, 0));
    const std::vector<uint8_t> changed(512, 0x6E);
    auto header_copy = [&] {
        const std::vector<uint8_t> b = read_file_bytes(rbk);
        return std::vector<uint8_t>(b.begin() + 5, b.begin() + 517);
    };
    // A change to sector 3 returns success without touching the header copy.
    EXPECT_TRUE(rollback_note_sector_zero(&f, 3, changed.data()));
    EXPECT_EQ(header_copy(), std::vector<uint8_t>(512, 0));
    EXPECT_TRUE(rollback_note_sector_zero(&f, 0, changed.data()));
    EXPECT_EQ(header_copy(), changed);
    // Noting sector 0 rewrites the header in place and adds no record.
    EXPECT_EQ(std::filesystem::file_size(rbk), 517u);
    // With no rollback file the call returns true, so the disk write may go ahead.
    EXPECT_TRUE(rollback_note_sector_zero(nullptr, 0, changed.data()));
}

TEST_F(RollbackFileTest, NamesAndFolders) {
    // A lettered drive is identified by its letter, and a numbered disk by its index.
    EXPECT_EQ(rollback_drive_id(DriveId{false, 'D', 0}), 'D');
    EXPECT_EQ(rollback_drive_id(DriveId{true, 0, 3}), 3);
    const std::string folder = env.paths.desktop_dir + "/RollBack Files/";
    EXPECT_EQ(rollback_default_path(*s, 'C'), folder + "RollBack_C.RBK");
    EXPECT_EQ(rollback_default_path(*s, 0), folder + "RollBack_0.RBK");
    EXPECT_EQ(rollback_default_path(*s, 12), folder + "RollBack_12.RBK");

    const std::string deep = env.dir + "/a/b c/d/RollBack_C.RBK";
    // Only the folders are created; the file named at the end of the path is not.
    ASSERT_TRUE(rollback_make_folders(deep));
    EXPECT_TRUE(std::filesystem::is_directory(env.dir + "/a/b c/d"));
    EXPECT_FALSE(std::filesystem::exists(deep));
    write_file_bytes(env.dir + "/plain", {1});
    // Fails when a component of the path is an ordinary file instead of a folder.
    EXPECT_FALSE(rollback_make_folders(env.dir + "/plain/x/RollBack_C.RBK"));
}

// A new file's default name is never one that is taken, so that a second run keeps the first
// run's undo data; the next free number follows the name.
TEST_F(RollbackFileTest, DefaultNameOfANewFileIsNeverTaken) {
    const std::string folder = env.paths.desktop_dir + "/RollBack Files/";
    EXPECT_EQ(rollback_new_default_path(*s, 0), folder + "RollBack_0.RBK") << "no folder yet";
    ASSERT_TRUE(rollback_make_folders(folder + "RollBack_0.RBK"));
    write_file_bytes(folder + "RollBack_0.RBK", {1});
    // When a name is taken, the first free suffix counts up from _2.
    EXPECT_EQ(rollback_new_default_path(*s, 0), folder + "RollBack_0_2.RBK");
    write_file_bytes(folder + "RollBack_0_2.RBK", {2});
    EXPECT_EQ(rollback_new_default_path(*s, 0), folder + "RollBack_0_3.RBK");
    // Each drive id is numbered on its own, so a taken name for disk 0 does not change disk 12's
    // name.
    EXPECT_EQ(rollback_new_default_path(*s, 12), folder + "RollBack_12.RBK");
    // A link that leads nowhere is taken too: creating the file would follow it.
    ASSERT_EQ(::symlink((folder + "elsewhere").c_str(), (folder + "RollBack_C.RBK").c_str()), 0);
    EXPECT_EQ(rollback_new_default_path(*s, 'C'), folder + "RollBack_C_2.RBK");
    // The rollback command proposes the file that is there, not a new one.
    EXPECT_EQ(rollback_default_path(*s, 0), folder + "RollBack_0.RBK");
}

// A rollback file is never made over a drive: the disk image itself, a link to it, the image
// of an attached volume, or a device. Nothing of the drive changes.
TEST_F(RollbackFileTest, NoRollbackFileOverADrive) {
    const std::string volume = env.file("volume.img");
    write_file_bytes(volume, std::vector<uint8_t>(64 * 512, 0x5C));
    // The session now also has a second image attached as a volume, so that image counts as a
    // drive too.
    s = env.session({{image, false, false}, {volume, true, false}});
    const std::vector<uint8_t> disk = read_file_bytes(image);
    ASSERT_EQ(::symlink(image.c_str(), env.file("link.RBK").c_str()), 0);
    // A hard link shares the image's inode, so the check must compare files, not path strings.
    ASSERT_EQ(::link(image.c_str(), env.file("hard.RBK").c_str()), 0);
    auto dev = device_open(*s, DriveId{true, 0, 0}, OpenMode::working);
    ASSERT_TRUE(dev);

    for (const std::string& path :
         {image, env.file("link.RBK"), env.file("hard.RBK"), volume, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(rollback_path_refusal(*s, path),
                  "The file " + path +
                      " is a drive or a device. Saving the rollback file there would overwrite "
                      "it.\r\nPlease select another location for the Rollback file.");
        RollbackFile f;
        // Creating fails for every refused path, and the checks after the loop confirm that
        // neither the disk image nor the volume changed.
        EXPECT_FALSE(rollback_create(*s, f, path, *dev, 0));
    }
    EXPECT_EQ(read_file_bytes(image), disk);
    EXPECT_EQ(read_file_bytes(volume), std::vector<uint8_t>(64 * 512, 0x5C));

    write_file_bytes(env.file("old.RBK"), {1, 2, 3});
    // An existing ordinary file, which a new rollback file would replace, is not refused.
    EXPECT_EQ(rollback_path_refusal(*s, env.file("old.RBK")), "");
    EXPECT_EQ(rollback_path_refusal(*s, env.file("new.RBK")), "");
}

TEST_F(RollbackFileTest, FailedWritesAreReported) {
    auto dev = device_open(*s, DriveId{true, 0, 0}, OpenMode::working);
    ASSERT_TRUE(dev);
    std::vector<uint8_t> data(512, 0x77);

    // Rollback switched off: nothing is stored and the change may go ahead.
    EXPECT_TRUE(rollback_write_record(nullptr, 1, 1, 45, data.data()));

    RollbackFile f;
    EXPECT_FALSE(rollback_create(*s, f, env.dir + "/no such folder/x.RBK", *dev, 0));
    // Opening /dev/full succeeds, but writing the header fails for lack of space, so create must
    // check the write as well as the open.
    EXPECT_FALSE(rollback_create(*s, f, "/dev/full", *dev, 0));

    // A file system that fills up in the middle of the second record.
    const std::string rbk = env.file("full.RBK");
    ASSERT_TRUE(rollback_create(*s, f, rbk, *dev, 0));
    ASSERT_TRUE(rollback_write_record(&f, 1, 1, 45, data.data()));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Ignoring SIGXFSZ makes a write past the file size limit return an error instead of killing
    // the test process.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // The limit lets the header and first record fit, then cuts the second record 228 bytes into
    // its 528.
    small.rlim_cur = 517 + 528 + 300;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool second = rollback_write_record(&f, 0, 1, 45, data.data());
    // The old limit and signal handler are restored before any assertion, so a failure cannot
    // leave later tests limited.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(second);
    // Cut back to the last whole record, and closed to any further one.
    EXPECT_EQ(std::filesystem::file_size(rbk), 517u + 528);
    // After a failed write the file refuses further records, even with the size limit lifted, and
    // its length stays at the last whole record.
    EXPECT_FALSE(rollback_write_record(&f, 2, 1, 45, data.data()));
    EXPECT_EQ(std::filesystem::file_size(rbk), 517u + 528);
}
