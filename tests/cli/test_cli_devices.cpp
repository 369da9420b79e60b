#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/images.h"
#include "support/test_env.h"

using namespace halvora;
using namespace halvora::test;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A file system mounted on a new folder of the test (the mount command comes without the
// folder), unmounted when this goes. The command runs with no descriptor of ours: a FUSE daemon
// such as ntfs-3g keeps what it inherits open for as long as it runs.
struct MountPoint {
    std::string folder;
    bool mounted = false;
    MountPoint(const std::string& path, const std::vector<std::string>& command) : folder(path) {
        ::mkdir(folder.c_str(), 0700);
        std::vector<std::string> args = command;
        args.push_back(folder);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
            ::close_range(3, ~0u, 0);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        int status = -1;
        if (pid > 0) ::waitpid(pid, &status, 0);
        mounted = pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ~MountPoint() {
        if (mounted) run_tool({"umount", folder});
    }
    MountPoint(const MountPoint&) = delete;
    MountPoint& operator=(const MountPoint&) = delete;
};

constexpr uint64_t kExtStart = 2048, kExtSectors = 40960;
constexpr uint64_t kNtfsStart = 43008, kNtfsSectors = 8192;

// A disk made by sfdisk, mkfs.ext4 and mkntfs: an ext4 and an NTFS partition, the first entry's
// boot indicator damaged (0x12), which a repair sets to 0 in sector 0.
struct MountedDisk {
    TestEnv env;
    std::string image = env.file("disk.img");
    std::vector<uint8_t> damaged;

    MountedDisk() {
        make_sparse_file(image, 32ull << 20);
        sfdisk_write(image, "start=2048, size=40960, type=83\nstart=43008, size=8192, type=7\n");
        const std::string ext4 = env.file("ext4.vol");
        make_sparse_file(ext4, kExtSectors * 512);
        const ToolRun made = run_tool({"mkfs.ext4", "-q", "-F", ext4});
        EXPECT_EQ(made.status, 0) << made.output;
        write_sectors(image, kExtStart, read_file_bytes(ext4));
        make_fs_at(image, kNtfsStart, kNtfsSectors, "ntfs");
        std::vector<uint8_t> b = read_file_bytes(image);
        b[446] = 0x12;
        write_file_bytes(image, b);
        damaged = b;
    }
};

std::string bytes_text(uint64_t sectors) { return std::to_string(sectors * 512); }

}  // namespace

// A volume of an image mounted the usual way, through a loop device at its offset (by the
// kernel, or by ntfs-3g as FUSE): the image itself and a second loop device over the same file
// are refused, and the image keeps every byte (the mounts are read-only, so that their own
// writes do not hide ours).
TEST(CommandLineDevices, ImageAndAnotherLoopDeviceOverAMountedVolumeAreRefused) {
    struct Case {
        const char* name;
        uint64_t start, sectors;
        std::vector<std::string> mount;  // the mount command, before the loop device and folder
    } cases[] = {
        {"ext4", kExtStart, kExtSectors, {"mount", "-t", "ext4", "-o", "ro"}},
        {"ntfs-3g", kNtfsStart, kNtfsSectors, {"ntfs-3g", "-o", "ro"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MountedDisk disk;
        LoopDevice volume(disk.image, {"--offset", bytes_text(c.start), "--sizelimit", bytes_text(c.sectors)});
        ASSERT_FALSE(volume.path.empty()) << "losetup could not set up a loop device";
        std::vector<std::string> command = c.mount;
        command.push_back(volume.path);
        MountPoint mount(disk.env.file("mnt"), command);
        ASSERT_TRUE(mount.mounted);

        const std::string tail = ", which is mounted on " + mount.folder +
                                 ". Unmount it before changing the drive.\n";
        const ToolRun through_file = disk.env.run_cli(disk.image, {"--yes", "repair", "Disk 0", "--no-rollback"});
        EXPECT_EQ(through_file.status, 8) << through_file.output;
        EXPECT_TRUE(has(through_file.output, "Error: " + disk.image + " holds " + volume.path + tail))
            << through_file.output;
        EXPECT_TRUE(read_file_bytes(disk.image) == disk.damaged) << "the image was written";

        LoopDevice whole(disk.image);
        ASSERT_FALSE(whole.path.empty()) << "losetup could not set up a loop device";
        const ToolRun through_loop = disk.env.run_cli(whole.path, {"--yes", "repair", "Disk 0", "--no-rollback"});
        EXPECT_EQ(through_loop.status, 8) << through_loop.output;
        EXPECT_TRUE(has(through_loop.output, "Error: " + whole.path + " shares its backing file " + disk.image +
                                                 " with " + volume.path + tail))
            << through_loop.output;
        EXPECT_TRUE(read_file_bytes(disk.image) == disk.damaged) << "the image was written";
    }
}

// ntfs-3g over a volume image file is a FUSE mount whose source is the file: the file is refused
// as mounted, and once unmounted the same change goes through.
TEST(CommandLineDevices, VolumeImageNamedByAFuseMountIsRefused) {
    TestEnv env;
    const std::string volume = env.file("ntfs.img");
    make_sparse_file(volume, kNtfsSectors * 512);
    make_fs_at(volume, 0, kNtfsSectors, "ntfs");
    const std::vector<uint8_t> before = read_file_bytes(volume);
    std::vector<std::string> argv = {HALVORA_CLI_PATH, "--no-probe", "--config-dir", env.dir + "/cli-config",
                                     "--temp-dir", env.dir + "/cli-state", "--volume", volume,
                                     "--yes", "edit", "C:", "--sector", "100", "--zero", "--no-rollback"};
    {
        MountPoint mount(env.file("mnt"), {"ntfs-3g", "-o", "ro", volume});
        ASSERT_TRUE(mount.mounted);
        const ToolRun r = run_tool(argv);
        EXPECT_TRUE(has(r.output, "Update Failed: " + volume + " is mounted on " + mount.folder +
                                      ". Unmount it before changing the drive.\n"))
            << r.output;
        EXPECT_TRUE(read_file_bytes(volume) == before) << "the volume was written";
    }
    const ToolRun r = run_tool(argv);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r.output, "The drive parameter changes have been successfully written to the disk.")) << r.output;
    EXPECT_TRUE(read_sectors(volume, 100, 1) == std::vector<uint8_t>(512, 0));
}

// Linux drops a whole table whose boot indicator is neither 0x00 nor 0x80: after the repair
// of that indicator on a block device, the kernel is asked to read the table again and lists
// the partition.
TEST(CommandLineDevices, BootIndicatorRepairMakesTheKernelReadTheTableAgain) {
    MountedDisk disk;
    {
        // Some kernels (small virtual machines') are built without the MBR reader.
        TestEnv healthy_env;
        const std::string healthy = healthy_env.file("healthy.img");
        make_sparse_file(healthy, 32ull << 20);
        sfdisk_write(healthy, "start=2048, size=40960, type=83\n");
        LoopDevice probe(healthy, {"--partscan"});
        const std::string n = probe.path.substr(probe.path.rfind('/') + 1);
        if (probe.path.empty() || ::access(("/sys/block/" + n + "/" + n + "p1").c_str(), F_OK) != 0)
            GTEST_SKIP() << "this kernel lists no partitions of a master boot record";
    }
    LoopDevice loop(disk.image, {"--partscan"});
    ASSERT_FALSE(loop.path.empty()) << "losetup could not set up a loop device";
    const std::string name = loop.path.substr(loop.path.rfind('/') + 1);
    const std::string first = "/sys/block/" + name + "/" + name + "p1";
    ASSERT_NE(::access(first.c_str(), F_OK), 0) << "the kernel took the damaged table";

    const ToolRun r = disk.env.run_cli(loop.path, {"--yes", "repair", "Disk 0", "--no-rollback"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "Disk 0  : 1 error has been recovered.\n")) << r.output;
    EXPECT_EQ(read_sectors(disk.image, 0, 1)[446], 0);
    EXPECT_EQ(::access(first.c_str(), F_OK), 0) << "the kernel does not list the repaired table";
    EXPECT_EQ(::access(("/sys/block/" + name + "/" + name + "p2").c_str(), F_OK), 0);
}

// A disk of 4,096-byte logical sectors, partitioned by sfdisk on it: its table counts in those
// sectors, and the listing shows the partition where and as large as it is. Nothing is written
// to it, and the person is told why before anything is asked.
TEST(CommandLineDevices, DiskOfFourKilobyteSectorsIsListedTrulyAndNotWritten) {
    TestEnv env;
    const std::string image = env.file("4k.img");
    make_sparse_file(image, 32ull << 20);
    LoopDevice loop(image, {"--sector-size", "4096", "--partscan"});
    ASSERT_FALSE(loop.path.empty()) << "losetup could not set up a loop device";
    const ToolRun table = run_tool({"sfdisk", "-q", "--no-reread", loop.path}, "label: dos\nstart=256, size=6144, type=6\n");
    ASSERT_EQ(table.status, 0) << table.output;
    // The partition's own device, told to the kernel by partx (a kernel without the MBR reader
    // makes none), to format it in its 4,096-byte sectors.
    const ToolRun added = run_tool({"partx", "--add", loop.path});
    const std::string part = loop.path + "p1";
    for (int i = 0; i < 200 && ::access(part.c_str(), F_OK) != 0; ++i) ::usleep(10000);
    ASSERT_EQ(::access(part.c_str(), F_OK), 0) << added.output;
    const ToolRun fs = run_tool({"mkfs.fat", "-n", "FOURK", part});
    ASSERT_EQ(fs.status, 0) << fs.output;

    const ToolRun layout = env.run_cli(loop.path, {"layout", "Disk 0"});
    EXPECT_EQ(layout.status, 0) << layout.output;
    // 256 and 6144 sectors of 4,096 bytes: sectors 2048 to 51199 of 512 bytes, 24 MB.
    EXPECT_TRUE(has(layout.output, "Partition 0 (24.00 MB)")) << layout.output;
    EXPECT_TRUE(has(layout.output, "2048      51199  0x06")) << layout.output;
    const ToolRun drives = env.run_cli(loop.path, {"drives"});
    EXPECT_TRUE(has(drives.output, "Disk 0 (32.00 MB)")) << drives.output;

    // A bad boot indicator gives the repair something to write.
    std::vector<uint8_t> sector0 = read_sectors(image, 0, 1);
    sector0[446] = 0x12;
    write_sectors(image, 0, sector0);
    const std::vector<uint8_t> before = read_file_bytes(image);
    const std::string refusal =
        "Error: This drive has logical sectors of 4096 bytes. Changes are made in sectors of 512 "
        "bytes, which would corrupt it, so nothing is written to this drive.\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--yes", "repair", "Disk 0", "--rollback", env.file("run.RBK")},
          std::vector<std::string>{"--yes", "repair", "Disk 0", "--no-rollback"}}) {
        SCOPED_TRACE(args[3]);
        const ToolRun r = env.run_cli(loop.path, args);
        EXPECT_EQ(r.status, 8) << r.output;
        EXPECT_TRUE(has(r.output, refusal)) << r.output;
        EXPECT_FALSE(has(r.output, "Unable to create rollback file!")) << r.output;
        EXPECT_TRUE(read_file_bytes(image) == before) << "the disk was written";
    }
}

