#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string_view>

#include "support/images.h"
#include "support/test_env.h"

using namespace halvora::test;

namespace {

namespace fs = std::filesystem;

bool pdf_twin_built() {
    return fs::exists(fs::path(HALVORA_CLI_PATH).parent_path() / "halvora-pdf");
}

// A small partitioned disk with one FAT volume, and a command line over it answering Yes.
struct Outputs {
    std::string dir = scratch_dir();
    std::string image = dir + "/disk.img";

    Outputs() {
        make_sparse_file(image, 4096ull * 512);
        sfdisk_write(image, "label: dos\nstart=2048, size=2048, type=1\n");
        make_fs_at(image, 2048, 2048, "fat12", {"-i", "C0FFEE11"});
    }
    std::vector<std::string> argv(const std::vector<std::string>& args) const {
        std::vector<std::string> out = {HALVORA_CLI_PATH, "--no-probe", "--yes", "--config-dir",
                                        dir + "/config", "--temp-dir", dir + "/state", "--disk", image};
        out.insert(out.end(), args.begin(), args.end());
        return out;
    }
    ToolRun run(const std::vector<std::string>& args) const { return run_tool(argv(args)); }
};

// What stands at a path, to compare before and after: its kind, a link's target, a device's
// number, a file's bytes (through links), a folder's entries.
std::string snapshot(const std::string& path) {
    std::string out = std::to_string(static_cast<int>(fs::symlink_status(path).type()));
    if (fs::is_symlink(path)) out += " -> " + fs::read_symlink(path).string();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)))
        out += " device " + std::to_string(st.st_rdev);
    if (fs::is_regular_file(path)) {
        const auto bytes = read_file_bytes(path);
        out += " bytes " + std::to_string(bytes.size()) + " " +
               std::to_string(std::hash<std::string_view>{}(
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
    if (fs::is_directory(path))
        for (const auto& e : fs::directory_iterator(path)) out += " entry " + e.path().string();
    return out;
}

// Every file the person names on the command line is refused before any question when it is,
// or links to, a drive, a device, a pipe or a folder; nothing there changes.
TEST(CommandLineOutputs, NoOutputLandsOnADriveADeviceAPipeOrAFolder) {
    Outputs o;
    // A loop device over an image of its own, and a block device node made for it.
    const std::string looped = o.dir + "/looped.img";
    make_sparse_file(looped, 2048ull * 512);
    write_sectors(looped, 0, std::vector<uint8_t>(512, 0x4C));
    LoopDevice loop(looped);
    ASSERT_FALSE(loop.path.empty()) << "losetup could not set up a loop device";
    struct stat dev {};
    ASSERT_EQ(::stat(loop.path.c_str(), &dev), 0);
    ASSERT_EQ(::mknod((o.dir + "/block").c_str(), S_IFBLK | 0600, dev.st_rdev), 0);
    ASSERT_EQ(::mknod((o.dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mkfifo((o.dir + "/pipe").c_str(), 0600), 0);
    fs::create_symlink(o.image, o.dir + "/disk.link");
    fs::create_directory(o.dir + "/folder");

    const std::string drive = " is a drive. Saving the file there would overwrite the drive.\n"
                              "Please select another location for the file.";
    const std::string device =
        " is a device or a pipe, not a file.\nPlease select another location for the file.";
    const std::string folder = " is a folder.\nPlease select another location for the file.";
    const std::pair<std::string, std::string> targets[] = {
        {o.image, drive},
        {o.dir + "/disk.link", drive},
        {o.dir + "/block", drive},
        {looped, drive},
        {o.dir + "/null", device},
        {o.dir + "/pipe", device},
        {o.dir + "/folder", folder},
    };
    struct Command {
        std::vector<std::string> args;  // "T" stands for the file
        bool pdf;
    };
    const Command commands[] = {
        {{"properties", "0", "--pdf", "T"}, true},
        {{"properties", "0", "--save", "T"}, false},
        {{"scan", "0", "--pdf", "T"}, true},
        {{"scan", "0", "--csv", "T"}, false},
        {{"log", "save", "T"}, false},
        {{"log", "show", "--pdf", "T"}, true},
    };
    const std::string disk = snapshot(o.image), behind_loop = snapshot(looped);
    const bool pdf = pdf_twin_built();
    for (const Command& c : commands) {
        if (c.pdf && !pdf) continue;  // the PDF twin is built with the desktop program
        for (const auto& [target, text] : targets) {
            std::vector<std::string> args = c.args;
            std::replace(args.begin(), args.end(), std::string("T"), target);
            SCOPED_TRACE(args[0] + " " + args[args.size() - 2] + " " + target);
            const std::string before = snapshot(target);
            const ToolRun r = o.run(args);
            EXPECT_EQ(r.output, "File Error: The file " + target + text + "\n");
            EXPECT_EQ(r.status, 8);
            EXPECT_EQ(snapshot(target), before);
        }
    }
    EXPECT_EQ(snapshot(o.image), disk);
    EXPECT_EQ(snapshot(looped), behind_loop);
    EXPECT_TRUE(fs::is_empty(o.dir + "/folder"));
}

// A disk that fills up under the file: the old file stays, the command says so and fails.
// (The file size limit stands for the full disk; SIGXFSZ is ignored, so the write fails as
// on a full disk.)
TEST(CommandLineOutputs, AFileTheDiskCannotHoldLeavesTheOldOne) {
    Outputs o;
    struct Case {
        std::vector<std::string> args;
        std::string message;
        bool pdf;
    };
    const std::string report = o.dir + "/report";
    const Case cases[] = {
        {{"scan", "0", "--csv", report}, "File Error: Unable to create output file.\n", false},
        {{"properties", "0", "--save", report},
         "Drive Properties file error: Drive Properties file creation failed.\n", false},
        {{"scan", "0", "--pdf", report}, "File Error: Unable to create output file.\n", true},
        {{"properties", "0", "--pdf", report}, "File Error: Unable to create output file.\n", true},
    };
    const bool pdf = pdf_twin_built();
    for (const Case& c : cases) {
        if (c.pdf && !pdf) continue;
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        // What the command writes when there is room, to know the limit falls short of it.
        fs::remove(report);
        const ToolRun whole = o.run(c.args);
        ASSERT_TRUE(whole.status == 0 || whole.status == 4) << whole.output;
        const uintmax_t size = fs::file_size(report);
        ASSERT_GT(size, 16u);

        // Room for half of it.
        write_file_bytes(report, {'o', 'l', 'd'});
        std::vector<std::string> limited = {
            "sh", "-c", "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(size / 2) + " \"$@\"",
            "sh"};
        const std::vector<std::string> args = o.argv(c.args);
        limited.insert(limited.end(), args.begin(), args.end());
        const ToolRun r = run_tool(limited);
        EXPECT_EQ(r.status, 8) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_EQ(read_file_bytes(report), (std::vector<uint8_t>{'o', 'l', 'd'}));
        for (const auto& e : fs::directory_iterator(o.dir))
            EXPECT_EQ(e.path().filename().string().rfind(".report.", 0), std::string::npos)
                << "a temporary file was left: " << e.path();
    }
}

}  // namespace
