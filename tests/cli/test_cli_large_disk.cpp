// Disks of 2^32 sectors and more: partitions whose ends lie beyond the reach of 32-bit sector
// numbers keep their true extents in the listings, and nothing is written that a partition
// table's 32-bit fields cannot hold.
#include <gtest/gtest.h>

#include <fstream>

#include "support/images.h"
#include "support/test_env.h"

using namespace halvora::test;

namespace {

constexpr uint64_t k2To32 = uint64_t{1} << 32;
constexpr uint32_t kGiB = 2097152;  // sectors

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes one partition-table entry into the sector `table` of the image, with the signature.
void table_entry(const std::string& image, uint64_t table, int index, uint8_t type, uint32_t first,
                 uint32_t count) {
    std::vector<uint8_t> b = read_sectors(image, table, 1);
    uint8_t* e = b.data() + 446 + 16 * index;
    e[4] = type;
    put32(e + 8, first);
    put32(e + 12, count);
    b[510] = 0x55;
    b[511] = 0xAA;
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(table * 512));
    f.write(reinterpret_cast<const char*>(b.data()), 512);
}

// 2 TiB + 4 GiB, sparse: an extended partition from 2^31 holding a 1 GiB logical that starts
// 2,048 sectors below 2^32 and another 1 GiB logical that starts above it.
constexpr uint64_t kBigDiskSectors = k2To32 + 4 * uint64_t{kGiB};
constexpr uint64_t kExtendedBase = uint64_t{1} << 31;
constexpr uint64_t kBelowFirst = k2To32 - 2048;
constexpr uint64_t kAboveTable = k2To32 + kGiB;
constexpr uint64_t kAboveFirst = kAboveTable + 2048;

void make_big_disk(const std::string& image) {
    make_sparse_file(image, kBigDiskSectors * 512);
    table_entry(image, 0, 0, 0x0F, static_cast<uint32_t>(kExtendedBase),
                static_cast<uint32_t>(kBigDiskSectors - kExtendedBase));
    table_entry(image, kExtendedBase, 0, 0x83, static_cast<uint32_t>(kBelowFirst - kExtendedBase), kGiB);
    table_entry(image, kExtendedBase, 1, 0x05, static_cast<uint32_t>(kAboveTable - kExtendedBase),
                2048 + kGiB);
    table_entry(image, kAboveTable, 0, 0x83, 2048, kGiB);
}

}  // namespace

TEST(CommandLineLargeDisk, PartitionsBeyondTwoTebibytesKeepTheirTrueExtents) {
    TestEnv env;
    const std::string image = env.file("big.img");
    make_big_disk(image);

    const ToolRun layout = env.run_cli(image, {"layout", "Disk 0"});
    EXPECT_EQ(layout.status, 0) << layout.output;
    EXPECT_TRUE(has(layout.output,
        "    0  Entire Disk                                   0 4303355903  0xFF  -            -       online\n"
        "    1  Partition 0 Logical 1 (1024.00 MB)   4294965248 4297062399  0x83  unknown      ?       in-extended non-windows\n"
        "    2  Partition 0 Logical 2 (1024.00 MB)   4297066496 4299163647  0x83  unknown      ?       in-extended non-windows\n"))
        << layout.output;

    const ToolRun properties = env.run_cli(image, {"properties", "Disk 0"});
    EXPECT_EQ(properties.status, 0) << properties.output;
    EXPECT_TRUE(has(properties.output,
        "Physical Disk: Disk 0 (2052.00 GB)\n"
        "Drive Properties                   Entire Disk                        Partition 0 Logical 1 (1024.00 MB) Partition 0 Logical 2 (1024.00 MB) \n"
        "From Sector                        0                                  4294965248                         4297066496                         \n"
        "To Sector                          4303355903                         4297062399                         4299163647                         \n"
        "Total Sectors                      4303355903                         2097151                            2097151                            \n"))
        << properties.output;
    EXPECT_TRUE(has(properties.output,
        "Capacity                           2052.00 GB                         1024.00 MB                         1024.00 MB                         \n"
        "Percentage of Disk                 100.00%                            0.05%                              0.05%                              \n"))
        << properties.output;

    const ToolRun drives = env.run_cli(image, {"drives"});
    EXPECT_TRUE(has(drives.output, "\nDisk 0 (2052.00 GB)\n")) << drives.output;
}

// A deleted FAT32 volume found just below 2^32 whose last sector lies beyond it: its entry could
// not hold its first sector and size together, so the restore says so and writes nothing.
TEST(CommandLineLargeDisk, RestoreThatATableCannotHoldIsRefused) {
    TestEnv env;
    const std::string image = env.file("big.img");
    constexpr uint64_t kDiskSectors = k2To32 + 2 * uint64_t{kGiB};
    constexpr uint64_t kLostFirst = k2To32 - 1048576;
    make_sparse_file(image, kDiskSectors * 512);
    table_entry(image, 0, 0, 0x0C, 2048, static_cast<uint32_t>(kLostFirst - 2048));
    // Only the volume's start is copied: the boot sectors, the tables and the root directory.
    const std::string volume = env.file("volume.img");
    make_sparse_file(volume, uint64_t{kGiB} * 512);
    ASSERT_EQ(run_tool({"mkfs.fat", "-F", "32", "-h", std::to_string(kLostFirst), volume}).status, 0);
    {
        const std::vector<uint8_t> head = read_sectors(volume, 0, 8192);
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(kLostFirst * 512));
        f.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    }
    const std::vector<uint8_t> before = read_sectors(image, 0, 1);

    const ToolRun repair = env.run_cli(image, {"--yes", "repair", "Disk 0", "--type", "lost", "--select",
                                               "31", "--rollback", env.file("fix.rbk")});
    EXPECT_TRUE(has(repair.output,
                    "Unable to recover the deleted partition at sector 4293918720 because the partition "
                    "lies beyond the sectors a partition table can address."))
        << repair.output;
    EXPECT_EQ(read_sectors(image, 0, 1), before) << "nothing written to the master boot record";
}
