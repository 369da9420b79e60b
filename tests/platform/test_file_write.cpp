#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/file_write.h"
#include "support/test_env.h"

namespace halvora {
namespace {

namespace fs = std::filesystem;

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_bytes(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

size_t entries_in(const std::string& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

const std::string kReport = "Sector,Diagnostic Check, Pass/Fail, Description\r\n0,1,PASS,x\r\n";

TEST(FileWrite, WritesANewFileAndReplacesAnOldOneWhole) {
    const std::string dir = test::scratch_dir();
    const std::string fresh = dir + "/report.csv";
    EXPECT_EQ(file_write_replace(fresh, kReport), FileWriteResult::written);
    EXPECT_EQ(bytes_of(fresh), kReport);
    EXPECT_EQ(mode_of(fresh), 0644u);

    // A longer file is replaced, not overwritten in place, and keeps its permissions.
    const std::string old = dir + "/old.csv";
    put_bytes(old, std::string(5000, 'o'));
    ::chmod(old.c_str(), 0600);
    EXPECT_EQ(file_write_replace(old, kReport), FileWriteResult::written);
    EXPECT_EQ(bytes_of(old), kReport);
    EXPECT_EQ(mode_of(old), 0600u);

    // Through a link: the file it names is replaced and the link stays a link.
    const std::string link = dir + "/link.csv";
    fs::create_symlink(old, link);
    EXPECT_EQ(file_write_replace(link, "new"), FileWriteResult::written);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(bytes_of(old), "new");

    // A file name without a folder goes to the working folder.
    const fs::path was = fs::current_path();
    fs::current_path(dir);
    EXPECT_EQ(file_write_replace("plain.txt", "p"), FileWriteResult::written);
    fs::current_path(was);
    EXPECT_EQ(bytes_of(dir + "/plain.txt"), "p");
    // No temporary file is left behind.
    EXPECT_EQ(entries_in(dir), 4u);
}

TEST(FileWrite, RefusesWhatIsNoRegularFileWithoutTouchingIt) {
    const std::string dir = test::scratch_dir();
    const std::string fifo = dir + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir + "/folder");
    fs::create_symlink(dir + "/gone", dir + "/dangling");

    struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"a folder that does not exist", dir + "/no/such/folder/r.csv"},
        {"a folder", dir + "/folder"},
        {"a pipe, which would block the write", fifo},
        {"a device", "/dev/null"},
        {"a link to nothing", dir + "/dangling"},
        {"no name at all", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(file_write_replace(c.path, kReport), FileWriteResult::not_created);
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_directory(dir + "/folder"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_FALSE(fs::exists(dir + "/gone"));
    EXPECT_EQ(entries_in(dir), 3u);
}

// A file system that fills up part way: the file size limit makes the write stop short.
struct SizeLimit {
    rlimit old{};
    void (*old_handler)(int) = SIG_DFL;
    explicit SizeLimit(rlim_t bytes) {
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~SizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
    }
};

TEST(FileWrite, AFileThatCannotBeWrittenWholeLeavesTheOldOneInPlace) {
    const std::string dir = test::scratch_dir();
    const std::string path = dir + "/report.csv";
    put_bytes(path, "the old report");
    const std::string big(64 * 1024, 'b');
    FileWriteResult r;
    {
        SizeLimit limit(4096);
        r = file_write_replace(path, big);
    }
    EXPECT_EQ(r, FileWriteResult::not_written);
    EXPECT_EQ(bytes_of(path), "the old report");
    EXPECT_EQ(entries_in(dir), 1u);

    // A new name is not created at all.
    {
        SizeLimit limit(4096);
        r = file_write_replace(dir + "/new.csv", big);
    }
    EXPECT_EQ(r, FileWriteResult::not_written);
    EXPECT_FALSE(fs::exists(dir + "/new.csv"));
    EXPECT_EQ(entries_in(dir), 1u);
}

}  // namespace
}  // namespace halvora
