/*
 * Tests `file_write_replace`, `file_write_replace_own`, `file_target` and `file_target_refusal`
 * against real files in a fresh scratch folder for each test. Each test builds its targets first:
 * plain files, links, pipes, device nodes, a loop device or a file size limit. It then checks the
 * returned result and also that everything around the target is unchanged. Folder entries are
 * counted to show that no temporary file is left behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/file_write.h"
#include "support/images.h"
#include "support/test_env.h"

namespace halvora {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a missing file gives an empty string, because the stream
// fails at once.
std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates, so the file holds exactly `data`; the temporary stream is flushed and closed at the
// end of this statement, before the test reads the file back.
void put_bytes(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Counts only direct entries; tests compare it with the number of names they created themselves.
size_t entries_in(const std::string& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Masks off the file type bits, so the result compares with plain octal such as 0644; if stat
// fails, `st` stays zeroed and 0 is returned.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// CRLF line ends and a header row; the bytes are compared back exactly, so the write must not
// change them.
const std::string kReport = "Sector,Diagnostic Check, Pass/Fail, Description\r\n0,1,PASS,x\r\n";

TEST(FileWrite, WritesANewFileAndReplacesAnOldOneWhole) {
    const std::string dir = test::scratch_dir();
    const std::string fresh = dir + "/report.csv";
    EXPECT_EQ(file_write_replace(fresh, kReport, {}), FileWriteResult::written);
    EXPECT_EQ(bytes_of(fresh), kReport);
    EXPECT_EQ(mode_of(fresh), 0644u);

    // A longer file is replaced, not overwritten in place, and keeps its permissions.
    const std::string old = dir + "/old.csv";
    // 5000 bytes against the much shorter report: an in-place overwrite without truncation would
    // leave trailing 'o's, so byte equality afterwards shows the whole file was replaced.
    put_bytes(old, std::string(5000, 'o'));
    ::chmod(old.c_str(), 0600);
    EXPECT_EQ(file_write_replace(old, kReport, {}), FileWriteResult::written);
    EXPECT_EQ(bytes_of(old), kReport);
    EXPECT_EQ(mode_of(old), 0600u);

    // Through a link: the file it names is replaced and the link stays a link.
    const std::string link = dir + "/link.csv";
    // The link names `old`, which the replace through the link must rewrite while the link itself
    // survives.
    fs::create_symlink(old, link);
    EXPECT_EQ(file_write_replace(link, "new", {}), FileWriteResult::written);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(bytes_of(old), "new");

    // A file name without a folder goes to the working folder.
    const fs::path was = fs::current_path();
    fs::current_path(dir);
    // A bare relative name must resolve against the working folder set just before.
    EXPECT_EQ(file_write_replace("plain.txt", "p", {}), FileWriteResult::written);
    // Restored at once, so a failing check cannot leave later tests running in the scratch folder.
    fs::current_path(was);
    // The entry count that follows is four: report.csv, old.csv, link.csv and plain.txt.
    EXPECT_EQ(bytes_of(dir + "/plain.txt"), "p");
    // No temporary file is left behind.
    EXPECT_EQ(entries_in(dir), 4u);
}

TEST(FileWrite, RefusesWhatIsNoRegularFileWithoutTouchingIt) {
    const std::string dir = test::scratch_dir();
    const std::string fifo = dir + "/pipe";
    // Asserted, because every check below depends on the pipe existing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir + "/folder");
    // The link's target `gone` is never created, and the test checks afterwards that the write did
    // not create it.
    fs::create_symlink(dir + "/gone", dir + "/dangling");

    struct Case {
        const char* what;
        std::string path;
        FileWriteResult result;
    } cases[] = {
        {"a folder that does not exist", dir + "/no/such/folder/r.csv", FileWriteResult::not_created},
        {"a folder", dir + "/folder", FileWriteResult::refused},
        {"a pipe, which would block the write", fifo, FileWriteResult::refused},
        {"a device", "/dev/null", FileWriteResult::refused},
        {"a link to nothing", dir + "/dangling", FileWriteResult::not_created},
        {"no name at all", "", FileWriteResult::not_created},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A missing parent folder, a dangling link and an empty name give `not_created`; the
        // existing non-regular targets give `refused`.
        EXPECT_EQ(file_write_replace(c.path, kReport, {}), c.result);
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(dir + "/folder"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_FALSE(fs::exists(dir + "/gone"));
    // Three entries remain: pipe, folder and dangling. Nothing was created for any case.
    EXPECT_EQ(entries_in(dir), 3u);
}

// What stands under a name, through links: a drive is refused whatever names it, as are devices,
// pipes and folders; the refusal names the path as the person gave it.
TEST(FileWrite, DrivesDevicesPipesAndFoldersAreRefusedByName) {
    const std::string dir = test::scratch_dir();
    const std::string disk = dir + "/disk.img";
    // Both images are filled with known bytes and named as drives below; their contents are
    // compared unchanged at the end.
    put_bytes(disk, std::string(64 * 512, 'd'));
    const std::string volume = dir + "/volume.img";
    put_bytes(volume, std::string(16 * 512, 'v'));
    fs::create_symlink(disk, dir + "/disk.link");
    // The hard link shares the disk's inode but is not in the drive list, yet it is expected to be
    // a drive, as is the symbolic link.
    fs::create_hard_link(disk, dir + "/disk.hard");
    ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
    fs::create_directory(dir + "/folder");
    put_bytes(dir + "/old.txt", "an old report");
    // A character node with the numbers of /dev/null, made inside the scratch folder so the device
    // check cannot rely on a /dev path.
    ASSERT_EQ(::mknod((dir + "/null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    // A loop device over an image nobody attached: its file and a node of its own are drives.
    const std::string looped = dir + "/looped.img";
    put_bytes(looped, std::string(64 * 512, 'l'));
    test::LoopDevice loop(looped);
    // An empty path means losetup failed; the test stops rather than checking drives that do not
    // exist.
    ASSERT_FALSE(loop.path.empty()) << "losetup could not set up a loop device";
    struct stat dev {};
    ASSERT_EQ(::stat(loop.path.c_str(), &dev), 0);
    // A block node of our own carrying the loop device's number, under a name outside /dev.
    ASSERT_EQ(::mknod((dir + "/block").c_str(), S_IFBLK | 0600, dev.st_rdev), 0);

    // Only `disk` and `volume` are listed. The loop device, its backing file and the block node
    // are expected to be drives without being named here.
    const std::vector<std::string> drives = {disk, volume};
    const std::string drive_text = "is a drive. Saving the file there would overwrite the drive.\r\n"
                                   "Please select another location for the file.";
    const std::string device_text =
        "is a device or a pipe, not a file.\r\nPlease select another location for the file.";
    const std::string folder_text = "is a folder.\r\nPlease select another location for the file.";
    struct Case {
        std::string path;
        FileTarget target;
        std::string text;  // after "The file PATH "
    } cases[] = {
        {dir + "/new.txt", FileTarget::free, ""},
        {dir + "/old.txt", FileTarget::file, ""},
        {disk, FileTarget::drive, drive_text},
        {volume, FileTarget::drive, drive_text},
        {dir + "/disk.link", FileTarget::drive, drive_text},
        {dir + "/disk.hard", FileTarget::drive, drive_text},
        {dir + "/block", FileTarget::drive, drive_text},
        {loop.path, FileTarget::drive, drive_text},
        {looped, FileTarget::drive, drive_text},
        {dir + "/null", FileTarget::device, device_text},
        {dir + "/pipe", FileTarget::device, device_text},
        {dir + "/folder", FileTarget::folder, folder_text},
    };
    // Snapshot of the backing file, compared afterwards to show that no refused write reached it
    // through the loop device.
    const std::string looped_before = bytes_of(looped);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_target(c.path, drives), c.target);
        // Free and existing files have no refusal text. Any other refusal quotes the path exactly
        // as given, unresolved, for example "The file DIR/disk.link is a drive...".
        EXPECT_EQ(file_target_refusal(c.path, drives),
                  c.text.empty() ? std::string() : "The file " + c.path + " " + c.text);
        // Writes are tried only on refused targets, so new.txt and old.txt stay as they were.
        if (c.text.empty()) continue;
        EXPECT_EQ(file_write_replace(c.path, kReport, drives), FileWriteResult::refused);
    }
    EXPECT_EQ(bytes_of(disk), std::string(64 * 512, 'd'));
    EXPECT_EQ(bytes_of(volume), std::string(16 * 512, 'v'));
    EXPECT_EQ(bytes_of(looped), looped_before);
    EXPECT_TRUE(fs::is_symlink(dir + "/disk.link"));
    EXPECT_TRUE(fs::is_block_file(dir + "/block"));
    EXPECT_TRUE(fs::is_character_file(dir + "/null"));
    EXPECT_TRUE(fs::is_fifo(dir + "/pipe"));
    // The refused write into the folder left nothing inside it.
    EXPECT_TRUE(fs::is_empty(dir + "/folder"));
    // Without the drives named, the images are files like any other.
    EXPECT_EQ(file_target(disk, {}), FileTarget::file);
}

// The program's own file in its private folder: whatever stands at the name is replaced itself
// (a link is not followed), except a folder, which is left alone.
TEST(FileWrite, OwnFileReplacesTheNameItself) {
    const std::string dir = test::scratch_dir();
    const std::string target = dir + "/elsewhere.txt";
    put_bytes(target, "not ours");
    const std::string log = dir + "/Halvora.log";
    // The log name is a link to a file that is not the program's own.
    fs::create_symlink(target, log);
    // Here the link is expected to be replaced by a regular file, not followed; the target keeps
    // "not ours".
    EXPECT_EQ(file_write_replace_own(log, "line\r\n"), FileWriteResult::written);
    EXPECT_FALSE(fs::is_symlink(log));
    EXPECT_EQ(bytes_of(log), "line\r\n");
    // A fresh own file is expected to be 0600, unlike the 0644 of a plain replace.
    EXPECT_EQ(mode_of(log), 0600u);
    EXPECT_EQ(bytes_of(target), "not ours");

    ::chmod(log.c_str(), 0640);
    // After the chmod to 0640, rewriting keeps 0640, and empty content still gives `written` and
    // an empty file.
    EXPECT_EQ(file_write_replace_own(log, ""), FileWriteResult::written);
    EXPECT_EQ(bytes_of(log), "");
    EXPECT_EQ(mode_of(log), 0640u);

    fs::create_directory(dir + "/folder");
    // A folder gives `not_created` here, not `refused`.
    EXPECT_EQ(file_write_replace_own(dir + "/folder", "x"), FileWriteResult::not_created);
    EXPECT_TRUE(fs::is_directory(dir + "/folder"));
    // Three entries: elsewhere.txt, Halvora.log and folder.
    EXPECT_EQ(entries_in(dir), 3u);
}

TEST(FileWrite, AFileThatCannotBeWrittenWholeLeavesTheOldOneInPlace) {
    const std::string dir = test::scratch_dir();
    const std::string path = dir + "/report.csv";
    put_bytes(path, "the old report");
    // 64 KiB, well over the 4096-byte limit set below, so the write cannot complete.
    const std::string big(64 * 1024, 'b');
    FileWriteResult r;
    {
        // Scoped, so the limit is lifted before the checks read and count files.
        test::FileSizeLimit limit(4096);
        r = file_write_replace(path, big, {});
    }
    EXPECT_EQ(r, FileWriteResult::not_written);
    EXPECT_EQ(bytes_of(path), "the old report");
    // One entry: no partial temporary file remains beside the kept old report.
    EXPECT_EQ(entries_in(dir), 1u);

    // A new name is not created at all.
    {
        test::FileSizeLimit limit(4096);
        // Same limit, but on a name that does not exist yet.
        r = file_write_replace(dir + "/new.csv", big, {});
    }
    EXPECT_EQ(r, FileWriteResult::not_written);
    EXPECT_FALSE(fs::exists(dir + "/new.csv"));
    EXPECT_EQ(entries_in(dir), 1u);
}

}  // namespace
}  // namespace halvora
