// Repairs cut short at each of their writes: the run is killed just before write N, or killed
// half way through it (HALVORA_TEST_CRASH_AT_WRITE, HALVORA_TEST_TEAR_WRITE), for every N of
// the run. `halvora rollback` and `kelvane`, each given the disk and the file the run left,
// must give the disk back byte for byte as it was before the repair.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "repair/rollback_file.h"
#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

// Brings the image to `bytes` by writing only the blocks that differ, so that the next run's
// synchronous writes do not wait for the whole image to reach the disk again.
void write_differences(const std::string& image, const std::vector<uint8_t>& bytes) {
    const std::vector<uint8_t> now = read_file_bytes(image);
    ASSERT_EQ(now.size(), bytes.size());
    const int fd = ::open(image.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (size_t at = 0; at < bytes.size(); at += 4096) {
        const size_t n = std::min<size_t>(4096, bytes.size() - at);
        if (std::memcmp(now.data() + at, bytes.data() + at, n) == 0) continue;
        ASSERT_EQ(::pwrite(fd, bytes.data() + at, n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
    }
    ::close(fd);
}

struct CrashCase {
    const char* id;
    // Makes the damaged disk.
    std::function<void(const TestEnv&, const std::string& image)> make;
    std::vector<std::string> repair;  // after "--yes repair Disk 0"
    // Every write of the whole run to the disk and the rollback file, in order.
    std::vector<const char*> writes;
};

// Named by its id in test names and messages.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.id; }

// The writes of a change: its before-image to the file, the sectors, its after-image; for a
// change of sector 0 the header's copy of sector 0 takes the new contents before the write.
constexpr const char* kHeader = "the file's header";
constexpr const char* kBefore = "a before-image";
constexpr const char* kZeroNoted = "the header's copy of sector 0, as it is to become";
constexpr const char* kSectors = "the changed sectors";
constexpr const char* kAfter = "an after-image";
constexpr const char* kRefreshed = "the header's copy of sector 0 at the end";

// A FAT16 volume made by mkfs.fat in an sfdisk table, with files that confirm its layout.
void fat_disk(const TestEnv& env, const std::string& image) {
    make_sparse_file(image, 8ull << 20);
    sfdisk_write(image, "start=2048, size=14336, type=6\n");
    make_fs_at(image, 2048, 14336, "fat16", {"-s", "1"});
    const std::string host = env.file("note.txt");
    write_file_bytes(host, std::vector<uint8_t>(5000, 'n'));
    fat_copy_in(image, 2048, host, "NOTE.TXT");
    ASSERT_EQ(run_tool({"mmd", "-i", image + "@@" + std::to_string(2048 * 512), "::SUB"}).status, 0);
    fat_copy_in(image, 2048, host, "SUB/INNER.TXT");
}

const CrashCase kCases[] = {
    // Sector 0 changes first (the boot indicator), then the wiped boot sector is rebuilt: a run
    // cut after the first change leaves sector 0 unlike the one the file was created with.
    {"BootIndicatorAndFat16BootSectorRebuild",
     [](const TestEnv& env, const std::string& image) {
         fat_disk(env, image);
         std::vector<uint8_t> mbr = read_sectors(image, 0, 1);
         mbr[446] = 0x12;
         write_sectors(image, 0, mbr);
         write_sectors(image, 2048, std::vector<uint8_t>(512, 0));
     },
     {},
     {kHeader, kBefore, kZeroNoted, kSectors, kAfter, kBefore, kSectors, kAfter, kRefreshed}},
    // The NTFS boot sector and its backup at the volume's end, both wiped, rebuilt.
    {"NtfsBootSectorAndBackupRebuild",
     [](const TestEnv&, const std::string& image) {
         make_sparse_file(image, 12ull << 20);
         sfdisk_write(image, "start=2048, size=20480, type=7\n");
         make_fs_at(image, 2048, 20480, "ntfs");
         const std::vector<uint8_t> boot = read_sectors(image, 2048, 1);
         uint64_t total = 0;
         for (int i = 7; i >= 0; --i) total = total << 8 | boot[40 + i];
         write_sectors(image, 2048, std::vector<uint8_t>(512, 0));
         write_sectors(image, 2048 + total, std::vector<uint8_t>(512, 0));
     },
     {},
     {kHeader, kBefore, kSectors, kAfter, kBefore, kSectors, kAfter, kRefreshed}},
    // A blank sector 0 over a FAT16 logical drive: the restore writes a master boot record
    // and the logical drive's table.
    {"LogicalDriveRestoredIntoABlankSectorZero",
     [](const TestEnv& env, const std::string& image) {
         make_sparse_file(image, 8ull << 20);
         sfdisk_write(image, "label: dos\nstart=2048, size=14336, type=5\nstart=4096, size=8192, type=6\n");
         make_fs_at(image, 4096, 8192, "fat16", {"-s", "1"});
         const std::string host = env.file("hello.txt");
         write_file_bytes(host, std::vector<uint8_t>{'k', 'e', 'p', 't', '\n'});
         fat_copy_in(image, 4096, host, "HELLO.TXT");
         write_sectors(image, 0, std::vector<uint8_t>(512, 0));
     },
     {"--select", "31"},
     {kHeader, kBefore, kZeroNoted, kSectors, kAfter, kBefore, kSectors, kAfter, kRefreshed}},
};

struct Cut {
    TestEnv& env;
    const CrashCase& c;
    std::string image = env.file("disk.img");
    std::string folder = env.file("undo");
    std::string rbk = folder + "/RUN.RBK";
    std::vector<uint8_t> damaged;

    Cut(TestEnv& e, const CrashCase& cc) : env(e), c(cc) {
        std::filesystem::create_directories(folder);
        c.make(env, image);
        damaged = read_file_bytes(image);
    }

    // The repair of the damaged disk, stopped by the variable at write n.
    ToolRun repair(const char* variable, size_t n) const {
        write_differences(image, damaged);
        std::filesystem::remove(rbk);
        std::vector<std::string> args = {"--yes", "repair", "Disk 0"};
        args.insert(args.end(), c.repair.begin(), c.repair.end());
        args.insert(args.end(), {"--rollback", rbk});
        return env.run_cli(image, args, {std::string(variable) + "=" + std::to_string(n)});
    }

    // Both undo tools over the disk as the cut run left it. A file cut before its header was
    // whole is refused by both; no change had been made then.
    void expect_undone() const {
        const std::vector<uint8_t> cut = read_file_bytes(image);
        RollbackFile f;
        const bool valid = rollback_open(rbk, f) == RollbackOpenResult::opened;
        const size_t pairs = f.pairs.size();
        rollback_close(f);

        const ToolRun undo = env.run_cli(image, {"--yes", "rollback", "Disk 0", rbk});
        EXPECT_EQ(undo.status, !valid ? 8 : pairs == 0 ? 0 : 1) << undo.output;
        EXPECT_TRUE(read_file_bytes(image) == damaged) << "halvora rollback: " << undo.output;

        write_differences(image, cut);
        const ToolRun kv = run_tool({HALVORA_KELVANE_PATH, "--disk", image, folder}, "1\nY");
        EXPECT_EQ(kv.status, valid ? 1 : 8) << kv.output;
        EXPECT_TRUE(read_file_bytes(image) == damaged) << "kelvane: " << kv.output;
        if (valid) {
            EXPECT_NE(kv.output.find(std::to_string(pairs) + " Sectors will be reverted\n"), std::string::npos)
                << kv.output;
        }
    }
};

}  // namespace

// Every write of each run in turn: the run killed just before it, and the run killed half way
// through it. Whatever the run had done is undone by both tools: a record cut inside its
// before-image ends the file there (that change was never made), a pair whose after-image is
// missing or cut is undone from its before-image, a sector written half is written back whole.
struct CommandLineCrash : ::testing::TestWithParam<CrashCase> {};

TEST_P(CommandLineCrash, RunCutAtAnyWriteIsUndoneWhole) {
    const CrashCase& c = GetParam();
    TestEnv env;
    Cut cut(env, c);
    ASSERT_FALSE(HasFatalFailure());
    for (size_t n = 1; n <= c.writes.size(); ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + ", " + c.writes[n - 1]);
        {
            SCOPED_TRACE("killed before it");
            const ToolRun killed = cut.repair("HALVORA_TEST_CRASH_AT_WRITE", n);
            ASSERT_EQ(killed.signal, SIGKILL) << killed.output;
            cut.expect_undone();
        }
        {
            SCOPED_TRACE("torn half way");
            const ToolRun torn = cut.repair("HALVORA_TEST_TEAR_WRITE", n);
            ASSERT_EQ(torn.signal, SIGKILL) << torn.output;
            cut.expect_undone();
        }
    }
    // There is no further write: the run finishes.
    const ToolRun whole = cut.repair("HALVORA_TEST_CRASH_AT_WRITE", c.writes.size() + 1);
    EXPECT_EQ(whole.signal, 0);
    EXPECT_EQ(whole.status, 1) << whole.output;
}

INSTANTIATE_TEST_SUITE_P(Runs, CommandLineCrash, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CrashCase>& i) { return std::string(i.param.id); });