namespace {

std::string sysfs_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

// A loop device attached over an image is listed with its /dev path, its size and its sector
// sizes, as the kernel knows them; the image behind it has no make, serial or WWN.
TEST(CommandLineDevices, ALoopDeviceIsListedByItsDevicePath) {
    TestEnv env;
    const std::string image = env.file("stick.img");
    make_sparse_file(image, 20ull << 20);
    sfdisk_write(image, "label: dos\nstart=2048, size=30000, type=6\n");
    make_fs_at(image, 2048, 30000, "fat16", {"-n", "STICK"});
    LoopDevice loop(image);
    ASSERT_FALSE(loop.path.empty()) << "losetup could not set up a loop device";
    const std::string sys = "/sys/block/" + loop.path.substr(5) + "/queue/";
    const bool rotational = sysfs_line(sys + "rotational") == "1";
    const std::string physical = sysfs_line(sys + "physical_block_size");
    const std::string sectors = physical == "512" ? "512-byte sectors"
                                                  : "512-byte logical, " + physical + "-byte physical sectors";
    const std::string line = "    " + loop.path + ": loop, " +
                             (rotational ? "rotational, " : "solid state, ") + sectors + "\n";

    const ToolRun drives = env.run_cli(loop.path, {"drives"});
    EXPECT_EQ(drives.status, 0) << drives.output;
    EXPECT_TRUE(has(drives.output, "Logical Drives:\n"
                                   "C:\\ STICK (14.65 MB)\n"
                                   "    " + loop.path + " (bytes 1048576 to 16408575): loop, " +
                                       (rotational ? "rotational, " : "solid state, ") + sectors + "\n"
                                   "Physical Drives:\n"
                                   "Disk 0 (20.00 MB)\n" + line))
        << drives.output;

    const ToolRun json = env.run_cli(loop.path, {"--json", "drives"});
    ASSERT_EQ(json.status, 0) << json.output;
    const auto disk = nlohmann::json::parse(json.output).at("drives").at(1);
    EXPECT_EQ(disk.at("drive"), "Disk 0");
    EXPECT_EQ(disk.at("path"), loop.path);
    EXPECT_EQ(disk.at("bytes"), 20ull << 20);
    EXPECT_EQ(disk.at("bus"), "loop");
    EXPECT_EQ(disk.at("rotational"), rotational);
    EXPECT_EQ(disk.at("logical_sector_size"), 512);
    EXPECT_EQ(disk.at("physical_sector_size"), std::stoi(physical));
    EXPECT_EQ(disk.at("model"), nullptr);
    EXPECT_EQ(disk.at("serial"), nullptr);
    EXPECT_EQ(disk.at("removable"), false);

    const ToolRun layout = env.run_cli(loop.path, {"layout", "Disk 0"});
    EXPECT_TRUE(has(layout.output, "\nDevice: " + line.substr(4))) << layout.output;
}
